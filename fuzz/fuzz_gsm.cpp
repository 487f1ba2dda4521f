// The GSM steps on replies that come from the input: every byte the unit
// sends is untrusted. The window is built once; each input runs one step in
// virtual time and checks what the step leaves behind.
//
// Every reply piece is also read by the check's modem reply parsers (IMEI,
// ICCID, IMSI, model, revision, signal): a value is only ever one of its form.
//
// Input:
//   byte 0  the step: Button1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13 (value % 12)
//   byte 1  bit 0: the first open fails; bit 1: the second open fails;
//           bits 2-4: the setting that fails at open (1 baud rate ... 5 latency);
//           bit 5: the first piece holds the settings fields; bits 6-7: lamps Mode10, Mode11 start green
//   byte 2  lamps Mode1 ... Mode8 start green, one bit each
//   rest    pieces cut at 0x1E: the unit's reply to each command in turn (a
//           missing piece is silence). With bit 5 the first piece is instead
//           the fields PIN, APN, User, Password, IP, Port, Number, Command, cut at 0x1F.
#include "../tests/Fixture.h"
#include "FuzzSupport.h"
#include "WindowRig.h"
#include "protocol/Command.h"
#include "protocol/Cp1251.h"
#include "protocol/ModemReplies.h"

#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace {

using fuzz::show;

const QString Separator = QStringLiteral("---------------------");
const QString NoLink = QStringLiteral("Ошибка открытия порта USB");
// The longest fixed text a step writes in front of a reply on the same line.
const QString LongestReplyPrefix = QStringLiteral("GPRS Подключен, IP адрес устройства ");

// The unit behind the link: each command written gets the next reply of the
// script; the link is checked against how the steps must use it.
class ScriptedUnit : public fuzz::OneLinkDouble {
public:
    explicit ScriptedUnit(VirtualClock &clock) : OneLinkDouble(clock), clock_(clock) {}

    // The script of one input.
    QByteArrayList replies;
    std::uint8_t failingOpens = 0; // bit n: open number n fails
    bool smsStep = false;          // what is written is the SMS command text

    // What the step wrote.
    QByteArrayList written;

    void restart()
    {
        restartLink();
        replies.clear();
        failingOpens = 0;
        smsStep = false;
        written.clear();
        pending_.clear();
        next_ = 0;
    }

protected:
    bool listDevices(std::vector<FtDeviceInfo> &out) override
    {
        // A unit's bridge whose serial is no unit's: start-up detection
        // identifies nothing, and the link opens the bridge by its description.
        out = {{"Kestrelon", "0"}};
        return true;
    }

    FT_STATUS openDevice(const char *text, DWORD flags) override
    {
        FUZZ_CHECK(flags == FT_OPEN_BY_DESCRIPTION && QByteArray(text) == "Kestrelon",
                   QStringLiteral("open of \"%1\" by %2").arg(QString::fromLatin1(text)).arg(flags));
        return failingOpens >> std::min(opens - 1, 7) & 1 ? FT_DEVICE_NOT_OPENED : FT_OK;
    }
    void purged() override { pending_.clear(); }
    void commandWritten(const QByteArray &command) override
    {
        FUZZ_CHECK(command.size() <= protocol::MaxCommandLength, show(command));
        written << command;
        writtenAt_ = clock_.now;
        pauseWanted_ = smsStep ? 1000 : pauseAfter(command);
        if (next_ < replies.size())
            pending_ += replies[next_];
        ++next_;
    }
    QByteArray arrive(const void *buffer, DWORD n) override
    {
        // Text reads: at most 127 bytes into a zeroed buffer of 128.
        FUZZ_CHECK(n == DWORD(protocol::MaxReplyLength), QStringLiteral("read of %1 bytes").arg(n));
        const auto *bytes = static_cast<const char *>(buffer);
        FUZZ_CHECK(std::all_of(bytes, bytes + protocol::ReplyBufferSize, [](char c) { return c == 0; }),
                   QStringLiteral("reply buffer not zeroed"));
        const QByteArray last = written.isEmpty() ? QByteArray() : written.last();
        FUZZ_CHECK(pauseWanted_ < 0 || clock_.now - writtenAt_ == pauseWanted_,
                   QStringLiteral("%1 ms between \"%2\" and its read, not %3")
                       .arg(clock_.now - writtenAt_)
                       .arg(show(last))
                       .arg(pauseWanted_));
        const QByteArray arrived = pending_.left(static_cast<qsizetype>(n));
        pending_.remove(0, arrived.size());
        return arrived;
    }

private:
    // The pause each command is owed before its read; -1 when not known here.
    static std::int64_t pauseAfter(const QByteArray &command)
    {
        if (command == "WORKGSM=1;$")
            return 0;
        if (command == "WORKGSM=0;$")
            return 100;
        if (command == "TOGLEBUTTON;$")
            return 12000;
        if (command.startsWith("GSMCOMMAND=")) {
            const qsizetype comma = command.indexOf(',');
            bool ok = false;
            const int wait = command.mid(11, comma - 11).toInt(&ok);
            return ok ? wait : -1;
        }
        return -1;
    }

    VirtualClock &clock_;
    QByteArray pending_;
    qsizetype next_ = 0;
    std::int64_t writtenAt_ = 0;
    std::int64_t pauseWanted_ = -1;
};

struct WalkStep {
    int button; // the step is started by its button, as the window wires it
    QString title; // the title line, or its start for the steps that name a field
    // Lines of which the last one, when it is the step's last line, means success.
    QStringList successLast;
    // A line starting so means success (the steps whose success shows a reply).
    QString successStart;
};

struct Target : fuzz::WindowRig<ScriptedUnit> {
    QStringList defaults;
    std::vector<WalkStep> steps;
    QList<ShapeWidget *> lamps;
    // Each step's button and lamps, found once: a search of the window's widgets costs more than many a step.
    QHash<int, QPushButton *> buttons;
    QHash<int, QList<ShapeWidget *>> ownLamps;
};

Target *target = nullptr;

QList<QLineEdit *> fields(TKestrelontest &w)
{
    return {w.PIN, w.apnapn, w.apnusr, w.apnpwd, w.ip, w.Port, w.telnum, w.sms};
}

void paint(ShapeWidget *lamp, bool green)
{
    lamp->setBrushColor(green ? QColor(0, 128, 0) : QColor(255, 0, 0));
    lamp->setBrushStyle(green ? Qt::DiagCrossPattern : Qt::SolidPattern);
}

void build()
{
    fuzz::startApplication();
    target = new Target;
    Target &t = *target;
    t.window = new TKestrelontest(t.platform);
    TKestrelontest &w = *t.window;
    w.FormShow(&w);
    // The wire trace keeps every call, unit bytes and all, on one printable line.
    t.driver.setSink([](const DriverCall &call) {
        const QByteArray line = TracingDriver::format(call);
        FUZZ_CHECK(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; }), show(line));
    });
    // Start-up detection runs once, on a bench without units.
    QCoreApplication::sendPostedEvents();
    for (QLineEdit *f : fields(w))
        t.defaults << f->text();
    t.lamps = lampsOf(w, 13);
    const QString ready = QStringLiteral("PIN код введен или отключен");
    t.steps = {
        {1, QStringLiteral("Включение модуля GSM"),
         {QStringLiteral("GSM модем включен и корректно отвечает")}, {}},
        {2, QStringLiteral("Проверка статуса PIN"), {ready}, {}},
        {3, QStringLiteral("Ввод PIN"), {ready}, {}},
        {4, QStringLiteral("Ввод настроек"),
         {QStringLiteral("Ввод настроек завершен")}, {}},
        {5, QStringLiteral("Проверка регистрации в сети"),
         {QStringLiteral("Прибор зарегистрирован в сети"),
          QStringLiteral("Прибор зарегистрирован в сети и находится в роуминге.")},
         {}},
        {6, QStringLiteral("Проверка наличия GPRS в базовой станции"),
         {QStringLiteral("Базовая станция поддерживает GPRS")}, {}},
        {7, QStringLiteral("Подключение GPRS"), {}, LongestReplyPrefix},
        {8, QStringLiteral("Подключение к серверу "),
         {QStringLiteral("Установлено успешное соединение с сервером")}, {}},
        {9, QStringLiteral("Отключение от сервера"), {}, {}},
        {10, QStringLiteral("Звонок на номер "), {QStringLiteral("Звонок прошел")}, {}},
        {11, QStringLiteral("Отправка SMS команды"), {}, QStringLiteral("<")},
        {13, QStringLiteral("Отключение модуля GSM"), {}, {}},
    };
    for (const WalkStep &step : t.steps) {
        t.buttons.insert(step.button, stepButton(w, step.button));
        t.ownLamps.insert(step.button, lampsOf(w, step.button));
    }
}

void check(const WalkStep &step, const QString &before, const QList<bool> &greenBefore, bool fieldsTyped,
           const QByteArrayList &script)
{
    Target &t = *target;
    TKestrelontest &w = *t.window;
    const QString after = w.GSMMemo->toPlainText();
    const QString where = QStringLiteral("Button%1: ").arg(step.button);

    // The transcript only grows, by whole lines.
    FUZZ_CHECK(after.startsWith(before) && after.size() > before.size() && after[before.size()] == QLatin1Char('\n'),
               where + QStringLiteral("transcript changed other than by new lines:\n") + after);
    const QStringList lines = after.mid(before.size() + 1).split(QLatin1Char('\n'));
    const QString transcript = where + QStringLiteral("\n") + lines.join(QLatin1Char('\n'));
    FUZZ_CHECK(lines.size() >= 2 && lines[0] == Separator && lines[1].startsWith(step.title), transcript);
    FUZZ_CHECK(!after.contains(QChar(0)), transcript);
    // At most 127 reply bytes, one character each, follow a fixed text on a
    // line. A title naming fields may span lines of its own.
    QString title = step.button == 8 ? w.ip->text() + w.Port->text() : step.button == 10 ? w.telnum->text() : QString();
    title.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const qsizetype titleLines = 1 + title.count(QLatin1Char('\n')) + title.count(QLatin1Char('\r'));
    for (qsizetype i = 1 + titleLines; i < lines.size(); ++i)
        FUZZ_CHECK(lines[i].size() <= LongestReplyPrefix.size() + protocol::MaxReplyLength,
                   transcript + QStringLiteral("\nline %1 is too long").arg(i));

    // The link is closed whenever the step ends, and never closed unopened.
    FUZZ_CHECK(!t.unit.open && t.unit.closes <= t.unit.opens, where + QStringLiteral("link left open"));
    FUZZ_CHECK(!w.Timer1->isActive(), where + QStringLiteral("polling runs after a step"));

    // A lamp is red or green; a step touches only its own lamps.
    const QList<ShapeWidget *> own = t.ownLamps.value(step.button);
    bool green = false;
    for (qsizetype i = 0; i < t.lamps.size(); ++i) {
        ShapeWidget *lamp = t.lamps[i];
        FUZZ_CHECK(isGreen(lamp) != isRed(lamp), where + lamp->objectName() + QStringLiteral(" neither red nor green"));
        if (!own.contains(lamp))
            FUZZ_CHECK(isGreen(lamp) == greenBefore[i], where + lamp->objectName() + QStringLiteral(" changed"));
    }
    for (ShapeWidget *lamp : own)
        green = green || isGreen(lamp);
    for (ShapeWidget *lamp : own)
        FUZZ_CHECK(isGreen(lamp) == green, where + QStringLiteral("the step's lamps disagree"));
    if (step.button == 9 || step.button == 13)
        FUZZ_CHECK(!green, transcript + QStringLiteral("\nlamp green"));

    // Green only with the step's success line...
    const QString last = lines.last();
    if (green) {
        if (!step.successLast.isEmpty())
            FUZZ_CHECK(step.successLast.contains(last), transcript + QStringLiteral("\ngreen without success"));
        else
            FUZZ_CHECK(std::any_of(lines.begin() + 2, lines.end(),
                                   [&](const QString &l) { return l.startsWith(step.successStart); }),
                       transcript + QStringLiteral("\ngreen without success"));
    }
    // ...and the success line as the last line means green, unless a reply or
    // a field could have written that line itself.
    if (step.successLast.contains(last) && !green) {
        const QByteArray bytes = *cp1251::encode(last);
        bool echoed = std::any_of(script.begin(), script.end(), [&](const QByteArray &r) { return r.contains(bytes); });
        if (fieldsTyped)
            echoed = echoed || std::any_of(fields(w).begin(), fields(w).end(),
                                           [&](const QLineEdit *f) { return f->text().contains(last); });
        FUZZ_CHECK(echoed, transcript + QStringLiteral("\nsuccess but the lamp is red"));
    }

    // A link that does not open: three lines, the lamps red, nothing sent.
    if (!fieldsTyped && t.unit.opens > 0 && t.unit.writes == 0)
        FUZZ_CHECK(lines.size() == 3 && lines[2] == NoLink && !green, transcript);
    if (step.button == 4 && t.unit.writes > 0)
        FUZZ_CHECK(t.unit.writes == 19, transcript + QStringLiteral("\n%1 set-up lines sent").arg(t.unit.writes));
}

} // namespace

// What a parser yields is a value of its form, or a fault with no value
// claimed good; its words never fail.
void checkReplyParsers(const QByteArray &reply)
{
    using namespace modemreply;
    const auto digits = [](const QByteArray &v, qsizetype lo, qsizetype hi) {
        return v.size() >= lo && v.size() <= hi && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const QString detail = show(reply);
    const Value imeiRead = imei(reply);
    if (imeiRead.ok())
        FUZZ_CHECK(digits(imeiRead.value, 15, 15) && luhnValid(imeiRead.value) && imeiRead.value != QByteArray(15, '0'),
                   detail);
    const Value iccidRead = iccid(reply);
    if (iccidRead.ok())
        FUZZ_CHECK(digits(iccidRead.value, 19, 20) && luhnValid(iccidRead.value), detail);
    const Value imsiRead = imsi(reply);
    if (imsiRead.ok())
        FUZZ_CHECK(digits(imsiRead.value, 6, 15), detail);
    for (const Value &text : {model(reply), revision(reply)})
        if (text.ok())
            FUZZ_CHECK(!text.value.isEmpty() && std::all_of(text.value.begin(), text.value.end(),
                                                            [](char c) { return c >= 0x20 && c <= 0x7e; }),
                       detail);
    const Signal s = signal(reply);
    if (s.dBm)
        FUZZ_CHECK(s.reply.ok() && *s.dBm >= -113 && *s.dBm <= -51, detail);
    else
        FUZZ_CHECK(!s.reply.ok() || s.rssi == 99, detail);
    for (const Value &v : {imeiRead, iccidRead, imsiRead, s.reply})
        FUZZ_CHECK(!faultText(v).isEmpty() || v.ok(), detail);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    build();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // First, so that it ends last: it serves the window's events, then weighs what the input kept.
    const fuzz::InputScope scope;
    Target &t = *target;
    TKestrelontest &w = *t.window;
    fuzz::Input in(data, size);
    const WalkStep &step = t.steps[in.byte() % t.steps.size()];
    const std::uint8_t flags = in.byte();
    const std::uint8_t lampBits = in.byte();
    QByteArrayList script = in.pieces('\x1e');

    t.unit.restart();
    t.unit.failingOpens = flags & 3;
    t.unit.failingSetting = flags >> 2 & 7;
    t.unit.smsStep = step.button == 11;
    t.clock.now = 0;
    t.clock.pauses.clear();
    t.clock.waits.clear();

    const bool fieldsTyped = flags & 0x20;
    const QList<QLineEdit *> edits = fields(w);
    const QByteArrayList typed = fieldsTyped && !script.isEmpty() ? script.takeFirst().split('\x1f') : QByteArrayList{};
    for (qsizetype i = 0; i < edits.size(); ++i) {
        const QString text = fieldsTyped ? (i < typed.size() ? QString::fromUtf8(typed[i]) : QString()) : t.defaults[i];
        // A field that already holds its text is left alone: setting it lays the field out again.
        if (edits[i]->text() != text)
            edits[i]->setText(text);
    }
    t.unit.replies = script;
    for (const QByteArray &reply : script)
        checkReplyParsers(reply.left(protocol::MaxReplyLength));

    QList<bool> greenBefore;
    for (qsizetype i = 0; i < t.lamps.size(); ++i) {
        const bool green = i < 8 ? (lampBits >> i & 1) : (flags >> (i - 2) & 1);
        paint(t.lamps[i], green);
        greenBefore << green;
    }
    // The transcript as a technician would have it: one empty line, then a
    // line left by an earlier step.
    w.GSMMemo->setPlainText(QStringLiteral("\nearlier step"));
    // The debug log of earlier inputs is no concern of this one's.
    w.DebugMemo->clear();
    const QString before = w.GSMMemo->toPlainText();
    w.Timer1->start();

    t.buttons.value(step.button)->click();
    check(step, before, greenBefore, fieldsTyped, script);
    w.Timer1->stop();
    return 0;
}
