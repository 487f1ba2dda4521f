// Ppk and Cpk of a measurement across units (Capability.h). Sums are taken in long double: a value near the largest
// double still gives finite figures, not an overflow that would blank the whole measurement.
#include "summary/Capability.h"

#include <algorithm>
#include <cmath>

namespace summary {
namespace {

using Wide = long double;

// min(upper − mean, mean − lower) / 3σ over the limits there are.
double index(Wide mean, Wide sigma, double lower, double upper)
{
    Wide out = std::numeric_limits<Wide>::infinity();
    if (std::isfinite(upper))
        out = std::min(out, (Wide(upper) - mean) / (3 * sigma));
    if (std::isfinite(lower))
        out = std::min(out, (mean - Wide(lower)) / (3 * sigma));
    return double(out);
}

NotComputed whyNot(int n, double sigma, double lower, double upper, double resolution)
{
    if (n < CapabilityMinUnits)
        return NotComputed::TooFew;
    if (!std::isfinite(lower) && !std::isfinite(upper))
        return NotComputed::NoLimits;
    if (!(sigma > resolution) || !(sigma > 0))
        return NotComputed::NoSpread;
    return NotComputed::No;
}

// The normal distribution's share below z standard deviations.
Wide below(Wide z)
{
    return std::erfc(-z / std::sqrt(Wide(2))) / 2;
}

} // namespace

Capability capability(const std::vector<double> &values, double lower, double upper, double resolution)
{
    Capability c;
    std::vector<Wide> taken;
    taken.reserve(values.size());
    for (const double v : values) {
        if (std::isfinite(v))
            taken.push_back(v);
        else
            ++c.nonFinite;
    }
    c.n = int(taken.size());
    if (taken.empty())
        return c;
    Wide sum = 0;
    for (const Wide v : taken)
        sum += v;
    const Wide mean = sum / Wide(taken.size());
    c.mean = double(mean);
    if (taken.size() >= 2) {
        Wide squares = 0, ranges = 0;
        for (size_t i = 0; i < taken.size(); ++i) {
            squares += (taken[i] - mean) * (taken[i] - mean);
            if (i > 0)
                ranges += std::fabs(taken[i] - taken[i - 1]);
        }
        const Wide sigma = std::sqrt(squares / Wide(taken.size() - 1));
        const Wide movingRange = ranges / Wide(taken.size() - 1);
        c.sigma = double(sigma);
        c.movingRange = double(movingRange);
        c.sigmaWithin = double(movingRange / Wide(MovingRangeD2));
    }
    c.ppkWhy = whyNot(c.n, c.sigma, lower, upper, resolution);
    c.cpkWhy = whyNot(c.n, c.sigmaWithin, lower, upper, resolution);
    if (c.ppkWhy == NotComputed::No) {
        c.ppk = index(mean, c.sigma, lower, upper);
        Wide outside = 0;
        if (std::isfinite(lower))
            outside += below((Wide(lower) - mean) / Wide(c.sigma));
        if (std::isfinite(upper))
            outside += below((mean - Wide(upper)) / Wide(c.sigma));
        c.expectedOutside = double(outside);
    }
    if (c.cpkWhy == NotComputed::No)
        c.cpk = index(mean, c.sigmaWithin, lower, upper);
    return c;
}

} // namespace summary
