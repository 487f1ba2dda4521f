#pragma once
// How checks are counted: the one rule the station's foot and the summary
// both take, so that the same checks give the same figures wherever they are
// shown.
//
// - A check with a verdict is a PASS or a FAIL. A check without one (ERROR,
//   or a run that never ended) "could not check": counted apart, never in a
//   yield. A check that made no record is no unit's check: it is not counted.
// - A unit is its number (bridges 12345 and 12345A are unit 12345). It counts
//   once, where its first check with a verdict is: its first of all the
//   checks known, whatever period is asked, so that a day's figures are the
//   same on any period's page, in that day's own summary and in the station's
//   foot. First-pass yield is the share of units whose first check with a
//   verdict passed, final yield the share whose last one in the period (of a
//   day's row, that day) passed. Retests are the checks with a verdict after
//   a unit's first.
// - A check belongs to the day (local date) and the station it started at,
//   whenever it ended.
#include <QDate>
#include <QString>
#include <optional>
#include <vector>

namespace counts {

enum class Outcome { Pass, Fail, CouldNotCheck };

struct Tally {
    int units = 0;     // units whose first check with a verdict is here
    int firstPass = 0; // of them: their first check passed
    int finalPass = 0; // of them: their last check with a verdict passed
    int checks = 0;    // checks with a verdict here
    int retests = 0;   // of them: not a unit's first
    int couldNot = 0;  // checks without a verdict here
    bool operator==(const Tally &) const = default;
};

// One unit's checks, every one known of it (before and after the scope too), in the order they started. in(i):
// whether check i is in t's scope (a period, a day, a station's part of one); lastIn(i): whether it is in the scope
// the unit's final outcome is taken from. Each check counts in the scope it is in. The unit counts in t when its
// first check with a verdict of them all is in the scope: one checked before is retested here, not counted again.
template <class In, class LastIn>
void addUnit(const std::vector<Outcome> &checks, In &&in, LastIn &&lastIn, Tally &t)
{
    std::optional<std::size_t> first;
    Outcome last = Outcome::CouldNotCheck;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const bool judged = checks[i] != Outcome::CouldNotCheck;
        if (in(i)) {
            t.couldNot += !judged;
            t.checks += judged;
            t.retests += judged && first.has_value();
        }
        if (!judged)
            continue;
        if (!first)
            first = i;
        if (lastIn(i))
            last = checks[i];
    }
    if (!first || !in(*first))
        return;
    ++t.units;
    t.firstPass += checks[*first] == Outcome::Pass;
    t.finalPass += last == Outcome::Pass;
}

// A check as counted: its unit's number, when it started, its outcome.
struct Check {
    QString unit;
    qint64 startMs = 0;
    Outcome outcome = Outcome::CouldNotCheck;
};

// The local date a check that started at ms (since the epoch) belongs to.
QDate dayOf(qint64 ms);

// The tally of one day: of the given checks (in any order), those that started that day; a unit counts there when
// its first check with a verdict of them all did.
Tally tally(std::vector<Check> checks, const QDate &day);

// "70.0 %", or "—" of nothing.
QString percentText(int part, int whole);

} // namespace counts
