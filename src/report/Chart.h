#pragma once
// The SVG chart of a channel's volts over a run, as the page draws it. Internal to the report.
#include "report/RecordModel.h"

#include <QString>
#include <limits>
#include <vector>

namespace report::detail {

// A series as a chart draws it: a series written only on change holds its value until the next element, and
// its last one until its step ended (holdUntil, NoTime for no hold).
struct Trace {
    const Series *series;
    bool held = false;
    qint64 holdUntil = NoTime;
};

// One chart of a channel's volts over the run: every series of that name on the run's one time axis (from, to),
// reduced to what a pixel column shows (first, lowest, highest and last value), the limits as a band behind the
// series that has them. Elements outside the axis are not drawn, but counted.
class Chart {
public:
    static constexpr int Width = 720, Height = 170, Left = 46, Right = 24, Top = 8, Bottom = 26;
    static constexpr int PlotW = Width - Left - Right, PlotH = Height - Top - Bottom;

    // axisUnit: the unit as the value axis names it.
    Chart(std::vector<Trace> traces, qint64 from, qint64 to, QString axisUnit = QStringLiteral("В"));

    bool drawable() const { return drawable_; }
    bool banded() const;
    qint64 outside() const { return outside_; }
    QString svg() const;

private:
    std::vector<Trace> traces_;
    QString axisUnit_;
    bool drawable_ = false;
    qint64 outside_ = 0;
    double lo_ = std::numeric_limits<double>::infinity(), hi_ = -std::numeric_limits<double>::infinity();
    qint64 t0_ = 0, t1_ = 0;
    double span_ = 1000;

    bool within(qint64 ms) const { return ms >= t0_ && ms <= t1_; }
    void include(double v);
    int column(qint64 ms) const;
    double y(double v) const;
    static QString n(double v);

    void band(QString &out, const Trace &t) const;
    void axes(QString &out) const;
    void line(QString &out, const Trace &t) const;
};

} // namespace report::detail
