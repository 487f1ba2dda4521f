// The station: the progress lines it reads, the verdict it makes of a
// check's lines and exit, the day's counts; then whole stations on the
// simulated bench with real checks (a short limits file) in child processes,
// their tiles read through the window's accessibility names and their
// records checked by the OCP TV checker beside the clone.
#include "platform/Desktop.h"
#include "platform/Units.h"
#include "record/Verdict.h"
#include "sim/SimulatedDriver.h"
#include "station/Station.h"
#include "station/StationWindow.h"
#include "summary/Statistics.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QLabel>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

using station::UnitState;
using Event = progress::Event;
using Kind = Event::Kind;
using NoVerdictKind = station::NoVerdict::Kind;

// Q_DECLARE_METATYPE lets QTest data columns and QFETCH carry these types; without it the columns
// of Event, of the optional end line, of ChildEnd and of Tally would not compile.
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(std::optional<Event>)
Q_DECLARE_METATYPE(station::ChildEnd)
Q_DECLARE_METATYPE(counts::Tally)

namespace {

// The checker is looked for at a fixed place built from KESTRELON_SOURCE_DIR, outside this tree;
// validate reports the test skipped when nothing is there.
QString validatorPath()
{
    return QStringLiteral(KESTRELON_SOURCE_DIR "/../shared/tools/ocptv-validate");
}

// A failed QVERIFY or QCOMPARE here marks the test failed but returns from this helper only, so
// the caller carries on with a file that may be short or absent.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Comparing the written count with the size catches a short write, not only a failed open.
    QCOMPARE(f.write(bytes), bytes.size());
}

// Only kind is set; every other field keeps its default, and each test fills in just the fields
// its case needs.
Event progressEvent(Kind kind)
{
    Event e;
    e.kind = kind;
    return e;
}

// The checks' records under a data directory, by unit serial, oldest first.
QMap<QString, QStringList> recordsIn(const QString &dataHome)
{
    QMap<QString, QStringList> out;
    QDir records(dataHome + QStringLiteral("/kestrelon/records"));
    // Each subdirectory name is taken as a unit serial; files in it that do not end in .jsonl are
    // ignored.
    for (const QString &serial : records.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir unit(records.filePath(serial));
        // Files come sorted by name; the tests read the first as the unit's first check and the
        // second as its retest.
        for (const QString &f : unit.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name))
            out[serial] << unit.filePath(f);
    }
    return out;
}

// Records are read one JSON document per line; a line that does not parse as an object adds an
// empty object, and an unreadable file gives an empty list.
QList<QJsonObject> readRecord(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        while (!f.atEnd())
            out << QJsonDocument::fromJson(f.readLine()).object();
    return out;
}

QJsonObject runArtifact(const QList<QJsonObject> &record, const QString &kind)
{
    // The first artifact whose testRunArtifact holds the key wins; with none, the empty object
    // returned turns every later value lookup into an empty string.
    for (const QJsonObject &a : record) {
        const QJsonObject run = a.value(QLatin1String("testRunArtifact")).toObject();
        if (run.contains(kind))
            return run.value(kind).toObject();
    }
    return {};
}

// "status result symptom" of a record's end: "COMPLETE PASS", "ERROR NOT_APPLICABLE unit-lost".
QString recordEnd(const QString &path)
{
    const auto record = readRecord(path);
    const QJsonObject end = runArtifact(record, QStringLiteral("testRunEnd"));
    // Example: an end with status "ERROR" and result "NOT_APPLICABLE", plus an error artifact
    // whose symptom is "unit-lost", gives "ERROR NOT_APPLICABLE unit-lost"; a record with no error
    // artifact stops at "COMPLETE PASS".
    QString out = end.value(QLatin1String("status")).toString() + QLatin1Char(' ') +
                  end.value(QLatin1String("result")).toString();
    const QString symptom = runArtifact(record, QStringLiteral("error")).value(QLatin1String("symptom")).toString();
    return symptom.isEmpty() ? out : out + QLatin1Char(' ') + symptom;
}

bool recordHasStep(const QString &path, const QString &name)
{
    // True when any line starts a step with exactly this name; each toObject on a missing level
    // gives an empty object, so lines of other kinds simply do not match.
    for (const QJsonObject &a : readRecord(path))
        if (a.value(QLatin1String("testStepArtifact")).toObject().value(QLatin1String("testStepStart")).toObject().value(
                QLatin1String("name")) == name)
            return true;
    return false;
}

// Each tile of the window as the accessibility tree shows it: its name
// ("Прибор 12345") and its parts' names.
QMap<QString, QStringList> tilesOf(QWidget *window)
{
    QMap<QString, QStringList> out;
    // A std::function is used so that the lambda can call itself for the children.
    std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *face) {
        const QString name = face->text(QAccessible::Name);
        // A node whose name starts with "Прибор " is a tile: only its direct children are listed
        // as its parts, and the walk does not go below it.
        if (name.startsWith(QStringLiteral("Прибор "))) {
            QStringList parts;
            for (int i = 0; i < face->childCount(); ++i)
                parts << face->child(i)->text(QAccessible::Name);
            // Two tiles with the same name leave only the one visited later in the map.
            out[name] = parts;
            return;
        }
        for (int i = 0; i < face->childCount(); ++i)
            walk(face->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return out;
}

// The part of a tile whose name begins with `what` ("Вердикт: "), without it.
QString part(QWidget *window, const QString &tile, const QString &what)
{
    // The tile is found by its full name, so tile "10001" is "Прибор 10001"; a missing tile or
    // part gives "(none)", which no expected value equals, so a QTRY_COMPARE keeps polling and
    // prints it on timeout.
    for (const QString &p : tilesOf(window).value(QStringLiteral("Прибор ") + tile))
        if (p.startsWith(what))
            return p.mid(what.size());
    return QStringLiteral("(none)");
}

QString footOf(QWidget *window)
{
    QString foot;
    // The whole tree is walked; if several nodes carry the foot's prefix, the last one visited is
    // kept, and an empty string means no foot was found.
    std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *face) {
        if (face->text(QAccessible::Name).startsWith(QStringLiteral("За день: ")))
            foot = face->text(QAccessible::Name);
        for (int i = 0; i < face->childCount(); ++i)
            walk(face->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return foot;
}

// Phases of a second or a few: the checks are quick, the GSM walk takes what it takes.
QByteArray quickLimits(int seconds)
{
    // Example: quickLimits(3) gives a single phase of 3 seconds with supply limits 9 to 16.
    return QStringLiteral(R"({ "phases": [ { "seconds": %1, "limits": { "supply": { "min": 9, "max": 16 } } } ] })")
        .arg(seconds)
        .toUtf8();
}

// "units firstPass finalPass checks retests couldNot"
counts::Tally tallyOf(const char *figures)
{
    counts::Tally t;
    // The six numbers are read in the order of the comment above: "2 1 2 3 1 0" gives 2 units, 1
    // first pass, 2 final passes, 3 checks, 1 retest and none that could not be checked.
    QTextStream in(QByteArray{figures});
    in >> t.units >> t.firstPass >> t.finalPass >> t.checks >> t.retests >> t.couldNot;
    return t;
}

// The summary's total over the records under a data directory, of one day.
counts::Tally summaryOfDay(const QString &dataHome, const QDate &day)
{
    std::vector<summary::RecordRef> refs;
    // Records are scanned the way the summary itself reads them; a file that cannot be opened is
    // left out rather than failing the test.
    for (const QStringList &unit : recordsIn(dataHome)) {
        for (const QString &path : unit) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            refs.push_back({path, {}, summary::scanRecord(f).facts});
        }
    }
    // The period runs from the day to the same day, so only that day's checks are totalled.
    return summary::summarize(refs, {}, summary::Period::days(day, day)).total;
}

// A program that stands in for a check: it says it started (its record
// named) and ends at once with the verdict on the line of `verdicts` its turn
// gives (one line a call, the calls counted in a file beside it): "PASS",
// "FAIL", or "unit-lost".
QString fakeCheck(const QString &dir, const QByteArray &verdicts)
{
    // The script first changes to its own directory, so "calls" and "verdicts" are the files
    // beside it whatever the supervisor's working directory.
    const QString path = dir + QStringLiteral("/fake-check.sh");
    writeFile(dir + QStringLiteral("/verdicts"), verdicts);
    // Its third argument is taken as the serial and written unquoted into the started line, so it
    // must be a number; the count of lines in "calls" picks the verdict line: with
    // "unit-lost\nPASS\n" the first run ends unit-lost and the second passes, and any other word,
    // or no line at all, takes the ERROR branch with exit 2.
    writeFile(path, QByteArray("#!/bin/sh\n"
                               "cd \"$(dirname \"$0\")\"\n"
                               "echo \"$3\" >> calls\n"
                               "n=$(wc -l < calls)\n"
                               "v=$(sed -n \"${n}p\" verdicts)\n"
                               "echo '{\"progress\":1,\"event\":\"started\",\"serial\":'\"$3\"',\"bridge\":\"'\"$3\"'\",'"
                               "'\"firmware\":\"KST 1.07\",\"expectedMs\":1000,\"record\":\"/r/'\"$3-$n\"'.jsonl\"}'\n"
                               "case \"$v\" in\n"
                               "PASS) echo '{\"progress\":1,\"event\":\"end\",\"verdict\":\"PASS\",\"elapsedMs\":900}'; exit 0 ;;\n"
                               "FAIL) echo '{\"progress\":1,\"event\":\"end\",\"verdict\":\"FAIL\",\"elapsedMs\":900}'; exit 1 ;;\n"
                               "*) echo '{\"progress\":1,\"event\":\"end\",\"verdict\":\"ERROR\",\"elapsedMs\":900,"
                               "\"reason\":\"the unit left\",\"symptom\":\"unit-lost\"}'; exit 2 ;;\n"
                               "esac\n"));
    // Owner read, write and execute only; without the execute bit the supervisor could not start
    // the script.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// How often the fake check was run.
int fakeCalls(const QString &dir)
{
    QFile f(dir + QStringLiteral("/calls"));
    // No "calls" file yet means the check never ran, counted as zero.
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

// A station on a simulated bench in this process, its checks in real child
// processes; records go to a data directory of its own.
struct StationRun {
    // The temporary directory is declared first, so it outlives every member built on files inside
    // it.
    QTemporaryDir dir;
    DesktopClock clock;
    Backend bench;
    std::unique_ptr<station::Station> station;
    std::unique_ptr<station::StationWindow> window;

    QString dataHome() const { return dir.filePath(QStringLiteral("data")); }

    void start(const QByteArray &profile, const QByteArray &limits, station::SupervisorOptions options)
    {
        // Both files are written afresh for each run; the checks started later read them through
        // checkArguments.
        writeFile(dir.filePath(QStringLiteral("profile.json")), profile);
        writeFile(dir.filePath(QStringLiteral("limits.json")), limits);
        // qputenv changes this process's environment, which every check process started afterwards
        // inherits, so their records land under dataHome()/kestrelon/records, where recordsIn
        // looks.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
        // The bench's time starts now, here and in every check started.
        qputenv("KESTRELON_SIM_START", QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
        QString error;
        const auto loaded = SimProfile::fromFile(dir.filePath(QStringLiteral("profile.json")), &error);
        // A profile that does not load fails the test with the loader's own error text.
        QVERIFY2(loaded, qPrintable(error));
        bench = simulatedBackend(*loaded, clock);
        // Tests that bring their own program, a fake check or a wrapper script, keep it; the
        // others run the real checker.
        if (options.program.isEmpty())
            options.program = QStringLiteral(KESTRELON_PROGRAM);
        // Any checkArguments the caller set are replaced: every check gets the run's limits and
        // the same simulated profile the station lists from.
        options.checkArguments = {QStringLiteral("--limits"), dir.filePath(QStringLiteral("limits.json")),
                                  QStringLiteral("--simulate=") + dir.filePath(QStringLiteral("profile.json"))};
        station = std::make_unique<station::Station>(bench, options);
        // The window is built on the station's supervisor, so it has to be destroyed before the
        // station, which the destructor does explicitly.
        window = std::make_unique<station::StationWindow>(station->supervisor());
        window->show();
    }
    // After the window and station are gone, KESTRELON_SIM_START is removed so that a later test
    // in this process does not inherit this run's bench start.
    ~StationRun()
    {
        window.reset();
        station.reset();
        qunsetenv("KESTRELON_SIM_START");
    }
};

// A bench of stand-in checks, one per unit, whose kind is the serial's last
// digit: 1 passes, 2 fails, 3 cannot start, 4 passes with a warning (its
// modem did not switch off), any other is in a long pause of its power-on step.
struct StandInBench {
    QTemporaryDir dir;
    std::unique_ptr<station::Supervisor> supervisor;
    std::unique_ptr<station::StationWindow> window;
    // Counts the calls of the window's ring callback; tileKeepsItsPlace expects three for each
    // failed verdict.
    int rings = 0;

    // Each progress line ends in a newline, so the concatenation is a file the script can cat as
    // it is.
    static QByteArray lines(std::initializer_list<Event> events)
    {
        QByteArray out;
        for (const Event &e : events)
            out += progress::line(e);
        return out;
    }

    void start(station::WindowOptions view = {})
    {
        Event started = progressEvent(Kind::Started);
        started.expectedMs = 39000;
        started.record = QStringLiteral("/records/stand-in-check.jsonl"); // a check of the unit: counted, retested
        Event step = progressEvent(Kind::Step);
        step.name = QStringLiteral("Включение модуля GSM");
        step.elapsedMs = 4000;
        step.expectedMs = 39000;
        Event failed = progressEvent(Kind::Item);
        failed.verdict = QStringLiteral("FAIL");
        failed.name = QStringLiteral("Входы и выходы, фаза 1");
        failed.detail = QStringLiteral("supply 6.96 V, limits 9.00…16.00 V");
        Event warned = progressEvent(Kind::Item);
        warned.verdict = QStringLiteral("WARN");
        warned.name = QStringLiteral("Отключение модуля GSM");
        warned.detail = QStringLiteral("модуль GSM не отключился");
        // Every canned end reports 31 s of the 39 s the started line expected.
        const auto end = [](const char *verdict) {
            Event e = progressEvent(Kind::End);
            e.verdict = QString::fromLatin1(verdict);
            e.elapsedMs = 31000;
            return e;
        };
        // Four canned outputs; the "checking" one has no end line, so a tile fed it stays in its
        // step.
        writeFile(dir.filePath(QStringLiteral("pass")), lines({started, end("PASS")}));
        writeFile(dir.filePath(QStringLiteral("fail")), lines({started, failed, end("FAIL")}));
        writeFile(dir.filePath(QStringLiteral("warn")), lines({started, warned, end("PASS")}));
        writeFile(dir.filePath(QStringLiteral("checking")), lines({started, step}));
        const QString program = dir.filePath(QStringLiteral("check.sh"));
        // The case arms match the serial's last character, so 40001 and 40011 both pass; "*3"
        // writes only to stderr and exits 2 without a started line; 0 and 5 to 9 print a step and
        // then exec sleep, so that process stays alive until the supervisor ends it.
        writeFile(program, "#!/bin/sh\nd='" + QFile::encodeName(dir.path()) +
                               "'\n"
                               "case \"$3\" in\n"
                               "*1) cat \"$d/pass\"; exit 0 ;;\n"
                               "*2) cat \"$d/fail\"; exit 1 ;;\n"
                               "*3) echo \"kestrelontest: no Kestrelon unit with serial $3 is plugged in\" >&2; exit 2 ;;\n"
                               "*4) cat \"$d/warn\"; exit 0 ;;\n"
                               "*) cat \"$d/checking\"; exec sleep 600 ;;\n"
                               "esac\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        station::SupervisorOptions options;
        options.program = program;
        options.hangMs = 600000;
        supervisor = std::make_unique<station::Supervisor>(options);
        // The callback is set here, replacing any ring the caller put in the view options.
        view.ring = [this] { ++rings; };
        window = std::make_unique<station::StationWindow>(*supervisor, std::move(view));
    }
    // Units 1…n of the series (40001, 40002, ...), unit k in port "1-1.k".
    static QList<int> units(int n)
    {
        QList<int> out;
        for (int k = 1; k <= n; ++k)
            out << k;
        return out;
    }
    // Unit k is bridge 40000+k in port "1-1.k": k=9 gives "40009" in "1-1.9". The whole list is
    // sent at once, so a unit left out of a later call is one that has gone, as the tests below
    // use it.
    void present(const QList<int> &units)
    {
        QList<QByteArray> bridges;
        QMap<QByteArray, QString> ports;
        for (int k : units) {
            const QByteArray bridge = QByteArray::number(40000 + k);
            bridges << bridge;
            ports[bridge] = QStringLiteral("1-1.%1").arg(k);
        }
        supervisor->unitsPresent(bridges, ports);
    }
    static int stillChecking(const QList<int> &units)
    {
        return static_cast<int>(std::count_if(units.cbegin(), units.cend(), [](int k) { return k % 10 == 0 || k % 10 > 4; }));
    }
    // The place of the tile named so, -1 when none is.
    int placeOf(const QString &name) const
    {
        // Tiles are compared by accessible name, such as "Прибор 40002" or an empty slot's "Место
        // 2: свободно".
        const auto &tiles = window->tiles();
        for (std::size_t i = 0; i < tiles.size(); ++i)
            if (tiles[i]->accessibleName() == name)
                return static_cast<int>(i);
        return -1;
    }
};

// Searches all descendant labels, not only direct children, and returns the first whose accessible
// name has the prefix; null when none has.
QLabel *partNamed(QWidget *tile, const QString &what)
{
    for (QLabel *l : tile->findChildren<QLabel *>())
        if (l->accessibleName().startsWith(what))
            return l;
    return nullptr;
}

} // namespace

// QTest runs the private slots in the order declared, each *_data slot filling the rows of the
// slot after it.
class StationTest : public QObject {
    Q_OBJECT
private slots:
    void progressLinesReadBack_data();
    void progressLinesReadBack();
    void foreignLinesAreNotProgress_data();
    void foreignLinesAreNotProgress();
    void verdictFromLinesAndExit_data();
    void verdictFromLinesAndExit();
    void verdictByTheRecordsRule_data();
    void verdictByTheRecordsRule();
    void stationAndSummaryCountAlike_data();
    void stationAndSummaryCountAlike();
    void footNamesUnitsAndChecksApart();
    void endShownAndCounted_data();
    void endShownAndCounted();
    void lostUnitRetestedOnlyWhenListedBack_data();
    void lostUnitRetestedOnlyWhenListedBack();
    void bouncingPlugStartsNoCheck();
    void unitsListedByTheirBridges();
    void unitsArriveAndOneLeavesMidCheck();
    void crashAndHangTouchNoOtherCheck();
    void terminationSignalEndsEveryRecord();
    void slotPlanRead_data();
    void slotPlanRead();
    void tidyTexts_data();
    void tidyTexts();
    void unitsListedWithTheirPorts();
    void everyTileAndTheCountsOnScreen_data();
    void everyTileAndTheCountsOnScreen();
    void tileKeepsItsPlace();
    void tileShowsTheImeiUnderTheSerial();
    void unplugShownAtOnceDuringAPause();

private:
    // Each record against the schema; skipped, saying so, where the checker
    // is not beside the clone.
    void validate(const QStringList &paths);
};

// Each record gets its own python3 run of the checker, allowed up to 60 s; a nonzero exit fails
// the test with the path and all the checker printed.
void StationTest::validate(const QStringList &paths)
{
    // With no checker present the test is reported skipped; the tests call this last, after their
    // own checks have run.
    if (!QFileInfo::exists(validatorPath()))
        QSKIP("../shared/tools/ocptv-validate is not beside this clone: the records are not checked against the schema");
    for (const QString &path : paths) {
        QProcess p;
        // python3 is looked up on PATH.
        p.start(QStringLiteral("python3"), {validatorPath(), path});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, qPrintable(path + QLatin1Char('\n') +
                                               QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())));
    }
}

void StationTest::progressLinesReadBack_data()
{
    // One row per kind of line, with texts chosen to need escaping: quotes inside a path,
    // Cyrillic, a line break.
    QTest::addColumn<Event>("event");
    Event started = progressEvent(Kind::Started);
    started.serial = 12345;
    started.bridge = QStringLiteral("12345");
    started.firmware = QStringLiteral("KST 1.07");
    started.expectedMs = 39000;
    started.record = QStringLiteral("/records/12345/a \"quoted\" name.jsonl");
    QTest::newRow("started") << started;
    Event step = progressEvent(Kind::Step);
    step.name = QStringLiteral("Подключение к серверу 192.0.2.10 порт 2225");
    step.stepMs = 3000;
    step.elapsedMs = 15200;
    step.expectedMs = 39000;
    QTest::newRow("step, Cyrillic name") << step;
    Event item = progressEvent(Kind::Item);
    item.verdict = QStringLiteral("FAIL");
    item.name = QStringLiteral("Входы и выходы, фаза 1");
    item.stepMs = 5012;
    item.detail = QStringLiteral("supply 8.00 V, limits 9.00…16.00 V\nsecond line");
    QTest::newRow("item with a line break in its detail") << item;
    Event end = progressEvent(Kind::End);
    end.verdict = QStringLiteral("ERROR");
    end.elapsedMs = 17000;
    end.record = QStringLiteral("/r.jsonl");
    end.reason = QStringLiteral("the unit stopped answering during the GSM steps");
    end.symptom = QStringLiteral("unit-lost");
    QTest::newRow("end, could not check") << end;
    Event identity = progressEvent(Kind::Identity);
    identity.imei = QStringLiteral("490154203237518");
    identity.iccid = QStringLiteral("89701990000000123454");
    QTest::newRow("identity") << identity;
}

void StationTest::progressLinesReadBack()
{
    QFETCH(Event, event);
    const QByteArray text = progress::line(event);
    QVERIFY(text.endsWith('\n'));
    QCOMPARE(text.count('\n'), 1); // one line, whatever the texts hold
    QVERIFY(text.startsWith("{\"progress\":1,\"event\":"));
    // Parsing and writing again must give the very same bytes, so no field is lost, changed or
    // reordered on the way.
    const auto back = progress::parse(text);
    QVERIFY(back);
    QCOMPARE(progress::line(*back), text);
}

void StationTest::foreignLinesAreNotProgress_data()
{
    // Each row breaks one rule: a text line for people, the wrong or no progress version, an
    // unknown event, a field of the wrong JSON type, a time that is not whole, or an array instead
    // of an object.
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("a step line for people") << QByteArray("PASS  Включение модуля GSM  12.4 s");
    QTest::newRow("another version") << QByteArray(R"({"progress":2,"event":"end","verdict":"PASS"})");
    QTest::newRow("no version") << QByteArray(R"({"event":"end","verdict":"PASS"})");
    QTest::newRow("unknown event") << QByteArray(R"({"progress":1,"event":"paused"})");
    QTest::newRow("serial as a text") << QByteArray(R"({"progress":1,"event":"started","serial":"12345"})");
    QTest::newRow("time not whole") << QByteArray(R"({"progress":1,"event":"step","name":"x","elapsedMs":1.5})");
    QTest::newRow("verdict as a number") << QByteArray(R"({"progress":1,"event":"end","verdict":0})");
    QTest::newRow("an array") << QByteArray(R"([{"progress":1,"event":"end","verdict":"PASS"}])");
}

void StationTest::foreignLinesAreNotProgress()
{
    QFETCH(QByteArray, line);
    QVERIFY(!progress::parse(line));
}

void StationTest::verdictFromLinesAndExit_data()
{
    // An empty optional stands for a check that wrote no end line.
    QTest::addColumn<std::optional<Event>>("end");
    QTest::addColumn<station::ChildEnd>("child");
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("shown"); // the failed item, or the reason in the window

    // A FAIL end carries the failed item's text, which that row then expects shown.
    const auto ended = [](const char *verdict, const char *symptom = "", const char *reason = "") {
        Event e = progressEvent(Kind::End);
        e.verdict = QString::fromLatin1(verdict);
        e.symptom = QString::fromLatin1(symptom);
        e.reason = QString::fromLatin1(reason);
        if (e.verdict == QLatin1String("FAIL"))
            e.failed = QStringLiteral("Входы и выходы, фаза 1: supply 6.96 V, limits 9.00…16.00 V");
        return std::optional<Event>(e);
    };
    const auto exited = [](int code, const char *lastError = "") {
        station::ChildEnd c;
        c.exitCode = code;
        c.lastError = QString::fromLatin1(lastError);
        return c;
    };
    // A crash keeps its signal in exitCode: SIGSEGV shows as "(сигнал 11)".
    station::ChildEnd crashed;
    crashed.crashed = true;
    crashed.exitCode = SIGSEGV;
    // A hang is also marked crashed; its row expects the 30 of exitCode as "30 с" in the reason.
    station::ChildEnd hung;
    hung.hung = true;
    hung.crashed = true;
    hung.exitCode = 30;
    // stopping marks a check the station itself ended; the rows below expect it to outrank
    // crashed, whether the signal is SIGTERM or SIGKILL.
    station::ChildEnd stopped = exited(2);
    stopped.stopping = true;
    station::ChildEnd stoppedStarting = stopped;
    stoppedStarting.crashed = true;
    stoppedStarting.exitCode = SIGTERM;
    station::ChildEnd killedStopping = stoppedStarting;
    killedStopping.exitCode = SIGKILL;
    // Phases go in as ints because the column is an int.
    const int Passed = int(UnitState::Phase::Passed), Failed = int(UnitState::Phase::Failed),
              CouldNot = int(UnitState::Phase::CouldNotCheck);
    QTest::newRow("PASS, exit 0") << ended("PASS") << exited(0) << Passed << QString();
    QTest::newRow("FAIL, exit 1: the first failed item") << ended("FAIL") << exited(1) << Failed
                                                          << "Входы и выходы, фаза 1: supply 6.96 V, limits 9.00…16.00 V";
    // The exit code outranks the end line: PASS said but exit 2 is no verdict, with the child's
    // last error as the reason.
    QTest::newRow("PASS said, then exit 2: the record failed")
        << ended("PASS") << exited(2, "the record could not be written: No space left on device") << CouldNot
        << "Проверка завершилась без вердикта: the record could not be written: No space left on device";
    QTest::newRow("no end line, exit 2: its last words")
        << std::optional<Event>() << exited(2, "no Kestrelon unit with serial 12345 is plugged in") << CouldNot
        << "Проверка завершилась без вердикта: no Kestrelon unit with serial 12345 is plugged in";
    // Exit 0 without an end line is still no verdict; the reason then gives the code.
    QTest::newRow("no end line, exit 0") << std::optional<Event>() << exited(0) << CouldNot
                                         << "Проверка завершилась без вердикта (код 0)";
    // A crash after a PASS line is no verdict either.
    QTest::newRow("crashed after a PASS line") << ended("PASS") << crashed << CouldNot
                                               << "Проверка завершилась аварийно (сигнал 11)";
    QTest::newRow("hung") << std::optional<Event>() << hung << CouldNot << "Проверка не отвечала 30 с и была остановлена";
    QTest::newRow("unit lost") << ended("ERROR", "unit-lost", "the unit stopped answering") << exited(2) << CouldNot
                               << "Прибор отключён во время проверки";
    QTest::newRow("stopped by the station") << ended("ERROR", "interrupted", "the check was interrupted") << stopped
                                            << CouldNot << "Проверка прервана при закрытии станции";
    QTest::newRow("stopped by the station while starting") << std::optional<Event>() << stoppedStarting << CouldNot
                                                           << "Проверка прервана при закрытии станции";
    QTest::newRow("killed after not stopping in time: stopped, not crashed")
        << std::optional<Event>() << killedStopping << CouldNot << "Проверка прервана при закрытии станции";
    // The same interrupted end without stopping set is someone else's interruption, shown without
    // the station's closing.
    QTest::newRow("interrupted by someone else")
        << ended("ERROR", "interrupted", "the check was interrupted") << exited(2) << CouldNot
        << "Проверка прервана";
    // The "record <path>:" prefix of the reason is dropped: only the system's message follows
    // "Протокол не записывается: ".
    QTest::newRow("its record failed: the reason in the operator's words")
        << ended("ERROR", "record-failed", "record /r/x.jsonl: No space left on device") << exited(2) << CouldNot
        << "Протокол не записывается: No space left on device";
}

// The station's verdict is the record's rule over the items the lines
// said, whatever the end line claims.
void StationTest::verdictByTheRecordsRule_data()
{
    // items are the verdicts of the item lines in order; end is the end line's verdict.
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("phase");
    const int Passed = int(UnitState::Phase::Passed), Failed = int(UnitState::Phase::Failed),
              CouldNot = int(UnitState::Phase::CouldNotCheck);
    // DONE and WARN items keep a PASS; a FAIL item makes it Failed; a STOP or ERROR item makes it
    // no verdict, even under PASS with exit 0.
    QTest::newRow("every item passed, PASS") << QStringList{"PASS", "PASS", "DONE"} << "PASS" << 0 << Passed;
    QTest::newRow("a warning keeps PASS") << QStringList{"PASS", "WARN"} << "PASS" << 0 << Passed;
    QTest::newRow("PASS said over a failed item") << QStringList{"PASS", "FAIL"} << "PASS" << 0 << Failed;
    QTest::newRow("PASS said over a phase stopped: no verdict") << QStringList{"PASS", "STOP"} << "PASS" << 0
                                                                 << CouldNot;
    QTest::newRow("PASS said over a lost unit's step: no verdict") << QStringList{"ERROR"} << "PASS" << 0 << CouldNot;
    QTest::newRow("FAIL") << QStringList{"FAIL", "DONE"} << "FAIL" << 1 << Failed;
}

void StationTest::verdictByTheRecordsRule()
{
    QFETCH(QStringList, items);
    QFETCH(QString, end);
    QFETCH(int, exitCode);
    QFETCH(int, phase);
    UnitState unit;
    unit.bridge = "12345";
    // Each item goes through apply before finish, in the order lines would arrive.
    for (const QString &verdict : items) {
        Event item = progressEvent(Kind::Item);
        item.name = QStringLiteral("Шаг");
        item.verdict = verdict;
        station::apply(unit, item);
    }
    Event e = progressEvent(Kind::End);
    e.verdict = end;
    station::ChildEnd child;
    child.exitCode = exitCode;
    station::finish(unit, e, child);
    QCOMPARE(int(unit.phase), phase);
}

void StationTest::verdictFromLinesAndExit()
{
    QFETCH(std::optional<Event>, end);
    QFETCH(station::ChildEnd, child);
    QFETCH(int, phase);
    QFETCH(QString, shown);
    UnitState unit;
    unit.bridge = "12345";
    station::finish(unit, end, child);
    QCOMPARE(int(unit.phase), phase);
    // What is compared depends on the phase: the failed item's text when Failed, the reason in the
    // window's words when not checked, an empty string when Passed.
    QCOMPARE(unit.phase == UnitState::Phase::Failed ? unit.failed : unit.phase == UnitState::Phase::CouldNotCheck
                                                                        ? station::windowReason(unit.why)
                                                                        : QString(),
             shown);
}

void StationTest::stationAndSummaryCountAlike_data()
{
    // "bridge@when=outcome": when "HH:mm" of the day, "-HH:mm" of the day
    // before (each check lasts a minute: 23:59 ends after midnight); outcome
    // PASS, FAIL, ERROR (could not check, its record made) or NONE (no record
    // could be made).
    QTest::addColumn<QString>("checks");
    QTest::addColumn<counts::Tally>("day");       // units firstPass finalPass checks retests couldNot
    QTest::addColumn<counts::Tally>("dayBefore");
    // 101 fails then passes and 102 passes: 2 units, 1 first pass (102), 2 final passes, 3 checks,
    // 1 retest (101's second).
    QTest::newRow("failed, then passed: no first pass, a final pass, a retest")
        << "101@09:00=FAIL 101@09:30=PASS 102@10:00=PASS" << tallyOf("2 1 2 3 1 0") << tallyOf("0 0 0 0 0 0");
    // A check without a verdict is not a first check, so 101's later PASS is its first pass: 1
    // unit, 1 first pass, 1 check with a verdict, 1 could not check.
    QTest::newRow("could not check, then passed: the PASS is its first")
        << "101@09:00=ERROR 101@09:20=PASS" << tallyOf("1 1 1 1 0 1") << tallyOf("0 0 0 0 0 0");
    // The summary's serial drops the trailing letter, so 12345A counts as 12345, and the station
    // must count it the same: 1 unit, 2 checks, 1 retest, a final pass.
    QTest::newRow("twin bridges 12345 and 12345A are one unit")
        << "12345@09:00=FAIL 12345A@09:10=PASS" << tallyOf("1 0 1 2 1 0") << tallyOf("0 0 0 0 0 0");
    // The check started at 23:59 the day before belongs to that day with its unit, so today's PASS
    // is only a retest and today counts no unit.
    QTest::newRow("a check started before midnight is the day before's, though it ended after; so is the unit")
        << "101@-23:59=FAIL 101@08:00=PASS" << tallyOf("0 0 0 1 1 0") << tallyOf("1 0 0 1 0 0");
    // NONE rows get no record: the station is given them but must not count them, not even as
    // could not check, so 102 is no unit at all.
    QTest::newRow("a check that made no record is no check of the unit")
        << "101@09:00=NONE 101@09:05=PASS 102@09:10=NONE" << tallyOf("1 1 1 1 0 0") << tallyOf("0 0 0 0 0 0");
    // Unit 5 has only a check without a verdict, so it is no unit: units 1 to 4, first passes 1
    // and 3, final passes 1, 2 and 3, retests of 2 and 4.
    QTest::newRow("4 units, 6 checks with a verdict, 1 without")
        << "1@08:00=PASS 2@08:10=FAIL 2@08:30=PASS 3@08:40=PASS 4@09:00=FAIL 4@09:20=FAIL 5@09:30=ERROR"
        << tallyOf("4 2 3 6 2 1") << tallyOf("0 0 0 0 0 0");
}

void StationTest::stationAndSummaryCountAlike()
{
    QFETCH(QString, checks);
    QFETCH(counts::Tally, day);
    QFETCH(counts::Tally, dayBefore);
    // A fixed day keeps the midnight cases the same whenever the test runs.
    const QDate today(2026, 12, 13);
    station::DayCounts station;
    std::vector<summary::RecordRef> records;
    // Groups: the bridge, an optional minus for the day before, the time, the outcome.
    static const QRegularExpression form(QStringLiteral("^(\\w+)@(-?)(\\d\\d:\\d\\d)=(\\w+)$"));
    for (const QString &check : checks.split(QLatin1Char(' '))) {
        const QRegularExpressionMatch m = form.match(check);
        QVERIFY2(m.hasMatch(), qPrintable(check));
        // QDateTime built from a date and time is local time, so the day split falls at local
        // midnight.
        const qint64 startMs = QDateTime(m.captured(2).isEmpty() ? today : today.addDays(-1),
                                         QTime::fromString(m.captured(3), QStringLiteral("HH:mm")))
                                   .toMSecsSinceEpoch();
        const QString outcome = m.captured(4);
        UnitState u;
        u.bridge = m.captured(1).toLatin1();
        u.startedMs = startMs;
        u.phase = outcome == u"PASS"   ? UnitState::Phase::Passed
                  : outcome == u"FAIL" ? UnitState::Phase::Failed
                                       : UnitState::Phase::CouldNotCheck;
        if (outcome != u"NONE") {
            u.record = QStringLiteral("/records/") + check + QStringLiteral(".jsonl");
            summary::RecordFacts f;
            f.kind = QStringLiteral("check");
            // Trailing non-digits are removed: "12345A" gives serial "12345".
            f.serial = m.captured(1).remove(QRegularExpression(QStringLiteral("\\D+$"))); // the unit's number
            f.station = QStringLiteral("bench-1");
            f.startMs = startMs;
            // Each check lasts a minute, so one started at 23:59 ends at 00:00 of the next day.
            f.endMs = startMs + 60000;
            // ERROR becomes status ERROR with result NOT_APPLICABLE; the other outcomes are
            // COMPLETE with the outcome as result.
            f.status = outcome == u"ERROR" ? QStringLiteral("ERROR") : QStringLiteral("COMPLETE");
            f.result = outcome == u"ERROR" ? QStringLiteral("NOT_APPLICABLE") : outcome;
            f.verdict = record::verdictNamed(outcome);
            records.push_back({u.record, {}, f});
        }
        // Every check, NONE included, goes to the station; only checks with a record reach the
        // summary.
        station.add(u);
    }
    // Station and summary must both match the same expected tally, for today and for the day
    // before.
    QCOMPARE(station.of(today), day);
    QCOMPARE(summary::summarize(records, {}, summary::Period::days(today, today)).total, day);
    QCOMPARE(station.of(today.addDays(-1)), dayBefore);
    QCOMPARE(summary::summarize(records, {}, summary::Period::days(today.addDays(-1), today.addDays(-1))).total,
             dayBefore);
}

void StationTest::footNamesUnitsAndChecksApart()
{
    // The foot keeps units and checks apart: 2 and 3 of 4 units give 50.0 % and 75.0 %, while 6
    // checks with a verdict and 2 retests are counted on their own.
    const counts::Tally t = tallyOf("4 2 3 6 2 1");
    QCOMPARE(station::windowCounts(t),
             QStringLiteral("За день: приборов 4, годны с первой проверки 2 из 4 (50.0 %), годны в итоге 3 из 4 (75.0 %); "
                            "проверок с итогом 6, из них повторных 2; не удалось проверить 1"));
    QCOMPARE(station::lineCounts(t), QStringLiteral("day: 4 units, first-pass yield 2 of 4 (50.0 %), final yield 3 of 4 "
                                                    "(75.0 %); 6 checks with a verdict, 2 of them retests; 1 could not check"));
    // With no units the yield shows a dash instead of dividing by zero.
    QVERIFY(station::windowCounts({}).contains(QStringLiteral("годны с первой проверки 0 из 0 (—)")));
}

void StationTest::endShownAndCounted_data()
{
    QTest::addColumn<QString>("record");    // its record, as the started line named it; none without a started line
    QTest::addColumn<QStringList>("warned"); // steps that ended WARN
    QTest::addColumn<std::optional<Event>>("end");
    QTest::addColumn<station::ChildEnd>("child");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("tile"); // below the verdict
    QTest::addColumn<bool>("counted");

    const auto ended = [](const char *verdict, const char *symptom = "") {
        Event e = progressEvent(Kind::End);
        e.verdict = QString::fromLatin1(verdict);
        e.symptom = QString::fromLatin1(symptom);
        e.reason = QStringLiteral("the unit left");
        e.elapsedMs = 39000;
        return std::optional<Event>(e);
    };
    station::ChildEnd exit0, exit2, crashed, killedStopping;
    exit2.exitCode = 2;
    crashed.crashed = true;
    crashed.exitCode = SIGSEGV;
    killedStopping.crashed = killedStopping.stopping = true;
    killedStopping.exitCode = SIGKILL;
    station::ChildEnd noUnit = exit2;
    noUnit.lastError = QStringLiteral("no Kestrelon unit with serial 12345 is plugged in");
    const QString record = QStringLiteral("/records/12345/a.jsonl");

    // The verdict stays PASS, while the line reports the warned step as failed and the tile adds a
    // warning.
    QTest::newRow("PASS with power off failed: ГОДЕН, its warning carried")
        << record << QStringList{QStringLiteral("Отключение модуля GSM")} << ended("PASS") << exit0
        << "PASS 12345 (KST 1.07): Отключение модуля GSM failed, 39 s, record /records/12345/a.jsonl"
        << "Внимание: не удалось — Отключение модуля GSM" << true;
    QTest::newRow("unit lost, its record made: could not check, counted")
        << record << QStringList() << ended("ERROR", "unit-lost") << exit2
        << "ERROR 12345 (KST 1.07): could not check: the unit was unplugged during its check, 39 s, record "
           "/records/12345/a.jsonl"
        << "Прибор отключён во время проверки" << true;
    // Stopping outranks the SIGKILL crash; with its record named it is counted, at 0 s since no
    // end line gave a time.
    QTest::newRow("killed at shutdown: stopped, not crashed")
        << record << QStringList() << std::optional<Event>() << killedStopping
        << "ERROR 12345 (KST 1.07): could not check: interrupted as the station stopped, 0 s, record "
           "/records/12345/a.jsonl"
        << "Проверка прервана при закрытии станции" << true;
    // Without a started line there is no record, so the tile says no record exists and nothing is
    // counted.
    QTest::newRow("crashed before its record: says why, not counted")
        << QString() << QStringList() << std::optional<Event>() << crashed
        << "ERROR 12345: no record made: the check crashed (signal 11), 0 s"
        << "Проверка завершилась аварийно (сигнал 11) (записи о проверке нет)" << false;
    // A check that found no unit ends with exit 2 and its last error, which becomes the reason.
    QTest::newRow("its unit gone before it ran (a bounce): says why, not counted")
        << QString() << QStringList() << std::optional<Event>() << noUnit
        << "ERROR 12345: no record made: the check ended without a verdict: no Kestrelon unit with serial 12345 is "
           "plugged in, 0 s"
        << "Проверка завершилась без вердикта: no Kestrelon unit with serial 12345 is plugged in (записи о проверке нет)"
        << false;
}

void StationTest::endShownAndCounted()
{
    QFETCH(QString, record);
    QFETCH(QStringList, warned);
    QFETCH(std::optional<Event>, end);
    QFETCH(station::ChildEnd, child);
    QFETCH(QString, line);
    QFETCH(QString, tile);
    QFETCH(bool, counted);
    UnitState unit;
    unit.bridge = "12345";
    // Started now, so the unit falls into DayCounts::today.
    unit.startedMs = QDateTime::currentMSecsSinceEpoch();
    // A started line is applied only to rows with a record; those without one also lack the
    // firmware in their line.
    if (!record.isEmpty()) {
        Event started = progressEvent(Kind::Started);
        started.serial = 12345;
        started.firmware = QStringLiteral("KST 1.07");
        started.record = record;
        station::apply(unit, started);
    }
    for (const QString &name : warned) {
        Event item = progressEvent(Kind::Item);
        item.verdict = QStringLiteral("WARN");
        item.name = name;
        item.detail = QStringLiteral("no reply");
        station::apply(unit, item);
    }
    station::finish(unit, end, child);
    QCOMPARE(station::lineEnded(unit), line);
    QCOMPARE(station::windowDetail(unit), tile);
    station::DayCounts day;
    day.add(unit);
    // counted means today's tally differs from an empty Tally.
    QCOMPARE(day.today() != counts::Tally{}, counted);
}

void StationTest::lostUnitRetestedOnlyWhenListedBack_data()
{
    QTest::addColumn<bool>("back");
    QTest::addColumn<counts::Tally>("counted");
    // Back: the unit-lost check counts as could not check and the retest's PASS as the unit's
    // first pass. Gone: only the could-not-check counts, and there is no unit.
    QTest::newRow("back at the next listing: retested") << true << tallyOf("1 1 1 1 0 1");
    QTest::newRow("gone by the next listing (the station had stalled): not retested")
        << false << tallyOf("0 0 0 0 0 1");
}

void StationTest::lostUnitRetestedOnlyWhenListedBack()
{
    // The check ends unit-lost while the station, busy, has not heard the
    // unit go: it asks for a listing and retests only what that shows.
    QFETCH(bool, back);
    QFETCH(counts::Tally, counted);
    QTemporaryDir dir;
    station::SupervisorOptions options;
    // The first run ends unit-lost; the second, if there is one, passes.
    options.program = fakeCheck(dir.path(), "unit-lost\nPASS\n");
    options.keepGoneMs = 50;
    station::Supervisor supervisor(options);
    QSignalSpy wanted(&supervisor, &station::Supervisor::listingWanted);
    // The listing names the unit without a ports map.
    supervisor.unitsPresent({"40001"});
    // The unit-lost end alone starts no retest: the supervisor asks for a listing, and until one
    // comes nothing runs.
    QTRY_COMPARE_WITH_TIMEOUT(wanted.count(), 1, 20000);
    QCOMPARE(supervisor.running(), 0);
    QCOMPARE(fakeCalls(dir.path()), 1);
    // The listing answers: with the unit on it the retest starts, without it the unit is dropped.
    supervisor.unitsPresent(back ? QList<QByteArray>{"40001"} : QList<QByteArray>{});
    if (back) {
        QTRY_VERIFY_WITH_TIMEOUT(supervisor.units().size() == 1 &&
                                     supervisor.units().front().phase == UnitState::Phase::Passed,
                                 20000);
        // attempt 2 marks the retest.
        QCOMPARE(supervisor.units().front().attempt, 2);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(supervisor.units().empty(), 20000);
    }
    QCOMPARE(supervisor.running(), 0);
    QCOMPARE(fakeCalls(dir.path()), back ? 2 : 1);
    QCOMPARE(supervisor.counts(), counted);
}

void StationTest::bouncingPlugStartsNoCheck()
{
    // 50001 is listed for 0.4 s, longer than a burst of notifications
    // settles; 50002 comes at 1.5 s and stays.
    StationRun run;
    station::SupervisorOptions options;
    options.program = fakeCheck(run.dir.path(), "PASS\nPASS\n");
    // 50001 is plugged from 0.5 s to 0.9 s, 50002 from 1.5 s on; the limits give each check a
    // one-second phase.
    run.start(R"({ "devices": [ { "serial": "50001", "plugged": [ { "in": 0.5, "out": 0.9 } ] },
        { "serial": "50002", "plugged": [ { "in": 1.5 } ] } ] })",
              quickLimits(1), options);
    QSet<QByteArray> shown;
    station::Supervisor &supervisor = run.station->supervisor();
    // Every bridge present at any change is collected, so a tile for 50001 shown even briefly
    // would be caught.
    connect(&supervisor, &station::Supervisor::changed, this, [&] {
        for (const UnitState &u : supervisor.units())
            shown << u.bridge;
    });
    QTRY_COMPARE_WITH_TIMEOUT(part(run.window.get(), "50002", "Вердикт: "), QStringLiteral("ГОДЕН"), 20000);
    // Only 50002 was ever shown, and it was checked once: 1 unit, passed at its first check.
    QCOMPARE(shown, QSet<QByteArray>{"50002"});
    QCOMPARE(fakeCalls(run.dir.path()), 1);
    QCOMPARE(supervisor.counts(), tallyOf("1 1 1 1 0 0"));
}

void StationTest::unitsListedByTheirBridges()
{
    // Only units' bridges, each once, and only those a check can be named to.
    SimProfile p;
    // The expected listing keeps "101" and "102": the FT232R device is no unit, the empty serial
    // cannot be named, the second 101 folds into the first, and the QUIET OWL device is listed.
    const std::pair<const char *, const char *> bridges[] = {
        {"FT232R USB UART", "A1"}, {"Kestrelon", "101"}, {"Kestrelon", ""}, {"QUIET OWL", "102"}, {"Kestrelon", "101"}};
    for (const auto &[description, serial] : bridges) {
        SimDeviceProfile d;
        d.description = description;
        d.serial = serial;
        p.devices.push_back(d);
    }
    // Time stands still and blocking work runs at once, so listing involves no waiting.
    struct StillClock : Clock {
        std::int64_t elapsedMs() const override { return 0; }
        void pause(int) override {}
        void endPause() override {}
        void block(const std::function<void()> &work) override { work(); }
        void wait(int) override {}
    } clock;
    SimulatedDriver sim(p, clock);
    // value_or puts "(unread)" in the failure message when the listing could not be read at all.
    QCOMPARE(units::unitBridges(sim).value_or(QList<QByteArray>{"(unread)"}), (QList<QByteArray>{"101", "102"}));
    // A listing that cannot be read tells nothing: no unit is taken for gone.
    sim.failNextCall("FT_ListDevices");
    // A failed listing gives no list, not an empty one.
    QVERIFY(!units::unitBridges(sim));
}

void StationTest::unitsArriveAndOneLeavesMidCheck()
{
    // 10001 passes; 10002 (about 7 V) comes at 1.5 s, fails and is taken
    // away at 12 s; 10003 comes at 3 s and is pulled out at 10 s, in the middle
    // of its check.
    StationRun run;
    // 10001 stays plugged throughout; 10002's supply reading makes it fail the supply limits, and
    // it leaves at 12 s; 10003 comes at 3 s and leaves at 10 s, during its check.
    run.start(R"({ "devices": [
        { "serial": "10001", "modem": { "pin": "" } },
        { "serial": "10002", "readings": { "supply": 300 }, "plugged": [ { "in": 1.5, "out": 12 } ] },
        { "serial": "10003", "modem": { "pin": "" }, "plugged": [ { "in": 3, "out": 10 } ] } ] })",
              quickLimits(1), {});
    QWidget *w = run.window.get();

    // A check in progress shows its step and how far it has got.
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "10001", "Шаг: "), QStringLiteral("Включение модуля GSM"), 20000);
    // The tile's progress is a percentage; anything but "0 %" shows the check moving.
    QTRY_VERIFY_WITH_TIMEOUT(part(w, "10001", "Ход проверки: ") != QLatin1String("0 %"), 5000);
    QCOMPARE(part(w, "10001", "Серийный номер: "), QStringLiteral("10001"));
    QCOMPARE(part(w, "10001", "Вердикт: "), QStringLiteral("ИДЁТ ПРОВЕРКА"));

    QTRY_COMPARE_WITH_TIMEOUT(part(w, "10002", "Вердикт: "),
                              QStringLiteral("НЕ ГОДЕН: Входы и выходы, фаза 1: supply 6.96 V, limits 9.00…16.00 V"), 20000);
    // Its verdict goes with the unit.
    QTRY_VERIFY_WITH_TIMEOUT(!tilesOf(w).contains(QStringLiteral("Прибор 10002")), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "10003", "Вердикт: "),
                              QStringLiteral("НЕ ПРОВЕРЕН: Прибор отключён во время проверки"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "10001", "Вердикт: "), QStringLiteral("ГОДЕН"), 60000);
    QCOMPARE(run.station->supervisor().running(), 0);
    // 10001 and 10002 are the units; 10003 had only a check without a verdict: first pass 1 of 2,
    // final 1 of 2, 2 checks with a verdict, 1 could not check.
    QCOMPARE(footOf(w), QStringLiteral("За день: приборов 2, годны с первой проверки 1 из 2 (50.0 %), годны в итоге "
                                       "1 из 2 (50.0 %); проверок с итогом 2, из них повторных 0; не удалось проверить 1"));
    // The summary of the records they left counts the same.
    const QDate day = counts::dayOf(run.station->supervisor().units().front().startedMs);
    QCOMPARE(summaryOfDay(run.dataHome(), day), run.station->supervisor().dayCounts().of(day));

    const auto records = recordsIn(run.dataHome());
    // Even the unit-lost check left a record.
    QCOMPARE(records.keys(), (QStringList{"10001", "10002", "10003"}));
    QCOMPARE(records.value("10001").size(), 1);
    QCOMPARE(records.value("10002").size(), 1);
    QCOMPARE(records.value("10003").size(), 1);
    QCOMPARE(recordEnd(records.value("10001").at(0)), QStringLiteral("COMPLETE PASS"));
    QCOMPARE(recordEnd(records.value("10002").at(0)), QStringLiteral("COMPLETE FAIL"));
    QCOMPARE(recordEnd(records.value("10003").at(0)), QStringLiteral("ERROR NOT_APPLICABLE unit-lost"));
    // The station's facts say which port the unit was in (the simulated bench's third).
    QCOMPARE(runArtifact(readRecord(records.value("10003").at(0)), QStringLiteral("testRunStart"))
                 .value(QLatin1String("metadata")).toObject().value(QLatin1String("port")).toString(),
             QStringLiteral("1-1.3"));
    validate({records.value("10001").at(0), records.value("10002").at(0), records.value("10003").at(0)});
}

void StationTest::crashAndHangTouchNoOtherCheck()
{
    // The check's program stands in for two units: one crashes, one hangs
    // after its first lines; 20003 is checked for real, fails, is unplugged
    // and plugged in again (a retest), and the window is closed during the
    // retest.
    StationRun run;
    // The wrapper dispatches on the serial: 20001 says started with no record and then kills
    // itself with SIGSEGV; 20002 says a step and sleeps; any other serial execs the real checker
    // with the same arguments.
    const QString double_ = run.dir.filePath(QStringLiteral("check-double.sh"));
    writeFile(double_, QByteArray("#!/bin/sh\n"
                                  "case \"$3\" in\n"
                                  "20001) echo '{\"progress\":1,\"event\":\"started\",\"serial\":20001,\"bridge\":\"20001\","
                                  "\"firmware\":\"KST 1.07\",\"expectedMs\":30000,\"record\":\"\"}'; kill -SEGV $$ ;;\n"
                                  "20002) echo '{\"progress\":1,\"event\":\"step\",\"name\":\"Включение модуля GSM\","
                                  "\"stepMs\":0,\"elapsedMs\":900,\"expectedMs\":30000}'; exec sleep 600 ;;\n"
                                  "*) exec \"" KESTRELON_PROGRAM "\" \"$@\" ;;\n"
                                  "esac\n"));
    QVERIFY(QFile::setPermissions(double_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    station::SupervisorOptions options;
    options.program = double_;
    options.hangMs = 6000; // longer than a check takes to start under a sanitizer
    // 20003 is plugged until 9 s, out for a second, then back from 10 s on.
    run.start(R"({ "devices": [ { "serial": "20001" }, { "serial": "20002" },
        { "serial": "20003", "readings": { "supply": 300 }, "plugged": [ { "in": 0, "out": 9 }, { "in": 10 } ] } ] })",
              quickLimits(3), options);
    QWidget *w = run.window.get();

    // No record was named, so the crash reason ends with "(записи о проверке нет)".
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "20001", "Вердикт: "),
                              QStringLiteral("НЕ ПРОВЕРЕН: Проверка завершилась аварийно (сигнал 11) (записи о проверке нет)"), 10000);
    // hangMs of 6000 shows as 6 s in the reason.
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "20002", "Вердикт: "),
                              QStringLiteral("НЕ ПРОВЕРЕН: Проверка не отвечала 6 с и была остановлена (записи о проверке нет)"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "20003", "Вердикт: "),
                              QStringLiteral("НЕ ГОДЕН: Входы и выходы, фаза 1: supply 6.96 V, limits 9.00…16.00 V"), 20000);
    // Plugged in again: checked again, in a new record.
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "20003", "Серийный номер: "), QStringLiteral("20003 (повторно)"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "20003", "Шаг: "), QStringLiteral("Входы и выходы, фаза 1"), 10000);
    // Closing the window ends the retest as its own SIGTERM does, then the window.
    w->close();
    // close() does not hide the window at once; it stays until the retest has ended.
    QVERIFY(w->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 30000);
    QCOMPARE(run.station->supervisor().running(), 0);

    const auto records = recordsIn(run.dataHome());
    // 20001 and 20002 never wrote a record, so only 20003 has any: its failed check and the
    // interrupted retest.
    QCOMPARE(records.keys(), QStringList{"20003"});
    const QStringList retests = records.value("20003");
    QCOMPARE(retests.size(), 2);
    QCOMPARE(recordEnd(retests.at(0)), QStringLiteral("COMPLETE FAIL"));
    QCOMPARE(recordEnd(retests.at(1)), QStringLiteral("ERROR NOT_APPLICABLE interrupted"));
    // Even the interrupted retest went through the GSM switch-off step.
    QVERIFY(recordHasStep(retests.at(1), QStringLiteral("Отключение модуля GSM")));
    validate(retests);
}

void StationTest::terminationSignalEndsEveryRecord()
{
    // A station process of its own, without a window, so a real SIGTERM can be sent to it.
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("profile.json")),
              R"({ "devices": [ { "serial": "30001", "modem": { "pin": "" } }, { "serial": "30002" } ] })");
    writeFile(dir.filePath(QStringLiteral("limits.json")), quickLimits(3));
    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    // Removed so a value left in this process's environment does not reach the child.
    env.remove(QStringLiteral("KESTRELON_SIM_START"));
    station.setProcessEnvironment(env);
    // The same limits and profile options StationRun gives to checks, here given to a whole
    // station.
    station.start(QStringLiteral(KESTRELON_PROGRAM),
                  {QStringLiteral("--station"), QStringLiteral("--no-window"), QStringLiteral("--limits"),
                   dir.filePath(QStringLiteral("limits.json")),
                   QStringLiteral("--simulate=") + dir.filePath(QStringLiteral("profile.json"))});
    QVERIFY(station.waitForStarted());
    // Both checks under way: their records begun.
    QTRY_VERIFY_WITH_TIMEOUT(recordsIn(dir.filePath(QStringLiteral("data"))).size() == 2, 20000);
    QCOMPARE(::kill(static_cast<pid_t>(station.processId()), SIGTERM), 0);
    QVERIFY(station.waitForFinished(40000));
    // SIGTERM is handled: the process exits normally with code 0 after ending both checks.
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 0);

    // Output is read as local 8-bit text and split into non-empty lines.
    const QStringList lines = QString::fromLocal8Bit(station.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Five lines: two started, two interrupted ends, the day's counts.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^CHECK 3000[12]: started$"))).size(), 2);
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral(
                              "^ERROR 3000[12] \\(KST 1\\.07\\): could not check: interrupted as the station stopped, \\d+ s, "
                              "record /")))
                 .size(),
             2);
    // Interrupted checks give no verdict: no unit counts, and both could not be checked.
    QCOMPARE(lines.last(), QStringLiteral("day: 0 units, first-pass yield 0 of 0 (—), final yield 0 of 0 (—); "
                                          "0 checks with a verdict, 0 of them retests; 2 could not check"));

    const auto records = recordsIn(dir.filePath(QStringLiteral("data")));
    QStringList all;
    for (const QStringList &r : records)
        all << r;
    QCOMPARE(all.size(), 2);
    for (const QString &r : all) {
        QCOMPARE(recordEnd(r), QStringLiteral("ERROR NOT_APPLICABLE interrupted"));
        QVERIFY(recordHasStep(r, QStringLiteral("Отключение модуля GSM"))); // the modem switched off
    }
    validate(all);
}

void StationTest::slotPlanRead_data()
{
    QTest::addColumn<QByteArray>("json");
    // read is "port=label" pairs joined by spaces, or the error text when the plan is refused.
    QTest::addColumn<QString>("read"); // "port=label ..." or the error
    QTest::newRow("the file's order, labels as written")
        << QByteArray(R"({ "slots": [ { "port": "1-1.3", "label": "1" }, { "port": "1-1.1", "label": "A 2" } ] })")
        << "1-1.3=1 1-1.1=A 2";
    // The error carries the JSON parser's message and position.
    QTest::newRow("not JSON") << QByteArray("slots: 1-1.3") << "not JSON: illegal value at byte 1";
    QTest::newRow("a list without its key")
        << QByteArray(R"([ { "port": "1-1.3", "label": "1" } ])")
        << R"(expected { "slots": [ { "port": "1-1.2", "label": "1" }, ... ] })";
    QTest::newRow("a label missing") << QByteArray(R"({ "slots": [ { "port": "1-1.3" } ] })")
                                     << R"(slots[0]: needs a "port" and a "label", both texts)";
    QTest::newRow("a port twice")
        << QByteArray(R"({ "slots": [ { "port": "1-1.3", "label": "1" }, { "port": "1-1.3", "label": "2" } ] })")
        << R"(slots[1]: the port "1-1.3" or the label "2" is given twice)";
    // An empty list is refused too.
    QTest::newRow("no slots") << QByteArray(R"({ "slots": [] })") << "no slots listed";
}

void StationTest::slotPlanRead()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, read);
    QString error;
    const auto plan = station::SlotPlan::fromJson(json, &error);
    QStringList got;
    if (plan)
        for (const station::Slot &slot : plan->places())
            got << slot.port + QLatin1Char('=') + slot.label;
    QCOMPARE(plan ? got.join(QLatin1Char(' ')) : error, read);
    if (plan) {
        // A port the file does not name comes after its slots, numbered on.
        station::SlotPlan more = *plan;
        QCOMPARE(more.placeOf(QStringLiteral("1-1.1")), 1);
        QCOMPARE(more.placeOf(QStringLiteral("2-4")), 2);
        QCOMPARE(more.places().at(2).label, QStringLiteral("3"));
    }
}

void StationTest::tidyTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Numbers keep their unit with a no-break space before V, % and с, not before an ordinary
    // word; a trailing colon and spaces go; an ellipsis stays.
    QTest::newRow("a value kept with its unit")
        << "supply 6.96 V, limits 9.00…16.00 V" << QString::fromUtf8("supply 6.96\u00a0V, limits 9.00…16.00\u00a0V");
    QTest::newRow("percent and seconds") << "40 % за 12 с" << QString::fromUtf8("40\u00a0% за 12\u00a0с");
    QTest::newRow("a word after a number stays apart") << "фаза 1 Входы" << "фаза 1 Входы";
    QTest::newRow("a dangling colon") << "Ошибка инициализации:" << "Ошибка инициализации";
    QTest::newRow("a dangling separator and spaces") << "Проверку нельзя продолжить: " << "Проверку нельзя продолжить";
    QTest::newRow("an ellipsis is kept") << "Завершение…" << "Завершение…";
}

void StationTest::tidyTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(station::tidy(text), shown);
}

void StationTest::unitsListedWithTheirPorts()
{
    // Each simulated device has a port of its own unless its profile names one.
    QString error;
    // The default port follows the device's place in the list, not a count of devices without a
    // port: 103, third, gets "1-1.3" although 102 named its own.
    const auto profile = SimProfile::fromJson(
        R"({ "devices": [ { "serial": "101" }, { "serial": "102", "port": "3-2.4" }, { "serial": "103" } ] })", &error);
    QVERIFY2(profile, qPrintable(error));
    DesktopClock clock;
    SimulatedDriver sim(*profile, clock);
    QMap<QByteArray, QString> ports;
    QCOMPARE(units::unitBridges(sim, &ports).value_or(QList<QByteArray>{}), (QList<QByteArray>{"101", "102", "103"}));
    QCOMPARE(ports, (QMap<QByteArray, QString>{{"101", "1-1.1"}, {"102", "3-2.4"}, {"103", "1-1.3"}}));
}

void StationTest::everyTileAndTheCountsOnScreen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("units");
    // Two screen sizes by four unit counts, eight rows.
    for (const QSize screen : {QSize(1024, 600), QSize(1920, 1080)})
        for (int units : {1, 4, 8, 16})
            QTest::addRow("%d units at %dx%d", units, screen.width(), screen.height()) << screen << units;
}

void StationTest::everyTileAndTheCountsOnScreen()
{
    QFETCH(QSize, screen);
    QFETCH(int, units);
    StandInBench bench;
    bench.start();
    QWidget *w = bench.window.get();
    w->resize(screen);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QList<int> plugged = StandInBench::units(units);
    bench.present(plugged);
    QTRY_COMPARE_WITH_TIMEOUT(bench.supervisor->running(), StandInBench::stillChecking(plugged), 20000);
    // Posted events, layout requests among them, are delivered before sizes are read.
    QCoreApplication::sendPostedEvents();
    // The window stays the screen's size: no tile holds it bigger.
    QCOMPARE(w->size(), screen);

    const QRect window = w->rect();
    // A widget's rectangle in window coordinates, so tiles nested in layouts can be compared with
    // the window's rectangle.
    const auto onScreen = [&](QWidget *part) { return QRect(part->mapTo(w, QPoint(0, 0)), part->size()); };
    QCOMPARE(static_cast<int>(bench.window->tiles().size()), units);
    QList<QRect> placed;
    for (station::UnitTile *tile : bench.window->tiles()) {
        const QRect r = onScreen(tile);
        // Every tile is visible and lies wholly inside the window.
        QVERIFY2(tile->isVisible() && window.contains(r), qPrintable(tile->accessibleName()));
        for (const QRect &other : placed)
            QVERIFY2(!other.intersects(r), qPrintable(tile->accessibleName() + QStringLiteral(" overlaps another tile")));
        placed << r;
        // The verdict is on the tile, whole, and the largest text of it.
        QLabel *verdict = partNamed(tile, QStringLiteral("Вердикт: "));
        QVERIFY(verdict);
        QVERIFY2(r.contains(onScreen(verdict)), qPrintable(tile->accessibleName()));
        // The whole verdict text fits in its label's width.
        QVERIFY2(verdict->fontMetrics().horizontalAdvance(verdict->text()) <= verdict->width(),
                 qPrintable(verdict->text()));
        // Every other visible label of the tile uses a smaller pixel size than the verdict.
        for (QLabel *l : tile->findChildren<QLabel *>())
            if (l != verdict && l->isVisible())
                QVERIFY2(l->font().pixelSize() < verdict->font().pixelSize(), qPrintable(l->accessibleName()));
    }
    // Unit 40004 exists only from four units on.
    if (units >= 4) {
        // Passed, with a warning line of its own: the modem did not switch off.
        QCOMPARE(part(w, "40004", "Вердикт: "), QStringLiteral("ГОДЕН"));
        QVERIFY(tilesOf(w).value(QStringLiteral("Прибор 40004"))
                    .contains(QStringLiteral("⚠ Внимание: не удалось — Отключение модуля GSM")));
    }
    QLabel *foot = nullptr;
    for (QLabel *l : w->findChildren<QLabel *>())
        if (l->accessibleName().startsWith(QStringLiteral("За день: ")))
            foot = l;
    QVERIFY(foot && foot->isVisible());
    QVERIFY(window.contains(onScreen(foot)));
    // heightForWidth gives the height the wrapped text needs at the current width.
    QVERIFY(foot->height() >= foot->heightForWidth(foot->width())); // all of its lines
}

void StationTest::tileKeepsItsPlace()
{
    StandInBench bench;
    station::WindowOptions view;
    QString error;
    // Three slots in the file's order: 1-1.7 labelled 1, 1-1.5 labelled 2, 1-1.2 labelled 3.
    const auto plan = station::SlotPlan::fromJson(
        R"({ "slots": [ { "port": "1-1.7", "label": "1" }, { "port": "1-1.5", "label": "2" }, { "port": "1-1.2", "label": "3" } ] })",
        &error);
    QVERIFY2(plan, qPrintable(error));
    view.slotPlan = *plan;
    bench.start(std::move(view));
    QWidget *w = bench.window.get();
    w->resize(1280, 800);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Every slot of the jig shows from the start, empty, saying what to do.
    QCOMPARE(bench.window->tiles().size(), std::size_t(3));
    QCOMPARE(bench.placeOf(QStringLiteral("Место 2: свободно")), 1);
    QCOMPARE(partNamed(bench.window->tiles().at(1), QStringLiteral("Что делать: "))->accessibleName(),
             QStringLiteral("Что делать: Подключите прибор: проверка начнётся сама"));

    // 40002 fails in port 1-1.2, 40005 is checked in 1-1.5, 40007 in 1-1.7; a port not in the file comes after them.
    bench.present({2, 5, 7, 9});
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "40002", "Вердикт: "),
                              QStringLiteral("НЕ ГОДЕН: Входы и выходы, фаза 1: supply 6.96 V, limits 9.00…16.00 V"), 20000);
    QCOMPARE(bench.placeOf(QStringLiteral("Прибор 40007")), 0);
    QCOMPARE(bench.placeOf(QStringLiteral("Прибор 40005")), 1);
    QCOMPARE(bench.placeOf(QStringLiteral("Прибор 40002")), 2);
    QCOMPARE(bench.placeOf(QStringLiteral("Прибор 40009")), 3);
    QCOMPARE(part(w, "40002", "Место: "), QStringLiteral("3, порт 1-1.2"));
    QCOMPARE(part(w, "40009", "Место: "), QStringLiteral("4, порт 1-1.9"));
    QCOMPARE(part(w, "40002", "Что делать: "),
             QStringLiteral("Отложите в брак или подключите снова для повторной проверки"));
    // The failed tile's geometry is kept to show later that it never moves.
    const QRect where = bench.window->tiles().at(2)->geometry();

    // Another unit leaves in the middle of its check: nothing moves.
    bench.present({2, 7, 9});
    QCOMPARE(bench.placeOf(QStringLiteral("Прибор 40002")), 2);
    QCOMPARE(bench.placeOf(QStringLiteral("Прибор 40009")), 3);
    QCOMPARE(bench.placeOf(QStringLiteral("Прибор 40005")), 1);
    QCOMPARE(part(w, "40005", "Вердикт: "), QStringLiteral("ОТКЛЮЧЁН: Прибор отключён во время проверки"));
    QCOMPARE(bench.window->tiles().at(2)->geometry(), where);

    // Its own retest: unplugged and plugged in again, it comes back in its place.
    bench.present({7, 9});
    QCOMPARE(bench.placeOf(QStringLiteral("Место 3: свободно")), 2);
    bench.present({2, 7, 9});
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "40002", "Серийный номер: "), QStringLiteral("40002 (повторно)"), 20000);
    QCOMPARE(bench.placeOf(QStringLiteral("Прибор 40002")), 2);
    QCOMPARE(bench.window->tiles().at(2)->geometry(), where);
    // Each verdict of a failed unit rang three times.
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "40002", "Вердикт: ").left(8), QStringLiteral("НЕ ГОДЕН"), 20000);
    // Two failed verdicts, the first check and the retest, three rings each: six.
    QTRY_COMPARE_WITH_TIMEOUT(bench.rings, 6, 5000);
}

void StationTest::unplugShownAtOnceDuringAPause()
{
    StandInBench bench;
    bench.start();
    QWidget *w = bench.window.get();
    w->resize(1024, 600);
    w->show();
    // Units 5 and 6 both sleep after their step line, so neither check ends by itself.
    bench.present({5, 6});
    // In the power-on step's pause: its check writes nothing for seconds.
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "40005", "Шаг: "), QStringLiteral("Включение модуля GSM"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(part(w, "40006", "Шаг: "), QStringLiteral("Включение модуля GSM"), 20000);
    // The listing says it has gone: the tile says so as it is told, not when its check notices.
    bench.present({6});
    // The verdict changes with the listing at once, as the plain QCOMPARE shows, while running()
    // still counts both processes.
    QCOMPARE(part(w, "40005", "Вердикт: "), QStringLiteral("ОТКЛЮЧЁН: Прибор отключён во время проверки"));
    QCOMPARE(part(w, "40005", "Что делать: "), QStringLiteral("Подключите прибор снова для повторной проверки"));
    QCOMPARE(part(w, "40006", "Вердикт: "), QStringLiteral("ИДЁТ ПРОВЕРКА"));
    QCOMPARE(bench.supervisor->running(), 2); // both checks still in their pause
    // Closing: the check still running says it is being ended, not that it goes on.
    bench.window->closeWhenStopped();
    // The running check's tile shows it is ending as soon as closing begins.
    QCOMPARE(part(w, "40006", "Вердикт: "), QStringLiteral("Завершение…"));
    // The window hides once the check has been ended, within 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 20000);
}

// Defines main, which runs every private slot of StationTest, the one defined below included.
QTEST_MAIN(StationTest)
void StationTest::tileShowsTheImeiUnderTheSerial()
{
    UnitState unit;
    Event started = progressEvent(Kind::Started);
    started.serial = 12345;
    station::apply(unit, started);
    station::UnitTile tile;
    // The tile shows the unit's state only when showUnit is called, so it is called again after
    // each change.
    tile.showUnit(unit, false);
    // Before the modem is read, no IMEI line.
    QLabel *imei = partNamed(&tile, QStringLiteral("IMEI: "));
    QVERIFY(!imei);
    Event identity = progressEvent(Kind::Identity);
    identity.imei = QStringLiteral("490154203237518");
    // The identity line goes through line and parse, so the IMEI must survive that round trip to
    // be shown.
    station::apply(unit, *progress::parse(progress::line(identity)));
    tile.showUnit(unit, false);
    imei = partNamed(&tile, QStringLiteral("IMEI: "));
    QVERIFY(imei);
    // A no-break space joins "IMEI" and its number.
    QCOMPARE(imei->text(), QStringLiteral("IMEI\u00a0490154203237518"));
    // Right under the serial.
    QLabel *serial = partNamed(&tile, QStringLiteral("Серийный номер: "));
    QVERIFY(serial);
    const auto *layout = qobject_cast<QBoxLayout *>(tile.layout());
    // In the tile's own box layout the IMEI label comes right after the serial label.
    QCOMPARE(layout->indexOf(imei), layout->indexOf(serial) + 1);
}

#include "tst_station.moc"
