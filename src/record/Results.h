#pragma once
// What the window's handlers find, as values made once: the window shows
// them, and the records and the check take the same values. Nothing learns
// a verdict by reading a widget back or matching a text the window wrote.
#include <QString>
#include <algorithm>
#include <array>
#include <optional>

// The record's channels, in the order of a tick's samples.
struct Channel {
    const char *name;
    const char *unit;
};
inline constexpr std::array<Channel, 12> channels{{
    {"supply", "V"},   {"backup", "V"},   {"ain1", "V"},     {"ain2", "V"},     {"in1", ""},       {"in2", ""},
    {"in3", ""},       {"in4", ""},       {"counter1", "count"}, {"counter2", "count"}, {"counter3", "count"},
    {"counter4", "count"},
}};

// A tick's channels: volts as the window converts them, inputs, counters. A
// channel whose number the tick's replies did not bring has no value: it is
// never a measurement.
using ChannelSamples = std::array<std::optional<double>, channels.size()>;

// Whether the tick's replies brought every number.
inline bool allPresent(const ChannelSamples &samples)
{
    return std::all_of(samples.begin(), samples.end(), [](const std::optional<double> &v) { return v.has_value(); });
}

// A GSM step as it starts: its title as the transcript shows it (the
// fields' texts filled in), and whether its outcome judges the unit.
struct StepInfo {
    QString title;
    bool judged = true;
};

enum class StepVerdict {
    Passed,  // a judged step did what it checks
    Failed,  // a judged step did not
    Done,    // a step that judges nothing did its work
    Warning, // a step that judges nothing could not do its work (the modem still on)
};

// What the SIM asked for when its status was read.
enum class SimRequest { None, Pin, Puk };

struct StepOutcome {
    StepVerdict verdict = StepVerdict::Failed;
    // The transcript line that decided it.
    QString line;
    SimRequest sim = SimRequest::None;

    bool succeeded() const { return verdict == StepVerdict::Passed || verdict == StepVerdict::Done; }
};
