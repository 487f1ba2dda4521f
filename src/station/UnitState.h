#pragma once
// What the station knows of one unit's check, made from the check's progress
// lines and how its process ended, and the day's counts. Values only: the
// window and the lines on standard output show them.
#include "check/Progress.h"

#include <QByteArray>
#include <QDate>
#include <QSet>
#include <QString>
#include <optional>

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
};

struct UnitState {
    enum class Phase { Checking, Passed, Failed, CouldNotCheck };

    QByteArray bridge;  // the bridge's serial: the unit's identity on the bench
    QString port;       // the USB port it was listed in; empty when unknown
    int attempt = 1;    // 2 and on: a retest the same day
    long serial = 0;    // the unit's number, once its check has started
    QString firmware;
    Phase phase = Phase::Checking;
    QString step;       // the step in progress
    qint64 elapsedMs = 0;
    qint64 expectedMs = 0;
    QString failed;     // Failed: the first failed item and its value
    QString warning;    // the first item that ended with a warning (power off failed)
    NoVerdict why;      // CouldNotCheck
    QString record;
    bool present = true; // the unit is plugged in

    bool ended() const { return phase != Phase::Checking; }
    // The serial to show: the unit's number once known, else its bridge's.
    QString shownSerial() const;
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

// The day's counts: every check that ended, and the first verdict of each unit.
class DayCounts {
public:
    int checked = 0, passed = 0, failed = 0, couldNotCheck = 0;
    int firstPassed = 0, firstJudged = 0; // units whose first PASS or FAIL of the day was PASS; units judged

    // today: the local date the check ended on; a new day starts the counts afresh.
    void add(const UnitState &unit, const QDate &today);
    // Units whose first verdict passed, of the units judged, in percent; none judged: nullopt.
    std::optional<double> firstPassYield() const;

private:
    QDate day_;
    QSet<QByteArray> judged_;
};

// Texts of the window (the operator's language).
QString windowReason(const NoVerdict &why);
QString windowCounts(const DayCounts &counts);
// Texts of the lines on standard output.
QString lineReason(const NoVerdict &why);
QString lineEnded(const UnitState &unit);
QString lineStarted(const UnitState &unit);
QString lineCounts(const DayCounts &counts);

} // namespace station
