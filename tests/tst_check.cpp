// The production check and the bench session's record, on the simulated unit
// in virtual time: verdicts, what the records hold, and that every record is
// valid OCP Test and Validation output.
#include "Fixture.h"
#include "check/Check.h"
#include "check/ProgressLines.h"
#include "platform/Units.h"
#include "protocol/Command.h"
#include "protocol/ModemReplies.h"
#include "record/BenchRecord.h"
#include "record/RecordReader.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>
#include <cstdio>
#include <map>
#include <csignal>
#include <sys/resource.h>

namespace {

// Supply 600 counts is about 14 V, backup 180 counts about 4.0 V.
SimProfile steadyUnit(int supply = 600)
{
    // Every reading is fixed, so each tick of a phase gets the same reply and the tests can
    // compare whole series against these numbers: ain1 123 is expected as 123 * 0.0081302 and
    // counter3 9 as 9.0.
    return profileWith([supply](SimDeviceProfile &d) {
        d.readings.supply = supply;
        d.readings.backup = 180;
        d.readings.ain1 = 123;
        d.readings.ain2 = 45;
        d.readings.in1 = 1;
        d.readings.in2 = 0;
        d.readings.in34 = 10;
        d.readings.counter1 = 7;
        d.readings.counter2 = 8;
        d.readings.counter3 = 9;
        d.readings.counter4 = 10;
    });
}

// Reads a record back as one JSON object per line, in file order, so the helpers below can search
// it by artifact kind.
QList<QJsonObject> readRecord(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    // A record that cannot be opened reads as no artifacts. Every lookup then finds nothing and
    // the comparisons fail with what they got, rather than the test crashing.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        // A line that is not a JSON object becomes an empty object. The list keeps one entry per
        // line, and that entry matches no search.
        out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

// The artifacts of one kind inside test steps ("diagnosis", "measurementSeriesElement", ...).
QList<QJsonObject> stepArtifacts(const QList<QJsonObject> &record, const QString &kind)
{
    // Artifacts with no testStepArtifact (run starts, run ends, run errors) give an empty object
    // here, which contains no kind. Only step artifacts are collected, in record order.
    QList<QJsonObject> out;
    for (const QJsonObject &a : record) {
        const QJsonObject step = a.value(QLatin1String("testStepArtifact")).toObject();
        if (step.contains(kind))
            out << step.value(kind).toObject();
    }
    return out;
}

// Returns the first run artifact of the kind, or an empty object when there is none. Calling
// value() on that gives an undefined value, so a comparison shows an empty string instead of
// crashing.
QJsonObject runArtifact(const QList<QJsonObject> &record, const QString &kind)
{
    for (const QJsonObject &a : record) {
        const QJsonObject run = a.value(QLatin1String("testRunArtifact")).toObject();
        if (run.contains(kind))
            return run.value(kind).toObject();
    }
    return {};
}

// Every testStepStart counts, so a step run twice appears twice. In the default walk, for example,
// the PIN status check appears both before and after PIN entry.
QStringList stepNames(const QList<QJsonObject> &record)
{
    QStringList out;
    for (const QJsonObject &s : stepArtifacts(record, QStringLiteral("testStepStart")))
        out << s.value(QLatin1String("name")).toString();
    return out;
}

// "verdict: type" of every diagnosis, in order.
QStringList diagnoses(const QList<QJsonObject> &record)
{
    // The diagnosis's verdict field carries the item's name and its type field carries PASS, FAIL
    // or UNKNOWN. Joining them gives strings such as "lamp-red: FAIL", which the tests compare as
    // lists.
    QStringList out;
    for (const QJsonObject &d : stepArtifacts(record, QStringLiteral("diagnosis")))
        out << d.value(QLatin1String("verdict")).toString() + QStringLiteral(": ") + d.value(QLatin1String("type")).toString();
    return out;
}

QList<double> seriesValues(const QList<QJsonObject> &record, const QString &seriesId)
{
    // Series ids are compared whole, so "1-supply" picks out only that series. Its values come
    // back in record order, as doubles.
    QList<double> out;
    for (const QJsonObject &e : stepArtifacts(record, QStringLiteral("measurementSeriesElement")))
        if (e.value(QLatin1String("measurementSeriesId")).toString() == seriesId)
            out << e.value(QLatin1String("value")).toDouble();
    return out;
}

// The schema checker beside the clone; a user's clone has none.
QString validatorPath()
{
    // The path is fixed at build time from KESTRELON_SOURCE_DIR. validate() checks that the file
    // exists and skips the schema check when it does not.
    return QStringLiteral(KESTRELON_SOURCE_DIR "/../shared/tools/ocptv-validate");
}

QString readAll(std::FILE *f)
{
    // The check writes through this FILE, and the position sits at its end. Flushing and then
    // rewinding is what lets fread see the bytes; without the rewind it would read nothing.
    std::fflush(f);
    std::rewind(f);
    QByteArray bytes;
    char chunk[4096];
    // Reads 4096 bytes at a time until fread returns 0, which it does at end of file or on error
    // alike.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.append(chunk, static_cast<qsizetype>(n));
    return QString::fromLocal8Bit(bytes);
}

// The runs whose exit status was not the verdict of their own record, read back; every test's are looked at after
// it (cleanup).
QStringList &disagreements()
{
    // A function-local static list that every CheckRun in a test adds to. cleanup() empties it
    // after each test, so one test's disagreements are never charged to the next.
    static QStringList runs;
    return runs;
}

// The exit status a record's verdict calls for: PASS 0, FAIL 1, anything else (ERROR, none, no record) 2.
int statusOfRecord(const QString &path)
{
    // A record that cannot be opened, as when no unit was found and no file was made, calls for
    // status 2 (CouldNotCheck). That is the exit such a check must give to agree with it.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return ProductionCheck::CouldNotCheck;
    record::ArtifactSink facts;
    // Reads the whole record into a sink and maps the verdict it states onto the check's exit
    // codes. Any verdict other than Pass or Fail falls to the default.
    switch (record::verdictOf(record::read(f, facts).says())) {
    case record::Verdict::Pass: return ProductionCheck::Pass;
    case record::Verdict::Fail: return ProductionCheck::Fail;
    default: return ProductionCheck::CouldNotCheck;
    }
}

// One check run on a fresh simulated bench. It owns the Bench, a temporary directory for the
// record, and the stdout and stderr text read back after run().
struct CheckRun {
    explicit CheckRun(const SimProfile &profile)
        : bench(std::make_unique<Bench>(profile)), unitProfile(profile.devices.at(0))
    {
    }
    // Built from the profile passed in, before anything else in the struct.
    std::unique_ptr<Bench> bench;
    // Each CheckRun has its own directory, so two runs in one test (a quiet one and a disturbed
    // one) never share a record file.
    QTemporaryDir dir;
    QString path;
    QString out, err;
    // Stays -1 until run() returns.
    int exit = -1;
    // Stays -1 unless the check calls its exit callback. A value of 0 or more means the check
    // asked to exit at once, and run() then judges that status against the record instead of
    // run()'s return.
    int exitedWith = -1; // the status of an exit at once
    // Whether the bench's notifications name the device that came or went
    // (udev names a device plugged in, not one pulled out).
    bool named = true;
    // Not owned. The caller's ProgressLines must outlive run(), and it is passed in CheckOptions
    // when set.
    ProgressLines *progress = nullptr; // --progress=json's lines, when given

    // Runs one production check on the bench and returns its exit code. It also records, for
    // cleanup(), any run whose exit disagrees with the verdict of its own record. `during` gets
    // the check before it starts, so a test can arm interrupts that call into it.
    int run(CheckLimits limits, const QByteArray &onlyUnit = {},
            const std::function<void(ProductionCheck &)> &during = {})
    {
        TKestrelontest &w = bench->window();
        // An empty FOnlyUnit means no unit is named. The check then finds the unit itself; see
        // noUnitMeansNoCheck for one, none and two units.
        w.FOnlyUnit = onlyUnit;
        // Hands the window's Timer1 to the virtual clock, so the phase's ticks run in virtual
        // time.
        bench->clock.ticks = w.Timer1;
        // The bench's plugs and unplugs reach the window as the device
        // watcher posts them.
        bench->sim.setPlugListener([this, &w](const QByteArray &serial) {
            // When `named` is false the event carries an empty serial, so the window must list the
            // devices to learn which one left.
            QCoreApplication::postEvent(&w, new DeviceChangeEvent(named ? serial : QByteArray()));
        });
        // The record goes to check.jsonl inside this run's directory. statusOfRecord and
        // readRecord read it back from `path`.
        path = dir.filePath(QStringLiteral("check.jsonl"));
        // The check's stdout and stderr go to anonymous temporary files, read back once the check
        // has been destroyed.
        std::FILE *o = std::tmpfile();
        std::FILE *e = std::tmpfile();
        VirtualClock &clock = bench->clock;
        // The clock the check stamps its record with: a fixed UTC instant plus the virtual
        // milliseconds elapsed. Timestamps are then reproducible and advance only as virtual time
        // does.
        const auto now = [&clock] {
            return QDateTime(QDate(2026, 12, 13), QTime(9, 14, 2), QTimeZone::utc()).addMSecs(clock.now);
        };
        {
            // The check lives in its own block, so it is destroyed before its files are read back.
            // Whatever its destructor writes to the record or the streams is then included in what
            // is checked.
            ProductionCheck check(w, bench->platform,
                                  CheckOptions{std::move(limits), path, QStringLiteral("kestrelontest --check"),
                                               [this](int status) { exitedWith = status; }, progress, {}},
                                  now, o, e, false);
            // Lets a test install clock hooks that call interrupt() on this very check, which
            // exists only inside this block.
            if (during)
                during(check);
            exit = check.run();
        }
        // An immediate exit wins. In secondSignalStopsAtOnceWithoutPowerOff, for example,
        // exitedWith is CouldNotCheck, and that is the status the record must agree with.
        const int status = exitedWith >= 0 ? exitedWith : exit;
        // A mismatch is only noted here. cleanup() fails the test after it has run, so the test's
        // own comparisons still report first.
        if (const int recorded = statusOfRecord(path); status != recorded)
            disagreements() << QStringLiteral("exit %1, its record's verdict %2 (%3)").arg(status).arg(recorded).arg(path);
        // Both files are read after the check is gone and before they are closed. fclose deletes
        // tmpfile files, so the text would be lost after it.
        out = readAll(o);
        err = readAll(e);
        std::fclose(o);
        std::fclose(e);
        bench->sim.setPlugListener({});
        return exit;
    }

    // The notifications posted so far reach the window, as the event loop
    // of a pause or a read delivers them.
    void deliver()
    {
        // Delivers only the device-change events queued for the window. Any other posted events
        // stay queued.
        QCoreApplication::sendPostedEvents(&bench->window(), DeviceChangeEvent::type());
    }
    // The cable of device 0 pulled out and, when comesBack, plugged in again
    // at once.
    void blip(bool comesBack)
    {
        // A copy of device 0 as the run began, so the unit comes back with the same serial and
        // readings.
        const SimDeviceProfile unit = unitProfile;
        bench->sim.unplug(0);
        // The unplug notification is delivered before any replug. Without this, the window would
        // get both notifications together, after the unit was already back.
        deliver();
        if (comesBack) {
            bench->sim.plug(unit);
            deliver();
        }
    }
    SimDeviceProfile unitProfile;
};

// The title of the GSM step that began last, from the transcript: the line
// after the last separator; empty before the first.
QString gsmStepNow(const TKestrelontest &w)
{
    // Takes the line right after the last separator. If the separator is the transcript's final
    // line, or no separator exists yet, the result is empty; the phase, which runs before any GSM
    // step, is told apart by that.
    const QStringList lines = w.GSMMemo->toPlainText().split(QLatin1Char('\n'));
    const qsizetype at = lines.lastIndexOf(QStringLiteral("---------------------"));
    return at >= 0 && at + 1 < lines.size() ? lines.at(at + 1) : QString();
}

CheckLimits quickLimits()
{
    // The defaults with the first phase shortened to 2 s. With the default 5 s phase giving about
    // 25 supply samples, this gives about 10 per run, which keeps the tests quick.
    CheckLimits l = CheckLimits::defaults();
    l.phases[0].seconds = 2;
    return l;
}

} // namespace

// QtTest runs each private slot as a test, in declaration order. cleanup() runs after each one,
// and a slot ending in _data supplies the rows of the test of the same name.
class CheckTest : public QObject {
    Q_OBJECT
private slots:
    // After every test: each check it ran exited with the verdict of its own record, read back.
    void cleanup()
    {
        // std::exchange empties the shared list even when the check below fails, so the next test
        // starts with none.
        const QStringList seen = std::exchange(disagreements(), {});
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char('\n'))));
    }
    void passingCheckRecordsWhatTheUnitSent();
    void failuresAreJudgedAndReported_data();
    void failuresAreJudgedAndReported();
    void modemIdentityIsRecordedOnItsComponents();
    void modemFaultsFailTheirItem_data();
    void modemFaultsFailTheirItem();
    void unitPulledOutEndsTheRecordWithError();
    void unitGoneDuringAStepIsAnError_data();
    void unitGoneDuringAStepIsAnError();
    void otherDevicesCostTheCheckNothing();
    void expectedTimesAreTheStepsOwn();
    void interruptedCheckSwitchesOffAndEnds();
    void onlyTheNamedUnitIsOpened();
    void noUnitMeansNoCheck_data();
    void noUnitMeansNoCheck();
    void missingNumbersAreNoSamples();
    void stepOutcomesAreValues_data();
    void stepOutcomesAreValues();
    void itemsBesidesTheLamps_data();
    void itemsBesidesTheLamps();
    void bridgeTextsAreWindows1251();
    void signalDuringALongPhaseEndsItWithinATick();
    void secondSignalStopsAtOnceWithoutPowerOff();
    void recordThatCannotBeWrittenStopsTheCheck();
    void benchSessionRecordsEachUnit();
    void benchRecordThatCannotBeWrittenIsSaidOnce();
    void benchStepVerdictIsItsLamps();
    void benchStepTheUnitLeftIsAnError_data();
    void benchStepTheUnitLeftIsAnError();

private:
    // Validated against the schema and the stream rules; skipped, saying so,
    // where the checker is not beside the clone.
    void validate(const QString &path);
};

void CheckTest::validate(const QString &path)
{
    // QSKIP marks the test skipped. Every test calls validate() only after its own comparisons, so
    // those still run where the checker is absent.
    if (!QFileInfo::exists(validatorPath()))
        QSKIP("../shared/tools/ocptv-validate is not beside this clone: the record is not checked against the schema");
    QProcess p;
    // The checker is a python3 script given the record's path. A nonzero exit fails the test with
    // everything the script printed.
    p.start(QStringLiteral("python3"), {validatorPath(), path});
    // Waits at most 60 s of real time for the checker to finish.
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, qPrintable(QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())));
}

void CheckTest::passingCheckRecordsWhatTheUnitSent()
{
    // Default supply of 600 counts, inside the 9–16 V limits. The serial comes from the fixture's
    // default device profile.
    CheckRun c(steadyUnit());
    // Default limits, so the first phase runs its full 5 s.
    QCOMPARE(c.run(CheckLimits::defaults()), int(ProductionCheck::Pass));
    const auto record = readRecord(c.path);

    const QJsonObject start = runArtifact(record, QStringLiteral("testRunStart"));
    const QJsonObject dut = start.value(QLatin1String("dutInfo")).toObject();
    // The unit number is taken from the bridge's serial. bridgeTextsAreWindows1251 shows the two
    // fields differing once the serial carries more than digits.
    QCOMPARE(dut.value(QLatin1String("dutInfoId")).toString(), QStringLiteral("12345"));
    QCOMPARE(dut.value(QLatin1String("hardwareInfos")).toArray().at(0).toObject().value(QLatin1String("serialNumber")).toString(),
             QStringLiteral("12345"));
    const QJsonObject firmware = dut.value(QLatin1String("softwareInfos")).toArray().at(0).toObject();
    QCOMPARE(firmware.value(QLatin1String("version")).toString(), QStringLiteral("KST 1.07"));
    QCOMPARE(firmware.value(QLatin1String("softwareType")).toString(), QStringLiteral("FIRMWARE"));
    // The station name is only required to be non-empty here, since it depends on where the test
    // runs.
    QVERIFY(!start.value(QLatin1String("metadata")).toObject().value(QLatin1String("station")).toString().isEmpty());

    // The default walk; the SIM of the simulated unit asks for its PIN, so
    // the page's PIN goes in after the status check, as on the bench.
    QCOMPARE(stepNames(record),
             (QStringList{QStringLiteral("Версия прошивки"), QStringLiteral("Входы и выходы, фаза 1"),
                          QStringLiteral("Включение модуля GSM"), QStringLiteral("Идентификация модема"),
                          QStringLiteral("Проверка статуса PIN"), QStringLiteral("Ввод PIN"),
                          QStringLiteral("Проверка статуса PIN"), QStringLiteral("Ввод настроек"),
                          QStringLiteral("Проверка регистрации в сети"), QStringLiteral("Уровень сигнала GSM"),
                          QStringLiteral("Проверка наличия GPRS в базовой станции"), QStringLiteral("Подключение GPRS"),
                          QStringLiteral("Отключение модуля GSM")}));
    // The SIM asking for its PIN is no failure: PIN entry judges it.
    QCOMPARE(diagnoses(record),
             (QStringList{QStringLiteral("firmware-version: PASS"), QStringLiteral("supply-in-range: PASS"),
                          QStringLiteral("backup-in-range: PASS"), QStringLiteral("lamp-green: PASS"),
                          QStringLiteral("imei: PASS"), QStringLiteral("sim-iccid: PASS"),
                          QStringLiteral("sim-asks-pin: PASS"), QStringLiteral("lamp-green: PASS"),
                          QStringLiteral("lamp-green: PASS"), QStringLiteral("lamp-green: PASS"),
                          QStringLiteral("signal-in-range: PASS"),
                          QStringLiteral("lamp-green: PASS"), QStringLiteral("lamp-green: PASS")}));

    // Every tick of the 5 s phase, each value as the window converts it.
    const QList<double> supply = seriesValues(record, QStringLiteral("1-supply"));
    // About one sample every 200 ms over 5 s gives about 25. The range allows for ticks falling
    // either side of the phase's edges.
    QVERIFY2(supply.size() >= 20 && supply.size() <= 26, qPrintable(QString::number(supply.size())));
    for (double v : supply)
        QCOMPARE(v, double(TKestrelontest::SupplyVoltsFromRaw(600)));
    // Computed the same way as the window, in long double narrowed to double. 123 × 0.0081302 is
    // about 1.00001, and it must match to the last bit.
    QCOMPARE(seriesValues(record, QStringLiteral("1-ain1")).constFirst(), double(123 * 0.0081302L));
    QCOMPARE(seriesValues(record, QStringLiteral("1-in4")).constFirst(), 1.0);
    QCOMPARE(seriesValues(record, QStringLiteral("1-counter3")).constFirst(), 9.0);

    // The limits as validators, on the judged channels only.
    QJsonArray supplyLimits, ain1Limits;
    // Collects the validators of two series by name: supply, which is judged, and ain1, which is
    // only recorded.
    for (const QJsonObject &s : stepArtifacts(record, QStringLiteral("measurementSeriesStart"))) {
        if (s.value(QLatin1String("name")).toString() == QLatin1String("supply"))
            supplyLimits = s.value(QLatin1String("validators")).toArray();
        if (s.value(QLatin1String("name")).toString() == QLatin1String("ain1"))
            ain1Limits = s.value(QLatin1String("validators")).toArray();
    }
    // Supply carries two validators: a lower bound, GREATER_THAN_OR_EQUAL 9, and an upper bound of
    // 16 V. Their order is fixed, lower first.
    QCOMPARE(supplyLimits.size(), 2);
    QCOMPARE(supplyLimits.at(0).toObject().value(QLatin1String("type")).toString(), QStringLiteral("GREATER_THAN_OR_EQUAL"));
    QCOMPARE(supplyLimits.at(0).toObject().value(QLatin1String("value")).toDouble(), 9.0);
    QCOMPARE(supplyLimits.at(1).toObject().value(QLatin1String("value")).toDouble(), 16.0);
    // A channel with no limits gets no validators, so an empty array means ain1 is not judged.
    QVERIFY(ain1Limits.isEmpty());
    // The first step measurement is the count of incomplete replies over the phase. toInt(-1)
    // makes a missing or non-integer value read as -1, so it cannot pass as 0 by accident.
    const QJsonObject incomplete = stepArtifacts(record, QStringLiteral("measurement")).value(0);
    QCOMPARE(incomplete.value(QLatin1String("name")).toString(), QStringLiteral("incomplete replies"));
    QCOMPARE(incomplete.value(QLatin1String("value")).toInt(-1), 0);

    QCOMPARE(runArtifact(record, QStringLiteral("testRunEnd")).value(QLatin1String("result")).toString(), QStringLiteral("PASS"));
    // Power on's 12 s pause is taken, in virtual time.
    QVERIFY(std::count(c.bench->clock.pauses.begin(), c.bench->clock.pauses.end(), 12000) == 1);
    // The summary ends the output. Its seconds are the virtual milliseconds rounded to nearest:
    // 43600 ms, for example, prints as 44 s.
    QVERIFY2(c.out.endsWith(QStringLiteral("PASS 12345 (KST 1.07): 14 checks, %1 s, record %2\n")
                                .arg(std::llround(c.bench->clock.now / 1000.0))
                                .arg(c.path)),
             qPrintable(c.out));
    // Power on is judged and prints PASS. Power off is not judged and prints DONE.
    QVERIFY(c.out.contains(QStringLiteral("PASS  Включение модуля GSM  ")));
    QVERIFY(c.out.contains(QStringLiteral("DONE  Отключение модуля GSM  ")));
    validate(c.path);
}

void CheckTest::failuresAreJudgedAndReported_data()
{
    // Each row gives whether the check stops at the first failure, the steps the record must start
    // in order, and its FAIL diagnoses in order.
    QTest::addColumn<bool>("failFast");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("failed");
    const QString phase = QStringLiteral("Входы и выходы, фаза 1");
    const QString off = QStringLiteral("Отключение модуля GSM");
    // Supply out of its limits: fail-fast goes straight to power off.
    const QString firmware = QStringLiteral("Версия прошивки");
    // After the phase fails, fail-fast skips every GSM step but power off, so the modem is still
    // switched off.
    QTest::newRow("fail-fast") << true << QStringList{firmware, phase, off}
                               << QStringList{QStringLiteral("supply-out-of-range: FAIL")};
    // Without fail-fast the walk goes on, and the staged modem error fails registration.
    QTest::newRow("every step")
        << false
        << QStringList{firmware, phase, QStringLiteral("Включение модуля GSM"), QStringLiteral("Идентификация модема"),
                       QStringLiteral("Проверка статуса PIN"), QStringLiteral("Ввод PIN"),
                       QStringLiteral("Проверка статуса PIN"), QStringLiteral("Ввод настроек"),
                       QStringLiteral("Проверка регистрации в сети"), QStringLiteral("Уровень сигнала GSM"),
                       QStringLiteral("Проверка наличия GPRS в базовой станции"), QStringLiteral("Подключение GPRS"), off}
        << QStringList{QStringLiteral("supply-out-of-range: FAIL"), QStringLiteral("lamp-red: FAIL")};
}

void CheckTest::failuresAreJudgedAndReported()
{
    QFETCH(bool, failFast);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, failed);
    // 700 counts is above the 16 V upper limit, so the supply item fails in the phase.
    SimProfile profile = steadyUnit(700); // about 17 V
    // A staged error answer to the registration query. Only a walk that reaches registration meets
    // it, and it turns that step's lamp red.
    profile.devices[0].modem.answers.insert("AT+CGREG?", "\r\n+CME ERROR: 30\r\n");
    CheckRun c(profile);
    CheckLimits limits = quickLimits();
    limits.failFast = failFast;
    QCOMPARE(c.run(limits), int(ProductionCheck::Fail));
    const auto record = readRecord(c.path);
    QCOMPARE(stepNames(record), steps);
    QStringList failures;
    // Only the FAIL diagnoses are kept, in order, so the rows need not list every PASS.
    for (const QString &d : diagnoses(record))
        if (d.endsWith(QLatin1String("FAIL")))
            failures << d;
    QCOMPARE(failures, failed);
    QCOMPARE(runArtifact(record, QStringLiteral("testRunEnd")).value(QLatin1String("result")).toString(), QStringLiteral("FAIL"));
    // The failed measurement's value and limits on the step's line.
    QVERIFY2(c.out.contains(QStringLiteral("FAIL  Входы и выходы, фаза 1  ")), qPrintable(c.out));
    // The value is printed with two decimals from the same conversion of 700 counts, followed by
    // both limits.
    QVERIFY2(c.out.contains(QStringLiteral("      supply %1 V, limits 9.00…16.00 V\n")
                                .arg(double(TKestrelontest::SupplyVoltsFromRaw(700)), 0, 'f', 2)),
             qPrintable(c.out));
    // Only the count of failures and the start of the summary are checked. The rest of the line
    // depends on timing.
    QVERIFY2(c.out.contains(QStringLiteral("FAIL 12345 (KST 1.07): %1 of ").arg(failed.size())), qPrintable(c.out));
    // A failed step says the transcript's last line, on one line.
    if (!failFast)
        QVERIFY2(c.out.contains(QStringLiteral("FAIL  Проверка регистрации в сети  0.2 s\n"
                                               "      Неизвестный ответ: +CME ERROR: 30\n")),
                 qPrintable(c.out));
    validate(c.path);
}

void CheckTest::modemIdentityIsRecordedOnItsComponents()
{
    CheckRun c(steadyUnit());
    std::FILE *lines = std::tmpfile();
    // Progress lines go to a temporary file timed by the bench's virtual clock. They are set on
    // the run before it starts, so they reach the check through its options.
    ProgressLines progress(lines, c.bench->clock);
    c.progress = &progress;
    QCOMPARE(c.run(quickLimits()), int(ProductionCheck::Pass));
    const auto record = readRecord(c.path);

    // The modem and the SIM are components of the unit from the start.
    const QJsonObject dut = runArtifact(record, QStringLiteral("testRunStart")).value(QLatin1String("dutInfo")).toObject();
    QStringList components;
    for (const QJsonValue &h : dut.value(QLatin1String("hardwareInfos")).toArray())
        components << h.toObject().value(QLatin1String("hardwareInfoId")).toString() + QLatin1Char('=') +
                          h.toObject().value(QLatin1String("name")).toString();
    // The unit's components in a fixed order: the bridge, which carries the unit's serial, then
    // the modem, then the SIM.
    QCOMPARE(components, (QStringList{QStringLiteral("bridge=USB bridge"), QStringLiteral("modem=Модем GSM"),
                                      QStringLiteral("sim=SIM-карта")}));

    // What was read, each on its component; the simulated unit's IMEI is
    // made from its serial, with its check digit.
    QByteArray imei = "35693803012345";
    // Appends the check digit the simulated modem adds, making the 15-digit IMEI the record must
    // hold.
    imei += modemreply::luhnDigit(imei);
    QStringList read;
    // Only measurements tied to a component are collected. They come out as "component
    // name=value", in the order they were read.
    for (const QJsonObject &m : stepArtifacts(record, QStringLiteral("measurement")))
        if (m.contains(QLatin1String("hardwareInfoId")))
            read << m.value(QLatin1String("hardwareInfoId")).toString() + QLatin1Char(' ') +
                        m.value(QLatin1String("name")).toString() + QLatin1Char('=') +
                        m.value(QLatin1String("value")).toString();
    // Five readings: three of the modem and two of the SIM, in that order.
    QCOMPARE(read.size(), 5);
    QCOMPARE(read.at(0), QStringLiteral("modem imei=") + QString::fromLatin1(imei));
    QCOMPARE(read.at(1), QStringLiteral("modem model=GL865-DUAL V3"));
    QCOMPARE(read.at(2), QStringLiteral("modem revision=16.01.150"));
    // Only the prefixes of the ICCID and IMSI are fixed here. The rest of each number is the
    // simulated SIM's.
    QVERIFY2(read.at(3).startsWith(QLatin1String("sim iccid=8970199")), qPrintable(read.at(3)));
    QVERIFY2(read.at(4).startsWith(QLatin1String("sim imsi=25099")), qPrintable(read.at(4)));

    // The signal as a series in dBm with its limit: rssi 20 is -73 dBm.
    QString signalId;
    for (const QJsonObject &series : stepArtifacts(record, QStringLiteral("measurementSeriesStart")))
        if (series.value(QLatin1String("name")).toString() == QLatin1String("signal"))
            signalId = series.value(QLatin1String("measurementSeriesId")).toString();
    // The signal step reads five times, and each read converts to the same value.
    QCOMPARE(seriesValues(record, signalId), (QList<double>{-73, -73, -73, -73, -73}));
    QVERIFY2(c.out.contains(QStringLiteral("PASS  Уровень сигнала GSM  ")), qPrintable(c.out));

    // The progress lines tell the IMEI once it is read.
    QString told;
    // Parsing returns nothing for a line it does not take, so such lines are skipped. If more than
    // one Identity event appears, the last one wins.
    for (const QString &l : readAll(lines).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (const auto e = progress::parse(l.toUtf8()); e && e->kind == progress::Event::Kind::Identity)
            told = e->imei;
    std::fclose(lines);
    QCOMPARE(told, QString::fromLatin1(imei));
    validate(c.path);
}

void CheckTest::modemFaultsFailTheirItem_data()
{
    QTest::addColumn<QByteArray>("imei");
    QTest::addColumn<bool>("simInserted");
    QTest::addColumn<QList<int>>("rssi");
    // When given, this replaces the modem's whole answer to the IMEI query. It overrides the imei
    // column, so the no-IMEI row can answer with a bare ERROR.
    QTest::addColumn<QByteArray>("imeiAnswer"); // the modem's whole answer to AT+CGSN; empty: its own
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QString>("line");
    const QString identity = QStringLiteral("FAIL  Идентификация модема  ");
    const QString signal = QStringLiteral("FAIL  Уровень сигнала GSM  ");
    // The expected line includes the step's time, 1.0 s, so this row also pins how long the
    // identity step takes when its IMEI fails.
    QTest::newRow("IMEI with a wrong check digit")
        << QByteArray("490154203237519") << true << QList<int>{20} << QByteArray() << QStringLiteral("imei-invalid: FAIL")
        << identity + QStringLiteral("1.0 s\n      IMEI модема: неверная контрольная цифра: 490154203237519\n");
    QTest::newRow("IMEI of zeros") << QByteArray("000000000000000") << true << QList<int>{20} << QByteArray()
                                   << QStringLiteral("imei-invalid: FAIL")
                                   << QStringLiteral("      IMEI модема: номер из одних нулей: 000000000000000\n");
    // Only the start of the line is checked, since the modem's error answer follows it.
    QTest::newRow("no IMEI") << QByteArray() << true << QList<int>{20} << QByteArray("\r\nERROR\r\n")
                             << QStringLiteral("imei-invalid: FAIL")
                             << QStringLiteral("      IMEI модема: модем ответил ошибкой: ");
    QTest::newRow("no SIM") << QByteArray() << false << QList<int>{20} << QByteArray()
                            << QStringLiteral("sim-no-iccid: FAIL")
                            << QStringLiteral("      SIM-карта: SIM-карта не вставлена: AT+CCID +CME ERROR: 10\n");
    // rssi 99 is the modem's not-known value. The single value answers all five reads, so the
    // signal is never known.
    QTest::newRow("signal never known") << QByteArray() << true << QList<int>{99} << QByteArray()
                                        << QStringLiteral("signal-unknown: FAIL")
                                        << signal + QStringLiteral("4.4 s\n      signal not known (rssi 99) in all 5 "
                                                                   "reads, limits ≥ -91 dBm\n");
    // rssi 5 converts to -103 dBm, the same -113 + 2 × rssi rule that gives -73 for 20, and that
    // is below the -91 dBm limit.
    QTest::newRow("weak antenna") << QByteArray() << true << QList<int>{5} << QByteArray()
                                  << QStringLiteral("signal-out-of-range: FAIL")
                                  << QStringLiteral("      signal -103 dBm, limits ≥ -91 dBm\n");
}

void CheckTest::modemFaultsFailTheirItem()
{
    QFETCH(QByteArray, imei);
    QFETCH(bool, simInserted);
    QFETCH(QList<int>, rssi);
    QFETCH(QByteArray, imeiAnswer);
    QFETCH(QString, failed);
    QFETCH(QString, line);
    SimProfile profile = steadyUnit();
    SimModemProfile &m = profile.devices[0].modem;
    m.imei = imei;
    m.simInserted = simInserted;
    // The modem takes its signal values from this list. One value, as the expected lines show,
    // answers every read.
    m.rssi.assign(rssi.begin(), rssi.end());
    if (!imeiAnswer.isEmpty())
        m.answers.insert("AT+CGSN", imeiAnswer);
    CheckRun c(profile);
    CheckLimits limits = quickLimits();
    // Without fail-fast the walk goes on past the faulty item, so the item's own diagnosis and
    // line are both reached.
    limits.failFast = false;
    QCOMPARE(c.run(limits), int(ProductionCheck::Fail));
    const auto record = readRecord(c.path);
    // The item of the fault fails; a missing SIM fails its status check too.
    QStringList failures;
    // A failing item also turns its step's lamps red. lamp-red is left out so each row can name
    // just the item it stages.
    for (const QString &d : diagnoses(record))
        if (d.endsWith(QLatin1String("FAIL")) && d != QLatin1String("lamp-red: FAIL"))
            failures << d;
    QCOMPARE(failures, QStringList{failed});
    QVERIFY2(c.out.contains(line), qPrintable(c.out));
    validate(c.path);
}

void CheckTest::unitPulledOutEndsTheRecordWithError()
{
    CheckRun c(steadyUnit());
    // Pulled out a second into the phase.
    bool armed = false;
    // Armed at the first pause taken while Timer1 runs, that is, once the phase has started. The
    // fault is scheduled only once.
    c.bench->clock.onPause = [&c, &armed](int) {
        if (!armed && c.bench->window().Timer1->isActive()) {
            armed = true;
            c.bench->sim.faultAtCall(40, SimulatedDriver::Fault::Vanish);
        }
    };
    // A lost unit is no verdict on the unit, so the exit is CouldNotCheck. No power-off step
    // follows, since nothing is left to switch off.
    QCOMPARE(c.run(CheckLimits::defaults()), int(ProductionCheck::CouldNotCheck));
    const auto record = readRecord(c.path);
    QCOMPARE(stepNames(record), (QStringList{QStringLiteral("Версия прошивки"), QStringLiteral("Входы и выходы, фаза 1")}));
    // The second step end is the phase's, which ends in ERROR rather than a verdict.
    QCOMPARE(stepArtifacts(record, QStringLiteral("testStepEnd")).value(1).value(QLatin1String("status")).toString(),
             QStringLiteral("ERROR"));
    QCOMPARE(runArtifact(record, QStringLiteral("error")).value(QLatin1String("symptom")).toString(), QStringLiteral("unit-lost"));
    const QJsonObject end = runArtifact(record, QStringLiteral("testRunEnd"));
    QCOMPARE(end.value(QLatin1String("status")).toString(), QStringLiteral("ERROR"));
    // The samples taken before the unit vanished stay in the record.
    QVERIFY(!seriesValues(record, QStringLiteral("1-supply")).isEmpty());
    QVERIFY2(c.out.contains(QStringLiteral("\nERROR 12345 (KST 1.07): could not be checked")), qPrintable(c.out));
    QVERIFY2(c.err.contains(QStringLiteral("stopped answering")), qPrintable(c.err));
    validate(c.path);
}

void CheckTest::unitGoneDuringAStepIsAnError_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("afterRead");
    QTest::addColumn<bool>("comesBack");
    QTest::addColumn<bool>("named");
    // Every step except the firmware version, whose read comes before any tick or GSM step.
    const QString steps[] = {
        QStringLiteral("Входы и выходы, фаза 1"),
        QStringLiteral("Включение модуля GSM"),
        QStringLiteral("Идентификация модема"),
        QStringLiteral("Проверка статуса PIN"),
        QStringLiteral("Ввод PIN"),
        QStringLiteral("Ввод настроек"),
        QStringLiteral("Проверка регистрации в сети"),
        QStringLiteral("Уровень сигнала GSM"),
        QStringLiteral("Проверка наличия GPRS в базовой станции"),
        QStringLiteral("Подключение GPRS"),
        QStringLiteral("Отключение модуля GSM"),
    };
    // Out for a moment and back before the step reads again: the unit
    // started afresh, whatever it answers next.
    for (const QString &step : steps) {
        // Two rows per step: the blip before the step's read blocks, and the blip after the read
        // returns. In both the unit comes back and the notifications name it.
        QTest::addRow("%s: out and back before its read", qPrintable(step)) << step << false << true << true;
        QTest::addRow("%s: out and back after its read", qPrintable(step)) << step << true << true << true;
    }
    // Out for good, heard as a device gone with no name: the listing
    // between reads finds the unit missing.
    QTest::newRow("power on: out for good, the notification names no device")
        << steps[1] << true << false << false;
    QTest::newRow("phase: out for good, the notification names no device") << steps[0] << true << false << false;
}

void CheckTest::unitGoneDuringAStepIsAnError()
{
    QFETCH(QString, step);
    QFETCH(bool, afterRead);
    QFETCH(bool, comesBack);
    QFETCH(bool, named);
    CheckRun c(steadyUnit());
    // Set before run(), since run()'s plug listener reads it when posting each notification.
    c.named = named;
    TKestrelontest &w = c.bench->window();
    const QString phase = QStringLiteral("Входы и выходы, фаза 1");
    bool done = false;
    // At the first read of the step: the phase's ticks run before any GSM
    // step, each GSM step writes its title as it starts.
    // The check's own modem steps write no transcript: they are told by
    // the modem line last sent.
    const std::map<QString, QByteArray> ownSteps{{QStringLiteral("Идентификация модема"), "AT+CGSN"},
                                                 {QStringLiteral("Уровень сигнала GSM"), "AT+CSQ"}};
    const auto own = ownSteps.find(step);
    // Blips once, the first time a block falls inside the step. `done` stops later blocks from
    // blipping again.
    const auto blipInStep = [&] {
        // Own modem steps are told by the last command written. The phase is told by Timer1
        // running with no GSM title yet. Every other step is told by its title being the
        // transcript's latest.
        const bool inStep = own != ownSteps.end()
                                ? !c.bench->written().isEmpty() && c.bench->written().constLast().contains(own->second)
                            : step == phase ? w.Timer1->isActive() && gsmStepNow(w).isEmpty()
                                            : gsmStepNow(w) == step;
        if (done || !inStep)
            return;
        done = true;
        c.blip(comesBack);
    };
    (afterRead ? c.bench->clock.afterBlock : c.bench->clock.onBlock) = blipInStep;
    QCOMPARE(c.run(quickLimits()), int(ProductionCheck::CouldNotCheck));
    // Proves the blip happened. Without it, a step never recognised would pass only because
    // nothing went wrong.
    QVERIFY(done);
    const auto record = readRecord(c.path);

    // The step ends in error, the unit lost; nothing was judged failed.
    QString stepId;
    // Finds the id of the first step started under this name. In a full walk the PIN status check
    // starts twice, and the first start is the one meant.
    for (const QJsonObject &a : record) {
        const QJsonObject s = a.value(QLatin1String("testStepArtifact")).toObject();
        if (stepId.isEmpty() && s.value(QLatin1String("testStepStart")).toObject().value(QLatin1String("name")) == step)
            stepId = s.value(QLatin1String("testStepId")).toString();
    }
    QVERIFY(!stepId.isEmpty());
    QString status, symptom;
    int startsAfter = 0; // steps begun after it ended
    // One pass over the whole record. It gathers the step's end status and error symptom, and
    // counts any step started once that end has been seen.
    for (const QJsonObject &a : record) {
        const QJsonObject s = a.value(QLatin1String("testStepArtifact")).toObject();
        // The count is taken before the id filter, so a later start of any step counts, not only
        // of this one.
        if (!status.isEmpty() && s.contains(QLatin1String("testStepStart")))
            ++startsAfter;
        if (s.value(QLatin1String("testStepId")).toString() != stepId)
            continue;
        if (s.contains(QLatin1String("testStepEnd")))
            status = s.value(QLatin1String("testStepEnd")).toObject().value(QLatin1String("status")).toString();
        if (s.contains(QLatin1String("error")))
            symptom = s.value(QLatin1String("error")).toObject().value(QLatin1String("symptom")).toString();
    }
    QCOMPARE(status, QStringLiteral("ERROR"));
    QCOMPARE(symptom, QStringLiteral("unit-lost"));
    // No step starts after the lost one, not even power off, so the check stopped at that step.
    QCOMPARE(startsAfter, 0);
    // A lost unit fails nothing. Every diagnosis must be other than FAIL.
    for (const QString &d : diagnoses(record))
        QVERIFY2(!d.endsWith(QLatin1String(": FAIL")), qPrintable(d));
    QCOMPARE(runArtifact(record, QStringLiteral("error")).value(QLatin1String("symptom")).toString(),
             QStringLiteral("unit-lost"));
    QCOMPARE(runArtifact(record, QStringLiteral("testRunEnd")).value(QLatin1String("status")).toString(),
             QStringLiteral("ERROR"));
    // The step's own line says ERROR, and FAIL appears nowhere in the output.
    QVERIFY2(c.out.contains(QStringLiteral("ERROR  %1  ").arg(step)), qPrintable(c.out));
    QVERIFY2(!c.out.contains(QStringLiteral("FAIL")), qPrintable(c.out));
    QVERIFY2(c.out.endsWith(QStringLiteral("ERROR 12345 (KST 1.07): could not be checked, %1 s, record %2\n")
                                .arg(std::llround(c.bench->clock.now / 1000.0))
                                .arg(c.path)),
             qPrintable(c.out));
    validate(c.path);
}

void CheckTest::otherDevicesCostTheCheckNothing()
{
    // The same check undisturbed, then with another unit plugged in during
    // the phase and pulled out during power on.
    CheckRun quiet(steadyUnit());
    QCOMPARE(quiet.run(quickLimits()), int(ProductionCheck::Pass));

    CheckRun c(steadyUnit());
    // A second unit built from the same profile with another serial. Once plugged it is device 1
    // in the simulation, which is why device 1 is unplugged later.
    SimDeviceProfile other = c.unitProfile;
    other.serial = "23456";
    TKestrelontest &w = c.bench->window();
    bool plugged = false, pulled = false;
    // The first block in the phase plugs the other unit in. The first block once power on's title
    // shows pulls it out. Each notification is delivered at once.
    c.bench->clock.onBlock = [&] {
        if (!plugged && w.Timer1->isActive()) {
            plugged = true;
            c.bench->sim.plug(other);
            c.deliver();
        } else if (plugged && !pulled && gsmStepNow(w) == QStringLiteral("Включение модуля GSM")) {
            pulled = true;
            c.bench->sim.unplug(1);
            c.deliver();
        }
    };
    QCOMPARE(c.run(quickLimits()), int(ProductionCheck::Pass));
    QVERIFY(plugged && pulled);
    // The version was read once, at start-up, and the check took as long.
    QCOMPARE(c.bench->written().count(protocol::readVersion()), 1);
    // Virtual time is deterministic, so the disturbed run must take exactly as long as the quiet
    // one.
    QCOMPARE(c.bench->clock.now, quiet.bench->clock.now);
    QCOMPARE(diagnoses(readRecord(c.path)), diagnoses(readRecord(quiet.path)));
    validate(c.path);
}

void CheckTest::expectedTimesAreTheStepsOwn()
{
    // Every GSM step, each passing on the simulated unit.
    CheckRun c(steadyUnit());
    CheckLimits limits = quickLimits();
    // Every settings field is filled, so the settings step has values to send and runs as it would
    // on the bench.
    limits.fields.address = QStringLiteral("192.0.2.10");
    limits.fields.port = QStringLiteral("9000");
    limits.fields.phone = QStringLiteral("+79001234567");
    limits.fields.sms = QStringLiteral("GVERSION");
    std::FILE *lines = std::tmpfile();
    ProgressLines progress(lines, c.bench->clock);
    c.progress = &progress;
    QCOMPARE(c.run(limits), int(ProductionCheck::Pass));
    QList<progress::Event> events;
    for (const QString &line : readAll(lines).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (const auto e = progress::parse(line.toUtf8()))
            events << *e;
    std::fclose(lines);

    // Each step takes the time the table of steps gives it, within a read's time-out.
    const qint64 slack = TKestrelontest::ReadTimeoutMs;
    int stepsTimed = 0;
    // Each Item event is matched by title against the table of GSM steps and timed against that
    // step's expected duration.
    for (const progress::Event &e : events) {
        if (e.kind != progress::Event::Kind::Item)
            continue;
        for (const GsmStep &step : gsmSteps()) {
            if (step.titleIn(c.bench->window()) != e.name)
                continue;
            ++stepsTimed;
            QVERIFY2(std::abs(e.stepMs - step.expectedMs()) <= slack,
                     qPrintable(QStringLiteral("%1: %2 ms, expected %3 ms").arg(e.name).arg(e.stepMs).arg(step.expectedMs())));
        }
    }
    QCOMPARE(stepsTimed, 12); // PIN entry's status check is timed within it
    // The whole check as its last step expected it (the SIM asking for its
    // PIN adds PIN entry), so a bar of its progress ends at 100 %.
    QVERIFY(events.size() > 2);
    QCOMPARE(events.constLast().kind, progress::Event::Kind::End);
    // Each Step event carries the whole check's expected length as known when it starts. The last
    // one includes the PIN entry added on the way, so that is the figure the end must meet.
    qint64 expected = 0;
    for (const progress::Event &e : events)
        if (e.kind == progress::Event::Kind::Step)
            expected = e.expectedMs;
    const qint64 took = events.constLast().elapsedMs;
    // The total may drift by twice the slack over the whole check.
    QVERIFY2(std::abs(took - expected) <= 2 * slack, qPrintable(QStringLiteral("%1 ms, expected %2 ms").arg(took).arg(expected)));
}

void CheckTest::interruptedCheckSwitchesOffAndEnds()
{
    CheckRun c(steadyUnit());
    // A termination signal during power on's 12 s pause.
    const int exit = c.run(quickLimits(), {}, [&c](ProductionCheck &check) {
        c.bench->clock.onPause = [&check](int ms) {
            if (ms == 12000)
                check.interrupt();
        };
    });
    QCOMPARE(exit, int(ProductionCheck::CouldNotCheck));
    const auto record = readRecord(c.path);
    // Power on is the step in progress, so it finishes. Power off still follows, and nothing after
    // power on runs.
    QCOMPARE(stepNames(record), (QStringList{QStringLiteral("Версия прошивки"), QStringLiteral("Входы и выходы, фаза 1"),
                                             QStringLiteral("Включение модуля GSM"), QStringLiteral("Отключение модуля GSM")}));
    QCOMPARE(runArtifact(record, QStringLiteral("error")).value(QLatin1String("symptom")).toString(),
             QStringLiteral("interrupted"));
    QCOMPARE(runArtifact(record, QStringLiteral("testRunEnd")).value(QLatin1String("status")).toString(),
             QStringLiteral("ERROR"));
    // The phase finished before the signal and keeps its PASS.
    QVERIFY2(c.out.contains(QStringLiteral("PASS  Входы и выходы, фаза 1")), qPrintable(c.out));
    QVERIFY2(c.err.startsWith(QStringLiteral("kestrelontest: stopping after the step in progress")), qPrintable(c.err));
    QVERIFY2(c.out.contains(QStringLiteral("ERROR 12345 (KST 1.07): could not be checked")), qPrintable(c.out));
    validate(c.path);
}

void CheckTest::onlyTheNamedUnitIsOpened()
{
    SimProfile profile = steadyUnit();
    // Three copies of the unit, differing only in serial. The check must open only the one named.
    profile.devices.push_back(profile.devices[0]);
    profile.devices.push_back(profile.devices[0]);
    profile.devices[0].serial = "11111";
    profile.devices[1].serial = "22222";
    profile.devices[2].serial = "33333";
    CheckRun c(profile);
    QCOMPARE(c.run(quickLimits(), "22222"), int(ProductionCheck::Pass));
    int opens = 0;
    for (const DriverCall &call : c.bench->calls) {
        // Every open call, with either open function, must carry the named serial in its
        // arguments.
        if (call.name == "FT_OpenEx" || call.name == "FT_Open") {
            ++opens;
            QVERIFY2(call.args.contains("22222"), call.args.constData());
        }
    }
    // The check opens the unit many times, so a stray open of another unit would be caught.
    QVERIFY(opens > 10);
    const auto record = readRecord(c.path);
    QCOMPARE(runArtifact(record, QStringLiteral("testRunStart")).value(QLatin1String("dutInfo")).toObject()
                 .value(QLatin1String("dutInfoId")).toString(),
             QStringLiteral("22222"));
}

void CheckTest::noUnitMeansNoCheck_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<bool>("openable");
    QTest::addColumn<int>("units");
    QTest::addColumn<QByteArray>("onlyUnit");
    QTest::addColumn<QString>("message");
    // The bridge's description is not the unit's, so no unit is listed at all.
    QTest::newRow("no unit listed") << QByteArray("FT232R USB UART") << QByteArray("12345") << true << 1 << QByteArray()
                                    << QStringLiteral("kestrelontest: no Kestrelon unit is plugged in\n");
    QTest::newRow("unknown serial") << QByteArray("Kestrelon") << QByteArray("12345") << true << 1 << QByteArray("99999")
                                    << QStringLiteral("kestrelontest: no Kestrelon unit with serial 99999 is plugged in\n");
    // The unit is listed but cannot be opened, and the message says so.
    QTest::newRow("unit held by another program")
        << QByteArray("Kestrelon") << QByteArray("12345") << false << 1 << QByteArray()
        << QStringLiteral("kestrelontest: a Kestrelon unit is plugged in but cannot be opened (busy)\n");
    // A bridge with a unit's description whose serial is no unit number.
    QTest::newRow("a unit's bridge with a letter serial")
        << QByteArray("Kestrelon") << QByteArray("FT6ZK1QW") << true << 1 << QByteArray()
        << QStringLiteral("kestrelontest: a Kestrelon bridge is plugged in, but its serial FT6ZK1QW is not a unit "
                          "number (1…99999)\n");
    // Which one is meant is not guessed.
    QTest::newRow("two units, none named")
        << QByteArray("Kestrelon") << QByteArray("12345") << true << 2 << QByteArray()
        << QStringLiteral("kestrelontest: 2 Kestrelon units are plugged in (12345, 12346): name one with --unit\n");
}

void CheckTest::noUnitMeansNoCheck()
{
    QFETCH(QByteArray, description);
    QFETCH(QByteArray, serial);
    QFETCH(bool, openable);
    QFETCH(int, units);
    QFETCH(QByteArray, onlyUnit);
    QFETCH(QString, message);
    SimProfile profile = profileWith([&](SimDeviceProfile &d) {
        d.description = description;
        d.serial = serial;
        d.openable = openable;
    });
    // A second unit with serial 12346. The message lists both serials and asks for one to be
    // named.
    if (units == 2) {
        profile.devices.push_back(profile.devices[0]);
        profile.devices[1].serial = "12346";
    }
    CheckRun c(profile);
    QCOMPARE(c.run(quickLimits(), onlyUnit), int(ProductionCheck::CouldNotCheck));
    // The message must be stderr's whole text. No record file is made and stdout stays empty.
    QCOMPARE(c.err, message);
    QVERIFY(!QFileInfo::exists(c.path));
    QVERIFY(c.out.isEmpty());
}

void CheckTest::missingNumbersAreNoSamples()
{
    // The reply ends after four of its nine numbers, and ADD_TEST is whole.
    SimProfile profile = steadyUnit();
    // Every phase tick is answered with four numbers in place of nine.
    profile.devices[0].replies.insert("DEVICE_TEST,0,0$", "600,1,0,123\n");
    CheckRun c(profile);
    QCOMPARE(c.run(quickLimits()), int(ProductionCheck::Fail));
    const auto record = readRecord(c.path);
    const QList<double> supply = seriesValues(record, QStringLiteral("1-supply"));
    // A 2 s phase gives about 10 ticks, and at least 8 are required.
    QVERIFY(supply.size() >= 8);
    QCOMPARE(seriesValues(record, QStringLiteral("1-ain1")), QList<double>(supply.size(), double(123 * 0.0081302L)));
    // The numbers the reply does carry are sampled every tick, so these series match supply's
    // length.
    QCOMPARE(seriesValues(record, QStringLiteral("1-counter3")).size(), supply.size());
    // Never sent, so never measured: not the previous tick's value, not 0.
    for (const char *never : {"1-backup", "1-ain2", "1-in3", "1-in4", "1-counter1", "1-counter2"})
        QVERIFY2(seriesValues(record, QLatin1String(never)).isEmpty(), never);
    // Backup was never measured, so it fails for having no readings rather than for a value out of
    // range.
    QVERIFY(diagnoses(record).contains(QStringLiteral("backup-no-readings: FAIL")));
    const QJsonObject incomplete = stepArtifacts(record, QStringLiteral("measurement")).value(0);
    // Every tick's reply was incomplete, so the count equals the number of ticks and exceeds its
    // limit of 0.
    QCOMPARE(incomplete.value(QLatin1String("value")).toInt(), supply.size());
    QVERIFY2(c.out.contains(QStringLiteral("      incomplete replies %1 of %1 ticks, limit 0\n").arg(supply.size())),
             qPrintable(c.out));
    validate(c.path);
}

void CheckTest::stepOutcomesAreValues_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("pin");
    QTest::addColumn<bool>("simInserted");
    QTest::addColumn<bool>("puk");
    QTest::addColumn<QByteArray>("powerOffReply"); // empty: the unit's own
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("sim");
    QTest::addColumn<QString>("line");
    // Enum values are cast to int so they can travel in test columns.
    const int Passed = int(StepVerdict::Passed), Failed = int(StepVerdict::Failed), Done = int(StepVerdict::Done),
              Warning = int(StepVerdict::Warning);
    const int None = int(SimRequest::None), Pin = int(SimRequest::Pin), Puk = int(SimRequest::Puk);
    // Button 2 runs the PIN status check. Its verdict and the SIM's request come from the modem's
    // SIM state in each row.
    QTest::newRow("SIM ready") << 2 << QByteArray() << true << false << QByteArray() << Passed << None
                               << QStringLiteral("PIN код введен или отключен");
    QTest::newRow("SIM asks for its PIN") << 2 << QByteArray("0000") << true << false << QByteArray() << Failed << Pin
                                          << QStringLiteral("Ожидается ввод PIN-кода.");
    QTest::newRow("SIM locked: PUK") << 2 << QByteArray("0000") << true << true << QByteArray() << Failed << Puk
                                     << QStringLiteral("SIM-карта заблокирована. Вставьте карту в телефон и введите PUK.");
    QTest::newRow("no SIM") << 2 << QByteArray() << false << false << QByteArray() << Failed << None
                            << QStringLiteral("Необходимо вставить SIM-карту. Проверьте контакт.");
    // Button 13 is power off. Done is neither a pass nor a failure.
    QTest::newRow("power off") << 13 << QByteArray() << true << false << QByteArray() << Done << None
                               << QStringLiteral("Питание отключено: WORKGSM=0");
    // The unit refuses power off with ERR, which gives a Warning that quotes the reply.
    QTest::newRow("power off refused") << 13 << QByteArray() << true << false << QByteArray("ERR") << Warning << None
                                       << QStringLiteral("Ошибка остановки модуля GSM: ERR");
}

void CheckTest::stepOutcomesAreValues()
{
    QFETCH(int, button);
    QFETCH(QByteArray, pin);
    QFETCH(bool, simInserted);
    QFETCH(bool, puk);
    QFETCH(QByteArray, powerOffReply);
    QFETCH(int, verdict);
    QFETCH(int, sim);
    QFETCH(QString, line);
    // A bare bench with no check, so the step's outcome is read straight from the window.
    Bench b(profileWith([&](SimDeviceProfile &d) {
        d.modem.pin = pin;
        d.modem.simInserted = simInserted;
        d.modem.pukLocked = puk;
        if (!powerOffReply.isEmpty())
            d.replies.insert("WORKGSM=0;$", powerOffReply);
    }));
    TKestrelontest &w = b.window();
    QCoreApplication::processEvents();
    // Button 1 switches the GSM module on first, before the step under test runs.
    stepButton(w, 1)->click();
    stepButton(w, button)->click();
    const StepOutcome &outcome = w.FStepOutcome;
    QCOMPARE(int(outcome.verdict), verdict);
    QCOMPARE(int(outcome.sim), sim);
    // Only the start of the line is fixed, since some outcomes append the modem's reply.
    QVERIFY2(outcome.line.startsWith(line), qPrintable(outcome.line));
    // The lamps show the outcome.
    for (const ShapeWidget *lamp : lampsOf(w, button))
        QCOMPARE(isGreen(lamp), outcome.verdict == StepVerdict::Passed);
}

void CheckTest::itemsBesidesTheLamps_data()
{
    QTest::addColumn<QByteArray>("powerOffReply"); // empty: the unit's own
    // The first N version queries go unanswered. 100 means the check never learns the version.
    QTest::addColumn<int>("versionAttempts");      // left unanswered
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("diagnosis");
    QTest::addColumn<QStringList>("lines");
    // With no version the firmware step fails, and the summary names the missing version where the
    // version would go.
    QTest::newRow("no firmware version: the unit cannot pass")
        << QByteArray() << 100 << int(ProductionCheck::Fail) << QStringLiteral("no-firmware-version: FAIL")
        << QStringList{QStringLiteral("FAIL  Версия прошивки  0.0 s\n      Прибор не сообщил версию прошивки\n"),
                       QStringLiteral("FAIL 12345 (no firmware version): 1 of ")};
    // Power off failing is recorded as UNKNOWN and noted in the summary, but the run still passes.
    QTest::newRow("power off refused: said, recorded, not judged")
        << QByteArray("ERR") << 0 << int(ProductionCheck::Pass) << QStringLiteral("step-failed: UNKNOWN")
        << QStringList{QStringLiteral("WARN  Отключение модуля GSM  "),
                       QStringLiteral("\n      Ошибка остановки модуля GSM: ERR\n"),
                       QStringLiteral("PASS 12345 (KST 1.07): 14 checks, power off failed, ")};
}

void CheckTest::itemsBesidesTheLamps()
{
    QFETCH(QByteArray, powerOffReply);
    QFETCH(int, versionAttempts);
    QFETCH(int, exit);
    QFETCH(QString, diagnosis);
    QFETCH(QStringList, lines);
    SimProfile profile = steadyUnit();
    profile.devices[0].failVersionAttempts = versionAttempts;
    if (!powerOffReply.isEmpty())
        profile.devices[0].replies.insert("WORKGSM=0;$", powerOffReply);
    CheckRun c(profile);
    QCOMPARE(c.run(quickLimits()), exit);
    const auto record = readRecord(c.path);
    QVERIFY2(diagnoses(record).contains(diagnosis), qPrintable(diagnoses(record).join(QLatin1Char('\n'))));
    for (const QString &l : lines)
        QVERIFY2(c.out.contains(l), qPrintable(c.out));
    validate(c.path);
}

void CheckTest::bridgeTextsAreWindows1251()
{
    // "12345Ж" as the bridge lists it: Ж is 0xC6 in Windows-1251.
    CheckRun c(profileWith([](SimDeviceProfile &d) { d.serial = "12345\xC6"; }));
    QCOMPARE(c.run(quickLimits()), int(ProductionCheck::Pass));
    const QJsonObject dut =
        runArtifact(readRecord(c.path), QStringLiteral("testRunStart")).value(QLatin1String("dutInfo")).toObject();
    QCOMPARE(dut.value(QLatin1String("dutInfoId")).toString(), QStringLiteral("12345"));
    QCOMPARE(dut.value(QLatin1String("hardwareInfos")).toArray().at(0).toObject().value(QLatin1String("serialNumber")).toString(),
             QStringLiteral("12345Ж"));
    validate(c.path);
}

void CheckTest::signalDuringALongPhaseEndsItWithinATick()
{
    CheckRun c(steadyUnit());
    CheckLimits limits = CheckLimits::defaults();
    // An hour-long phase, so only the signal can end it.
    limits.phases[0].seconds = 3600;
    int reads = 0;
    std::int64_t signalledAt = -1;
    const int exit = c.run(limits, {}, [&](ProductionCheck &check) {
        // A signal after ten ticks of the hour-long phase.
        c.bench->clock.onBlock = [&] {
            // The 20th blocking read; two reads fall in each tick here, so this is about the tenth
            // tick.
            if (++reads == 20) {
                signalledAt = c.bench->clock.now;
                check.interrupt();
            }
        };
    });
    QCOMPARE(exit, int(ProductionCheck::CouldNotCheck));
    const auto record = readRecord(c.path);
    QCOMPARE(stepNames(record), (QStringList{QStringLiteral("Версия прошивки"), QStringLiteral("Входы и выходы, фаза 1"),
                                             QStringLiteral("Отключение модуля GSM")}));
    // What was sampled is kept, and not judged as passing.
    const QList<double> supply = seriesValues(record, QStringLiteral("1-supply"));
    // About ten ticks were sampled before the signal. The range allows one either side.
    QVERIFY2(supply.size() >= 9 && supply.size() <= 11, qPrintable(QString::number(supply.size())));
    // An interrupted phase judges its items UNKNOWN, neither PASS nor FAIL.
    QVERIFY(diagnoses(record).contains(QStringLiteral("supply-interrupted: UNKNOWN")));
    QVERIFY(diagnoses(record).contains(QStringLiteral("backup-interrupted: UNKNOWN")));
    // The phase ended within a tick of the signal; power off took its own time.
    QVERIFY(signalledAt > 0);
    // At most one 200 ms tick after the signal, plus the 4000 ms allowed for power off.
    QVERIFY2(c.bench->clock.now - signalledAt < 200 + 4000, qPrintable(QString::number(c.bench->clock.now - signalledAt)));
    QCOMPARE(runArtifact(record, QStringLiteral("error")).value(QLatin1String("symptom")).toString(),
             QStringLiteral("interrupted"));
    QVERIFY2(c.out.contains(QStringLiteral("STOP  Входы и выходы, фаза 1  ")), qPrintable(c.out));
    QVERIFY2(c.err.startsWith(QStringLiteral("kestrelontest: stopping after the step in progress")), qPrintable(c.err));
    // A first signal still switches the modem off.
    QVERIFY(c.bench->written().contains("WORKGSM=0;$"));
    validate(c.path);
}

void CheckTest::secondSignalStopsAtOnceWithoutPowerOff()
{
    CheckRun c(steadyUnit());
    const int exit = c.run(quickLimits(), {}, [&c](ProductionCheck &check) {
        c.bench->clock.onPause = [&check](int ms) {
            // Two interrupts in a row. The second makes the check exit at once through its exit
            // callback, which sets exitedWith.
            if (ms == 12000) {
                check.interrupt();
                check.interrupt();
            }
        };
    });
    QCOMPARE(c.exitedWith, int(ProductionCheck::CouldNotCheck));
    QCOMPARE(exit, int(ProductionCheck::CouldNotCheck));
    const auto record = readRecord(c.path);
    QCOMPARE(stepNames(record), (QStringList{QStringLiteral("Версия прошивки"), QStringLiteral("Входы и выходы, фаза 1"),
                                             QStringLiteral("Включение модуля GSM")}));
    QCOMPARE(runArtifact(record, QStringLiteral("error")).value(QLatin1String("symptom")).toString(),
             QStringLiteral("aborted"));
    // Even after an abort the record's last artifact is the run end.
    QVERIFY(record.constLast().value(QLatin1String("testRunArtifact")).toObject().contains(QLatin1String("testRunEnd")));
    // No power-off command was written.
    QVERIFY(!c.bench->written().contains("WORKGSM=0;$"));
    QVERIFY2(c.err.contains(QStringLiteral("stopped at once, without power off")), qPrintable(c.err));
    validate(c.path);
}

void CheckTest::recordThatCannotBeWrittenStopsTheCheck()
{
    // The file system takes the record's first 6000 bytes and no more, as a
    // full disk would.
    CheckRun c(steadyUnit());
    // With SIGXFSZ ignored, a write past the size limit fails with EFBIG ("File too large")
    // instead of killing the test process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // A 6000-byte soft limit on every file this process writes.
    small.rlim_cur = 6000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the signal are restored right after the run, before any comparison that could
    // return early and leave them in place for later tests.
    const int exit = c.run(CheckLimits::defaults());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    QCOMPARE(exit, int(ProductionCheck::CouldNotCheck));
    QVERIFY2(!c.out.contains(QStringLiteral("PASS 12345")), qPrintable(c.out));
    // The output's last line names the record and the write error.
    QVERIFY2(c.out.endsWith(QStringLiteral("ERROR 12345: record %1: File too large\n").arg(c.path)), qPrintable(c.out));
    // Stopped at once, in the phase, and the modem switched off.
    QVERIFY2(c.bench->clock.now < 5000 + 4000, qPrintable(QString::number(c.bench->clock.now)));
    QVERIFY(c.bench->written().contains("WORKGSM=0;$"));
    // The power-on command never went out, so the walk stopped in the phase.
    QVERIFY(!c.bench->written().contains("WORKGSM=1;$"));
}

void CheckTest::benchSessionRecordsEachUnit()
{
    QTemporaryDir data;
    // Bench records are written under XDG_DATA_HOME, so they go into this temporary directory.
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    Bench b(steadyUnit());
    const auto now = [&b] { return QDateTime(QDate(2026, 12, 13), QTime(10, 0), QTimeZone::utc()).addMSecs(b.clock.now); };
    QStringList said;
    // Problems writing the record are reported through this callback. This test expects none.
    BenchRecord record(now, QStringLiteral("kestrelontest"), [&said](const QString &l) { said << l; });
    TKestrelontest &w = b.window();
    // The window writes to the record through this pointer, which it does not own. It is cleared
    // before the record goes out of scope.
    w.FRecord = &record;
    b.clock.ticks = w.Timer1;
    // Start-up detection finds the unit and opens its record.
    QCoreApplication::processEvents(); // start-up detection
    const QString first = record.path();
    // Named by the unit and the start to the millisecond.
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/kestrelon/records/12345/2026-12-13T10-00-00\\.\\d{3}Z-bench\\.jsonl$")
                                    .arg(QRegularExpression::escape(data.path())))
                 .match(first)
                 .hasMatch(),
             qPrintable(first));

    // A minute of steady polling stays small: an element when a value
    // changes and at least every 10 s.
    w.WorkBox->setChecked(true);
    // One virtual minute of polling on Timer1.
    b.clock.pause(60000);
    w.WorkBox->setChecked(false);
    const std::int64_t stoppedAt = b.clock.now;
    // The clock moves 5 s before the next step, so polling's end time can be told apart from that
    // step's start.
    b.clock.now += 5000;
    // Button 5 runs the network registration check.
    stepButton(w, 5)->click();

    // Another unit: a new record, the first one ended.
    b.sim.unplug(0);
    SimDeviceProfile other = steadyUnit().devices[0];
    other.serial = "54321";
    b.sim.plug(other);
    QCoreApplication::postEvent(&w, new DeviceChangeEvent);
    QCoreApplication::processEvents();
    // The new unit gets its own record. The first one was ended when the unit changed.
    QVERIFY(record.path().contains(QStringLiteral("/records/54321/")));
    record.finish();
    w.FRecord = nullptr;

    const auto log = readRecord(first);
    QCOMPARE(stepNames(log), (QStringList{QStringLiteral("Опрос входов и выходов"), QStringLiteral("Проверка регистрации в сети")}));
    // Polling's step ended when the test was switched off, not when the next step began.
    for (const QJsonObject &a : log) {
        const QJsonObject step = a.value(QLatin1String("testStepArtifact")).toObject();
        // Step id "0" is the first step, polling. Its end is stamped at the moment polling was
        // switched off.
        if (step.contains(QLatin1String("testStepEnd")) && step.value(QLatin1String("testStepId")).toString() == QLatin1String("0"))
            QCOMPARE(QDateTime::fromString(a.value(QLatin1String("timestamp")).toString(), Qt::ISODateWithMs),
                     QDateTime(QDate(2026, 12, 13), QTime(10, 0), QTimeZone::utc()).addMSecs(stoppedAt));
    }
    const QList<double> supply = seriesValues(log, QStringLiteral("0-supply"));
    // One element at the start and at least one per 10 s over 60 s makes 6, or 7 if the end also
    // adds one.
    QVERIFY2(supply.size() >= 6 && supply.size() <= 7, qPrintable(QString::number(supply.size())));
    QCOMPARE(supply.constFirst(), double(TKestrelontest::SupplyVoltsFromRaw(600)));
    // The modem was never switched on: registration fails, and so the session.
    QCOMPARE(diagnoses(log), QStringList{QStringLiteral("lamp-red: FAIL")});
    QStringList lines;
    for (const QJsonObject &l : stepArtifacts(log, QStringLiteral("log")))
        lines << l.value(QLatin1String("message")).toString();
    // Each log message is a transcript line, matching every line of the transcript but its first.
    QCOMPARE(lines, w.GSMMemo->toPlainText().split(QLatin1Char('\n')).mid(1));
    QCOMPARE(runArtifact(log, QStringLiteral("testRunEnd")).value(QLatin1String("result")).toString(), QStringLiteral("FAIL"));
    QVERIFY(said.isEmpty());
    validate(first);
    // Both records, the first unit's and the second's, must pass the schema check.
    validate(record.path());
}

void CheckTest::benchRecordThatCannotBeWrittenIsSaidOnce()
{
    QTemporaryDir data;
    // A file where the records' directory would be.
    QFile blocker(data.filePath(QStringLiteral("kestrelon")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    Bench b(steadyUnit());
    BenchRecord record([] { return QDateTime::currentDateTimeUtc(); }, QString(),
                       [&b](const QString &l) { b.window().LogDebug(1, "%s", l.toUtf8().constData()); });
    TKestrelontest &w = b.window();
    w.FRecord = &record;
    b.clock.ticks = w.Timer1;
    QCoreApplication::processEvents();
    w.WorkBox->setChecked(true);
    b.clock.pause(2000);
    w.WorkBox->setChecked(false);
    stepButton(w, 2)->click();
    w.FRecord = nullptr;
    const QString debug = w.DebugMemo->toPlainText();
    // Polling and the step both tried to write, yet the failure is reported once.
    QCOMPARE(debug.count(QStringLiteral("Протокол не записывается")), 1);
    // The bench went on: polling and the step ran.
    QVERIFY(w.GSMMemo->toPlainText().contains(QStringLiteral("Проверка статуса PIN")));
    // The voltage panel shows the raw 600 counts, so polling went on.
    QVERIFY(w.VoltagePanel->text().startsWith(QStringLiteral("600 ")));
}

// A bench step's verdict is the lamps it paints: the status check that finds
// the SIM asking for its PIN leaves them red; PIN entry's own status check
// turns them green, and the record says so of that step too.
void CheckTest::benchStepVerdictIsItsLamps()
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    Bench b(steadyUnit());
    const auto now = [&b] { return QDateTime(QDate(2026, 12, 13), QTime(10, 0), QTimeZone::utc()).addMSecs(b.clock.now); };
    BenchRecord record(now, QStringLiteral("kestrelontest"), [](const QString &) {});
    TKestrelontest &w = b.window();
    w.FRecord = &record;
    QCoreApplication::processEvents(); // start-up detection
    // Power on, the PIN status check, then PIN entry, which runs its own status check.
    for (const int button : {1, 2, 3})
        stepButton(w, button)->click();
    // After PIN entry the status lamps are green again.
    QVERIFY(isGreen(w.Mode2) && isGreen(w.Mode3));
    const QString path = record.path();
    record.finish();
    w.FRecord = nullptr;
    const auto log = readRecord(path);
    QCOMPARE(stepNames(log), (QStringList{QStringLiteral("Включение модуля GSM"), QStringLiteral("Проверка статуса PIN"),
                                          QStringLiteral("Ввод PIN"), QStringLiteral("Проверка статуса PIN")}));
    QCOMPARE(diagnoses(log), (QStringList{QStringLiteral("lamp-green: PASS"), QStringLiteral("lamp-red: FAIL"),
                                          QStringLiteral("lamp-green: PASS"), QStringLiteral("lamp-green: PASS")}));
    validate(path);
}

// A unit that left during a bench step, even one back before the step read
// again, leaves that step in error whatever its lamps show; another device
// coming costs the step nothing.
void CheckTest::benchStepTheUnitLeftIsAnError_data()
{
    // Each row gives a disturbance during power on and the step end it must leave behind.
    QTest::addColumn<int>("blip"); // 0: out and back, 1: out for good, 2: another unit plugged in
    QTest::addColumn<QString>("end");
    QTest::newRow("out and back before the read") << 0 << QStringLiteral("ERROR unit-lost");
    QTest::newRow("out for good, the unplug names no device") << 1 << QStringLiteral("ERROR unit-lost");
    QTest::newRow("another unit plugged in") << 2 << QStringLiteral("COMPLETE lamp-green");
}

void CheckTest::benchStepTheUnitLeftIsAnError()
{
    QFETCH(int, blip);
    QFETCH(QString, end);
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    Bench b(steadyUnit());
    const auto now = [&b] { return QDateTime(QDate(2026, 12, 13), QTime(10, 0), QTimeZone::utc()).addMSecs(b.clock.now); };
    // Lets the record list the unit bridges the driver sees, so it can tell when its unit is gone
    // even though no notification names it.
    BenchRecord record(now, QStringLiteral("kestrelontest"), [](const QString &) {},
                       [&b] { return units::unitBridges(b.driver); });
    TKestrelontest &w = b.window();
    w.FRecord = &record;
    // Every plug and unplug posts a device-change event to the window.
    b.sim.setPlugListener(
        [&w](const QByteArray &serial) { QCoreApplication::postEvent(&w, new DeviceChangeEvent(serial)); });
    QCoreApplication::processEvents(); // start-up detection
    const QString path = record.path();
    const QString step = QStringLiteral("Включение модуля GSM");
    bool done = false;
    // At the first block in power on: row 0 unplugs the unit and plugs it back, row 1 only unplugs
    // it, and row 2 plugs in a second unit without touching the first. The events are then
    // delivered at once.
    b.clock.onBlock = [&] {
        if (done || gsmStepNow(w) != step)
            return;
        done = true;
        SimDeviceProfile other = steadyUnit().devices[0];
        if (blip == 2) {
            other.serial = "54321";
        } else {
            b.sim.unplug(0);
        }
        if (blip != 1)
            b.sim.plug(other);
        QCoreApplication::sendPostedEvents(&w, DeviceChangeEvent::type());
    };
    stepButton(w, 1)->click();
    // Cleared before the locals it captures go out of scope.
    b.clock.onBlock = {};
    QVERIFY(done);
    record.finish();
    w.FRecord = nullptr;
    b.sim.setPlugListener({});

    QString id, status, symptom, verdict;
    // Skips artifacts until the step starts, then joins that step's end status, error symptom and
    // diagnosis verdict. With one of each, an error gives "ERROR unit-lost" and a clean step gives
    // "COMPLETE lamp-green".
    for (const QJsonObject &a : readRecord(path)) {
        const QJsonObject s = a.value(QLatin1String("testStepArtifact")).toObject();
        if (s.value(QLatin1String("testStepStart")).toObject().value(QLatin1String("name")) == step)
            id = s.value(QLatin1String("testStepId")).toString();
        if (id.isEmpty() || s.value(QLatin1String("testStepId")).toString() != id)
            continue;
        status += s.value(QLatin1String("testStepEnd")).toObject().value(QLatin1String("status")).toString();
        symptom += s.value(QLatin1String("error")).toObject().value(QLatin1String("symptom")).toString();
        verdict += s.value(QLatin1String("diagnosis")).toObject().value(QLatin1String("verdict")).toString();
    }
    QCOMPARE(status + QLatin1Char(' ') + symptom + verdict, end);
    validate(path);
}

// Creates the application the widgets need and runs every test slot. The moc include supplies the
// Q_OBJECT code for a class declared in this file.
QTEST_MAIN(CheckTest)
#include "tst_check.moc"
