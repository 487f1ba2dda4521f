#pragma once
// What a set of records says, as figures: units checked, first-pass and final yield, retests, by day and by station;
// the judged items that failed most; each judged measurement across units with its mean, spread and Cpk; each
// unit's checks. Pure: the same records give the same summary.
//
// The rules:
// - Units, checks, yields, retests and checks that could not check are counted by record/DayCounts.h, the rule
//   the station's foot takes too: a check has a verdict when its record says PASS or FAIL by the record's own
//   rule (record::verdictOf); a unit's first check is its first check with a verdict in all the records given,
//   whatever the period: records before and after it are given too, and only tell which check is a unit's first.
//   By day (the local date of the run's start) and by station, a unit counts where its first check was, each check
//   where it was; a unit whose first check was before the period is not counted in it, its checks there are
//   retests.
// - Failing items are counted over every check with a verdict, retests included, once per check.
// - A measurement's value for a unit is the mean of its samples in that phase at the unit's first check, when that is
//   in the period; units are
//   grouped by step, channel and limits; Ppk and Cpk by summary/Capability.h, over the units in the order their
//   first checks started, the resolution being one count of the unit's converter at the mean.
// - Bench sessions are counted per unit, never in a yield.
// - A unit's identity is the one its latest check that read its modem or SIM read, whatever that check's verdict;
//   an IMEI or ICCID in the identities of two units is shared; an IMEI that differs between a unit's checks changed.
#include "record/DayCounts.h"
#include "summary/Capability.h"
#include "summary/RecordFacts.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace summary {

struct Period {
    qint64 fromMs = std::numeric_limits<qint64>::min(); // inclusive
    qint64 toMs = std::numeric_limits<qint64>::max();   // exclusive
    QDate since, until;                                 // as asked, both days included; null when open
    bool contains(qint64 ms) const { return ms >= fromMs && ms < toMs; }
    // Whole local days, since's start to until's end.
    static Period days(const QDate &since, const QDate &until);
};

struct RecordRef {
    QString path;
    QString report; // the page rendered beside the record (x.html beside x.jsonl); empty when there is none
    RecordFacts facts;
};

struct Skipped {
    QString path;
    Damage damage;
};

// Units, checks, yields and retests: counted by the one rule the station's foot takes too.
using Tally = counts::Tally;

struct FailureCount {
    FailedItem item;
    int count = 0;
};

struct Point {
    qint64 ms = 0; // the check's start
    double value = 0;
    bool outside = false; // a sample of it beyond a limit
};

struct Measure {
    QString step, channel, unit;
    double lower = -Unbounded, upper = Unbounded;
    std::vector<Point> points; // one per unit with finite samples, by time
    double resolution = 0;     // one count of the unit's converter at the mean; 0 when not known
    Capability cap;            // over the points, in their order
    int outside = 0;           // units with a sample beyond a limit
    qint64 nonFinite = 0;      // samples that were not finite, left out (of the units' first checks)
};

// One run of a unit: a check or a bench session, with where to read it.
struct UnitRun {
    qint64 ms = NoTime;
    bool bench = false;
    QString verdict;        // "PASS" or "FAIL"; empty for a check without a verdict, or a bench session
    QString record, report; // the record, and its report rendered beside it (empty when none)
};

// What a unit's modem and SIM said at its latest check that read them, as read.
struct Identity {
    QString imei, iccid, imsi, model, revision;
    qint64 ms = NoTime; // that check's start; NoTime when no check read them
};

struct UnitRow {
    QString serial;
    int checks = 0, couldNot = 0, bench = 0;
    bool failed = false; // a check of it failed
    QString verdict; // "PASS" or "FAIL" of the last check with a verdict; empty when none had one
    qint64 lastMs = NoTime;
    QString record, report; // of that check (or of the unit's last run when no check had a verdict)
    std::vector<UnitRun> runs; // every run of it, in the order they started
    Identity identity;
    QStringList imeis; // every IMEI its checks read, each once, in the order first read: more than one, it changed
    // A unit worth a look when not every unit is listed: it failed, was retested, or could not be checked.
    bool remarkable() const { return failed || checks > 1 || couldNot > 0; }
};

// An IMEI or ICCID that units' latest identities share: a cloned identity, a production fault.
struct SharedIdentity {
    QString what; // "IMEI" or "ICCID"
    QString value;
    QStringList serials; // in the units' order
};

struct Summary {
    Period period;
    qint64 firstMs = NoTime, lastMs = NoTime; // of the runs taken
    Tally total;
    int unitsRetested = 0;
    int unitsUnchecked = 0; // units with checks, none of them with a verdict
    std::vector<std::pair<QString, Tally>> byDay, byStation;
    std::vector<FailureCount> failures; // most frequent first
    int failureTotal = 0;
    std::array<int, 3> failuresByKind{}; // by FailureKind
    std::vector<Measure> measures;
    std::vector<UnitRow> units;
    std::vector<SharedIdentity> shared; // IMEIs first, each kind by value
    int benchSessions = 0, benchUnits = 0;
    int otherRecords = 0; // runs neither a check nor a bench session
    std::vector<Skipped> skipped;
};

// The summary of the period's records. Give every record known, of any time: one outside the period is not summed
// up, but tells which of a unit's checks is its first.
Summary summarize(const std::vector<RecordRef> &records, std::vector<Skipped> skipped, const Period &period);

using counts::percentText;

// Moments in this machine's local time. The zone's offset from UTC is looked up once per quarter of an hour (a zone
// changes its offset only at such a moment): asking the system for each of thousands of records costs more than
// the rest of a summary.
class LocalTime {
public:
    QDate day(qint64 ms);
    QString text(qint64 ms, const QString &format);

private:
    qint64 offsetMs(qint64 ms);
    QHash<qint64, qint64> offsets_; // quarter of an hour since the epoch -> offset
};

} // namespace summary
