#pragma once
// A chart as data, the part of the platform's Charts framework that the app's screens draw: line,
// bar and point marks in named series, axes with automatic ticks, value labels and grid lines, and
// a legend. Rendered as SVG by the HTML renderer and as one line by the outline. Plain value.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/Color.h"

namespace platform::ui {

struct ChartPoint {
    double x = 0;            // numeric or time x (seconds); ignored for categorical bars
    std::string category;    // bar marks: the x value name ("分类"); empty for numeric x
    double y = 0;
    bool operator==(const ChartPoint&) const = default;
};

struct ChartSeries {
    enum class Mark { line, bar, point };
    std::string name;        // the series' value ("下载"); shown in the legend
    Mark mark = Mark::line;
    Color color;
    std::vector<ChartPoint> points;
};

struct ChartAxis {
    bool visible = true;
    bool gridLines = true;
    bool valueLabels = true;
    // Label of a tick value; empty text leaves the tick unlabelled. Default: the number as "%g".
    std::function<std::string(double)> label;
};

struct ChartSpec {
    std::vector<ChartSeries> series;
    ChartAxis xAxis{true, false, true, {}};
    ChartAxis yAxis;
    bool xIsDate = false;  // x values are seconds since 1970, labelled as HH:MM of the device's zone
    bool legendVisible = true;
    std::string xName, yName;        // value names, kept for the outline
};

// The y ticks an axis shows for values in [low, high]: 0 and up to five "nice" steps.
std::vector<double> chartTicks(double low, double high);

// SVG drawings of the chart, `height` CSS pixels high and as wide as the box they are laid in: the
// axis labels and legend, then the plot (its place beside the margins in its style), colours
// resolved for `scheme`.
std::string chartSvg(const ChartSpec& spec, ColorScheme scheme, double height);

}  // namespace platform::ui
