#pragma once
// The SVG chart of a channel's volts over a run, as the page draws it. Internal to the report.
#include "report/RecordModel.h"

#include <QString>
#include <limits>
#include <vector>

namespace report::detail {

// One chart of a channel's volts over the run: every series of that name, reduced to what a pixel column
// shows (first, lowest, highest and last value), the limits as a band behind the series that has them.
class Chart {
public:
    static constexpr int Width = 720, Height = 210, Left = 46, Right = 24, Top = 8, Bottom = 26;
    static constexpr int PlotW = Width - Left - Right, PlotH = Height - Top - Bottom;

    Chart(std::vector<const Series *> series, qint64 runStart);

    bool drawable() const { return drawable_; }
    bool banded() const;
    QString svg() const;

private:
    std::vector<const Series *> series_;
    bool drawable_ = false;
    double lo_ = std::numeric_limits<double>::infinity(), hi_ = -std::numeric_limits<double>::infinity();
    qint64 t0_ = 0;
    double span_ = 1000;

    void include(double v);
    int column(qint64 ms) const;
    double y(double v) const;
    static QString n(double v);

    void band(QString &out, const Series &s) const;
    void axes(QString &out) const;
    void line(QString &out, const Series &s) const;
};

} // namespace report::detail
