#pragma once
// A record (docs/records.md) as the report reads it: the run's facts, its steps with their logs, diagnoses,
// measurements and errors, and every measurement series with its elements. Internal to the report.
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>
#include <vector>

namespace report::detail {

constexpr qint64 NoTime = std::numeric_limits<qint64>::min();

struct Validator {
    QString name, type;
    QJsonValue value;
};

struct Sample {
    qint64 ms; // NoTime when the element's timestamp cannot be read
    double value;
};

struct Series {
    QString name, unit;
    QList<Validator> validators;
    std::vector<Sample> samples; // the numeric values
    QList<QJsonValue> others;    // values that are not numbers, still judged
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
    QStringList logs;
    QList<Diagnosis> diagnoses;
    QList<qsizetype> series;
    QList<Measurement> measurements;
    QStringList errors;
    QString status; // empty while the step has not ended
};

struct Record {
    bool started = false, ended = false;
    QString tool, kind, serial, dutName, bridge, firmware, station, status, result;
    qint64 startMs = NoTime, endMs = NoTime;
    QStringList errors;
    std::vector<Step> steps;
    std::vector<Series> series;
};

// The record (its JSONL text), one artifact a line. Nullopt, with *error saying where (line number) and what, when
// it cannot be read.
std::optional<Record> read(const QByteArray &jsonl, QString *error);

} // namespace report::detail
