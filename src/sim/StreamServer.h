#pragma once
// The simulated unit's firmware behind a byte stream (the serial line of an
// emulated bridge) instead of behind our driver interface. The unit's UART
// sees no write boundaries, so commands are cut from the stream as the unit
// does it: "$" ends a command at once; a command without it (the voice-call
// lines ending in ";", the SMS command text) ends when the line goes quiet.
// Time is passed in by the caller, so the framing runs in virtual time too.
#include "sim/UnitFirmware.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <deque>

class StreamServer {
public:
    // quietMs: how long the line must stay silent to end a command that has
    // no "$". The tool writes each command in one go and then reads for at
    // least 100 ms, so any pause of a few milliseconds is a command's end.
    explicit StreamServer(UnitFirmware &firmware, int quietMs = 10);

    // Bytes that came in on the line at nowMs.
    void received(const QByteArray &bytes, std::int64_t nowMs);
    // Everything due on the line by nowMs: replies whose time has come, in
    // the order of their commands. Ends commands whose quiet time has passed.
    QByteArray due(std::int64_t nowMs);
    // When due() next has something to do, or -1 when only new bytes can
    // change anything.
    std::int64_t nextEventMs() const;

    // Each command as cut from the stream, for the log; taken by the caller.
    QList<QByteArray> takeCommands();

private:
    void endQuietCommand(std::int64_t nowMs);
    void handle(const QByteArray &command, std::int64_t endMs);

    struct Reply {
        std::int64_t atMs;
        QByteArray bytes;
    };
    UnitFirmware &firmware_;
    int quietMs_;
    QByteArray partial_;          // the command being received
    std::int64_t lastByteMs_ = 0; // when its last byte came
    std::deque<Reply> replies_;
    QList<QByteArray> commands_;
};
