#include "sim/StreamServer.h"

#include <utility>

StreamServer::StreamServer(UnitFirmware &firmware, int quietMs) : firmware_(firmware), quietMs_(quietMs) {}

void StreamServer::received(const QByteArray &bytes, std::int64_t nowMs)
{
    // A command left open by an earlier burst ended if the line was quiet
    // long enough before these bytes came.
    endQuietCommand(nowMs);
    for (const char c : bytes) {
        partial_ += c;
        if (c == '$') {
            handle(partial_, nowMs);
            partial_.clear();
        }
    }
    lastByteMs_ = nowMs;
}

void StreamServer::endQuietCommand(std::int64_t nowMs)
{
    if (!partial_.isEmpty() && nowMs >= lastByteMs_ + quietMs_) {
        handle(partial_, lastByteMs_);
        partial_.clear();
    }
}

QByteArray StreamServer::due(std::int64_t nowMs)
{
    endQuietCommand(nowMs);
    // The unit answers one command after the other: a quick answer waits
    // behind a slow one still being prepared.
    QByteArray out;
    while (!replies_.empty() && replies_.front().atMs <= nowMs) {
        out += replies_.front().bytes;
        replies_.pop_front();
    }
    return out;
}

std::int64_t StreamServer::nextEventMs() const
{
    std::int64_t next = -1;
    if (!partial_.isEmpty())
        next = lastByteMs_ + quietMs_;
    if (!replies_.empty() && (next < 0 || replies_.front().atMs < next))
        next = replies_.front().atMs;
    return next;
}

QList<QByteArray> StreamServer::takeCommands()
{
    return std::exchange(commands_, {});
}

void StreamServer::handle(const QByteArray &command, std::int64_t endMs)
{
    commands_.append(command);
    const auto reply = firmware_.handle(command, endMs);
    if (!reply || reply->bytes.isEmpty())
        return;
    replies_.push_back({endMs + reply->delayMs, reply->bytes});
}
