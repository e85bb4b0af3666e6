// End to end in Chromium: a chart fills the width its frame gives it, at a phone's width and a
// tablet's, its lines reaching across the plot and its bars spread over it, the margins keeping
// room for the rate labels.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Chart.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/ServedScreenshot.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"

namespace chart_drawing_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::HeadlessChromium;

class Charts : public View {
public:
    Node body() override {
        ChartSpec trend;
        trend.series.push_back(
            {"下载", ChartSeries::Mark::line, Color::rgb(0x00758A), {{0, "", 10}, {60, "", 40}, {120, "", 25}}});
        trend.series.push_back({"上传", ChartSeries::Mark::line, Color::rgb(0x18734F), {{0, "", 5}, {120, "", 15}}});
        Node lines = Chart(trend);
        lines.frame(std::nullopt, 170).accessibilityIdentifier("trend");
        ChartSpec categories;
        categories.legendVisible = false;
        categories.series.push_back(
            {"下载", ChartSeries::Mark::bar, Color::rgb(0x00758A), {{0, "电影", 10}, {0, "剧集", 5}, {0, "音乐", 7}}});
        Node bars = Chart(categories);
        bars.frame(std::nullopt, 120).accessibilityIdentifier("categories");
        return VStack(HorizontalAlignment::leading, 20, {lines, bars}).padding(20);
    }
};

TEST(ChartDrawingEndToEnd, AChartFillsTheWidthItsFrameGivesIt) {
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        json boxes;
        ASSERT_NO_FATAL_FAILURE(varnu::testing::lookAtServedView(
            std::make_shared<Charts>(), "Charts", width, height, "chart-drawing-" + std::to_string(width) + ".png",
            [](HeadlessChromium& browser) {
                if (!browser.waitFor("!!document.querySelector('[data-testid=\"categories\"] svg rect')"))
                    throw std::runtime_error("no chart was drawn");
                return browser.evaluate(
                    "(function(){function b(e){const r=e.getBoundingClientRect();return {x:r.left,w:r.width};}"
                    "const t=document.querySelector('[data-testid=\"trend\"]'),"
                    "c=document.querySelector('[data-testid=\"categories\"]');"
                    "const bars=Array.from(c.querySelectorAll('svg rect')).map(b);"
                    "return "
                    "{root:document.getElementById('root').getBoundingClientRect().width,trend:b(t),lines:Array.from(t."
                    "querySelectorAll('svg polyline')).map(b),"
                    "categories:b(c),bars:bars};})()");
            },
            boxes));

        // The frames take the window's width inside the padding.
        const double trendX = boxes["trend"]["x"], trendW = boxes["trend"]["w"],
                     inside = boxes["root"].get<double>() - 40;
        EXPECT_NEAR(trendW, inside, 1) << width;
        EXPECT_NEAR(boxes["categories"]["w"].get<double>(), inside, 1) << width;
        // The longer line runs from the left margin (the rate labels' room) to the right one.
        const json& line = boxes["lines"][0];
        EXPECT_NEAR(line["x"].get<double>() - trendX, 64, 2) << width;
        EXPECT_NEAR(line["x"].get<double>() + line["w"].get<double>(), trendX + trendW - 8, 2) << width;
        // The bars share the plot: the last ends a fifth of its slot before the right margin.
        ASSERT_EQ(boxes["bars"].size(), 3u);
        const double catX = boxes["categories"]["x"], catW = boxes["categories"]["w"];
        const double slot = (catW - 64 - 8) / 3;
        const json& last = boxes["bars"][2];
        EXPECT_NEAR(last["x"].get<double>() + last["w"].get<double>(), catX + catW - 8 - slot * 0.2, 2) << width;
        EXPECT_NEAR(last["w"].get<double>(), slot * 0.6, 2) << width;
    }
}

}  // namespace chart_drawing_end_to_end_tests
