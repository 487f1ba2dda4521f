// The GSM/GPRS page: each step's commands, pauses, reply tests, transcript
// lines and lamps, on the simulated unit in virtual time.
#include "Fixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

namespace {

// The first line every step adds to the transcript. checkReplyRow, silentUnit, refusedField and
// others compare added() against a list that starts with it and the step's title.
const QString Separator = QStringLiteral("---------------------");
// The line a step writes when the unit gives no usable reply. Rows get it either by silencing the
// unit, or by swapping in a reply that lacks the unit's echo of the command.
const QString NoAnswer = QStringLiteral("Нет ответа от прибора");

// The modem set-up step's lines in the order they must go out, 19 in all. modemSetup expects each
// one wrapped by envelope with a 100 ms wait. silentUnit expects a ">" line and a "<" line for
// each of them.
const QByteArrayList SetupLines = {
    "ATE0",      "AT+CFUN=1",  "AT+CSCS=\"GSM\"", "AT+CGREG=0", "AT+CLIP=1",  "AT#SKIPESC=1", "AT+CNMI=1,1",
    "ATS12=20",  "AT#CAP=1",   "AT#SRP=0",        "AT#STM=1",   "AT+CRSL=4",  "AT#HFMICG=3",  "AT+CLVL=3",
    "AT#PSEL=3", "AT#SHFEC=1", "AT#SHFNR=1",      "AT#SHFSD=1", "AT#SHSSD=1",
};

// Stands between the window and the bench's driver and puts another reply in
// place of the unit's to chosen commands: replies the simulated firmware never
// gives. Everything still goes through the bench's recording driver.
class SwappedReplies : public ForwardingDriver {
public:
    using ForwardingDriver::ForwardingDriver;
    // Keys must equal a whole write byte for byte. Modem steps are keyed by their full envelope,
    // for example "GSMCOMMAND=100,AT\r;$". SMS commands are keyed by the raw field text, since
    // that step writes the field's bytes alone.
    QMap<QByteArray, QByteArray> replies; // command as written -> what the next read gets

    // Every write overwrites swap_, either with the stored reply or with nullopt. A swap armed by
    // one write is therefore dropped if another write comes before a read.
    FT_STATUS FT_Write(FT_HANDLE h, const void *buffer, DWORD n, DWORD *written) override
    {
        // The command is taken as exactly n bytes, so embedded zero bytes still take part in the
        // lookup.
        const QByteArray command(static_cast<const char *>(buffer), static_cast<int>(n));
        // contains() is checked before value() so that a stored empty reply still counts as a
        // swap. An engaged empty optional makes the next read return zero bytes, which the
        // "unanswered" and "silent" rows rely on.
        swap_ = replies.contains(command) ? std::optional<QByteArray>(replies.value(command)) : std::nullopt;
        // The write still reaches the bench's driver. The simulated unit therefore acts on the
        // real command and the call is recorded; only the bytes the next read returns change.
        return inner().FT_Write(h, buffer, n, written);
    }
    // The inner read runs first, so its timing, recording and any staged fault happen as they
    // would without the swap. Only the buffer and byte count are replaced afterwards.
    FT_STATUS FT_Read(FT_HANDLE h, void *buffer, DWORD n, DWORD *got) override
    {
        const FT_STATUS s = inner().FT_Read(h, buffer, n, got);
        // Only the first read after a matching write is replaced. Later reads return whatever the
        // unit sends.
        if (swap_) {
            // Undo what the unit's reply wrote into the caller's zeroed buffer.
            std::memset(buffer, 0, *got);
            // The stored reply is cut to the caller's buffer size n. A stored reply longer than
            // the buffer arrives truncated, as a real read would be.
            const QByteArray reply = swap_->left(static_cast<int>(n));
            std::memcpy(buffer, reply.constData(), static_cast<std::size_t>(reply.size()));
            *got = static_cast<DWORD>(reply.size());
            // Clearing here stops a second read in the same exchange from getting the swapped
            // reply again.
            swap_.reset();
        }
        // The status is the inner driver's unchanged, so a staged read failure still reports as a
        // failure even though bytes were replaced.
        return s;
    }

private:
    // The reply for the next read. nullopt means pass-through; an empty array means an empty
    // reply.
    std::optional<QByteArray> swap_;
};


// Sets a lamp to one of two looks: dark green with a diagonal-cross pattern, or solid red. Tests
// use it to start lamps in a known state, usually opposite to the expected outcome, so a step that
// leaves its lamps alone fails the check.
void paint(ShapeWidget *lamp, bool green)
{
    lamp->setBrushColor(green ? QColor(0, 128, 0) : QColor(255, 0, 0));
    lamp->setBrushStyle(green ? Qt::DiagCrossPattern : Qt::SolidPattern);
}

// The object names of the green lamps.
QStringList greenLamps(const TKestrelontest &w)
{
    // Lamps are listed in allLamps order, so fullWalkTurnsEveryLampGreen's expected names must
    // follow that order. A lamp that reads as neither red nor green is listed with a note, so the
    // mismatch names it.
    QStringList names;
    for (const ShapeWidget *lamp : allLamps(w)) {
        if (isGreen(lamp))
            names << lamp->objectName();
        else if (!isRed(lamp))
            names << lamp->objectName() + QStringLiteral(" neither red nor green");
    }
    return names;
}

// The heading each step writes after the separator. No step uses button 12, and any number not
// listed falls to the power-off title used for button 13. Button 10's title ends in a space
// because the step appends the phone number. Button 8's title carries the server and port shown
// here, so rows that change those fields pass their own title.
QString title(int button)
{
    switch (button) {
    case 1: return QStringLiteral("Включение модуля GSM");
    case 2: return QStringLiteral("Проверка статуса PIN");
    case 3: return QStringLiteral("Ввод PIN");
    case 4: return QStringLiteral("Ввод настроек");
    case 5: return QStringLiteral("Проверка регистрации в сети");
    case 6: return QStringLiteral("Проверка наличия GPRS в базовой станции");
    case 7: return QStringLiteral("Подключение GPRS");
    case 8: return QStringLiteral("Подключение к серверу 192.0.2.10 порт 2225");
    case 9: return QStringLiteral("Отключение от сервера");
    case 10: return QStringLiteral("Звонок на номер ");
    case 11: return QStringLiteral("Отправка SMS команды");
    default: return QStringLiteral("Отключение модуля GSM");
    }
}

// Wraps a modem line for the unit: the wait in ms, a comma, the line, then a carriage return and
// ";$". For example, envelope(100, "AT") gives "GSMCOMMAND=100,AT\r;$", as in the power-on row.
// Voice-call commands end in ";" without "$", so those are written out by hand.
QByteArray envelope(int waitMs, const QByteArray &line)
{
    return "GSMCOMMAND=" + QByteArray::number(waitMs) + ',' + line + "\r;$";
}

// The window on the simulated unit, start-up detection done, records cleared.
struct Gsm {
    // swap wraps the bench's driver, and the window's Platform gets swap in its place. Every
    // window call therefore passes through SwappedReplies before being recorded. The members are
    // declared b, swap, platform, w, which is their construction order, and each one needs the one
    // before it.
    explicit Gsm(const SimProfile &profile = SimProfile::builtIn())
        : b(profile), swap(b.driver), platform{swap, b.clock, b.sound, b.shell, b.settings},
          w(std::make_unique<TKestrelontest>(platform))
    {
        // Showing the window and delivering posted events runs the start-up detection. restart
        // then clears its calls, so tests see only what their steps do.
        w->show();
        QCoreApplication::sendPostedEvents();
        restart();
    }
    // Takes the reference point for added(): the recorded calls and pauses are cleared, and the
    // transcript as it stands now is kept.
    void restart()
    {
        b.calls.clear();
        b.clock.pauses.clear();
        before = w->GSMMemo->toPlainText();
    }
    // The step as the technician starts it: its button clicked.
    void run(int button) { stepButton(*w, button)->click(); }
    // The modem powered and answering, records cleared.
    void powerOn()
    {
        // Most steps need a powered modem. Power on is run and checked here, then the records are
        // cleared so its calls and lines do not count toward the step under test.
        run(1);
        QVERIFY(isGreen(w->Mode1));
        restart();
    }
    // The transcript lines added since the last restart.
    QStringList added() const
    {
        // Reads the current transcript and returns only what follows the text kept by restart.
        const QString now = w->GSMMemo->toPlainText();
        // If text from before restart was altered rather than extended, a single marker line is
        // returned so that any comparison fails and says why.
        if (!now.startsWith(before))
            return {QStringLiteral("(earlier lines changed)")};
        // With nothing appended the result is an empty list, which
        // identityAndSignalLeaveThePageAlone and signalSpreadOverItsSpan compare against
        // QStringList().
        if (now.size() == before.size())
            return {};
        // The +1 skips the line break that joins the new lines to the earlier text. The rest is
        // split on line feeds, so one appended reply containing "\r\nERROR\r\n" shows up as
        // several list items.
        return now.mid(before.size() + 1).split(QLatin1Char('\n'));
    }
    // Counts recorded calls by driver function name, for example "FT_Close".
    int count(const QByteArray &name) const { return static_cast<int>(b.names().count(name)); }

    Bench b;
    SwappedReplies swap;
    Platform platform;
    std::unique_ptr<TKestrelontest> w;
    QString before;
};

// line, answer, line, answer... into the modem's staged answers.
SimProfile withModemAnswers(const QByteArrayList &pairs)
{
    // Pairs are read two at a time as a command line and the modem's answer to it. An odd item at
    // the end has no partner and is skipped.
    return profileWith([&](SimDeviceProfile &d) {
        for (int i = 0; i + 1 < pairs.size(); i += 2)
            d.modem.answers.insert(pairs[i], pairs[i + 1]);
    });
}

// Counts device detections by their FT_ListDevices calls whose arguments start with "count=". The
// bool adds 1 for each match.
int detections(const Bench &b)
{
    int n = 0;
    for (const DriverCall &c : b.calls)
        n += c.name == "FT_ListDevices" && c.args.startsWith("count=");
    return n;
}

} // namespace

class GsmTest : public QObject {
    Q_OBJECT
private slots:
    // Each *_data function fills the rows its slot reads with QFETCH, and Qt Test runs the slot
    // once per row.
    void powerOn_data();
    void powerOn();
    void powerOff_data();
    void powerOff();
    void pinStatus_data();
    void pinStatus();
    void pinEntry_data();
    void pinEntry();
    void modemSetup_data();
    void modemSetup();
    void registration_data();
    void registration();
    void gprsAvailability_data();
    void gprsAvailability();
    void gprsContext_data();
    void gprsContext();
    void serverConnection_data();
    void serverConnection();
    void serverDisconnection_data();
    void serverDisconnection();
    void voiceCall_data();
    void voiceCall();
    void smsCommand_data();
    void smsCommand();

    // Checks that cut across steps: the bytes and pauses on the wire, an absent or silent unit,
    // faults staged in the simulated modem, field validation and limits, event holding during
    // pauses, the full walk, and accessibility.
    void commandsAndPauses_data();
    void commandsAndPauses();
    void noUnit_data();
    void noUnit();
    void silentUnit_data();
    void silentUnit();
    void stagedFaults_data();
    void stagedFaults();
    void refusedField_data();
    void refusedField();
    void fieldAtTheLimitSentWhole_data();
    void fieldAtTheLimitSentWhole();
    void emptySmsSendsZeroBytes();
    void longReplyShowsFirst127Bytes();
    void eventsDuringAPauseRunAfterTheStep();
    void fullWalkTurnsEveryLampGreen();
    void identityAndSignalLeaveThePageAlone();
    void signalSpreadOverItsSpan_data();
    void signalSpreadOverItsSpan();
    void everyStepPressedThroughAccessibility_data();
    void everyStepPressedThroughAccessibility();

private:
    // Declares the five columns shared by every reply table; checkReplyRow fetches them by these
    // names.
    static void replyColumns();
    // Adds one row to a reply table. modem and unit are flat lists of pairs; lines are the
    // transcript lines expected after the title; green is the state all of the step's lamps must
    // end in; writes is the number of commands written.
    static void replyRow(const char *name, const QByteArrayList &modem, const QByteArrayList &unit,
                         const QStringList &lines, bool green, int writes);
    // Runs the row's step; its records go to *calls and *pauses when given.
    static void checkReplyRow(int button, std::vector<DriverCall> *calls = nullptr, std::vector<int> *pauses = nullptr);
};

// Every reply table: the modem's staged answers (line, answer, ...), the
// unit's swapped replies (command, reply, ...), the lines after the title,
// whether the step's lamps end green, how many commands went out.
void GsmTest::replyColumns()
{
    // The column names must match the QFETCH calls in checkReplyRow exactly, or Qt Test fails the
    // fetch.
    QTest::addColumn<QByteArrayList>("modem");
    QTest::addColumn<QByteArrayList>("unit");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("green");
    QTest::addColumn<int>("writes");
}

void GsmTest::replyRow(const char *name, const QByteArrayList &modem, const QByteArrayList &unit,
                       const QStringList &lines, bool green, int writes)
{
    QTest::newRow(name) << modem << unit << lines << green << writes;
}

// Builds a bench whose modem carries the row's staged answers, and powers it on first unless the
// step is power on or power off. It then installs the unit swaps, paints the lamps, runs the step
// and checks the transcript, lamps, write count, the closing calls and that no handle is left
// open.
void GsmTest::checkReplyRow(int button, std::vector<DriverCall> *calls, std::vector<int> *pauses)
{
    QFETCH(QByteArrayList, modem);
    QFETCH(QByteArrayList, unit);
    QFETCH(QStringList, lines);
    QFETCH(bool, green);
    QFETCH(int, writes);
    Gsm g(withModemAnswers(modem));
    // Steps 1 and 13 run on an unpowered modem; the other steps need it answering, so power on
    // runs first.
    if (button != 1 && button != 13)
        g.powerOn();
    // Unit pairs go into SwappedReplies as command and reply. An odd item at the end is skipped,
    // as in withModemAnswers.
    for (int i = 0; i + 1 < unit.size(); i += 2)
        g.swap.replies.insert(unit[i], unit[i + 1]);
    // The step's own lamps start opposite to the outcome; the others green.
    for (ShapeWidget *lamp : allLamps(*g.w))
        paint(lamp, true);
    // Each of the step's own lamps starts in the state opposite to the expected one, so it passes
    // only if the step actually sets it.
    for (ShapeWidget *lamp : lampsOf(*g.w, button))
        paint(lamp, !green);
    g.run(button);
    // The step must add exactly the separator, its title and the row's lines: nothing more,
    // nothing less, and nothing earlier changed.
    QCOMPARE(g.added(), QStringList({Separator, title(button)}) + lines);
    for (ShapeWidget *lamp : lampsOf(*g.w, button))
        QVERIFY2(green ? isGreen(lamp) : isRed(lamp), qPrintable(lamp->objectName()));
    // All other lamps were painted green and must still be green; a step may change only its own
    // lamps.
    for (ShapeWidget *lamp : allLamps(*g.w))
        if (!lampsOf(*g.w, button).contains(lamp))
            QVERIFY2(isGreen(lamp), qPrintable(lamp->objectName() + QStringLiteral(" changed")));
    // written() holds the commands that went out. A count below the full sequence shows that the
    // step stopped sending after a failed reply.
    QCOMPARE(g.b.written().size(), writes);
    // Every step that opens the link ends with FT_ResetDevice and then FT_Close, even when a reply
    // failed.
    QCOMPARE(g.b.names().mid(g.b.names().size() - 2), (QByteArrayList{"FT_ResetDevice", "FT_Close"}));
    QCOMPARE(g.b.sim.openHandles(), 0);
    // The records are copied only after all checks. A failing QCOMPARE returns from this helper
    // early and leaves the caller's vectors empty, so callers must test QTest::currentTestFailed()
    // before reading them.
    if (calls)
        *calls = g.b.calls;
    if (pauses)
        *pauses = g.b.clock.pauses;
}

// Power on writes up to three commands: WORKGSM=1, TOGLEBUTTON, and AT wrapped with a 100 ms wait.
// A failed reply stops the sequence, so the writes column (1, 2 or 3) shows how far it got. The
// first reply only needs to begin with "WORKGSM=", and the second only needs to begin with
// "TOGLEBUTTON".
void GsmTest::powerOn_data()
{
    replyColumns();
    const QString on = QStringLiteral("Питание включено: WORKGSM=1");
    const QString init = QStringLiteral("Процедура инициализации (может занять некоторое время)");
    const QString answers = QStringLiteral("GSM модем включен и корректно отвечает");
    replyRow("modem switched on and answering", {}, {}, {on, init, answers}, true, 3);
    replyRow("WORKGSM=0 passes like WORKGSM=1", {}, {"WORKGSM=1;$", "WORKGSM=0"},
             {QStringLiteral("Питание включено: WORKGSM=0"), init, answers}, true, 3);
    replyRow("reply not beginning with WORKGSM=: nothing more sent", {}, {"WORKGSM=1;$", " WORKGSM=1"},
             {QStringLiteral("Ошибка запуска модуля GSM:  WORKGSM=1")}, false, 1);
    replyRow("TOGLEBUTTON followed by more text passes", {}, {"TOGLEBUTTON;$", "TOGLEBUTTON DONE"}, {on, init, answers},
             true, 3);
    replyRow("TOGLEBUTTON not at the start fails", {}, {"TOGLEBUTTON;$", ">TOGLEBUTTON"},
             {on, init, QStringLiteral("Ошибка инициализации: >TOGLEBUTTON")}, false, 2);
    // The modem's rejection shows in full after the message, starting with the unit's echo. The
    // split on line feeds turns "\r\nERROR\r\n" into an empty line, "ERROR" and another empty
    // line.
    replyRow("modem rejecting AT: whole reply shown", {"AT", "\r\nERROR\r\n"}, {},
             {on, init, QStringLiteral("Модем не отвечает корректно: GSMCOMMAND=AT"), "", "ERROR", ""}, false, 3);
    // The AT reply is swapped for an empty one, so nothing follows the colon. Since the swap only
    // changes the read, all three commands were still written.
    replyRow("empty reply to AT", {}, {envelope(100, "AT"), ""},
             {on, init, QStringLiteral("Модем не отвечает корректно: ")}, false, 3);
}

void GsmTest::powerOn()
{
    checkReplyRow(1);
}

// Power off writes a single command. After a reply starting with "WORKGSM=", whatever its digit,
// there is a 3000 ms pause; after any other reply the link closes straight after the 100 ms
// command pause. The extra pauses column lists both cases.
void GsmTest::powerOff_data()
{
    replyColumns();
    QTest::addColumn<QList<int>>("pauses");
    QTest::newRow("WORKGSM=0: held 3 s with the link open")
        << QByteArrayList() << QByteArrayList() << QStringList{QStringLiteral("Питание отключено: WORKGSM=0")} << false
        << 1 << QList<int>{100, 3000};
    QTest::newRow("WORKGSM=1 passes as well")
        << QByteArrayList() << QByteArrayList{"WORKGSM=0;$", "WORKGSM=1"}
        << QStringList{QStringLiteral("Питание отключено: WORKGSM=1")} << false << 1 << QList<int>{100, 3000};
    QTest::newRow("other reply: error, closed at once")
        << QByteArrayList() << QByteArrayList{"WORKGSM=0;$", "ERROR"}
        << QStringList{QStringLiteral("Ошибка остановки модуля GSM: ERROR")} << false << 1 << QList<int>{100};
}

// Besides the reply checks, compares the pauses taken with the row's list. It then checks how long
// the link stayed open after the reply: the time from the first FT_Read to FT_ResetDevice must
// equal the 3000 ms hold, or 0 when there was none.
void GsmTest::powerOff()
{
    QFETCH(QList<int>, pauses);
    std::vector<DriverCall> calls;
    std::vector<int> paused;
    checkReplyRow(13, &calls, &paused);
    // checkReplyRow leaves calls and paused empty after a failure, and named() below would then
    // find nothing to dereference.
    if (QTest::currentTestFailed())
        return;
    // The vector is copied into a QList so QCOMPARE can compare it with the row's pauses and print
    // both on failure.
    QCOMPARE(QList<int>(paused.begin(), paused.end()), pauses);
    // The hold after a good reply is spent with the link still open.
    const auto named = [&](const char *name) {
        // Finds the first recorded call with this name. Power off makes one read and one reset, so
        // first means the only one.
        return std::find_if(calls.begin(), calls.end(), [&](const DriverCall &c) { return c.name == name; });
    };
    // For example, a read at t and the reset at t + 3000 pass the row with pauses {100, 3000}. In
    // the ERROR row the reset must carry the same time as the read.
    QCOMPARE(named("FT_ResetDevice")->timeMs - named("FT_Read")->timeMs, pauses.size() > 1 ? pauses.last() : 0);
}

namespace {
// Outcome lines of the PIN status step. PIN entry rows and stagedFaults reuse them, because PIN
// entry runs PIN status after it.
const QString Ready = QStringLiteral("PIN код введен или отключен");
const QString NoSim = QStringLiteral("Необходимо вставить SIM-карту. Проверьте контакт.");
const QString Awaited = QStringLiteral("Ожидается ввод PIN-кода.");
const QString Blocked = QStringLiteral("SIM-карта заблокирована. Вставьте карту в телефон и введите PUK.");
} // namespace

// PIN status writes AT+CMEE=1 and then AT+CPIN?, hence 2 writes in each row. The rows fix the
// order of the tests. READY is found even ahead of "SIM PIN", "NOT READY" is not READY, and "+CME
// ERROR: 10" must not be the start of a longer number such as 100. "SIM PIN2" and "SIM PUK2" count
// as their shorter forms. Any other answer is shown whole after the message, starting with the
// unit's echo.
void GsmTest::pinStatus_data()
{
    replyColumns();
    const auto pin = [](const QByteArray &answer) { return QByteArrayList{"AT+CPIN?", answer}; };
    const QString shown = QStringLiteral("Ошибка PIN: GSMCOMMAND=AT+CPIN?");
    replyRow("READY", pin("\r\n+CPIN: READY\r\n\r\nOK\r\n"), {}, {Ready}, true, 2);
    replyRow("READY before SIM PIN", pin("+CPIN: SIM PIN READY"), {}, {Ready}, true, 2);
    replyRow("NOT READY is not READY", pin("+CPIN: NOT READY"), {}, {shown, "+CPIN: NOT READY"}, false, 2);
    replyRow("NOT READY falls through to SIM PIN", pin("+CPIN: NOT READY, SIM PIN"), {}, {Awaited}, false, 2);
    replyRow("missing SIM: the standard error line", pin("\r\n+CME ERROR: 10\r\n"), {}, {NoSim}, false, 2);
    replyRow("missing SIM before SIM PIN", pin("SIM PIN +CME ERROR: 10"), {}, {NoSim}, false, 2);
    replyRow("CME ERROR: 100 is not a missing SIM", pin("+CME ERROR: 100"), {}, {shown, "+CME ERROR: 100"}, false, 2);
    replyRow("SIM PIN", pin("\r\n+CPIN: SIM PIN\r\n"), {}, {Awaited}, false, 2);
    replyRow("SIM PIN2 reads as SIM PIN", pin("+CPIN: SIM PIN2"), {}, {Awaited}, false, 2);
    replyRow("SIM PUK", pin("+CPIN: SIM PUK"), {}, {Blocked}, false, 2);
    replyRow("SIM PUK2 reads as SIM PUK", pin("+CPIN: SIM PUK2"), {}, {Blocked}, false, 2);
    replyRow("unknown answer shown whole, echo included", pin("\r\nERROR\r\n"), {}, {shown, "", "ERROR", ""}, false, 2);
    // Here the unit's reply has no echo of the command. Unlike most steps, which report no answer
    // in that case, PIN status shows the text as an unknown answer.
    replyRow("reply without the unit's echo shown whole", {}, {envelope(1000, "AT+CPIN?"), "+CPIN: BUSY"},
             {QStringLiteral("Ошибка PIN: +CPIN: BUSY")}, false, 2);
}

void GsmTest::pinStatus()
{
    checkReplyRow(2);
}

// PIN entry writes AT+CMEE=1 and AT+CPIN="0000", then runs PIN status, which writes two more
// commands: 4 in all. The staged answer only changes the reply text and does not unlock the
// simulated SIM. So the status check that follows still says a PIN is awaited and the lamps end
// red.
void GsmTest::pinEntry_data()
{
    replyColumns();
    const auto entry = [](const QByteArray &answer) { return QByteArrayList{"AT+CPIN=\"0000\"", answer}; };
    const QString echo = QStringLiteral("AT+CPIN=\"0000\"");
    // The status check that follows: the staged answer did not unlock the SIM.
    const QStringList status{Separator, QStringLiteral("Проверка статуса PIN"), Awaited};
    replyRow("READY", entry("\r\n+CPIN: READY\r\n"), {}, QStringList{Ready} + status, false, 4);
    replyRow("NOT READY: the modem's answer shown", entry("+CPIN: NOT READY"), {},
             QStringList{echo, "+CPIN: NOT READY"} + status, false, 4);
    replyRow("missing SIM", entry("\r\n+CME ERROR: 10\r\n"), {}, QStringList{NoSim} + status, false, 4);
    replyRow("CME ERROR: 107 is not a missing SIM", entry("+CME ERROR: 107"), {},
             QStringList{echo, "+CME ERROR: 107"} + status, false, 4);
    replyRow("wrong PIN", entry("\r\n+CME ERROR: 16\r\n"), {},
             QStringList{QStringLiteral("Неверный PIN-код!")} + status, false, 4);
    replyRow("CME ERROR: 160 is not a wrong PIN", entry("+CME ERROR: 160"), {},
             QStringList{echo, "+CME ERROR: 160"} + status, false, 4);
    // A reply containing both codes reads as a missing SIM, so the missing-SIM test comes before
    // the wrong-PIN test.
    replyRow("missing SIM before wrong PIN", entry("+CME ERROR: 16 +CME ERROR: 10"), {}, QStringList{NoSim} + status,
             false, 4);
    replyRow("plain OK on a line of its own", entry("\r\nOK\r\n"), {}, QStringList{echo, "", "OK", ""} + status, false,
             4);
    // The modem took the PIN; only its reply went astray.
    replyRow("reply without the unit's echo: no answer", {}, {envelope(4000, "AT+CPIN=\"0000\""), "OK"},
             QStringList{NoAnswer, Separator, QStringLiteral("Проверка статуса PIN"), Ready}, true, 4);
}

void GsmTest::pinEntry()
{
    checkReplyRow(3);
}

// Modem set-up writes all 19 lines even after one fails, so every row expects 19 writes. A failing
// line adds its ">" and "<" lines with the reply, and the step ends with the failure message
// instead of the done line. A reply passes when "OK" appears anywhere in it, as in "BOOKED".
void GsmTest::modemSetup_data()
{
    replyColumns();
    const QString done = QStringLiteral("Ввод настроек завершен");
    const QString failed = QStringLiteral("Ошибка ввода настроек");
    replyRow("all 19 lines answered OK", {}, {}, {done}, true, 19);
    replyRow("only line 8 fails: its two lines, the rest still sent", {"ATS12=20", "\r\nERROR\r\n"}, {},
             {">ATS12=20", "<GSMCOMMAND=", "ERROR", "", failed}, false, 19);
    replyRow("OK anywhere in the reply passes", {"AT#CAP=1", "\r\nBOOKED\r\n"}, {}, {done}, true, 19);
    replyRow("the first line failing shows its echo", {"ATE0", "\r\nERROR\r\n"}, {},
             {">ATE0", "<GSMCOMMAND=ATE0", "", "ERROR", "", failed}, false, 19);
}

// Beyond the row checks, collects the bytes of every FT_Write in order and requires them to be
// SetupLines, each wrapped with a 100 ms wait.
void GsmTest::modemSetup()
{
    std::vector<DriverCall> calls;
    checkReplyRow(4, &calls);
    QByteArrayList written;
    for (const DriverCall &c : calls)
        if (c.name == "FT_Write")
            written << c.data;
    QByteArrayList expected;
    for (const QByteArray &line : SetupLines)
        expected << envelope(100, line);
    QCOMPARE(written, expected);
}

// Registration matches "+CGREG: 0,n" for n from 0 to 5. Only 1 (home) and 5 (roaming) turn the
// lamp green. The checks run in a fixed order, so a reply containing both "0,5" and "0,0" reads as
// not searching. Report mode 2 fits none of the patterns and falls to the unknown-answer lines.
// Per cent signs and markup must come out exactly as received.
void GsmTest::registration_data()
{
    replyColumns();
    const auto reg = [](const QByteArray &answer) { return QByteArrayList{"AT+CGREG?", answer}; };
    const QString unknown = QStringLiteral("Неизвестный ответ: AT+CGREG?");
    replyRow("home network", reg("\r\n+CGREG: 0,1\r\n\r\nOK\r\n"), {},
             {QStringLiteral("Прибор зарегистрирован в сети")}, true, 1);
    replyRow("not registered, not searching", reg("+CGREG: 0,0"), {},
             {QStringLiteral("Модем не подключен к сети и НЕ находится в режиме поиска.")}, false, 1);
    replyRow("searching", reg("+CGREG: 0,2"), {},
             {QStringLiteral("Модем не подключен к сети и находится в режиме поиска.")}, false, 1);
    replyRow("denied", reg("+CGREG: 0,3"), {}, {QStringLiteral("Прибор не зарегистрирован в сети.")}, false, 1);
    replyRow("unknown state", reg("+CGREG: 0,4"), {}, {QStringLiteral("Неизвестная ошибка регистрации.")}, false, 1);
    replyRow("roaming is green too", reg("+CGREG: 0,5"), {},
             {QStringLiteral("Прибор зарегистрирован в сети и находится в роуминге.")}, true, 1);
    replyRow("first match: not searching before roaming", reg("+CGREG: 0,5 +CGREG: 0,0"), {},
             {QStringLiteral("Модем не подключен к сети и НЕ находится в режиме поиска.")}, false, 1);
    replyRow("report mode 2 falls to the fallback", reg("+CGREG: 2,1,\"1A2B\",\"00C3D4E5\""), {},
             {unknown, "+CGREG: 2,1,\"1A2B\",\"00C3D4E5\""}, false, 1);
    replyRow("per cent signs shown literally", reg("%s %d %%"), {}, {unknown, "%s %d %%"}, false, 1);
    replyRow("markup shown as written", reg("<b>+CGREG</b><br>&amp;"), {}, {unknown, "<b>+CGREG</b><br>&amp;"}, false,
             1);
    replyRow("reply without the unit's echo: no answer", {}, {envelope(100, "AT+CGREG?"), "+CGREG: 0,9"}, {NoAnswer},
             false, 1);
}

void GsmTest::registration()
{
    checkReplyRow(5);
}

// GPRS availability passes on "CGATT: 1" with or without the plus sign. "+CGATT: 0" gives its own
// message, and any other reply is shown as an unknown answer with its lines. A reply lacking the
// unit's echo reports no answer.
void GsmTest::gprsAvailability_data()
{
    replyColumns();
    const auto att = [](const QByteArray &answer) { return QByteArrayList{"AT+CGATT?", answer}; };
    const QString yes = QStringLiteral("Базовая станция поддерживает GPRS");
    replyRow("attached", att("\r\n+CGATT: 1\r\n\r\nOK\r\n"), {}, {yes}, true, 1);
    replyRow("CGATT: 1 without the plus sign", att("CGATT: 1"), {}, {yes}, true, 1);
    replyRow("detached", att("+CGATT: 0"), {}, {QStringLiteral("Базовая станция не поддерживает GPRS")}, false, 1);
    replyRow("unknown answer without its echo", att("\r\nERROR\r\n"), {},
             {QStringLiteral("Неизвестный ответ: AT+CGATT?"), "", "ERROR", ""}, false, 1);
    replyRow("reply without the unit's echo: no answer", {}, {envelope(100, "AT+CGATT?"), "ERROR"}, {NoAnswer}, false,
             1);
}

void GsmTest::gprsAvailability()
{
    checkReplyRow(6);
}

namespace {
// The lines the GPRS and server steps write with the page's fields as they start. Staged answers
// are keyed on them, so a row stages nothing if they differ from what the window writes.
const QByteArray DefineLine = "AT+CGDCONT=1,\"IP\",\"internet.example\",\"0.0.0.0\",0,0";
const QByteArray SocketLine = "AT#SCFG=1,1,1500,0,300,30";
const QByteArray ActivateLine = "AT#SGACT=1,1,\"gprs\",\"gprs\"";
const QByteArray ConnectLine = "AT#SD=1,0,2225,\"192.0.2.10\"";
} // namespace

void GsmTest::gprsContext_data()
{
    replyColumns();
    const QString entered = QStringLiteral("Настройки введены");
    const QString connected = QStringLiteral("GPRS Подключен, IP адрес устройства ");
    replyRow("activated: all after #SGACT shown", {ActivateLine, "\r\n#SGACT: 10.1.2.3\r\n\r\nOK\r\n"}, {},
             {entered, connected + ": 10.1.2.3", "", "OK", ""}, true, 3);
    replyRow("#SGACT: with no address is still green", {ActivateLine, "#SGACT:"}, {}, {entered, connected + ":"}, true,
             3);
    replyRow("the echo AT#SGACT= alone is no success", {ActivateLine, "\r\nERROR\r\n"}, {},
             {entered, QStringLiteral("Ошибка ввода настроек: ") + ActivateLine, "", "ERROR", ""}, false, 3);
    replyRow("rejected access point: nothing more sent", {DefineLine, "\r\n+CME ERROR: 4\r\n"}, {},
             {QStringLiteral("Ошибка ввода точки доступа: ") + DefineLine, "", "+CME ERROR: 4", ""}, false, 1);
    replyRow("socket settings refused: no activation", {SocketLine, "ERROR"}, {},
             {QStringLiteral("Ошибка ввода настроек: ") + SocketLine, "ERROR"}, false, 2);
    replyRow("access point unanswered", {}, {envelope(1000, DefineLine), ""}, {NoAnswer}, false, 1);
}

void GsmTest::gprsContext()
{
    checkReplyRow(7);
}

// After CONNECT, the server step writes "+++" as a second command whose reply it does not test.
// Without CONNECT only the connect line goes out.
void GsmTest::serverConnection_data()
{
    replyColumns();
    replyRow("CONNECT: escape sent, its answer not tested", {ConnectLine, "\r\nCONNECT\r\n"}, {},
             {QStringLiteral("Установлено успешное соединение с сервером")}, true, 2);
    replyRow("no CONNECT: no escape", {ConnectLine, "\r\nNO CARRIER\r\n"}, {},
             {QStringLiteral("Ошибка подключения: ") + ConnectLine, "", "NO CARRIER", ""}, false, 1);
    replyRow("unanswered", {}, {envelope(10000, ConnectLine), ""}, {NoAnswer}, false, 1);
}

void GsmTest::serverConnection()
{
    checkReplyRow(8);
}

// Disconnecting never turns its lamp green: even a closed connection leaves it red, as the first
// row expects.
void GsmTest::serverDisconnection_data()
{
    replyColumns();
    replyRow("closed: the lamp stays red", {"AT#SH=1", "\r\nOK\r\n"}, {}, {QStringLiteral("Соединение закрыто")}, false,
             1);
    replyRow("refused", {"AT#SH=1", "ERROR"}, {}, {QStringLiteral("Ошибка закрытия соединения: AT#SH=1"), "ERROR"},
             false, 1);
    replyRow("unanswered", {}, {envelope(3000, "AT#SH=1"), ""}, {NoAnswer}, false, 1);
}

void GsmTest::serverDisconnection()
{
    checkReplyRow(9);
}

// The voice call writes AT+FCLASS=8 and then ATD with the number, and a refused voice mode does
// not stop the dial. With no staged answer, the simulated modem answers the dial with NO CARRIER.
// The unanswered key is written by hand: the number field is empty, and the line ends without "$".
void GsmTest::voiceCall_data()
{
    replyColumns();
    const QString through = QStringLiteral("Звонок прошел");
    replyRow("the call went through", {"ATD", "\r\nOK\r\n"}, {}, {through}, true, 2);
    replyRow("voice mode refused: the dial still sent", {"AT+FCLASS=8", "\r\nERROR\r\n", "ATD", "OK"}, {}, {through},
             true, 2);
    replyRow("dial failed", {}, {}, {QStringLiteral("Ошибка набора номера: ATD"), "", "NO CARRIER", ""}, false, 2);
    replyRow("unanswered", {}, {"GSMCOMMAND=10000,ATD\r;", ""}, {NoAnswer}, false, 2);
}

void GsmTest::voiceCall()
{
    checkReplyRow(10);
}

// The SMS step writes the field's bytes as they are and shows "<" followed by the reply. Any
// non-empty reply turns the lamp green, "ERROR" included. The reply bytes are shown decoded as
// Windows-1251, as the Cyrillic row expects. An empty reply gives the no-answer line and a red
// lamp.
void GsmTest::smsCommand_data()
{
    replyColumns();
    replyRow("the unit's answer", {}, {}, {">GVERSION", "<GVERSION=KST 1.07"}, true, 1);
    replyRow("an error text is an answer too", {}, {"GVERSION", "ERROR"}, {">GVERSION", "<ERROR"}, true, 1);
    replyRow("per cent signs shown literally", {}, {"GVERSION", "%s%d%n%%"}, {">GVERSION", "<%s%d%n%%"}, true, 1);
    replyRow("Windows-1251 answer shown in Cyrillic", {}, {"GVERSION", "\xce\xea"},
             {">GVERSION", QStringLiteral("<Ок")}, true, 1);
    replyRow("silent", {}, {"GVERSION", ""}, {">GVERSION", NoAnswer}, false, 1);
}

void GsmTest::smsCommand()
{
    checkReplyRow(11);
}

namespace {
// The settings fields by object name.
void setFields(TKestrelontest &w, const QStringList &nameTextPairs)
{
    // Items are read in pairs of object name and text. A missing field fails the test, but
    // QVERIFY2 returns only from this helper, so the caller carries on.
    for (int i = 0; i + 1 < nameTextPairs.size(); i += 2) {
        auto *field = w.findChild<QLineEdit *>(nameTextPairs[i]);
        QVERIFY2(field, qPrintable(nameTextPairs[i]));
        field->setText(nameTextPairs[i + 1]);
    }
}
} // namespace

// Each pause is recorded as "<ms> after <call>", naming the driver call made just before it, so
// the list fixes both the wait and its place in the exchange. Power on, for example, waits 12000
// ms after its first write and 100 ms after another.
void GsmTest::commandsAndPauses_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<QStringList>("pauses"); // each pause and the call just before it

    const QString w100 = QStringLiteral("100 after FT_Write");
    QTest::newRow("power on") << 1 << title(1)
                              << QByteArrayList{"WORKGSM=1;$", "TOGLEBUTTON;$", "GSMCOMMAND=100,AT\r;$"}
                              << QStringList{"12000 after FT_Write", w100};
    QTest::newRow("power off") << 13 << title(13) << QByteArrayList{"WORKGSM=0;$"}
                               << QStringList{w100, "3000 after FT_Read"};
    QTest::newRow("PIN status") << 2 << title(2)
                                << QByteArrayList{"GSMCOMMAND=100,AT+CMEE=1\r;$", "GSMCOMMAND=1000,AT+CPIN?\r;$"}
                                << QStringList{w100, "1000 after FT_Write"};
    QTest::newRow("PIN entry, then PIN status")
        << 3 << title(3)
        << QByteArrayList{"GSMCOMMAND=100,AT+CMEE=1\r;$", "GSMCOMMAND=4000,AT+CPIN=\"1234\"\r;$",
                          "GSMCOMMAND=100,AT+CMEE=1\r;$", "GSMCOMMAND=1000,AT+CPIN?\r;$"}
        << QStringList{w100, "4000 after FT_Write", w100, "1000 after FT_Write"};
    QByteArrayList setup;
    for (const QByteArray &line : SetupLines)
        setup << envelope(100, line);
    // Set-up pauses 100 ms after each of its 19 writes.
    QTest::newRow("modem set-up") << 4 << title(4) << setup << QStringList(19, w100);
    QTest::newRow("registration") << 5 << title(5) << QByteArrayList{"GSMCOMMAND=100,AT+CGREG?\r;$"}
                                  << QStringList{w100};
    QTest::newRow("GPRS availability") << 6 << title(6) << QByteArrayList{"GSMCOMMAND=100,AT+CGATT?\r;$"}
                                       << QStringList{w100};
    // The user name set in commandsAndPauses is Cyrillic and must reach the wire as Windows-1251
    // bytes, as the third command in this row shows.
    QTest::newRow("GPRS context, Cyrillic user name in Windows-1251")
        << 7 << title(7)
        << QByteArrayList{"GSMCOMMAND=1000,AT+CGDCONT=1,\"IP\",\"inet.test\",\"0.0.0.0\",0,0\r;$",
                          "GSMCOMMAND=1000,AT#SCFG=1,1,1500,0,300,30\r;$",
                          "GSMCOMMAND=5000,AT#SGACT=1,1,\"\xfe\xe7\xe5\xf0\",\"p@ss\"\r;$"}
        << QStringList{"1000 after FT_Write", "1000 after FT_Write", "5000 after FT_Write"};
    // The title shows the address before the port, while the command puts the port before the
    // address.
    QTest::newRow("server connection: port first on the wire, address first in the title")
        << 8 << QStringLiteral("Подключение к серверу example.org порт 9000")
        << QByteArrayList{"GSMCOMMAND=10000,AT#SD=1,0,9000,\"example.org\"\r;$", "GSMCOMMAND=2000,+++;$"}
        << QStringList{"10000 after FT_Write", "2000 after FT_Read", "2000 after FT_Write"};
    QTest::newRow("server disconnection")
        << 9 << title(9) << QByteArrayList{"GSMCOMMAND=3000,AT#SH=1\r;$"} << QStringList{"3000 after FT_Write"};
    QTest::newRow("voice call: no $ after the ;")
        << 10 << QStringLiteral("Звонок на номер +79001234567")
        << QByteArrayList{"GSMCOMMAND=500,AT+FCLASS=8\r;", "GSMCOMMAND=10000,ATD+79001234567\r;"}
        << QStringList{"500 after FT_Write", "10000 after FT_Write"};
    // The SMS step writes the field's bytes without an envelope.
    QTest::newRow("SMS command: the field's bytes alone")
        << 11 << title(11) << QByteArrayList{"GVERSION"} << QStringList{"1000 after FT_Write"};
}

// The profile sets the modem's PIN to "1234", the same value written into the PIN field, so the
// entry step succeeds. It also stages CONNECT for the changed server so the connection step goes
// on to send "+++". The fields are set before power on, and the pause hook is installed after it,
// so only the step's own pauses are recorded.
void GsmTest::commandsAndPauses()
{
    QFETCH(int, button);
    QFETCH(QString, title);
    QFETCH(QByteArrayList, writes);
    QFETCH(QStringList, pauses);
    Gsm g(profileWith([](SimDeviceProfile &d) {
        d.modem.pin = "1234";
        d.modem.answers.insert("AT#SD=1,0,9000,\"example.org\"", "\r\nCONNECT\r\n");
    }));
    setFields(*g.w, {"PIN", "1234", "apnapn", "inet.test", "apnusr", QStringLiteral("юзер"), "apnpwd", "p@ss", "ip",
                     "example.org", "Port", "9000", "telnum", "+79001234567"});
    if (button != 1)
        g.powerOn();
    QStringList observed;
    g.b.clock.onPause = [&](int ms) {
        // g.b.calls.back() is the call just before the pause. Every pause in these steps follows
        // at least one call, so back() is never taken on an empty list.
        observed << QStringLiteral("%1 after %2").arg(ms).arg(QString::fromLatin1(g.b.calls.back().name));
    };
    g.run(button);
    QCOMPARE(g.added().mid(0, 2), (QStringList{Separator, title}));
    QCOMPARE(g.b.written(), writes);
    QCOMPARE(observed, pauses);
    // Each command goes out after a purge; each link is closed again.
    const QByteArrayList names = g.b.names();
    // Every write must come straight after FT_Purge. value(i - 1) returns an empty array for a
    // write at index 0, which fails the comparison instead of reading out of range.
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names[i] == "FT_Write")
            QCOMPARE(names.value(i - 1), QByteArray("FT_Purge"));
    QCOMPARE(names.mid(names.size() - 2), (QByteArrayList{"FT_ResetDevice", "FT_Close"}));
    QCOMPARE(g.b.sim.openHandles(), 0);
}

// One row per step, with power off listed second after power on.
void GsmTest::noUnit_data()
{
    QTest::addColumn<int>("button");
    for (int button : {1, 13, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
        QTest::newRow(qPrintable(QStringLiteral("Button%1").arg(button))) << button;
}

// With an empty profile the bench has no unit at all. The test timer is started first and all
// lamps are painted green. Each step must then list devices once and stop: one error line, only
// its own lamps red, no pause, and the timer stopped while its box stays checked.
void GsmTest::noUnit()
{
    QFETCH(int, button);
    Gsm g{SimProfile{}};
    g.w->WorkBox->setChecked(true);
    QVERIFY(g.w->Timer1->isActive());
    for (ShapeWidget *lamp : allLamps(*g.w))
        paint(lamp, true);
    g.run(button);
    // Three lines only: PIN entry does not go on to PIN status.
    QCOMPARE(g.added(), (QStringList{Separator, title(button), QStringLiteral("Ошибка открытия порта USB")}));
    for (ShapeWidget *lamp : allLamps(*g.w))
        QCOMPARE(isRed(lamp), lampsOf(*g.w, button).contains(lamp));
    QCOMPARE(g.b.names(), QByteArrayList{"FT_ListDevices"}); // no bridge: nothing opened, sent or closed
    QVERIFY(g.b.clock.pauses.empty());
    QVERIFY(!g.w->Timer1->isActive());
    QVERIFY(g.w->WorkBox->isChecked());
}

// With the unit silent, each step's failure line gets whatever text comes with no reply. PIN entry
// reports no answer and then runs PIN status, which also fails. Set-up prints its ">" and "<" pair
// for every line before the failure message.
void GsmTest::silentUnit_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("lines");
    QStringList setup;
    for (const QByteArray &line : SetupLines)
        setup << QStringLiteral(">") + QString::fromLatin1(line) << QStringLiteral("<");
    setup << QStringLiteral("Ошибка ввода настроек");
    QTest::newRow("power on") << 1 << QStringList{QStringLiteral("Ошибка запуска модуля GSM: ")};
    QTest::newRow("power off") << 13 << QStringList{QStringLiteral("Ошибка остановки модуля GSM: ")};
    QTest::newRow("PIN status") << 2 << QStringList{QStringLiteral("Ошибка PIN: ")};
    QTest::newRow("PIN entry") << 3 << QStringList{NoAnswer, Separator, title(2), QStringLiteral("Ошибка PIN: ")};
    QTest::newRow("modem set-up: 19 pairs") << 4 << setup;
    QTest::newRow("registration") << 5 << QStringList{NoAnswer};
    QTest::newRow("GPRS availability") << 6 << QStringList{NoAnswer};
    QTest::newRow("GPRS context") << 7 << QStringList{NoAnswer};
    QTest::newRow("server connection") << 8 << QStringList{NoAnswer};
    QTest::newRow("server disconnection") << 9 << QStringList{NoAnswer};
    QTest::newRow("voice call") << 10 << QStringList{NoAnswer};
    QTest::newRow("SMS command") << 11 << QStringList{">GVERSION", NoAnswer};
}

// With no answers from the unit, each step's own lamps must end red and every opened link must be
// closed. PIN entry closes twice because it also runs PIN status, which opens its own link.
void GsmTest::silentUnit()
{
    QFETCH(int, button);
    QFETCH(QStringList, lines);
    Gsm g(profileWith([](SimDeviceProfile &d) { d.answers = false; }));
    for (ShapeWidget *lamp : allLamps(*g.w))
        paint(lamp, true);
    g.run(button);
    QCOMPARE(g.added(), QStringList({Separator, title(button)}) + lines);
    for (ShapeWidget *lamp : lampsOf(*g.w, button))
        QVERIFY(isRed(lamp));
    QCOMPARE(g.b.sim.openHandles(), 0);
    QCOMPARE(g.count("FT_Close"), button == 3 ? 2 : 1);
}

// Each row names a fault that stagedFaults applies to the built-in profile by that exact name.
// "SIM PIN awaited" needs no change: the built-in modem already waits for a PIN, as the full walk
// shows at step 2.
void GsmTest::stagedFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("green");
    QTest::newRow("no SIM") << "no SIM" << 2 << QStringList{NoSim} << false;
    QTest::newRow("SIM PIN awaited") << "SIM PIN awaited" << 2 << QStringList{Awaited} << false;
    QTest::newRow("SIM PUK") << "SIM PUK" << 2 << QStringList{Blocked} << false;
    QTest::newRow("wrong PIN") << "wrong PIN" << 3
                               << QStringList{QStringLiteral("Неверный PIN-код!"), Separator, title(2), Awaited}
                               << false;
    QTest::newRow("not registered") << "not registered" << 5
                                    << QStringList{QStringLiteral(
                                           "Модем не подключен к сети и НЕ находится в режиме поиска.")}
                                    << false;
    QTest::newRow("searching") << "searching" << 5
                               << QStringList{QStringLiteral("Модем не подключен к сети и находится в режиме поиска.")}
                               << false;
    QTest::newRow("denied") << "denied" << 5 << QStringList{QStringLiteral("Прибор не зарегистрирован в сети.")}
                            << false;
    QTest::newRow("roaming") << "roaming" << 5
                             << QStringList{QStringLiteral("Прибор зарегистрирован в сети и находится в роуминге.")}
                             << true;
    QTest::newRow("no GPRS") << "no GPRS" << 6 << QStringList{QStringLiteral("Базовая станция не поддерживает GPRS")}
                             << false;
    QTest::newRow("rejected access point")
        << "rejected access point" << 7
        << QStringList{QStringLiteral("Ошибка ввода точки доступа: "), "+CME ERROR: 4", ""} << false;
    QTest::newRow("activation failed") << "activation failed" << 7
                                       << QStringList{QStringLiteral("Настройки введены"),
                                                      QStringLiteral("Ошибка ввода настроек: "), "+CME ERROR: 555", ""}
                                       << false;
    QTest::newRow("no connection") << "no connection" << 8
                                   << QStringList{QStringLiteral("Ошибка подключения: "), "NO CARRIER", ""} << false;
    QTest::newRow("dial failure") << "dial failure" << 10
                                  << QStringList{QStringLiteral("Ошибка набора номера: "), "NO CARRIER", ""} << false;
    QTest::newRow("unit silent") << "unit silent" << 1 << QStringList{QStringLiteral("Ошибка запуска модуля GSM: ")}
                                 << false;
}

// Unlike the reply tables, these faults live in the simulated modem itself, so the step meets them
// through the unit's real replies.
void GsmTest::stagedFaults()
{
    QFETCH(QString, fault);
    QFETCH(int, button);
    QFETCH(QStringList, lines);
    QFETCH(bool, green);
    SimProfile profile = SimProfile::builtIn();
    SimDeviceProfile &d = profile.devices[0];
    SimModemProfile &m = d.modem;
    // The map ties each row's fault name to one change to the built-in profile. at() throws for a
    // name missing from the map, which ends the row with an error instead of running the step with
    // no fault.
    const std::map<QString, std::function<void()>> faults = {
        {"no SIM", [&] { m.simInserted = false; }},
        {"SIM PIN awaited", [] {}},
        {"SIM PUK", [&] { m.pukLocked = true; }},
        {"wrong PIN", [&] { m.pin = "1234"; }},
        {"not registered", [&] { m.registration = 0; }},
        {"searching", [&] { m.registration = 2; }},
        {"denied", [&] { m.registration = 3; }},
        {"roaming", [&] { m.registration = 5; }},
        {"no GPRS", [&] { m.gprsAttached = false; }},
        {"rejected access point", [&] { m.apn = "operator.apn"; }},
        {"activation failed", [&] { m.activationFails = true; }},
        {"no connection", [&] { m.serverReachable = false; }},
        {"dial failure", [&] { m.dialFails = true; }},
        {"unit silent", [&] { d.answers = false; }},
    };
    // The fault is applied to the profile before the bench is built from it, so the simulated unit
    // starts with it.
    faults.at(fault)();
    Gsm g(profile);
    // Prior steps bring the modem to where a technician would have it. Everything but power on
    // needs power first. Steps 4 and up need the PIN entered and the modem set up, and the server
    // step also needs GPRS connected.
    g.w->telnum->setText(QStringLiteral("+79001234567"));
    // The steps a technician takes before this one.
    if (button != 1)
        g.run(1);
    if (button >= 4) {
        g.run(3);
        g.run(4);
    }
    if (button == 8)
        g.run(7);
    // Records are cleared after the prior steps; mid(2) then drops the separator and title so only
    // the step's own lines are compared.
    g.restart();
    g.run(button);
    QCOMPARE(g.added().mid(2), lines);
    for (ShapeWidget *lamp : lampsOf(*g.w, button))
        QCOMPARE(isGreen(lamp), green);
}

// Each row fills one or two fields with a value the step must refuse before opening the link.
// Lengths come from room: 127 minus the length of the command with the field left empty. For PIN
// entry the empty command is 29 bytes, so room is 98 and a 99-character PIN is one byte too long.
void GsmTest::refusedField_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("fields"); // name, text, ...
    QTest::addColumn<QStringList>("lines");  // title and the refusal
    // 127 is the length limit checked here; a field exactly room bytes long still fits.
    const auto room = [](const char *emptyCommand) { return 127 - static_cast<int>(std::strlen(emptyCommand)); };
    const QString tooLongPin(room("GSMCOMMAND=4000,AT+CPIN=\"\"\r;$") + 1, QLatin1Char('1'));
    const QString tooLongApn(room("GSMCOMMAND=1000,AT+CGDCONT=1,\"IP\",\"\",\"0.0.0.0\",0,0\r;$") + 1, 'a');
    // The activation command with empty User and Password is 37 bytes, so sgact is 90. User and
    // Password share that room: either alone at 91, or 45 and 46 together, is one over.
    const int sgact = room("GSMCOMMAND=5000,AT#SGACT=1,1,\"\",\"\"\r;$");
    // The server command with no port and no address is 33 bytes, so sd is 94. An address of sd −
    // 3 = 91 characters with the default four-digit port comes to 95, one over.
    const int sd = room("GSMCOMMAND=10000,AT#SD=1,0,,\"\"\r;$");
    const QString tooLongNumber(room("GSMCOMMAND=10000,ATD\r;") + 1, '7');
    const QString pin = QStringLiteral("Ввод PIN");
    const QString gprs = QStringLiteral("Подключение GPRS");
    const auto server = [](const QString &ip, const QString &port) {
        return QStringLiteral("Подключение к серверу %1 порт %2").arg(ip, port);
    };
    // The refusal for a forbidden character that shows as itself; %1 is the field's label and %2
    // the character.
    const QString bad = QStringLiteral("Поле «%1» содержит недопустимый символ «%2»");

    QTest::newRow("PIN with a double quote")
        << 3 << QStringList{"PIN", "12\"4"} << QStringList{pin, bad.arg("PIN-код", "\"")};
    QTest::newRow("PIN with a dollar") << 3 << QStringList{"PIN", "12$4"} << QStringList{pin, bad.arg("PIN-код", "$")};
    QTest::newRow("PIN with a line feed")
        << 3 << QStringList{"PIN", "12\n4"}
        << QStringList{pin, QStringLiteral("Поле «PIN-код» содержит недопустимый символ (перевод строки)")};
    QTest::newRow("PIN with a carriage return")
        << 3 << QStringList{"PIN", "12\r4"}
        << QStringList{pin, QStringLiteral("Поле «PIN-код» содержит недопустимый символ (возврат каретки)")};
    QTest::newRow("PIN one byte too long")
        << 3 << QStringList{"PIN", tooLongPin} << QStringList{pin, QStringLiteral("Поле «PIN-код» слишком длинное")};
    QTest::newRow("APN one byte too long")
        << 7 << QStringList{"apnapn", tooLongApn} << QStringList{gprs, QStringLiteral("Поле «APN» слишком длинное")};
    QTest::newRow("APN not in Windows-1251")
        << 7 << QStringList{"apnapn", QStringLiteral("inet📶")}
        << QStringList{gprs, QStringLiteral("Поле «APN» содержит символ U+1F4F6, которого нет в кодировке Windows-1251")};
    QTest::newRow("User too long by itself") << 7 << QStringList{"apnusr", QString(sgact + 1, 'u')}
                                             << QStringList{gprs, QStringLiteral("Поле «User» слишком длинное")};
    QTest::newRow("Password too long by itself")
        << 7 << QStringList{"apnpwd", QString(sgact + 1, 'p')}
        << QStringList{gprs, QStringLiteral("Поле «Password» слишком длинное")};
    QTest::newRow("User and Password too long together")
        << 7 << QStringList{"apnusr", QString(sgact / 2, 'u'), "apnpwd", QString(sgact / 2 + 1, 'p')}
        << QStringList{gprs, QStringLiteral("Поля «User» и «Password» вместе слишком длинные")};
    QTest::newRow("Password with a dollar")
        << 7 << QStringList{"apnpwd", "pa$$"} << QStringList{gprs, bad.arg("Password", "$")};
    QTest::newRow("IP with a double quote")
        << 8 << QStringList{"ip", "a\"b"} << QStringList{server("a\"b", "2225"), bad.arg("IP", "\"")};
    QTest::newRow("Port with a dollar") << 8 << QStringList{"Port", "22$5"}
                                        << QStringList{server("192.0.2.10", "22$5"), bad.arg("Port", "$")};
    QTest::newRow("Port too long by itself")
        << 8 << QStringList{"Port", QString(sd + 1, '2')}
        << QStringList{server("192.0.2.10", QString(sd + 1, '2')), QStringLiteral("Поле «Port» слишком длинное")};
    QTest::newRow("IP and Port too long together")
        << 8 << QStringList{"ip", QString(sd - 3, 'i')}
        << QStringList{server(QString(sd - 3, 'i'), "2225"),
                       QStringLiteral("Поля «Port» и «IP» вместе слишком длинные")};
    QTest::newRow("number one byte too long") << 10 << QStringList{"telnum", tooLongNumber}
                                              << QStringList{QStringLiteral("Звонок на номер ") + tooLongNumber,
                                                             QStringLiteral("Поле «Номер» слишком длинное")};
    QTest::newRow("number not in Windows-1251")
        << 10 << QStringList{"telnum", QStringLiteral("☎123")}
        << QStringList{QStringLiteral("Звонок на номер ☎123"),
                       QStringLiteral("Поле «Номер» содержит символ U+260E, которого нет в кодировке Windows-1251")};
    // The title is written before the check and includes the raw number, so its line feed splits
    // the title into two transcript lines ahead of the refusal.
    QTest::newRow("number with a line feed")
        << 10 << QStringList{"telnum", "12\n3"}
        << QStringList{QStringLiteral("Звонок на номер 12"), "3",
                       QStringLiteral("Поле «Номер» содержит недопустимый символ (перевод строки)")};
    // The SMS command is sent without an envelope, so its limit is the full 127 bytes and 128 is
    // too long.
    QTest::newRow("SMS command one byte too long")
        << 11 << QStringList{"sms", QString(128, 'A')}
        << QStringList{title(11), QStringLiteral("Поле «Команда» слишком длинное")};
    QTest::newRow("SMS command not in Windows-1251")
        << 11 << QStringList{"sms", QStringLiteral("GVERSION✓")}
        << QStringList{title(11),
                       QStringLiteral("Поле «Команда» содержит символ U+2713, которого нет в кодировке Windows-1251")};

    // Characters that do not show as themselves are named by code point, so
    // a refusal neither hides them nor turns the rest of its line around.
    const QString badCode = QStringLiteral("Поле «%1» содержит недопустимый символ %2");
    const QString notInCp1251 = QStringLiteral("Поле «%1» содержит символ %2, которого нет в кодировке Windows-1251");
    QTest::newRow("PIN with a tab")
        << 3 << QStringList{"PIN", "12\t4"} << QStringList{pin, badCode.arg("PIN-код", "U+0009")};
    QTest::newRow("PIN with ESC")
        << 3 << QStringList{"PIN", "12\x1b" "4"} << QStringList{pin, badCode.arg("PIN-код", "U+001B")};
    QTest::newRow("PIN with 0x01")
        << 3 << QStringList{"PIN", "12\x01" "4"} << QStringList{pin, badCode.arg("PIN-код", "U+0001")};
    QTest::newRow("PIN with a zero byte")
        << 3 << QStringList{"PIN", QStringLiteral("12") + QChar(0) + QStringLiteral("34")}
        << QStringList{pin, badCode.arg("PIN-код", "U+0000")};
    QTest::newRow("PIN with DEL")
        << 3 << QStringList{"PIN", "12\x7f" "4"} << QStringList{pin, badCode.arg("PIN-код", "U+007F")};
    QTest::newRow("APN with a right-to-left override")
        << 7 << QStringList{"apnapn", QStringLiteral("inet\u202Etset")}
        << QStringList{gprs, notInCp1251.arg("APN", "U+202E")};
    QTest::newRow("Password with an emoji")
        << 7 << QStringList{"apnpwd", QStringLiteral("p\U0001F600ss")}
        << QStringList{gprs, notInCp1251.arg("Password", "U+1F600")};
    QTest::newRow("User with a combining accent")
        << 7 << QStringList{"apnusr", QStringLiteral("юзе\u0301р")}
        << QStringList{gprs, notInCp1251.arg("User", "U+0301")};
    // When a value has more than one bad character, the first one found is the one reported.
    QTest::newRow("User with a tab before an emoji: the first is named")
        << 7 << QStringList{"apnusr", QStringLiteral("a\tb\U0001F600")}
        << QStringList{gprs, badCode.arg("User", "U+0009")};
    QTest::newRow("IP with ESC") << 8 << QStringList{"ip", "a\x1b" "b"}
                                 << QStringList{server("a\x1b" "b", "2225"), badCode.arg("IP", "U+001B")};
    QTest::newRow("Port with DEL") << 8 << QStringList{"Port", "22\x7f" "5"}
                                   << QStringList{server("192.0.2.10", "22\x7f" "5"), badCode.arg("Port", "U+007F")};
    QTest::newRow("number with a tab")
        << 10 << QStringList{"telnum", "12\t3"}
        << QStringList{QStringLiteral("Звонок на номер 12\t3"), badCode.arg("Номер", "U+0009")};
    QTest::newRow("SMS command with half a surrogate pair")
        << 11 << QStringList{"sms", QStringLiteral("GVERSION") + QChar(0xD83D)}
        << QStringList{title(11), notInCp1251.arg("Команда", "U+D83D")};
    QTest::newRow("SMS command with a right-to-left override")
        << 11 << QStringList{"sms", QStringLiteral("GVERSION\u202E")}
        << QStringList{title(11), notInCp1251.arg("Команда", "U+202E")};
}

// No power on here: the refusal must come before any driver call, and restart in Gsm has already
// cleared the detection calls. The step's lamps start green, so the refusal itself must paint them
// red.
void GsmTest::refusedField()
{
    QFETCH(int, button);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, lines);
    Gsm g;
    setFields(*g.w, fields);
    for (ShapeWidget *lamp : lampsOf(*g.w, button))
        paint(lamp, true);
    g.run(button);
    QCOMPARE(g.added(), QStringList{Separator} + lines);
    QVERIFY2(g.b.calls.empty(), "the link is not even opened");
    for (ShapeWidget *lamp : lampsOf(*g.w, button))
        QVERIFY(isRed(lamp));
}

// Counterpart to refusedField: each value fills exactly the room left in its command and must be
// written whole. index is the position of that command among the step's writes. For example, PIN
// entry writes AT+CMEE=1 first, so its PIN command sits at index 1.
void GsmTest::fieldAtTheLimitSentWhole_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("index"); // of the command that carries the fields
    QTest::addColumn<QByteArray>("command");
    const auto room = [](const char *emptyCommand) { return 127 - static_cast<int>(std::strlen(emptyCommand)); };
    const QByteArray pin(room("GSMCOMMAND=4000,AT+CPIN=\"\"\r;$"), '1');
    QTest::newRow("PIN filling 127 bytes")
        << 3 << QStringList{"PIN", QString::fromLatin1(pin)} << 1 << envelope(4000, "AT+CPIN=\"" + pin + '"');
    const int sgact = room("GSMCOMMAND=5000,AT#SGACT=1,1,\"\",\"\"\r;$");
    // 45 bytes of User and 45 of Password fill the 90 bytes of room in the activation command
    // exactly.
    const QByteArray user(sgact / 2, 'u'), password(sgact - sgact / 2, 'p');
    QTest::newRow("User and Password filling 127 bytes")
        << 7 << QStringList{"apnusr", QString::fromLatin1(user), "apnpwd", QString::fromLatin1(password)} << 2
        << envelope(5000, "AT#SGACT=1,1,\"" + user + "\",\"" + password + '"');
    const QByteArray address(room("GSMCOMMAND=10000,AT#SD=1,0,2225,\"\"\r;$"), 'a');
    QTest::newRow("IP and Port filling 127 bytes") << 8 << QStringList{"ip", QString::fromLatin1(address)} << 0
                                                   << envelope(10000, "AT#SD=1,0,2225,\"" + address + '"');
    const QByteArray number(room("GSMCOMMAND=10000,ATD\r;"), '7');
    QTest::newRow("number filling 127 bytes")
        << 10 << QStringList{"telnum", QString::fromLatin1(number)} << 1 << "GSMCOMMAND=10000,ATD" + number + "\r;";
    const QByteArray sms(127, 'S');
    QTest::newRow("SMS command of 127 bytes") << 11 << QStringList{"sms", QString::fromLatin1(sms)} << 0 << sms;
    // Unlike the other fields, the SMS command is not checked for quotes, dollars, line breaks or
    // control characters, and goes out byte for byte.
    QTest::newRow("SMS command sent as typed: quote, dollar, line breaks")
        << 11 << QStringList{"sms", "A\"B$C\r\nD;"} << 0 << QByteArray("A\"B$C\r\nD;");
    QTest::newRow("SMS command sent as typed: tab, ESC, DEL")
        << 11 << QStringList{"sms", "A\tB\x1b" "C\x7f"} << 0 << QByteArray("A\tB\x1b" "C\x7f");
    QTest::newRow("Cyrillic SMS command in Windows-1251")
        << 11 << QStringList{"sms", QStringLiteral("ВЕРСИЯ")} << 0 << QByteArray("\xc2\xc5\xd0\xd1\xc8\xdf");
}

// value(index) gives an empty array when fewer commands went out, so a short write list fails the
// comparison instead of indexing out of range.
void GsmTest::fieldAtTheLimitSentWhole()
{
    QFETCH(int, button);
    QFETCH(QStringList, fields);
    QFETCH(int, index);
    QFETCH(QByteArray, command);
    Gsm g;
    g.powerOn();
    setFields(*g.w, fields);
    g.run(button);
    QCOMPARE(g.b.written().value(index), command);
}

// An empty SMS field still makes one write of zero bytes. The transcript shows a bare ">" and no
// answer, and the lamp ends red.
void GsmTest::emptySmsSendsZeroBytes()
{
    Gsm g;
    g.w->sms->clear();
    g.run(11);
    QCOMPARE(g.added(), (QStringList{Separator, title(11), ">", NoAnswer}));
    QCOMPARE(g.b.written(), QByteArrayList{QByteArray()});
    QVERIFY(isRed(g.w->Mode11));
}

// The simulated reply is 200 letters cycling A to Z. Only the first 127 bytes are read and shown,
// FBytesDone reports 127, and the step still counts as answered.
void GsmTest::longReplyShowsFirst127Bytes()
{
    QByteArray reply;
    for (int i = 0; i < 200; ++i)
        reply += char('A' + i % 26);
    Gsm g(profileWith([&](SimDeviceProfile &d) { d.smsAnswers = {{"GVERSION", reply}}; }));
    g.run(11);
    QCOMPARE(g.added(), (QStringList{Separator, title(11), ">GVERSION", "<" + QString::fromLatin1(reply.left(127))}));
    QCOMPARE(g.w->FBytesDone, 127u);
    QVERIFY(isGreen(g.w->Mode11));
}

// During power on's 12000 ms pause, the hook posts a device change, schedules a click on step 5's
// button, and runs the event loop as the real pause does. Neither the detection nor the
// registration query may happen inside the step. After the step, draining events must run each
// exactly once.
void GsmTest::eventsDuringAPauseRunAfterTheStep()
{
    Gsm g;
    g.w->PageControl1->setCurrentWidget(g.w->TabSheet2);
    g.restart();
    const QByteArray registrationQuery = envelope(100, "AT+CGREG?");
    // Also checks that the lines written before the pause are already in the transcript when the
    // pause begins.
    bool titleShownBeforePause = false;
    g.b.clock.onPause = [&](int ms) {
        if (ms != 12000)
            return;
        titleShownBeforePause = g.added() == QStringList{Separator, title(1), "Питание включено: WORKGSM=1",
                                                         "Процедура инициализации (может занять некоторое время)"};
        QCoreApplication::postEvent(g.w.get(), new DeviceChangeEvent);
        clickLater(g.w->Button5);
        // What the desktop pause does: the event loop runs.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    g.run(1);
    // Cleared so that the pauses of the step 5 click served later do not post more events.
    g.b.clock.onPause = nullptr;
    QVERIFY(titleShownBeforePause);
    QCOMPARE(detections(g.b), 0);
    QVERIFY(!g.b.written().contains(registrationQuery));
    QCOMPARE(g.added().last(), QStringLiteral("GSM модем включен и корректно отвечает"));
    QVERIFY(isGreen(g.w->Mode1));

    // Posted events and the delayed click both need the loop, so it is drained several times.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QCOMPARE(detections(g.b), 1);
    QCOMPARE(g.b.written().count(registrationQuery), 1);
    QCOMPARE(g.added().filter(title(5)).size(), 1);
}

// Walks every step in a technician's order on one bench, with the default modem and the phone
// number set. After each step it compares the new lines and the exact set of green lamps.
// Disconnecting turns the server lamp off again; the call and SMS lamps build on the GPRS lamps;
// power off leaves none green.
void GsmTest::fullWalkTurnsEveryLampGreen()
{
    Gsm g;
    g.w->telnum->setText(QStringLiteral("+79001234567"));
    struct Walk {
        int button;
        QStringList lines; // after the separator and title
        QStringList green;
    };
    const QString sep = Separator;
    const std::vector<Walk> walk = {
        {1,
         {"Питание включено: WORKGSM=1", "Процедура инициализации (может занять некоторое время)",
          "GSM модем включен и корректно отвечает"},
         {"Mode1"}},
        {2, {Awaited}, {"Mode1"}},
        {3, {"AT+CPIN=\"0000\"", "", "OK", "", sep, title(2), Ready}, {"Mode1", "Mode2", "Mode3"}},
        {4, {"Ввод настроек завершен"}, {"Mode1", "Mode2", "Mode3", "Mode4"}},
        {5, {"Прибор зарегистрирован в сети"}, {"Mode1", "Mode2", "Mode3", "Mode4", "Mode5"}},
        {6, {"Базовая станция поддерживает GPRS"}, {"Mode1", "Mode2", "Mode3", "Mode4", "Mode5", "Mode6"}},
        {7,
         {"Настройки введены", "GPRS Подключен, IP адрес устройства : 10.20.30.40", "", "OK", ""},
         {"Mode1", "Mode2", "Mode3", "Mode4", "Mode5", "Mode6", "Mode7"}},
        {8,
         {"Установлено успешное соединение с сервером"},
         {"Mode1", "Mode2", "Mode3", "Mode4", "Mode5", "Mode6", "Mode7", "Mode8"}},
        {9, {"Соединение закрыто"}, {"Mode1", "Mode2", "Mode3", "Mode4", "Mode5", "Mode6", "Mode7"}},
        {10, {"Звонок прошел"}, {"Mode1", "Mode2", "Mode3", "Mode4", "Mode5", "Mode6", "Mode7", "Mode10"}},
        {11,
         {">GVERSION", "<GVERSION=KST 1.07"},
         {"Mode1", "Mode2", "Mode3", "Mode4", "Mode5", "Mode6", "Mode7", "Mode10", "Mode11"}},
        {13, {"Питание отключено: WORKGSM=0"}, {}},
    };
    // restart before each step makes added() cover that step alone, while the modem keeps the
    // state the earlier steps gave it.
    for (const Walk &step : walk) {
        g.restart();
        g.run(step.button);
        const QString where = QStringLiteral("Button%1").arg(step.button);
        const QString heading = step.button == 10 ? QStringLiteral("Звонок на номер +79001234567") : title(step.button);
        QCOMPARE(g.added(), QStringList({sep, heading}) + step.lines);
        // greenLamps also lists lamps that are in neither state, so a lamp in an odd state fails
        // here under its own name.
        QVERIFY2(greenLamps(*g.w) == step.green, qPrintable(where + ": " + greenLamps(*g.w).join(' ')));
    }
}

void GsmTest::everyStepPressedThroughAccessibility_data()
{
    // Every step button except 12, which no step uses.
    QTest::addColumn<int>("button");
    for (int button : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13})
        QTest::newRow(qPrintable(QStringLiteral("Button%1").arg(button))) << button;
}

void GsmTest::everyStepPressedThroughAccessibility()
{
    // A screen reader's press reaches the same step as a click.
    QFETCH(int, button);
    Gsm g;
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(stepButton(*g.w, button));
    QVERIFY(face && face->actionInterface());
    // The press goes through the accessibility action interface rather than a mouse click.
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The pressed button lets go, and clicks, after 100 ms of its own timer.
    QTRY_VERIFY(g.added().size() >= 2);
    // QTRY_VERIFY keeps processing events until the separator and title appear, or its timeout
    // fails the test. Only those two lines are checked; the rest depends on the step.
    QCOMPARE(g.added().mid(0, 2), (QStringList{Separator, title(button)}));
}

// Reads the modem's identity after power on. The virtual clock must advance by exactly
// modemIdentityExpectedMs(). The commands must be CMEE and four identity queries, each in the
// page's 100 ms envelope, over one opened and closed link. The transcript and every lamp must be
// left as they were.
void GsmTest::identityAndSignalLeaveThePageAlone()
{
    Gsm g(profileWith([](SimDeviceProfile &d) { d.serial = "12345"; }));
    g.powerOn();
    QList<bool> lamps;
    for (const ShapeWidget *lamp : allLamps(*g.w))
        lamps << isGreen(lamp);
    const std::int64_t start = g.b.clock.now;
    const ModemIdentity id = readModemIdentity(*g.w);
    QVERIFY(id.linked);
    QCOMPARE(g.b.clock.now - start, std::int64_t(modemIdentityExpectedMs()));
    QCOMPARE(id.imei.value, QByteArray("356938030123450"));
    QVERIFY(id.imei.ok() && id.model.ok() && id.revision.ok() && id.iccid.ok());
    QCOMPARE(id.model.value, QByteArray("GL865-DUAL V3"));
    // The page's own envelope and wait value, one line at a time.
    QCOMPARE(g.b.written(), (QByteArrayList{envelope(100, "AT+CMEE=1"), envelope(100, "AT+CGSN"),
                                            envelope(100, "AT+CGMM"), envelope(100, "AT+CGMR"),
                                            envelope(100, "AT+CCID")}));
    QCOMPARE(g.count("FT_OpenEx"), 1);
    QCOMPARE(g.count("FT_Close"), 1);
    // Nothing of it shows on the page.
    QCOMPARE(g.added(), QStringList());
    QList<bool> after;
    for (const ShapeWidget *lamp : allLamps(*g.w))
        after << isGreen(lamp);
    QCOMPARE(after, lamps);
}

void GsmTest::signalSpreadOverItsSpan_data()
{
    // Each row gives the number of reads, the span they are spread over, and the dBm expected for
    // each read.
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("spanMs");
    QTest::addColumn<QList<int>>("dBm"); // 0: unknown
    QTest::newRow("five reads over 4 s, the signal fading") << 5 << 4000 << QList<int>{-63, -89, -103, -103, -103};
    QTest::newRow("one read") << 1 << 4000 << QList<int>{-63};
    QTest::newRow("reads closer than an exchange: no pause") << 3 << 100 << QList<int>{-63, -63, -63};
}

// The simulated modem answers one signal value per second of virtual time. Power on takes 12 s of
// them, so the reads fall on the later values of the list and report a fading signal.
void GsmTest::signalSpreadOverItsSpan()
{
    QFETCH(int, reads);
    QFETCH(int, spanMs);
    QFETCH(QList<int>, dBm);
    // One value a second from the power key; power on takes 12 s of them.
    Gsm g(profileWith([](SimDeviceProfile &d) {
        d.modem.rssi = std::vector<int>(13, 25);
        d.modem.rssi.insert(d.modem.rssi.end(), {12, 5});
    }));
    g.powerOn();
    const std::int64_t start = g.b.clock.now;
    int told = 0;
    // The callback counts how often a read is reported; it must fire once for each read.
    const ModemSignal s = readModemSignal(*g.w, reads, spanMs, [&told](const modemreply::Signal &) { ++told; });
    QVERIFY(s.linked);
    // The virtual time taken must equal modemSignalExpectedMs for the same reads and span. With 3
    // reads in 100 ms this means no pause between them, and all three read the same value.
    QCOMPARE(g.b.clock.now - start, std::int64_t(modemSignalExpectedMs(reads, spanMs)));
    QCOMPARE(told, reads);
    QList<int> got;
    // A read with no dBm value counts as 0, which the dBm column uses for unknown.
    for (const modemreply::Signal &r : s.reads)
        got << r.dBm.value_or(0);
    QCOMPARE(got, dBm);
    // The PIN is not in yet: the IMSI is refused, said as it is.
    QCOMPARE(s.imsi.fault, modemreply::Fault::ModemError);
    QCOMPARE(g.added(), QStringList());
}

// Creates the application object that the window and the event-loop tests need, then runs every
// slot, once per data row.
QTEST_MAIN(GsmTest)
#include "tst_gsm.moc"
