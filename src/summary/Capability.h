#pragma once
// Process capability of one measurement across units, as a quality engineer reads it:
// - Ppk from the overall sample standard deviation σ of the units' values;
// - Cpk from the short-term σ of consecutive units, in the order they were checked: the mean moving range MR̄ of
//   neighbouring values over d2 = 1.128 (subgroups of one unit);
// - each = min(upper − mean, mean − lower) / 3σ, one-sided with one limit.
// An index is not computed with fewer than CapabilityMinUnits values, without a limit, or when its σ is at or below
// the measurement's resolution (one count of the converter: values closer than that are the same reading). Values
// that are not finite are left out and counted.
#include <limits>
#include <vector>

namespace summary {

constexpr int CapabilityMinUnits = 10;
constexpr double DefaultCapabilityTarget = 1.33;
// d2 of a moving range of two.
constexpr double MovingRangeD2 = 1.128;

enum class NotComputed {
    No,       // computed
    TooFew,   // fewer values than CapabilityMinUnits
    NoLimits, // the measurement has no limit
    NoSpread, // σ at or below the resolution
};

struct Capability {
    int n = 0;         // finite values taken
    int nonFinite = 0; // values left out
    double mean = std::numeric_limits<double>::quiet_NaN();
    double sigma = std::numeric_limits<double>::quiet_NaN();       // overall sample standard deviation; n >= 2
    double movingRange = std::numeric_limits<double>::quiet_NaN(); // MR̄; n >= 2
    double sigmaWithin = std::numeric_limits<double>::quiet_NaN(); // MR̄ / d2
    double ppk = std::numeric_limits<double>::quiet_NaN();
    double cpk = std::numeric_limits<double>::quiet_NaN();
    NotComputed ppkWhy = NotComputed::TooFew, cpkWhy = NotComputed::TooFew;
    // The share of units beyond the limits that the normal fit (mean, σ) expects; NaN when Ppk is not computed.
    double expectedOutside = std::numeric_limits<double>::quiet_NaN();
};

// `values` in the order the units were checked; a limit that is not finite is absent on its side; `resolution` 0
// when not known (then only no spread at all keeps an index from being computed).
Capability capability(const std::vector<double> &values, double lower, double upper, double resolution);

} // namespace summary
