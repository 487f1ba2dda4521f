#pragma once
// The record a bench session leaves of each unit the window identifies: the
// GSM steps run by hand with their transcripts and the verdict of the lamps
// each paints, and polling as
// measurement series that take a channel's value when it changes and at
// least every 10 s, so an hour of steady polling stays small. A record that
// cannot be written is said once and never stops the bench.
#include "record/SessionRecord.h"
#include "record/UnitPresence.h"

#include <functional>
#include <memory>
#include <vector>

class BenchRecord : public SessionRecord {
public:
    // say: one line for the window's debug log; listing: the unit bridges
    // plugged in, to tell whether a unit left during a step.
    BenchRecord(RecordWriter::Now now, QString commandLine, std::function<void(const QString &)> say,
                UnitPresence::Listing listing = {});
    ~BenchRecord() override;

    void unitIdentified(const RecordedUnit &unit) override;
    void stepStarted(const StepInfo &step) override;
    void stepLine(const QString &line) override;
    void stepEnded(const StepOutcome &outcome) override;
    void tick(const ChannelSamples &samples) override;
    void pollingStopped() override;
    void deviceChanged(const QByteArray &serial) override;

    // Ends the open steps and the run (the window closes).
    void finish();
    // The record being written, empty when none.
    QString path() const { return path_; }

    // A channel gets an element at least this often while polling.
    static constexpr qint64 KeepAliveMs = 10000;

private:
    void endPolling();
    // False, said once, when the record can take no more.
    bool writable();

    RecordWriter::Now now_;
    QString commandLine_;
    std::function<void(const QString &)> say_;
    std::unique_ptr<RecordWriter> writer_;
    QByteArray bridge_;
    QString path_;
    bool complained_ = false;
    // Open GSM steps, innermost last.
    struct OpenStep {
        QString id;
        QString title;
        bool judged;
    };
    std::vector<OpenStep> steps_;
    // Whether the unit stayed through the open steps: a step it left ends in
    // error, whatever its lamps say.
    UnitPresence presence_;
    QString polling_;            // the open polling stretch's step, or empty
    // Each channel's series in the open polling stretch.
    struct Last {
        QString series;
        std::optional<double> value;
        qint64 atMs = 0;
        qint64 count = 0;
    };
    std::array<Last, channels.size()> last_{};
    int passed_ = 0;
    int failed_ = 0;
};
