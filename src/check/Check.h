#pragma once
// The production check: one unit end to end, without a display, through the
// window's own handlers (detection, the input/output test, the GSM steps), so
// a check and a bench session can never disagree. Every phase and step is
// judged from the values the handlers make and recorded; the verdict is the
// exit code.
#include "check/Limits.h"
#include "record/SessionRecord.h"
#include "record/UnitPresence.h"
#include "record/Validators.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

class TKestrelontest;
class ProgressLines;
struct Platform;
class QTimer;
class QObject;

struct CheckOptions {
    CheckLimits limits = CheckLimits::defaults();
    QString recordPath; // empty: the records directory; "-": standard output
    QString commandLine;
    // Ends the process at once with this status (a second termination
    // signal); tests put a double here.
    std::function<void(int status)> exitNow;
    ProgressLines *progress = nullptr; // --progress=json: lines for a program watching the check
    QString port; // --port: the USB port the station saw the unit in, for its record
};

enum class StepId;

class ProductionCheck : public SessionRecord {
public:
    enum Exit { Pass = 0, Fail = 1, CouldNotCheck = 2 };

    // out: the step lines and the verdict; err: what stopped the check.
    // progress: a line showing the step in progress (on a terminal).
    ProductionCheck(TKestrelontest &w, Platform &platform, CheckOptions options, RecordWriter::Now now,
                    std::FILE *out, std::FILE *err, bool progress);
    ~ProductionCheck() override;

    Exit run();
    // A termination signal. The first stops the check after the GSM step in
    // progress (an input/output phase ends at once), then the modem is
    // switched off and the record ended. A second stops it at once, without
    // power off, the record ended as aborted.
    void interrupt();
    // The record written, empty when none.
    const QString &recordPath() const { return path_; }

    void unitIdentified(const RecordedUnit &unit) override;
    void unitRefused(const QByteArray &bridgeSerial) override;
    void linkFailed() override;
    void stepStarted(const StepInfo &step) override;
    void stepLine(const QString &line) override;
    void stepEnded(const StepOutcome &outcome) override;
    void tick(const ChannelSamples &samples) override;

private:
    // Why the check stops before its end.
    // NoVerdict: the record ended, and read back it judges the unit neither way.
    enum class Stop { None, Interrupted, RecordFailed, OutputFailed, NoVerdict };

    struct Series {
        QString id;
        std::optional<ChannelLimit> limit;
        QList<record::Validator> validators; // the limit as the record states it, and judges every sample by
        qint64 count = 0;
        double min = 0, max = 0;
        std::optional<double> outside; // the first sample its validators fail
        // Judged by the limit from now on: the validators for the series' start.
        QJsonArray limitTo(const ChannelLimit &l);
        void add(double v);
    };
    struct Phase {
        QString stepId;
        std::vector<Series> series; // one per channel
        int incomplete = 0;
        int ticks = 0;
    };
    struct OpenStep {
        QString id;
        QString title;
        bool judged;
        qint64 startedMs;
    };
    // What a phase's diagnosis says of one channel.
    struct Diagnosis {
        QString verdict;
        const char *type; // record/Diagnoses.h's
        QString message;
    };

    class PlugWatch;

    // A plug or unplug on the bench, by the serial of the device when known.
    void deviceChanged(const QByteArray &serial) override;
    // After a notification that named no device: whether the unit is still
    // listed (asked between reads, never while one runs).
    void confirmPresence();
    // The unit left, or could not be opened: the step or phase in progress
    // ends in error, and the check with it.
    void unitLost(const QString &why);

    void checkFirmware();
    // The check's own modem steps, beside the page's: who the modem and its
    // SIM are, after power on; how well it hears, after registration.
    void readIdentity();
    void readSignal();
    // One of them begins: said, and opened in the record; false when the
    // record takes nothing more.
    bool ownStepStart(const QString &name, const char *kind);
    // After its reads: the step still open and its unit present, else the
    // step is ended in error (the unit left) and nothing is judged.
    std::optional<OpenStep> ownStepRead();
    // A step the unit left during ends in error, never judged.
    void endLost(const OpenStep &open, bool outer);
    void runPhase(int number, const IoPhase &phase);
    // The phase opened in the record, a series a channel, and shown as the
    // step in progress.
    void startPhase(int number, const IoPhase &limits);
    // The outputs set and the test run for the phase's time.
    void drivePhase(const IoPhase &limits);
    // The phase's series ended and judged, and the phase said.
    void judgePhase(int number);
    static Diagnosis judge(const Channel &channel, const Series &series, bool interrupted);
    // The phase's count of incomplete replies, which must be none.
    void judgeIncomplete(const Phase &phase, QStringList &failures);
    // The input/output phase in progress, if any, ends at once (its pause is cut).
    void endPhase();
    // The GSM steps the limits ask for, in order, power off aside.
    std::vector<StepId> plannedSteps() const;
    void runStep(StepId id);
    // The planned steps until one fails (fail-fast), then power off.
    void walk();
    void settle();
    bool stopping() const { return stop_ != Stop::None || lost_ || aborted_; }
    // Whether the record still takes what is written; a failed write stops
    // the check.
    bool recording();
    // Ends what is open of the record, and the run, with the run's error.
    void endRecord(const QString &why, const QString &symptom);
    // Ends the record with the run's error; the check could not be done.
    Exit abort(const QString &why, const QString &symptom = QStringLiteral("unit-lost"));
    Exit stopped();
    Exit verdict();
    void said(const char *verdict, const QString &name, qint64 ms, const QStringList &details = {});
    // A line on standard output; a closed output stops the check.
    void print(const QByteArray &text);
    void outputFailed(const QString &why);
    void showProgress();
    void clearProgress();
    void stopProgress();
    qint64 elapsedMs() const;
    void setFields();
    // The limits as the check uses them: the page's texts of the fields the
    // walk types included.
    QJsonObject limitsUsed() const;
    int expectedTotalMs() const;
    QString unitName() const;
    QString recordName() const;

    TKestrelontest &w_;
    Platform &platform_;
    CheckOptions options_;
    RecordWriter::Now now_;
    std::FILE *out_;
    std::FILE *err_;
    bool progress_;
    QTimer *progressTimer_ = nullptr;
    QString progressName_;
    qint64 progressStartMs_ = 0;

    std::vector<RecordedUnit> found_; // by start-up detection
    std::vector<QByteArray> refused_; // units' bridges with no unit number
    std::optional<RecordedUnit> unit_;
    std::unique_ptr<RecordWriter> writer_;
    QString path_;
    qint64 startMs_ = 0;
    bool lost_ = false;
    QString lostWhy_;
    UnitPresence presence_;
    std::unique_ptr<PlugWatch> plugWatch_;
    Stop stop_ = Stop::None;
    int signals_ = 0;
    bool aborted_ = false;
    QString outputError_;
    bool failed_ = false;
    int checks_ = 0;
    int checksFailed_ = 0;
    QStringList warnings_; // steps that judge nothing and could not do their work
    std::optional<Phase> phase_;
    std::vector<OpenStep> steps_;
    std::optional<StepId> current_; // the step the check started
    // The PIN status check gives way to PIN entry: a PIN is given, or the SIM
    // asks for one (the page's PIN is typed then, as a technician would).
    bool simAsksPin_ = false;
};
