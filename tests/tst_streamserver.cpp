// The simulated unit on a byte stream: how commands are cut from the stream
// and when their replies go out, in virtual time.
#include "platform/TracingDriver.h"
#include "sim/StreamServer.h"

#include <QtTest>

namespace {
// Bytes handed to the server at one virtual millisecond; bursts must be listed in time order,
// because the loop takes them strictly one after another.
struct Burst {
    std::int64_t atMs;
    QByteArray bytes;
};
} // namespace
// Registered so that a QTest data column can hold a list of bursts.
Q_DECLARE_METATYPE(QList<Burst>)

class StreamServerTest : public QObject {
    Q_OBJECT
private slots:
    void framingAndTiming_data();
    void framingAndTiming();
};

void StreamServerTest::framingAndTiming_data()
{
    QTest::addColumn<QList<Burst>>("bursts");
    QTest::addColumn<QByteArray>("commands"); // as cut, separated by '|'
    QTest::addColumn<QByteArray>("wire");     // "<ms> <escaped bytes>" per write

    // Received at 10 and answered at 13, which is the profile's reply delay of 3 ms.
    QTest::newRow("one command in one burst")
        << QList<Burst>{{10, "FL_READ_VERSION$"}} << QByteArray("FL_READ_VERSION$")
        << QByteArray("13 KST 1.07\\x00\\x00\n");
    // The reply is timed from the byte that completes the command: 12 + 3 = 15, not 10 + 3.
    QTest::newRow("a command split over two bursts answers from its last byte")
        << QList<Burst>{{10, "FL_READ_"}, {12, "VERSION$"}} << QByteArray("FL_READ_VERSION$")
        << QByteArray("15 KST 1.07\\x00\\x00\n");
    // Both commands are cut at once and answered in one write at 13; ADD_TEST's figures are the
    // profile's counters 42 and 7.
    QTest::newRow("two commands in one burst, answered in order")
        << QList<Burst>{{10, "ADD_TEST$PING$"}} << QByteArray("ADD_TEST$|PING$")
        << QByteArray("13 ADD_TEST=42,7PONG\n");
    // Without a dollar, the command is cut 10 ms after its last byte and answered then: 10 + 10 =
    // 20.
    QTest::newRow("text without a dollar ends when the line goes quiet")
        << QList<Burst>{{10, "GVERSION"}} << QByteArray("GVERSION") << QByteArray("20 GVERSION=KST 1.07\n");
    // 19 is less than 10 ms after 10, so both parts make one command, answered 10 ms after the
    // last part: 19 + 10 = 29.
    QTest::newRow("bytes within the quiet time belong to the same command")
        << QList<Burst>{{10, "GVER"}, {19, "SION"}} << QByteArray("GVERSION") << QByteArray("29 GVERSION=KST 1.07\n");
    // GVER is cut at 20, 10 ms after it, before PING$ arrives at 25; PING$ is answered at 25 + 3 =
    // 28.
    QTest::newRow("a quiet line ends a command before the next one comes")
        << QList<Burst>{{10, "GVER"}, {25, "PING$"}} << QByteArray("GVER|PING$")
        << QByteArray("20 UNKNOWN COMMAND\n28 PONG\n");
    // The first two end at a dollar and are answered together at 13; the modem line ends without
    // one, so it is cut by quiet and answered at 20.
    QTest::newRow("a voice-call line ending in a semicolon ends when quiet")
        << QList<Burst>{{10, "WORKGSM=1;$TOGLEBUTTON;$GSMCOMMAND=0,AT+FCLASS=8\r;"}}
        << QByteArray("WORKGSM=1;$|TOGLEBUTTON;$|GSMCOMMAND=0,AT+FCLASS=8\r;")
        << QByteArray("13 WORKGSM=1TOGLEBUTTON\n20 GSMCOMMAND=AT+FCLASS=8\\r\\r\\nOK\\r\\n\n");
    // Here the modem line ends with a dollar and is cut at once; its 50 puts its answer at 13 + 50
    // = 63, and PONG, due earlier, goes out after it in that same write.
    QTest::newRow("a quick answer does not overtake the modem's wait")
        << QList<Burst>{{10, "WORKGSM=1;$TOGLEBUTTON;$GSMCOMMAND=50,AT\r;$PING$"}}
        << QByteArray("WORKGSM=1;$|TOGLEBUTTON;$|GSMCOMMAND=50,AT\r;$|PING$")
        << QByteArray("13 WORKGSM=1TOGLEBUTTON\n63 GSMCOMMAND=AT\\r\\r\\nOK\\r\\nPONG\n");
    // An empty staged reply writes nothing, so the expected wire is empty.
    QTest::newRow("a command staged to stay silent puts nothing on the line")
        << QList<Burst>{{10, "SILENT$"}} << QByteArray("SILENT$") << QByteArray();
}

void StreamServerTest::framingAndTiming()
{
    QFETCH(QList<Burst>, bursts);
    QFETCH(QByteArray, commands);
    QFETCH(QByteArray, wire);

    // The reply delay of 3 ms gives every +3 in the rows above.
    SimDeviceProfile unit;
    unit.replyDelayMs = 3;
    unit.readings.counter3 = 42;
    unit.readings.counter4 = 7;
    // Commands this profile answers from a table; SILENT$ maps to an empty reply.
    unit.replies = {{"PING$", "PONG"}, {"SILENT$", ""}};
    UnitFirmware firmware(unit);
    // Every quiet gap the rows rely on is 10 ms, the figure given here.
    StreamServer server(firmware, 10);

    // Time moves as the serving loop moves it: to the next burst or to the
    // moment the server asks to be woken, whichever comes first.
    QByteArrayList cut;
    QByteArray written;
    qsizetype next = 0;
    // Capped at 100 steps, so a server that keeps asking to be woken cannot hang the test; the
    // final check then fails instead.
    for (int steps = 0; steps < 100; ++steps) {
        std::int64_t now = server.nextEventMs();
        // A negative nextEventMs means no wake-up is pending; a burst due no later than the
        // wake-up is taken first.
        if (next < bursts.size() && (now < 0 || bursts[next].atMs <= now))
            now = bursts[next].atMs;
        if (now < 0)
            break;
        // due runs before the bursts of this moment are handed in, so replies already due go out
        // first, and bytes arriving now are not answered within this step.
        const QByteArray out = server.due(now);
        while (next < bursts.size() && bursts[next].atMs == now)
            server.received(bursts[next++].bytes, now);
        // Each non-empty write becomes one line: the moment, a space and the escaped bytes.
        if (!out.isEmpty())
            written += QByteArray::number(now) + ' ' + TracingDriver::escape(out) + '\n';
        cut += server.takeCommands();
    }
    QCOMPARE(cut.join('|'), commands);
    QCOMPARE(written, wire);
    // Once every burst is answered, nothing is left to wake the server for.
    QCOMPARE(server.nextEventMs(), std::int64_t(-1));
}

QTEST_GUILESS_MAIN(StreamServerTest)
#include "tst_streamserver.moc"
