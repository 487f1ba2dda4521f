#pragma once
// What the station knows of one unit's check, made from the check's progress
// lines and how its process ended, and the day's counts. Values only: the
// window and the lines on standard output show them.
#include "progress/ProgressLine.h"
#include "record/DayCounts.h"

#include <QByteArray>
#include <QDate>
#include <QStringList>
#include <QString>
#include <optional>
#include <vector>

namespace station {

// Why a unit could not be checked.
struct NoVerdict {
    enum class Kind {
        UnitLost,    // unplugged during its check
        Interrupted, // the station stopped it
        Crashed,     // ended by a signal, number = the signal
        Hung,        // no progress line for number seconds
        Stopped,     // ended without a verdict: text = its last line on standard error, number = exit status
        Error,       // the check said it could not go on: text = its reason
        CannotStart, // the check's program could not be started: text = why
    };
    Kind kind = Kind::Error;
    int number = 0;
    QString text;
    QString symptom; // Error: the record's code for it ("record-failed", …)
};

struct UnitState {
    enum class Phase { Checking, Passed, Failed, CouldNotCheck };

    QByteArray bridge;  // the bridge's serial: the unit's identity on the bench
    QString port;       // the USB port it was listed in; empty when unknown
    int attempt = 1;    // 2 and on: a retest the same day
    long serial = 0;    // the unit's number, once its check has started
    QString firmware;
    QString imei;       // the modem's, as read after its power on
    Phase phase = Phase::Checking;
    QString step;       // the step in progress
    qint64 elapsedMs = 0;
    qint64 expectedMs = 0;
    QString failed;     // Failed: the first failed item and its value
    int itemsFailed = 0;     // judged items that failed
    int itemsNotPassed = 0;  // judged items that neither passed nor failed (a unit lost, a phase cut short)
    QStringList warnings; // steps that did not go as they should, the verdict kept ("power off failed")
    NoVerdict why;      // CouldNotCheck
    QString record;      // none: the check made no record, and is no check of the unit
    qint64 startedMs = 0; // when its check started (its record begun), since the epoch
    bool present = true; // the unit is plugged in

    bool ended() const { return phase != Phase::Checking; }
    bool recorded() const { return !record.isEmpty(); }
    // The serial to show: the unit's number once known, else its bridge's.
    QString shownSerial() const;
    // The unit's number, as records and the summary name it: twin bridges
    // 12345 and 12345A are unit 12345.
    QString number() const;
};

// How a check's process ended, as the station saw it.
struct ChildEnd {
    bool crashed = false; // ended by a signal
    int exitCode = 0;     // or its signal
    bool hung = false;    // the station ended it for want of progress
    bool stopping = false; // the station asked it to stop
    bool failedToStart = false;
    QString lastError;    // the last line it wrote to standard error, or why it could not start
};

// A progress line taken into the state; the end line is kept apart (end).
void apply(UnitState &unit, const progress::Event &event);
// The verdict, once the process has ended: the end line's, when its exit
// status agrees; else why there is none.
void finish(UnitState &unit, const std::optional<progress::Event> &end, const ChildEnd &child);

// The station's checks, counted as the summary counts records
// (record/DayCounts.h): each on the day it started, by its unit's number, a
// unit on the day of its first check of the station's; a check that made no
// record is no check of a unit and is not counted.
class DayCounts {
public:
    void add(const UnitState &unit);
    counts::Tally of(const QDate &day) const;
    counts::Tally today() const { return of(QDate::currentDate()); }

private:
    std::vector<counts::Check> checks_;
    // The window asks on every progress line: the last answer is kept.
    mutable QDate cachedDay_;
    mutable std::size_t cachedChecks_ = 0;
    mutable counts::Tally cached_;
};

// Texts of the window (the operator's language).
QString windowReason(const NoVerdict &why);
QString windowCounts(const counts::Tally &counts);
// Below the verdict: the failed item, why there is no verdict, or what went
// wrong beside a PASS; empty when there is nothing to say.
QString windowDetail(const UnitState &unit);
// Texts of the lines on standard output.
QString lineReason(const NoVerdict &why);
QString lineEnded(const UnitState &unit);
QString lineStarted(const UnitState &unit);
QString lineCounts(const counts::Tally &counts);

} // namespace station
