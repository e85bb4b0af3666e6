/*
 * Draws a ChartSpec as two SVG drawings: an outer one with the y labels and legend, and a plot
 * with grid lines, marks and x labels. chartSvg first walks the series to find the x range, the
 * bar categories and the highest y, then gets ticks from chartTicks; the last tick sets the scale
 * that yPos applies to the marks. Heights are in pixels while places across the plot are fractions
 * of its width, so no width is needed here. Bars go in first, then points, then lines, and later
 * marks cover earlier ones.
 */
#include "Platform/UI/Chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "Platform/Foundation/FixedDigits.h"
#include "Platform/UI/private/Markup.h"

namespace platform::ui {

namespace {

std::string num(double v) { return fixedDigits(v, 2); }

std::string defaultLabel(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// The time of day in the device's time zone, as the member's clock reads it (in UTC a member in
// Beijing read 06:13 at a quarter past two in the afternoon). Within a few minutes the minutes alone
// would read the same at both ends: the seconds are added.
std::string timeLabel(double seconds, bool withSeconds) {
    // Casting a NaN or infinite value to time_t would be undefined, so such a value gets an empty
    // label.
    if (!std::isfinite(seconds)) return {};
    // floor keeps times before 1970 in their own second: -0.5 becomes -1, where a plain cast would
    // give 0.
    std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buffer[16];
    if (withSeconds) std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    else std::snprintf(buffer, sizeof buffer, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return buffer;
}

}  // namespace

// Picks a round step that splits the range into at most five, then lists its multiples from at or
// below low to at or above high. For 0 to 7 the step is 2 and the ticks are 0, 2, 4, 6, 8.
std::vector<double> chartTicks(double low, double high) {
    low = std::min(low, 0.0);
    // Written as a negation so that a NaN high is replaced too. An empty range such as 0 to 0
    // becomes 0 to 1, which keeps zero out of log10.
    if (!(high > low)) high = low + 1;
    double span = high - low;
    double raw = span / 4;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    // raw / magnitude lies between 1 and 10, so span / magnitude lies between 4 and 40 and the
    // last factor fits when the others don't. A span of 35 is refused at 5 (7 steps) and takes 10
    // (3.5 steps).
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = factor * magnitude;
        if (span / step <= 5) break;
    }
    // Ticks are whole multiples of the step, rounded so that 3 × 0.2 reads 0.6.
    auto tick = [step](double k) { return std::round(k * step * 1e9) / 1e9; };
    std::vector<double> ticks;
    // Rounding down puts the first tick at or below low: for -3 to 10 the step is 5 and the ticks
    // start at -5.
    double first = std::floor(low / step);
    // The small tolerance keeps a last tick that floating-point error puts just above high; the
    // cap of 12 bounds the loop.
    for (double k = first; tick(k) <= high + step * 1e-9 && ticks.size() < 12; k += 1) ticks.push_back(tick(k));
    // Adds the multiple after the last one listed, so the highest value lies within the axis.
    if (ticks.back() < high) ticks.push_back(tick(first + static_cast<double>(ticks.size())));
    return ticks;
}

std::string chartSvg(const ChartSpec& spec, ColorScheme scheme, double height) {
    const double left = spec.yAxis.visible && spec.yAxis.valueLabels ? 64 : 6;
    const double bottom = spec.xAxis.visible && spec.xAxis.valueLabels ? 20 : 6;
    const double top = spec.legendVisible ? 22 : 6;
    const double right = 8;
    // A small height could leave nothing between the margins; the minimum of 10 keeps the scale
    // positive.
    const double plotH = std::max(10.0, height - top - bottom);
    const std::string ink = scheme == ColorScheme::dark ? "rgba(255,255,255,0.6)" : "rgba(0,0,0,0.55)";
    const std::string grid = scheme == ColorScheme::dark ? "rgba(255,255,255,0.15)" : "rgba(0,0,0,0.12)";

    // Categories of bar marks in first-seen order; bars at one category stack.
    std::vector<std::string> categories;
    double minX = 0, maxX = 0, maxY = 0;
    bool anyX = false;
    std::map<std::string, double> stackTop;
    for (const auto& s : spec.series) {
        for (const auto& p : s.points) {
            if (s.mark == ChartSeries::Mark::bar) {
                if (std::find(categories.begin(), categories.end(), p.category) == categories.end()) {
                    categories.push_back(p.category);
                }
                // Negative bar values count as 0 here and in the drawing loop below; the two must
                // agree, or the stack would not match the axis. Values 3 and 2 in one category
                // raise maxY to 5.
                stackTop[p.category] += std::max(0.0, p.y);
                maxY = std::max(maxY, stackTop[p.category]);
            } else {
                // The range starts from the first point rather than 0, or times in seconds since
                // 1970 would be squeezed against the right edge.
                if (!anyX) minX = maxX = p.x;
                minX = std::min(minX, p.x);
                maxX = std::max(maxX, p.x);
                anyX = true;
                maxY = std::max(maxY, p.y);
            }
        }
    }
    std::vector<double> ticks = chartTicks(0, maxY);
    double yTop = ticks.back() > 0 ? ticks.back() : 1;
    // SVG y grows downwards, so 0 sits at the bottom of the plot. With top 22, plotH 158 and yTop
    // 8, a value of 4 lands at 101 and 8 at 22.
    auto yPos = [&](double y) { return top + plotH - (y / yTop) * plotH; };
    // Across, the plot's places are fractions of its width: the drawing fills whatever width the
    // page gives it, its margins and lettering keeping their size.
    auto xFraction = [&](double x) { return maxX > minX ? (x - minX) / (maxX - minX) : 0.5; };
    auto percent = [](double fraction) { return num(fraction * 100) + "%"; };

    Tag svg("svg");
    svg.attr("xmlns", "http://www.w3.org/2000/svg")
        .attr("width", "100%")
        .attr("height", num(height))
        .attr("font-size", "10")
        .attr("font-family", "sans-serif");
    // The plot, a drawing of its own laid beside the margins by the page (from the left margin to
    // the right one), and its marks in it.
    Tag plot("svg");
    plot.attr("xmlns", "http://www.w3.org/2000/svg")
        .cls("plot")
        .attr("height", num(height))
        .attr("style", "left:" + num(left) + "px;width:calc(100% - " + num(left + right) + "px)")
        .attr("font-size", "10")
        .attr("font-family", "sans-serif")
        .attr("overflow", "visible");
    // Takes x as text because labels in the margin pass pixels and labels in the plot pass
    // percentages.
    auto label = [&](Tag& into, const std::string& x, double y, const char* anchor, const std::string& text) {
        into.child(Tag("text").attr("x", x).attr("y", num(y)).attr("text-anchor", anchor).attr("fill", ink).text(text));
    };
    if (spec.yAxis.visible) {
        for (double t : ticks) {
            double y = yPos(t);
            if (spec.yAxis.gridLines) {
                plot.child(Tag("line")
                               .attr("x1", "0")
                               .attr("x2", "100%")
                               .attr("y1", num(y))
                               .attr("y2", num(y))
                               .attr("stroke", grid));
            }
            if (spec.yAxis.valueLabels) {
                std::string text = spec.yAxis.label ? spec.yAxis.label(t) : defaultLabel(t);
                // y + 3 lowers the baseline so that the digits sit about level with the grid line.
                if (!text.empty()) label(svg, num(left - 4), y + 3, "end", text);
            }
        }
    }
    // Bars.
    if (!categories.empty()) {
        double slot = 1.0 / static_cast<double>(categories.size());
        // Running top of each category's stack: a bar starts where the previous one there ended,
        // so series stack from the bottom up in their order.
        std::map<std::string, double> base;
        for (const auto& s : spec.series) {
            if (s.mark != ChartSeries::Mark::bar) continue;
            std::string fill = s.color.resolve(scheme).css();
            for (const auto& p : s.points) {
                auto index = std::find(categories.begin(), categories.end(), p.category) - categories.begin();
                // Each category has an equal slot, with the bar in its middle 60%. With two
                // categories the second bar starts at 0.5 + 0.1, or 60%, and is 30% wide.
                double x = slot * static_cast<double>(index) + slot * 0.2;
                double y0 = base[p.category];
                double y1 = y0 + std::max(0.0, p.y);
                base[p.category] = y1;
                plot.child(Tag("rect")
                               .attr("x", percent(x))
                               .attr("width", percent(slot * 0.6))
                               .attr("y", num(yPos(y1)))
                               .attr("height", num(yPos(y0) - yPos(y1)))
                               .attr("fill", fill)
                               .child(Tag("title").text(s.name + " " + p.category)));
            }
        }
        if (spec.xAxis.visible && spec.xAxis.valueLabels) {
            for (std::size_t i = 0; i < categories.size(); ++i) {
                label(plot, percent(slot * (static_cast<double>(i) + 0.5)), height - 6, "middle", categories[i]);
            }
        }
    }
    // Lines, in a drawing of their own stretched across the plot (their strokes keep their width),
    // and points.
    Tag lines("svg");
    // Polyline points cannot be percentages, so x runs from 0 to 1000 and the viewBox is stretched
    // to the plot's width. Its height equals the drawing's, so y stays in pixels. Points stay out
    // of this drawing, since the stretch would turn their circles into ellipses.
    lines.attr("width", "100%")
        .attr("height", num(height))
        .attr("viewBox", "0 0 1000 " + num(height))
        .attr("preserveAspectRatio", "none")
        .attr("overflow", "visible");
    bool anyLine = false;
    for (const auto& s : spec.series) {
        if (s.mark == ChartSeries::Mark::bar || s.points.empty()) continue;
        std::string stroke = s.color.resolve(scheme).css();
        if (s.mark == ChartSeries::Mark::line) {
            std::string points;
            for (const auto& p : s.points) points += num(xFraction(p.x) * 1000) + "," + num(yPos(p.y)) + " ";
            lines.child(Tag("polyline")
                            .attr("fill", "none")
                            .attr("stroke-width", "2")
                            .attr("vector-effect", "non-scaling-stroke")
                            .attr("stroke", stroke)
                            .attr("points", points)
                            .child(Tag("title").text(s.name)));
            anyLine = true;
        } else {
            for (const auto& p : s.points) {
                plot.child(Tag("circle")
                               .attr("r", "3")
                               .attr("cx", percent(xFraction(p.x)))
                               .attr("cy", num(yPos(p.y)))
                               .attr("fill", stroke));
            }
        }
    }
    // Added after the loop, so lines lie over the points whatever the series order.
    if (anyLine) plot.child(std::move(lines));
    if (anyX && spec.xAxis.visible && spec.xAxis.valueLabels) {
        const bool withSeconds = maxX - minX < 180;
        std::string previous;
        for (int i = 0; i < 3; ++i) {
            // Start, middle and end of the range. When there is a single x, all three fall on the
            // same value and the repeats are skipped below.
            double x = minX + (maxX - minX) * i / 2.0;
            std::string text = spec.xAxis.label ? spec.xAxis.label(x)
                               : spec.xIsDate   ? timeLabel(x, withSeconds)
                                                : defaultLabel(x);
            // A label that says what the one before it said adds nothing (samples of one instant).
            if (i > 0 && text == previous) continue;
            previous = text;
            // The outer labels are anchored inwards, so they don't run past the plot's edges.
            label(plot, percent(xFraction(x)), height - 6, i == 0 ? "start" : i == 1 ? "middle" : "end", text);
        }
    }
    if (spec.legendVisible) {
        double x = left;
        for (const auto& s : spec.series) {
            svg.child(Tag("rect")
                          .attr("x", num(x))
                          .attr("y", "6")
                          .attr("width", "10")
                          .attr("height", "10")
                          .attr("rx", "2")
                          .attr("fill", s.color.resolve(scheme).css()));
            svg.child(Tag("text").attr("x", num(x + 14)).attr("y", "15").attr("fill", ink).text(s.name));
            // Text is not measured here, so the entry's width is an estimate: 24 for the swatch
            // and gaps plus 7 for each byte of the name, or 52 for a 4-byte name.
            x += 24 + 7.0 * static_cast<double>(s.name.size());
        }
    }
    return svg.str() + plot.str();
}

}  // namespace platform::ui
