// The modem's identity and signal read from envelope replies: each value's
// form and check digit, with and without the modem's echo, prefixes, extra
// lines, a reply cut at 127 bytes and garbage.
#include "protocol/ModemReplies.h"

#include <QtTest>

using namespace modemreply;

// Registering Fault lets it serve as a data column type and be fetched with QFETCH.
Q_DECLARE_METATYPE(modemreply::Fault)

namespace {

// The unit's envelope reply around the modem's answer, echo optional.
QByteArray enveloped(const QByteArray &command, const QByteArray &answer, bool echo)
{
    // With echo, the modem repeats the command and a carriage return before its answer, so
    // enveloped("AT+CGSN", "X", true) gives "GSMCOMMAND=AT+CGSN\rX". Without echo, the answer
    // follows the prefix directly.
    return "GSMCOMMAND=" + (echo ? command + "\r" : QByteArray()) + answer;
}

QByteArray okAnswer(const QByteArray &body)
{
    // Frames the body as one information line followed by the OK result: "\r\n", the body, then
    // "\r\n\r\nOK\r\n".
    return "\r\n" + body + "\r\n\r\nOK\r\n";
}

} // namespace

// Tests the modemreply parsers on their own. Each parser takes the raw reply from the unit and
// returns a value with a fault, so no device or bench is needed.
class ModemRepliesTest : public QObject {
    Q_OBJECT
private slots:
    void luhn_data();
    void luhn();
    void values_data();
    void values();
    void signalReads_data();
    void signalReads();
    void faultsAreSaid();
};

void ModemRepliesTest::luhn_data()
{
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<bool>("valid");
    // A 15-digit IMEI whose last digit is its Luhn check digit. Changing that digit by one, or
    // swapping the last two digits, breaks the check. A letter or an empty string is never valid.
    QTest::newRow("IMEI with its digit") << QByteArray("490154203237518") << true;
    QTest::newRow("IMEI, last digit off by one") << QByteArray("490154203237519") << false;
    QTest::newRow("two digits swapped") << QByteArray("490154203237581") << false;
    // The length is not fixed: the same check holds for a 20-digit ICCID.
    QTest::newRow("ICCID of 20 digits") << QByteArray("89390100001234567895") << true;
    QTest::newRow("not digits") << QByteArray("49015420323751A") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void ModemRepliesTest::luhn()
{
    QFETCH(QByteArray, digits);
    QFETCH(bool, valid);
    QCOMPARE(luhnValid(digits), valid);
}

void ModemRepliesTest::values_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("value");

    // Every IMEI row uses the same number and varies only the framing around it: echo, prefix,
    // unsolicited lines, and text after the result.
    const QByteArray imei = "490154203237518";
    QTest::newRow("IMEI with echo") << QByteArray("AT+CGSN") << enveloped("AT+CGSN", okAnswer(imei), true) << Fault::None
                                    << imei;
    QTest::newRow("IMEI without echo") << QByteArray("AT+CGSN") << enveloped("AT+CGSN", okAnswer(imei), false)
                                       << Fault::None << imei;
    QTest::newRow("IMEI with its prefix") << QByteArray("AT+CGSN")
                                          << enveloped("AT+CGSN", okAnswer("+CGSN: " + imei), true) << Fault::None << imei;
    QTest::newRow("IMEI beside an unsolicited report")
        << QByteArray("AT+CGSN") << enveloped("AT+CGSN", "\r\nRING\r\n" + okAnswer(imei), true) << Fault::None << imei;
    QTest::newRow("IMEI, lines after the result ignored")
        << QByteArray("AT+CGSN") << enveloped("AT+CGSN", okAnswer(imei) + "\r\n356938035643809\r\n", false)
        << Fault::None << imei;
    // A wrong check digit, all zeros or a wrong length is still reported with the digits that were
    // read, so the fault message can show them.
    QTest::newRow("IMEI with a wrong check digit")
        << QByteArray("AT+CGSN") << enveloped("AT+CGSN", okAnswer("490154203237519"), true) << Fault::CheckDigit
        << QByteArray("490154203237519");
    QTest::newRow("IMEI of zeros") << QByteArray("AT+CGSN") << enveloped("AT+CGSN", okAnswer("000000000000000"), true)
                                   << Fault::AllZeros << QByteArray("000000000000000");
    QTest::newRow("IMEI of 14 digits") << QByteArray("AT+CGSN") << enveloped("AT+CGSN", okAnswer("49015420323751"), true)
                                       << Fault::WrongLength << QByteArray("49015420323751");
    // A second digit line before the result makes the answer ambiguous. The parser returns no
    // value rather than picking one.
    QTest::newRow("two IMEIs") << QByteArray("AT+CGSN")
                               << enveloped("AT+CGSN", "\r\n" + imei + okAnswer("356938035643809"), true)
                               << Fault::SeveralValues << QByteArray();
    // A value that follows its prefix but contains a non-digit is Garbled, not NoValue, and is
    // kept exactly as read.
    QTest::newRow("IMEI garbled after its prefix")
        << QByteArray("AT+CGSN") << enveloped("AT+CGSN", okAnswer("+CGSN: 4901542032X7518"), true) << Fault::Garbled
        << QByteArray("4901542032X7518");
    // Text with no candidate value at all, even when followed by OK, yields NoValue.
    QTest::newRow("garbage and OK") << QByteArray("AT+CGSN") << enveloped("AT+CGSN", okAnswer("\x01\xff%s%d"), true)
                                    << Fault::NoValue << QByteArray();
    QTest::newRow("only OK") << QByteArray("AT+CGSN") << enveloped("AT+CGSN", "\r\nOK\r\n", true) << Fault::NoValue
                             << QByteArray();
    QTest::newRow("modem error") << QByteArray("AT+CGSN") << enveloped("AT+CGSN", "\r\nERROR\r\n", true)
                                 << Fault::ModemError << QByteArray();
    // A value with no OK or ERROR after it is not accepted, and the fault is NoResult.
    QTest::newRow("value without a result") << QByteArray("AT+CGSN") << enveloped("AT+CGSN", "\r\n" + imei + "\r\n", true)
                                            << Fault::NoResult << QByteArray();
    // An empty reply and a reply without the GSMCOMMAND= prefix both count as NoAnswer from the
    // unit.
    QTest::newRow("no answer from the unit") << QByteArray("AT+CGSN") << QByteArray() << Fault::NoAnswer << QByteArray();
    QTest::newRow("answer without the unit's echo")
        << QByteArray("AT+CGSN") << okAnswer(imei) << Fault::NoAnswer << QByteArray();
    // A reply that fills the 127-byte read ends before the modem's result.
    const QByteArray longAnswer = enveloped("AT+CGSN", "\r\n" + QByteArray(100, ' ') + imei + "\r\n\r\nOK\r\n", true);
    // The prefix, echo and first line break take 21 bytes and the padding takes 100. The cut
    // therefore keeps only 6 digits of the IMEI and no result, giving Cut with no value.
    QTest::newRow("cut at 127 bytes") << QByteArray("AT+CGSN") << longAnswer.left(127) << Fault::Cut << QByteArray();

    // ICCIDs of 19 and 20 digits are both accepted, with a +CCID: prefix, a #CCID: prefix or none.
    // 18 digits is WrongLength.
    const QByteArray iccid19 = "8970102101234567898";
    const QByteArray iccid20 = "89390100001234567895";
    QTest::newRow("ICCID +CCID:") << QByteArray("AT+CCID") << enveloped("AT+CCID", okAnswer("+CCID: " + iccid20), true)
                                  << Fault::None << iccid20;
    QTest::newRow("ICCID #CCID:") << QByteArray("AT+CCID") << enveloped("AT+CCID", okAnswer("#CCID: " + iccid19), false)
                                  << Fault::None << iccid19;
    QTest::newRow("ICCID bare") << QByteArray("AT+CCID") << enveloped("AT+CCID", okAnswer(iccid19), true) << Fault::None
                                << iccid19;
    QTest::newRow("ICCID with a wrong check digit")
        << QByteArray("AT+CCID") << enveloped("AT+CCID", okAnswer("+CCID: 89390100001234567896"), true)
        << Fault::CheckDigit << QByteArray("89390100001234567896");
    QTest::newRow("ICCID of 18 digits") << QByteArray("AT+CCID")
                                        << enveloped("AT+CCID", okAnswer("+CCID: 897010210123456789"), true)
                                        << Fault::WrongLength << QByteArray("897010210123456789");
    // A +CME ERROR line counts as a modem error. Its code is kept, as faultsAreSaid checks.
    QTest::newRow("ICCID, no SIM") << QByteArray("AT+CCID") << enveloped("AT+CCID", "\r\n+CME ERROR: 10\r\n", true)
                                   << Fault::ModemError << QByteArray();

    QTest::newRow("IMSI") << QByteArray("AT+CIMI") << enveloped("AT+CIMI", okAnswer("250011234567890"), true)
                          << Fault::None << QByteArray("250011234567890");
    // An IMSI has 15 digits, so 16 digits is WrongLength.
    QTest::newRow("IMSI of 16 digits") << QByteArray("AT+CIMI") << enveloped("AT+CIMI", okAnswer("2500112345678901"), true)
                                       << Fault::WrongLength << QByteArray("2500112345678901");
    // Model and revision are free text, so spaces and dots pass, but a control byte such as ESC
    // makes the value Garbled. The revision's +CGMR: prefix is dropped, and two revision lines
    // count as SeveralValues.
    QTest::newRow("model") << QByteArray("AT+CGMM") << enveloped("AT+CGMM", okAnswer("GL865-DUAL V3"), true)
                           << Fault::None << QByteArray("GL865-DUAL V3");
    QTest::newRow("model with a control byte") << QByteArray("AT+CGMM") << enveloped("AT+CGMM", okAnswer("GL\x1b[2J"), true)
                                               << Fault::Garbled << QByteArray("GL\x1b[2J");
    QTest::newRow("revision with its prefix") << QByteArray("AT+CGMR")
                                              << enveloped("AT+CGMR", okAnswer("+CGMR: 16.01.150"), false) << Fault::None
                                              << QByteArray("16.01.150");
    QTest::newRow("revision of two lines") << QByteArray("AT+CGMR")
                                           << enveloped("AT+CGMR", "\r\n16.01.150\r\n" + okAnswer("16.01.151"), false)
                                           << Fault::SeveralValues << QByteArray();
}

void ModemRepliesTest::values()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(Fault, fault);
    QFETCH(QByteArray, value);
    Value v;
    // The command picks the parser, and any other command goes to revision.
    if (command == "AT+CGSN")
        v = imei(reply);
    else if (command == "AT+CCID")
        v = iccid(reply);
    else if (command == "AT+CIMI")
        v = imsi(reply);
    else if (command == "AT+CGMM")
        v = model(reply);
    else
        v = revision(reply);
    QCOMPARE(v.fault, fault);
    QCOMPARE(v.value, value);
    // ok() must agree with the fault being None in every row, including the faults that still
    // carry a value.
    QCOMPARE(v.ok(), fault == Fault::None);
}

void ModemRepliesTest::signalReads_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("rssi");
    QTest::addColumn<int>("dBm"); // 0: unknown

    // For rssi 0 to 31, dBm is -113 + 2 × rssi, as AT+CSQ defines it: 5 gives -103, 11 gives -91
    // and 31 gives -51. An rssi of 99 means not known, so dBm is left empty.
    QTest::newRow("rssi 0 is -113 dBm") << enveloped("AT+CSQ", okAnswer("+CSQ: 0,0"), true) << Fault::None << 0 << -113;
    QTest::newRow("rssi 5, a weak antenna") << enveloped("AT+CSQ", okAnswer("+CSQ: 5,0"), true) << Fault::None << 5
                                            << -103;
    QTest::newRow("rssi 11 is the default limit") << enveloped("AT+CSQ", okAnswer("+CSQ: 11,99"), false) << Fault::None
                                                  << 11 << -91;
    QTest::newRow("rssi 31 is -51 dBm") << enveloped("AT+CSQ", okAnswer("+CSQ: 31,7"), true) << Fault::None << 31 << -51;
    QTest::newRow("rssi 99 is unknown") << enveloped("AT+CSQ", okAnswer("+CSQ: 99,99"), true) << Fault::None << 99 << 0;
    // An rssi outside 0–31 or 99, or a ber outside 0–7 or 99, is OutOfRange. On any fault, rssi
    // reads 99 and dBm is empty.
    QTest::newRow("rssi 32 out of range") << enveloped("AT+CSQ", okAnswer("+CSQ: 32,0"), true) << Fault::OutOfRange
                                          << 99 << 0;
    QTest::newRow("ber 8 out of range") << enveloped("AT+CSQ", okAnswer("+CSQ: 20,8"), true) << Fault::OutOfRange << 99
                                        << 0;
    // A sign, a missing second number, or a number too large for an int is Garbled rather than
    // being read.
    QTest::newRow("negative rssi") << enveloped("AT+CSQ", okAnswer("+CSQ: -5,0"), true) << Fault::Garbled << 99 << 0;
    QTest::newRow("one number") << enveloped("AT+CSQ", okAnswer("+CSQ: 20"), true) << Fault::Garbled << 99 << 0;
    QTest::newRow("huge number") << enveloped("AT+CSQ", okAnswer("+CSQ: 99999999999999999999,0"), true)
                                 << Fault::Garbled << 99 << 0;
    // Without the +CSQ: prefix, the numbers are not taken at all.
    QTest::newRow("no +CSQ line") << enveloped("AT+CSQ", okAnswer("20,0"), true) << Fault::NoValue << 99 << 0;
    QTest::newRow("modem error") << enveloped("AT+CSQ", "\r\n+CME ERROR: 100\r\n", true) << Fault::ModemError << 99 << 0;
    QTest::newRow("nothing") << QByteArray() << Fault::NoAnswer << 99 << 0;
}

void ModemRepliesTest::signalReads()
{
    QFETCH(QByteArray, reply);
    QFETCH(Fault, fault);
    QFETCH(int, rssi);
    QFETCH(int, dBm);
    const Signal s = signal(reply);
    QCOMPARE(s.reply.fault, fault);
    QCOMPARE(s.rssi, rssi);
    // value_or(0) turns an empty dBm into the 0 that the rows use for unknown.
    QCOMPARE(s.dBm.value_or(0), dBm);
}

void ModemRepliesTest::faultsAreSaid()
{
    // Each fault says what was read, never a value it did not get.
    const Value badDigit = imei(enveloped("AT+CGSN", okAnswer("490154203237519"), true));
    // The text names the fault and then shows the digits that were read.
    QCOMPARE(faultText(badDigit), QStringLiteral("неверная контрольная цифра: 490154203237519"));
    // The +CME ERROR code is parsed into cmeError. Code 10 gets the no-SIM text, followed by the
    // command and the modem's line.
    const Value noSim = iccid(enveloped("AT+CCID", "\r\n+CME ERROR: 10\r\n", true));
    QCOMPARE(noSim.cmeError, 10);
    QCOMPARE(faultText(noSim), QStringLiteral("SIM-карта не вставлена: AT+CCID +CME ERROR: 10"));
    QCOMPARE(faultText(imei(QByteArray())), QStringLiteral("нет ответа от прибора"));
    // 200 sevens after the envelope, cut to 127 bytes, leave no result line. The fault is Cut, and
    // its text shows the command and the start of what came.
    const Value cut = imei(enveloped("AT+CGSN", "\r\n" + QByteArray(200, '7'), true).left(127));
    QCOMPARE(cut.fault, Fault::Cut);
    QVERIFY(faultText(cut).startsWith(QStringLiteral("ответ длиннее 127 байт, обрезан: AT+CGSN 777")));
    // A tab counts as a disallowed character, so the model is refused, and the message shows the
    // tab as a space.
    QCOMPARE(faultText(model(enveloped("AT+CGMM", okAnswer("A\tB"), false))), QStringLiteral("недопустимые символы: A B"));
}

QTEST_GUILESS_MAIN(ModemRepliesTest)
#include "tst_modemreplies.moc"
