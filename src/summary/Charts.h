#pragma once
// The summary page's pictures, as inline SVG: no script, nothing fetched, printable. Labels stand in the margins,
// never over the data.
#include "summary/Statistics.h"

#include <QString>
#include <utility>
#include <vector>

namespace summary::charts {

// Units first checked per day: passed at that check (green) and not (red); the first-pass yield by day as a line on
// a 0…100 % axis, with the target as a dashed line when one is given (percent; negative: none).
QString yieldByDay(const std::vector<std::pair<QString, Tally>> &days, double target);
// Failing items, most frequent first, each bar named (step and channel) and coloured by its kind of failure, with
// the cumulative share of all failures as a line on a 0…100 % axis. The twelve most frequent are drawn, the rest as
// one bar.
QString pareto(const std::vector<FailureCount> &failures, int total);
// The units' values in bins, with the limits and the mean as lines.
QString histogram(const Measure &m);
// The units' values by the time of their check, on the histogram's value axis: a drift towards a limit shows. The
// time axis is labelled by day over days, by hour within one.
QString drift(const Measure &m);

// How many bars the Pareto chart draws one by one.
constexpr int ParetoBars = 12;

// The colour of a kind of failure, on the chart and beside its name.
const char *kindColour(FailureKind kind);
// "вне пределов", "нет отсчётов (связь)", "этап не пройден".
QString kindText(FailureKind kind);

} // namespace summary::charts
