// The SVG chart of a channel's volts (Chart.h).
#include "report/Chart.h"

#include "report/Texts.h"

#include <algorithm>
#include <cmath>

namespace report::detail {

// t1_ is raised to from when to is earlier, so within still names a range; the body widens lo_ and
// hi_ over finite limits and in-range samples, then sets the span and pads the scale.
Chart::Chart(std::vector<Trace> traces, qint64 from, qint64 to, QString axisUnit)
    : traces_(std::move(traces)), axisUnit_(std::move(axisUnit)), t0_(from), t1_(std::max(from, to))
{
    // Volts beyond a billion are garbage, but must not break the scale.
    constexpr double Clamp = 1e9;
    // A trace's limits widen the scale even when none of its samples is drawable, so its band
    // stays in view.
    for (const Trace &t : traces_) {
        const Bounds b = boundsOf(t.series->validators);
        for (const double v : {b.lower, b.upper})
            if (std::isfinite(v))
                include(std::clamp(v, -Clamp, Clamp));
        for (const Sample &sample : t.series->samples) {
            // Samples outside [from, to] are counted for the page but never widen the scale.
            if (!within(sample.ms)) {
                ++outside_;
                continue;
            }
            drawable_ = true;
            include(std::clamp(sample.value, -Clamp, Clamp));
        }
    }
    // The span is at least 1000 ms, so column never divides by zero; a run of one instant spans
    // one second.
    span_ = std::max<double>(double(t1_) - double(t0_), 1000);
    // A flat range, such as every value 12.0, is widened to 11.5..12.5; the threshold scales with
    // the values' size, so near-equal large values count as flat too.
    if (!(hi_ - lo_ > 1e-6 * std::max({1.0, std::fabs(lo_), std::fabs(hi_)}))) {
        lo_ -= 0.5;
        hi_ += 0.5;
    }
    // Six percent on each side: 11.5..12.5 becomes 11.44..12.56.
    const double pad = (hi_ - lo_) * 0.06;
    lo_ -= pad;
    hi_ += pad;
}

// True when any trace has validators, even ones that give no finite bound, for which band draws
// nothing.
bool Chart::banded() const
{
    return std::any_of(traces_.begin(), traces_.end(), [](const Trace &t) { return !t.series->validators.isEmpty(); });
}

// Order gives the layering: bands first, the grid and labels over them, the traces on top.
QString Chart::svg() const
{
    QString out;
    out += QStringLiteral("<svg class=\"chart\" viewBox=\"0 0 %1 %2\" "
                          "font-size=\"10\" font-family=\"sans-serif\">")
               .arg(Width)
               .arg(Height);
    out += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fff\" stroke=\"#888\"/>")
               .arg(Left)
               .arg(Top)
               .arg(PlotW)
               .arg(PlotH);
    for (const Trace &t : traces_)
        band(out, t);
    axes(out);
    for (const Trace &t : traces_)
        line(out, t);
    out += QLatin1String("</svg>");
    return out;
}

void Chart::include(double v)
{
    lo_ = std::min(lo_, v);
    hi_ = std::max(hi_, v);
}

// Maps a time to a pixel column in 0..PlotW-1 (PlotW is 650): 5000 ms into a 10 s span gives
// floor(0.5 * 649) = 324. Times off the axis are pinned to an edge.
int Chart::column(qint64 ms) const
{
    return int(std::clamp(std::floor((double(ms) - double(t0_)) / span_ * (PlotW - 1)), 0.0, double(PlotW - 1)));
}

// hi_ maps to Top and lo_ to Top + PlotH; values beyond the scale are pinned to its edges.
double Chart::y(double v) const
{
    return Top + (hi_ - std::clamp(v, lo_, hi_)) / (hi_ - lo_) * PlotH;
}

QString Chart::n(double v)
{
    return QString::number(v, 'f', 1);
}

// Draws the band only over the time the trace has samples on the axis, stretched to holdUntil for
// a held trace. A missing bound reaches the scale's edge.
void Chart::band(QString &out, const Trace &t) const
{
    const Bounds b = boundsOf(t.series->validators);
    if (t.series->validators.isEmpty() || (!std::isfinite(b.lower) && !std::isfinite(b.upper)))
        return;
    qint64 first = NoTime, last = NoTime;
    for (const Sample &sample : t.series->samples)
        if (within(sample.ms)) {
            first = first == NoTime ? sample.ms : std::min(first, sample.ms);
            last = last == NoTime ? sample.ms : std::max(last, sample.ms);
        }
    if (first == NoTime)
        return;
    if (t.held && t.holdUntil != NoTime && within(t.holdUntil))
        last = std::max(last, t.holdUntil);
    // At least two pixels wide, so a trace within one column still shows its band.
    const int x0 = column(first), x1 = std::max(column(last), x0 + 2);
    // The height is kept at least 0.5 below, so equal lower and upper limits still draw a line.
    const double top = y(std::isfinite(b.upper) ? b.upper : hi_), bottom = y(std::isfinite(b.lower) ? b.lower : lo_);
    out += QStringLiteral("<rect class=\"band\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#2e9e4a\" "
                          "fill-opacity=\"0.18\" stroke=\"#2e9e4a\" stroke-opacity=\"0.5\" "
                          "stroke-dasharray=\"3 2\"/>")
               .arg(Left + x0)
               .arg(n(top))
               .arg(x1 - x0)
               .arg(n(std::max(bottom - top, 0.5)));
}

void Chart::axes(QString &out) const
{
    // Volts: a step of 1, 2 or 5 times a power of ten, about five lines.
    const double raw = (hi_ - lo_) / 5;
    // For 11.44..12.56: raw 0.224, p 0.1, and raw/p 2.24 gives step 0.2. Lines are drawn at 11.6,
    // 11.8, 12.0, 12.2 and 12.4, and k caps them at thirteen.
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double step = raw / p < 1.5 ? p : raw / p < 3.5 ? 2 * p : raw / p < 7.5 ? 5 * p : 10 * p;
    // Counted, not summed: near a billion a tiny step would not move the sum.
    const double from = std::ceil(lo_ / step) * step;
    for (int k = 0; k <= 12 && from + k * step <= hi_; ++k) {
        const double v = from + k * step;
        // Values within step/1e6 of zero are printed as 0, so rounding residue near zero does not
        // show as a tiny number.
        out += QStringLiteral("<line x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\" stroke=\"#ddd\"/>"
                              "<text x=\"%4\" y=\"%5\" text-anchor=\"end\">%6</text>")
                   .arg(Left)
                   .arg(Left + PlotW)
                   .arg(n(y(v)))
                   .arg(Left - 4)
                   .arg(n(y(v) + 3.5))
                   .arg(num(std::fabs(v) < step / 1e6 ? 0 : v, QStringLiteral("V")));
    }
    out += QStringLiteral("<text x=\"4\" y=\"%1\">%2</text>").arg(Top + 10).arg(axisUnit_.toHtmlEscaped());
    // Time since the run's start: a step from the list giving at most eight marks.
    static const int steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 43200, 86400};
    // A 45 s span fails 1, 2 and 5 (45, 22.5 and 9 marks), and 10 gives 4.5, so marks fall at 0,
    // 10, 20, 30 and 40.
    const double seconds = span_ / 1000;
    double tick = seconds; // a span of days or years from a broken timestamp: its start only
    for (const int s : steps)
        if (seconds / s <= 8) {
            tick = s;
            break;
        }
    for (double s = 0; s <= seconds; s += tick) {
        const double x = Left + s / seconds * (PlotW - 1);
        const auto whole = static_cast<long long>(s);
        // Spans under a minute label plain seconds with a suffix. Longer spans use m:ss, and
        // h:mm:ss from the first hour on, mark by mark.
        const QString label = seconds < 60 ? QString::number(whole) + QStringLiteral(" с")
                              : whole < 3600
                                  ? QString::asprintf("%lld:%02lld", whole / 60, whole % 60)
                                  : QString::asprintf("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
        out += QStringLiteral("<line x1=\"%1\" x2=\"%1\" y1=\"%2\" y2=\"%3\" stroke=\"#ddd\"/>"
                              "<text x=\"%1\" y=\"%4\" text-anchor=\"middle\">%5</text>")
                   .arg(n(x))
                   .arg(Top)
                   .arg(Top + PlotH)
                   .arg(Top + PlotH + 13)
                   .arg(label);
    }
}

// Each pixel column keeps first, min, max and last, with min and max in the order they occurred,
// so spikes survive the reduction.
void Chart::line(QString &out, const Trace &t) const
{
    const Series &s = *t.series;
    const Bounds b = boundsOf(s.validators);
    QString points, marks;
    int col = -1;
    struct {
        double first, last, min, max;
        qsizetype minAt, maxAt;
    } c{};
    double held = std::numeric_limits<double>::quiet_NaN(); // the value the previous column ended on
    const auto point = [&points, this](const QString &x, double v) {
        points += x + QLatin1Char(',') + n(y(v)) + QLatin1Char(' ');
    };
    const auto flush = [&]() {
        if (col < 0)
            return;
        const QString x = n(Left + col + 0.5);
        // Held: the previous value runs flat up to this column, then the column's own values.
        if (t.held && !std::isnan(held) && held != c.first)
            point(x, held);
        // Values 5, 9, 2, 6 in one column (max before min) give 5, 9, 2, 6. Repeats in a row, such
        // as a flat column, add one point.
        double shown[4] = {c.first, c.minAt < c.maxAt ? c.min : c.max, c.minAt < c.maxAt ? c.max : c.min, c.last};
        double previous = std::numeric_limits<double>::quiet_NaN();
        for (const double v : shown) {
            if (v == previous)
                continue;
            previous = v;
            point(x, v);
        }
        held = c.last;
        // A red mark goes at a column's min below the lower limit or its max above the upper;
        // infinite bounds never mark.
        for (const double v : {c.min < b.lower ? c.min : std::nan(""), c.max > b.upper ? c.max : std::nan("")})
            if (!std::isnan(v))
                marks += QStringLiteral("<circle class=\"out\" cx=\"%1\" cy=\"%2\" r=\"2.5\" fill=\"#d00000\"/>")
                             .arg(x, n(y(v)));
    };
    qint64 lastMs = NoTime;
    for (size_t i = 0; i < s.samples.size(); ++i) {
        const Sample &sample = s.samples[i];
        if (!within(sample.ms))
            continue;
        lastMs = sample.ms;
        const int at = column(sample.ms);
        const double v = sample.value;
        // A new column flushes the previous one and restarts c with this sample as first, last,
        // min and max.
        if (at != col) {
            flush();
            col = at;
            c = {v, v, v, v, qsizetype(i), qsizetype(i)};
            continue;
        }
        c.last = v;
        if (v < c.min) {
            c.min = v;
            c.minAt = qsizetype(i);
        }
        if (v > c.max) {
            c.max = v;
            c.maxAt = qsizetype(i);
        }
    }
    // The last column has no successor to flush it.
    flush();
    if (points.isEmpty())
        return;
    // The last value holds until its step ended.
    if (t.held && t.holdUntil != NoTime && within(t.holdUntil) && t.holdUntil > lastMs && column(t.holdUntil) > col)
        point(n(Left + column(t.holdUntil) + 0.5), held);
    out += QStringLiteral("<polyline class=\"%1\" fill=\"none\" stroke=\"#1f4e9c\" stroke-width=\"1.2\" "
                          "stroke-linejoin=\"round\" points=\"")
               .arg(t.held ? QStringLiteral("held") : QStringLiteral("sampled"));
    out += points;
    out += QLatin1String("\"/>");
    out += marks;
}

} // namespace report::detail
