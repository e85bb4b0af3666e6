// When the downloader screens ask the download client again, on the model's ManualClock: the pane
// refreshes every downloader at once and then 3 s after each pass while it is shown in the active
// scene; nothing while the scene is in the background or the pane is gone; a downloader's task
// list takes over (one refresh per pause, not two loops at once) and hands back when it closes;
// a card pressed as the list stood before the offline notice came or went is still that card.
// Through the UI inspector on the real model against a recording Transmission RPC server.
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/downloadscreens/DownloaderCharts.h"
#include "VarnuIOS/downloadscreens/DownloaderCloudSheet.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/downloadscreens/DownloaderPane.h"
#include "VarnuIOS/downloadscreens/DownloaderServerDetailView.h"
#include "VarnuIOS/downloadscreens/QBInfoTab.h"
#include "tests/VarnuIOS/downloaders/DownloaderModelTestSupport.h"

namespace downloader_screens_refresh_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

class DownloaderScreensRefresh : public ModelTest {
protected:
    void TearDown() override {
        inspector.reset();
        window.reset();
        ModelTest::TearDown();
    }
    void show() {
        window = std::make_unique<Window>(view<DownloaderPane>(), &executor);
        window->environmentObject(model);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    std::size_t passes() const { return fake.calls("session-get").size(); }
    bool until(const std::function<bool()>& condition) {
        return eventually(condition, 20s, [&] {
            executor.runUntilIdle();
            if (inspector) inspector->settle();
        });
    }
    // Waits until `count` passes were made and the next pause is waiting on the clock.
    bool resting(std::size_t count) {
        return executor.runUntil([&] { return passes() == count && clock.pendingTimerCount() == 1; });
    }
    // Nothing more is asked for a while of real time, the clock moved far on meanwhile.
    bool quietAfter(std::size_t count) {
        clock.advance(10s);
        return stillTrueAfter([&] { return passes() == count; }, 100ms, [&] { executor.runUntilIdle(); });
    }

    FakeTransmission fake;
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

}  // namespace

TEST_F(DownloaderScreensRefresh, ThePaneAsksEveryThreeSecondsOnlyWhileItIsShownInTheActiveScene) {
    fake.setTorrents(platform::JSON::array({torrent(1, "a", 4)}));
    makeModelWith(fake);
    const std::size_t start = passes();
    show();
    ASSERT_TRUE(resting(start + 1));  // at once on appearing
    clock.advance(2900ms);
    EXPECT_TRUE(stillTrueAfter([&] { return passes() == start + 1; }, 50ms, [&] { executor.runUntilIdle(); }));
    clock.advance(100ms);
    ASSERT_TRUE(resting(start + 2));

    // In the background the loop stops, and starts again at once when the scene is active again.
    window->setScenePhase(ScenePhase::background);
    inspector->settle();
    EXPECT_TRUE(quietAfter(start + 2));
    window->setScenePhase(ScenePhase::active);
    inspector->settle();
    ASSERT_TRUE(resting(start + 3));

    // A downloader's task list covers the pane: its own loop, one refresh per pause.
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("downloader.card.open.TR-1")));
    ASSERT_TRUE(inspector->findIdentifier("server.sheet"));
    ASSERT_TRUE(resting(start + 4));
    clock.advance(3s);
    ASSERT_TRUE(resting(start + 5));
    clock.advance(3s);
    ASSERT_TRUE(resting(start + 6));

    // Closed: the pane's loop again, refreshing at once.
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("server.back")));
    ASSERT_FALSE(inspector->findIdentifier("server.sheet"));
    ASSERT_TRUE(resting(start + 7));

    // The pane gone: nothing more.
    inspector.reset();
    window.reset();
    EXPECT_TRUE(quietAfter(start + 7));
}

TEST_F(DownloaderScreensRefresh, WithNoDownloaderThePaneAsksNothing) {
    makeModel();
    executor.runUntilIdle();
    show();
    EXPECT_TRUE(inspector->findIdentifier("downloaders.empty"));
    EXPECT_TRUE(quietAfter(0));
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

// The share-ratio field: a figure as the C library reads it, not a number that is no limit at all
// ("nan", "inf"), which would be sent as one; the unset value (-2) then leaves the limit alone.
TEST(DownloaderShareLimitFields, TheRatioTakesOnlyFiniteFigures) {
    const struct {
        const char* typed;
        double ratio;
    } cases[] = {{"1.5", 1.5}, {"+2", 2},     {"-1", -1}, {"0", 0},   {"nan", -2}, {"inf", -2},
                 {"-inf", -2}, {"1e400", -2}, {"", -2},   {" 1", -2}, {"1,5", -2}, {"++1", -2}};
    for (const auto& c : cases) EXPECT_EQ(QBInfoTab::shareLimits(c.typed, "", "").ratio, c.ratio) << c.typed;
    EXPECT_EQ(QBInfoTab::shareLimits("1", "30", "x").seedingMinutes, 30);
    EXPECT_EQ(QBInfoTab::shareLimits("1", "30", "x").inactiveMinutes, -2);
}

// The speed chart's rate axis: an idle downloader's ticks (fractions of a byte per second) read as
// one "0.00 KB/s" at the foot, never a column of equal labels.
TEST(DownloaderSpeedChartAxis, TicksBelowTheDisplaysPrecisionAreLeftUnlabelled) {
    std::vector<std::string> labels;
    for (double tick : chartTicks(0, 0)) labels.push_back(DownloaderChartsView::rateLabel(tick));
    EXPECT_EQ(labels, (std::vector<std::string>{"0.00 KB/s", "", "", "", "", ""}));
    EXPECT_EQ(DownloaderChartsView::rateLabel(2048), "2.00 KB/s");
    EXPECT_EQ(DownloaderChartsView::rateLabel(std::nan("")), "");
}

TEST_F(DownloaderScreensRefresh, ABatchActionChangesOnlyTheSelectedTasksTheListShows) {
    fake.setTorrents(platform::JSON::array({torrent(1, "alpha", 4), torrent(2, "bravo", 6), torrent(3, "charlie", 4)}));
    makeModelWith(fake);
    show();
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("downloader.card.open.TR-1")));
    ASSERT_TRUE(until([&] { return inspector->findIdentifier("task.card.3").has_value(); }));
    ASSERT_TRUE(inspector->longPress(inspector->byIdentifier("task.card.1")));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("task.card.2")));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("task.card.3")));
    ASSERT_EQ(model->selectedTaskIDs.get(), (std::set<std::string>{"1", "2", "3"}));
    // The filter hides the seeding task while it stays selected: the header counts the two shown,
    // and the pause goes to those two alone.
    model->statusFilter = DownloadFilterStatus::downloading;
    inspector->settle();
    ASSERT_FALSE(inspector->findIdentifier("task.card.2"));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("server.selectedCount")), "已选 2");
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("server.batch")));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("server.batch.pause")));
    ASSERT_TRUE(until([&] { return !fake.calls("torrent-stop").empty(); }));
    EXPECT_EQ(fake.calls("torrent-stop").back()["arguments"], platform::JSON::parse(R"({"ids":[1,3]})"));
}

// A press reaches the window after the acts before it, named as the page showed the card then:
// a card pressed as the list stood before the offline notice came above it (or went again with
// the next good refresh) is still that card, and the press is taken.
TEST_F(DownloaderScreensRefresh, ACardPressedAsTheListStoodBeforeTheOfflineNoticeCameOrWentIsTaken) {
    fake.setTorrents(platform::JSON::array({torrent(1, "alpha", 4), torrent(2, "bravo", 6), torrent(3, "charlie", 4)}));
    makeModelWith(fake);
    show();
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("downloader.card.open.TR-1")));
    ASSERT_TRUE(until([&] { return inspector->findIdentifier("task.card.3").has_value() && !model->busy.get(); }));
    ASSERT_TRUE(until([&] { return clock.pendingTimerCount() == 1; }));
    const NodeRef first = inspector->byIdentifier("task.card.1");
    const NodeRef second = inspector->byIdentifier("task.card.2");
    fake.setFailing(true);
    clock.advance(3s);
    ASSERT_TRUE(until([&] { return inspector->findIdentifier("server.offline").has_value(); }));
    EXPECT_TRUE(inspector->longPress(first));
    EXPECT_TRUE(inspector->tap(second));
    EXPECT_EQ(model->selectedTaskIDs.get(), (std::set<std::string>{"1", "2"}));

    ASSERT_TRUE(until([&] { return clock.pendingTimerCount() == 1; }));
    const NodeRef third = inspector->byIdentifier("task.card.3");
    fake.setFailing(false);
    clock.advance(3s);
    ASSERT_TRUE(until([&] { return !inspector->findIdentifier("server.offline").has_value(); }));
    EXPECT_TRUE(inspector->tap(third));
    EXPECT_TRUE(inspector->tap(first));
    EXPECT_EQ(model->selectedTaskIDs.get(), (std::set<std::string>{"2", "3"}));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("server.selectedCount")), "已选 2");
}

// The task list's refresh button turns into a spinner while each 3 s refresh of its loop runs,
// and back when the refresh has ended.
TEST_F(DownloaderScreensRefresh, TheListsRefreshButtonSpinsWhileTheLoopRefreshes) {
    fake.setTorrents(platform::JSON::array({torrent(1, "alpha", 4)}));
    makeModelWith(fake);
    show();
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("downloader.card.open.TR-1")));
    ASSERT_TRUE(
        until([&] { return inspector->findIdentifier("task.card.1").has_value() && !model->refreshing.get(); }));
    auto spinning = [&] {
        const Element& button = inspector->element(inspector->byIdentifier("server.refresh"));
        std::vector<const Element*> open{&button};
        while (!open.empty()) {
            const Element* e = open.back();
            open.pop_back();
            if (e->kind() == NodeKind::progressView) return true;
            for (const auto& child : e->children) open.push_back(child.get());
        }
        return false;
    };
    ASSERT_TRUE(until([&] { return clock.pendingTimerCount() == 1; }));
    EXPECT_FALSE(spinning());
    fake.hold();
    clock.advance(3s);
    ASSERT_TRUE(until([&] { return fake.waiting() == 1; }));
    EXPECT_TRUE(spinning());
    EXPECT_TRUE(inspector->findIdentifier("task.card.1"));
    fake.release();
    ASSERT_TRUE(until([&] { return !model->refreshing.get(); }));
    EXPECT_FALSE(spinning());
}

// Select all takes exactly the tasks the list shows (a selected one the filter hides is dropped),
// empties the selection once they are all chosen, and over an empty list chooses nothing.
TEST_F(DownloaderScreensRefresh, SelectAllChoosesExactlyTheTasksTheListShows) {
    fake.setTorrents(platform::JSON::array({torrent(1, "alpha", 4), torrent(2, "bravo", 6), torrent(3, "charlie", 4)}));
    makeModelWith(fake);
    show();
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("downloader.card.open.TR-1")));
    ASSERT_TRUE(until([&] { return inspector->findIdentifier("task.card.3").has_value(); }));
    ASSERT_TRUE(inspector->longPress(inspector->byIdentifier("task.card.2")));
    ASSERT_EQ(model->selectedTaskIDs.get(), (std::set<std::string>{"2"}));
    model->statusFilter = DownloadFilterStatus::downloading;  // hides the seeding task 2
    inspector->settle();
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("server.selectAll")));
    EXPECT_EQ(model->selectedTaskIDs.get(), (std::set<std::string>{"1", "3"}));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("server.selectedCount")), "已选 2");
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("server.selectAll")));
    EXPECT_TRUE(model->selectedTaskIDs->empty());

    model->selectedTaskIDs = std::set<std::string>{"2"};
    model->query = std::string("nothing of that name");
    inspector->settle();
    ASSERT_TRUE(inspector->findIdentifier("server.empty"));
    DownloaderServerDetailView::selectAll(*model, model->visibleTasks("TR-1"));
    EXPECT_TRUE(model->selectedTaskIDs->empty());
}

// The cloud copies never show an address their owner hid.
TEST(DownloaderCloudLines, AHiddenAddressStaysHidden) {
    CloudDownloaderConfig copy;
    copy.kind = DownloaderKind::transmission;
    copy.url = "http://192.168.1.9:9091";
    EXPECT_EQ(DownloaderCloudSheet::detailLine(copy), "Transmission · http://192.168.1.9:9091");
    copy.hideURL = true;
    EXPECT_EQ(DownloaderCloudSheet::detailLine(copy), "Transmission · 服务器地址已隐藏");
}

// A server-given title becomes one plain file name: no folder, no parent step, no control bytes.
TEST(DownloaderExportNames, TitlesBecomeOneSafeFileName) {
    const struct {
        const char* title;
        const char* name;
    } cases[] = {{"Film.2024", "Film.2024.torrent"},
                 {"a/b:c\\d", "a-b-c-d.torrent"},
                 {"../../etc/passwd", "-..-etc-passwd.torrent"},
                 {"..", ".torrent"},
                 {"x\r\ny\x01\x7f", "xy.torrent"},
                 {"", ".torrent"}};
    for (const auto& c : cases) EXPECT_EQ(DownloaderLook::exportFileName(c.title), c.name) << c.title;
}

}  // namespace downloader_screens_refresh_tests
