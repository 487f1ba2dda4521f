/*
 * Counts one day's checks. It sorts them by unit and start time, then hands each unit's outcomes
 * to addUnit with the checks started that day as the scope. percentText turns a share into text
 * with one decimal.
 */
#include "record/DayCounts.h"

#include <QDateTime>
#include <algorithm>
#include <tuple>

namespace counts {

QDate dayOf(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

Tally tally(std::vector<Check> checks, const QDate &day)
{
    // The stable sort keeps checks of one unit with equal start times in the order they were
    // given.
    std::stable_sort(checks.begin(), checks.end(), [](const Check &a, const Check &b) {
        return std::tie(a.unit, a.startMs) < std::tie(b.unit, b.startMs);
    });
    Tally out;
    for (auto from = checks.cbegin(); from != checks.cend();) {
        const auto to = std::find_if(from, checks.cend(), [&](const Check &c) { return c.unit != from->unit; });
        std::vector<Outcome> outcomes;
        std::vector<bool> that;
        for (auto c = from; c != to; ++c) {
            outcomes.push_back(c->outcome);
            that.push_back(dayOf(c->startMs) == day);
        }
        const auto in = [&](std::size_t i) { return bool(that[i]); };
        // The same test serves as both scopes, so a unit's final outcome is its last verdict of
        // that day.
        addUnit(outcomes, in, in, out);
        from = to;
    }
    return out;
}

QString percentText(int part, int whole)
{
    // A zero or negative whole gives a dash instead of a division, and 7 of 10 gives "70.0 %".
    if (whole <= 0)
        return QStringLiteral("—");
    return QString::number(100.0 * part / whole, 'f', 1) + QStringLiteral(" %");
}

} // namespace counts
