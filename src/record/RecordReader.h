#pragma once
// Reading a record (docs/records.md) the one way: line by line, never more
// than a line and a block in memory, every line that cannot be taken as
// written said as damage, and every judged item judged as it comes, so that
// what the record says about its unit (RecordSays) is the same for whoever
// reads it. A reader of its own (the report, the summary) takes the
// artifacts it wants through an ArtifactSink.
#include "record/Validators.h"
#include "record/Verdict.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <array>
#include <limits>
#include <memory>

class QIODevice;

namespace record {

constexpr qint64 NoTime = std::numeric_limits<qint64>::min();
// A line longer than this is no artifact the tool writes: skipped as damage, never held whole.
constexpr qsizetype MaxLineBytes = qsizetype(1) << 20;
// No record is read past this, whatever the file grows to meanwhile.
constexpr qint64 MaxRecordBytes = qint64(2) << 30;
// A name, message or log line is kept up to this, cut beyond.
constexpr qsizetype MaxTextChars = 2000;
// What of a record is taken: far more than the tool ever writes, and a bound on the memory of any record.
constexpr qsizetype MaxStepsKept = 5000;
constexpr qsizetype MaxSeriesKept = 20000;
constexpr qsizetype MaxItemsKept = 20000; // diagnoses, measurements and step errors, all steps together

// RFC 3339 time as milliseconds since the epoch, NoTime when it is not one.
qint64 parseTime(QStringView s);
// A text of the record as it is kept: at most MaxTextChars, cut with an ellipsis.
QString keptText(const QJsonValue &v);
// A measurement's value as it is kept and judged: a text kept, a number or truth as it is, anything else none.
QJsonValue measuredValue(const QJsonValue &v);
// The validators of a list as they are kept: the first 20, a limit's text cut as any text, a set of more than 50
// values dropped (it is shown, not parsed again).
QList<Validator> keptValidators(const QJsonValue &list);

// What of a record could not be taken as written, kind by kind.
enum class Damage {
    NotJson,     // a line that does not parse
    NotArtifact, // JSON, but no artifact of a record
    TooLong,     // a line over MaxLineBytes
    Sequence,    // a sequence number out of its order
    SecondStart, // a run start after the first
    SecondEnd,   // a run end after the first
    AfterEnd,    // an artifact after the run's end
    NoStart,     // artifacts without a run start
    Overflow,    // steps, series or items past what is kept
    // The ones that only say the record stops early.
    CutLine,   // the last line ends mid-artifact
    NoEnd,     // no run end
    StepsOpen, // steps without their end, where the run ended
    OverSize,  // stopped at MaxRecordBytes
};
constexpr int DamageKinds = int(Damage::OverSize) + 1;

struct DamageSeen {
    qint64 count = 0;
    QList<qint64> lines; // the first few line numbers (or step numbers), for saying where
    QString first;       // what the first one was, where there is more to say (a parse error)
    qint64 last = 0;     // the line of the last one
};

// A record as a whole: its run's facts, what of it could not be taken, and what it judged.
struct Reading {
    qint64 artifacts = 0;    // lines that are artifacts of a record; none: it is no record
    QString notARecord;      // why, when there are none
    qint64 lines = 0;        // lines read, blank ones too
    qint64 contentLines = 0; // of them, the ones not blank
    qint64 parsedLines = 0;  // of them, the ones that went through the JSON parser
    bool unreadable = false; // a read failed
    qint64 refusedLine = 0;  // the first line the JSON parser does not take as an object, 0 when none

    bool started = false, ended = false;
    qint64 startLine = 0; // the run start's line
    QString tool, kind, serial, dutName, bridge, firmware, station;
    // What a check read of its modem and SIM (valid or not; empty when not read).
    QString imei, modemModel, modemRevision, iccid, imsi;
    qint64 startMs = NoTime, endMs = NoTime;
    QString status, result; // of the first run end
    QStringList results;    // of every run end, in order (the first 200)
    qint64 runEnds = 0;

    qint64 failed = 0;     // judged items that failed: a diagnosis FAIL, a measurement or element beyond its limits
    qint64 notPassing = 0; // judged items that did not pass: failed, or a judged step's diagnosis neither PASS nor FAIL

    std::array<DamageSeen, DamageKinds> damage;

    const DamageSeen &seen(Damage d) const { return damage[size_t(d)]; }
    // Lines skipped or out of place: what the record holds cannot be taken whole.
    bool damaged() const;
    // The record stops before its run ended.
    bool incomplete() const;
    // What it says for its verdict (verdictOf).
    RecordSays says() const;
};

// What a reader of its own takes; every call is for an artifact the reader took (not after an overflow).
class ArtifactSink {
public:
    virtual ~ArtifactSink() = default;
    // Whether every line is wanted as JSON; false: lines that carry no fact (transcripts, plain elements) are
    // checked for their shape and counted, not parsed.
    virtual bool everyLine() const { return true; }
    // The time of every artifact parsed (NoTime when it has none).
    virtual void artifactTime(qint64 /*at*/) {}
    virtual void runError(const QJsonObject & /*error*/) {}
    // A step artifact other than a series' start or element: `artifact` is the testStepArtifact object.
    virtual void stepArtifact(const QString & /*stepId*/, const QJsonObject & /*artifact*/, qint64 /*at*/) {}
    // Series are numbered from 0 in the order they start.
    virtual void seriesStart(qsizetype /*series*/, const QString & /*stepId*/, const QJsonObject & /*start*/,
                             const QList<Validator> & /*validators*/)
    {
    }
    // An element, parsed; `failed`/`unknown`: what its series' validators made of it. Taken by its shape alone
    // (everyLine() false), an element whose value is a string ("NaN") comes here too, as an object of its value.
    virtual void element(qsizetype /*series*/, const QJsonObject & /*element*/, bool /*failed*/, bool /*unknown*/) {}
    // An element of a judged series taken by its shape alone (everyLine() false): its value is this number.
    virtual void plainElement(qsizetype /*series*/, double /*value*/, bool /*failed*/) {}
};

// The record read from `in`. When no line is an artifact, Reading::artifacts is 0 and notARecord says why.
Reading read(QIODevice &in, ArtifactSink &sink);

// A record read as it is written, a whole line at a time: at its end, what it says, as read() of the same lines
// would tell it. The writer keeps one, so that whoever wrote a record takes its verdict from what it wrote.
class RecordFollower {
public:
    RecordFollower();
    ~RecordFollower();
    RecordFollower(const RecordFollower &) = delete;
    RecordFollower &operator=(const RecordFollower &) = delete;

    // One line, without its line break.
    void line(QByteArrayView bytes);
    // The lines so far are the whole record: what it says.
    RecordSays says() const;

private:
    struct Following;
    std::unique_ptr<Following> following_;
};

} // namespace record
