/*
 * Formats a measured value, or a range of values, against a channel's limits for the check's lines
 * and record. decimalsFor picks one precision that each message then uses for both the values and
 * shownLimits, so a value and its limits always appear with the same number of decimals.
 */
#include "check/Figures.h"

#include <algorithm>

namespace figures {

bool isVolts(const char *unit)
{
    return qstrcmp(unit, "V") == 0;
}

QString withUnit(const QString &figure, const char *unit)
{
    return isVolts(unit) || qstrcmp(unit, "dBm") == 0 ? figure + QLatin1Char(' ') + QLatin1String(unit) : figure;
}

int decimalsFor(double v, const ChannelLimit &limit, const char *unit)
{
    // A value is apart from a bound when it equals it exactly or rounds to a different text; e.g.
    // v 16.004 in volts against max 16: at 2 decimals both read 16.00, so d rises to 3, giving
    // 16.004 and 16.000.
    const auto apart = [v](double bound, int d) {
        return v == bound || QString::number(v, 'f', d) != QString::number(bound, 'f', d);
    };
    int d = isVolts(unit) ? 2 : 0;
    while (d < 12 && !((!limit.min || apart(*limit.min, d)) && (!limit.max || apart(*limit.max, d))))
        ++d;
    return d;
}

QString figure(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

QString shownLimits(const ChannelLimit &limit, const char *unit, int decimals)
{
    QString range;
    if (limit.min && limit.max)
        range = figure(*limit.min, decimals) + QStringLiteral("…") + figure(*limit.max, decimals);
    else if (limit.min)
        range = QStringLiteral("≥ ") + figure(*limit.min, decimals);
    else
        range = QStringLiteral("≤ ") + figure(limit.max.value_or(0), decimals);
    return QStringLiteral("limits ") + withUnit(range, unit);
}

QString outsideMessage(const QString &name, double v, const ChannelLimit &limit, const char *unit)
{
    const int d = decimalsFor(v, limit, unit);
    return QStringLiteral("%1 %2, %3").arg(name, withUnit(figure(v, d), unit), shownLimits(limit, unit, d));
}

QString rangeMessage(const QString &name, double min, double max, const ChannelLimit &limit, const char *unit)
{
    // Taking the larger count keeps min and max at the same decimals.
    const int d = std::max(decimalsFor(min, limit, unit), decimalsFor(max, limit, unit));
    return QStringLiteral("%1 %2…%3, %4").arg(name, figure(min, d), withUnit(figure(max, d), unit), shownLimits(limit, unit, d));
}

} // namespace figures
