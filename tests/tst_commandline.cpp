// The command line: what each option does, and every mistake refused in one
// line before anything starts.
#include "entry/CommandLine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/resource.h>
#include <sys/stat.h>

// Qt Test case for the program's command line. The table-driven tests call parseCommandLine
// directly and read the returned variant. The other tests start the built program as a child
// process and check its exit code, standard output and standard error. initTestCase must run
// first, since every row reads the fixture files it writes into tmp.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void programStopsBeforeAnyWindow_data();
    void programStopsBeforeAnyWindow();
    void twoChecksOfOneUnitKeepTwoRecords();
    void closedOutputStopsTheCheck_data();
    void closedOutputStopsTheCheck();
    void fullDiskStopsTheCheck();
    void fileSizeLimitStopsTheCheck();
    void reportFiles_data();
    void reportFiles();
    void reportToFullStandardOutput();

private:
    // Holds every fixture for the whole run. QTemporaryDir removes it with its contents when the
    // test object is destroyed, so no fixture outlives the tests.
    QTemporaryDir tmp;
    // Paths inside tmp, set by initTestCase. The _data functions build their rows from these
    // paths, so the paths must be set before any row is made. Each name says what the file holds:
    // a profile cut off mid-object, one valid device, a misspelt key, exactly 1 MiB, one byte
    // over, a named pipe, no serial, a limits file with an unknown key, a valid one, and plugged
    // spans that overlap.
    QString badProfile, goodProfile, misspeltProfile, fullProfile, oversizeProfile, pipe, noUnitProfile, badLimits,
        goodLimits, overlapProfile;
    // A check that fails in its first second and goes straight to power off.
    QString quickFail;
    // A slots file with one port-to-label entry. It is the valid input for the --station --slots
    // rows.
    QString slotsFile;
    // QFINDTESTDATA finds this fixture next to the test sources or binary. A passing check record,
    // used as the --report input that should produce an HTML page.
    QString record = QFINDTESTDATA("records/check-pass.jsonl");
};

// Writes every fixture once, before the first test function. QVERIFY returns early on a failed
// open, and Qt Test then skips the whole case instead of running rows against missing files.
void CommandLineTest::initTestCase()
{
    // The help and version rows expect these values in the text, as "Usage: kestrelontest
    // [options]" and "kestrelontest 1.0.0".
    QCoreApplication::setApplicationName(QStringLiteral("kestrelontest"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    badProfile = tmp.filePath(QStringLiteral("bad.json"));
    goodProfile = tmp.filePath(QStringLiteral("good.json"));
    QFile bad(badProfile), good(goodProfile);
    // bad and good are never closed by hand. Their destructors flush them when initTestCase
    // returns, which happens before any test reads them.
    QVERIFY(bad.open(QIODevice::WriteOnly) && good.open(QIODevice::WriteOnly));
    bad.write("{\n  \"devices\": [\n    { \"serial\": 12 \n");
    good.write("{ \"devices\": [ { \"serial\": \"777\" } ] }");
    misspeltProfile = tmp.filePath(QStringLiteral("misspelt.json"));
    QFile misspelt(misspeltProfile);
    QVERIFY(misspelt.open(QIODevice::WriteOnly));
    // "serail" instead of "serial" tests that unknown keys are refused, with the path to the key,
    // rather than ignored.
    misspelt.write(R"({ "devices": [ { "serail": "777" } ] })");
    // A profile may have 1 MiB, to the byte.
    const QByteArray oneMiB = QByteArray(R"({ "devices": [ { "serial": "1048576" } ] })").leftJustified(1 << 20, ' ');
    // oneMiB is a valid profile padded with spaces to 1 << 20 = 1048576 bytes. The serial
    // "1048576" shows that the full file was parsed. oversize adds one space, giving 1048577
    // bytes, which must be refused.
    fullProfile = tmp.filePath(QStringLiteral("full.json"));
    oversizeProfile = tmp.filePath(QStringLiteral("oversize.json"));
    QFile full(fullProfile), oversize(oversizeProfile);
    QVERIFY(full.open(QIODevice::WriteOnly) && oversize.open(QIODevice::WriteOnly));
    // QCOMPARE on the write counts confirms the sizes on disk, so the boundary rows really test
    // 1048576 against 1048577 bytes.
    QCOMPARE(full.write(oneMiB), qint64(1 << 20));
    QCOMPARE(oversize.write(oneMiB + ' '), qint64((1 << 20) + 1));
    noUnitProfile = tmp.filePath(QStringLiteral("no-unit.json"));
    badLimits = tmp.filePath(QStringLiteral("limits.json"));
    QFile noUnit(noUnitProfile), limits(badLimits);
    QVERIFY(noUnit.open(QIODevice::WriteOnly) && limits.open(QIODevice::WriteOnly));
    // A device with a description and no serial. A check on this profile must report that no unit
    // is plugged in.
    noUnit.write(R"({ "devices": [ { "description": "FT232R USB UART" } ] })");
    // "failfast" in lower case. goodLimits below spells it "failFast", so refusing this file shows
    // that limit keys are matched with their case.
    limits.write(R"({ "failfast": false })");
    quickFail = tmp.filePath(QStringLiteral("quick-fail.json"));
    QFile quick(quickFail);
    QVERIFY(quick.open(QIODevice::WriteOnly));
    // One phase of one second with a supply maximum of 1. The simulated unit fails it at once,
    // giving a short check that ends in FAIL.
    quick.write(R"({ "phases": [ { "seconds": 1, "limits": { "supply": { "max": 1 } } } ] })");
    // Closed explicitly because quickFail is also read by child processes. The same holds for
    // slotsFile below.
    quick.close();
    slotsFile = tmp.filePath(QStringLiteral("slots.json"));
    QFile slots_(slotsFile);
    QVERIFY(slots_.open(QIODevice::WriteOnly));
    slots_.write(R"({ "slots": [ { "port": "1-1.2", "label": "1" } ] })");
    slots_.close();
    goodLimits = tmp.filePath(QStringLiteral("good-limits.json"));
    QFile good2(goodLimits);
    QVERIFY(good2.open(QIODevice::WriteOnly));
    good2.write(R"({ "failFast": false })");
    overlapProfile = tmp.filePath(QStringLiteral("overlap.json"));
    QFile overlap(overlapProfile);
    QVERIFY(overlap.open(QIODevice::WriteOnly));
    // The second span starts at 5, before the first ends at 10. The --station --no-window row
    // expects this refused with the path devices[0].plugged[1].
    overlap.write(R"({ "devices": [ { "plugged": [ { "in": 0, "out": 10 }, { "in": 5 } ] } ] })");
    pipe = tmp.filePath(QStringLiteral("pipe.json"));
    // A FIFO that nobody writes to. Opening it for reading would block, so the rows that name it
    // check that the program refuses it by its file type without opening it.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
}

namespace {
// How the line ends: a mode run, help or version printed, or a refusal.
enum class Result { Run, Exit, Error };

// Maps the parsed variant onto the three outcomes. Both --help and --version arrive as
// HelpRequest, so both count as Exit. said is left untouched for any mode that runs, so it stays
// empty and matches an empty expected message.
Result resultOf(const CommandLine &line, QString &said)
{
    if (const auto *help = std::get_if<HelpRequest>(&line)) {
        said = help->text;
        return Result::Exit;
    }
    if (const auto *error = std::get_if<CommandLineError>(&line)) {
        said = error->message;
        return Result::Error;
    }
    return Result::Run;
}

// --simulate of the modes that run on a bench.
const std::optional<Simulation> *simulationOf(const CommandLine &line)
{
    if (const auto *window = std::get_if<WindowMode>(&line))
        return &window->bench.simulation;
    if (const auto *check = std::get_if<CheckMode>(&line))
        return &check->bench.simulation;
    if (const auto *station = std::get_if<StationMode>(&line))
        return &station->simulation;
    return nullptr;
}

// The raw --unit bytes for window and check modes, and empty for every other mode. Station mode
// refuses --unit, so it has nothing to return here.
QByteArray unitOf(const CommandLine &line)
{
    if (const auto *window = std::get_if<WindowMode>(&line))
        return window->bench.unit;
    if (const auto *check = std::get_if<CheckMode>(&line))
        return check->bench.unit;
    return {};
}
} // namespace

// One row per command line. The message column is compared as a prefix, so a row may check only
// the start of a message whose tail comes from the operating system. The serial column is filled
// only when the line should run with a simulated profile.
void CommandLineTest::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message"); // start of the message
    QTest::addColumn<QString>("serial");  // of the simulated unit, when it runs simulated
    // Result is an enum class with no Qt metatype, so the table stores it as int, and parse()
    // casts back to compare.
    const int Run = int(Result::Run), Exit = int(Result::Exit), Error = int(Result::Error);
    // The first element stands for the program name. The parser must skip it, as with a real argv.
    const QString p = QStringLiteral("kestrelontest");
    QTest::newRow("nothing: real bridges") << QStringList{p} << Run << QString() << QString();
    // --simulate with no file uses a built-in profile whose first device has serial 12345. Rows
    // further down that check a simulated unit expect the same serial.
    QTest::newRow("--simulate: the built-in unit") << QStringList{p, "--simulate"} << Run << QString() << "12345";
    QTest::newRow("--simulate=FILE") << QStringList{p, "--simulate=" + goodProfile} << Run << QString() << "777";
    QTest::newRow("--help") << QStringList{p, "--help"} << Exit << "Usage: kestrelontest [options]\n" << QString();
    QTest::newRow("-h") << QStringList{p, "-h"} << Exit << "Usage: kestrelontest [options]\n" << QString();
    QTest::newRow("--version") << QStringList{p, "--version"} << Exit << "kestrelontest 1.0.0\n" << QString();
    QTest::newRow("unknown option") << QStringList{p, "--frobnicate"} << Error << "Unknown option 'frobnicate'."
                                    << QString();
    QTest::newRow("stray argument") << QStringList{p, "extra"} << Error << "unexpected argument: extra" << QString();
    QTest::newRow("--trace without a file") << QStringList{p, "--trace"} << Error << "Missing value after '--trace'."
                                            << QString();
    QTest::newRow("--simulate= without a file") << QStringList{p, "--simulate="} << Error
                                                << "--simulate= needs a profile file" << QString();
    QTest::newRow("profile missing") << QStringList{p, "--simulate=" + tmp.filePath("none.json")} << Error
                                     << "cannot read " + tmp.filePath("none.json") << QString();
    QTest::newRow("profile that does not parse: line and column")
        << QStringList{p, "--simulate=" + badProfile} << Error << badProfile + ": line 4, column 1" << QString();
    QTest::newRow("profile of 1 MiB") << QStringList{p, "--simulate=" + fullProfile} << Run << QString() << "1048576";
    QTest::newRow("profile of 1 MiB and a byte: refused")
        << QStringList{p, "--simulate=" + oversizeProfile} << Error
        << "cannot read " + oversizeProfile + ": larger than the 1 MiB a profile may have" << QString();
    QTest::newRow("profile that is a directory") << QStringList{p, "--simulate=" + tmp.path()} << Error
                                                 << "cannot read " + tmp.path() + ": a directory, not a regular file"
                                                 << QString();
    QTest::newRow("profile with a misspelt key: the file and the spot")
        << QStringList{p, "--simulate=" + misspeltProfile} << Error
        << misspeltProfile + ": devices[0].serail: unknown key" << QString();
    // A missing limits file is refused while parsing, even for --check. Only the path and the
    // colon are compared, because the reason text after them comes from the operating system.
    QTest::newRow("--check with a limits file missing")
        << QStringList{p, "--check", "--limits", tmp.filePath("none.json"), "--record", "-"} << Error
        << tmp.filePath("none.json") + ": " << QString();
    QTest::newRow("--limits without --check") << QStringList{p, "--limits", "x.json"} << Error
                                              << "--limits goes with --check" << QString();
    QTest::newRow("--record without --check") << QStringList{p, "--record", "x.jsonl"} << Error
                                              << "--record goes with --check" << QString();
    QTest::newRow("--report with an empty path") << QStringList{p, "--report", ""} << Error
                                                 << "--report needs a record file" << QString();
    QTest::newRow("-o without --report") << QStringList{p, "-o", "x.html"} << Error << "-o goes with --report" << QString();
    QTest::newRow("--report with --check") << QStringList{p, "--report", "x.jsonl", "--check"} << Error
                                           << "--report takes only -o beside it" << QString();
    QTest::newRow("--summary: the records directory") << QStringList{p, "--summary"} << Run << QString() << QString();
    QTest::newRow("--summary of folders and files, a period, a page")
        << QStringList{p, "--summary", "a", "b.jsonl", "--since", "2026-12-01", "--until", "2026-12-31", "-o", "s.html"}
        << Run << QString() << QString();
    QTest::newRow("a folder without --summary") << QStringList{p, "records"} << Error << "unexpected argument: records"
                                                << QString();
    QTest::newRow("--since without --summary") << QStringList{p, "--since", "2026-12-01"} << Error
                                               << "--since goes with --summary" << QString();
    QTest::newRow("--until with --report") << QStringList{p, "--report", "x.jsonl", "--until", "2026-12-01"} << Error
                                           << "--until goes with --summary" << QString();
    // A time after the day is refused, not truncated, so --since and --until take only a plain
    // day.
    QTest::newRow("--since as a date and time") << QStringList{p, "--summary", "--since", "2026-12-01T08:00"} << Error
                                                << "--since needs a day as YYYY-MM-DD, not \"2026-12-01T08:00\""
                                                << QString();
    // The date is well formed but names a day the calendar lacks, so the check validates the day
    // as well as the shape.
    QTest::newRow("--until of a day that is none") << QStringList{p, "--summary", "--until", "2026-02-30"} << Error
                                                   << "--until needs a day as YYYY-MM-DD, not \"2026-02-30\""
                                                   << QString();
    // The two days are each valid but in the wrong order, which is refused with both values named.
    QTest::newRow("--since after --until")
        << QStringList{p, "--summary", "--since", "2026-12-14", "--until", "2026-12-13"} << Error
        << "--since 2026-12-14 is after --until 2026-12-13" << QString();
    // The message lists every option summary accepts beside it. Any other option, here --check, is
    // refused.
    QTest::newRow("--summary with --check") << QStringList{p, "--summary", "--check"} << Error
                                            << "--summary takes only folders, record files, --store, --since, --until, "
                                               "--target, --capability-target, --all-units, --identities and -o beside it"
                                            << QString();
    QTest::newRow("--summary with its targets and every unit")
        << QStringList{p, "--summary", "--target", "95", "--capability-target", "1.67", "--all-units"} << Run << QString()
        << QString();
    // --target is a percentage, so 101 is out of range. The --capability-target row below shows
    // that a non-number is refused with the same range wording.
    QTest::newRow("--target beyond 100 %") << QStringList{p, "--summary", "--target", "101"} << Error
                                           << "--target needs a number from 0 to 100, not \"101\"" << QString();
    QTest::newRow("--capability-target not a number") << QStringList{p, "--summary", "--capability-target", "high"}
                                                      << Error
                                                      << "--capability-target needs a number from 0 to 100, not \"high\""
                                                      << QString();
    QTest::newRow("--all-units without --summary") << QStringList{p, "--all-units"} << Error
                                                   << "--all-units goes with --summary" << QString();
    QTest::newRow("--summary and --report") << QStringList{p, "--summary", "--report", "x.jsonl"} << Error
                                            << "--report takes only -o beside it" << QString();
    QTest::newRow("--summary with the identities as CSV")
        << QStringList{p, "--summary", "--identities", "ids.csv", "-o", "s.html"} << Run << QString() << QString();
    QTest::newRow("--identities without --summary") << QStringList{p, "--identities", "ids.csv"} << Error
                                                    << "--identities goes with --summary" << QString();
    QTest::newRow("--identities with an empty file") << QStringList{p, "--summary", "--identities", ""} << Error
                                                     << "--identities needs a file" << QString();
    // "-" means standard output. Without -o the summary text also goes there, and with "-o -" its
    // page does. Both rows are refused, and only "-o" with a file clears the clash.
    QTest::newRow("--identities - beside the text") << QStringList{p, "--summary", "--identities", "-"} << Error
        << "--identities - and the summary both need standard output: give -o a file" << QString();
    QTest::newRow("--identities - beside the page on standard output")
        << QStringList{p, "--summary", "--identities", "-", "-o", "-"} << Error
        << "--identities - and the summary both need standard output: give -o a file" << QString();
    // Identical strings for both outputs are refused, so one write cannot overwrite the other.
    QTest::newRow("--identities and -o the same file")
        << QStringList{p, "--summary", "--identities", "s.html", "-o", "s.html"} << Error
        << "--identities and -o name the same file" << QString();
    QTest::newRow("--summary with an empty -o") << QStringList{p, "--summary", "-o", ""} << Error << "-o needs a file"
                                                << QString();
    // 64 characters is too long to be the serial of a USB bridge, so the line is refused before
    // any device is looked up.
    QTest::newRow("--unit of 64 characters") << QStringList{p, "--unit", QString(64, QLatin1Char('7'))} << Error
                                             << "--unit needs the serial of a USB bridge" << QString();
    QTest::newRow("--unit in the window") << QStringList{p, "--unit", "FT6ZK1QW", "--simulate"} << Run << QString()
                                          << "12345";
    // The serial is passed as Windows-1251 bytes. "€" exists in that encoding, so the line runs.
    // "✓" has no byte there, so no bridge could carry it, and the next row refuses it.
    QTest::newRow("--unit taken as Windows-1251 bytes")
        << QStringList{p, "--unit", QStringLiteral("12345€€")} << Run << QString() << QString();
    QTest::newRow("--unit with a character of no Windows-1251 byte")
        << QStringList{p, "--unit", QStringLiteral("12345✓")} << Error
        << QStringLiteral("--unit 12345✓: no USB bridge has a serial with this character") << QString();
    QTest::newRow("--station on the simulated bench with limits")
        << QStringList{p, "--station", "--no-window", "--simulate=" + goodProfile, "--limits", goodLimits} << Run
        << QString() << "777";
    QTest::newRow("--station with --check") << QStringList{p, "--station", "--check"} << Error
                                            << "--station takes only --limits, --simulate, --store and --no-window beside it"
                                            << QString();
    // Station mode checks every unit it finds, so naming one with --unit is refused along with the
    // other check-only options.
    QTest::newRow("--station with --unit: it checks every unit")
        << QStringList{p, "--station", "--unit", "12345"} << Error
        << "--station takes only --limits, --simulate, --store and --no-window beside it" << QString();
    QTest::newRow("--station with --record") << QStringList{p, "--station", "--record", "x.jsonl"} << Error
                                             << "--station takes only" << QString();
    QTest::newRow("--station with --trace") << QStringList{p, "--station", "--trace", "wire.log"} << Error
                                            << "--station takes only" << QString();
    // The same lower-case "failfast" file is refused in station mode too, so limits are validated
    // whichever mode reads them.
    QTest::newRow("--station with a bad limits file")
        << QStringList{p, "--station", "--limits", badLimits} << Error << badLimits + ": failfast: unknown key"
        << QString();
    QTest::newRow("--report with --station") << QStringList{p, "--report", "x.jsonl", "--station"} << Error
                                             << "--report takes only -o beside it" << QString();
    QTest::newRow("--station with its slots, full screen, quiet")
        << QStringList{p, "--station", "--slots", slotsFile, "--fullscreen", "--quiet", "--simulate=" + goodProfile}
        << Run << QString() << "777";
    QTest::newRow("--slots without --station") << QStringList{p, "--slots", slotsFile} << Error
                                               << "--slots goes with the window of --station" << QString();
    QTest::newRow("--fullscreen without a window") << QStringList{p, "--station", "--no-window", "--fullscreen"} << Error
                                                   << "--fullscreen goes with the window of --station" << QString();
    // A valid profile used as a slots file fails at its first key. The message quotes the
    // structure the slots file was expected to start with.
    QTest::newRow("--slots of a bad file") << QStringList{p, "--station", "--slots", goodProfile} << Error
                                           << goodProfile + ": expected { \"slots\"" << QString();
    QTest::newRow("--port with --check") << QStringList{p, "--check", "--port", "1-1.2", "--simulate"} << Run
                                         << QString() << "12345";
    QTest::newRow("--port without --check") << QStringList{p, "--port", "1-1.2"} << Error << "--port goes with --check"
                                            << QString();
    QTest::newRow("--no-window without --station") << QStringList{p, "--no-window"} << Error
                                                   << "--no-window goes with --station" << QString();
    QTest::newRow("--progress without --check") << QStringList{p, "--progress=json"} << Error
                                                << "--progress goes with --check" << QString();
    QTest::newRow("--progress=json with --check") << QStringList{p, "--check", "--progress=json", "--simulate"} << Run
                                                  << QString() << "12345";
    QTest::newRow("--progress in another form") << QStringList{p, "--check", "--progress=xml"} << Error
                                                << "--progress takes json, not \"xml\"" << QString();
    QTest::newRow("--progress without its form") << QStringList{p, "--check", "--progress"} << Error
                                                 << "Missing value after '--progress'." << QString();
    // --progress=json and "--record -" would both write lines to standard output and mix them, so
    // the pair is refused.
    QTest::newRow("--progress=json and the record on standard output")
        << QStringList{p, "--check", "--progress=json", "--record", "-"} << Error
        << "--progress=json and --record - both need standard output" << QString();
    // Parsing only records the trace path. Creating the file happens later, so a path in a missing
    // directory still parses; the process row for the same path then expects a refusal.
    QTest::newRow("--trace: parsed, not created")
        << QStringList{p, "--trace", tmp.filePath("no/such/dir/trace")} << Run << QString() << QString();
}

// For each row this checks the outcome, the message prefix, and that an error fits on one line.
// For lines that run, it also checks the simulated serial, the summary fields and the --unit
// bytes.
void CommandLineTest::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(QString, serial);
    const CommandLine options = parseCommandLine(arguments);
    QString said;
    QCOMPARE(int(resultOf(options, said)), result);
    // An empty expected message is a prefix of anything, so for Run rows this check always passes.
    QVERIFY2(said.startsWith(message), qPrintable(said));
    if (result == int(Result::Error))
        QVERIFY2(!said.contains(QLatin1Char('\n')), qPrintable(said)); // one line
    // Only running modes carry a bench, summary options or unit bytes, so the remaining checks
    // stop here for help, version and errors.
    if (result != int(Result::Run))
        return;
    const std::optional<Simulation> *simulation = simulationOf(options);
    // A simulation must be present exactly when the row gives a serial. Null from simulationOf
    // counts as absent.
    QCOMPARE(simulation && simulation->has_value(), !serial.isEmpty());
    if (arguments.contains(QStringLiteral("--summary"))) {
        const auto *summary = std::get_if<summary::SummaryOptions>(&options);
        QVERIFY(summary);
        // contains matches whole arguments, so only the row that passes "a" expects the two inputs
        // in order. Every other summary row expects none, which means the default records
        // directory.
        QCOMPARE(summary->inputs, arguments.contains(QStringLiteral("a")) ? QStringList({"a", "b.jsonl"}) : QStringList());
        QCOMPARE(summary->period.since.isValid(), arguments.contains(QStringLiteral("--since")));
        QCOMPARE(summary->output, arguments.contains(QStringLiteral("-o")) ? QStringLiteral("s.html") : QString());
        // Without --target the yield target stays at -1.0. Without --capability-target the
        // capability target defaults to 1.33, and the row that passes 1.67 expects that value.
        QCOMPARE(summary->show.yieldTarget, arguments.contains(QStringLiteral("--target")) ? 95.0 : -1.0);
        QCOMPARE(summary->show.capabilityTarget, arguments.contains(QStringLiteral("--capability-target")) ? 1.67 : 1.33);
        QCOMPARE(summary->show.allUnits, arguments.contains(QStringLiteral("--all-units")));
        QCOMPARE(summary->identities,
                 arguments.contains(QStringLiteral("--identities")) ? QStringLiteral("ids.csv") : QString());
    }
    // The profile's first device must carry the row's serial, for example "777" from goodProfile
    // or "1048576" from fullProfile.
    if (!serial.isEmpty())
        QCOMPARE(QString::fromLatin1((*simulation)->profile.devices.at(0).serial), serial);
    // A bridge's serial as the listing gives it: Windows-1251 bytes.
    const qsizetype unit = arguments.indexOf(QStringLiteral("--unit"));
    // Only the "€€" row gets here, because the "✓" row is an error and returned above. In
    // Windows-1251 each € is byte 0x88, giving the seven bytes compared below. Every row that
    // passes --unit also passes a value after it, so reading the next argument stays in range.
    if (unit > 0 && arguments.at(unit + 1).startsWith(QStringLiteral("12345€")))
        QCOMPARE(unitOf(options), QByteArray("12345\x88\x88"));
}

// Rows for the built program. Help and version exit with 0. Every refusal exits with 2 and writes
// only its one line, prefixed with the program name, on standard error. Each case must end before
// any window or check starts.
void CommandLineTest::programStopsBeforeAnyWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stdoutStart");
    QTest::addColumn<QString>("stderrLine");
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "kestrelontest 1.0.0" << QString();
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: kestrelontest [options]" << QString();
    QTest::newRow("unknown option") << QStringList{"--nope"} << 2 << QString()
                                    << "kestrelontest: Unknown option 'nope'.\n";
    // Opening a FIFO with no writer blocks, so a refusal that arrives within the wait shows the
    // file type was checked first.
    QTest::newRow("profile that is a named pipe: refused without waiting for a writer")
        << QStringList{"--simulate=" + pipe} << 2 << QString()
        << "kestrelontest: cannot read " + pipe + ": a named pipe, not a regular file\n";
    // /dev/zero never ends, so reading it to check the size would never finish. The refusal names
    // the character device instead.
    QTest::newRow("profile that never ends: /dev/zero refused unread")
        << QStringList{"--simulate=/dev/zero"} << 2 << QString()
        << "kestrelontest: cannot read /dev/zero: a character device, not a regular file\n";
    QTest::newRow("profile with a misspelt key")
        << QStringList{"--simulate=" + misspeltProfile} << 2 << QString()
        << "kestrelontest: " + misspeltProfile + ": devices[0].serail: unknown key\n";
    // A check needs no display either, and says in one line why it could not check.
    QTest::newRow("check: no unit") << QStringList{"--check", "--simulate=" + noUnitProfile} << 2 << QString()
                                    << "kestrelontest: no Kestrelon unit is plugged in\n";
    QTest::newRow("check: unknown serial") << QStringList{"--check", "--simulate", "--unit", "99999"} << 2 << QString()
                                           << "kestrelontest: no Kestrelon unit with serial 99999 is plugged in\n";
    QTest::newRow("check: bad limits file") << QStringList{"--check", "--simulate", "--limits", badLimits} << 2
                                            << QString() << "kestrelontest: " + badLimits + ": failfast: unknown key\n";
    // /dev/null is a device, so the parent directory of the record cannot be made. The message
    // names that directory, not the record file.
    QTest::newRow("check: record that cannot be written")
        << QStringList{"--check", "--simulate", "--record", "/dev/null/unit.jsonl"} << 2 << QString()
        << "kestrelontest: cannot make the directory /dev/null\n";
    QTest::newRow("trace file that cannot be created")
        << QStringList{"--check", "--simulate", "--trace", tmp.filePath("no/such/dir/trace")} << 2 << QString()
        << "kestrelontest: cannot create the trace file " + tmp.filePath("no/such/dir/trace") +
               ": No such file or directory\n";
    QTest::newRow("summary of a folder that is not there")
        << QStringList{"--summary", tmp.filePath("no-records")} << 2 << QString()
        << "kestrelontest: cannot read " + tmp.filePath("no-records") + ": No such file or directory\n";
    QDir().mkpath(tmp.filePath("no-records-yet"));
    // The summary text is printed before the identities output is refused, so standard output
    // starts with the summary's title while the exit code is still 2.
    QTest::newRow("summary whose identities cannot be written: a device refused")
        << QStringList{"--summary", tmp.filePath("no-records-yet"), "--identities", "/dev/full"} << 2
        << "Сводка по записям Kestrelon"
        << "kestrelontest: cannot write /dev/full: a character device, not a regular file\n";
    QTest::newRow("station: a profile whose spans overlap")
        << QStringList{"--station", "--no-window", "--simulate=" + overlapProfile} << 2 << QString()
        << "kestrelontest: " + overlapProfile + ": devices[0].plugged[1]: begins before the span ahead of it ends\n";
    QTest::newRow("check: progress lines and the record both on standard output")
        << QStringList{"--check", "--simulate", "--progress=json", "--record", "-"} << 2 << QString()
        << "kestrelontest: --progress=json and --record - both need standard output\n";
    QTest::newRow("check: no unit, with progress lines: none written, the reason on standard error")
        << QStringList{"--check", "--simulate", "--unit", "99999", "--progress=json"} << 2 << QString()
        << "kestrelontest: no Kestrelon unit with serial 99999 is plugged in\n";
    // Run with the X11 platform and neither display: over ssh, say.
    QTest::newRow("window without a display: said in one line, not aborted")
        << QStringList{"--simulate"} << 2 << QString()
        << "kestrelontest: no display to show the window on; --check --simulate and --station --no-window run "
           "without one\n";
    QTest::newRow("report of a missing record")
        << QStringList{"--report", tmp.filePath("none.jsonl")} << 2 << QString()
        << "kestrelontest: cannot read " + tmp.filePath("none.jsonl") + ": No such file or directory\n";
    QTest::newRow("report of a record that never ends: /dev/zero refused unread")
        << QStringList{"--report", "/dev/zero"} << 2 << QString()
        << "kestrelontest: cannot read /dev/zero: a character device, not a regular file\n";
    QTest::newRow("report of a named pipe: refused without waiting for a writer")
        << QStringList{"--report", pipe} << 2 << QString()
        << "kestrelontest: cannot read " + pipe + ": a named pipe, not a regular file\n";
    QTest::newRow("report of a directory") << QStringList{"--report", tmp.path()} << 2 << QString()
                                           << "kestrelontest: cannot read " + tmp.path() + ": a directory, not a regular file\n";
    QTest::newRow("report of a log file: nothing to show")
        << QStringList{"--report", badProfile} << 2 << QString()
        << "kestrelontest: " + badProfile + ": not a test record: no line of it is an artifact of one (line 1: not JSON "
                                            "(unterminated object at column 2))\n";
    // With no -o the page goes to standard output and the exit code is 0.
    QTest::newRow("report on standard output") << QStringList{"--report", record} << 0 << "<!DOCTYPE html>" << QString();
}

// Where the page may go: a regular file (through a link too) or a new one is written whole; a directory, device
// or named pipe is refused and left as it was.
void CommandLineTest::reportFiles_data()
{
    // Target is the -o argument, and kindAfter is its file type afterwards. Checking that type
    // after the run proves that a refused target was left as it was.
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stderrLine");
    QTest::addColumn<QString>("kindAfter"); // what the target is afterwards: "file", "fifo", "dir", "char"
    // These are made once, when the data function runs, before any row. The "a new file" row
    // therefore finds new.html missing, while the replace rows find old.html holding "old page".
    const QString fifo = tmp.filePath(QStringLiteral("page.fifo"));
    const QString linkToFifo = tmp.filePath(QStringLiteral("page-fifo.link"));
    const QString existing = tmp.filePath(QStringLiteral("old.html"));
    const QString linkToExisting = tmp.filePath(QStringLiteral("old.link"));
    const QString dir = tmp.filePath(QStringLiteral("pages"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
    // A link to the FIFO must be refused like the FIFO itself, so the target's type is judged by
    // what the link points to.
    QFile::link(fifo, linkToFifo);
    QFile old(existing);
    if (old.open(QIODevice::WriteOnly))
        old.write("old page");
    old.close();
    QFile::link(existing, linkToExisting);
    QDir().mkpath(dir);
    QTest::newRow("a named pipe: refused, still a pipe")
        << fifo << 2 << "kestrelontest: cannot write " + fifo + ": a named pipe, not a regular file\n" << "fifo";
    QTest::newRow("a link to a named pipe: refused")
        << linkToFifo << 2 << "kestrelontest: cannot write " + linkToFifo + ": a named pipe, not a regular file\n" << "fifo";
    QTest::newRow("a directory: refused") << dir << 2
                                          << "kestrelontest: cannot write " + dir + ": a directory, not a regular file\n"
                                          << "dir";
    QTest::newRow("a device: refused, still a device")
        << "/dev/full" << 2 << "kestrelontest: cannot write /dev/full: a character device, not a regular file\n" << "char";
    QTest::newRow("a new file") << tmp.filePath(QStringLiteral("new.html")) << 0 << QString() << "file";
    QTest::newRow("a regular file, replaced") << existing << 0 << QString() << "file";
    QTest::newRow("a link to a regular file: the file replaced") << linkToExisting << 0 << QString() << "file";
}

// Runs the report with -o target and checks the exit code, standard error, the target's type
// afterwards, and, on success, that it holds a page.
void CommandLineTest::reportFiles()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QString, stderrLine);
    QFETCH(QString, kindAfter);
    QProcess program;
    program.start(QStringLiteral(KESTRELON_PROGRAM), {"--report", record, "-o", target});
    // Refused at once: nothing waits for a reader of the pipe.
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), status);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), stderrLine);
    struct stat st {};
    // stat follows links, so a link to the FIFO reports "fifo" and a link to old.html reports
    // "file".
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    // Any type other than FIFO, directory or character device counts as "file". Every success row
    // expects that.
    const QString kind = S_ISFIFO(st.st_mode) ? "fifo" : S_ISDIR(st.st_mode) ? "dir" : S_ISCHR(st.st_mode) ? "char" : "file";
    QCOMPARE(kind, kindAfter);
    if (status == 0) {
        QFile page(target);
        QVERIFY(page.open(QIODevice::ReadOnly));
        // Only the start of the page is read, and it must replace the old contents rather than add
        // to them.
        QVERIFY(page.readAll().startsWith("<!DOCTYPE html>"));
        // A link stays a link: the file it names got the page.
        QCOMPARE(QFileInfo(target).isSymLink(), target.endsWith(QLatin1String(".link")));
    }
}

// A page that cannot be written to standard output is a failure said, not exit 0.
void CommandLineTest::reportToFullStandardOutput()
{
    // Every write to /dev/full fails with "No space left on device". The program must report that
    // and exit 2 instead of losing the page without a word.
    QProcess program;
    program.setStandardOutputFile(QStringLiteral("/dev/full"));
    program.start(QStringLiteral(KESTRELON_PROGRAM), {"--report", record});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()),
             QStringLiteral("kestrelontest: cannot write the page to standard output: No space left on device\n"));
}

// Removes any display and forces the X11 platform, so a path that reached the window system would
// fail in a different, visible way. It also gives the summary an empty cache of its own, so rows
// do not depend on the user's files.
void CommandLineTest::programStopsBeforeAnyWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, stdoutStart);
    QFETCH(QString, stderrLine);
    QProcess program;
    // No display at all: a window system touched would fail differently.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A summary's index of its own: whatever the user's cache holds says nothing here.
    QTemporaryDir cache;
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KESTRELON_PROGRAM), arguments);
    // 20 seconds is the limit. A refusal that blocked on the FIFO or read /dev/zero would run into
    // it, and the row would fail.
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QVERIFY(out.startsWith(stdoutStart));
    // An empty expected prefix means standard output must be fully empty, not just start with
    // nothing.
    if (stdoutStart.isEmpty())
        QCOMPARE(out, QString()); // a refusal writes nothing there, no progress line either
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), stderrLine);
}

namespace {
// The program with a data directory of its own and no display.
QProcessEnvironment checkEnvironment(const QString &data)
{
    // The display is removed, and XDG_DATA_HOME points at the given directory. A check then runs
    // without a window, and the data it keeps stays out of the user's home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    return env;
}

// Reads a record as JSON Lines, one object per non-empty line. Empty lines are skipped, including
// the one after the final newline. A file that cannot be opened gives an empty list, and a line
// that is not an object gives an empty QJsonObject.
QList<QJsonObject> recordLines(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
    return out;
}

// Counts the lines whose testRunArtifact object holds the given key. For example, a record with
// one start, several steps and one end gives 1 for "testRunStart".
int countOf(const QList<QJsonObject> &record, const char *runArtifact)
{
    return int(std::count_if(record.begin(), record.end(), [runArtifact](const QJsonObject &a) {
        return a.value(QLatin1String("testRunArtifact")).toObject().contains(QLatin1String(runArtifact));
    }));
}
} // namespace

// Two checks of the same simulated unit, in one data directory, started back to back. Each must
// keep its own record file, complete and numbered from 0, even when both records are named for the
// same moment.
void CommandLineTest::twoChecksOfOneUnitKeepTwoRecords()
{
    // Started together, so both records are named for the same moment.
    QTemporaryDir data;
    QProcess first, second;
    for (QProcess *p : {&first, &second}) {
        p->setProcessEnvironment(checkEnvironment(data.path()));
        p->start(QStringLiteral(KESTRELON_PROGRAM), {QStringLiteral("--check"), QStringLiteral("--simulate"),
                                                     QStringLiteral("--limits"), quickFail});
    }
    QStringList records;
    for (QProcess *p : {&first, &second}) {
        QVERIFY(p->waitForFinished(60000));
        // Exit code 1 is a check that ran and failed. quickFail's supply maximum of 1 makes that
        // certain.
        QCOMPARE(p->exitCode(), 1);
        const QString out = QString::fromLocal8Bit(p->readAllStandardOutput());
        const qsizetype at = out.lastIndexOf(QStringLiteral(", record "));
        QVERIFY2(out.contains(QStringLiteral("\nFAIL 12345 (KST 1.07): ")) && at > 0, qPrintable(out));
        // ", record " is 9 characters long, so mid(at + 9) keeps just the path printed after it.
        records << out.mid(at + 9).trimmed();
    }
    QVERIFY2(records[0] != records[1], qPrintable(records.join(QLatin1Char(' '))));
    for (const QString &path : records) {
        const auto record = recordLines(path);
        QCOMPARE(countOf(record, "testRunStart"), 1);
        QCOMPARE(countOf(record, "testRunEnd"), 1);
        // sequenceNumber must be 0, 1, 2… with no gaps. A line from the other check written into
        // this file would break that count.
        for (int i = 0; i < record.size(); ++i)
            QCOMPARE(record[i].value(QLatin1String("sequenceNumber")).toInt(-1), i);
    }
}

// The options column is spliced into the shell command. The message column is the text expected on
// standard error once the reader of the pipe has left.
void CommandLineTest::closedOutputStopsTheCheck_data()
{
    QTest::addColumn<QString>("options"); // what goes on standard output
    QTest::addColumn<QString>("message"); // on standard error
    QTest::newRow("record on a pipe closed by its reader")
        << QStringLiteral("--record -") << QStringLiteral("ERROR 12345: record on standard output: Broken pipe\n");
    // With no options, the step lines themselves go to standard output. After the error, the
    // record path is still printed, following ", record ".
    QTest::newRow("step lines on a pipe closed by its reader")
        << QString() << QStringLiteral("ERROR 12345: standard output: Broken pipe, record ");
    QTest::newRow("progress lines on a pipe closed by its reader")
        << QStringLiteral("--progress=json") << QStringLiteral("ERROR 12345: standard output: Broken pipe, record ");
}

// bash runs the check into head, which keeps 10 bytes and exits. The check's own exit status is
// then printed last on standard error, read from PIPESTATUS[0].
void CommandLineTest::closedOutputStopsTheCheck()
{
    QFETCH(QString, options);
    QFETCH(QString, message);
    QTemporaryDir data;
    QProcess shell;
    shell.setProcessEnvironment(checkEnvironment(data.path()));
    // The reader takes a few bytes and goes; the check's status is the pipe's first.
    const QString command = QStringLiteral("\"$0\" --check --simulate --limits \"$1\" %1 | head -c 10 >/dev/null; "
                                           "echo \"${PIPESTATUS[0]}\" >&2")
                                .arg(options);
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), command, QStringLiteral(KESTRELON_PROGRAM), quickFail});
    QVERIFY(shell.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(shell.readAllStandardError());
    // Not killed by the signal of a closed pipe (141): stopped, exit 2.
    QVERIFY2(err.endsWith(QStringLiteral("\n2\n")), qPrintable(err));
    QVERIFY2(err.contains(message), qPrintable(err));
}

// Needs root to mount an 8 KiB tmpfs. Without root the test is skipped.
void CommandLineTest::fullDiskStopsTheCheck()
{
    // A file system of 8 KiB fills during the check's first phase.
    QTemporaryDir disk;
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=8k"),
                 QStringLiteral("tmpfs"), disk.path()});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        QSKIP("no small file system can be mounted here (needs root): the full disk is tried in CI");
    // Declared after disk, so it is destroyed first. The file system is unmounted on every return,
    // including a failed QVERIFY, before the temporary directory is removed.
    const auto unmount = qScopeGuard([&disk] { QProcess::execute(QStringLiteral("umount"), {disk.path()}); });
    const QString path = disk.filePath(QStringLiteral("unit.jsonl"));
    QProcess check;
    // The data directory is on the small file system too, so every file the check writes competes
    // for the same 8 KiB.
    check.setProcessEnvironment(checkEnvironment(disk.path()));
    check.start(QStringLiteral(KESTRELON_PROGRAM), {QStringLiteral("--check"), QStringLiteral("--simulate"),
                                                    QStringLiteral("--record"), path});
    QVERIFY(check.waitForFinished(120000));
    QCOMPARE(check.exitCode(), 2);
    const QString out = QString::fromLocal8Bit(check.readAllStandardOutput());
    // A full disk must never end in PASS. The last line must name the record file and the reason.
    QVERIFY2(!out.contains(QStringLiteral("PASS 12345")), qPrintable(out));
    QVERIFY2(out.endsWith(QStringLiteral("ERROR 12345: record %1: No space left on device\n").arg(path)), qPrintable(out));
}

// Limits the child's file size to 16 KiB, so the record write fails partway through the check.
void CommandLineTest::fileSizeLimitStopsTheCheck()
{
    // 16 KiB of record at most: the limit is reached during the first phase.
    QTemporaryDir data;
    const QString path = data.filePath(QStringLiteral("unit.jsonl"));
    QProcess check;
    check.setProcessEnvironment(checkEnvironment(data.path()));
    // The modifier runs in the child after fork and before exec. It sets both the soft and hard
    // limits to 16384 bytes, which the checked program inherits.
    check.setChildProcessModifier([] {
        const rlimit limit{16 * 1024, 16 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    check.start(QStringLiteral(KESTRELON_PROGRAM), {QStringLiteral("--check"), QStringLiteral("--simulate"),
                                                    QStringLiteral("--record"), path});
    QVERIFY(check.waitForFinished(120000));
    // Not killed by the signal of the limit: a failed write, then power off and the verdict.
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.exitCode(), 2);
    const QString out = QString::fromLocal8Bit(check.readAllStandardOutput());
    // The check still runs its power-off step, whose printed line is matched here, before the
    // verdict.
    QVERIFY2(out.contains(QStringLiteral("  Отключение модуля GSM  ")), qPrintable(out));
    QVERIFY2(out.endsWith(QStringLiteral("ERROR 12345: record %1: File too large\n").arg(path)), qPrintable(out));
    // Nothing written past the limit reached the file, so the record can be at most 16384 bytes.
    QVERIFY(QFileInfo(path).size() <= 16 * 1024);
}

// Creates a QCoreApplication and no GUI application, so the in-process parse rows need no display
// either.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
