#pragma once
// How the check says a value against its limits, on its lines and in its
// record: "supply 17.50 V, limits 9.00…16.00 V".
#include "check/Limits.h"

#include <QString>

namespace figures {

bool isVolts(const char *unit);
// Volts and the signal's dBm are said with their unit; counts and states bare.
QString withUnit(const QString &figure, const char *unit);
// Decimals enough to tell the value from each limit it is held against:
// volts to two decimals, counts whole, more where the shown value would
// equal a limit it is not equal to.
int decimalsFor(double v, const ChannelLimit &limit, const char *unit);
QString figure(double v, int decimals);
// "limits 9.00…16.00 V", "limits ≥ 11.96 V", "limits ≤ 4.50 V".
QString shownLimits(const ChannelLimit &limit, const char *unit, int decimals);
// "supply 17.50 V, limits 9.00…16.00 V": the first value out of its limits.
QString outsideMessage(const QString &name, double v, const ChannelLimit &limit, const char *unit);
// "supply 13.98…14.02 V, limits 9.00…16.00 V": all the values were within.
QString rangeMessage(const QString &name, double min, double max, const ChannelLimit &limit, const char *unit);

} // namespace figures
