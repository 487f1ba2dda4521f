// The command line: what each option does, and every mistake refused in one
// line before anything starts.
#include "CommandLine.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
    QString badProfile, goodProfile;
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
    QTest::newRow("trace file that cannot be created")
        << QStringList{p, "--trace", tmp.filePath("no/such/dir/trace")} << Error
        << "cannot create the trace file " + tmp.filePath("no/such/dir/trace") + ": No such file or directory"
        << QString();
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
