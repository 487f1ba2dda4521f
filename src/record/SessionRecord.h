#pragma once
// What the window tells the record of a session as it works: the unit it
// identified, each GSM step with its transcript and lamps, each tick's
// readings. A bench session and a production check keep different records
// of the same events.
#include "record/RecordWriter.h"

#include <QString>
#include <array>

struct GsmStep;

// A tick's readings, one value per channel in the order of `channels`.
struct Channel {
    const char *name;
    const char *unit;
};
inline constexpr std::array<Channel, 12> channels{{
    {"supply", "V"},   {"backup", "V"},   {"ain1", "V"},     {"ain2", "V"},     {"in1", ""},       {"in2", ""},
    {"in3", ""},       {"in4", ""},       {"counter1", "count"}, {"counter2", "count"}, {"counter3", "count"},
    {"counter4", "count"},
}};
using ChannelValues = std::array<double, channels.size()>;

class SessionRecord {
public:
    virtual ~SessionRecord() = default;
    virtual void unitIdentified(const RecordedUnit &unit) = 0;
    // The link to the unit could not be opened.
    virtual void linkFailed() {}
    // A GSM step began (before its separator line) and ended; green: every
    // lamp of the step is green at its end.
    virtual void stepStarted(const GsmStep &step, const QString &title) = 0;
    virtual void stepLine(const QString &line) = 0;
    virtual void stepEnded(const GsmStep &step, bool green) = 0;
    // complete: the tick's replies brought every number.
    virtual void tick(const ChannelValues &values, bool complete) = 0;
};
