// The downloader cards' badges at a phone's size (430 × 932), judged by Chromium's own layout of the
// rendered cards: every badge stands inside its card, a badge of the app's own short words (the
// online state, the default mark, a task's state) is never cut, and a long group or version gives
// way with an ellipsis rather than pushing the others out of the card.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/downloadscreens/DownloaderCharts.h"
#include "VarnuIOS/downloadscreens/DownloaderServerCardView.h"
#include "VarnuIOS/downloadscreens/DownloaderTaskCard.h"
#include "tests/VarnuIOS/downloaders/DownloaderModelTestSupport.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace downloader_cards_layout_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;

// The capsules inside the card with the identifier (a badge's drawn background, or a box cut to
// one): each one's box, its text, whether the text is cut on its line, whether a box around it that
// clips (up to the card) cuts any of it away, and the card's box.
std::string badgesOf(const std::string& card) {
    return R"JS((function(){
  const outer=e=>{const id=e.dataset.id;while(e.parentElement&&(e.parentElement.dataset.id||'').startsWith(id+':w'))e=e.parentElement;return e;};
  const c=outer(document.querySelector('[data-testid=")JS" +
           card + R"JS("]')),k=c.getBoundingClientRect();
  const capsules=[...c.querySelectorAll('*')].filter(e=>getComputedStyle(e).borderTopLeftRadius==='9999px')
    .map(e=>e.classList.contains('shape')?e.parentElement:e).filter(b=>b.querySelector('.text'));
  const badges=capsules.map(b=>{
    const r=b.getBoundingClientRect(),t=b.querySelector('.text');let clipped=false;
    for(let a=b.parentElement;a&&c.contains(a);a=a.parentElement){if(getComputedStyle(a).overflowX==='visible')continue;
      const q=a.getBoundingClientRect();if(r.left<q.left-0.5||r.right>q.right+0.5||r.top<q.top-0.5||r.bottom>q.bottom+0.5)clipped=true;}
    return {text:t.textContent,cut:t.scrollWidth>t.clientWidth+1,left:r.left,right:r.right,top:r.top,bottom:r.bottom,clipped};});
  return {left:k.left,right:k.right,top:k.top,bottom:k.bottom,badges};})())JS";
}

class DownloaderCardsLayout : public ModelTest {};

TEST_F(DownloaderCardsLayout, EveryBadgeStandsInsideItsCardAndTheShortOnesAreNeverCut) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    FakeTransmission fake;
    makeModelWith(fake);
    struct Case {
        const char* name;
        std::string group, version, category;
        std::vector<std::string> whole;  // the badges shown uncut
    };
    const std::vector<Case> cases{
        {"a long group and version",
         "客厅里的 NAS 下载器分组",
         "4.0.6 (38c164933e)",
         "纪录片·特别长的分类名字",
         {"在线", "默认", "下载中"}},
        {"short ones", "家里", "v4.6.7", "电影", {"在线", "默认", "家里", "v4.6.7", "下载中", "电影"}},
    };
    HeadlessChromium browser(430, 932);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DownloaderServer server = model->servers->front();
        server.config.name = "NAS TR 客厅里那台名字很长的下载器";
        // A long address is cut in the column beside the speeds, as a long name is.
        if (c.group.size() > 10) server.config.url = "http://nas-living-room.home.example.net:9091/transmission/rpc";
        server.config.group = c.group;
        server.version = c.version;
        DownloadTask task;
        task.id = "t1";
        task.title = "Far.Show.2024.S01E01.1080p.WEB-DL.mkv";
        task.status = DownloadTaskStatus::downloading;
        task.category = c.category;
        task.addedAtSeconds = 1767225600;
        Window window(VStack(HorizontalAlignment::leading, 16,
                             {view<DownloaderServerCardView>(
                                  server, [] {}, [] {}),
                              view<DownloaderTaskCard>(task, false,
                                                       Binding<std::optional<DownloadTask>>::constant(std::nullopt),
                                                       Binding<bool>::constant(false), Binding<bool>::constant(false)),
                              Spacer()})
                          .padding(20),
                      &executor);
        window.environmentObject(model);
        Inspector inspector(window, [&] { executor.runUntilIdle(); });
        inspector.settle();
        browser.show(HtmlRenderer::renderPage(window, "cards"));
        std::printf("[cards] %s\n", page::screenshot(browser, std::string("downloader-cards-") +
                                                                  (c.group.size() > 10 ? "long" : "short"))
                                        .c_str());

        const std::string id = server.config.id;
        const json address = browser.evaluate(
            "(function(){const a=document.querySelector('[data-testid=\"downloader.card.address." + id +
            "\"]'),s=document.querySelector('[data-testid=\"downloader.card.speeds." + id +
            "\"]');if(!a||!s)return null;const r=a.getBoundingClientRect(),q=s.getBoundingClientRect();"
            "return {right:r.right,top:r.top,speeds:q.left,speedsBottom:q.bottom,cut:a.scrollWidth>a.clientWidth+1};"
            "})()");
        ASSERT_TRUE(address.is_object());
        // Beside the speeds (a wide card) or on a line of its own under them (a phone's).
        EXPECT_TRUE(address["right"].get<double>() <= address["speeds"].get<double>() ||
                    address["top"].get<double>() >= address["speedsBottom"].get<double>())
            << "the address runs under the speeds " << address.dump();
        if (c.group.size() > 10) {
            EXPECT_TRUE(address["cut"].get<bool>()) << address.dump();
        }
        std::vector<std::string> seen;
        for (const std::string& card : {"downloader.card." + id, std::string("task.card.t1")}) {
            const json found = browser.evaluate(badgesOf(card));
            ASSERT_GE(found["badges"].size(), 2u) << card << " " << found.dump();
            for (const json& badge : found["badges"]) {
                const std::string text = badge["text"].get<std::string>();
                EXPECT_GE(badge["left"].get<double>(), found["left"].get<double>() - 0.5) << text;
                EXPECT_LE(badge["right"].get<double>(), found["right"].get<double>() + 0.5)
                    << text << " runs past its card " << found.dump();
                EXPECT_LE(badge["bottom"].get<double>(), found["bottom"].get<double>() + 0.5) << text;
                EXPECT_FALSE(badge["clipped"].get<bool>()) << text << " is clipped " << found.dump();
                if (std::find(c.whole.begin(), c.whole.end(), text) != c.whole.end()) {
                    EXPECT_FALSE(badge["cut"].get<bool>()) << text << " is cut " << found.dump();
                }
                seen.push_back(text);
            }
        }
        for (const std::string& text : c.whole)
            EXPECT_NE(std::find(seen.begin(), seen.end(), text), seen.end()) << "no badge " << text;
    }
}

// The speed chart of a member in Beijing, drawn in Chromium: the times along the bottom are the
// member's own (the device's zone), not UTC's eight hours behind.
TEST_F(DownloaderCardsLayout, TheSpeedChartTellsTheTimeOfTheDevicesZone) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::optional<std::string> zoneBefore;
    if (const char* before = std::getenv("TZ")) zoneBefore = before;
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    struct ZoneBack {
        std::optional<std::string>& before;
        ~ZoneBack() {
            if (before) ::setenv("TZ", before->c_str(), 1);
            else ::unsetenv("TZ");
            ::tzset();
        }
    } zoneBack{zoneBefore};

    // 2026-01-01 06:13 UTC on, a sample a minute for an hour: 14:13 to 15:13 in Beijing.
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'767'247'980));
    std::vector<DownloaderSpeedSample> samples;
    for (int minute = 0; minute <= 60; ++minute)
        samples.push_back({start + std::chrono::minutes(minute), 1'048'576 + minute * 40'000, 262'144});
    HeadlessChromium browser(430, 932);
    Window window(VStack(HorizontalAlignment::leading, 16, {view<DownloaderChartsView>(samples), Spacer()}).padding(20),
                  &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    inspector.settle();
    browser.show(HtmlRenderer::renderPage(window, "chart"));
    std::printf("[chart] %s\n", page::screenshot(browser, "downloader-speed-chart-beijing").c_str());
    const json texts = browser.evaluate("[...document.querySelectorAll('svg text')].map(t=>t.textContent)");
    std::vector<std::string> shown;
    for (const json& text : texts) shown.push_back(text.get<std::string>());
    for (const char* time : {"14:13", "14:43", "15:13"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), time), shown.end()) << time << " not in " << texts.dump();
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "06:13"), shown.end()) << texts.dump();
}

}  // namespace downloader_cards_layout_end_to_end_tests
