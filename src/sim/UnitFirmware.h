#pragma once
// The simulated unit's test firmware: takes one command per write and
// answers it as the real firmware does, with the modem behind the envelope.
#include "sim/ModemModel.h"
#include "sim/SimProfile.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

struct FirmwareReply {
    QByteArray bytes;
    int delayMs = 0; // from the end of the command to the reply on the wire
};

class UnitFirmware {
public:
    explicit UnitFirmware(SimDeviceProfile profile);

    // One command as written; nullopt when the unit stays silent.
    std::optional<FirmwareReply> handle(const QByteArray &command, std::int64_t nowMs);

    // The nine DEVICE_TEST numbers and the two ADD_TEST counters at a moment.
    struct Readings {
        int supply, in1, in2, ain1, ain2, counter1, counter2, counter3, counter4, backup, in34;
    };
    Readings readingsAt(std::int64_t nowMs) const;
    // Stages the whole answer to one command from now on.
    void setReply(const QByteArray &command, const QByteArray &reply) { profile_.replies[command] = reply; }
    int output1() const { return output1_; }

private:
    std::optional<FirmwareReply> envelope(const QByteArray &command, std::int64_t nowMs);
    FirmwareReply now(const QByteArray &bytes) const { return {bytes, profile_.replyDelayMs}; }

    SimDeviceProfile profile_;
    ModemModel modem_;
    int output1_ = 0;
    int output2_ = 0;
    int versionRequests_ = 0;
};
