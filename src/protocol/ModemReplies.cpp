/*
 * Reads the modem's answers, relayed by the unit inside a GSMCOMMAND= envelope, into checked
 * values. answerOf splits the envelope's text into trimmed lines, drops the echoed command and
 * stops at the first OK, ERROR or +CME ERROR. answerFault then turns an answer that has no usable
 * result into a Fault. digitsLine and textLine pick out the single value line, checked adds the
 * length and Luhn tests, and each public reader applies these to one command's reply. faultText
 * words each Fault for the transcript, quoting the value or the raw answer decoded from
 * Windows-1251.
 */
#include "protocol/ModemReplies.h"

#include "protocol/Command.h"
#include "protocol/Cp1251.h"

#include <algorithm>
#include <initializer_list>

namespace modemreply {

namespace {

bool allDigits(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool printable(const QByteArray &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// "+CME ERROR: 10" → 10; nullopt for anything else.
std::optional<int> cmeNumber(const QByteArray &line)
{
    static const QByteArray prefix = "+CME ERROR:";
    if (!line.startsWith(prefix))
        return std::nullopt;
    const QByteArray number = line.mid(prefix.size()).trimmed();
    // More than four digits is refused so that toInt cannot overflow: +CME ERROR: 10 gives 10,
    // while an empty or signed number gives nullopt.
    if (!allDigits(number) || number.size() > 4)
        return std::nullopt;
    return number.toInt();
}

// The answer's value lines, or the fault that keeps it from having any.
std::optional<Fault> answerFault(const Answer &a)
{
    // Checked in this order, so a reply without the envelope is NoAnswer before anything else;
    // answerOf returns early on error and on ok, so at most one of error, cut and ok is ever set.
    if (!a.fromUnit)
        return Fault::NoAnswer;
    if (a.error)
        return Fault::ModemError;
    if (a.cut)
        return Fault::Cut;
    if (!a.ok)
        return Fault::NoResult;
    return std::nullopt;
}

Value failed(Fault fault, const Answer &a, const QByteArray &value = {})
{
    // Keeps the CME number and the raw envelope text so faultText can quote them; a value is
    // passed only for Garbled and OutOfRange.
    return Value{fault, value, a.cmeError, a.text};
}

// The one line that holds the value: it begins with one of the prefixes, or,
// for a bare value, is all digits. Other lines (a modem's unsolicited
// reports) are not the value.
Value digitsLine(const QByteArray &reply, const QByteArray &command, std::initializer_list<const char *> prefixes,
                 bool bare)
{
    const Answer a = answerOf(reply, command);
    if (const auto fault = answerFault(a))
        return failed(*fault, a);
    QList<QByteArray> values;
    for (const QByteArray &line : a.lines) {
        bool prefixed = false;
        for (const char *prefix : prefixes)
            if (line.startsWith(prefix)) {
                // A prefixed line yields its trimmed rest whether or not that is digits, so
                // "+CGSN: abc" still counts as the value and later fails as Garbled instead of
                // being skipped.
                values << line.mid(qstrlen(prefix)).trimmed();
                prefixed = true;
                break;
            }
        if (!prefixed && bare && allDigits(line))
            values << line;
    }
    if (values.isEmpty())
        return failed(Fault::NoValue, a);
    // A prefixed value and a bare number together are SeveralValues; the code never guesses
    // between them.
    if (values.size() > 1)
        return failed(Fault::SeveralValues, a);
    if (!allDigits(values.front()))
        return failed(Fault::Garbled, a, values.front());
    return Value{Fault::None, values.front(), std::nullopt, a.text};
}

Value checked(Value v, qsizetype minDigits, qsizetype maxDigits, bool luhn)
{
    if (!v.ok())
        return v;
    // Length is tested before the check digit, so a 14-digit IMEI is WrongLength even if its Luhn
    // sum passes.
    if (v.value.size() < minDigits || v.value.size() > maxDigits)
        v.fault = Fault::WrongLength;
    else if (luhn && !luhnValid(v.value))
        v.fault = Fault::CheckDigit;
    return v;
}

// One printable line, with or without the command's own prefix.
Value textLine(const QByteArray &reply, const QByteArray &command, const char *prefix)
{
    const Answer a = answerOf(reply, command);
    if (const auto fault = answerFault(a))
        return failed(*fault, a);
    if (a.lines.isEmpty())
        return failed(Fault::NoValue, a);
    if (a.lines.size() > 1)
        return failed(Fault::SeveralValues, a);
    QByteArray line = a.lines.front();
    // Only one line is allowed at all, prefixed or not; a line without the prefix is taken whole.
    if (line.startsWith(prefix))
        line = line.mid(qstrlen(prefix)).trimmed();
    if (line.isEmpty())
        return failed(Fault::NoValue, a);
    if (!printable(line))
        return failed(Fault::Garbled, a, line);
    return Value{Fault::None, line, std::nullopt, a.text};
}

QString shown(const QByteArray &bytes)
{
    return cp1251::decode(bytes).simplified();
}

} // namespace

Answer answerOf(const QByteArray &reply, const QByteArray &command)
{
    Answer a;
    // contains, not beginsWith: the marker may stand anywhere in the reply, yet the text taken is
    // still everything after the reply's first 11 bytes.
    a.fromUnit = protocol::contains(reply, "GSMCOMMAND=");
    if (!a.fromUnit)
        return a;
    a.text = protocol::envelopeFallbackText(reply);
    QList<QByteArray> lines;
    // Splitting on both \n and \r and dropping blank pieces turns \r\nOK\r\n into the single line
    // OK.
    for (const QByteArray &part : a.text.split('\n'))
        for (const QByteArray &piece : part.split('\r'))
            if (const QByteArray line = piece.trimmed(); !line.isEmpty())
                lines << line;
    // The modem echoes the command before its answer until told not to.
    if (!lines.isEmpty() && lines.front() == command)
        lines.removeFirst();
    // The first result code ends the answer; what follows it is unsolicited.
    for (const QByteArray &line : lines) {
        if (line == "OK") {
            a.ok = true;
            return a;
        }
        if (line == "ERROR" || line.startsWith("+CME ERROR:")) {
            a.error = true;
            a.cmeError = cmeNumber(line);
            return a;
        }
        a.lines << line;
    }
    // No result: a reply that filled the read was cut before it.
    a.cut = reply.size() >= protocol::MaxReplyLength;
    return a;
}

bool luhnValid(const QByteArray &digits)
{
    if (!allDigits(digits))
        return false;
    int sum = 0;
    bool twice = false;
    // From the rightmost digit, every second digit is doubled, with 9 subtracted when the result
    // is above 9: for 79927398713 the sum is 70, a multiple of 10, so it passes.
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int d = digits[i] - '0';
        if (twice && (d *= 2) > 9)
            d -= 9;
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// Tries each digit as the last one; for a run of digits exactly one of 0 to 9 brings the sum to a
// multiple of 10, because the last digit is never doubled.
char luhnDigit(const QByteArray &digits)
{
    for (char d = '0'; d <= '9'; ++d)
        if (luhnValid(digits + d))
            return d;
    return '0'; // not digits: no digit makes them pass
}

Value imei(const QByteArray &reply)
{
    Value v = checked(digitsLine(reply, "AT+CGSN", {"+CGSN:"}, true), 15, 15, true);
    // An all-zero IMEI has a Luhn sum of 0 and passes the check digit, so it needs its own fault.
    if (v.ok() && v.value.count('0') == v.value.size())
        v.fault = Fault::AllZeros;
    return v;
}

Value iccid(const QByteArray &reply)
{
    // Asked by AT+CCID; the family's modems answer it "#CCID:".
    return checked(digitsLine(reply, "AT+CCID", {"+CCID:", "#CCID:"}, true), 19, 20, true);
}

Value imsi(const QByteArray &reply)
{
    // An IMSI has no check digit, so only its length, 6 to 15 digits, is tested.
    return checked(digitsLine(reply, "AT+CIMI", {"+CIMI:"}, true), 6, 15, false);
}

Value model(const QByteArray &reply)
{
    return textLine(reply, "AT+CGMM", "+CGMM:");
}

Value revision(const QByteArray &reply)
{
    return textLine(reply, "AT+CGMR", "+CGMR:");
}

int rssiToDbm(int rssi)
{
    return -113 + DbmPerRssi * rssi;
}

Signal signal(const QByteArray &reply)
{
    Signal s;
    const Answer a = answerOf(reply, "AT+CSQ");
    if (const auto fault = answerFault(a)) {
        s.reply = failed(*fault, a);
        return s;
    }
    QList<QByteArray> values;
    // mid(5) drops the five characters of +CSQ: from the line.
    for (const QByteArray &line : a.lines)
        if (line.startsWith("+CSQ:"))
            values << line.mid(5).trimmed();
    if (values.isEmpty()) {
        s.reply = failed(Fault::NoValue, a);
        return s;
    }
    if (values.size() > 1) {
        s.reply = failed(Fault::SeveralValues, a);
        return s;
    }
    // "<rssi>,<ber>", each a small decimal number.
    const QList<QByteArray> parts = values.front().split(',');
    if (parts.size() != 2 || !allDigits(parts[0].trimmed()) || !allDigits(parts[1].trimmed()) ||
        parts[0].trimmed().size() > 2 || parts[1].trimmed().size() > 2) {
        s.reply = failed(Fault::Garbled, a, values.front());
        return s;
    }
    const int rssi = parts[0].trimmed().toInt();
    const int ber = parts[1].trimmed().toInt();
    // Besides 0 to 31 and 0 to 7, 99, the standard's "not known", is accepted in either field;
    // rssi 99 leaves dBm unset.
    if ((rssi > 31 && rssi != 99) || (ber > 7 && ber != 99)) {
        s.reply = failed(Fault::OutOfRange, a, values.front());
        return s;
    }
    // The stored value is the number written out again, so a reply of 07 is kept as 7.
    s.reply = Value{Fault::None, QByteArray::number(rssi), std::nullopt, a.text};
    s.rssi = rssi;
    if (rssi != 99)
        s.dBm = rssiToDbm(rssi);
    return s;
}

QString faultText(const Value &v)
{
    const QString value = shown(v.value);
    const QString answer = shown(v.answer);
    switch (v.fault) {
    case Fault::None: return value;
    case Fault::NoAnswer: return QStringLiteral("нет ответа от прибора");
    case Fault::Cut: return QStringLiteral("ответ длиннее 127 байт, обрезан: %1").arg(answer);
    case Fault::ModemError:
        // CME error 10 is the standard code for a missing SIM, so it gets its own wording.
        if (v.cmeError == 10)
            return QStringLiteral("SIM-карта не вставлена: %1").arg(answer);
        return QStringLiteral("модем ответил ошибкой: %1").arg(answer);
    case Fault::NoResult: return QStringLiteral("модем не закончил ответ: %1").arg(answer);
    case Fault::NoValue: return QStringLiteral("в ответе нет значения: %1").arg(answer);
    case Fault::SeveralValues: return QStringLiteral("в ответе несколько значений: %1").arg(answer);
    case Fault::WrongLength: return QStringLiteral("неверное число цифр (%1): %2").arg(v.value.size()).arg(value);
    case Fault::CheckDigit: return QStringLiteral("неверная контрольная цифра: %1").arg(value);
    case Fault::AllZeros: return QStringLiteral("номер из одних нулей: %1").arg(value);
    case Fault::OutOfRange: return QStringLiteral("значение вне допустимого: %1").arg(value);
    case Fault::Garbled: return QStringLiteral("недопустимые символы: %1").arg(value);
    }
    // Reached only by a fault value outside the enumeration.
    return answer;
}

} // namespace modemreply
