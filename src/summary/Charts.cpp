// The summary's SVG charts (Charts.h). Coordinates are in the viewBox; the page scales them to its width.
#include "summary/Charts.h"

#include "report/Html.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace summary::charts {
namespace {

const char *const Green = "#1e7b34";
const char *const Red = "#c41c1c";
const char *const Blue = "#3f6e9e";
const char *const Grid = "#ddd";
const char *const Ink = "#333";

using Wide = long double;

// A coordinate; one that is not finite (it never should be) is drawn at 0 rather than written as "nan".
QString n(Wide v)
{
    if (!std::isfinite(v))
        v = 0;
    return QString::number(double(std::round(v * 10) / 10), 'f', 1);
}

QString label(double v)
{
    return report::html::num(v);
}

// About `wanted` round steps covering lo…hi.
std::vector<Wide> ticks(Wide lo, Wide hi, int wanted, Wide *stepOut = nullptr)
{
    std::vector<Wide> out;
    const Wide span = hi - lo;
    if (!(span > 0) || !std::isfinite(span))
        return {lo};
    const Wide raw = span / wanted;
    const Wide magnitude = std::pow(Wide(10), std::floor(std::log10(raw)));
    const Wide norm = raw / magnitude;
    const Wide step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
    if (stepOut)
        *stepOut = step;
    for (Wide v = std::ceil(lo / step) * step; v <= hi + step * 1e-9 && out.size() < 50; v += step)
        out.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
    return out;
}

// A tick's label with as many decimals as its step needs: neighbouring labels never read alike.
QString tickLabel(Wide v, Wide step)
{
    if (std::fabs(v) >= 1e6 || !(step > 0))
        return QString::number(double(v), 'g', 4);
    const int decimals = std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 9);
    return QString::number(double(v), 'f', decimals);
}

struct Frame {
    int width, height, left, right, top, bottom;
    double plotW() const { return width - left - right; }
    double plotH() const { return height - top - bottom; }
};

QString open(const Frame &f, const QString &caption)
{
    return QStringLiteral("<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" "
                          "role=\"img\" aria-label=\"%3\" font-family=\"DejaVu Sans, Liberation Sans, Arial, "
                          "sans-serif\" font-size=\"10\">\n")
        .arg(f.width)
        .arg(f.height)
        .arg(caption);
}

QString text(Wide x, Wide y, const QString &s, const char *anchor = "middle", const char *colour = Ink,
             const char *extra = "")
{
    return QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"%3\" fill=\"%4\"%5>%6</text>\n")
        .arg(n(x), n(y), QLatin1String(anchor), QLatin1String(colour), QLatin1String(extra), s);
}

QString line(Wide x1, Wide y1, Wide x2, Wide y2, const char *colour, const char *extra = "")
{
    return QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"%5\"%6/>\n")
        .arg(n(x1), n(y1), n(x2), n(y2), QLatin1String(colour), QLatin1String(extra));
}

QString rect(Wide x, Wide y, Wide w, Wide h, const char *colour, const char *cls = "")
{
    return QStringLiteral("<rect%1 x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\" fill=\"%6\"/>\n")
        .arg(*cls ? QStringLiteral(" class=\"%1\"").arg(QLatin1String(cls)) : QString(), n(x), n(y), n(w), n(h),
             QLatin1String(colour));
}

// Horizontal grid lines and labels of a count axis 0…top on the left.
QString countAxis(const Frame &f, double top)
{
    QString out;
    for (const Wide v : ticks(0, top, 4)) {
        if (v != std::floor(v))
            continue;
        const Wide y = f.top + f.plotH() * (1 - v / top);
        out += line(f.left, y, f.width - f.right, y, Grid);
        out += text(f.left - 4, y + 3.5, label(double(v)), "end");
    }
    return out;
}

// A 0…100 % axis on the right.
QString percentAxis(const Frame &f)
{
    QString out;
    for (int p = 0; p <= 100; p += 20) {
        const double y = f.top + f.plotH() * (1 - p / 100.0);
        out += text(f.width - f.right + 4, y + 3.5, QString::number(p) + QStringLiteral(" %"), "start");
    }
    return out;
}

// The value axis of a measurement: its units' values, and each limit that lies near enough to show beside them
// (a limit far away would squeeze the values into one bar; it is named at the edge instead). The axis spans at
// least ten counts of the converter, so values within a count of each other are not spread over the whole axis.
// Wide: values near the largest double keep finite positions.
struct ValueAxis {
    Wide lo, hi;
    bool lower, upper; // the limit is on the axis
    Wide at(double v) const { return (Wide(v) - lo) / (hi - lo); }
};

ValueAxis valueAxis(const Measure &m)
{
    Wide lo = m.points.front().value, hi = lo;
    for (const Point &p : m.points) {
        lo = std::min<Wide>(lo, p.value);
        hi = std::max<Wide>(hi, p.value);
    }
    const Wide least = m.resolution > 0 ? 10 * Wide(m.resolution) : std::max<Wide>(std::fabs(lo) * 0.02L, 0.01L);
    Wide span = std::max(hi - lo, least);
    if (hi - lo < span) {
        const Wide middle = lo / 2 + hi / 2;
        lo = middle - span / 2;
        hi = middle + span / 2;
    }
    ValueAxis a{lo, hi, false, false};
    if (std::isfinite(m.lower) && lo - m.lower <= 2 * span) {
        a.lo = std::min<Wide>(a.lo, m.lower);
        a.lower = true;
    }
    if (std::isfinite(m.upper) && m.upper - hi <= 2 * span) {
        a.hi = std::max<Wide>(a.hi, m.upper);
        a.upper = true;
    }
    const Wide pad = (a.hi - a.lo) * 0.06L;
    a.lo -= pad;
    a.hi += pad;
    return a;
}

QString limitName(const Measure &m, int side)
{
    return (side == 0 ? QStringLiteral("НГ ") : QStringLiteral("ВГ ")) + label(side == 0 ? m.lower : m.upper);
}

// The first of the steps that makes fewer than `wanted` of them across span; the last when none does.
int stepFor(std::initializer_list<int> steps, qint64 span, int wanted)
{
    for (const int step : steps)
        if (span / step < wanted)
            return step;
    return *(steps.end() - 1);
}

QString dayLabel(const QString &day)
{
    return day.size() == 10 ? day.mid(5) : report::html::esc(day);
}

// The ticks of a time axis from t0 to t1 (ms) in local time: whole days over days, whole hours (or minutes) within
// one; at most `wanted` of them. Each with its label.
std::vector<std::pair<qint64, QString>> timeTicks(qint64 t0, qint64 t1, int wanted, bool *byDay)
{
    std::vector<std::pair<qint64, QString>> out;
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(t0), to = QDateTime::fromMSecsSinceEpoch(t1);
    *byDay = from.date() != to.date() && t1 - t0 > 36 * 3600000LL;
    if (*byDay) {
        const qint64 days = from.date().daysTo(to.date());
        const int every = stepFor({1, 2, 7, 14, 30, 61, 91, 183, 365}, days, wanted);
        // Steps of a week and more start on a Monday or the first of a month: they read as a calendar.
        QDate day = from.date().addDays(1);
        if (every == 7 || every == 14)
            while (day.dayOfWeek() != 1)
                day = day.addDays(1);
        else if (every >= 30)
            day = QDate(day.year(), day.month(), 1).addMonths(1);
        for (; day <= to.date(); day = every >= 30 ? day.addMonths(every / 30) : day.addDays(every))
            out.emplace_back(QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch(), day.toString(QStringLiteral("MM-dd")));
        return out;
    }
    const qint64 minutes = (t1 - t0) / 60000;
    const int every = stepFor({1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720}, minutes, wanted);
    const qint64 step = every * 60000LL;
    // Whole local hours and minutes: the zone's offset at the first moment shifts the grid.
    const qint64 offset = qint64(from.offsetFromUtc()) * 1000;
    for (qint64 t = ((t0 + offset) / step + 1) * step - offset; t <= t1; t += step) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(t);
        // Midnight between two days names the new day.
        out.emplace_back(t, at.time() == QTime(0, 0) ? at.toString(QStringLiteral("MM-dd")) : at.toString(QStringLiteral("HH:mm")));
    }
    return out;
}

} // namespace

const char *kindColour(FailureKind kind)
{
    switch (kind) {
    case FailureKind::OutOfLimits: return "#d9534f";
    case FailureKind::NoReadings: return "#e69a28";
    case FailureKind::StepFailed: return "#7a5ea8";
    }
    return Ink;
}

QString kindText(FailureKind kind)
{
    switch (kind) {
    case FailureKind::OutOfLimits: return QStringLiteral("вне пределов");
    case FailureKind::NoReadings: return QStringLiteral("нет отсчётов (связь)");
    case FailureKind::StepFailed: return QStringLiteral("этап не пройден");
    }
    return {};
}

QString yieldByDay(const std::vector<std::pair<QString, Tally>> &days, double target)
{
    const Frame f{720, 230, 40, 44, 34, 30};
    int top = 1;
    for (const auto &[day, t] : days)
        top = std::max(top, t.units);
    QString out = open(f, QStringLiteral("Приборы и выход с первой проверки по дням"));
    out += countAxis(f, top);
    out += percentAxis(f);
    const double slot = f.plotW() / double(std::max<size_t>(days.size(), 1));
    const double bar = std::clamp(slot * 0.7, 1.0, 48.0);
    const size_t every = std::max<size_t>(1, (days.size() + 15) / 16);
    const double base = f.top + f.plotH();
    const auto yOf = [&f](double percent) { return f.top + f.plotH() * (1 - percent / 100); };
    QString path, marks;
    for (size_t i = 0; i < days.size(); ++i) {
        const auto &[day, t] = days[i];
        const double x = f.left + slot * double(i) + (slot - bar) / 2;
        const double pass = f.plotH() * t.firstPass / top, fail = f.plotH() * (t.units - t.firstPass) / top;
        if (t.firstPass > 0)
            out += rect(x, base - pass, bar, pass, Green, "c-pass");
        if (t.units > t.firstPass)
            out += rect(x, base - pass - fail, bar, fail, Red, "c-fail");
        if (i % every == 0)
            out += text(x + bar / 2, base + 13, dayLabel(day));
        if (t.units == 0)
            continue;
        const double y = yOf(100.0 * t.firstPass / t.units);
        path += (path.isEmpty() ? QStringLiteral("M") : QStringLiteral(" L")) + n(x + bar / 2) + QLatin1Char(' ') + n(y);
        const bool below = target >= 0 && 100.0 * t.firstPass < target * t.units;
        marks += QStringLiteral("<circle class=\"c-fpy%1\" cx=\"%2\" cy=\"%3\" r=\"3\" fill=\"%4\"/>\n")
                     .arg(below ? QStringLiteral(" below") : QString(), n(x + bar / 2), n(y),
                          QLatin1String(below ? "#ffd400" : Blue));
    }
    if (target >= 0) {
        const double y = yOf(std::min(target, 100.0));
        out += line(f.left, y, f.width - f.right, y, Ink, " stroke-width=\"1.2\" stroke-dasharray=\"6 3\" class=\"c-target\"");
    }
    if (!path.isEmpty())
        out += QStringLiteral("<path class=\"c-fpy-line\" d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"1.6\"/>\n")
                   .arg(path, QLatin1String(Blue));
    out += marks;
    out += line(f.left, base, f.width - f.right, base, Ink);
    out += rect(f.left + 4, 4, 10, 10, Green) + text(f.left + 18, 13, QStringLiteral("годны с первой"), "start");
    out += rect(f.left + 124, 4, 10, 10, Red) + text(f.left + 138, 13, QStringLiteral("не годны с первой"), "start");
    out += line(f.left + 260, 9, f.left + 278, 9, Blue, " stroke-width=\"1.6\"")
           + text(f.left + 282, 13, QStringLiteral("выход с первой, % (справа)"), "start");
    if (target >= 0)
        out += line(f.left + 460, 9, f.left + 478, 9, Ink, " stroke-dasharray=\"6 3\"")
               + text(f.left + 482, 13, QStringLiteral("цель %1 %").arg(QString::number(target, 'g', 4)), "start");
    out += QLatin1String("</svg>\n");
    return out;
}

QString pareto(const std::vector<FailureCount> &failures, int total)
{
    // The first ParetoBars items a bar each; the rest, when more than one, one bar together.
    struct Bar {
        int count;
        const FailedItem *item; // null for the rest together
    };
    std::vector<Bar> bars;
    for (size_t i = 0; i < failures.size(); ++i) {
        if (i <= size_t(ParetoBars))
            bars.push_back({failures[i].count, &failures[i].item});
        else
            bars.back().count += failures[i].count;
    }
    if (failures.size() > size_t(ParetoBars) + 1)
        bars.back().item = nullptr;
    int top = 1;
    for (const Bar &b : bars)
        top = std::max(top, b.count);
    // Each bar's name, slanted under it, whole: the margins grow to hold the longest (about 5 units a letter).
    std::vector<QString> names;
    qsizetype longest = 0;
    for (const Bar &b : bars) {
        QString name = QStringLiteral("прочие");
        if (b.item)
            name = b.item->step + (b.item->subject.isEmpty() ? QString() : QStringLiteral(": ") + b.item->subject);
        longest = std::max(longest, name.size() + (b.item && !b.item->subject.isEmpty() ? 20 : 0));
        names.push_back(b.item ? report::html::esc(b.item->step)
                                     + (b.item->subject.isEmpty()
                                            ? QString()
                                            : QStringLiteral(": ") + report::html::channelCaptionText(b.item->subject))
                               : name);
    }
    const double reach = 5.0 * double(longest);
    const Frame f{720, 204 + int(reach * 0.58), 40 + std::max(0, int(reach * 0.82) - 30), 44, 24,
                  20 + int(reach * 0.58)};
    QString out = open(f, QStringLiteral("Отказы по пунктам, по убыванию, с накопленной долей"));
    out += countAxis(f, top);
    out += percentAxis(f);
    const double y80 = f.top + f.plotH() * 0.2;
    out += line(f.left, y80, f.width - f.right, y80, "#999", " stroke-dasharray=\"4 3\"");
    const double slot = f.plotW() / double(std::max<size_t>(bars.size(), 1));
    const double bar = std::min(slot * 0.7, 48.0);
    const double base = f.top + f.plotH();
    QString path, dots;
    int cumulative = 0;
    for (size_t i = 0; i < bars.size(); ++i) {
        const Bar &b = bars[i];
        const double x = f.left + slot * double(i) + (slot - bar) / 2;
        const double h = f.plotH() * b.count / top;
        out += rect(x, base - h, bar, h, b.item ? kindColour(b.item->kind) : "#999", "c-bar");
        out += text(x + bar / 2, base - h - 3, QString::number(b.count));
        // The name under its bar, slanted: the step, then the channel or measurement.
        const QString &name = names[i];
        const QString at = n(x + bar / 2) + QLatin1Char(' ') + n(base + 10);
        out += QStringLiteral("<text class=\"c-name\" x=\"%1\" y=\"%2\" text-anchor=\"end\" font-size=\"8.5\" fill=\"%3\" "
                              "transform=\"rotate(-35 %4)\">%5</text>\n")
                   .arg(n(x + bar / 2), n(base + 10), QLatin1String(Ink), at, name);
        cumulative += b.count;
        const double y = f.top + f.plotH() * (1 - double(cumulative) / std::max(total, 1));
        path += (i == 0 ? QStringLiteral("M") : QStringLiteral(" L")) + n(x + bar / 2) + QLatin1Char(' ') + n(y);
        dots += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"2.5\" fill=\"%3\"/>\n").arg(n(x + bar / 2), n(y), QLatin1String(Ink));
    }
    if (!path.isEmpty())
        out += QStringLiteral("<path class=\"c-cumulative\" d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"1.5\"/>\n")
                   .arg(path, QLatin1String(Ink));
    out += dots;
    out += line(f.left, base, f.width - f.right, base, Ink);
    double legend = f.left + 4;
    for (const FailureKind k : {FailureKind::OutOfLimits, FailureKind::NoReadings, FailureKind::StepFailed}) {
        out += rect(legend, 4, 10, 10, kindColour(k)) + text(legend + 14, 13, kindText(k), "start");
        legend += 170;
    }
    out += QLatin1String("</svg>\n");
    return out;
}

QString histogram(const Measure &m)
{
    const Frame f{350, 200, 34, 10, 22, 28};
    const ValueAxis a = valueAxis(m);
    const int bins = std::clamp(2 * int(std::ceil(std::sqrt(double(m.points.size())))), 10, 40);
    std::vector<int> counts(size_t(bins), 0);
    for (const Point &p : m.points) {
        const int bin = std::clamp(int(a.at(p.value) * bins), 0, bins - 1);
        ++counts[size_t(bin)];
    }
    const int top = std::max(1, *std::max_element(counts.begin(), counts.end()));
    QString out = open(f, QStringLiteral("Распределение по приборам"));
    out += countAxis(f, top);
    const double w = f.plotW() / bins;
    for (int i = 0; i < bins; ++i) {
        if (counts[size_t(i)] == 0)
            continue;
        const double h = f.plotH() * counts[size_t(i)] / top;
        out += rect(f.left + w * i + 0.5, f.top + f.plotH() - h, std::max(w - 1, 0.5), h, Blue, "c-bin");
    }
    const double base = f.top + f.plotH();
    const auto x = [&](double v) { return f.left + f.plotW() * a.at(v); };
    out += line(f.left, base, f.left + f.plotW(), base, Ink);
    Wide step = 0;
    for (const Wide v : ticks(a.lo, a.hi, 5, &step)) {
        const Wide tx = f.left + f.plotW() * (v - a.lo) / (a.hi - a.lo);
        out += line(tx, base, tx, base + 3, Ink) + text(tx, base + 13, tickLabel(v, step));
    }
    if (std::isfinite(m.cap.mean))
        out += line(x(m.cap.mean), f.top, x(m.cap.mean), base, Ink, " stroke-dasharray=\"3 2\" class=\"c-mean\"");
    // Limits: a line where on the axis; names above the plot, never over the bins.
    const std::pair<double, bool> limits[] = {{m.lower, a.lower}, {m.upper, a.upper}};
    for (int side = 0; side < 2; ++side) {
        const auto [v, shown] = limits[side];
        if (!std::isfinite(v))
            continue;
        if (shown) {
            out += line(x(v), f.top, x(v), base, Red, " stroke-width=\"1.5\" class=\"c-limit\"");
            // Each name on the inner side of its line: inside the picture, whatever the line's place.
            out += text(x(v), f.top - 5, limitName(m, side), side == 0 ? "start" : "end", Red);
        } else {
            out += side == 0 ? text(f.left, f.top - 5, QStringLiteral("← ") + limitName(m, side), "start", Red)
                             : text(f.left + f.plotW(), f.top - 5, limitName(m, side) + QStringLiteral(" →"), "end", Red);
        }
    }
    out += QLatin1String("</svg>\n");
    return out;
}

QString drift(const Measure &m)
{
    const Frame f{350, 200, 40, 50, 14, 34};
    const ValueAxis a = valueAxis(m);
    qint64 t0 = m.points.front().ms, t1 = m.points.back().ms;
    if (t1 <= t0) {
        t0 -= 3600000;
        t1 += 3600000;
    }
    // The first and the last check clear of the axes.
    const qint64 margin = (t1 - t0) / 40;
    t0 -= margin;
    t1 += margin;
    const auto x = [&](qint64 ms) { return f.left + f.plotW() * double(ms - t0) / double(t1 - t0); };
    const auto y = [&](double v) { return f.top + f.plotH() * (1 - a.at(v)); };
    QString out = open(f, QStringLiteral("Значения по времени проверки"));
    Wide step = 0;
    for (const Wide v : ticks(a.lo, a.hi, 4, &step)) {
        const Wide ty = f.top + f.plotH() * (1 - (v - a.lo) / (a.hi - a.lo));
        out += line(f.left, ty, f.left + f.plotW(), ty, Grid);
        out += text(f.left - 4, ty + 3.5, tickLabel(v, step), "end");
    }
    const double base = f.top + f.plotH();
    bool byDay = false;
    const auto times = timeTicks(t0, t1, 6, &byDay);
    for (const auto &[ms, name] : times) {
        out += line(x(ms), f.top, x(ms), base, Grid);
        out += line(x(ms), base, x(ms), base + 3, Ink) + text(x(ms), base + 13, name, "middle", Ink, " class=\"c-time\"");
    }
    // Within a day, which day it is, once.
    if (!byDay)
        out += text(f.left, base + 26,
                    QDateTime::fromMSecsSinceEpoch(m.points.front().ms).toString(QStringLiteral("yyyy-MM-dd")), "start");
    // Many units: one point per cell of 2 × 2 units of the picture that has any, so the cloud keeps its shape at a
    // size a page can carry; every unit beyond a limit is drawn.
    std::vector<const Point *> shown;
    QSet<qint64> cells;
    for (const Point &p : m.points) {
        const qint64 cell = qint64(x(p.ms) / 2) * 100000 + qint64(y(p.value) / 2);
        if (p.outside || m.points.size() <= 2000 || !cells.contains(cell)) {
            cells.insert(cell);
            shown.push_back(&p);
        }
    }
    const QString radius = m.points.size() <= 200 ? QStringLiteral("2.6") : QStringLiteral("1.8");
    for (const Point *p : shown)
        out += QStringLiteral("<circle class=\"c-point\" cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\"/>\n")
                   .arg(n(x(p->ms)), n(y(p->value)), radius, QLatin1String(p->outside ? Red : Blue));
    if (std::isfinite(m.cap.mean))
        out += line(f.left, y(m.cap.mean), f.left + f.plotW(), y(m.cap.mean), Ink,
                    " stroke-dasharray=\"3 2\" class=\"c-mean\"");
    // Limits: a line where on the axis; names in the right margin, never over the points.
    const std::pair<double, bool> limits[] = {{m.lower, a.lower}, {m.upper, a.upper}};
    const double right = f.left + f.plotW() + 3;
    for (int side = 0; side < 2; ++side) {
        const auto [v, shown] = limits[side];
        if (!std::isfinite(v))
            continue;
        if (shown) {
            out += line(f.left, y(v), f.left + f.plotW(), y(v), Red, " stroke-width=\"1.5\" class=\"c-limit\"");
            out += text(right, y(v) + 3.5, limitName(m, side), "start", Red);
        } else {
            out += side == 0 ? text(right, base, limitName(m, side) + QStringLiteral(" ↓"), "start", Red)
                             : text(right, f.top + 7, limitName(m, side) + QStringLiteral(" ↑"), "start", Red);
        }
    }
    out += line(f.left, base, f.left + f.plotW(), base, Ink);
    out += QLatin1String("</svg>\n");
    return out;
}

} // namespace summary::charts
