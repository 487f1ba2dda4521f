/*
 * Simulates a GSM modem that answers AT lines according to a SimModemProfile. The supply and power
 * key decide whether it runs. answer() is the entry point: in a data connection only "+++" is
 * taken, otherwise the line is echoed and then answered from the profile's fixed answers or by
 * command(). command() tries plain settings, then the SIM, network and identity groups in turn,
 * and falls back to a settings pattern or error 4. The groups share PIN, CMEE, CGREG, context and
 * data-mode state, so a session must accept the PIN, define a context, activate it, then open a
 * socket, in that order.
 */
#include "sim/ModemModel.h"

#include <QRegularExpression>
#include <algorithm>

ModemModel::ModemModel(SimModemProfile profile) : profile_(std::move(profile))
{
    // reset() also sets pinAccepted_ from the profile, so a profile without a PIN starts ready.
    reset();
}

void ModemModel::reset()
{
    on_ = false;
    echo_ = true;
    cmee_ = 0;
    pinAccepted_ = profile_.pin.isEmpty();
    cgregMode_ = 0;
    contextDefined_ = false;
    contextActive_ = false;
    dataMode_ = false;
}

void ModemModel::setSupply(bool on)
{
    // Restoring the supply does not switch the modem on; a power-key press is still needed.
    supply_ = on;
    if (!on)
        reset();
}

void ModemModel::pressPowerKey(std::int64_t nowMs)
{
    // onSinceMs_ is the origin of the rssi timeline in rssiAt.
    if (!supply_)
        return;
    if (on_) {
        reset(); // a second press switches the modem off
    } else {
        on_ = true;
        onSinceMs_ = nowMs;
    }
}

// Without a profile rssi the modem reports 99. Otherwise it indexes by whole seconds since
// power-on, clamped to the list. With [25, 12, 5]: 1.5 s gives 12, 10 s gives 5, and a time before
// power-on gives 25.
int ModemModel::rssiAt(std::int64_t nowMs) const
{
    if (profile_.rssi.empty())
        return 99;
    const std::int64_t second = std::max<std::int64_t>(0, (nowMs - onSinceMs_) / 1000);
    return profile_.rssi[std::min<std::size_t>(static_cast<std::size_t>(second), profile_.rssi.size() - 1)];
}

QByteArray ModemModel::error(int cme) const
{
    // Any CMEE mode other than 1 gives the bare ERROR.
    if (cmee_ == 1)
        return "\r\n+CME ERROR: " + QByteArray::number(cme) + "\r\n";
    return "\r\nERROR\r\n";
}

QByteArray ModemModel::answer(const QByteArray &line, std::int64_t nowMs)
{
    if (!running())
        return {};
    if (dataMode_) {
        if (line == "+++") {
            dataMode_ = false;
            return ok();
        }
        return {}; // data for the server
    }
    const QByteArray echo = echo_ ? line + "\r" : QByteArray();
    // Fixed answers match the exact line as sent, before upper-casing, and take precedence over
    // every built-in command.
    const auto fixed = profile_.answers.constFind(line);
    if (fixed != profile_.answers.constEnd())
        return echo + *fixed;
    return echo + command(line, nowMs);
}

namespace {
// The n-th double-quoted parameter of the line.
QByteArray quoted(const QByteArray &line, int n)
{
    // Splitting on quotes leaves quoted parameters at odd indices. AT+CGDCONT=1,"IP","internet"
    // gives n = 0 → IP and n = 1 → internet; a missing parameter is empty.
    const QList<QByteArray> parts = line.split('"');
    return 2 * n + 1 < parts.size() ? parts[2 * n + 1] : QByteArray();
}
} // namespace

QByteArray ModemModel::command(const QByteArray &line, std::int64_t nowMs)
{
    // Matching uses capitals. PIN and APN are still taken from the original line so their case is
    // kept.
    const QByteArray cmd = line.toUpper();
    if (cmd == "AT")
        return ok();
    if (cmd == "ATE0" || cmd == "ATE1") {
        echo_ = cmd == "ATE1";
        return ok();
    }
    if (cmd.startsWith("AT+CMEE=")) {
        // A non-numeric value after "AT+CMEE=" gives mode 0.
        cmee_ = cmd.mid(8).toInt();
        return ok();
    }
    if (auto answer = simCommand(cmd, line))
        return *answer;
    if (auto answer = networkCommand(cmd, line))
        return *answer;
    if (auto answer = identityCommand(cmd, nowMs))
        return *answer;
    // CPIN and CG commands the groups did not handle are refused here, before the settings pattern
    // could accept them as plain settings.
    if (cmd.startsWith("AT+CPIN") || cmd.startsWith("AT+CG"))
        return error(4);
    // The set-up lines and other plain settings.
    static const QRegularExpression setting(QStringLiteral("^AT(S\\d+=\\d+|[+#][A-Z]+=[0-9,\"A-Z]+)$"));
    if (setting.match(QString::fromLatin1(cmd)).hasMatch())
        return ok();
    return error(4);
}

std::optional<QByteArray> ModemModel::simCommand(const QByteArray &cmd, const QByteArray &line)
{
    if (cmd == "AT+CPIN?") {
        if (!profile_.simInserted)
            return error(10);
        if (profile_.pukLocked)
            return reply("+CPIN: SIM PUK");
        return reply(pinAccepted_ ? "+CPIN: READY" : "+CPIN: SIM PIN");
    }
    if (cmd.startsWith("AT+CPIN=")) {
        if (!profile_.simInserted)
            return error(10);
        if (profile_.pukLocked)
            return error(12);
        if (pinAccepted_)
            return error(3); // no PIN is awaited
        if (quoted(line, 0) == profile_.pin) {
            pinAccepted_ = true;
            return ok();
        }
        // The third wrong PIN sets pukLocked in the profile copy itself. reset() restores neither
        // that lock nor pinTriesLeft_, so both outlast a power cycle.
        if (--pinTriesLeft_ <= 0)
            profile_.pukLocked = true;
        return error(16);
    }
    return std::nullopt;
}

std::optional<QByteArray> ModemModel::networkCommand(const QByteArray &cmd, const QByteArray &line)
{
    const bool simReady = profile_.simInserted && !profile_.pukLocked && pinAccepted_;
    // Only registration states 1 and 5 count as registered.
    const bool registered = profile_.registration == 1 || profile_.registration == 5;
    if (cmd.startsWith("AT+CGREG=")) {
        cgregMode_ = cmd.mid(9).toInt();
        return ok();
    }
    if (cmd == "AT+CGREG?") {
        // Until the SIM is ready the reported state is 0, whatever the profile's registration.
        const int state = simReady ? profile_.registration : 0;
        QByteArray body = "+CGREG: " + QByteArray::number(cgregMode_) + ',' + QByteArray::number(state);
        // Report mode 2 adds the cell's area code and identity while registered.
        if (cgregMode_ == 2 && (state == 1 || state == 5))
            body += ",\"1A2B\",\"00C3D4E5\"";
        return reply(body);
    }
    if (cmd == "AT+CGATT?")
        return reply(QByteArray("+CGATT: ") + (simReady && registered && profile_.gprsAttached ? '1' : '0'));
    if (cmd.startsWith("AT+CGDCONT=")) {
        // The APN is checked only when the profile names one. It is the second quoted parameter.
        if (!profile_.apn.isEmpty() && quoted(line, 1) != profile_.apn)
            return error(4);
        contextDefined_ = true;
        return ok();
    }
    if (cmd.startsWith("AT#SGACT=")) {
        if (!simReady || !registered || !profile_.gprsAttached || !contextDefined_ || profile_.activationFails)
            return error(555);
        contextActive_ = true;
        return reply("#SGACT: " + profile_.address);
    }
    // Needs an active context. On CONNECT the modem enters data mode, and answer() then swallows
    // lines until "+++".
    if (cmd.startsWith("AT#SD=")) {
        if (!contextActive_)
            return error(556);
        if (!profile_.serverReachable)
            return QByteArray("\r\nNO CARRIER\r\n");
        dataMode_ = true;
        return QByteArray("\r\nCONNECT\r\n");
    }
    // Closing a socket is always accepted and leaves the context active.
    if (cmd.startsWith("AT#SH="))
        return ok();
    if (cmd.startsWith("ATD")) {
        if (!simReady || !registered || profile_.dialFails)
            return QByteArray("\r\nNO CARRIER\r\n");
        return ok();
    }
    return std::nullopt;
}

// Who the modem is, and how well it hears.
std::optional<QByteArray> ModemModel::identityCommand(const QByteArray &cmd, std::int64_t nowMs) const
{
    const bool simReady = profile_.simInserted && !profile_.pukLocked && pinAccepted_;
    if (cmd == "AT+CGSN")
        return reply(profile_.imei);
    if (cmd == "AT+CGMM")
        return reply(profile_.model);
    if (cmd == "AT+CGMR")
        return reply(profile_.revision);
    // The reply prefix follows whichever of the two commands was sent.
    if (cmd == "AT+CCID" || cmd == "AT#CCID") {
        if (!profile_.simInserted)
            return error(10);
        return reply((cmd == "AT#CCID" ? "#CCID: " : "+CCID: ") + profile_.iccid);
    }
    if (cmd == "AT+CIMI") {
        if (!profile_.simInserted)
            return error(10);
        // A SIM that is present but not ready gives 12 when PUK-locked, else 11.
        if (!simReady)
            return error(profile_.pukLocked ? 12 : 11);
        return reply(profile_.imsi);
    }
    // The second CSQ field is always 0.
    if (cmd == "AT+CSQ")
        return reply("+CSQ: " + QByteArray::number(rssiAt(nowMs)) + ",0");
    return std::nullopt;
}
