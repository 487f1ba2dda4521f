/*
 * Wraps another session record held by reference, so that record must outlive the wrapper. Only
 * tick() is timed, and each other event passes straight through. Dividing tickNs by ticks gives
 * the inner record's mean cost per tick.
 */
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
    void unitRefused(const QByteArray &serial) override { inner.unitRefused(serial); }
    void stepStarted(const StepInfo &step) override { inner.stepStarted(step); }
    void stepLine(const QString &line) override { inner.stepLine(line); }
    void stepEnded(const StepOutcome &outcome) override { inner.stepEnded(outcome); }
    void pollingStopped() override { inner.pollingStopped(); }
    void tick(const ChannelSamples &samples) override
    {
        const auto start = std::chrono::steady_clock::now();
        inner.tick(samples);
        // Summed over all ticks: 3,000,000 ns over 1000 ticks is 3 µs a tick.
        tickNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        ++ticks;
    }
};
