// The GSM steps: the transcript, the lamps and the eleven checks of the modem.
#include "Main.h"

#include "protocol/CharName.h"
#include "protocol/Command.h"
#include "protocol/Cp1251.h"
#include "protocol/Scan.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Written before each step's own lines by beginStep, so every step's part of the transcript starts
// after this rule.
constexpr const char *Separator = "---------------------";
// Logged by openOrReport when OpenLink fails; the step then returns before any exchange and lights
// no lamp.
constexpr const char *NoLinkMessage = "Ошибка открытия порта USB";
constexpr const char *NoAnswerMessage = "Нет ответа от прибора";
constexpr const char *PinAcceptedMessage = "PIN код введен или отключен";
constexpr const char *NoSimMessage = "Необходимо вставить SIM-карту. Проверьте контакт.";
// When a reply holds this echo, envelopeFallback takes it that the unit forwarded the command and
// logs the modem's part of the reply.
constexpr const char *EnvelopeEcho = "GSMCOMMAND=";

// The pause after the power toggle in Button1Click before its reply is read. This is the longest
// fixed wait of the steps.
constexpr int PowerOnPauseMs = 12000;
constexpr int PowerOffPauseMs = 100;
constexpr int PoweredOffHoldMs = 3000;
// Used three times by Button8Click: as the quiet time before the escape, as the escape's wait
// value and as the pause that follows it.
constexpr int EscapeGuardMs = 2000;
constexpr int SmsPauseMs = 1000;

// The modem set-up batch, sent line by line whatever the replies.
const char *const SetupLines[] = {
    "ATE0",      "AT+CFUN=1",  "AT+CSCS=\"GSM\"", "AT+CGREG=0", "AT+CLIP=1",  "AT#SKIPESC=1", "AT+CNMI=1,1",
    "ATS12=20",  "AT#CAP=1",   "AT#SRP=0",        "AT#STM=1",   "AT+CRSL=4",  "AT#HFMICG=3",  "AT+CLVL=3",
    "AT#PSEL=3", "AT#SHFEC=1", "AT#SHFNR=1",      "AT#SHFSD=1", "AT#SHSSD=1",
};

// Green is dark green with a diagonal cross pattern, and red is solid. Each step sets its lamps
// red first in beginStep and turns them green only on success.
void showLamp(ShapeWidget *lamp, bool green)
{
    lamp->setBrushColor(green ? QColor(0, 128, 0) : QColor(255, 0, 0));
    lamp->setBrushStyle(green ? Qt::DiagCrossPattern : Qt::SolidPattern);
}

// A reply or a command as a "%s" argument: the wire's Windows-1251 bytes as UTF-8.
QByteArray shown(const QByteArray &bytes)
{
    // LogGsm reads its text as UTF-8, so wire bytes go through this before they are passed to
    // "%s".
    return cp1251::decode(bytes).toUtf8();
}

// "READY" as the SIM's state, not the tail of the modem's "NOT READY".
bool containsReady(const QByteArray &reply)
{
    // Each "READY" is tried in turn. It counts when fewer than four bytes precede it or those four
    // are not "NOT ". For example, "+CPIN: NOT READY" is rejected at offset 11 and finds no later
    // match, while "+CPIN: READY" is accepted.
    for (qsizetype at = reply.indexOf("READY"); at >= 0; at = reply.indexOf("READY", at + 1))
        if (at < 4 || reply.mid(at - 4, 4) != "NOT ")
            return true;
    return false;
}

// A numbered error with exactly the token's number: "CME ERROR: 100" is not
// "CME ERROR: 10".
bool containsError(const QByteArray &reply, const char *token)
{
    // Only the byte after the token is checked. With the token "CME ERROR: 10" (13 bytes), "CME
    // ERROR: 100" has '0' there and is skipped, while "CME ERROR: 10\r\n" or a reply ending right
    // after the token matches.
    const qsizetype length = qstrlen(token);
    for (qsizetype at = reply.indexOf(token); at >= 0; at = reply.indexOf(token, at + 1)) {
        const qsizetype next = at + length;
        if (next >= reply.size() || reply[next] < '0' || reply[next] > '9')
            return true;
    }
    return false;
}

// "WORKGSM=" and a decimal integer, whatever its value.
bool supplyAnswered(const QByteArray &reply)
{
    std::int32_t value = 0;
    // The value is read only to prove it is there: a reply counts as answered when the scan
    // converts one integer, whether it is 0 or 1.
    return protocol::scanReply(reply.constData(), "WORKGSM=%d", &value, 1) == 1;
}

// A command with the pause that follows it; for an enveloped line the pause
// is its wait value, so the two are set together.
struct Command {
    QByteArray text;
    // Zero means exchange reads the reply at once, with no pause.
    int pauseMs = 0;
};

std::optional<Command> modemLine(int waitMs, const QByteArray &line)
{
    // A nullopt from the envelope means the line does not fit, and it is passed on so each caller
    // can report which field is too long.
    const auto text = protocol::envelope(waitMs, line);
    return text ? std::optional<Command>(Command{*text, waitMs}) : std::nullopt;
}

std::optional<Command> voiceLine(int waitMs, const QByteArray &line)
{
    const auto text = protocol::envelopeVoice(waitMs, line);
    return text ? std::optional<Command>(Command{*text, waitMs}) : std::nullopt;
}

// The steps' own lines are short: they always fit.
Command fixedLine(int waitMs, const char *line)
{
    // value() throws std::bad_optional_access if the line does not fit, so only short constant
    // lines go through here.
    return modemLine(waitMs, line).value();
}

Command fixedVoiceLine(int waitMs, const char *line)
{
    return voiceLine(waitMs, line).value();
}

// One exchange: send, pause, read at most 127 bytes into a zeroed buffer.
QByteArray exchange(TKestrelontest &w, const Command &command)
{
    // The order is fixed: send, then wait for the modem, then read. The reply is read once, so
    // anything arriving after the pause is not part of this exchange's result.
    w.SendCommand(command.text);
    if (command.pauseMs > 0)
        w.Pause(command.pauseMs);
    char buffer[protocol::ReplyBufferSize];
    // The buffer is zeroed so that the bytes read are followed by a terminator. ReadReply is given
    // the smaller MaxReplyLength, which leaves at least one zero byte at the end.
    std::memset(buffer, 0, sizeof buffer);
    w.ReadReply(buffer, protocol::MaxReplyLength);
    return protocol::replyText(buffer, protocol::ReplyBufferSize);
}

// The start every step shares: polling stops (the test switch stays as it
// is), the step's lamps turn red and the separator goes down.
void beginStep(TKestrelontest &w, std::initializer_list<ShapeWidget *> lamps)
{
    // Timer1's ticks run ButtonWorkClick's polling. Stopping it keeps those ticks off the link
    // while the step runs, and no step here starts the timer again.
    w.Timer1->stop();
    for (ShapeWidget *lamp : lamps)
        showLamp(lamp, false);
    w.LogGsm("%s", Separator);
}

bool openOrReport(TKestrelontest &w)
{
    // Every step calls this only after its fields are checked and its commands built, so a refused
    // field never opens the port.
    if (w.OpenLink())
        return true;
    w.LogGsm("%s", NoLinkMessage);
    return false;
}

// Closes the link when the step's exchanges are over, however they end.
class LinkCloser {
public:
    // Each step declares it right after a successful open. Every early return that follows still
    // closes the link, and copying is deleted so the link is closed once.
    explicit LinkCloser(TKestrelontest &w) : w_(w) {}
    ~LinkCloser() { w_.CloseLink(); }
    LinkCloser(const LinkCloser &) = delete;
    LinkCloser &operator=(const LinkCloser &) = delete;

private:
    TKestrelontest &w_;
};

// The chain's last tests: the modem's answer behind the unit's echo, or no
// answer from the unit at all.
void envelopeFallback(TKestrelontest &w, const char *message, const QByteArray &reply)
{
    // With an empty message, as in Button3Click, only the extracted modem text is logged.
    if (protocol::contains(reply, EnvelopeEcho))
        w.LogGsm("%s%s", message, shown(protocol::envelopeFallbackText(reply)).constData());
    else
        w.LogGsm("%s", NoAnswerMessage);
}

QByteArray labelOf(const QLabel *label)
{
    // Converted to UTF-8 so it can be passed to LogGsm's "%s".
    return label->text().toUtf8();
}

void refuseTooLong(TKestrelontest &w, const QLabel *label)
{
    w.LogGsm("Поле «%s» слишком длинное", labelOf(label).constData());
}

// Characters that would end or split the command around a field's text, or
// that the modem would take as an editing or control key.
bool splitsCommand(QChar c)
{
    // '"' would end a quoted field early, and anything below 0x20 (including CR and LF) or DEL
    // 0x7F is a control code. '$' is refused along with them.
    return c == u'"' || c == u'$' || c.unicode() < 0x20 || c.unicode() == 0x7F;
}

// The refusal of the character at `at`: line breaks by name, anything else as
// itself or, when quoting would not show it, by its code point.
void refuseCharacter(TKestrelontest &w, const QLabel *label, const QString &text, qsizetype at)
{
    const QByteArray name = labelOf(label);
    // CR and LF get names because quoting them would only break the transcript line. Every other
    // character is left to charname::quoted.
    switch (text.at(at).unicode()) {
    case u'\r':
        w.LogGsm("Поле «%s» содержит недопустимый символ (возврат каретки)", name.constData());
        break;
    case u'\n':
        w.LogGsm("Поле «%s» содержит недопустимый символ (перевод строки)", name.constData());
        break;
    default:
        w.LogGsm("Поле «%s» содержит недопустимый символ %s", name.constData(),
                 charname::quoted(text, at).toUtf8().constData());
        break;
    }
}

// A settings field's text as Windows-1251 bytes. Nullopt, with the reason
// written for the first character at fault, when it cannot be written in
// Windows-1251 or, unless it is sent as typed, holds a character that would
// end or split the command around it.
std::optional<QByteArray> fieldBytes(TKestrelontest &w, const QLineEdit *field, const QLabel *label,
                                     bool sentAsTyped = false)
{
    const QString text = field->text();
    QChar bad;
    // encode gives nullopt when some character has no Windows-1251 byte, and then sets bad to that
    // character.
    const auto bytes = cp1251::encode(text, &bad);
    // This is the index of the first character that cannot be encoded, or the whole length when
    // all can. The qMax turns a failed indexOf (-1) into 0.
    const qsizetype unencodable = bytes ? text.size() : qMax<qsizetype>(text.indexOf(bad), 0);
    if (!sentAsTyped) {
        // Only characters before the first unencodable one are checked, so the reason given is for
        // the earliest fault. For example, with a quote at index 1 and an unencodable character at
        // index 2, the quote is reported. With the unencodable character at index 0, the loop does
        // not run and the encoding error is reported.
        for (qsizetype at = 0; at < unencodable; ++at) {
            if (splitsCommand(text.at(at))) {
                refuseCharacter(w, label, text, at);
                return std::nullopt;
            }
        }
    }
    if (!bytes) {
        w.LogGsm("Поле «%s» содержит символ %s, которого нет в кодировке Windows-1251", labelOf(label).constData(),
                 charname::quoted(text, unencodable).toUtf8().constData());
        return std::nullopt;
    }
    return bytes;
}

// A command built from two fields; when it is too long, the refusal names the
// field that alone makes it so, or both.
template <class Compose>
std::optional<Command> composeFromTwo(TKestrelontest &w, Compose compose, const QByteArray &first,
                                      const QLabel *firstLabel, const QByteArray &second, const QLabel *secondLabel)
{
    // The full command is tried first. Only when it fails is each field tried alone with the other
    // empty, to see whether one field is too long by itself.
    if (auto command = compose(first, second))
        return command;
    // The first field alone is tested before the second, so when both would fail alone only the
    // first one is named.
    if (!compose(first, QByteArray()))
        refuseTooLong(w, firstLabel);
    else if (!compose(QByteArray(), second))
        refuseTooLong(w, secondLabel);
    else
        w.LogGsm("Поля «%s» и «%s» вместе слишком длинные", labelOf(firstLabel).constData(),
                 labelOf(secondLabel).constData());
    return std::nullopt;
}

} // namespace

void TKestrelontest::LogGsm(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first call only measures the formatted length. It consumes args, which is why the copy
    // made by va_copy is used for the real write.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    QByteArray text;
    // When n is zero or negative (an empty result or a formatting error), an empty line is still
    // added.
    if (n > 0) {
        text.resize(n);
        // n + 1 leaves room for vsnprintf's terminator, which QByteArray keeps past the n bytes it
        // reports as its size.
        std::vsnprintf(text.data(), static_cast<size_t>(n) + 1, format, again);
    }
    va_end(again);
    // Modem answers end their lines with "\r\n" and echo lines with "\r":
    // each line break shows once.
    QString message = QString::fromUtf8(text);
    // "\r\n" is replaced first. Doing the lone '\r' first would turn each "\r\n" into two line
    // breaks.
    message.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    message.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Always a new last line: the transcript starts with one empty line of
    // its own, which appendPlainText would fill instead of keeping.
    QTextCursor end(GSMMemo->document());
    end.movePosition(QTextCursor::End);
    // A block is inserted before the text, so each call adds exactly one new last line, even when
    // the message is empty.
    end.insertBlock();
    end.insertText(message);
    QScrollBar *bar = GSMMemo->verticalScrollBar();
    // Scrolls to the bottom so the newest line stays in view.
    bar->setValue(bar->maximum());
}

bool TKestrelontest::SendModemLine(const QByteArray &line)
{
    // Every setup line waits 100 ms. A line that is accepted writes nothing to the transcript.
    // Only a line that is too long or gets no "OK" is logged, together with its reply.
    const auto command = modemLine(100, line);
    if (!command) {
        LogGsm(">%s", shown(line).constData());
        LogGsm("Строка слишком длинная, не отправлена");
        return false;
    }
    const QByteArray reply = exchange(*this, *command);
    if (protocol::contains(reply, "OK"))
        return true;
    LogGsm(">%s", shown(line).constData());
    LogGsm("<%s", shown(reply).constData());
    return false;
}

void TKestrelontest::Button1Click(QObject *Sender)
{
    // take receives a lambda that repeats this same call. When it yields nothing, the click
    // returns at once without touching the lamps or the link.
    const auto turn = FGate.take([this, Sender] { Button1Click(Sender); });
    if (!turn)
        return;
    beginStep(*this, {Mode1});
    LogGsm("Включение модуля GSM");
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    // The supply command is sent without an envelope and read with no pause. The toggle that
    // follows only runs once the reply shows "WORKGSM=" with a number.
    QByteArray reply = exchange(*this, {protocol::workGsm(1), 0});
    if (!supplyAnswered(reply)) {
        LogGsm("Ошибка запуска модуля GSM: %s", shown(reply).constData());
        return;
    }
    LogGsm("Питание включено: %s", shown(reply).constData());
    LogGsm("Процедура инициализации (может занять некоторое время)");
    reply = exchange(*this, {protocol::toggleButton(), PowerOnPauseMs});
    // The prefix is matched exactly as the unit spells it.
    if (!protocol::beginsWith(reply, "TOGLEBUTTON")) {
        LogGsm("Ошибка инициализации: %s", shown(reply).constData());
        return;
    }
    // Mode1 turns green only after a plain "AT" gets "OK", not on the power and toggle replies
    // alone.
    reply = exchange(*this, fixedLine(100, "AT"));
    if (protocol::contains(reply, "OK")) {
        LogGsm("GSM модем включен и корректно отвечает");
        showLamp(Mode1, true);
    } else {
        LogGsm("Модем не отвечает корректно: %s", shown(reply).constData());
    }
}

void TKestrelontest::Button13Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button13Click(Sender); });
    if (!turn)
        return;
    // Resets every lamp that the steps here light, since powering the modem off undoes all their
    // checks.
    beginStep(*this, {Mode1, Mode2, Mode3, Mode4, Mode5, Mode6, Mode7, Mode8, Mode10, Mode11});
    LogGsm("Отключение модуля GSM");
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    const QByteArray reply = exchange(*this, {protocol::workGsm(0), PowerOffPauseMs});
    if (supplyAnswered(reply)) {
        LogGsm("Питание отключено: %s", shown(reply).constData());
        // Holds for a fixed time after the modem is powered off, before the link is closed.
        Pause(PoweredOffHoldMs);
    } else {
        LogGsm("Ошибка остановки модуля GSM: %s", shown(reply).constData());
    }
}

void TKestrelontest::Button2Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button2Click(Sender); });
    if (!turn)
        return;
    beginStep(*this, {Mode2, Mode3});
    LogGsm("Проверка статуса PIN");
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    // Turns on numbered error replies so that containsError can match codes. The reply to this
    // command is not checked.
    exchange(*this, fixedLine(100, "AT+CMEE=1"));
    const QByteArray reply = exchange(*this, fixedLine(1000, "AT+CPIN?"));
    // The tests run in a fixed order: READY first, then error 10, then "SIM PIN", then "SIM PUK".
    if (containsReady(reply)) {
        LogGsm("%s", PinAcceptedMessage);
        showLamp(Mode2, true);
        showLamp(Mode3, true);
    } else if (containsError(reply, "CME ERROR: 10")) {
        LogGsm("%s", NoSimMessage);
    } else if (protocol::contains(reply, "SIM PIN")) {
        LogGsm("Ожидается ввод PIN-кода.");
    } else if (protocol::contains(reply, "SIM PUK")) {
        LogGsm("SIM-карта заблокирована. Вставьте карту в телефон и введите PUK.");
    } else {
        LogGsm("Ошибка PIN: %s", shown(reply).constData());
    }
}

void TKestrelontest::Button3Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button3Click(Sender); });
    if (!turn)
        return;
    beginStep(*this, {Mode2, Mode3});
    LogGsm("Ввод PIN");
    const auto pin = fieldBytes(*this, PIN, PINLabel);
    if (!pin)
        return;
    // The PIN is validated and the command built before the link is opened, so a refusal leaves
    // the port untouched.
    const auto enter = modemLine(4000, "AT+CPIN=\"" + *pin + '"');
    if (!enter) {
        refuseTooLong(*this, PINLabel);
        return;
    }
    if (!openOrReport(*this))
        return;
    {
        // The inner scope closes this link before Button2Click opens its own.
        const LinkCloser closer(*this);
        exchange(*this, fixedLine(100, "AT+CMEE=1"));
        const QByteArray reply = exchange(*this, *enter);
        if (containsReady(reply))
            LogGsm("%s", PinAcceptedMessage);
        else if (containsError(reply, "CME ERROR: 10"))
            LogGsm("%s", NoSimMessage);
        else if (containsError(reply, "CME ERROR: 16"))
            LogGsm("Неверный PIN-код!");
        else
            envelopeFallback(*this, "", reply);
    }
    // The lamps are set by the status check that follows.
    Button2Click(Sender);
}

void TKestrelontest::Button4Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button4Click(Sender); });
    if (!turn)
        return;
    beginStep(*this, {Mode4});
    LogGsm("Ввод настроек");
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    bool allAccepted = true;
    for (const char *line : SetupLines)
        allAccepted = SendModemLine(line) && allAccepted;
    if (allAccepted) {
        LogGsm("Ввод настроек завершен");
        showLamp(Mode4, true);
    } else {
        LogGsm("Ошибка ввода настроек");
    }
}

void TKestrelontest::Button5Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button5Click(Sender); });
    if (!turn)
        return;
    beginStep(*this, {Mode5});
    LogGsm("Проверка регистрации в сети");
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    const QByteArray reply = exchange(*this, fixedLine(100, "AT+CGREG?"));
    struct State {
        const char *token;
        const char *message;
        bool registered;
    };
    // Only registration codes 1 and 5 turn the lamp green. The first token found in the reply
    // picks the message.
    static const State states[] = {
        {"+CGREG: 0,1", "Прибор зарегистрирован в сети", true},
        {"+CGREG: 0,0", "Модем не подключен к сети и НЕ находится в режиме поиска.", false},
        {"+CGREG: 0,2", "Модем не подключен к сети и находится в режиме поиска.", false},
        {"+CGREG: 0,3", "Прибор не зарегистрирован в сети.", false},
        {"+CGREG: 0,4", "Неизвестная ошибка регистрации.", false},
        {"+CGREG: 0,5", "Прибор зарегистрирован в сети и находится в роуминге.", true},
    };
    for (const State &state : states) {
        if (protocol::contains(reply, state.token)) {
            LogGsm("%s", state.message);
            showLamp(Mode5, state.registered);
            return;
        }
    }
    envelopeFallback(*this, "Неизвестный ответ: ", reply);
}

void TKestrelontest::Button6Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button6Click(Sender); });
    if (!turn)
        return;
    beginStep(*this, {Mode6});
    LogGsm("Проверка наличия GPRS в базовой станции");
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    const QByteArray reply = exchange(*this, fixedLine(100, "AT+CGATT?"));
    if (protocol::contains(reply, "CGATT: 1")) {
        LogGsm("Базовая станция поддерживает GPRS");
        showLamp(Mode6, true);
    } else if (protocol::contains(reply, "CGATT: 0")) {
        LogGsm("Базовая станция не поддерживает GPRS");
    } else {
        envelopeFallback(*this, "Неизвестный ответ: ", reply);
    }
}

void TKestrelontest::Button7Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button7Click(Sender); });
    if (!turn)
        return;
    beginStep(*this, {Mode7});
    LogGsm("Подключение GPRS");
    const auto apn = fieldBytes(*this, apnapn, apnapnLabel);
    if (!apn)
        return;
    const auto user = fieldBytes(*this, apnusr, apnusrLabel);
    if (!user)
        return;
    const auto password = fieldBytes(*this, apnpwd, apnpwdLabel);
    if (!password)
        return;
    // The APN, user and password are all checked before either command is built. The define line
    // depends only on the APN, so when it is too long the APN field is named.
    const auto define = modemLine(1000, "AT+CGDCONT=1,\"IP\",\"" + *apn + "\",\"0.0.0.0\",0,0");
    if (!define) {
        refuseTooLong(*this, apnapnLabel);
        return;
    }
    const auto activate = composeFromTwo(
        *this,
        [](const QByteArray &u, const QByteArray &p) {
            // The modem waits 5000 ms for activation, and exchange pauses for the same time.
            return modemLine(5000, "AT#SGACT=1,1,\"" + u + "\",\"" + p + '"');
        },
        *user, apnusrLabel, *password, apnpwdLabel);
    if (!activate)
        return;
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    QByteArray reply = exchange(*this, *define);
    if (!protocol::contains(reply, "OK")) {
        envelopeFallback(*this, "Ошибка ввода точки доступа: ", reply);
        return;
    }
    reply = exchange(*this, fixedLine(1000, "AT#SCFG=1,1,1500,0,300,30"));
    if (!protocol::contains(reply, "OK")) {
        envelopeFallback(*this, "Ошибка ввода настроек: ", reply);
        return;
    }
    LogGsm("Настройки введены");
    // This is sent only after both the APN definition and the socket settings got "OK".
    reply = exchange(*this, *activate);
    // The modem's answer "#SGACT:", not the echo of the command "AT#SGACT=".
    const qsizetype answer = reply.indexOf("#SGACT:");
    if (answer >= 0) {
        const qsizetype afterName = answer + qstrlen("#SGACT");
        LogGsm("GPRS Подключен, IP адрес устройства %s", shown(reply.mid(afterName)).constData());
        showLamp(Mode7, true);
    } else {
        envelopeFallback(*this, "Ошибка ввода настроек: ", reply);
    }
}

void TKestrelontest::Button8Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button8Click(Sender); });
    if (!turn)
        return;
    beginStep(*this, {Mode8});
    // The fields are logged as typed, before fieldBytes checks them, so even a refused address
    // shows here.
    LogGsm("Подключение к серверу %s порт %s", ip->text().toUtf8().constData(), Port->text().toUtf8().constData());
    const auto address = fieldBytes(*this, ip, ipLabel);
    if (!address)
        return;
    const auto port = fieldBytes(*this, Port, PortLabel);
    if (!port)
        return;
    const auto connectLine = composeFromTwo(
        *this,
        [](const QByteArray &p, const QByteArray &a) { return modemLine(10000, "AT#SD=1,0," + p + ",\"" + a + '"'); },
        *port, PortLabel, *address, ipLabel);
    if (!connectLine)
        return;
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    const QByteArray reply = exchange(*this, *connectLine);
    if (!protocol::contains(reply, "CONNECT")) {
        envelopeFallback(*this, "Ошибка подключения: ", reply);
        return;
    }
    // Back to command mode; the connection stays open. Its answer is not tested.
    Pause(EscapeGuardMs);
    // The escape goes out only after a quiet pause of the same length, then exchange waits that
    // long again before reading.
    exchange(*this, {protocol::envelopeEscape(EscapeGuardMs), EscapeGuardMs});
    LogGsm("Установлено успешное соединение с сервером");
    showLamp(Mode8, true);
}

void TKestrelontest::Button9Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button9Click(Sender); });
    if (!turn)
        return;
    // Mode8 turns red and no path here turns it green, so after a disconnect the lamp stays red
    // even when "OK" comes back.
    beginStep(*this, {Mode8});
    LogGsm("Отключение от сервера");
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    const QByteArray reply = exchange(*this, fixedLine(3000, "AT#SH=1"));
    if (protocol::contains(reply, "OK"))
        LogGsm("Соединение закрыто");
    else
        envelopeFallback(*this, "Ошибка закрытия соединения: ", reply);
}

void TKestrelontest::Button10Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button10Click(Sender); });
    if (!turn)
        return;
    beginStep(*this, {Mode10});
    LogGsm("Звонок на номер %s", telnum->text().toUtf8().constData());
    const auto number = fieldBytes(*this, telnum, telnumLabel);
    if (!number)
        return;
    // The dial is built with the voice envelope, like the class command sent before it.
    const auto dial = voiceLine(10000, "ATD" + *number);
    if (!dial) {
        refuseTooLong(*this, telnumLabel);
        return;
    }
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    // Voice mode; a modem that refuses it still gets the dial command.
    exchange(*this, fixedVoiceLine(500, "AT+FCLASS=8"));
    const QByteArray reply = exchange(*this, *dial);
    if (protocol::contains(reply, "OK")) {
        LogGsm("Звонок прошел");
        showLamp(Mode10, true);
    } else {
        envelopeFallback(*this, "Ошибка набора номера: ", reply);
    }
}

void TKestrelontest::Button11Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Button11Click(Sender); });
    if (!turn)
        return;
    beginStep(*this, {Mode11});
    LogGsm("Отправка SMS команды");
    // The unit's own command, sent exactly as typed.
    const auto text = fieldBytes(*this, sms, smsLabel, true);
    if (!text)
        return;
    // With no envelope around it, the length is checked here against the protocol's command limit.
    if (text->size() > protocol::MaxCommandLength) {
        refuseTooLong(*this, smsLabel);
        return;
    }
    if (!openOrReport(*this))
        return;
    const LinkCloser closer(*this);
    LogGsm(">%s", shown(*text).constData());
    // The raw bytes go out with no envelope and a one-second pause.
    const QByteArray reply = exchange(*this, {*text, SmsPauseMs});
    // Any non-empty reply counts as success; its content is logged but not checked.
    if (!reply.isEmpty()) {
        LogGsm("<%s", shown(reply).constData());
        showLamp(Mode11, true);
    } else {
        LogGsm("%s", NoAnswerMessage);
    }
}
