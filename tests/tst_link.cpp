// The USB link: opening with the fixed line parameters, sending and reading.
#include "Fixture.h"

#include <QtTest>

// Drives the window's link calls against the bench's simulated driver. Each test checks the
// recorded driver calls, their arguments and the simulated clock, and no real hardware is used.
class LinkTest : public QObject {
    Q_OBJECT
private slots:
    void openAppliesLineParameters();
    void refusedSettingClosesDevice_data();
    void refusedSettingClosesDevice();
    void failedOpenClosesNothing();
    void onlyAUnitsBridgeIsOpened_data();
    void onlyAUnitsBridgeIsOpened();
    void sendPurgesThenWritesExactly();
    void emptyCommandWritesNothing();
    void readReply_data();
    void readReply();
    void leftoverBytesDroppedByNextPurge();
    void replyComesAtWireSpeed_data();
    void replyComesAtWireSpeed();
    void purgeDropsOnlyWhatHasCome();
};

namespace {
// A staged reply of `size` bytes, each telling where it stands.
QByteArray longReply(int size)
{
    // Byte i is the letter 'A' + i % 26, so byte 27 is 'B'. A chunk taken from the wrong offset
    // then differs from reply.mid() at the same place.
    QByteArray reply;
    for (int i = 0; i < size; ++i)
        reply += char('A' + i % 26);
    return reply;
}
} // namespace

void LinkTest::openAppliesLineParameters()
{
    Bench b;
    TKestrelontest &w = b.window();
    QVERIFY(w.OpenLink());
    // No unit identified yet: the first bridge that is a unit's, by its description.
    QCOMPARE(b.callLines(),
             (QByteArrayList{"FT_ListDevices count=1 0x80000000", "FT_ListDevices 0 0x40000002 size=64 \"Kestrelon\"",
                             "FT_OpenEx \"Kestrelon\" 0x2 h1", "FT_SetBaudRate h1 115200", "FT_SetTimeouts h1 100 100",
                             "FT_SetDataCharacteristics h1 8 0 0", "FT_SetFlowControl h1 0 0 0",
                             "FT_SetLatencyTimer h1 1"}));
    // The eight opening calls are skipped. Closing must reset the device before closing it, and
    // afterwards the simulator must hold no open handle.
    w.CloseLink();
    QCOMPARE(b.names().mid(8), (QByteArrayList{"FT_ResetDevice", "FT_Close"}));
    QCOMPARE(b.sim.openHandles(), 0);
}

void LinkTest::refusedSettingClosesDevice_data()
{
    QTest::addColumn<QByteArray>("refused");
    QTest::addColumn<int>("settingsTried");
    // settingsTried is the refused setting's place after FT_OpenEx: the baud rate comes first and
    // the latency timer fifth.
    QTest::newRow("baud rate") << QByteArray("FT_SetBaudRate") << 1;
    QTest::newRow("time-outs") << QByteArray("FT_SetTimeouts") << 2;
    QTest::newRow("data characteristics") << QByteArray("FT_SetDataCharacteristics") << 3;
    QTest::newRow("flow control") << QByteArray("FT_SetFlowControl") << 4;
    QTest::newRow("latency timer") << QByteArray("FT_SetLatencyTimer") << 5;
}

void LinkTest::refusedSettingClosesDevice()
{
    QFETCH(QByteArray, refused);
    QFETCH(int, settingsTried);
    Bench b;
    TKestrelontest &w = b.window();
    // Only the next call of that name fails. The settings before it succeed, so the link has to
    // unwind a device that is already open.
    b.sim.failNextCall(refused, FT_INVALID_PARAMETER);
    QVERIFY(!w.OpenLink());
    const QByteArrayList names = b.names().mid(2); // after listing the bridges
    // The names are FT_OpenEx, each setting tried up to and including the refused one, then reset
    // and close. For the time-outs row that is 1 + 2 + 2 = 5 names.
    QCOMPARE(names.size(), 1 + settingsTried + 2);
    QCOMPARE(names.at(settingsTried), refused);
    QCOMPARE(names.mid(settingsTried + 1), (QByteArrayList{"FT_ResetDevice", "FT_Close"}));
    QCOMPARE(b.sim.openHandles(), 0);
}

void LinkTest::failedOpenClosesNothing()
{
    // A profile with no devices. The count comes back empty, so the listing is the only call and
    // nothing is opened or closed.
    SimProfile none;
    Bench b(none);
    QVERIFY(!b.window().OpenLink());
    QCOMPARE(b.names(), QByteArrayList{"FT_ListDevices"});

    // The bridge is listed but cannot be opened. The calls are the count, the description of index
    // 0 and the failed FT_OpenEx. There is no FT_Close, because no handle was obtained.
    Bench busy(profileWith([](SimDeviceProfile &d) { d.openable = false; }));
    QVERIFY(!busy.window().OpenLink());
    QCOMPARE(busy.names(), (QByteArrayList{"FT_ListDevices", "FT_ListDevices", "FT_OpenEx"}));
}

void LinkTest::onlyAUnitsBridgeIsOpened_data()
{
    QTest::addColumn<QByteArrayList>("descriptions"); // the bridges, in list order
    QTest::addColumn<int>("opened");                  // which one the link opens; -1 none
    // Only a bridge whose description exactly matches a unit's is opened, and the first match in
    // list order wins. The last row shows that a trailing space or a different letter case is
    // refused.
    QTest::newRow("a serial cable alone") << QByteArrayList{"FT232R USB UART"} << -1;
    QTest::newRow("a serial cable listed before the unit") << QByteArrayList{"FT232R USB UART", "Kestrelon"} << 1;
    QTest::newRow("the older unit's description") << QByteArrayList{"USB Serial", "QUIET OWL", "Kestrelon"} << 1;
    QTest::newRow("a description that only resembles") << QByteArrayList{"Kestrelon ", "kestrelon"} << -1;
}

void LinkTest::onlyAUnitsBridgeIsOpened()
{
    QFETCH(QByteArrayList, descriptions);
    QFETCH(int, opened);
    SimProfile bench;
    for (int i = 0; i < descriptions.size(); ++i) {
        // Each bridge is a copy of the built-in device that differs only in its description and
        // its serial (100, 101, ...). The description alone therefore decides which bridge is
        // opened.
        SimDeviceProfile d = SimProfile::builtIn().devices.at(0);
        d.description = descriptions.at(i);
        d.serial = QByteArray::number(100 + i);
        bench.devices.push_back(d);
    }
    Bench b(bench);
    TKestrelontest &w = b.window();
    // Before any unit is identified, as when "Старт" is pressed at once.
    QCOMPARE(w.OpenLink(), opened >= 0);
    QByteArrayList opens;
    // Collects every driver call whose name starts with FT_Open, so an open of any kind would show
    // up here.
    for (const DriverCall &c : b.calls)
        if (c.name.startsWith("FT_Open"))
            opens << c.name + ' ' + c.args;
    if (opened < 0) {
        QCOMPARE(opens, QByteArrayList{});
        return;
    }
    QCOMPARE(opens, QByteArrayList{"FT_OpenEx \"" + descriptions.at(opened) + "\" 0x2 h1"});
    // The bytes reach that bridge's unit and no other.
    w.SendCommand("DEVICE_TEST,1,0$");
    // Each simulated unit's firmware records its own outputs. Only the unit behind the opened
    // bridge should have output 1 set by the test command.
    for (int i = 0; i < descriptions.size(); ++i)
        QCOMPARE(b.sim.firmware(i).output1(), i == opened ? 1 : 0);
    w.CloseLink();
}

void LinkTest::sendPurgesThenWritesExactly()
{
    Bench b;
    TKestrelontest &w = b.window();
    QVERIFY(w.OpenLink());
    // Clearing the record leaves only the calls made by SendCommand.
    b.calls.clear();
    w.SendCommand("FL_READ_VERSION$");
    // The purge comes before the write, so bytes left over from earlier replies cannot be read as
    // the answer to this command. The write carries exactly the 16 command bytes, with no
    // terminator added.
    QCOMPARE(b.callLines(), (QByteArrayList{"FT_Purge h1 3", "FT_Write h1 16 written=16"}));
    QCOMPARE(b.calls[1].data, QByteArray("FL_READ_VERSION$"));
    // SendCommand keeps both the number of bytes written and the command it sent.
    QCOMPARE(w.FBytesDone, 16u);
    QCOMPARE(w.FPendingCommand, QByteArray("FL_READ_VERSION$"));
    w.CloseLink();
}

void LinkTest::emptyCommandWritesNothing()
{
    Bench b;
    TKestrelontest &w = b.window();
    QVERIFY(w.OpenLink());
    b.calls.clear();
    // An empty command is not skipped. The link still purges and then issues a write of zero
    // bytes, which leaves the count at 0.
    w.SendCommand(QByteArray());
    QCOMPARE(b.callLines(), (QByteArrayList{"FT_Purge h1 3", "FT_Write h1 0 written=0"}));
    QCOMPARE(w.FBytesDone, 0u);
    w.CloseLink();
}

void LinkTest::readReply_data()
{
    QTest::addColumn<QByteArray>("answer"); // the unit's answer; empty: silent
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("fullTimeout");
    // count is the size of the read and expected is what the read returns. With 100 ms time-outs,
    // a read that gets fewer bytes than it asked for waits the whole 100 ms. A read that fills up
    // returns as soon as its last byte is in.
    QTest::newRow("nothing: 100 ms, count 0") << QByteArray() << 127 << 0 << true;
    QTest::newRow("12 bytes to a read of 10: at once") << QByteArray("ABCDEFGHIJKL") << 10 << 10 << false;
    QTest::newRow("200 bytes to a read of 127: at once") << QByteArray(200, 'r') << 127 << 127 << false;
    QTest::newRow("reply shorter than 127 bytes waits the time-out") << QByteArray("ADD_TEST=1,2") << 127 << 12 << true;
}

void LinkTest::readReply()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, count);
    QFETCH(int, expected);
    QFETCH(bool, fullTimeout);
    // The unit answers ASK with the row's answer, and an empty answer makes it silent.
    Bench b(profileWith([&](SimDeviceProfile &d) {
        d.smsAnswers = {{"ASK", answer}};
        d.answers = !answer.isEmpty();
    }));
    TKestrelontest &w = b.window();
    QVERIFY(w.OpenLink());
    w.SendCommand("ASK");
    char buffer[128];
    // The '#' fill shows that ReadReply writes only the bytes it got and adds no terminator.
    std::memset(buffer, '#', sizeof buffer);
    // The bench clock is simulated, so the time a read takes is exact and can be compared with
    // 100.
    const std::int64_t before = b.clock.now;
    w.ReadReply(buffer, static_cast<DWORD>(count));
    const std::int64_t took = b.clock.now - before;
    QCOMPARE(w.FBytesDone, std::uint32_t(expected));
    QCOMPARE(QByteArray(buffer, expected), answer.left(expected));
    QCOMPARE(QByteArray(buffer + expected, 128 - expected), QByteArray(128 - expected, '#')); // untouched
    if (fullTimeout)
        QCOMPARE(took, 100);
    else
        QVERIFY2(took < 100, QByteArray::number(took).constData());
    w.CloseLink();
}

void LinkTest::leftoverBytesDroppedByNextPurge()
{
    Bench b(profileWith([](SimDeviceProfile &d) { d.smsAnswers = {{"ASK", "ABCDEFGHIJKL"}, {"AGAIN", "xyz"}}; }));
    TKestrelontest &w = b.window();
    QVERIFY(w.OpenLink());
    char buffer[128] = {};
    w.SendCommand("ASK");
    w.ReadReply(buffer, 10);
    // The read returns with the tenth byte; the last two come in after it.
    b.clock.pause(2);
    // SendCommand's purge must drop the two late bytes 'K' and 'L'. If it did not, the next read
    // would start with them instead of xyz.
    w.SendCommand("AGAIN");
    // Zeroing the buffer lets QByteArray(buffer) end at the reply's last byte.
    std::memset(buffer, 0, sizeof buffer);
    w.ReadReply(buffer, 127);
    QCOMPARE(QByteArray(buffer), QByteArray("xyz"));
    w.CloseLink();
}

void LinkTest::replyComesAtWireSpeed_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QList<int>>("reads"); // bytes asked for, one read each
    QTest::addColumn<QList<int>>("got");
    // waits is the simulated time each read takes. In the first row, 127 bytes need 11.02 ms,
    // counted as 12, plus the command's 1 ms, which gives 13.
    QTest::addColumn<QList<int>>("waits");
    // 115200 baud, 10 bits a byte: byte k is in k * 86.8 us after the
    // reply's first bit, counted in whole milliseconds; the 5-byte command
    // itself takes 1 ms to leave.
    QTest::newRow("4000 bytes read 127: the first 127, 11.02 ms after the reply starts")
        << 4000 << 0 << QList<int>{127} << QList<int>{127} << QList<int>{1 + 12};
    // The command is out at 1 ms and the reply starts 95 ms later, at 96 ms. By the 100 ms
    // deadline, 4 ms on the wire give 4000 / 86.8 = 46 bytes. The second read gets the other 81,
    // fewer than it asked for, so it waits the full 100 ms.
    QTest::newRow("on its way at the deadline: its first part, the rest with the next read")
        << 127 << 95 << QList<int>{127, 127} << QList<int>{46, 81} << QList<int>{100, 100};
    // The reply starts at 1 ms, and by 100 ms, 99 ms on the wire hold 1140 bytes. All 2000 bytes
    // take 173.6 ms, counted as 174, so they are in at 175 ms. The second read, of the remaining
    // 860, therefore returns after 75 ms.
    QTest::newRow("a read of just the rest returns with its last byte")
        << 2000 << 0 << QList<int>{2000, 860} << QList<int>{1140, 860} << QList<int>{100, 75};
}

void LinkTest::replyComesAtWireSpeed()
{
    QFETCH(int, size);
    QFETCH(int, delayMs);
    QFETCH(QList<int>, reads);
    QFETCH(QList<int>, got);
    QFETCH(QList<int>, waits);
    const QByteArray reply = longReply(size);
    Bench b(profileWith([&](SimDeviceProfile &d) {
        d.replies = {{"LONG$", reply}};
        d.replyDelayMs = delayMs;
    }));
    // The simulator is driven directly, without the window, so only the wire timing is under test:
    // open by index, 100 ms time-outs, then the 5-byte command.
    FT_HANDLE h = nullptr;
    QCOMPARE(b.sim.FT_Open(0, &h), FT_OK);
    QCOMPARE(b.sim.FT_SetTimeouts(h, 100, 100), FT_OK);
    DWORD written = 0;
    QCOMPARE(b.sim.FT_Write(h, "LONG$", 5, &written), FT_OK);
    int offset = 0;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        // Each read gets a '#'-filled buffer of its own size. The bytes it got must be the next
        // part of the reply, continuing from where the previous read stopped.
        QByteArray buffer(reads[i], '#');
        DWORD n = 0;
        const auto before = b.clock.now;
        QCOMPARE(b.sim.FT_Read(h, buffer.data(), DWORD(reads[i]), &n), FT_OK);
        QCOMPARE(int(n), got[i]);
        QCOMPARE(int(b.clock.now - before), waits[i]);
        QCOMPARE(buffer.left(got[i]), reply.mid(offset, got[i]));
        offset += got[i];
    }
    b.sim.FT_Close(h);
}

void LinkTest::purgeDropsOnlyWhatHasCome()
{
    const QByteArray reply = longReply(127);
    Bench b(profileWith([&](SimDeviceProfile &d) {
        d.replies = {{"LONG$", reply}};
        d.replyDelayMs = 0;
    }));
    FT_HANDLE h = nullptr;
    QCOMPARE(b.sim.FT_Open(0, &h), FT_OK);
    QCOMPARE(b.sim.FT_SetTimeouts(h, 100, 100), FT_OK);
    DWORD n = 0;
    QCOMPARE(b.sim.FT_Write(h, "LONG$", 5, &n), FT_OK);
    // At 6 ms the reply has been on the wire 5 ms: 57 bytes are in.
    b.clock.now = 6;
    // The purge removes only the 57 bytes already received. The 70 still on the wire arrive
    // afterwards, and they are what the read returns.
    QCOMPARE(b.sim.FT_Purge(h, FT_PURGE_RX), FT_OK);
    char buffer[128] = {};
    QCOMPARE(b.sim.FT_Read(h, buffer, 127, &n), FT_OK);
    QCOMPARE(QByteArray(buffer, int(n)), reply.mid(57));
    b.sim.FT_Close(h);
}

QTEST_MAIN(LinkTest)
#include "tst_link.moc"
