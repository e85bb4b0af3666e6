/*
 * Turns transfer figures into chart specifications and lays them out as two views. The trend and
 * the speed chart share speedLines for their points and differ in colours, axis and legend; the
 * category bars are built separately because they are placed by label instead of by time. Each
 * body() only reads the values the view was made with, and the static chart functions can be
 * called without a view.
 */
#include "VarnuIOS/downloadscreens/DownloaderCharts.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "VarnuIOS/downloaders/DownloaderFormat.h"
#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

namespace {

// Seconds since the clock's epoch with the fraction kept, so 1500 ms gives 1.5 and samples less
// than a second apart still get different positions.
double chartSeconds(std::chrono::system_clock::time_point date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

// Two lines over the samples, in the given colours.
ChartSpec speedLines(const std::vector<DownloaderSpeedSample>& samples, Color download, Color upload) {
    ChartSeries down{"下载", ChartSeries::Mark::line, download, {}};
    ChartSeries up{"上传", ChartSeries::Mark::line, upload, {}};
    for (const auto& sample : samples) {
        const double x = chartSeconds(sample.date);
        // Here the position is the number x and the label stays empty; categoryChart does the
        // reverse, with 0 and a label.
        down.points.push_back({x, {}, static_cast<double>(sample.download)});
        up.points.push_back({x, {}, static_cast<double>(sample.upload)});
    }
    ChartSpec spec;
    spec.series = {std::move(down), std::move(up)};
    spec.xIsDate = true;
    spec.xName = "时间";
    return spec;
}

Node analyticsTile(std::string label, std::int64_t value, Color color) {
    Node tile = VStack(HorizontalAlignment::leading, 4,
                       {Text(std::move(label)).font(Font::caption2()).foregroundStyle(AppTheme::secondaryText()),
                        Text(DownloaderFormat::bytes(value))
                            .font(Font::caption().bold())
                            .foregroundStyle(color)
                            .lineLimit(1)
                            .minimumScaleFactor(0.7)});
    // The unlimited width lets the tiles of a row stretch, while the value above stays on one line
    // and may shrink to 70 percent before it is cut.
    tile.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return tile;
}

// The current run's bytes both ways; a sum beyond 64 bits is held at the largest.
std::int64_t sessionTotal(const DownloaderAnalytics& analytics) {
    std::int64_t total = 0;
    // An addition of two signed values can only overflow when both have the same sign, so the sign
    // of the download alone tells the direction. The largest value plus 1 is held at the largest
    // value; two negatives that overflow give 0.
    if (__builtin_add_overflow(analytics.sessionDownload, analytics.sessionUpload, &total)) {
        total = analytics.sessionDownload > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    }
    return total;
}

}  // namespace

ChartSpec DownloaderAnalyticsPanel::categoryChart(const DownloaderAnalytics& analytics) {
    ChartSeries down{"下载", ChartSeries::Mark::bar, AppTheme::accent(), {}};
    ChartSeries up{"上传", ChartSeries::Mark::bar, AppTheme::danger(), {}};
    // The smaller of the two counts bounds the loop: 3 categories give 3 bars, 11 give 8. Nothing
    // is sorted here, so the order of categoryStats decides which ones are shown.
    const std::size_t count = std::min(categoryLimit, analytics.categoryStats.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& stat = analytics.categoryStats[i];
        // Both series use the same label for a category, which is what brings its download and
        // upload together in one bar.
        down.points.push_back({0, stat.label, static_cast<double>(stat.downloadRate)});
        up.points.push_back({0, stat.label, static_cast<double>(stat.uploadRate)});
    }
    ChartSpec spec;
    spec.series = {std::move(down), std::move(up)};
    spec.yAxis.visible = false;
    spec.legendVisible = false;
    spec.xName = "分类";
    return spec;
}

ChartSpec DownloaderAnalyticsPanel::trendChart(const std::vector<DownloaderSpeedSample>& samples) {
    ChartSpec spec = speedLines(samples, AppTheme::accent(), AppTheme::danger());
    spec.yAxis.visible = false;
    spec.legendVisible = false;
    return spec;
}

Node DownloaderAnalyticsPanel::body() {
    std::vector<Node> rows;
    rows.push_back(Text("实时统计").font(Font::caption().bold()).foregroundStyle(AppTheme::accent()));
    rows.push_back(HStack(VerticalAlignment::center, 8,
                          {analyticsTile("历史下载", analytics_.allTimeDownload, AppTheme::accent()),
                           analyticsTile("历史上传", analytics_.allTimeUpload, AppTheme::danger()),
                           analyticsTile("本次会话", sessionTotal(analytics_), AppTheme::success())}));
    // Without categories the heading goes together with the chart, so no title is left standing
    // over an empty area.
    if (!analytics_.categoryStats.empty()) {
        rows.push_back(Text("分类速率").font(Font::caption2()).foregroundStyle(AppTheme::secondaryText()));
        Node bars = Chart(categoryChart(analytics_));
        bars.frame(std::nullopt, 86).accessibilityIdentifier("downloader.analytics.categories");
        rows.push_back(bars);
    }
    // One sample is a single point and draws no line, so the trend waits for the second.
    if (analytics_.speedSamples.size() >= 2) {
        rows.push_back(
            Text("速度趋势 · 每 3 秒采样").font(Font::caption2()).foregroundStyle(AppTheme::secondaryText()));
        Node trend = Chart(trendChart(analytics_.speedSamples));
        trend.frame(std::nullopt, 88).accessibilityIdentifier("downloader.analytics.trend");
        rows.push_back(trend);
    }
    Node panel = VStack(HorizontalAlignment::leading, 12, std::move(rows));
    panel.padding(12)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(AppTheme::surfaceShade().opacity(0.85))
        .clipShape(Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("downloader.analytics");
    return panel;
}

std::string DownloaderChartsView::rateLabel(double tick) {
    // Infinity and not-a-number have no integer value, so they must be turned away before the cast
    // below; such a tick gets no label.
    if (!std::isfinite(tick)) return {};
    // As a double this literal is 2^63, the first value too large for a signed 64-bit integer.
    // Casting it would be undefined, hence the check comes first and uses >= instead of >.
    if (tick >= 9223372036854775807.0) return DownloaderFormat::speed(std::numeric_limits<std::int64_t>::max());
    // The cast drops the fraction: a tick of 0.4 becomes 0, gives the same text as zero and is
    // left blank by the test below, while a tick of exactly 0 fails tick > 0 and keeps its label.
    const std::string text = DownloaderFormat::speed(static_cast<std::int64_t>(tick));
    // Idle rates put the ticks below the display's 0.01 KB/s: one "0.00 KB/s" at the foot of the
    // axis, not a column of them.
    if (tick > 0 && text == DownloaderFormat::speed(0)) return {};
    return text;
}

ChartSpec DownloaderChartsView::chart(const std::vector<DownloaderSpeedSample>& samples) {
    ChartSpec spec = speedLines(samples, AppTheme::accent(), AppTheme::success());
    // The chart calls this function for its tick texts; it can be a plain function pointer because
    // rateLabel is static.
    spec.yAxis.label = &DownloaderChartsView::rateLabel;
    spec.yName = "方向";
    return spec;
}

Node DownloaderChartsView::body() {
    Node chartNode = Chart(chart(samples_));
    chartNode.frame(FrameLimits{.maxWidth = infinity}).accessibilityIdentifier("downloader.speedChart");
    return chartNode;
}

}  // namespace varnu
