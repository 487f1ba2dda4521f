#pragma once
// A record (docs/records.md) as the report shows it: the run's facts and what of it could not be read, as the
// record's reader finds them, with its steps' logs, diagnoses, measurements and errors and every measurement
// series summed up as its elements come. Internal to the report.
#include "record/RecordReader.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

class QIODevice;

namespace report::detail {

using record::Damage;
using record::DamageKinds;
using record::DamageSeen;
using record::MaxItemsKept;
using record::MaxLineBytes;
using record::MaxSeriesKept;
using record::MaxStepsKept;
using record::MaxTextChars;
using record::NoTime;
using record::parseTime;
using record::Validator;
using Verdict = record::ItemVerdict;

// A run longer than this has a broken clock, not a duration.
constexpr qint64 MaxSpanMs = qint64(31) * 24 * 3600 * 1000;
// What of a record's transcripts the page keeps: far more than the tool ever writes.
constexpr qsizetype MaxLogLinesKept = 400;                // a step's transcript lines
constexpr qsizetype MaxLogCharsKept = qsizetype(4) << 20; // of all transcripts

struct Sample {
    qint64 ms; // never NoTime: elements without a readable time are counted, not kept
    double value;
};

// A series judged element by element, so that no value but a chart's volts is kept.
struct Series {
    QString name, unit;
    QList<Validator> validators;
    bool chartable = false;      // volts: its samples are kept for the chart
    std::vector<Sample> samples; // a chartable series' elements with a time
    qint64 values = 0;           // every element
    qint64 numbers = 0;          // elements whose value is a number
    double min = 0, max = 0;     // of the numbers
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
    bool judged = true;  // a step that says it judges nothing (power off) has no judged items
    QStringList logs;    // the first MaxLogLinesKept
    qint64 logsLeft = 0; // the ones not kept
    QList<Diagnosis> diagnoses;
    QList<qsizetype> series;
    QList<Measurement> measurements;
    QStringList errors;
    QString status; // empty while the step has not ended
    qint64 endMs = NoTime;
};

struct Record : record::Reading {
    qint64 firstMs = NoTime, lastMs = NoTime; // the earliest and latest line times read
    bool timesInOrder = true;                 // no line earlier than one before it
    QStringList errors;
    qint64 errorsLeft = 0;
    // Deques: a record of very many steps or series grows them without copying them all again.
    std::deque<Step> steps;
    std::deque<Series> series;

    // end - start, when both times are there, in order, and plausible; nullopt otherwise.
    std::optional<qint64> duration() const;
};

// The record read line by line from `in`. Nullopt, with *error saying why, when no line of it is an artifact of a
// record; otherwise every line that parses is taken and what did not is in Record::damage.
std::optional<Record> read(QIODevice &in, QString *error);
std::optional<Record> read(const QByteArray &jsonl, QString *error);

} // namespace report::detail
