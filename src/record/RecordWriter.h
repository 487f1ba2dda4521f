#pragma once
// One record in the OCP Test and Validation output format 2.0: line-delimited
// JSON, one artifact a line, each written out as it is made, so a crash or
// an unplug loses nothing already done. Sequence numbers and the stream's
// order (run start, steps opened and closed, run end last) are kept here.
#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include "record/RecordReader.h"
#include "record/Results.h"

#include <functional>
#include <memory>

class QIODevice;

// Who and what a record is about.
struct RecordedUnit {
    QByteArray bridgeSerial; // the bridge's serial text, as listed
    long serialNumber = 0;   // the unit's number detection reads from it
    QString firmware;        // the version the unit reports
    QString port;            // the USB port a station saw it in; empty when not told
};

class RecordWriter {
public:
    using Now = std::function<QDateTime()>;

    // A record written to `out`, timestamps from `now` (UTC).
    RecordWriter(std::unique_ptr<QIODevice> out, Now now);
    ~RecordWriter();
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    // A record in a new file (its directory made), or on standard output
    // for "-". The file is made exclusively: a name already taken gets a
    // suffix ("-2" before ".jsonl"), so no record is ever written over or
    // shared; path() is the name taken. Null, with *error saying why, when
    // it cannot be created.
    static std::unique_ptr<RecordWriter> create(const QString &path, Now now, QString *error);
    // $XDG_DATA_HOME/kestrelon/records/<serial>/<start, UTC, with ms>-<kind>.jsonl
    static QString defaultPath(long serialNumber, const QDateTime &startUtc, const QString &kind);
    // The file written ("-" for standard output).
    const QString &path() const { return path_; }

    // False once a write failed; error() says why. Nothing more is written then.
    bool ok() const { return failure_.isEmpty(); }
    const QString &error() const { return failure_; }
    // What is written reaches the disk (fsync); false, with error() set,
    // when it could not. Nothing to do for standard output.
    bool sync();

    // The components a check reads the identity of, by hardwareInfoId: the
    // modem and its SIM, declared before the modem is on; what is read of
    // them follows as measurements linked to them.
    static constexpr const char *ModemId = "modem";
    static constexpr const char *SimId = "sim";
    // The names of what is read of them, as measurements.
    static constexpr const char *ImeiName = "imei", *ModelName = "model", *RevisionName = "revision",
                                *IccidName = "iccid", *ImsiName = "imsi";
    // withModem: the modem, its SIM and the modem's firmware are declared.
    void runStart(const RecordedUnit &unit, const QString &commandLine, const QJsonObject &parameters,
                  bool withModem = false);
    // A new step, its id returned; `kind` is the step's "kestrelon.step" content.
    QString stepStart(const QString &name, const QJsonObject &kind);
    // A GSM step, and its outcome's diagnosis: a judged step passes or
    // fails by its lamps; one that judges nothing and could not do its work
    // says so as UNKNOWN; one that did its work has none.
    QString gsmStepStart(const StepInfo &step, bool judged);
    void stepDiagnosis(const QString &stepId, const QString &title, StepVerdict verdict);
    // The id of a channel's series in a step.
    static QString seriesId(const QString &stepId, const char *channel);
    void log(const QString &stepId, const QString &message, const char *severity = "INFO");
    void seriesStart(const QString &stepId, const QString &seriesId, const QString &name, const QString &unit,
                     const QJsonArray &validators = {});
    // The hot path of polling: formatted by hand, one write.
    void seriesElement(const QString &stepId, const QString &seriesId, qint64 index, double value);
    void seriesEnd(const QString &stepId, const QString &seriesId, qint64 totalCount);
    void measurement(const QString &stepId, const QJsonObject &measurement);
    // A text read of a component (ModemId, SimId), by its name (ImeiName…).
    void componentValue(const QString &stepId, const char *component, const char *name, const QString &value);
    // verdict and type: the words of record/Diagnoses.h.
    void diagnosis(const QString &stepId, const QString &verdict, const char *type, const QString &message,
                   const char *hardwareInfoId = nullptr);
    void stepEnd(const QString &stepId, const char *status = "COMPLETE");
    // What kept a step from its end (the unit left during it, say).
    void stepError(const QString &stepId, const QString &symptom, const QString &message);
    void runError(const QString &symptom, const QString &message);
    // "COMPLETE" or "ERROR"; "PASS", "FAIL" or "NOT_APPLICABLE".
    void runEnd(const char *status, const char *result);
    bool ended() const { return ended_; }
    // What the record written so far says, read as any reader reads it back: its verdict is record::verdictOf
    // of this.
    record::RecordSays says() const { return follower_.says(); }

    // Artifacts of one moment (a tick's readings) go out together, in one
    // write, when the batch ends.
    class Batch {
    public:
        explicit Batch(RecordWriter &writer) : writer_(writer) { ++writer_.batching_; }
        ~Batch()
        {
            if (--writer_.batching_ == 0)
                writer_.flushBatch();
        }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        RecordWriter &writer_;
    };

    // The limits of a judged channel as validators.
    static QJsonArray rangeValidators(std::optional<double> min, std::optional<double> max);

private:
    void write(const char *key, const QJsonObject &body);
    void writeStep(const QString &stepId, const char *key, const QJsonObject &body);
    void writeLine(const QByteArray &line);
    void flushBatch();
    QByteArray timestamp();

    std::unique_ptr<QIODevice> out_;
    Now now_;
    QString path_;
    qint64 sequence_ = 0;
    int steps_ = 0;
    int batching_ = 0;
    QByteArray batch_;
    record::RecordFollower follower_; // every line written, read
    bool ended_ = false;
    QString failure_;
    // The last timestamp made, kept for artifacts of the same moment.
    qint64 stampMs_ = -1;
    QByteArray stamp_;
};
