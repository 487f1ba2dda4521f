// The command line: what each option does, and every mistake refused in one
// line before anything starts.
#include "CommandLine.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void programStopsBeforeAnyWindow_data();
    void programStopsBeforeAnyWindow();

private:
    QTemporaryDir tmp;
    QString badProfile, goodProfile, misspeltProfile, fullProfile, oversizeProfile, pipe, noUnitProfile, badLimits;
};

void CommandLineTest::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("kestrelontest"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    badProfile = tmp.filePath(QStringLiteral("bad.json"));
    goodProfile = tmp.filePath(QStringLiteral("good.json"));
    QFile bad(badProfile), good(goodProfile);
    QVERIFY(bad.open(QIODevice::WriteOnly) && good.open(QIODevice::WriteOnly));
    bad.write("{\n  \"devices\": [\n    { \"serial\": 12 \n");
    good.write("{ \"devices\": [ { \"serial\": \"777\" } ] }");
    misspeltProfile = tmp.filePath(QStringLiteral("misspelt.json"));
    QFile misspelt(misspeltProfile);
    QVERIFY(misspelt.open(QIODevice::WriteOnly));
    misspelt.write(R"({ "devices": [ { "serail": "777" } ] })");
    // A profile may have 1 MiB, to the byte.
    const QByteArray oneMiB = QByteArray(R"({ "devices": [ { "serial": "1048576" } ] })").leftJustified(1 << 20, ' ');
    fullProfile = tmp.filePath(QStringLiteral("full.json"));
    oversizeProfile = tmp.filePath(QStringLiteral("oversize.json"));
    QFile full(fullProfile), oversize(oversizeProfile);
    QVERIFY(full.open(QIODevice::WriteOnly) && oversize.open(QIODevice::WriteOnly));
    QCOMPARE(full.write(oneMiB), qint64(1 << 20));
    QCOMPARE(oversize.write(oneMiB + ' '), qint64((1 << 20) + 1));
    noUnitProfile = tmp.filePath(QStringLiteral("no-unit.json"));
    badLimits = tmp.filePath(QStringLiteral("limits.json"));
    QFile noUnit(noUnitProfile), limits(badLimits);
    QVERIFY(noUnit.open(QIODevice::WriteOnly) && limits.open(QIODevice::WriteOnly));
    noUnit.write(R"({ "devices": [ { "description": "FT232R USB UART" } ] })");
    limits.write(R"({ "failfast": false })");
    pipe = tmp.filePath(QStringLiteral("pipe.json"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
}

void CommandLineTest::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message"); // start of the message
    QTest::addColumn<QString>("serial");  // of the simulated unit, when it runs simulated
    const int Run = int(CommandLineResult::Run), Exit = int(CommandLineResult::Exit),
              Error = int(CommandLineResult::Error);
    const QString p = QStringLiteral("kestrelontest");
    QTest::newRow("nothing: real bridges") << QStringList{p} << Run << QString() << QString();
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
    QTest::newRow("--check with a limits file missing")
        << QStringList{p, "--check", "--limits", tmp.filePath("none.json"), "--record", "-"} << Error
        << tmp.filePath("none.json") + ": " << QString();
    QTest::newRow("--limits without --check") << QStringList{p, "--limits", "x.json"} << Error
                                              << "--limits goes with --check" << QString();
    QTest::newRow("--record without --check") << QStringList{p, "--record", "x.jsonl"} << Error
                                              << "--record goes with --check" << QString();
    QTest::newRow("-o without --report") << QStringList{p, "-o", "x.html"} << Error << "-o goes with --report" << QString();
    QTest::newRow("--report with --check") << QStringList{p, "--report", "x.jsonl", "--check"} << Error
                                           << "--report takes only -o beside it" << QString();
    QTest::newRow("--unit of 64 characters") << QStringList{p, "--unit", QString(64, QLatin1Char('7'))} << Error
                                             << "--unit needs the serial of a USB bridge" << QString();
    QTest::newRow("--unit in the window") << QStringList{p, "--unit", "FT6ZK1QW", "--simulate"} << Run << QString()
                                          << "12345";
    QTest::newRow("--trace: parsed, not created")
        << QStringList{p, "--trace", tmp.filePath("no/such/dir/trace")} << Run << QString() << QString();
}

void CommandLineTest::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(QString, serial);
    CommandLine options;
    QString said;
    QCOMPARE(int(parseCommandLine(arguments, options, said)), result);
    QVERIFY2(said.startsWith(message), qPrintable(said));
    if (result == int(CommandLineResult::Error))
        QVERIFY2(!said.contains(QLatin1Char('\n')), qPrintable(said)); // one line
    if (result != int(CommandLineResult::Run))
        return;
    QCOMPARE(options.simulate, !serial.isEmpty());
    if (!serial.isEmpty())
        QCOMPARE(QString::fromLatin1(options.profile->devices.at(0).serial), serial);
}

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
    QTest::newRow("profile that is a named pipe: refused without waiting for a writer")
        << QStringList{"--simulate=" + pipe} << 2 << QString()
        << "kestrelontest: cannot read " + pipe + ": a named pipe, not a regular file\n";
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
    QTest::newRow("check: record that cannot be written")
        << QStringList{"--check", "--simulate", "--record", "/dev/null/unit.jsonl"} << 2 << QString()
        << "kestrelontest: cannot make the directory /dev/null\n";
    QTest::newRow("trace file that cannot be created")
        << QStringList{"--check", "--simulate", "--trace", tmp.filePath("no/such/dir/trace")} << 2 << QString()
        << "kestrelontest: cannot create the trace file " + tmp.filePath("no/such/dir/trace") +
               ": No such file or directory\n";
    // Run with the X11 platform and neither display: over ssh, say.
    QTest::newRow("window without a display: said in one line, not aborted")
        << QStringList{"--simulate"} << 2 << QString()
        << "kestrelontest: no display to show the window on; --check --simulate and --station --no-window run "
           "without one\n";
    QTest::newRow("report of a missing record")
        << QStringList{"--report", tmp.filePath("none.jsonl")} << 2 << QString()
        << "kestrelontest: cannot read " + tmp.filePath("none.jsonl") + ": No such file or directory\n";
}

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
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KESTRELON_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    QVERIFY(QString::fromLocal8Bit(program.readAllStandardOutput()).startsWith(stdoutStart));
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), stderrLine);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
