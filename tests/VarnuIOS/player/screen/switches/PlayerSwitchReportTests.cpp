// The player's playback reports against the fake Emby server on two routes: the position rule,
// the Stop guard and its stored record, the order of the chain, and the two reports of a
// committed switch (Stop on the old route, Start on the new one).
#include <nlohmann/json.hpp>

#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/player/screen/EmbyCandidateSwitch.h"
#include "VarnuIOS/player/screen/EmbyPlayerSessionSupport.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"

namespace varnu::testing {
namespace {

using platform::JSON;

class PlayerReportTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        makeModel();
        signIn();
        item.id = "film-1";
        item.name = "The Quiet Harbor";
        source.playSessionID = "ps-1";
        source.mediaSourceID = "ms-1";
        source.method = "DirectPlay";
    }
    EmbyPlaybackReportInput input(std::string event, std::int64_t position, bool paused = false) {
        EmbyPlaybackReportInput in;
        in.session = *model->activeSession();
        in.item = item;
        in.source = source;
        in.event = std::move(event);
        in.positionMilliseconds = position;
        in.isPaused = paused;
        in.audioStreamIndex = -1;
        in.subtitleStreamIndex = 2;
        in.playbackRate = 1.25f;
        return in;
    }
    std::vector<FakeEmbyRequest> reports() {
        std::vector<FakeEmbyRequest> out;
        for (const auto& r : emby.requests())
            if (r.method == "POST" && r.path.starts_with("/Sessions/Playing")) out.push_back(r);
        return out;
    }
    void remember(std::int64_t position) {
        EmbyHistoryEntry entry;
        entry.item = item;
        entry.positionMilliseconds = position;
        entry.durationMilliseconds = 3'600'000;
        model->history = std::vector<EmbyHistoryEntry>{entry};
    }
    EmbyMediaItem item;
    EmbyPlaybackSource source;
};

TEST_F(PlayerReportTest, PositionRule) {
    remember(754'000);
    // A start or a stop before the playback reached its place keeps the server's resume point; a
    // seek the member made to the very start is that start.
    struct Case {
        std::string event;
        std::int64_t position;
        std::int64_t ticks;
    } cases[] = {{"Start", 0, 7'540'000'000},
                 {"Start", 1'000, 10'000'000},
                 {"Start", 999, 7'540'000'000},
                 {"TimeUpdate", 500, 7'540'000'000},
                 {"Seek", 0, 0},
                 {"Seek", 500, 5'000'000}};
    for (const auto& c : cases) {
        emby.clearLog();
        run(sendEmbyPlaybackReport(model, input(c.event, c.position)));
        ASSERT_EQ(reports().size(), 1u);
        EXPECT_EQ(reports()[0].jsonBody()["PositionTicks"], c.ticks) << c.event << " " << c.position;
    }
    model->history = std::vector<EmbyHistoryEntry>{};
    EXPECT_EQ(reportedPositionMilliseconds(*model, item.id, -5), 0);
    EXPECT_EQ(reportedPositionMilliseconds(*model, item.id, 922'337'203'685'478), 922'337'203'685'477);
}

TEST_F(PlayerReportTest, StopGuardAndStoredRecord) {
    run(sendEmbyPlaybackReport(model, input("TimeUpdate", 61'000)));
    auto stop = input("stop", 62'000, true);
    const auto key = EmbyModel::stopKey(stop.session, "ps-1", item.id);
    run(sendEmbyPlaybackReport(model, stop));
    EXPECT_TRUE(model->stoppedPlaybackSessions.contains(key));
    run(sendEmbyPlaybackReport(model, input("Stop", 63'000, true)));
    run(sendEmbyPlaybackReport(model, input("TimeUpdate", 64'000)));
    auto sent = reports();
    ASSERT_EQ(sent.size(), 2u);  // the progress and the one stop; nothing after it
    EXPECT_EQ(sent[1].jsonBody()["SubtitleStreamIndex"], 2);

    // A Stop that fails twice stays stored with its ten members for the retry queue.
    source.playSessionID = "ps-2";
    emby.fail("/Sessions/Playing/Stopped", 500);
    ::testing::internal::CaptureStdout();
    run(sendEmbyPlaybackReport(model, input("Stop", 70'000, true)));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[VarnuPlayback] Stop queued for retry"),
              std::string::npos);
    auto stored = model->pendingStops(*model->activeSession());
    const auto second = EmbyModel::stopKey(*model->activeSession(), "ps-2", item.id);
    ASSERT_TRUE(stored.contains(second));
    JSON record = JSON::parse(stored[second].begin(), stored[second].end());
    EXPECT_EQ(record.size(), 10u);
    EXPECT_EQ(record["AudioStreamIndex"], -1);
    EXPECT_EQ(record["PositionTicks"], 700'000'000);
    EXPECT_EQ(record["IsPaused"], true);
}

TEST_F(PlayerReportTest, ReportsLeaveInQueueOrder) {
    emby.setDelay("/Sessions/Playing", std::chrono::milliseconds(300));
    auto first = platform::spawn(executor, sendEmbyPlaybackReport(model, input("Start", 20'000)));
    auto second = platform::spawn(executor, sendEmbyPlaybackReport(model, input("Seek", 30'000)));
    ASSERT_TRUE(until([&] { return reports().size() == 2; }));
    auto sent = reports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, "/Sessions/Playing");
    EXPECT_EQ(sent[1].jsonBody()["EventName"], "Seek");
}

TEST_F(PlayerReportTest, SwitchCommitStopsOnTheOldRouteAndStartsOnTheNew) {
    model->addRoutes("second", emby.serverURL(1));
    executor.runUntilIdle();
    ASSERT_EQ(model->routes->size(), 2u);
    const EmbyRoute oldRoute = (*model->routes)[0], newRoute = (*model->routes)[1];
    EmbySwitchCommitReports commit;
    commit.oldItem = item;
    commit.newItem = item;
    commit.oldSource = source;
    commit.positionMilliseconds = 500;
    commit.oldPreference.audioStreamIndex = 1;
    commit.oldPreference.playbackRate = 1.5f;
    commit.committedSource = source;
    commit.committedSource.playSessionID = "ps-new";
    commit.resumes = false;
    commit.newPreference.audioStreamIndex = 3;
    commit.oldRoute = oldRoute;
    commit.newRoute = newRoute;
    remember(90'000);
    run(sendSwitchCommitReports(model, commit));
    auto sent = reports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].path, "/Sessions/Playing/Stopped");
    EXPECT_EQ(sent[0].route, 0u);
    EXPECT_EQ(sent[0].jsonBody()["PlaySessionId"], "ps-1");
    EXPECT_EQ(sent[0].jsonBody()["AudioStreamIndex"], 1);
    EXPECT_EQ(sent[0].jsonBody()["PositionTicks"], 900'000'000);  // the history position
    EXPECT_EQ(sent[0].jsonBody()["IsPaused"], true);
    EXPECT_EQ(sent[1].path, "/Sessions/Playing");
    EXPECT_EQ(sent[1].route, 1u);
    EXPECT_EQ(sent[1].jsonBody()["PlaySessionId"], "ps-new");
    EXPECT_EQ(sent[1].jsonBody()["AudioStreamIndex"], 3);
    EXPECT_EQ(sent[1].jsonBody()["IsPaused"], true);  // began paused
    EXPECT_EQ(sent[1].header("X-Emby-Token"), sent[0].header("X-Emby-Token"));

    // The old play session already stopped: no second Stop, the Start still goes.
    emby.clearLog();
    commit.committedSource.playSessionID = "ps-third";
    commit.oldSource.playSessionID = "ps-1";
    commit.resumes = true;
    run(sendSwitchCommitReports(model, commit));
    sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/Sessions/Playing");
    EXPECT_EQ(sent[0].jsonBody()["IsPaused"], false);
}

TEST_F(PlayerReportTest, TheNewPlaySessionsStartLeavesBeforeItsProgress) {
    model->addRoutes("second", emby.serverURL(1));
    executor.runUntilIdle();
    EmbySwitchCommitReports commit;
    commit.oldItem = item;
    commit.newItem = item;
    commit.oldSource = source;
    commit.positionMilliseconds = 120'000;
    commit.committedSource = source;
    commit.committedSource.playSessionID = "ps-new";
    commit.resumes = true;
    commit.oldRoute = (*model->routes)[0];
    commit.newRoute = (*model->routes)[1];
    // The Stop and the history refresh after it take their time; the new playback checkpoints and
    // seeks meanwhile, as soon as the commit has handed it over.
    emby.setDelay("/Sessions/Playing/Stopped", std::chrono::milliseconds(300));
    emby.setDelay("/Users/*/Items/Resume", std::chrono::milliseconds(300));
    auto reports = platform::spawn(executor, sendSwitchCommitReports(model, commit));
    source.playSessionID = "ps-new";
    auto progress = platform::spawn(executor, sendEmbyPlaybackReport(model, input("TimeUpdate", 121'000)));
    auto seek = platform::spawn(executor, sendEmbyPlaybackReport(model, input("Seek", 200'000)));
    ASSERT_TRUE(until([&] { return reports.isFinished() && progress.isFinished() && seek.isFinished(); }));
    std::vector<std::string> order;
    for (const auto& r : this->reports()) {
        order.push_back(r.path == "/Sessions/Playing/Stopped"
                            ? "Stop " + r.jsonBody()["PlaySessionId"].get<std::string>()
                        : r.path == "/Sessions/Playing" ? "Start " + r.jsonBody()["PlaySessionId"].get<std::string>()
                                                        : r.jsonBody()["EventName"].get<std::string>());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Stop ps-1", "Start ps-new", "TimeUpdate", "Seek"}));
}

// A cache whose figures the test sets; clearing it empties them but for a block it could not delete.
struct FigureExtensions : EmbyModelExtensions {
    std::array<std::int64_t, 3> counts{3 * 8'388'608, 1'000, 2'000};
    bool clearedOnce = false;
    void clearLocalPlaybackCache(EmbyModel&) override {
        clearedOnce = true;
        counts = {8'388'608, 0, 0};
    }
    std::optional<std::array<std::int64_t, 3>> localPlaybackCacheCounts(EmbyModel&) override { return counts; }
};

// The model fixture under a suite name of this file's own: the emby library's suites, in the same
// test program, name theirs EmbyModelTest.
class PlayerPrecacheFiguresTest : public EmbyModelTest {};

TEST_F(PlayerPrecacheFiguresTest, LocalPrecacheFiguresFollowTheCache) {
    auto figures = std::make_shared<FigureExtensions>();
    extensions = figures;
    makeModel();
    signIn();  // a sign-in clears the cache as well
    EXPECT_TRUE(figures->clearedOnce);
    figures->clearedOnce = false;
    figures->counts = {3 * 8'388'608, 1'000, 2'000};
    model->localPrecacheState.modify([](auto& state) {
        state.remoteAllowed = false;
        state.remoteMessage = "远程缓存已关闭";
    });
    model->refreshLocalPrecacheCounters();
    EXPECT_EQ(model->localPrecacheState->storedBytes, 3 * 8'388'608);
    EXPECT_EQ(model->localPrecacheState->cacheReadBytes, 1'000);
    EXPECT_EQ(model->localPrecacheState->upstreamReadBytes, 2'000);
    EXPECT_FALSE(model->localPrecacheState->remoteAllowed);  // never touched by the refresh
    EXPECT_EQ(model->localPrecacheState->remoteMessage, "远程缓存已关闭");
    model->signOut();
    EXPECT_TRUE(figures->clearedOnce);
    EXPECT_EQ(model->localPrecacheState->storedBytes, 8'388'608);  // the block it could not delete
    EXPECT_EQ(model->localPrecacheState->cacheReadBytes, 0);
    EXPECT_EQ(*model->noticeMessage, std::optional<std::string>("本地播放缓存已清理"));

    // Without a cache the figures read 0.
    extensions = nullptr;
    auto plain = makeModel();
    plain->refreshLocalPrecacheCounters();
    EXPECT_EQ(plain->localPrecacheState->storedBytes, 0);
}

}  // namespace
}  // namespace varnu::testing
