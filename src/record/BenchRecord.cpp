/*
 * Turns the bench window's events into one record per identified unit. unitIdentified opens a
 * writer, and GSM steps nest on a stack with their transcript lines and verdicts. Polling ticks
 * between steps fill one open polling step with a series per channel, and a starting step closes
 * that stretch. finish closes the open steps and ends the run with a result taken from the judged
 * steps' counts. Each write is followed by writable(), which reports the first failure once and
 * turns later calls into no-ops.
 */
#include "record/BenchRecord.h"


BenchRecord::BenchRecord(RecordWriter::Now now, QString commandLine, std::function<void(const QString &)> say,
                         UnitPresence::Listing listing)
    : now_(std::move(now)), commandLine_(std::move(commandLine)), say_(std::move(say)), presence_(std::move(listing))
{
}

BenchRecord::~BenchRecord()
{
    // finish() resets writer_, so a finish() already called by the window makes this one do
    // nothing.
    finish();
}

bool BenchRecord::writable()
{
    if (writer_ && writer_->ok())
        return true;
    // It stays silent when there is no writer, because a failed create has already been reported
    // and has set complained_.
    if (writer_ && !complained_) {
        complained_ = true;
        say_(QStringLiteral("Протокол %1 не записывается: %2").arg(path_, writer_->error()));
    }
    return false;
}

void BenchRecord::unitIdentified(const RecordedUnit &unit)
{
    // The same unit found again (plugged back in) goes on in its record.
    if (writer_ && unit.bridgeSerial == bridge_)
        return;
    // The previous unit's record is ended before this unit's record replaces it.
    finish();
    bridge_ = unit.bridgeSerial;
    const QDateTime start = now_();
    path_ = RecordWriter::defaultPath(unit.serialNumber, start, QStringLiteral("bench"));
    complained_ = false;
    // The counts belong to one record, and in finish() they choose that run's result.
    passed_ = failed_ = 0;
    QString error;
    writer_ = RecordWriter::create(path_, now_, &error);
    if (!writer_) {
        complained_ = true;
        say_(QStringLiteral("Протокол не записывается: %1").arg(error));
        return;
    }
    // path() reports the writer's own path from here on.
    path_ = writer_->path();
    writer_->runStart(unit, commandLine_, QJsonObject{{QStringLiteral("kind"), QStringLiteral("bench")}});
    writable();
}

void BenchRecord::stepStarted(const StepInfo &step)
{
    if (!writable())
        return;
    // A step closes the open polling stretch, so a step never sits inside a polling step.
    endPolling();
    // Presence is watched from the outermost step only, and deviceChanged passes events on only
    // while a step is open.
    if (steps_.empty())
        presence_.watch(bridge_);
    // A step another one runs (PIN entry's status check) is recorded inside
    // it, with the verdict of the lamps it paints: the window's lamps and the
    // record say the same of every step.
    steps_.push_back({writer_->gsmStepStart(step, step.judged), step.title, step.judged});
    writable();
}

void BenchRecord::stepLine(const QString &line)
{
    if (steps_.empty() || !writable())
        return;
    // Transcript lines go to the innermost open step.
    writer_->log(steps_.back().id, line);
    writable();
}

void BenchRecord::stepEnded(const StepOutcome &outcome)
{
    if (steps_.empty() || !writable())
        return;
    const OpenStep step = steps_.back();
    steps_.pop_back();
    // A unit that left during the step ends that step in error, with no diagnosis, and the step
    // counts neither as passed nor as failed.
    if (presence_.left()) {
        writer_->stepError(step.id, QStringLiteral("unit-lost"),
                           QStringLiteral("the unit was unplugged during %1").arg(step.title));
        writer_->stepEnd(step.id, "ERROR");
        writable();
        return;
    }
    // An unjudged inner step gets no diagnosis, and an unjudged outermost step gets one only for a
    // Warning. Among judged steps, any verdict but Passed counts as failed.
    if (step.judged || (steps_.empty() && outcome.verdict == StepVerdict::Warning)) {
        if (step.judged)
            (outcome.verdict == StepVerdict::Passed ? passed_ : failed_) += 1;
        writer_->stepDiagnosis(step.id, step.title, outcome.verdict);
    }
    writer_->stepEnd(step.id);
    writable();
}

void BenchRecord::tick(const ChannelSamples &samples)
{
    if (!steps_.empty() || !writable())
        return;
    const qint64 at = now_().toMSecsSinceEpoch();
    const bool first = polling_.isEmpty();
    // The first tick at the start or after a step opens a polling step, with one series per
    // channel.
    if (first) {
        polling_ = writer_->stepStart(QStringLiteral("Опрос входов и выходов"),
                                      QJsonObject{{QStringLiteral("kind"), QStringLiteral("polling")}});
        for (std::size_t i = 0; i < channels.size(); ++i) {
            last_[i].series = RecordWriter::seriesId(polling_, channels[i].name);
            writer_->seriesStart(polling_, last_[i].series, QLatin1String(channels[i].name),
                                 QLatin1String(channels[i].unit));
        }
    }
    const RecordWriter::Batch moment(*writer_);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // A number the replies did not bring is no reading.
        if (!samples[i])
            continue;
        Last &last = last_[i];
        // An unchanged value is written again only after KeepAliveMs. For example, the same
        // reading at 0 s, 4 s and 10 s writes at 0 s (the first value differs from the empty one),
        // skips 4 s and writes at 10 s.
        if (last.value == samples[i] && at - last.atMs < KeepAliveMs)
            continue;
        // last.count is the element's index within its series, and after the last element it is
        // the number written.
        writer_->seriesElement(polling_, last.series, last.count, *samples[i]);
        last.value = samples[i];
        last.atMs = at;
        ++last.count;
    }
    writable();
}

void BenchRecord::deviceChanged(const QByteArray &serial)
{
    // Outside steps a device change is ignored, because only leaving during a step matters.
    if (!steps_.empty())
        presence_.deviceChanged(serial);
}

void BenchRecord::pollingStopped()
{
    if (writable())
        endPolling();
}

void BenchRecord::endPolling()
{
    if (polling_.isEmpty())
        return;
    // Every channel's series is ended with its count, even one that received no element.
    for (const Last &last : last_)
        writer_->seriesEnd(polling_, last.series, last.count);
    writer_->stepEnd(polling_);
    polling_.clear();
    last_ = {};
}

void BenchRecord::finish()
{
    if (!writer_)
        return;
    if (writer_->ok()) {
        endPolling();
        // Open steps are ended innermost first, without diagnoses.
        while (!steps_.empty()) {
            writer_->stepEnd(steps_.back().id);
            steps_.pop_back();
        }
        // One failed judged step makes the run FAIL, otherwise one passed makes it PASS, and no
        // judged step gives NOT_APPLICABLE.
        writer_->runEnd("COMPLETE", failed_ > 0 ? "FAIL" : passed_ > 0 ? "PASS" : "NOT_APPLICABLE");
    }
    writable();
    writer_.reset();
    // State is cleared even when the writer has failed, so the next unit starts with no open steps
    // or polling.
    steps_.clear();
    polling_.clear();
    last_ = {};
}
