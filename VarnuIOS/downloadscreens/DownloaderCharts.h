#pragma once
// The two read-only views of a downloader's transfer figures, drawn as SVG charts in the page:
//  - DownloaderAnalyticsPanel: one downloader's totals (all time, this run), its current rates by
//    category as stacked bars (the first eight) and its short speed trend (from two samples on);
//    the server card shows it while the model's analytics switch is on;
//  - DownloaderChartsView: a list of speed samples as a download and an upload line over a
//    labelled rate axis with grid lines and a legend; the filter sheet shows the selected
//    downloader's history with it.
// Plain views of the values they are made with: no state, no model. Main executor only.
#include <vector>

#include "Platform/UI/Chart.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloaderAnalytics.h"
#include "VarnuIOS/downloaders/DownloaderSpeedSample.h"

namespace varnu {

class DownloaderAnalyticsPanel : public platform::ui::View {
public:
    static constexpr std::size_t categoryLimit = 8;

    explicit DownloaderAnalyticsPanel(DownloaderAnalytics analytics) : analytics_(std::move(analytics)) {}
    platform::ui::Node body() override;

    // The category bars: the first eight categories, download then upload, stacked per label.
    static platform::ui::ChartSpec categoryChart(const DownloaderAnalytics& analytics);
    // The short trend: a download and an upload line, no rate axis, no legend.
    static platform::ui::ChartSpec trendChart(const std::vector<DownloaderSpeedSample>& samples);

private:
    DownloaderAnalytics analytics_;
};

class DownloaderChartsView : public platform::ui::View {
public:
    explicit DownloaderChartsView(std::vector<DownloaderSpeedSample> samples) : samples_(std::move(samples)) {}
    platform::ui::Node body() override;

    // Every sample one point of each line ("方向": "下载", "上传"), the rate axis at the leading edge
    // labelled with DownloaderFormat::speed, the dates along the bottom, the legend shown.
    static platform::ui::ChartSpec chart(const std::vector<DownloaderSpeedSample>& samples);
    // The rate axis' label of a tick: the tick as whole bytes per second ("1.50 KB/s").
    static std::string rateLabel(double tick);

private:
    std::vector<DownloaderSpeedSample> samples_;
};

}  // namespace varnu
