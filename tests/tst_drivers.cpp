// The driver backends' own logic: listing into small buffers, the libftdi1
// read path's pure parts, the wire trace and the simulated unit's profile.
#include "Fixture.h"
#include "platform/LibFtdiDriver.h"

#include <QtTest>

class DriversTest : public QObject {
    Q_OBJECT
private slots:
    void listingNeverOverrunsTheBuffer();
    void listingFlags();
    void statusBytesStripped_data();
    void statusBytesStripped();
    void remainingTime();
    void traceLine();
    void profileErrorsNameTheSpot_data();
    void profileErrorsNameTheSpot();
    void profileStagesAUnit();
    void profileMapsKeepEveryEntry_data();
    void profileMapsKeepEveryEntry();
};

void DriversTest::listingNeverOverrunsTheBuffer()
{
    Bench b(profileWith([](SimDeviceProfile &d) {
        d.description = QByteArray(100, 'D');
        d.serial = "12345";
    }));
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    QCOMPARE(b.sim.FT_ListDevices(reinterpret_cast<void *>(0), buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION, 64),
             FT_OK);
    QCOMPARE(QByteArray(buffer), QByteArray(63, 'D'));
    QCOMPARE(QByteArray(buffer + 64, 16), QByteArray(16, '#'));
}

void DriversTest::listingFlags()
{
    Bench b;
    DWORD count = 99;
    QCOMPARE(b.sim.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(count, 1u);
    char buffer[64];
    QCOMPARE(b.sim.FT_ListDevices(reinterpret_cast<void *>(0), buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER, 64),
             FT_OK);
    QCOMPARE(QByteArray(buffer), QByteArray("12345"));
    QCOMPARE(b.sim.FT_ListDevices(reinterpret_cast<void *>(1), buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER, 64),
             FT_DEVICE_NOT_FOUND);
    QCOMPARE(b.sim.FT_ListDevices(reinterpret_cast<void *>(0), buffer, FT_LIST_BY_INDEX, 64), FT_INVALID_PARAMETER);
}

void DriversTest::statusBytesStripped_data()
{
    QTest::addColumn<QByteArray>("transfer");
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("status only") << QByteArray("\x01\x60", 2) << 64 << QByteArray();
    QTest::newRow("one short packet") << QByteArray("\x01\x60OK", 4) << 64 << QByteArray("OK");
    QTest::newRow("two packets") << QByteArray("\x01\x60" "abcdef" "\x01\x60" "gh", 12) << 8 << QByteArray("abcdefgh");
    QTest::newRow("cut inside a status pair") << QByteArray("\x01\x60" "ab" "\x01", 5) << 4 << QByteArray("ab");
    QTest::newRow("empty") << QByteArray() << 64 << QByteArray();
}

void DriversTest::statusBytesStripped()
{
    QFETCH(QByteArray, transfer);
    QFETCH(int, packetSize);
    QFETCH(QByteArray, payload);
    std::vector<unsigned char> out(static_cast<std::size_t>(transfer.size()) + 1);
    const std::size_t n = ftdiread::stripStatusBytes(reinterpret_cast<const unsigned char *>(transfer.constData()),
                                                     static_cast<std::size_t>(transfer.size()),
                                                     static_cast<std::size_t>(packetSize), out.data());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), static_cast<int>(n)), payload);
}

void DriversTest::remainingTime()
{
    using namespace std::chrono;
    const steady_clock::time_point t0{};
    QCOMPARE(ftdiread::remainingMs(t0, t0 + milliseconds(100)), 100);
    QCOMPARE(ftdiread::remainingMs(t0 + microseconds(99100), t0 + milliseconds(100)), 1); // rounded up, never 0 early
    QCOMPARE(ftdiread::remainingMs(t0 + milliseconds(100), t0 + milliseconds(100)), 0);
    QCOMPARE(ftdiread::remainingMs(t0 + milliseconds(150), t0 + milliseconds(100)), 0);
}

void DriversTest::traceLine()
{
    DriverCall write{1234, "FT_Write", "h1 20 written=20", QByteArray("GSMCOMMAND=100,AT\r;$"), FT_OK};
    QCOMPARE(TracingDriver::format(write), QByteArray("1234 FT_Write h1 20 written=20 \"GSMCOMMAND=100,AT\\r;$\" -> FT_OK"));
    DriverCall read{7, "FT_Read", "h1 127 got=3", QByteArray("\"\x98\n", 3), FT_IO_ERROR};
    QCOMPARE(TracingDriver::format(read), QByteArray("7 FT_Read h1 127 got=3 \"\\\"\\x98\\n\" -> FT_IO_ERROR"));
}

void DriversTest::profileErrorsNameTheSpot_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("broken JSON gives line and column") << QByteArray("{\n  \"devices\": [\n    {,}\n  ]\n}")
                                                        << QStringLiteral("line 3, column ");
    QTest::newRow("wrong type names the field") << QByteArray("{\"devices\": [{\"openable\": \"yes\"}]}")
                                                << QStringLiteral("devices[0].openable: expected true or false");
    QTest::newRow("no devices array") << QByteArray("{}") << QStringLiteral("\"devices\" array");
    QTest::newRow("text with no Windows-1251 byte") << QByteArray("{\"devices\": [{\"serial\": \"\xe6\xbc\xa2\"}]}")
                                                    << QStringLiteral("devices[0].serial");
    QTest::newRow("registration out of range") << QByteArray("{\"devices\": [{\"modem\": {\"registration\": 9}}]}")
                                               << QStringLiteral("devices[0].modem.registration");
    QTest::newRow("number beyond every integer") << QByteArray("{\"devices\": [{\"replyDelayMs\": 1e300}]}")
                                                 << QStringLiteral("devices[0].replyDelayMs: expected a whole number");
    QTest::newRow("reading beyond 32 bits") << QByteArray("{\"devices\": [{\"readings\": {\"supply\": -1e300}}]}")
                                            << QStringLiteral("devices[0].readings.supply");
    QTest::newRow("command with no Windows-1251 byte")
        << QByteArray("{\"devices\": [{\"smsAnswers\": {\"\xe6\xbc\xa2\": \"x\"}}]}")
        << QStringLiteral("devices[0].smsAnswers");
}

void DriversTest::profileErrorsNameTheSpot()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString message;
    QVERIFY(!SimProfile::fromJson(json, &message));
    QVERIFY2(message.contains(error), qPrintable(message));
}

void DriversTest::profileStagesAUnit()
{
    QString message;
    const auto p = SimProfile::fromJson(R"({"devices": [
        {"description": "QUIET OWL", "serial": "777", "version": "ВЕРСИЯ 2.0",
         "readings": {"supply": 512, "in34": 10}, "modem": {"simInserted": false}},
        {"description": "FT232R USB UART", "openable": false}]})",
                                        &message);
    QVERIFY2(p, qPrintable(message));
    QCOMPARE(p->devices.size(), std::size_t(2));
    QCOMPARE(p->devices[0].description, QByteArray("QUIET OWL"));
    QCOMPARE(p->devices[0].version, QByteArray("\xC2\xC5\xD0\xD1\xC8\xDF 2.0"));
    QCOMPARE(*p->devices[0].readings.supply, 512);
    QVERIFY(!p->devices[0].readings.ain1);
    QVERIFY(!p->devices[0].modem.simInserted);
    QVERIFY(!p->devices[1].openable);
}

void DriversTest::profileMapsKeepEveryEntry_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("Russian SMS command")
        << QByteArray(R"({"devices": [{"smsAnswers": {"ВЕРСИЯ": "Версия 1.07"}}]})")
        << QByteArray("\xC2\xC5\xD0\xD1\xC8\xDF") << QByteArray("\xC2\xE5\xF0\xF1\xE8\xFF 1.07");
    QTest::newRow("zero byte inside a modem line")
        << QByteArray(R"({"devices": [{"modem": {"answers": {"AT+\u0001\u0000REG?": "\r\nOK\r\n"}}}]})")
        << QByteArray("AT+\x01\x00REG?", 9) << QByteArray("\r\nOK\r\n");
}

void DriversTest::profileMapsKeepEveryEntry()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QString message;
    const auto p = SimProfile::fromJson(json, &message);
    QVERIFY2(p, qPrintable(message));
    const SimDeviceProfile &d = p->devices[0];
    const QMap<QByteArray, QByteArray> staged = d.modem.answers.contains(command) ? d.modem.answers : d.smsAnswers;
    QVERIFY(staged.contains(command));
    QCOMPARE(staged.value(command), answer);
}

QTEST_MAIN(DriversTest)
#include "tst_drivers.moc"
