#include "Platform/UI/Chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

namespace platform::ui {

namespace {

std::string num(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", v);
    return buffer;
}

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string defaultLabel(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

std::string timeLabel(double seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return buffer;
}

}  // namespace

std::vector<double> chartTicks(double low, double high) {
    low = std::min(low, 0.0);
    if (!(high > low)) high = low + 1;
    double span = high - low;
    double raw = span / 4;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = factor * magnitude;
        if (span / step <= 5) break;
    }
    // Ticks are whole multiples of the step, rounded so that 3 × 0.2 reads 0.6.
    auto tick = [step](double k) { return std::round(k * step * 1e9) / 1e9; };
    std::vector<double> ticks;
    double first = std::floor(low / step);
    for (double k = first; tick(k) <= high + step * 1e-9 && ticks.size() < 12; k += 1) ticks.push_back(tick(k));
    if (ticks.back() < high) ticks.push_back(tick(first + static_cast<double>(ticks.size())));
    return ticks;
}

std::string chartSvg(const ChartSpec& spec, ColorScheme scheme, double width, double height) {
    const double left = spec.yAxis.visible && spec.yAxis.valueLabels ? 64 : 6;
    const double bottom = spec.xAxis.visible && spec.xAxis.valueLabels ? 20 : 6;
    const double top = spec.legendVisible ? 22 : 6;
    const double right = 8;
    const double plotW = std::max(10.0, width - left - right);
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
                stackTop[p.category] += std::max(0.0, p.y);
                maxY = std::max(maxY, stackTop[p.category]);
            } else {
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
    auto yPos = [&](double y) { return top + plotH - (y / yTop) * plotH; };
    auto xPos = [&](double x) { return left + (maxX > minX ? (x - minX) / (maxX - minX) * plotW : plotW / 2); };

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(width) + " " + num(height) +
                      "\" font-size=\"10\" font-family=\"sans-serif\">";
    if (spec.yAxis.visible) {
        for (double t : ticks) {
            double y = yPos(t);
            if (spec.yAxis.gridLines) {
                svg += "<line x1=\"" + num(left) + "\" x2=\"" + num(left + plotW) + "\" y1=\"" + num(y) + "\" y2=\"" +
                       num(y) + "\" stroke=\"" + grid + "\"/>";
            }
            if (spec.yAxis.valueLabels) {
                std::string label = spec.yAxis.label ? spec.yAxis.label(t) : defaultLabel(t);
                if (!label.empty()) {
                    svg += "<text x=\"" + num(left - 4) + "\" y=\"" + num(y + 3) + "\" text-anchor=\"end\" fill=\"" + ink +
                           "\">" + escape(label) + "</text>";
                }
            }
        }
    }
    // Bars.
    if (!categories.empty()) {
        double slot = plotW / static_cast<double>(categories.size());
        std::map<std::string, double> base;
        for (const auto& s : spec.series) {
            if (s.mark != ChartSeries::Mark::bar) continue;
            std::string fill = s.color.resolve(scheme).css();
            for (const auto& p : s.points) {
                auto index = std::find(categories.begin(), categories.end(), p.category) - categories.begin();
                double x = left + slot * static_cast<double>(index) + slot * 0.2;
                double y0 = base[p.category];
                double y1 = y0 + std::max(0.0, p.y);
                base[p.category] = y1;
                svg += "<rect x=\"" + num(x) + "\" width=\"" + num(slot * 0.6) + "\" y=\"" + num(yPos(y1)) +
                       "\" height=\"" + num(yPos(y0) - yPos(y1)) + "\" fill=\"" + fill + "\"><title>" +
                       escape(s.name + " " + p.category) + "</title></rect>";
            }
        }
        if (spec.xAxis.visible && spec.xAxis.valueLabels) {
            for (std::size_t i = 0; i < categories.size(); ++i) {
                svg += "<text x=\"" + num(left + slot * (static_cast<double>(i) + 0.5)) + "\" y=\"" + num(height - 6) +
                       "\" text-anchor=\"middle\" fill=\"" + ink + "\">" + escape(categories[i]) + "</text>";
            }
        }
    }
    // Lines and points.
    for (const auto& s : spec.series) {
        if (s.mark == ChartSeries::Mark::bar || s.points.empty()) continue;
        std::string stroke = s.color.resolve(scheme).css();
        if (s.mark == ChartSeries::Mark::line) {
            std::string points;
            for (const auto& p : s.points) points += num(xPos(p.x)) + "," + num(yPos(p.y)) + " ";
            svg += "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" + stroke + "\" points=\"" + points + "\"><title>" +
                   escape(s.name) + "</title></polyline>";
        } else {
            for (const auto& p : s.points) {
                svg += "<circle r=\"3\" cx=\"" + num(xPos(p.x)) + "\" cy=\"" + num(yPos(p.y)) + "\" fill=\"" + stroke + "\"/>";
            }
        }
    }
    if (anyX && spec.xAxis.visible && spec.xAxis.valueLabels) {
        for (int i = 0; i < 3; ++i) {
            double x = minX + (maxX - minX) * i / 2.0;
            std::string label = spec.xAxis.label ? spec.xAxis.label(x) : spec.xIsDate ? timeLabel(x) : defaultLabel(x);
            svg += "<text x=\"" + num(xPos(x)) + "\" y=\"" + num(height - 6) + "\" text-anchor=\"" +
                   (i == 0 ? "start" : i == 1 ? "middle" : "end") + "\" fill=\"" + ink + "\">" + escape(label) + "</text>";
        }
    }
    if (spec.legendVisible) {
        double x = left;
        for (const auto& s : spec.series) {
            svg += "<rect x=\"" + num(x) + "\" y=\"6\" width=\"10\" height=\"10\" rx=\"2\" fill=\"" +
                   s.color.resolve(scheme).css() + "\"/><text x=\"" + num(x + 14) + "\" y=\"15\" fill=\"" + ink + "\">" +
                   escape(s.name) + "</text>";
            x += 24 + 7.0 * static_cast<double>(s.name.size());
        }
    }
    return svg + "</svg>";
}

}  // namespace platform::ui
