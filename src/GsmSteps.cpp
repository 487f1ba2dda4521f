// The GSM page: the transcript, the lamps, the table of steps and each
// step's checks of the modem.
#include "GsmSteps.h"

#include "protocol/Command.h"
#include "protocol/Cp1251.h"
#include "protocol/FieldText.h"
#include "protocol/Scan.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

constexpr const char *Separator = "---------------------";
constexpr const char *NoLinkMessage = "Ошибка открытия порта USB";
constexpr const char *NoAnswerMessage = "Нет ответа от прибора";
constexpr const char *PinAcceptedMessage = "PIN код введен или отключен";
constexpr const char *NoSimMessage = "Необходимо вставить SIM-карту. Проверьте контакт.";
constexpr const char *EnvelopeEcho = "GSMCOMMAND=";

// Every pause the steps take, each where its handler takes it; the table of
// steps adds them up, so a step's expected time is the one its handler
// takes. An enveloped line's pause is its wait value: these go on the wire.
constexpr int PowerOnPauseMs = 12000;
constexpr int PowerOffPauseMs = 100;
constexpr int PoweredOffHoldMs = 3000;
constexpr int EscapeGuardMs = 2000;
constexpr int SmsPauseMs = 1000;
constexpr int ModemLineMs = 100;     // a short modem command
constexpr int PinStatusMs = 1000;    // AT+CPIN?
constexpr int PinEntryMs = 4000;     // AT+CPIN="…"
constexpr int ApnMs = 1000;          // AT+CGDCONT
constexpr int SocketSetupMs = 1000;  // AT#SCFG
constexpr int GprsActivateMs = 5000; // AT#SGACT
constexpr int ConnectMs = 10000;     // AT#SD
constexpr int CloseMs = 3000;        // AT#SH
constexpr int VoiceModeMs = 500;     // AT+FCLASS=8
constexpr int DialMs = 10000;        // ATD
// The check's identity and signal reads: short modem commands each.
constexpr int IdentityLineMs = ModemLineMs;
constexpr int SignalLineMs = ModemLineMs;

// The modem set-up batch, sent line by line whatever the replies.
const char *const SetupLines[] = {
    "ATE0",      "AT+CFUN=1",  "AT+CSCS=\"GSM\"", "AT+CGREG=0", "AT+CLIP=1",  "AT#SKIPESC=1", "AT+CNMI=1,1",
    "ATS12=20",  "AT#CAP=1",   "AT#SRP=0",        "AT#STM=1",   "AT+CRSL=4",  "AT#HFMICG=3",  "AT+CLVL=3",
    "AT#PSEL=3", "AT#SHFEC=1", "AT#SHFNR=1",      "AT#SHFSD=1", "AT#SHSSD=1",
};

const QColor LampGreen(0, 128, 0);
const QColor LampRed(255, 0, 0);

void showLamp(ShapeWidget *lamp, bool green)
{
    lamp->setBrushColor(green ? LampGreen : LampRed);
    lamp->setBrushStyle(green ? Qt::DiagCrossPattern : Qt::SolidPattern);
}

// A reply or a command as a "%s" argument: the wire's Windows-1251 bytes as UTF-8.
QByteArray shown(const QByteArray &bytes)
{
    return cp1251::decode(bytes).toUtf8();
}

// "READY" as the SIM's state, not the tail of the modem's "NOT READY".
bool containsReady(const QByteArray &reply)
{
    for (qsizetype at = reply.indexOf("READY"); at >= 0; at = reply.indexOf("READY", at + 1))
        if (at < 4 || reply.mid(at - 4, 4) != "NOT ")
            return true;
    return false;
}

// A numbered error with exactly the token's number: "CME ERROR: 100" is not
// "CME ERROR: 10".
bool containsError(const QByteArray &reply, const char *token)
{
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
    return protocol::scanReply(reply.constData(), "WORKGSM=%d", &value, 1) == 1;
}

// A command with the pause that follows it; for an enveloped line the pause
// is its wait value, so the two are set together.
struct Command {
    QByteArray text;
    int pauseMs = 0;
};

std::optional<Command> modemLine(int waitMs, const QByteArray &line)
{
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
    return modemLine(waitMs, line).value();
}

Command fixedVoiceLine(int waitMs, const char *line)
{
    return voiceLine(waitMs, line).value();
}

// One exchange: send, pause, read at most 127 bytes into a zeroed buffer. A failed one is no answer, and the
// step says so as it says a silent unit.
QByteArray exchange(TKestrelontest &w, const Command &command)
{
    char buffer[protocol::ReplyBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    if (!w.Exchange(command.text, buffer, protocol::MaxReplyLength, command.pauseMs))
        return {};
    return protocol::replyText(buffer, protocol::ReplyBufferSize);
}

// The link for a step's exchanges: opened, or the failure written; closed
// when the step's exchanges are over, however they end.
class StepLink {
public:
    explicit StepLink(TKestrelontest &w) : w_(w), open_(w.OpenLink())
    {
        if (!open_)
            w_.LogGsm("%s", NoLinkMessage);
    }
    ~StepLink()
    {
        if (open_)
            w_.CloseLink();
    }
    StepLink(const StepLink &) = delete;
    StepLink &operator=(const StepLink &) = delete;
    explicit operator bool() const { return open_; }

private:
    TKestrelontest &w_;
    bool open_;
};

// The chain's last tests: the modem's answer behind the unit's echo, or no
// answer from the unit at all.
void envelopeFallback(TKestrelontest &w, const char *message, const QByteArray &reply)
{
    if (protocol::contains(reply, EnvelopeEcho))
        w.LogGsm("%s%s", message, shown(protocol::envelopeFallbackText(reply)).constData());
    else
        w.LogGsm("%s", NoAnswerMessage);
}

// One exchange whose reply must hold the token; when it does not, the
// failure is written as the chain's last tests tell it. False then.
bool exchangeExpecting(TKestrelontest &w, const Command &command, const char *token, const char *failure)
{
    const QByteArray reply = exchange(w, command);
    if (protocol::contains(reply, token))
        return true;
    envelopeFallback(w, failure, reply);
    return false;
}

QByteArray labelOf(const QLabel *label)
{
    return label->text().toUtf8();
}

void refuseTooLong(TKestrelontest &w, const QLabel *label)
{
    w.LogGsm("Поле «%s» слишком длинное", labelOf(label).constData());
}

// A field of the page and the label that names it in refusals.
struct Field {
    const QLineEdit *field;
    const QLabel *label;
    bool sentAsTyped = false; // the unit's own command: no character splits it
};

// The fields' texts as Windows-1251 bytes, in the fields' order. Nullopt, with
// the reason written, at the first field that cannot go to the unit.
template <std::size_t N>
std::optional<std::array<QByteArray, N>> fieldBytes(TKestrelontest &w, const std::array<Field, N> &fields)
{
    std::array<QByteArray, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        QString refusal;
        const auto bytes = fieldtext::encode(fields[i].label->text(), fields[i].field->text(), fields[i].sentAsTyped,
                                             &refusal);
        if (!bytes) {
            w.LogGsm("%s", refusal.toUtf8().constData());
            return std::nullopt;
        }
        out[i] = *bytes;
    }
    return out;
}

// A command built from two fields, the line as `line` writes it; when it is
// too long, the refusal names the field that alone makes it so, or both.
template <class Line>
std::optional<Command> composeFromTwo(TKestrelontest &w, int waitMs, Line line, const QByteArray &first,
                                      const QLabel *firstLabel, const QByteArray &second, const QLabel *secondLabel)
{
    const auto compose = [&](const QByteArray &a, const QByteArray &b) { return modemLine(waitMs, line(a, b)); };
    if (auto command = compose(first, second))
        return command;
    if (!compose(first, QByteArray()))
        refuseTooLong(w, firstLabel);
    else if (!compose(QByteArray(), second))
        refuseTooLong(w, secondLabel);
    else
        w.LogGsm("Поля «%s» и «%s» вместе слишком длинные", labelOf(firstLabel).constData(),
                 labelOf(secondLabel).constData());
    return std::nullopt;
}


// A step's turn; while it lasts the step runs, and as it ends its outcome is
// settled and given to the record.
class StepTurn {
public:
    StepTurn() = default;
    StepTurn(EventGate::Turn turn, TKestrelontest *w) : turn_(std::move(turn)), w_(w) {}
    StepTurn(StepTurn &&other) noexcept : turn_(std::move(other.turn_)), w_(other.w_) { other.w_ = nullptr; }
    StepTurn &operator=(StepTurn &&) = delete;
    ~StepTurn()
    {
        if (w_ != nullptr && w_->FRecord != nullptr)
            w_->FRecord->stepEnded(w_->FStepOutcome);
    }
    explicit operator bool() const { return static_cast<bool>(turn_); }

private:
    EventGate::Turn turn_;
    TKestrelontest *w_ = nullptr;
};

// The start every step shares: its turn (none while another handler waits:
// the step then runs after it), polling stopped with the test switch left as
// it is, the step's lamps red, the separator and the title. Until the step
// says it succeeded, its outcome is a failure decided by its last line.
StepTurn beginStep(TKestrelontest &w, const GsmStep &step, QObject *sender)
{
    auto turn = w.FGate.take([&w, &step, sender] { (w.*step.handler)(sender); });
    if (!turn)
        return {};
    w.StopPolling();
    for (ShapeWidget *lamp : step.lampsIn(w))
        showLamp(lamp, false);
    const QString title = step.titleIn(w);
    w.FStepOutcome = {step.judged ? StepVerdict::Failed : StepVerdict::Warning, title, SimRequest::None};
    if (w.FRecord)
        w.FRecord->stepStarted({title, step.judged});
    w.LogGsm("%s", Separator);
    w.LogGsm("%s", title.toUtf8().constData());
    return {std::move(turn), &w};
}

// The step did what it is for, decided by the line just written: a judged
// step's lamps turn green.
void stepSucceeded(TKestrelontest &w, const GsmStep &step)
{
    w.FStepOutcome.verdict = step.judged ? StepVerdict::Passed : StepVerdict::Done;
    if (step.judged)
        for (ShapeWidget *lamp : step.lampsIn(w))
            showLamp(lamp, true);
}

// A handler's skeleton: the row of the handler named, its turn begun, and,
// when it takes the turn, the body the handler adds, which runs while the
// turn lasts.
template <class Body>
void runStep(TKestrelontest &w, void (TKestrelontest::*handler)(QObject *), QObject *sender, Body body)
{
    const GsmStep &step = gsmStepOf(handler);
    const auto turn = beginStep(w, step, sender);
    if (turn)
        body(step);
}

// One answer a step looks for in the modem's reply.
struct Answer {
    enum class Match {
        Token,        // the token anywhere
        Ready,        // the SIM's "READY", not "NOT READY"
        NumberedError // the error with exactly the token's number
    };
    Match match;
    const char *token;
    const char *message;
    bool passes; // the step succeeded
    SimRequest asks = SimRequest::None; // what the SIM asked for
};

bool found(const Answer &answer, const QByteArray &reply)
{
    switch (answer.match) {
    case Answer::Match::Ready: return containsReady(reply);
    case Answer::Match::NumberedError: return containsError(reply, answer.token);
    case Answer::Match::Token: break;
    }
    return protocol::contains(reply, answer.token);
}

// What is written when no answer was found: the prefix, then the modem's
// answer behind the unit's echo (or that the unit did not answer), or, for a
// plain reply, the reply itself.
struct Otherwise {
    const char *prefix;
    bool behindEcho = true;
};

// A step that asks the modem: the lines go in order over one link, and the
// last one's reply is looked through for the answers in order. False when
// the link could not be opened.
bool askModem(TKestrelontest &w, const GsmStep &step, std::initializer_list<Command> lines,
              std::initializer_list<Answer> answers, Otherwise otherwise)
{
    const StepLink link(w);
    if (!link)
        return false;
    QByteArray reply;
    for (const Command &line : lines)
        reply = exchange(w, line);
    for (const Answer &answer : answers) {
        if (!found(answer, reply))
            continue;
        w.LogGsm("%s", answer.message);
        w.FStepOutcome.sim = answer.asks;
        if (answer.passes)
            stepSucceeded(w, step);
        return true;
    }
    if (otherwise.behindEcho)
        envelopeFallback(w, otherwise.prefix, reply);
    else
        w.LogGsm("%s%s", otherwise.prefix, shown(reply).constData());
    return true;
}

using Answers = std::initializer_list<Answer>;
constexpr auto Token = Answer::Match::Token;

// A step that only asks the modem: the skeleton, then the lines and the
// answers the handler gives.
void askStep(TKestrelontest &w, void (TKestrelontest::*handler)(QObject *), QObject *sender,
             std::initializer_list<Command> lines, Answers answers, Otherwise otherwise)
{
    runStep(w, handler, sender, [&](const GsmStep &step) { askModem(w, step, lines, answers, otherwise); });
}

} // namespace

const std::vector<GsmStep> &gsmSteps()
{
    using U = Ui::TKestrelontest;
    using W = TKestrelontest;
    // The pauses and reads of each step when all goes well, as its handler
    // takes them: PIN entry runs the status check after its own two.
    constexpr int setupLines = int(std::size(SetupLines));
    constexpr int pinStatusMs = ModemLineMs + PinStatusMs;
    static const std::vector<GsmStep> steps = {
        {StepId::ModuleOn, &U::Button1, &W::Button1Click, "Включение модуля GSM", {}, {&U::Mode1}, true,
         PowerOnPauseMs + ModemLineMs, 3},
        {StepId::PinStatus, &U::Button2, &W::Button2Click, "Проверка статуса PIN", {}, {&U::Mode2, &U::Mode3}, true,
         pinStatusMs, 2},
        {StepId::PinEntry, &U::Button3, &W::Button3Click, "Ввод PIN", {}, {&U::Mode2, &U::Mode3}, true,
         ModemLineMs + PinEntryMs + pinStatusMs, 2 + 2},
        {StepId::Settings, &U::Button4, &W::Button4Click, "Ввод настроек", {}, {&U::Mode4}, true,
         setupLines * ModemLineMs, setupLines},
        {StepId::Registration, &U::Button5, &W::Button5Click, "Проверка регистрации в сети", {}, {&U::Mode5}, true,
         ModemLineMs, 1},
        {StepId::GprsAvailable, &U::Button6, &W::Button6Click, "Проверка наличия GPRS в базовой станции", {},
         {&U::Mode6}, true, ModemLineMs, 1},
        {StepId::GprsConnect, &U::Button7, &W::Button7Click, "Подключение GPRS", {}, {&U::Mode7}, true,
         ApnMs + SocketSetupMs + GprsActivateMs, 3},
        {StepId::ServerConnect, &U::Button8, &W::Button8Click, "Подключение к серверу %1 порт %2",
         {&U::ip, &U::Port}, {&U::Mode8}, true, ConnectMs + 2 * EscapeGuardMs, 2},
        {StepId::ServerDisconnect, &U::Button9, &W::Button9Click, "Отключение от сервера", {}, {&U::Mode8}, false,
         CloseMs, 1},
        {StepId::Call, &U::Button10, &W::Button10Click, "Звонок на номер %1", {&U::telnum}, {&U::Mode10}, true,
         VoiceModeMs + DialMs, 2},
        {StepId::Sms, &U::Button11, &W::Button11Click, "Отправка SMS команды", {}, {&U::Mode11}, true, SmsPauseMs, 1},
        // Power off leaves every lamp red.
        {StepId::PowerOff,
         &U::Button13,
         &W::Button13Click,
         "Отключение модуля GSM",
         {},
         {&U::Mode1, &U::Mode2, &U::Mode3, &U::Mode4, &U::Mode5, &U::Mode6, &U::Mode7, &U::Mode8, &U::Mode10,
          &U::Mode11},
         false,
         PowerOffPauseMs + PoweredOffHoldMs,
         1},
    };
    return steps;
}

const GsmStep &gsmStepOf(void (TKestrelontest::*handler)(QObject *))
{
    for (const GsmStep &step : gsmSteps())
        if (step.handler == handler)
            return step;
    throw std::logic_error("a GSM step handler without a row in the table of steps");
}

const GsmStep &gsmStep(StepId id)
{
    for (const GsmStep &step : gsmSteps())
        if (step.id == id)
            return step;
    throw std::logic_error("a GSM step without a row in the table of steps");
}

QString GsmStep::titleIn(const TKestrelontest &w) const
{
    QString text = QString::fromUtf8(title);
    if (titleFields.size() == 1)
        text = text.arg((w.*titleFields[0])->text());
    else if (titleFields.size() == 2)
        text = text.arg((w.*titleFields[0])->text(), (w.*titleFields[1])->text());
    return text;
}

QList<ShapeWidget *> GsmStep::lampsIn(const TKestrelontest &w) const
{
    QList<ShapeWidget *> out;
    for (const auto lamp : lamps)
        out << w.*lamp;
    return out;
}

void TKestrelontest::LogGsm(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    QString message = QString::vasprintf(format, args);
    va_end(args);
    // Modem answers end their lines with "\r\n" and echo lines with "\r":
    // each line break shows once.
    message.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    message.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Always a new last line: the transcript starts with one empty line of
    // its own, which appendPlainText would fill instead of keeping.
    // Until the step has succeeded, its last line is what decides it.
    if (!FStepOutcome.succeeded())
        FStepOutcome.line = message;
    if (FRecord)
        FRecord->stepLine(message);
    QTextCursor end(GSMMemo->document());
    end.movePosition(QTextCursor::End);
    end.insertBlock();
    end.insertText(message);
    QScrollBar *bar = GSMMemo->verticalScrollBar();
    bar->setValue(bar->maximum());
}

bool TKestrelontest::SendModemLine(const QByteArray &line)
{
    const auto command = modemLine(ModemLineMs, line);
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
    runStep(*this, &TKestrelontest::Button1Click, Sender, [&](const GsmStep &step) {
        const StepLink link(*this);
        if (!link)
            return;
        QByteArray reply = exchange(*this, {protocol::workGsm(1), 0});
        if (!supplyAnswered(reply)) {
            LogGsm("Ошибка запуска модуля GSM: %s", shown(reply).constData());
            return;
        }
        LogGsm("Питание включено: %s", shown(reply).constData());
        LogGsm("Процедура инициализации (может занять некоторое время)");
        reply = exchange(*this, {protocol::toggleButton(), PowerOnPauseMs});
        if (!protocol::beginsWith(reply, "TOGLEBUTTON")) {
            LogGsm("Ошибка инициализации: %s", shown(reply).constData());
            return;
        }
        reply = exchange(*this, fixedLine(ModemLineMs, "AT"));
        if (protocol::contains(reply, "OK")) {
            LogGsm("GSM модем включен и корректно отвечает");
            stepSucceeded(*this, step);
        } else {
            LogGsm("Модем не отвечает корректно: %s", shown(reply).constData());
        }
    });
}

void TKestrelontest::Button13Click(QObject *Sender)
{
    runStep(*this, &TKestrelontest::Button13Click, Sender, [&](const GsmStep &step) {
        const StepLink link(*this);
        if (!link)
            return;
        const QByteArray reply = exchange(*this, {protocol::workGsm(0), PowerOffPauseMs});
        if (supplyAnswered(reply)) {
            LogGsm("Питание отключено: %s", shown(reply).constData());
            stepSucceeded(*this, step);
            // The modem's supply stays off a while before anything else may run.
            Pause(PoweredOffHoldMs);
        } else {
            LogGsm("Ошибка остановки модуля GSM: %s", shown(reply).constData());
        }
    });
}

void TKestrelontest::Button2Click(QObject *Sender)
{
    askStep(*this, &TKestrelontest::Button2Click, Sender,
            {fixedLine(ModemLineMs, "AT+CMEE=1"), fixedLine(PinStatusMs, "AT+CPIN?")},
            Answers{
                {Answer::Match::Ready, "READY", PinAcceptedMessage, true},
                {Answer::Match::NumberedError, "CME ERROR: 10", NoSimMessage, false},
                {Token, "SIM PIN", "Ожидается ввод PIN-кода.", false, SimRequest::Pin},
                {Token, "SIM PUK", "SIM-карта заблокирована. Вставьте карту в телефон и введите PUK.", false,
                 SimRequest::Puk},
            },
            {"Ошибка PIN: ", false});
}

void TKestrelontest::Button3Click(QObject *Sender)
{
    runStep(*this, &TKestrelontest::Button3Click, Sender, [&](const GsmStep &step) {
        const auto pin = fieldBytes(*this, std::array{Field{PIN, PINLabel}});
        if (!pin)
            return;
        const auto enter = modemLine(PinEntryMs, "AT+CPIN=\"" + (*pin)[0] + '"');
        if (!enter) {
            refuseTooLong(*this, PINLabel);
            return;
        }
        const bool linked = askModem(*this, step, {fixedLine(ModemLineMs, "AT+CMEE=1"), *enter},
                                     Answers{
                                         {Answer::Match::Ready, "READY", PinAcceptedMessage, false},
                                         {Answer::Match::NumberedError, "CME ERROR: 10", NoSimMessage, false},
                                         {Answer::Match::NumberedError, "CME ERROR: 16", "Неверный PIN-код!", false},
                                     },
                                     {""});
        if (!linked)
            return;
        // The status check that follows, over a link of its own, decides the
        // outcome and sets the lamps.
        Button2Click(Sender);
    });
}

void TKestrelontest::Button4Click(QObject *Sender)
{
    runStep(*this, &TKestrelontest::Button4Click, Sender, [&](const GsmStep &step) {
        const StepLink link(*this);
        if (!link)
            return;
        bool allAccepted = true;
        for (const char *line : SetupLines)
            allAccepted = SendModemLine(line) && allAccepted;
        if (allAccepted) {
            LogGsm("Ввод настроек завершен");
            stepSucceeded(*this, step);
        } else {
            LogGsm("Ошибка ввода настроек");
        }
    });
}

void TKestrelontest::Button5Click(QObject *Sender)
{
    askStep(*this, &TKestrelontest::Button5Click, Sender, {fixedLine(ModemLineMs, "AT+CGREG?")},
            Answers{
                {Token, "+CGREG: 0,1", "Прибор зарегистрирован в сети", true},
                {Token, "+CGREG: 0,0", "Модем не подключен к сети и НЕ находится в режиме поиска.", false},
                {Token, "+CGREG: 0,2", "Модем не подключен к сети и находится в режиме поиска.", false},
                {Token, "+CGREG: 0,3", "Прибор не зарегистрирован в сети.", false},
                {Token, "+CGREG: 0,4", "Неизвестная ошибка регистрации.", false},
                {Token, "+CGREG: 0,5", "Прибор зарегистрирован в сети и находится в роуминге.", true},
            },
            {"Неизвестный ответ: "});
}

void TKestrelontest::Button6Click(QObject *Sender)
{
    askStep(*this, &TKestrelontest::Button6Click, Sender, {fixedLine(ModemLineMs, "AT+CGATT?")},
            Answers{
                {Token, "CGATT: 1", "Базовая станция поддерживает GPRS", true},
                {Token, "CGATT: 0", "Базовая станция не поддерживает GPRS", false},
            },
            {"Неизвестный ответ: "});
}

void TKestrelontest::Button7Click(QObject *Sender)
{
    runStep(*this, &TKestrelontest::Button7Click, Sender, [&](const GsmStep &step) {
        const auto texts = fieldBytes(
            *this, std::array{Field{apnapn, apnapnLabel}, Field{apnusr, apnusrLabel}, Field{apnpwd, apnpwdLabel}});
        if (!texts)
            return;
        const auto &[apn, user, password] = *texts;
        const auto define = modemLine(ApnMs, "AT+CGDCONT=1,\"IP\",\"" + apn + "\",\"0.0.0.0\",0,0");
        if (!define) {
            refuseTooLong(*this, apnapnLabel);
            return;
        }
        const auto activate = composeFromTwo(
            *this, GprsActivateMs,
            [](const QByteArray &u, const QByteArray &p) { return "AT#SGACT=1,1,\"" + u + "\",\"" + p + '"'; }, user,
            apnusrLabel, password, apnpwdLabel);
        if (!activate)
            return;
        const StepLink link(*this);
        if (!link || !exchangeExpecting(*this, *define, "OK", "Ошибка ввода точки доступа: ")
            || !exchangeExpecting(*this, fixedLine(SocketSetupMs, "AT#SCFG=1,1,1500,0,300,30"), "OK",
                                  "Ошибка ввода настроек: "))
            return;
        LogGsm("Настройки введены");
        const QByteArray reply = exchange(*this, *activate);
        // The modem's answer "#SGACT:", not the echo of the command "AT#SGACT=".
        const qsizetype answer = reply.indexOf("#SGACT:");
        if (answer >= 0) {
            const qsizetype afterName = answer + qstrlen("#SGACT");
            LogGsm("GPRS Подключен, IP адрес устройства %s", shown(reply.mid(afterName)).constData());
            stepSucceeded(*this, step);
        } else {
            envelopeFallback(*this, "Ошибка ввода настроек: ", reply);
        }
    });
}

void TKestrelontest::Button8Click(QObject *Sender)
{
    runStep(*this, &TKestrelontest::Button8Click, Sender, [&](const GsmStep &step) {
        const auto texts = fieldBytes(*this, std::array{Field{ip, ipLabel}, Field{Port, PortLabel}});
        if (!texts)
            return;
        const auto &[address, port] = *texts;
        const auto connectLine = composeFromTwo(
            *this, ConnectMs, [](const QByteArray &p, const QByteArray &a) { return "AT#SD=1,0," + p + ",\"" + a + '"'; },
            port, PortLabel, address, ipLabel);
        if (!connectLine)
            return;
        const StepLink link(*this);
        if (!link || !exchangeExpecting(*this, *connectLine, "CONNECT", "Ошибка подключения: "))
            return;
        // Back to command mode; the connection stays open. Its answer is not tested.
        Pause(EscapeGuardMs);
        exchange(*this, {protocol::envelopeEscape(EscapeGuardMs), EscapeGuardMs});
        LogGsm("Установлено успешное соединение с сервером");
        stepSucceeded(*this, step);
    });
}

void TKestrelontest::Button9Click(QObject *Sender)
{
    // Closing judges nothing and leaves the server lamp red: the lamp shows
    // an open connection.
    askStep(*this, &TKestrelontest::Button9Click, Sender, {fixedLine(CloseMs, "AT#SH=1")},
            Answers{{Token, "OK", "Соединение закрыто", true}}, {"Ошибка закрытия соединения: "});
}

void TKestrelontest::Button10Click(QObject *Sender)
{
    runStep(*this, &TKestrelontest::Button10Click, Sender, [&](const GsmStep &step) {
        const auto number = fieldBytes(*this, std::array{Field{telnum, telnumLabel}});
        if (!number)
            return;
        const auto dial = voiceLine(DialMs, "ATD" + (*number)[0]);
        if (!dial) {
            refuseTooLong(*this, telnumLabel);
            return;
        }
        // Voice mode first; a modem that refuses it still gets the dial command.
        askModem(*this, step, {fixedVoiceLine(VoiceModeMs, "AT+FCLASS=8"), *dial},
                 Answers{{Token, "OK", "Звонок прошел", true}}, {"Ошибка набора номера: "});
    });
}

void TKestrelontest::Button11Click(QObject *Sender)
{
    runStep(*this, &TKestrelontest::Button11Click, Sender, [&](const GsmStep &step) {
        // The unit's own command, sent exactly as typed.
        const auto texts = fieldBytes(*this, std::array{Field{sms, smsLabel, true}});
        if (!texts)
            return;
        const QByteArray &text = (*texts)[0];
        if (text.size() > protocol::MaxCommandLength) {
            refuseTooLong(*this, smsLabel);
            return;
        }
        const StepLink link(*this);
        if (!link)
            return;
        LogGsm(">%s", shown(text).constData());
        const QByteArray reply = exchange(*this, {text, SmsPauseMs});
        if (!reply.isEmpty()) {
            LogGsm("<%s", shown(reply).constData());
            stepSucceeded(*this, step);
        } else {
            LogGsm("%s", NoAnswerMessage);
        }
    });
}

namespace {

// One identity line's reply; empty when the line could not be composed.
QByteArray askLine(TKestrelontest &w, const char *line, int waitMs)
{
    return exchange(w, fixedLine(waitMs, line));
}

constexpr int ExchangeMs(int waitMs)
{
    return waitMs + int(TKestrelontest::ReadTimeoutMs);
}

// The pause between signal reads that spreads them over the span.
int signalGapMs(int reads, int spanMs)
{
    if (reads < 2)
        return 0;
    return std::max(0, spanMs / (reads - 1) - ExchangeMs(SignalLineMs));
}

} // namespace

ModemIdentity readModemIdentity(TKestrelontest &w)
{
    ModemIdentity out;
    const StepLink link(w);
    if (!link)
        return out;
    out.linked = true;
    // Numbered errors, so a missing SIM is told from other refusals.
    askLine(w, "AT+CMEE=1", IdentityLineMs);
    out.imei = modemreply::imei(askLine(w, "AT+CGSN", IdentityLineMs));
    out.model = modemreply::model(askLine(w, "AT+CGMM", IdentityLineMs));
    out.revision = modemreply::revision(askLine(w, "AT+CGMR", IdentityLineMs));
    out.iccid = modemreply::iccid(askLine(w, "AT+CCID", IdentityLineMs));
    return out;
}

int modemIdentityExpectedMs()
{
    return 5 * ExchangeMs(IdentityLineMs);
}

ModemSignal readModemSignal(TKestrelontest &w, int reads, int spanMs,
                            const std::function<void(const modemreply::Signal &)> &onRead)
{
    ModemSignal out;
    const StepLink link(w);
    if (!link)
        return out;
    out.linked = true;
    out.imsi = modemreply::imsi(askLine(w, "AT+CIMI", SignalLineMs));
    const int gapMs = signalGapMs(reads, spanMs);
    for (int i = 0; i < reads; ++i) {
        if (i > 0 && gapMs > 0)
            w.Pause(gapMs);
        out.reads.push_back(modemreply::signal(askLine(w, "AT+CSQ", SignalLineMs)));
        if (onRead)
            onRead(out.reads.back());
    }
    return out;
}

int modemSignalExpectedMs(int reads, int spanMs)
{
    return (reads + 1) * ExchangeMs(SignalLineMs) + std::max(0, reads - 1) * signalGapMs(reads, spanMs);
}
