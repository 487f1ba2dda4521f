// Detection of a plugged-in unit: listing, the serial number, the version
// read, the beep and automatic start.
#include "Fixture.h"

#include <QTimer>
#include <QtTest>

namespace {
// Checks how the window picks its unit out of the devices the bridge lists, reads the serial
// number and version, beeps on a refused link and starts the test automatically. Each test builds
// a Bench from a SimProfile of devices. It then calls DetectDevice or delivers the start-up and
// device-change events. Finally it reads SerPanel, VerLabel, DebugMemo and WorkBox, and the
// bench's logs of bridge calls, written commands, pauses and beeps. Here each device's version is
// "VER-" plus its serial, so the label shows which unit was read, and AutoStart is switched on
// through the bench's settings before the window is made.
SimDeviceProfile device(const QByteArray &description, const QByteArray &serial)
{
    SimDeviceProfile d;
    d.description = description;
    d.serial = serial;
    d.version = "VER-" + serial;
    return d;
}

SimProfile bench(std::initializer_list<SimDeviceProfile> devices)
{
    SimProfile p;
    p.devices = devices;
    return p;
}

// Converts the list's count to int so that QCOMPARE can match it against int literals.
int count(const QByteArrayList &list, const QByteArray &item)
{
    return static_cast<int>(list.count(item));
}
} // namespace

class DetectTest : public QObject {
    Q_OBJECT
private slots:
    void noDevice();
    void descriptions_data();
    void descriptions();
    void serials_data();
    void serials();
    void overlongSerialSaidOncePerPlug();
    void versionAtThirdAttempt();
    void versionNever();
    void linkRefusedBeeps();
    void unitBehindAnotherDevice();
    void twoUnits();
    void autoStartOnlyStarts();
    void newUnitWithoutVersionClearsIt();
    void unplugKeepsTexts();
};

void DetectTest::noDevice()
{
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    w.DetectDevice();
    // With nothing listed, SerPanel holds "10000", nothing is logged, only the listing is called
    // and no beep sounds.
    QCOMPARE(w.SerPanel->text(), QStringLiteral("10000"));
    QCOMPARE(w.DebugMemo->toPlainText(), QString());
    QCOMPARE(b.names(), QByteArrayList{"FT_ListDevices"});
    QVERIFY(b.sound.beeps.empty());
}

// Only descriptions equal byte for byte to one of two names are accepted. A different letter case,
// a trailing space or a text longer than the listing's buffer all reject the device.
void DetectTest::descriptions_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("Kestrelon") << QByteArray("Kestrelon") << true;
    QTest::newRow("QUIET OWL") << QByteArray("QUIET OWL") << true;
    QTest::newRow("other letter case") << QByteArray("kestrelon") << false;
    QTest::newRow("trailing space") << QByteArray("Kestrelon ") << false;
    QTest::newRow("other bridge") << QByteArray("FT232R USB UART") << false;
    QTest::newRow("longer than the buffer") << QByteArray("Kestrelon") + QByteArray(100, 'x') << false;
}

void DetectTest::descriptions()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, accepted);
    Bench b(bench({device(description, "4321")}));
    TKestrelontest &w = b.window();
    w.DetectDevice();
    QCOMPARE(w.SerPanel->text(), accepted ? QStringLiteral("4321") : QStringLiteral("10000"));
    QCOMPARE(w.DebugMemo->toPlainText(), accepted ? QStringLiteral("Серийный номер 4321") : QString());
    // An accepted unit also has its version read into VerLabel.
    QCOMPARE(w.VerLabel->text() == QStringLiteral("VER-4321"), accepted);
}

// Serials from 1 to 99999 are known, and the log shows the number parsed from the leading digits,
// so "123ab" logs 123. Zero, 100000 and above, negative or digitless serials are logged as
// unknown, and no version is read for them. A number beyond the range of long is logged as
// 9223372036854775807.
void DetectTest::serials_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("versionRead");
    QTest::newRow("0 is unknown") << QByteArray("0") << "Неизвестный номер 0" << false;
    QTest::newRow("100000 is unknown") << QByteArray("100000") << "Неизвестный номер 100000" << false;
    QTest::newRow("1 is known") << QByteArray("1") << "Серийный номер 1" << true;
    QTest::newRow("99999 is known") << QByteArray("99999") << "Серийный номер 99999" << true;
    QTest::newRow("digits then letters") << QByteArray("123ab") << "Серийный номер 123" << true;
    QTest::newRow("negative is unknown") << QByteArray(" -5") << "Неизвестный номер -5" << false;
    QTest::newRow("beyond the range of long") << QByteArray("99999999999999999999999")
                                              << "Неизвестный номер 9223372036854775807" << false;
    QTest::newRow("no digits") << QByteArray("AB12") << "Неизвестный номер 0" << false;
}

void DetectTest::serials()
{
    QFETCH(QByteArray, serial);
    QFETCH(QString, logged);
    QFETCH(bool, versionRead);
    Bench b(bench({device("Kestrelon", serial)}));
    // AutoStart is on, so the last check shows whether detection also started the test.
    b.settings.values[QStringLiteral("Kestrelon_control.ini/CONFIG/AutoStart")] = QStringLiteral("1");
    TKestrelontest &w = b.window();
    w.DetectDevice();
    // SerPanel shows the serial exactly as listed, not the parsed number.
    QCOMPARE(w.SerPanel->text(), QString::fromLatin1(serial));
    QCOMPARE(w.DebugMemo->toPlainText(), logged);
    QCOMPARE(count(b.written(), "FL_READ_VERSION$"), versionRead ? 1 : 0);
    QCOMPARE(w.WorkBox->isChecked(), versionRead); // automatic start only for a known unit
}

void DetectTest::overlongSerialSaidOncePerPlug()
{
    // The listing's buffer keeps 63 characters: a longer serial is cut, and
    // no bridge answers to the cut one.
    const QByteArray longest = "12345" + QByteArray(58, 'x');
    // "12345" plus 58 letters is exactly 63 characters, which still fits, so the unit opens.
    Bench fits(bench({device("Kestrelon", longest)}));
    fits.window().DetectDevice();
    QCOMPARE(fits.window().DebugMemo->toPlainText(), QStringLiteral("Серийный номер 12345"));
    QCOMPARE(fits.window().VerLabel->text(), QStringLiteral("VER-12345x")); // opened and read

    // One more character makes 64: the serial cannot be used to open the bridge.
    Bench b(bench({device("Kestrelon", longest + 'y')}));
    TKestrelontest &w = b.window();
    w.DetectDevice();
    w.ButtonWorkClick(nullptr); // the test started on the same plug
    const QString said = QStringLiteral("Серийный номер моста USB длиннее 63 знаков: прибор не может быть открыт");
    // Detection and the tick both meet the long serial, yet its message is logged only once and
    // followed by the not-connected line, with a single beep.
    QCOMPARE(w.DebugMemo->toPlainText().split('\n'),
             (QStringList{"Серийный номер 12345", said, "Устройство не подключено"}));
    QCOMPARE(b.sound.beeps.size(), std::size_t(1));
}

void DetectTest::versionAtThirdAttempt()
{
    Bench b(profileWith([](SimDeviceProfile &d) {
        // The first two version reads fail; the third returns text that the label shows only up to
        // its first zero byte.
        d.failVersionAttempts = 2;
        d.version = QByteArray("V1.2\0junk!", 10);
    }));
    TKestrelontest &w = b.window();
    w.DetectDevice();
    QCOMPARE(count(b.written(), "FL_READ_VERSION$"), 3);
    // A pause of 400 follows each failed attempt, so there are two here.
    QCOMPARE(b.clock.pauses, (std::vector<int>{400, 400}));
    QCOMPARE(w.VerLabel->text(), QStringLiteral("V1.2"));
    QCOMPARE(b.names().count("FT_Close"), 1);
}

void DetectTest::versionNever()
{
    Bench b(profileWith([](SimDeviceProfile &d) { d.answers = false; }));
    TKestrelontest &w = b.window();
    w.DetectDevice();
    // With no answer the read is tried 15 times, each attempt followed by a 400 pause. The label
    // stays empty, and the one opened handle is closed.
    QCOMPARE(count(b.written(), "FL_READ_VERSION$"), 15);
    QCOMPARE(b.clock.pauses, std::vector<int>(15, 400));
    QCOMPARE(w.VerLabel->text(), QString());
    QCOMPARE(b.names().count("FT_Close"), 1);
    QCOMPARE(b.sim.openHandles(), 0);
}

void DetectTest::linkRefusedBeeps()
{
    Bench b(profileWith([](SimDeviceProfile &d) { d.openable = false; }));
    b.settings.values[QStringLiteral("Kestrelon_control.ini/CONFIG/AutoStart")] = QStringLiteral("1");
    TKestrelontest &w = b.window();
    w.DetectDevice();
    // One beep with both values 50 marks the refused link. Nothing is written and nothing is
    // closed, since no handle was opened.
    QCOMPARE(b.sound.beeps, (std::vector<std::pair<int, int>>{{50, 50}}));
    QVERIFY(b.written().isEmpty());
    QVERIFY(w.WorkBox->isChecked()); // automatic start still runs
    QCOMPARE(b.names().count("FT_Close"), 0);
}

void DetectTest::unitBehindAnotherDevice()
{
    // The first listed device is another kind of bridge and is skipped. The unit is opened by its
    // serial "777" with flag 0x1 and gets handle h1.
    Bench b(bench({device("FT232R USB UART", "A1B2C3"), device("Kestrelon", "777")}));
    TKestrelontest &w = b.window();
    w.DetectDevice();
    QCOMPARE(w.SerPanel->text(), QStringLiteral("777"));
    QVERIFY(b.callLines().contains("FT_OpenEx \"777\" 0x1 h1"));
    QCOMPARE(w.VerLabel->text(), QStringLiteral("VER-777"));
    // The tick polls the unit, not the device listed first.
    b.calls.clear();
    // The tick opens the unit by its own serial, not the device listed first.
    w.ButtonWorkClick(nullptr);
    QCOMPARE(b.calls.front().name, QByteArray("FT_OpenEx"));
    QVERIFY(b.calls.front().args.startsWith("\"777\""));
}

void DetectTest::twoUnits()
{
    Bench b(bench({device("Kestrelon", "11"), device("QUIET OWL", "22")}));
    b.settings.values[QStringLiteral("Kestrelon_control.ini/CONFIG/AutoStart")] = QStringLiteral("1");
    TKestrelontest &w = b.window();
    w.DetectDevice();
    // Both units are logged and each is opened with its own handle. The last one listed, "22",
    // ends up in SerPanel, VerLabel and FUnitSerial.
    QCOMPARE(w.DebugMemo->toPlainText(), QStringLiteral("Серийный номер 11\nСерийный номер 22"));
    QCOMPARE(w.SerPanel->text(), QStringLiteral("22"));
    QCOMPARE(w.VerLabel->text(), QStringLiteral("VER-22"));
    QVERIFY(b.callLines().contains("FT_OpenEx \"11\" 0x1 h1"));
    QVERIFY(b.callLines().contains("FT_OpenEx \"22\" 0x1 h2"));
    QVERIFY(w.WorkBox->isChecked()); // started once, not toggled back
    QCOMPARE(w.FUnitSerial, QByteArray("22"));
}

void DetectTest::autoStartOnlyStarts()
{
    Bench b;
    b.settings.values[QStringLiteral("Kestrelon_control.ini/CONFIG/AutoStart")] = QStringLiteral("1");
    TKestrelontest &w = b.window();
    // Start-up detection is posted to the window, so it runs only when the posted events are
    // delivered.
    QCoreApplication::sendPostedEvents(&w); // start-up detection
    QVERIFY(w.WorkBox->isChecked());
    QVERIFY(w.Timer1->isActive());
    // Another device change anywhere: the running test goes on.
    QCoreApplication::postEvent(&w, new DeviceChangeEvent);
    QCoreApplication::sendPostedEvents(&w);
    QVERIFY(w.WorkBox->isChecked());
    QVERIFY(w.Timer1->isActive());
    // Suspended stays suspended.
    w.PageControl1->setCurrentWidget(w.TabSheet2);
    // Detecting while TabSheet2 is shown keeps the test suspended: WorkBox stays checked and
    // Timer1 stays stopped.
    w.DetectDevice();
    QVERIFY(w.WorkBox->isChecked());
    QVERIFY(!w.Timer1->isActive());
}

void DetectTest::newUnitWithoutVersionClearsIt()
{
    Bench b(bench({device("Kestrelon", "11")}));
    TKestrelontest &w = b.window();
    w.DetectDevice();
    QCOMPARE(w.VerLabel->text(), QStringLiteral("VER-11"));
    // The unit is replaced by one that never answers the version read; VerLabel is cleared instead
    // of keeping the old unit's version.
    b.sim.unplug(0);
    SimDeviceProfile silent = device("Kestrelon", "22");
    silent.answers = false;
    b.sim.plug(silent);
    w.DetectDevice();
    QCOMPARE(w.SerPanel->text(), QStringLiteral("22"));
    QCOMPARE(w.VerLabel->text(), QString());
    // The same for a new unit whose link cannot be opened.
    b.sim.unplug(0);
    b.sim.plug(device("Kestrelon", "33"));
    w.DetectDevice();
    QCOMPARE(w.VerLabel->text(), QStringLiteral("VER-33"));
    b.sim.unplug(0);
    SimDeviceProfile busy = device("Kestrelon", "44");
    busy.openable = false;
    b.sim.plug(busy);
    w.DetectDevice();
    QCOMPARE(w.VerLabel->text(), QString());
}

void DetectTest::unplugKeepsTexts()
{
    // The default bench lists a unit with serial 12345 and version "KST 1.07".
    Bench b;
    TKestrelontest &w = b.window();
    w.DetectDevice();
    // After the unplug, detection finds no unit but leaves the serial and version texts as they
    // were.
    b.sim.unplug(0);
    w.DetectDevice();
    QCOMPARE(w.SerPanel->text(), QStringLiteral("12345"));
    QCOMPARE(w.VerLabel->text(), QStringLiteral("KST 1.07"));
    // The identified unit is gone: the tick cannot open it and switches off.
    w.Program->click();
    w.ButtonWorkClick(nullptr);
    QVERIFY(!w.WorkBox->isChecked());
    QVERIFY(w.DebugMemo->toPlainText().endsWith(QStringLiteral("Устройство не подключено")));
}

QTEST_MAIN(DetectTest)
#include "tst_detect.moc"
