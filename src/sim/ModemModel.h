#pragma once
// The simulated unit's GSM modem: answers AT lines the way a real modem does,
// with "\r\n<answer>\r\n" framing, echo until "ATE0" and numbered errors
// after "AT+CMEE=1".
#include "sim/SimProfile.h"

#include <QByteArray>
#include <optional>
#include <cstdint>

class ModemModel {
public:
    explicit ModemModel(SimModemProfile profile);

    // "WORKGSM=1" / "WORKGSM=0": the unit switches the modem's supply.
    void setSupply(bool on);
    // "TOGLEBUTTON": the unit presses the modem's power key.
    void pressPowerKey(std::int64_t nowMs);
    bool running() const { return supply_ && on_; }

    // The modem's whole answer to one line (without its "\r"); empty when the
    // modem is off or, in a data connection, takes the line as data.
    QByteArray answer(const QByteArray &line, std::int64_t nowMs);

private:
    QByteArray ok() const { return "\r\nOK\r\n"; }
    QByteArray error(int cme) const;
    QByteArray reply(const QByteArray &body) const { return "\r\n" + body + "\r\n" + ok(); }
    QByteArray command(const QByteArray &line, std::int64_t nowMs);
    // The answers of one kind of command (cmd: the line in capitals); none
    // for a command of another kind.
    std::optional<QByteArray> simCommand(const QByteArray &cmd, const QByteArray &line);
    std::optional<QByteArray> networkCommand(const QByteArray &cmd, const QByteArray &line);
    std::optional<QByteArray> identityCommand(const QByteArray &cmd, std::int64_t nowMs) const;
    // The profile's rssi at a moment: one a second from the power key on.
    int rssiAt(std::int64_t nowMs) const;
    void reset();

    SimModemProfile profile_;
    bool supply_ = false;
    bool on_ = false;
    bool echo_ = true;
    int cmee_ = 0;
    bool pinAccepted_ = false;
    int pinTriesLeft_ = 3;
    int cgregMode_ = 0;
    bool contextDefined_ = false;
    bool contextActive_ = false;
    bool dataMode_ = false;
    std::int64_t onSinceMs_ = 0;
};
