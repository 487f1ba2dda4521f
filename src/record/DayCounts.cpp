#include "record/DayCounts.h"

#include <QDateTime>
#include <algorithm>
#include <array>
#include <tuple>

namespace counts {

QDate dayOf(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

Tally tally(std::vector<Check> checks)
{
    std::stable_sort(checks.begin(), checks.end(), [](const Check &a, const Check &b) {
        return std::tie(a.unit, a.startMs) < std::tie(b.unit, b.startMs);
    });
    Tally out;
    const std::array<Tally *, 1> here{&out};
    for (auto from = checks.cbegin(); from != checks.cend();) {
        const auto to = std::find_if(from, checks.cend(), [&](const Check &c) { return c.unit != from->unit; });
        std::vector<Outcome> outcomes;
        for (auto c = from; c != to; ++c)
            outcomes.push_back(c->outcome);
        addUnit(outcomes, [&](std::size_t) { return here; });
        from = to;
    }
    return out;
}

QString percentText(int part, int whole)
{
    if (whole <= 0)
        return QStringLiteral("—");
    return QString::number(100.0 * part / whole, 'f', 1) + QStringLiteral(" %");
}

} // namespace counts
