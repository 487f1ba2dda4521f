// The HTML the report's page and the summary's share (Html.h).
#include "report/Html.h"

#include <QHash>
#include <cmath>

namespace report::html {
namespace {

// The window's caption of a channel; empty for a name it has none for.
QString captionOf(const QString &name)
{
    static const QHash<QString, QString> captions{
        {QStringLiteral("supply"), QStringLiteral("Напряжение питания")},
        {QStringLiteral("backup"), QStringLiteral("Резервное питание")},
        {QStringLiteral("ain1"), QStringLiteral("Аналоговый вход 1")},
        {QStringLiteral("ain2"), QStringLiteral("Аналоговый вход 2")},
        {QStringLiteral("in1"), QStringLiteral("Вх. 1")},
        {QStringLiteral("in2"), QStringLiteral("Вх. 2")},
        {QStringLiteral("in3"), QStringLiteral("Вх. 3")},
        {QStringLiteral("in4"), QStringLiteral("Вх. 4")},
        {QStringLiteral("counter1"), QStringLiteral("Счётчик 1")},
        {QStringLiteral("counter2"), QStringLiteral("Счётчик 2")},
        {QStringLiteral("counter3"), QStringLiteral("Счётчик 3")},
        {QStringLiteral("counter4"), QStringLiteral("Счётчик 4")},
        {QStringLiteral("incomplete replies"), QStringLiteral("Неполные ответы")},
        {QStringLiteral("signal"), QStringLiteral("Уровень сигнала GSM")},
    };
    return captions.value(name);
}

} // namespace

QString esc(QStringView s)
{
    QString out;
    out.reserve(s.size() + 16);
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'&': out += QLatin1String("&amp;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#39;"); break;
        case u'\n':
        case u'\t': out += c; break;
        default:
            // Control characters are not allowed in a page: shown as the replacement character.
            out += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? QChar(0xfffd) : c;
        }
    }
    return out;
}

QString orDash(const QString &s)
{
    // An empty value shows as an em dash rather than an empty cell; anything else is escaped.
    return s.isEmpty() ? QStringLiteral("—") : esc(s);
}

// A non-finite value gives "?". Magnitudes of at least 1e6, or non-zero magnitudes below 1e-3, use
// 6 significant digits. Anything else is printed with 3 decimals and its trailing zeros cut:
// 12.500 gives "12.5" and 3.000 gives "3".
QString num(double v, const QString &unit)
{
    if (!std::isfinite(v))
        return QStringLiteral("?");
    // -0.0 compares equal to 0, so assigning 0 replaces it with +0 before formatting.
    if (v == 0)
        v = 0; // no "-0"
    if (std::fabs(v) >= 1e6 || (v != 0 && std::fabs(v) < 1e-3))
        return QString::number(v, 'g', 6);
    QString s = QString::number(v, 'f', 3);
    const bool volts = unit == u"V";
    // For volts the trimming stops once a single decimal is left after the point, so 9.000 gives
    // "9.0".
    while (s.endsWith(QLatin1Char('0')) && !(volts && s.at(s.size() - 2) == QLatin1Char('.')))
        s.chop(1);
    // A number whose decimals were all cut loses its point too: "3." becomes "3".
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s;
}

QString unitText(const QString &unit)
{
    return unit.isEmpty() ? QString() : QLatin1Char(' ') + esc(unit);
}

QString channelCaption(const QString &name)
{
    const QString caption = captionOf(name);
    if (caption.isEmpty())
        return orDash(name);
    // The caption comes from the fixed table and is inserted as it is; only the record's name is
    // escaped. That name goes in a span the page styles grey.
    return caption + QStringLiteral(" <span class=\"id\">") + esc(name) + QStringLiteral("</span>");
}

QString channelCaptionText(const QString &name)
{
    const QString caption = captionOf(name);
    return caption.isEmpty() ? orDash(name) : caption + QLatin1Char(' ') + esc(name);
}

} // namespace report::html
