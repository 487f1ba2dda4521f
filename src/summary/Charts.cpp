// The summary's SVG charts (Charts.h). Coordinates are in the viewBox; the page scales them to its width.
#include "summary/Charts.h"

#include "report/Texts.h"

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

QString n(double v)
{
    return QString::number(std::round(v * 10) / 10, 'f', 1);
}

QString label(double v)
{
    return report::detail::num(v);
}

// About `wanted` round steps covering lo…hi.
std::vector<double> ticks(double lo, double hi, int wanted)
{
    std::vector<double> out;
    const double span = hi - lo;
    if (!(span > 0) || !std::isfinite(span))
        return {lo};
    const double raw = span / wanted;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    const double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
        out.push_back(std::fabs(v) < step * 1e-9 ? 0 : v);
    return out;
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

QString text(double x, double y, const QString &s, const char *anchor = "middle", const char *colour = Ink)
{
    return QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"%3\" fill=\"%4\">%5</text>\n")
        .arg(n(x), n(y), QLatin1String(anchor), QLatin1String(colour), s);
}

QString line(double x1, double y1, double x2, double y2, const char *colour, const char *extra = "")
{
    return QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"%5\"%6/>\n")
        .arg(n(x1), n(y1), n(x2), n(y2), QLatin1String(colour), QLatin1String(extra));
}

QString rect(double x, double y, double w, double h, const char *colour, const char *cls = "")
{
    return QStringLiteral("<rect%1 x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\" fill=\"%6\"/>\n")
        .arg(*cls ? QStringLiteral(" class=\"%1\"").arg(QLatin1String(cls)) : QString(), n(x), n(y), n(w), n(h),
             QLatin1String(colour));
}

// Horizontal grid lines and labels of a count axis 0…top on the left.
QString countAxis(const Frame &f, double top)
{
    QString out;
    for (const double v : ticks(0, top, 4)) {
        if (v != std::floor(v))
            continue;
        const double y = f.top + f.plotH() * (1 - v / top);
        out += line(f.left, y, f.width - f.right, y, Grid);
        out += text(f.left - 4, y + 3.5, label(v), "end");
    }
    return out;
}

// The value axis of a measurement: its units' values, and each limit that lies near enough to show beside them
// (a limit far away would squeeze the values into one bar; it is named at the edge instead).
struct ValueAxis {
    double lo, hi;
    bool lower, upper; // the limit is on the axis
};

ValueAxis valueAxis(const Measure &m)
{
    double lo = m.points.front().value, hi = lo;
    for (const Point &p : m.points) {
        lo = std::min(lo, p.value);
        hi = std::max(hi, p.value);
    }
    const double span = hi > lo ? hi - lo : std::max(std::fabs(lo) * 0.02, 0.01);
    ValueAxis a{lo, hi, false, false};
    if (std::isfinite(m.lower) && lo - m.lower <= 2 * span) {
        a.lo = std::min(a.lo, m.lower);
        a.lower = true;
    }
    if (std::isfinite(m.upper) && m.upper - hi <= 2 * span) {
        a.hi = std::max(a.hi, m.upper);
        a.upper = true;
    }
    const double pad = a.hi > a.lo ? (a.hi - a.lo) * 0.06 : span;
    a.lo -= pad;
    a.hi += pad;
    return a;
}

// A limit's mark: a line across the plot where it is on the axis, else its value at the edge it lies beyond.
QString limitMarks(const Measure &m, const ValueAxis &a, const Frame &f, bool vertical)
{
    QString out;
    const auto at = [&](double v) {
        return vertical ? f.left + f.plotW() * (v - a.lo) / (a.hi - a.lo)
                        : f.top + f.plotH() * (1 - (v - a.lo) / (a.hi - a.lo));
    };
    const std::pair<double, bool> limits[] = {{m.lower, a.lower}, {m.upper, a.upper}};
    for (int side = 0; side < 2; ++side) {
        const auto [v, shown] = limits[side];
        if (!std::isfinite(v))
            continue;
        const QString name = (side == 0 ? QStringLiteral("НГ ") : QStringLiteral("ВГ ")) + label(v);
        if (shown) {
            const double p = at(v);
            out += vertical ? line(p, f.top, p, f.top + f.plotH(), Red, " stroke-width=\"1.5\" class=\"c-limit\"")
                            : line(f.left, p, f.left + f.plotW(), p, Red, " stroke-width=\"1.5\" class=\"c-limit\"");
            out += vertical ? text(p, f.top - 4, name, "middle", Red)
                            : text(f.left + f.plotW() - 2, p - 3, name, "end", Red);
        } else if (vertical) {
            out += side == 0 ? text(f.left, f.top - 4, QStringLiteral("← ") + name, "start", Red)
                             : text(f.left + f.plotW(), f.top - 4, name + QStringLiteral(" →"), "end", Red);
        } else {
            out += side == 0 ? text(f.left + f.plotW() - 2, f.top + f.plotH() - 4, name + QStringLiteral(" ↓"), "end", Red)
                             : text(f.left + f.plotW() - 2, f.top + 10, name + QStringLiteral(" ↑"), "end", Red);
        }
    }
    return out;
}

QString dayLabel(const QString &day)
{
    return day.size() == 10 ? day.mid(5) : report::detail::esc(day);
}

} // namespace

QString yieldByDay(const std::vector<std::pair<QString, Tally>> &days)
{
    const Frame f{720, 220, 40, 10, 34, 30};
    int top = 1;
    for (const auto &[day, t] : days)
        top = std::max(top, t.units);
    QString out = open(f, QStringLiteral("Приборы по дням первой проверки"));
    out += countAxis(f, top);
    const double slot = f.plotW() / double(std::max<size_t>(days.size(), 1));
    const double bar = std::clamp(slot * 0.7, 1.0, 48.0);
    const size_t every = std::max<size_t>(1, (days.size() + 15) / 16);
    for (size_t i = 0; i < days.size(); ++i) {
        const auto &[day, t] = days[i];
        const double x = f.left + slot * double(i) + (slot - bar) / 2;
        const double pass = f.plotH() * t.firstPass / top, fail = f.plotH() * (t.units - t.firstPass) / top;
        const double base = f.top + f.plotH();
        if (t.firstPass > 0)
            out += rect(x, base - pass, bar, pass, Green, "c-pass");
        if (t.units > t.firstPass)
            out += rect(x, base - pass - fail, bar, fail, Red, "c-fail");
        if (i % every == 0) {
            out += text(x + bar / 2, base + 13, dayLabel(day));
            if (days.size() <= 31 && t.units > 0)
                out += text(x + bar / 2, base - pass - fail - 4, percentText(t.firstPass, t.units));
        }
    }
    out += line(f.left, f.top + f.plotH(), f.width - f.right, f.top + f.plotH(), Ink);
    out += rect(f.left + 4, 4, 10, 10, Green) + text(f.left + 18, 13, QStringLiteral("годны с первой проверки"), "start");
    out += rect(f.left + 184, 4, 10, 10, Red) + text(f.left + 198, 13, QStringLiteral("не годны с первой проверки"), "start");
    out += QLatin1String("</svg>\n");
    return out;
}

QString pareto(const std::vector<FailureCount> &failures, int total)
{
    const Frame f{720, 220, 40, 44, 14, 26};
    // The first ParetoBars items a bar each; the rest, when more than one, one bar together.
    std::vector<int> counts;
    for (size_t i = 0; i < failures.size(); ++i) {
        if (i <= size_t(ParetoBars))
            counts.push_back(failures[i].count);
        else
            counts.back() += failures[i].count;
    }
    const bool rest = failures.size() > size_t(ParetoBars) + 1;
    const int top = std::max(1, counts.empty() ? 1 : *std::max_element(counts.begin(), counts.end()));
    QString out = open(f, QStringLiteral("Отказы по пунктам, по убыванию, с накопленной долей"));
    out += countAxis(f, top);
    for (int p = 0; p <= 100; p += 20) {
        const double y = f.top + f.plotH() * (1 - p / 100.0);
        out += text(f.width - f.right + 4, y + 3.5, QString::number(p) + QStringLiteral(" %"), "start");
    }
    const double y80 = f.top + f.plotH() * 0.2;
    out += line(f.left, y80, f.width - f.right, y80, "#999", " stroke-dasharray=\"4 3\"");
    const double slot = f.plotW() / double(std::max<size_t>(counts.size(), 1));
    const double bar = std::min(slot * 0.7, 48.0);
    QString path;
    int cumulative = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        const double x = f.left + slot * double(i) + (slot - bar) / 2;
        const double h = f.plotH() * counts[i] / top;
        const double base = f.top + f.plotH();
        out += rect(x, base - h, bar, h, "#d9534f", "c-bar");
        out += text(x + bar / 2, base - h - 3, QString::number(counts[i]));
        out += text(x + bar / 2, base + 13, rest && i == size_t(ParetoBars) ? QStringLiteral("прочие") : QString::number(i + 1));
        cumulative += counts[i];
        const double y = f.top + f.plotH() * (1 - double(cumulative) / std::max(total, 1));
        path += (i == 0 ? QStringLiteral("M") : QStringLiteral(" L")) + n(x + bar / 2) + QLatin1Char(' ') + n(y);
        out += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"2.5\" fill=\"%3\"/>\n").arg(n(x + bar / 2), n(y), QLatin1String(Ink));
    }
    if (!path.isEmpty())
        out += QStringLiteral("<path class=\"c-cumulative\" d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"1.5\"/>\n")
                   .arg(path, QLatin1String(Ink));
    out += line(f.left, f.top + f.plotH(), f.width - f.right, f.top + f.plotH(), Ink);
    out += QLatin1String("</svg>\n");
    return out;
}

QString histogram(const Measure &m)
{
    const Frame f{350, 200, 34, 10, 20, 28};
    const ValueAxis a = valueAxis(m);
    const int bins = std::clamp(2 * int(std::ceil(std::sqrt(double(m.points.size())))), 10, 40);
    std::vector<int> counts(size_t(bins), 0);
    for (const Point &p : m.points) {
        const int bin = std::clamp(int((p.value - a.lo) / (a.hi - a.lo) * bins), 0, bins - 1);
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
    out += line(f.left, base, f.left + f.plotW(), base, Ink);
    for (const double v : ticks(a.lo, a.hi, 5)) {
        const double x = f.left + f.plotW() * (v - a.lo) / (a.hi - a.lo);
        out += line(x, base, x, base + 3, Ink) + text(x, base + 13, label(v));
    }
    const double mx = f.left + f.plotW() * (m.mean - a.lo) / (a.hi - a.lo);
    out += line(mx, f.top, mx, base, Ink, " stroke-dasharray=\"3 2\" class=\"c-mean\"");
    out += limitMarks(m, a, f, true);
    out += QLatin1String("</svg>\n");
    return out;
}

QString drift(const Measure &m)
{
    const Frame f{350, 200, 40, 10, 20, 28};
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
    const auto y = [&](double v) { return f.top + f.plotH() * (1 - (v - a.lo) / (a.hi - a.lo)); };
    QString out = open(f, QStringLiteral("Значения по времени проверки"));
    for (const double v : ticks(a.lo, a.hi, 4)) {
        out += line(f.left, y(v), f.left + f.plotW(), y(v), Grid);
        out += text(f.left - 4, y(v) + 3.5, label(v), "end");
    }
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
    out += line(f.left, y(m.mean), f.left + f.plotW(), y(m.mean), Ink, " stroke-dasharray=\"3 2\" class=\"c-mean\"");
    out += limitMarks(m, a, f, false);
    const double base = f.top + f.plotH();
    out += line(f.left, base, f.left + f.plotW(), base, Ink);
    const QString format = t1 - t0 > 36 * 3600000LL ? QStringLiteral("MM-dd") : QStringLiteral("MM-dd HH:mm");
    // The first and the last check's times, under them.
    const qint64 first = m.points.front().ms, last = m.points.back().ms;
    out += line(x(first), base, x(first), base + 3, Ink) + line(x(last), base, x(last), base + 3, Ink);
    out += text(x(first), base + 13, QDateTime::fromMSecsSinceEpoch(first).toString(format), "start");
    if (last > first)
        out += text(x(last), base + 13, QDateTime::fromMSecsSinceEpoch(last).toString(format), "end");
    out += QLatin1String("</svg>\n");
    return out;
}

} // namespace summary::charts
