#pragma once
// What the summary takes from one record (docs/records.md): who, where and when, the verdict, the judged items
// that failed, and each judged channel's samples in a phase reduced to their count, mean and extremes. The index
// keeps exactly this per record file; everything else in a record is read past.
#include "record/Verdict.h"

#include <QSet>
#include <QString>
#include <limits>
#include <vector>

class QIODevice;

namespace summary {

constexpr qint64 NoTime = std::numeric_limits<qint64>::min();
constexpr double Unbounded = std::numeric_limits<double>::infinity();

// How a judged item failed: a value beyond its limits; no readings (the unit did not answer: a phase's channel
// without a number, or replies that lacked numbers); or the step itself (a lamp that stayed red, no firmware
// version). The numbers are kept in the index.
enum class FailureKind { OutOfLimits = 0, NoReadings = 1, StepFailed = 2 };

// A judged item that failed: the step, and what of it failed (a channel, a measurement, a diagnosis's verdict);
// the subject is empty when the step's own lamp failed.
struct FailedItem {
    QString step;
    QString subject;
    FailureKind kind = FailureKind::StepFailed;
    bool operator==(const FailedItem &) const = default;
};

// The numeric samples of one judged channel (a series with limits) in one step.
struct ChannelValues {
    QString step, channel, unit;
    double lower = -Unbounded, upper = Unbounded; // the series' limits; infinite on a side without one
    qint64 count = 0;                             // numeric samples, finite
    double mean = 0, min = 0, max = 0;            // of those samples; 0 when there are none
    qint64 nonFinite = 0;                         // numeric samples left out: not finite
};

struct RecordFacts {
    QString kind; // the run's parameters.kind: "check", "bench", or empty for another tool's record
    QString serial, station, firmware;
    // What the check read of its modem and SIM, as read (valid or not); empty when it read nothing.
    QString imei, iccid, imsi, modemModel, modemRevision;
    qint64 startMs = NoTime, endMs = NoTime;
    QString status, result; // of testRunEnd; empty when the run has not ended
    record::Verdict verdict = record::Verdict::None; // the record's verdict, by the record's own rule
    std::vector<FailedItem> failures;
    std::vector<ChannelValues> values;
};

// The same few texts (a step's name, a channel's, a unit, a station) stand in every record: read back from an index
// or a store, each is kept once and shared, so that a summary's memory grows by the numbers of a record, not its
// names.
class TextPool {
public:
    QString operator()(const QString &text)
    {
        const auto it = texts_.constFind(text);
        if (it != texts_.cend())
            return *it;
        texts_.insert(text);
        return text;
    }

private:
    QSet<QString> texts_;
};

// Why a file is no record the summary can take; the line is 1-based, 0 when the file as a whole is meant.
struct Damage {
    enum Reason { None, NotJson, TooLong, Unreadable, Empty, NoRunStart, SecondRun, NoSerial, NoTime };
    Reason reason = None;
    qint64 line = 0;
    explicit operator bool() const { return reason != None; }
    bool operator==(const Damage &) const = default;
};
// "line 7: cut short or not JSON", for standard error.
QString damageText(const Damage &d);
// The same for the page: "строка 7: обрезана или не JSON".
QString damageTextRu(const Damage &d);

struct Scan {
    RecordFacts facts;
    Damage damage;         // when set, the facts are not the record's
    qint64 lines = 0;      // lines read, blank ones aside
    qint64 parsedLines = 0; // of them, the ones that went through the JSON parser
};

// Reads a record from `in` with the record's reader: line by line, never more than a line and a block in memory;
// a judged series' elements and the lines the summary does not need are only checked for shape, not parsed whole.
Scan scanRecord(QIODevice &in);

// The record judged its unit: a verdict the yield counts (PASS or FAIL).
bool hasVerdict(const RecordFacts &f);

} // namespace summary
