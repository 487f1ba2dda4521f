// Start-up and closing: the stored setting, the debug log, the error box.
#include "Fixture.h"
#include "platform/Desktop.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <stdexcept>
#include <unistd.h>

class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void storedSettingRestored_data();
    void storedSettingRestored();
    void settingWrittenAtClose_data();
    void settingWrittenAtClose();
    void unwritableSettingsShowError();
    void iniFileRoundTrip();
    void iniFileUnwritable();
    void logDebugLevels();
    void logDebugWholeLine();
    void startupDetectionQueued();
    void errorBoxShowsMarkupAsWritten();
    void readsServedByOneThread();
    void readFailureReachesTheCaller();
    void windowServedDuringARead();
};

namespace {
// The threads of this process, as the kernel lists them.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
} // namespace

void ShellTest::storedSettingRestored_data()
{
    QTest::addColumn<QString>("stored"); // "<none>": no key at all
    QTest::addColumn<bool>("ticked");
    QTest::newRow("no file") << QStringLiteral("<none>") << false;
    QTest::newRow("1") << QStringLiteral("1") << true;
    QTest::newRow("0x10") << QStringLiteral("0x10") << true;
    QTest::newRow("0X0") << QStringLiteral("0X0") << false;
    QTest::newRow("negative") << QStringLiteral("-5") << true;
    QTest::newRow("yes") << QStringLiteral("yes") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("0") << QStringLiteral("0") << false;
    QTest::newRow("longer than any integer") << QStringLiteral("1") + QString(40, QLatin1Char('0')) << true;
    QTest::newRow("digits then text") << QStringLiteral("12ab") << false;
}

void ShellTest::storedSettingRestored()
{
    QFETCH(QString, stored);
    QFETCH(bool, ticked);
    SimProfile none;
    Bench b(none);
    if (stored != QLatin1String("<none>"))
        b.settings.values[QStringLiteral("Kestrelon_control.ini/CONFIG/AutoStart")] = stored;
    TKestrelontest &w = b.window();
    QCOMPARE(w.FSettingsPath, QStringLiteral("Kestrelon_control.ini"));
    QCOMPARE(w.AutoCheckBox->isChecked(), ticked);
    QCOMPARE(w.FDebugLevel, 2);
}

void ShellTest::settingWrittenAtClose_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("written");
    QTest::newRow("ticked") << true << QStringLiteral("1");
    QTest::newRow("unticked") << false << QStringLiteral("0");
}

void ShellTest::settingWrittenAtClose()
{
    QFETCH(bool, ticked);
    QFETCH(QString, written);
    SimProfile none;
    Bench b(none);
    b.window().AutoCheckBox->setChecked(ticked);
    b.win.reset();
    QCOMPARE(b.settings.values.value(QStringLiteral("Kestrelon_control.ini/CONFIG/AutoStart")), written);
    QVERIFY(b.shell.errors.isEmpty());
}

void ShellTest::unwritableSettingsShowError()
{
    SimProfile none;
    Bench b(none);
    b.settings.writable = false;
    b.window();
    b.win.reset();
    QCOMPARE(b.shell.errors, QStringList{QStringLiteral("Unable to write to /unwritable/Kestrelon_control.ini")});
}

void ShellTest::iniFileRoundTrip()
{
    QTemporaryDir dir;
    IniSettings ini(dir.path());
    QString error;
    QVERIFY(!ini.readString(QStringLiteral("Kestrelon_control.ini"), QStringLiteral("CONFIG"), QStringLiteral("AutoStart")));
    QVERIFY(ini.writeString(QStringLiteral("Kestrelon_control.ini"), QStringLiteral("CONFIG"), QStringLiteral("AutoStart"),
                            QStringLiteral("1"), &error));
    QFile file(dir.filePath(QStringLiteral("Kestrelon_control.ini")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().trimmed(), QByteArray("[CONFIG]\nAutoStart=1"));
    QCOMPARE(*ini.readString(QStringLiteral("Kestrelon_control.ini"), QStringLiteral("CONFIG"), QStringLiteral("AutoStart")),
             QStringLiteral("1"));
}

void ShellTest::iniFileUnwritable()
{
    QTemporaryDir dir;
    // A directory where the file should be cannot be written.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Kestrelon_control.ini")));
    IniSettings ini(dir.path());
    QString error;
    QVERIFY(!ini.writeString(QStringLiteral("Kestrelon_control.ini"), QStringLiteral("CONFIG"),
                             QStringLiteral("AutoStart"), QStringLiteral("1"), &error));
    QCOMPARE(error, QStringLiteral("Unable to write to ") + dir.filePath(QStringLiteral("Kestrelon_control.ini")));
}

void ShellTest::logDebugLevels()
{
    SimProfile none;
    Bench b(none);
    TKestrelontest w(b.platform); // not shown yet: level 0
    w.LogDebug(1, "Серийный номер %d", 5);
    QCOMPARE(w.DebugMemo->toPlainText(), QString());
    w.show();
    w.LogDebug(1, "Серийный номер %d", 12345);
    w.LogDebug(3, "dropped");
    w.LogDebug(1, "%s", "50%d literal");
    QCOMPARE(w.DebugMemo->toPlainText(), QStringLiteral("Серийный номер 12345\n50%d literal"));
}

void ShellTest::logDebugWholeLine()
{
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    const QByteArray longText(5000, 'x');
    w.LogDebug(1, "<%s>", longText.constData());
    QCOMPARE(w.DebugMemo->toPlainText().size(), 5002);
}

void ShellTest::startupDetectionQueued()
{
    // The constructor queues one device-change notification: detection runs
    // from the event loop, after the window was shown.
    Bench b;
    b.window();
    QVERIFY(b.calls.empty());
    QCoreApplication::sendPostedEvents(b.win.get());
    QVERIFY(!b.calls.empty());
    QCOMPARE(b.calls.front().name, QByteArray("FT_ListDevices"));
}

// A path or a unit's text in an error is shown as written, never as markup.
void ShellTest::errorBoxShowsMarkupAsWritten()
{
    const QString message = QStringLiteral("Unable to write to /home/<b>x</b>/a&amp;b<br>c.ini");
    DesktopShell shell(QStringLiteral("Test Kestrelon 1.0"));
    QString title, text;
    Qt::TextFormat format = Qt::RichText;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        // The label the box shows its text in.
        if (const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            text = label->text();
            format = label->textFormat();
        }
        box->accept();
    });
    shell.showError(message);
    QCOMPARE(title, QStringLiteral("Test Kestrelon 1.0"));
    QCOMPARE(text, message);
    QCOMPARE(format, Qt::PlainText);
}

// Every blocking read of a clock runs on one thread of its own, which stays
// for the clock's life: no thread is made or ended per read.
void ShellTest::readsServedByOneThread()
{
    // By the kernel's thread ids, which a new thread does not take over
    // from an ended one at once.
    DesktopClock clock;
    pid_t first = 0;
    clock.block([&] { first = gettid(); });
    QVERIFY(first != 0);
    QVERIFY(first != gettid());
    const int threads = threadCount();
    for (int read = 0; read < 50; ++read) {
        pid_t reader = 0;
        clock.block([&] { reader = gettid(); });
        QCOMPARE(reader, first);
        QCOMPARE(threadCount(), threads);
    }
}

void ShellTest::readFailureReachesTheCaller()
{
    DesktopClock clock;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, clock.block([] { throw std::runtime_error("bridge gone"); }));
    // The thread serves the next read as before.
    bool read = false;
    clock.block([&] { read = true; });
    QVERIFY(read);
}

// The window's thread serves its events while a read blocks: a timer due
// during the read fires before the read is over.
void ShellTest::windowServedDuringARead()
{
    DesktopClock clock;
    std::atomic<bool> fired = false;
    bool firedDuringRead = false;
    QTimer::singleShot(10, [&] { fired = true; });
    clock.block([&] {
        for (int waited = 0; waited < 2000 && !fired; waited += 5)
            QThread::msleep(5);
        firedDuringRead = fired;
    });
    QVERIFY(firedDuringRead);
}

QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
