#pragma once
// A session record that times another one's work per tick, forwarding
// every event to it unchanged.
#include "record/SessionRecord.h"

#include <chrono>

struct TimedRecord : SessionRecord {
    explicit TimedRecord(SessionRecord &inner) : inner(inner) {}
    SessionRecord &inner;
    double tickNs = 0;
    long ticks = 0;

    void unitIdentified(const RecordedUnit &unit) override { inner.unitIdentified(unit); }
    void linkFailed() override { inner.linkFailed(); }
    void stepStarted(const GsmStep &step, const QString &title) override { inner.stepStarted(step, title); }
    void stepLine(const QString &line) override { inner.stepLine(line); }
    void stepEnded(const GsmStep &step, bool green) override { inner.stepEnded(step, green); }
    void tick(const ChannelValues &values, bool complete) override
    {
        const auto start = std::chrono::steady_clock::now();
        inner.tick(values, complete);
        tickNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        ++ticks;
    }
};
