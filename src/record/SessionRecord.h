#pragma once
// What the window tells the record of a session as it works: the unit it
// identified, each GSM step with its transcript and outcome, each tick's
// samples. A bench session and a production check keep different records
// of the same events.
#include "record/RecordWriter.h"
#include "record/Results.h"

#include <QByteArray>

class SessionRecord {
public:
    virtual ~SessionRecord() = default;
    virtual void unitIdentified(const RecordedUnit &unit) = 0;
    // A unit's bridge whose serial text is no unit number.
    virtual void unitRefused(const QByteArray &) {}
    // The link to the unit could not be opened.
    virtual void linkFailed() {}
    // A GSM step began (before its separator line), wrote a transcript
    // line, and ended. Steps may nest: PIN entry runs the status check.
    virtual void stepStarted(const StepInfo &step) = 0;
    virtual void stepLine(const QString &line) = 0;
    virtual void stepEnded(const StepOutcome &outcome) = 0;
    virtual void tick(const ChannelSamples &samples) = 0;
    // A plug or unplug heard on the bench; serial: the device's, when known.
    virtual void deviceChanged(const QByteArray &) {}
    // Polling stopped: the test switched off, the GSM page shown, a step
    // started, or the unit gone.
    virtual void pollingStopped() {}
};
