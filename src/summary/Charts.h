#pragma once
// The summary page's pictures, as inline SVG: no script, nothing fetched, printable.
#include "summary/Statistics.h"

#include <QString>
#include <utility>
#include <vector>

namespace summary::charts {

// Units first checked per day: passed at that check (green) and not (red), the day's first-pass yield above.
QString yieldByDay(const std::vector<std::pair<QString, Tally>> &days);
// Failing items, most frequent first, with the cumulative share of all failures as a line on a 0…100 % axis.
// The twelve most frequent are drawn, the rest as one bar.
QString pareto(const std::vector<FailureCount> &failures, int total);
// The units' values in bins, with the limits and the mean as lines.
QString histogram(const Measure &m);
// The units' values by the time of their check, on the histogram's value axis: a drift towards a limit shows.
QString drift(const Measure &m);

// How many bars the Pareto chart draws one by one.
constexpr int ParetoBars = 12;

} // namespace summary::charts
