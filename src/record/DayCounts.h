#pragma once
// How checks are counted: the one rule the station's foot and the summary
// both take, so that the same checks give the same figures wherever they are
// shown.
//
// - A check with a verdict is a PASS or a FAIL. A check without one (ERROR,
//   or a run that never ended) "could not check": counted apart, never in a
//   yield. A check that made no record is no unit's check: it is not counted.
// - A unit is its number (bridges 12345 and 12345A are unit 12345). It counts
//   once, where its first check with a verdict is; first-pass yield is the
//   share of units whose first check with a verdict passed, final yield the
//   share whose last one passed. Retests are the checks with a verdict after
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

// One unit's checks, in the order they started. where(i) gives the tallies
// check i counts in (the whole, its day, its station): each check counts in
// its own; the unit in those of its first check with a verdict.
template <class Where>
void addUnit(const std::vector<Outcome> &checks, Where &&where)
{
    std::optional<std::size_t> first;
    Outcome last = Outcome::CouldNotCheck;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (checks[i] == Outcome::CouldNotCheck) {
            for (Tally *t : where(i))
                ++t->couldNot;
            continue;
        }
        for (Tally *t : where(i)) {
            ++t->checks;
            t->retests += first.has_value();
        }
        if (!first)
            first = i;
        last = checks[i];
    }
    if (!first)
        return;
    for (Tally *t : where(*first)) {
        ++t->units;
        t->firstPass += checks[*first] == Outcome::Pass;
        t->finalPass += last == Outcome::Pass;
    }
}

// A check as counted: its unit's number, when it started, its outcome.
struct Check {
    QString unit;
    qint64 startMs = 0;
    Outcome outcome = Outcome::CouldNotCheck;
};

// The local date a check that started at ms (since the epoch) belongs to.
QDate dayOf(qint64 ms);

// The tally of the given checks of one day, in any order.
Tally tally(std::vector<Check> checks);

// "70.0 %", or "—" of nothing.
QString percentText(int part, int whole);

} // namespace counts
