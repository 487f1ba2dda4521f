// The program's end: the setting survives however the program ends, and a
// termination signal ends it as closing the window does, after the step in
// progress.
#include "Fixture.h"
#include "platform/TerminationSignals.h"

#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

class LifecycleTest : public QObject {
    Q_OBJECT
private slots:
    void settingKeptWhenTheBoxChanges();
    void signalDuringAStepClosesAfterIt();
    void closingEndsPolling();
    void programEndsOnSignalAsOnClose_data();
    void programEndsOnSignalAsOnClose();
};

namespace {
const QString SettingKey = QStringLiteral("Kestrelon_control.ini/CONFIG/AutoStart");

void serveAll()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
} // namespace

void LifecycleTest::settingKeptWhenTheBoxChanges()
{
    Bench b;
    b.settings.values[SettingKey] = QStringLiteral("0");
    TKestrelontest &w = b.window();
    serveAll();
    QCOMPARE(b.settings.values.value(SettingKey), QStringLiteral("0"));
    w.AutoCheckBox->click();
    QCOMPARE(b.settings.values.value(SettingKey), QStringLiteral("1"));
    w.AutoCheckBox->click();
    QCOMPARE(b.settings.values.value(SettingKey), QStringLiteral("0"));
    QVERIFY(b.shell.errors.isEmpty());

    // A file that cannot take it says so at once.
    b.settings.writable = false;
    w.AutoCheckBox->click();
    QCOMPARE(b.shell.errors, QStringList{QStringLiteral("Unable to write to /unwritable/Kestrelon_control.ini")});
}

void LifecycleTest::signalDuringAStepClosesAfterIt()
{
    Bench b;
    TKestrelontest &w = b.window();
    serveAll();
    w.PageControl1->setCurrentWidget(w.TabSheet2);
    TerminationSignals termination([&w](int) { w.CloseWhenFree(); });
    bool visibleDuringPause = false;
    b.clock.onPause = [&](int ms) {
        if (ms != 12000)
            return;
        std::raise(SIGTERM);
        serveAll();
        visibleDuringPause = w.isVisible();
    };
    w.Button1->click();
    QVERIFY(visibleDuringPause);
    QVERIFY(isGreen(w.Mode1)); // the step went to its end
    serveAll();
    QVERIFY(!w.isVisible());
    QCOMPARE(b.sim.openHandles(), 0);
}

void LifecycleTest::closingEndsPolling()
{
    // A tick after the close would wait in an event loop of its own, which
    // drops the quit that closing the last window asks for.
    Bench b;
    TKestrelontest &w = b.window();
    serveAll();
    w.WorkBox->setChecked(true);
    QVERIFY(w.Timer1->isActive());
    w.close();
    QVERIFY(!w.Timer1->isActive());
}

void LifecycleTest::programEndsOnSignalAsOnClose_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("polling"); // the test started by itself and runs
    QTest::newRow("SIGTERM, as a logout or shutdown sends") << int(SIGTERM) << false;
    QTest::newRow("SIGINT, Ctrl+C in the terminal") << int(SIGINT) << false;
    QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM while polling") << int(SIGTERM) << true;
}

void LifecycleTest::programEndsOnSignalAsOnClose()
{
    QFETCH(int, signal);
    QFETCH(bool, polling);
    QTemporaryDir home;
    const QString trace = home.filePath(QStringLiteral("wire.log"));
    QFile ini(home.filePath(QStringLiteral("Kestrelon_control.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(polling ? "[CONFIG]\nAutoStart=1\n" : "[CONFIG]\nAutoStart=0\n");
    ini.close();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KESTRELON_PROGRAM), {QStringLiteral("--simulate"), QStringLiteral("--trace"), trace});
    QVERIFY(program.waitForStarted());
    // Up and running once start-up detection has read the unit's version.
    const auto traced = [&](const QByteArray &what) {
        QFile f(trace);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(what);
    };
    QTRY_VERIFY_WITH_TIMEOUT(traced("FT_Close"), 10000);
    if (polling)
        QTRY_VERIFY_WITH_TIMEOUT(traced("DEVICE_TEST"), 10000);
    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The exit wrote the setting, as after a close.
    QFile settings(home.filePath(QStringLiteral("Kestrelon_control.ini")));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().contains(polling ? "AutoStart=1" : "AutoStart=0"));
}

QTEST_MAIN(LifecycleTest)
#include "tst_lifecycle.moc"
