// Command composition, the scan rules, the reply tests and Windows-1251.
#include "protocol/Command.h"
#include "protocol/Cp1251.h"
#include "protocol/Scan.h"

#include <QtTest>

using namespace protocol;

// Checks the byte-exact commands sent to the unit, the sscanf-like reply scanner, the small reply
// tests and the Windows-1251 conversion, all without a device.
class ProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void tooLongIsNeverCut();
    void scan_data();
    void scan();
    void replyTests();
    void replyTextStopsAtZero();
    void decode_data();
    void decode();
    void encode();
};

void ProtocolTest::commands_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("expected");
    // Plain commands return bytes. Those built from outputs or text return an optional that is
    // empty when the result would not fit, hence the dereference.
    QTest::newRow("version read, 16 bytes") << readVersion() << QByteArray("FL_READ_VERSION$");
    QTest::newRow("counters, 9 bytes") << addTest() << QByteArray("ADD_TEST$");
    QTest::newRow("modem supply on, 11 bytes") << workGsm(1) << QByteArray("WORKGSM=1;$");
    QTest::newRow("modem supply off") << workGsm(0) << QByteArray("WORKGSM=0;$");
    QTest::newRow("power key") << toggleButton() << QByteArray("TOGLEBUTTON;$");
    QTest::newRow("outputs in the test request") << *deviceTest(1, 0) << QByteArray("DEVICE_TEST,1,0$");
    // The envelope is GSMCOMMAND=, the first argument, a comma, the AT line, a carriage return,
    // ';' and '$'. The escape form drops the carriage return, and the voice form drops the '$'.
    QTest::newRow("AT in the envelope, 20 bytes") << *envelope(100, "AT") << QByteArray("GSMCOMMAND=100,AT\r;$");
    QTest::newRow("escape has no carriage return") << envelopeEscape(2000) << QByteArray("GSMCOMMAND=2000,+++;$");
    QTest::newRow("voice line ends without $") << *envelopeVoice(500, "AT+FCLASS=8")
                                               << QByteArray("GSMCOMMAND=500,AT+FCLASS=8\r;");
    // Quotes inside the AT line are copied as they are, not escaped.
    QTest::newRow("quoted field in place") << *envelope(4000, "AT+CPIN=\"1234\"")
                                           << QByteArray("GSMCOMMAND=4000,AT+CPIN=\"1234\"\r;$");
}

void ProtocolTest::commands()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, expected);
    QCOMPARE(command, expected);
    QCOMPARE(command.size(), expected.size());
}

void ProtocolTest::tooLongIsNeverCut()
{
    // "GSMCOMMAND=100," + line + "\r;$" is 18 bytes around the line.
    const QByteArray fits(127 - 18, 'A');
    // 109 bytes plus the 18 around them is exactly 127, the largest accepted. One more byte gives
    // an empty result instead of a cut-down command.
    QCOMPARE(envelope(100, fits)->size(), 127);
    QVERIFY(!envelope(100, fits + 'A'));
    QVERIFY(!envelopeVoice(10000, QByteArray(200, '1')));
    // composeCommand has the same 127-byte limit, so 128 bytes is refused.
    QVERIFY(!composeCommand("%s", QByteArray(128, 'x').constData()));
    QCOMPARE(composeCommand("%s", QByteArray(127, 'x').constData())->size(), 127);
}

void ProtocolTest::scan_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QList<int>>("values");
    // As with sscanf, a %d skips white space before its number and other pattern bytes must match
    // exactly. A '\n' matches any run of white space, even an empty one. The count of fields
    // stored is returned.
    const QByteArray nine = "%d,%d,%d,%d,%d,%d,%d,%d,%d\n";
    QTest::newRow("nine numbers and a line end") << QByteArray("512,1,0,300,700,15,16,1000,10\r\n") << nine
                                                 << QList<int>{512, 1, 0, 300, 700, 15, 16, 1000, 10};
    QTest::newRow("three numbers") << QByteArray("1,2,3") << nine << QList<int>{1, 2, 3};
    QTest::newRow("spaces before a number are skipped") << QByteArray(" 1, 2,\t-3") << nine << QList<int>{1, 2, -3};
    // The space fails the literal ',' so scanning stops after 1.
    QTest::newRow("space before a comma ends the scan") << QByteArray("1 ,2") << nine << QList<int>{1};
    QTest::newRow("empty reply") << QByteArray() << nine << QList<int>{};
    QTest::newRow("sign without digits") << QByteArray("5,-x") << nine << QList<int>{5};
    QTest::newRow("both counters") << QByteArray("ADD_TEST=3,4") << QByteArray("ADD_TEST=%d,%d") << QList<int>{3, 4};
    // A literal in the pattern does not skip white space, so a leading space stops the scan before
    // any field is stored.
    QTest::newRow("leading space before the name") << QByteArray(" ADD_TEST=3,4") << QByteArray("ADD_TEST=%d,%d")
                                                   << QList<int>{};
    QTest::newRow("WORKGSM=0 counts") << QByteArray("WORKGSM=0") << QByteArray("WORKGSM=%d") << QList<int>{0};
    QTest::newRow("other text") << QByteArray("ERROR") << QByteArray("WORKGSM=%d") << QList<int>{};
    QTest::newRow("largest 32-bit numbers") << QByteArray("2147483647,-2147483648") << nine
                                            << QList<int>{2147483647, -2147483647 - 1};
    // 2147483648 overflows int32, so the scan stops there and keeps only 7. The row of 400 nines
    // stops the same way.
    QTest::newRow("number beyond 32 bits ends the scan") << QByteArray("7,2147483648,9") << nine << QList<int>{7};
    QTest::newRow("endless digits end the scan") << QByteArray("1,") + QByteArray(400, '9') << nine << QList<int>{1};
    // The input ends after 1, so the second %d has nothing left to read.
    QTest::newRow("line feed matches no white space") << QByteArray("1") << QByteArray("%d\n%d") << QList<int>{1};
    // The '\n' swallows " \r\n\t", then 'x' fails against '2', so only 1 is read.
    QTest::newRow("line feed matches a run of it") << QByteArray("1 \r\n\t2") << QByteArray("%d\nx%d") << QList<int>{1};
}

void ProtocolTest::scan()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, pattern);
    QFETCH(QList<int>, values);
    std::int32_t out[9];
    // -77 marks the fields the scan did not store.
    std::fill(std::begin(out), std::end(out), -77);
    const int n = scanReply(reply.constData(), pattern.constData(), out, 9);
    QCOMPARE(n, int(values.size()));
    for (int i = 0; i < n; ++i)
        QCOMPARE(out[i], values[i]);
    for (int i = n; i < 9; ++i)
        QCOMPARE(out[i], -77); // fields after the break keep their values
}

void ProtocolTest::replyTests()
{
    // contains is case-sensitive, and beginsWith skips no leading space.
    QVERIFY(contains("GSMCOMMAND=\r\nOK\r\n", "OK"));
    QVERIFY(!contains("GSMCOMMAND=\r\nok\r\n", "OK"));
    QVERIFY(beginsWith("TOGLEBUTTON and more", "TOGLEBUTTON"));
    QVERIFY(!beginsWith(" TOGLEBUTTON", "TOGLEBUTTON"));
    // The fallback text is the reply without its first 11 bytes, which is the length of
    // GSMCOMMAND=.
    QCOMPARE(envelopeFallbackText("GSMCOMMAND=\r\nERROR\r\n"), QByteArray("\r\nERROR\r\n"));
    // Whatever the first 11 characters are.
    QCOMPARE(envelopeFallbackText("xxGSMCOMMAND=abc"), QByteArray("D=abc"));
}

void ProtocolTest::replyTextStopsAtZero()
{
    // The buffer is zeroed, and the text stops at the first zero byte.
    char buffer[ReplyBufferSize] = {};
    std::memcpy(buffer, "AB\0CD", 5);
    QCOMPARE(replyText(buffer, ReplyBufferSize), QByteArray("AB"));
    std::memset(buffer, 'x', sizeof buffer);
    QCOMPARE(replyText(buffer, 10), QByteArray(10, 'x')); // never past the size given
}

void ProtocolTest::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("Russian text") << QByteArray("\xD2\xE5\xF1\xF2") << QStringLiteral("Тест");
    // 0x98 is unassigned in Windows-1251. It becomes U+FFFD, and the bytes around it still decode.
    QTest::newRow("0x98 has no character, the rest survives")
        << QByteArray("AB\x98\xC2\xF5") << QString(QStringLiteral("AB") + QChar(0xFFFD) + QStringLiteral("Вх"));
    QTest::newRow("only 0x98") << QByteArray("\x98\x98") << QString(2, QChar(0xFFFD));
    QTest::newRow("ASCII") << QByteArray("OK\r\n") << QStringLiteral("OK\r\n");
}

void ProtocolTest::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(cp1251::decode(bytes), text);
}

void ProtocolTest::encode()
{
    // € is 0x88 in Windows-1251. encode returns an optional that holds the bytes when every
    // character maps.
    QCOMPARE(*cp1251::encode(QStringLiteral("Ввод PIN €")), QByteArray("\xC2\xE2\xEE\xE4 PIN \x88"));
    QChar bad;
    // On failure the result is empty, and bad receives the first character that has no byte.
    QVERIFY(!cp1251::encode(QStringLiteral("x漢y"), &bad));
    QCOMPARE(bad, QChar(0x6F22));
    QVERIFY(!cp1251::encode(QString::fromUtf8("\xF0\x9F\x98\x80"), &bad)); // outside the BMP
    // Characters the converter would drop, or carry as "?", are refused, not lost.
    QVERIFY(!cp1251::encode(QStringLiteral("a") + QString::fromUtf8("\xF3\xA0\x80\x80") + QStringLiteral("b"), &bad));
    // For a character outside the BMP, bad receives its high surrogate: U+E0000 is stored as
    // 0xDB40 0xDC00.
    QCOMPARE(bad, QChar(0xDB40)); // U+E0000, a tag character
    // A lone low surrogate, or a high surrogate at the end with no partner, is refused as well.
    QVERIFY(!cp1251::encode(QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b"), &bad));
    QCOMPARE(bad, QChar(0xDC00));
    QVERIFY(!cp1251::encode(QStringLiteral("a") + QChar(0xD83D), &bad));
}

QTEST_GUILESS_MAIN(ProtocolTest)
#include "tst_protocol.moc"
