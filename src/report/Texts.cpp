// The page's texts (Texts.h).
#include "report/Texts.h"

#include "record/Diagnoses.h"
#include "record/Reasons.h"

#include <QHash>
#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace report::detail {

// Numbers go through num with the unit, booleans become the literal words, strings are
// HTML-escaped, and anything else (null, arrays, objects) is a dash. limitsText calls this without
// a unit for set items, so set members never carry one.
QString valueText(const QJsonValue &v, const QString &unit)
{
    if (v.isDouble())
        return num(v.toDouble(), unit);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isString())
        return esc(v.toString());
    return QStringLiteral("—");
}

// With no validators the limits cell is a dash. A lone pair of inclusive bounds becomes a range
// with the unit once, e.g. ≥ 10 and ≤ 20 with unit "V" give num(10)…num(20) plus the unit text.
// Any other mix is listed validator by validator as sign and value, e.g. IN_SET [1, 2] becomes "∈
// {1, 2}".
QString limitsText(const QList<Validator> &validators, const QString &unit)
{
    if (validators.isEmpty())
        return QStringLiteral("—");
    // The count must be exactly one numeric validator of the type. With size 2 this means one
    // lower and one upper bound, so boundsOf sees no duplicates.
    const auto has = [&validators](const char16_t *type) {
        return std::count_if(validators.begin(), validators.end(), [type](const Validator &c) {
                   return c.type == type && c.value.isDouble();
               }) == 1;
    };
    if (validators.size() == 2 && has(u"GREATER_THAN_OR_EQUAL") && has(u"LESS_THAN_OR_EQUAL")) {
        const Bounds b = boundsOf(validators);
        return num(b.lower, unit) + QStringLiteral("…") + num(b.upper, unit) + unitText(unit);
    }
    QStringList parts;
    for (const Validator &c : validators) {
        // The "<" and ">" signs are written as entities because the result goes into HTML
        // unescaped. A type missing from this table is shown escaped as it stands.
        static const QHash<QString, QString> signs{
            {QStringLiteral("EQUAL"), QStringLiteral("=")},
            {QStringLiteral("NOT_EQUAL"), QStringLiteral("≠")},
            {QStringLiteral("LESS_THAN"), QStringLiteral("&lt;")},
            {QStringLiteral("LESS_THAN_OR_EQUAL"), QStringLiteral("≤")},
            {QStringLiteral("GREATER_THAN"), QStringLiteral("&gt;")},
            {QStringLiteral("GREATER_THAN_OR_EQUAL"), QStringLiteral("≥")},
            {QStringLiteral("IN_SET"), QStringLiteral("∈")},
            {QStringLiteral("NOT_IN_SET"), QStringLiteral("∉")},
            {QStringLiteral("REGEX_MATCH"), QStringLiteral("~")},
            {QStringLiteral("REGEX_NO_MATCH"), QStringLiteral("!~")},
        };
        QString value;
        if (c.value.isArray()) {
            QStringList items;
            for (const QJsonValue &item : c.value.toArray())
                items.append(valueText(item));
            value = QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
        } else {
            // Only a numeric value gets the unit after it. A string or boolean value would read
            // wrong with one.
            value = valueText(c.value, unit) + (c.value.isDouble() ? unitText(unit) : QString());
        }
        parts.append(signs.value(c.type, esc(c.type)) + QLatin1Char(' ') + value);
    }
    return parts.join(QStringLiteral(", "));
}

QString verdictCell(Verdict v)
{
    // Unknown, and any value outside the enum, falls through to the dash cell.
    switch (v) {
    case Verdict::Pass: return QStringLiteral("<td class=\"v pass\">PASS</td>");
    case Verdict::Fail: return QStringLiteral("<td class=\"v fail\">FAIL</td>");
    case Verdict::Unknown: break;
    }
    return QStringLiteral("<td class=\"v\">—</td>");
}

// Builds the words from up to two parts: the lamp phrase for the two lamp verdicts, then the
// mapped reason, or else the message. The message is dropped when it only repeats the step name.
// Types that diagnoses::fails reports as failing are shown as a bold FAIL instead of their name.
QString diagnosisText(const Diagnosis &d, const QString &stepName)
{
    static const QHash<QString, QString> lamps{
        {QLatin1String(record::diagnoses::LampGreen), QStringLiteral("лампа зелёная")},
        {QLatin1String(record::diagnoses::LampRed), QStringLiteral("лампа красная")},
    };
    QStringList said;
    if (const auto lamp = lamps.constFind(d.verdict); lamp != lamps.cend())
        said.append(*lamp);
    if (const QString reason = record::diagnosisReason(d.verdict); !reason.isEmpty())
        said.append(esc(reason));
    else if (!d.message.isEmpty() && d.message != stepName)
        said.append(esc(d.message));
    if (said.isEmpty())
        said.append(orDash(d.verdict));
    return (record::diagnoses::fails(d.type) ? QStringLiteral("<b>FAIL</b>") : esc(d.type)) + QStringLiteral(": ")
           + said.join(QStringLiteral("; "));
}

// An empty status means the step never finished. COMPLETE yields an empty string, so the row shows
// no status text.
QString stepStatusText(const Step &s)
{
    if (s.status.isEmpty())
        return QStringLiteral("шаг не завершён");
    if (s.status != u"COMPLETE")
        return QStringLiteral("шаг завершён с ошибкой (") + esc(s.status) + QLatin1Char(')');
    return {};
}

// Converts milliseconds since the Unix epoch to a UTC civil date without a time-zone library.
// Worked example, ms = 0: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10, d = 1,
// m = 1, y = 369 + 1600 + 1, giving 1970-01-01 00:00:00 UTC.
QString timeText(qint64 ms)
{
    if (ms == NoTime)
        return QStringLiteral("—");
    const qint64 dayMs = 86400000;
    qint64 z = ms / dayMs;
    qint64 rest = ms % dayMs;
    // Turns truncating division into floor division. For ms = -1, z becomes -1 and rest becomes
    // 86399999, giving 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += dayMs;
        --z;
    }
    // Shifts day 0 to a 1 March so each 400-year era of 146097 days starts in March and the leap
    // day falls at the year's end. For that reason, mp counts months from March, and January and
    // February (mp 10, 11) add one to the year.
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const qint64 y = qint64(yoe) + era * 400 + (m <= 2);
    const qint64 s = rest / 1000;
    return QString::asprintf("%04lld-%02u-%02u %02lld:%02lld:%02lld UTC", static_cast<long long>(y), m, d,
                             static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                             static_cast<long long>(s % 60));
}

// Negative durations are a dash. Under a minute, seconds keep their fraction, e.g. 1500 gives
// num(1.5) " с". Longer durations use whole units: 125000 gives "2 мин 05 с" and 3725000 gives "1
// ч 02 мин 05 с".
QString durationText(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("—");
    const qint64 s = ms / 1000;
    if (s < 60)
        return num(double(ms) / 1000) + QStringLiteral(" с");
    if (s < 3600)
        return QString::asprintf("%lld мин %02lld с", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return QString::asprintf("%lld ч %02lld мин %02lld с", static_cast<long long>(s / 3600),
                             static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

} // namespace report::detail
