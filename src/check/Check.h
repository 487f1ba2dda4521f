#pragma once
// The production check: one unit end to end, without a display, through the
// window's own handlers (detection, the input/output test, the GSM steps), so
// a check and a bench session can never disagree. Every phase and step is
// judged and recorded; the verdict is the exit code.
#include "check/Limits.h"
#include "record/SessionRecord.h"

#include <QElapsedTimer>
#include <QString>
#include <cstdio>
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
    ProgressLines *progress = nullptr; // --progress=json: lines for a program watching the check
};

class ProductionCheck : public SessionRecord {
public:
    enum Exit { Pass = 0, Fail = 1, CouldNotCheck = 2 };

    // out: the step lines and the verdict; err: what stopped the check.
    // progress: a line showing the step in progress (on a terminal).
    ProductionCheck(TKestrelontest &w, Platform &platform, CheckOptions options, RecordWriter::Now now,
                    std::FILE *out, std::FILE *err, bool progress);
    ~ProductionCheck() override;

    Exit run();
    // A termination signal: the check stops after the phase or step in
    // progress, its record ended.
    void interrupt() { interrupted_ = true; }
    // The record written, empty when none.
    const QString &recordPath() const { return path_; }

    void unitIdentified(const RecordedUnit &unit) override;
    void linkFailed() override;
    void stepStarted(const GsmStep &step, const QString &title) override;
    void stepLine(const QString &line) override;
    void stepEnded(const GsmStep &step, bool green) override;
    void tick(const ChannelValues &values, bool complete) override;

private:
    struct Series {
        QString id;
        std::optional<ChannelLimit> limit;
        qint64 count = 0;
        double min = 0, max = 0;
        std::optional<double> outside; // the first sample out of its limits
    };
    struct Phase {
        QString stepId;
        std::vector<Series> series; // one per channel
        int incomplete = 0;
        int ticks = 0;
    };
    struct OpenStep {
        QString id;
        const GsmStep *step;
        bool judged;
        QStringList lines;
        qint64 startedMs;
    };

    using Handler = void (TKestrelontest::*)(QObject *);

    void runPhase(int number, const IoPhase &phase);
    // The GSM steps the limits ask for, in order, power off aside.
    std::vector<Handler> plannedSteps() const;
    void runStep(Handler handler);
    // The planned steps until one fails (fail-fast), then power off.
    void walk();
    void settle();
    // Ends what is open of the record, and the run, with the run's error.
    void endRecord(const QString &why, const QString &symptom);
    // Ends the record with the run's error; the check could not be done.
    Exit abort(const QString &why, const QString &symptom = QStringLiteral("unit-lost"));
    void said(const char *verdict, const QString &name, qint64 ms, const QStringList &details = {});
    void showProgress();
    void clearProgress();
    qint64 elapsedMs() const;
    void setFields();
    int expectedTotalMs() const;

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
    std::optional<RecordedUnit> unit_;
    std::unique_ptr<RecordWriter> writer_;
    QString path_;
    qint64 startMs_ = 0;
    bool lost_ = false;
    bool interrupted_ = false;
    bool failed_ = false;
    int checks_ = 0;
    int checksFailed_ = 0;
    std::optional<Phase> phase_;
    std::vector<OpenStep> steps_;
    // The PIN status check gives way to PIN entry: a PIN is given, or the SIM
    // asks for one (the page's PIN is typed then, as a technician would).
    bool pinFollows_ = false;
    bool simAsksPin_ = false;
};
