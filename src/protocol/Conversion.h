#pragma once
// The unit's analogue counts as volts: the supply and backup polynomial, the analogue inputs' volts per count, and
// what one count of the converter is worth at a value of a channel (values closer than that are the same reading).
#include <string_view>

namespace conversion {

// Volts per count of the analogue inputs.
constexpr long double Ain1VoltsPerCount = 0.0081302L;
constexpr long double Ain2VoltsPerCount = 0.023451L;
// The largest count the unit's converter gives.
constexpr int CountMaximum = 1023;

// The supply and backup voltages from their counts.
long double supplyVolts(long double count);

// One count of the channel's converter at `value`, in the channel's unit: volts for the supply, backup and analogue
// inputs, 1 for the discrete inputs and the counters, one rssi step in dBm for the modem's signal; 0 for a channel
// the unit does not convert (nothing known).
double countStep(std::string_view channel, double value);

} // namespace conversion
