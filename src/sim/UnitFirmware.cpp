/*
 * Models the unit's firmware: it takes one whole command and the time it ended, and returns reply
 * bytes with a delay, or nothing. The constructor fills any missing IMEI, ICCID or IMSI from the
 * serial, and modem_ is built from that completed modem profile. handle() tries, in order:
 * silence, a staged reply, the fixed unit commands, the GSMCOMMAND envelope passed to the modem,
 * and finally treats the rest as an SMS command. Readings come from the time and from the outputs
 * last set by DEVICE_TEST.
 */
#include "sim/UnitFirmware.h"

#include "protocol/ModemReplies.h"

#include <cmath>

namespace {

// "<prefix><the serial's digits, zero-padded to width><check digit>".
QByteArray numbered(const char *prefix, const QByteArray &serial, int width)
{
    // Only ASCII digits are kept; a serial with none yields all zeros. Serial "12345" at width 6
    // gives "012345", and "AB-1234567" gives "234567".
    QByteArray digits;
    for (const char c : serial)
        if (c >= '0' && c <= '9')
            digits += c;
    const QByteArray body = prefix + digits.right(width).rightJustified(width, '0');
    return body + modemreply::luhnDigit(body);
}

// A modem whose profile names no IMEI, ICCID or IMSI gets its own, made from
// the unit's serial.
SimDeviceProfile withIdentity(SimDeviceProfile p)
{
    SimModemProfile &m = p.modem;
    if (m.imei.isEmpty())
        m.imei = numbered("35693803", p.serial, 6);
    if (m.iccid.isEmpty())
        m.iccid = numbered("8970199", p.serial, 12);
    if (m.imsi.isEmpty())
        m.imsi = numbered("25099", p.serial, 9);
    return p;
}

} // namespace

UnitFirmware::UnitFirmware(SimDeviceProfile profile) : profile_(withIdentity(std::move(profile))), modem_(profile_.modem) {}

UnitFirmware::Readings UnitFirmware::readingsAt(std::int64_t nowMs) const
{
    // A live unit on the bench: supply near 12 V and backup near 4 V with a
    // little ripple, pulse counters counting, inputs changing now and then,
    // analogue inputs wired back to the outputs.
    const double t = static_cast<double>(nowMs) / 1000.0;
    // Whole seconds, which drive the stepping values below.
    const auto s = static_cast<std::int64_t>(t);
    const SimReadings &fixed = profile_.readings;
    Readings r;
    // A fixed profile value wins. Otherwise supply ripples over 515..521 and backup over 176..180.
    r.supply = fixed.supply.value_or(518 + static_cast<int>(std::lround(3 * std::sin(t / 7))));
    r.backup = fixed.backup.value_or(178 + static_cast<int>(std::lround(2 * std::sin(t / 11))));
    r.ain1 = fixed.ain1.value_or(output1_ ? 985 : 250 + static_cast<int>(s % 5));
    r.ain2 = fixed.ain2.value_or(output2_ ? 512 : 0);
    r.counter1 = fixed.counter1.value_or(static_cast<int>(s * 2 % 100000));
    r.counter2 = fixed.counter2.value_or(static_cast<int>(s / 3 % 100000));
    r.counter3 = fixed.counter3.value_or(static_cast<int>(s / 2 % 100000));
    r.counter4 = fixed.counter4.value_or(static_cast<int>(s / 5 % 100000));
    r.in1 = fixed.in1.value_or(static_cast<int>(s / 4 % 2));
    r.in2 = fixed.in2.value_or(static_cast<int>(s / 7 % 2));
    // Two toggling bits packed as ones and tens: 0, 1, 10 or 11. At s = 10 it is 0 + 10 = 10.
    r.in34 = fixed.in34.value_or(static_cast<int>(s / 5 % 2 + 10 * (s / 9 % 2)));
    return r;
}

std::optional<FirmwareReply> UnitFirmware::handle(const QByteArray &command, std::int64_t nowMs)
{
    if (!profile_.answers)
        return std::nullopt;
    const auto staged = profile_.replies.constFind(command);
    if (staged != profile_.replies.constEnd())
        return now(*staged);
    if (command.startsWith("DEVICE_TEST,") && command.endsWith('$')) {
        // "DEVICE_TEST,1,0$" splits into three parts. Any nonzero number sets an output; text that
        // is not a number clears it. Outputs are set before reading, so ain1 and ain2 already
        // follow them.
        const QList<QByteArray> parts = command.chopped(1).split(',');
        if (parts.size() != 3)
            return std::nullopt;
        output1_ = parts[1].toInt() ? 1 : 0;
        output2_ = parts[2].toInt() ? 1 : 0;
        const Readings r = readingsAt(nowMs);
        return now(QByteArray::number(r.supply) + ',' + QByteArray::number(r.in1) + ',' + QByteArray::number(r.in2) +
                   ',' + QByteArray::number(r.ain1) + ',' + QByteArray::number(r.ain2) + ',' +
                   QByteArray::number(r.counter1) + ',' + QByteArray::number(r.counter2) + ',' +
                   QByteArray::number(r.backup) + ',' + QByteArray::number(r.in34) + "\r\n");
    }
    if (command == "ADD_TEST$") {
        const Readings r = readingsAt(nowMs);
        return now("ADD_TEST=" + QByteArray::number(r.counter3) + ',' + QByteArray::number(r.counter4));
    }
    if (command == "FL_READ_VERSION$") {
        // The count lives in this firmware, so a fresh firmware after a replug fails the same
        // number of requests again.
        if (versionRequests_++ < profile_.failVersionAttempts)
            return std::nullopt;
        // Always exactly 10 bytes: "KST 1.07" gets two NULs, and longer text is cut.
        return now(profile_.version.leftJustified(10, '\0', true));
    }
    if (command == "WORKGSM=1;$" || command == "WORKGSM=0;$") {
        // Index 8 is the digit right after "WORKGSM=".
        modem_.setSupply(command[8] == '1');
        return now("WORKGSM=" + QByteArray(1, command[8]));
    }
    if (command == "TOGLEBUTTON;$") {
        modem_.pressPowerKey(nowMs);
        return now("TOGLEBUTTON");
    }
    if (command.startsWith("GSMCOMMAND="))
        return envelope(command, nowMs);
    // Anything else is one of the unit's own SMS commands.
    const auto known = profile_.smsAnswers.constFind(command);
    return now(known != profile_.smsAnswers.constEnd() ? *known : profile_.smsDefault);
}

std::optional<FirmwareReply> UnitFirmware::envelope(const QByteArray &command, std::int64_t nowMs)
{
    const int comma = command.indexOf(',');
    if (comma < 0)
        return std::nullopt;
    bool ok = false;
    // The wait sits between "GSMCOMMAND=" (11 bytes) and the first comma:
    // "GSMCOMMAND=500,AT+CSQ\r;$" gives 500 and the line "AT+CSQ". An empty or non-numeric wait
    // gets no reply.
    const int waitMs = command.mid(11, comma - 11).toInt(&ok);
    if (!ok || waitMs < 0)
        return std::nullopt;
    QByteArray line = command.mid(comma + 1);
    if (line.endsWith("\r;$"))
        line.chop(3);
    else if (line.endsWith("\r;"))
        line.chop(2);
    else if (line == "+++;$")
        line.chop(2);
    else
        return std::nullopt;
    // The unit hands the line to the modem, collects what the modem says
    // during the wait and passes it on behind "GSMCOMMAND=".
    const QByteArray answer = modem_.answer(line, nowMs);
    if (answer.isEmpty())
        return std::nullopt;
    // The reply comes after the whole wait plus the unit's own delay.
    return FirmwareReply{"GSMCOMMAND=" + answer, waitMs + profile_.replyDelayMs};
}
