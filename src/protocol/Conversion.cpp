// The conversion of the unit's counts (Conversion.h).
#include "protocol/Conversion.h"
#include "protocol/ModemReplies.h"

#include <cmath>

namespace conversion {

long double supplyVolts(long double x)
{
    const long double t4 = 8.3166445L * std::pow(10.0L, -11.0L) * std::pow(x, 4.0L);
    const long double t3 = 1.0739501L * std::pow(10.0L, -7.0L) * std::pow(x, 3.0L);
    const long double t2 = 4.4630191L * std::pow(10.0L, -5.0L) * std::pow(x, 2.0L);
    const long double t1 = 0.0172257L * x;
    return ((t4 - t3) + t2) + t1;
}

double countStep(std::string_view channel, double value)
{
    if (channel == "ain1")
        return double(Ain1VoltsPerCount);
    if (channel == "ain2")
        return double(Ain2VoltsPerCount);
    if (channel == "supply" || channel == "backup") {
        // The polynomial is not monotonic over the whole range: the step is the one at the count nearest the value.
        int nearest = 0;
        long double best = std::fabs(supplyVolts(0) - value);
        for (int count = 1; count <= CountMaximum; ++count) {
            const long double d = std::fabs(supplyVolts(count) - value);
            if (d < best) {
                best = d;
                nearest = count;
            }
        }
        const int next = nearest < CountMaximum ? nearest + 1 : nearest - 1;
        return double(std::fabs(supplyVolts(next) - supplyVolts(nearest)));
    }
    // The modem's signal comes in whole steps of rssi.
    if (channel == "signal")
        return modemreply::DbmPerRssi;
    for (const std::string_view counted : {"in1", "in2", "in3", "in4", "counter1", "counter2", "counter3", "counter4"})
        if (channel == counted)
            return 1;
    return 0;
}

} // namespace conversion
