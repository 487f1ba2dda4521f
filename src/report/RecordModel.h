#pragma once
// A record (docs/records.md) as the report reads it: the run's facts, its steps with their logs, diagnoses,
// measurements and errors, every measurement series judged as its elements come, and what of the record could
// not be read. Internal to the report.
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

class QIODevice;

namespace report::detail {

constexpr qint64 NoTime = std::numeric_limits<qint64>::min();
// A line longer than this is no artifact the tool writes: skipped as damage, never held whole.
constexpr qsizetype MaxLineBytes = qsizetype(1) << 20;
// No record is read past this, whatever the file grows to meanwhile.
constexpr qint64 MaxRecordBytes = qint64(2) << 30;
// A run longer than this has a broken clock, not a duration.
constexpr qint64 MaxSpanMs = qint64(31) * 24 * 3600 * 1000;
// What of a record the page keeps: far more than the tool ever writes, and a bound on the memory of any record.
constexpr qsizetype MaxLogLinesKept = 400;          // a step's transcript lines
constexpr qsizetype MaxLogCharsKept = qsizetype(4) << 20; // of all transcripts
constexpr qsizetype MaxTextChars = 2000;            // a name, message or log line, cut beyond
constexpr qsizetype MaxStepsKept = 5000;
constexpr qsizetype MaxSeriesKept = 20000;
constexpr qsizetype MaxItemsKept = 20000;           // diagnoses, measurements and errors, all steps together

struct Validator {
    QString name, type;
    QJsonValue value;
};

enum class Verdict { Pass, Fail, Unknown };

struct Sample {
    qint64 ms; // never NoTime: elements without a readable time are counted, not kept
    double value;
};

// A series judged element by element, so that no value but a chart's volts is kept.
struct Series {
    QString name, unit;
    QList<Validator> validators;
    bool chartable = false;       // volts: its samples are kept for the chart
    std::vector<Sample> samples;  // a chartable series' elements with a time
    qint64 values = 0;            // every element
    qint64 numbers = 0;           // elements whose value is a number
    double min = 0, max = 0;      // of the numbers
    bool failed = false, unknown = false;

    Verdict verdict() const;
};

struct Measurement {
    QString name, unit;
    QJsonValue value;
    QList<Validator> validators;
};

struct Diagnosis {
    QString verdict, type, message;
};

struct Step {
    QString name, kind;
    QStringList logs;             // the first MaxLogLinesKept
    qint64 logsLeft = 0;          // the ones not kept
    QList<Diagnosis> diagnoses;
    QList<qsizetype> series;
    QList<Measurement> measurements;
    QStringList errors;
    QString status; // empty while the step has not ended
    qint64 endMs = NoTime;
};

// What of a record could not be taken as written, kind by kind.
enum class Damage {
    NotJson,        // a line that does not parse
    NotArtifact,    // JSON, but no artifact of a record
    TooLong,        // a line over MaxLineBytes
    Sequence,       // a sequence number out of its order
    SecondStart,    // a run start after the first
    SecondEnd,      // a run end after the first
    AfterEnd,       // an artifact after the run's end
    NoStart,        // artifacts without a run start
    Overflow,       // steps, series or items past what the page keeps
    // The ones that only say the record stops early.
    CutLine,        // the last line ends mid-artifact
    NoEnd,          // no run end
    StepsOpen,      // steps without their end, where the run ended
    OverSize,       // stopped at MaxRecordBytes
};
constexpr int DamageKinds = int(Damage::OverSize) + 1;

struct DamageSeen {
    qint64 count = 0;
    QList<qint64> lines; // the first few line numbers (or step numbers), for saying where
    QString first;       // what the first one was, where there is more to say (a parse error)
    qint64 last = 0;     // the line of the last one
};

struct Record {
    bool started = false, ended = false;
    QString tool, kind, serial, dutName, bridge, firmware, station, status, result;
    QStringList results; // of every run end, in order
    qint64 startMs = NoTime, endMs = NoTime;
    qint64 firstMs = NoTime, lastMs = NoTime; // the earliest and latest line times read
    bool timesInOrder = true;                 // no line earlier than one before it
    QStringList errors;
    qint64 errorsLeft = 0;
    // Deques: a record of very many steps or series grows them without copying them all again.
    std::deque<Step> steps;
    std::deque<Series> series;
    qint64 lines = 0;
    std::array<DamageSeen, DamageKinds> damage;

    const DamageSeen &seen(Damage d) const { return damage[size_t(d)]; }
    // Lines skipped or out of place: what the record holds cannot be taken whole.
    bool damaged() const;
    // The record stops before its run ended.
    bool incomplete() const;
    // end - start, when both times are there, in order, and plausible; nullopt otherwise.
    std::optional<qint64> duration() const;
};

// The record read line by line from `in`. Nullopt, with *error saying why, when no line of it is an artifact of a
// record; otherwise every line that parses is taken and what did not is in Record::damage.
std::optional<Record> read(QIODevice &in, QString *error);
std::optional<Record> read(const QByteArray &jsonl, QString *error);

// RFC 3339 time as milliseconds since the epoch, NoTime when it is not one.
qint64 parseTime(QStringView s);

} // namespace report::detail
