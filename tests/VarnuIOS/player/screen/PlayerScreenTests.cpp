// The player screen on the scriptable engine, against the fake Emby server: where a start loads,
// what it sends, how it follows the engine, the background and foreground, the end of playback,
// the remembered version and the order of the reports the server receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/player/screen/EmbyBufferedTimelineSlider.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/player/screen/PlayerGestureHUD.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using namespace platform::ui;
using nlohmann::json;

// An engine whose load waits until the test opens its gate (a clock of its own). Stopped while it
// waits, its load ends as the engine's does: cancelled, unless it is told to finish regardless.
class GatedEngine : public FakePlaybackEngine {
public:
    explicit GatedEngine(platform::ManualClock* gate) : gate_(gate) {}
    bool loadInFlight = false;
    bool finishesDespiteStop = false;
    platform::Task<void> load(std::string url, std::optional<double> start, halvex::LoadOptions options,
                              std::optional<std::int32_t> audioIndex, std::optional<int> title) override {
        stopped_ = false;
        loadInFlight = true;
        co_await platform::sleepFor(*gate_, std::chrono::hours(1));
        loadInFlight = false;
        if (stopped_ && !finishesDespiteStop) throw platform::CancellationError();
        co_await FakePlaybackEngine::load(std::move(url), start, std::move(options), audioIndex, title);
    }
    void stop(bool reset) override {
        stopped_ = true;
        ready = false;
        FakePlaybackEngine::stop(reset);
    }

private:
    platform::ManualClock* gate_;
    bool stopped_ = false;
};

class PlayerScreenTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        recordFakeEngines(engines);
        addFilm("film-9", "Harbor Lights", "ms-9", "ps-9");
        makeModel();
        signIn();
    }

    // Makes the engines count themselves in the number returned (which they do not own): a test
    // tells from it that every engine the screen made has gone.
    std::shared_ptr<int> countEngines() {
        auto count = std::make_shared<int>(0);
        class CountedEngine : public FakePlaybackEngine {
        public:
            explicit CountedEngine(std::shared_ptr<int> count) : count_(std::move(count)) { ++*count_; }
            ~CountedEngine() override { --*count_; }

        private:
            std::shared_ptr<int> count_;
        };
        HalvexPlaybackController::setEngineFactory([this, count] {
            auto engine = std::make_unique<CountedEngine>(count);
            engines.push_back(engine.get());
            return engine;
        });
        return count;
    }

    void TearDown() override {
        inspector.reset();
        window.reset();
        executor.runUntilIdle();
        // Every task the screen started (its reports, the model's refresh after a Stop, its chrome's
        // waits) ends once the window is gone: wait for that, not for a spell of quiet, so none
        // resumes in the next test with this test's settings freed, and none is left holding the
        // screen, its controller and the model when this test's executor, clock and server go.
        EXPECT_TRUE(tasksEnd()) << tasksRunning() << " tasks of the screen still running after its window went";
        HalvexPlaybackController::setEngineFactory({});
        EmbyModelTest::TearDown();
    }

    void addFilm(const std::string& id, const std::string& name, const std::string& mediaSource,
                 const std::string& playSession) {
        emby.addItem(json{{"Id", id}, {"Name", name}, {"Type", "Movie"}, {"Container", "mkv"},
                          {"Path", "/media/films/" + id + ".mkv"}, {"RunTimeTicks", 36000000000LL}});
        emby.setPlaybackInfo(id, json{{"PlaySessionId", playSession},
                                      {"MediaSources", json::array({json{{"Id", mediaSource},
                                                                         {"Path", "/media/films/" + id + ".mkv"},
                                                                         {"Container", "mkv"},
                                                                         {"Name", "MKV"},
                                                                         {"SupportsDirectPlay", true},
                                                                         {"DirectStreamUrl", "/videos/" + id +
                                                                                                 "/stream.mkv?Static=true"}}})}});
    }

    EmbyMediaItem itemOf(const std::string& id) {
        EmbyMediaItem item;
        item.id = id;
        item.name = "Harbor Lights";
        item.type = "Movie";
        item.container = "mkv";
        item.path = "/media/films/" + id + ".mkv";
        return item;
    }

    void open(const EmbyMediaItem& item, std::optional<std::int64_t> resume = std::nullopt, bool memory = false,
              bool remember = false) {
        Node root = view<EmbyPlayerView>(item, resume, memory, remember);
        screen = std::dynamic_pointer_cast<EmbyPlayerView>(root.data().view);
        root.environmentObject(model);
        window = std::make_unique<Window>(std::move(root), &executor);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    bool settleUntil(const std::function<bool()>& condition) {
        return until([&] {
            inspector->settle();
            return condition();
        });
    }
    std::optional<std::string> screenAttribute(const std::string& name) {
        auto ref = inspector->findIdentifier("player.screen");
        if (!ref) return std::nullopt;
        for (const auto& m : inspector->element(*ref).node->modifiers) {
            if (m.kind == ModifierKind::attribute && m.name == name) return m.value;
        }
        return std::nullopt;
    }
    // The playback reports the server received, as "<event>@<ms>[ paused]".
    std::vector<std::string> reports() {
        std::vector<std::string> out;
        for (const auto& request : emby.requests()) {
            if (request.method != "POST" || !request.path.starts_with("/Sessions/Playing")) continue;
            const json body = request.jsonBody();
            std::string event = request.path == "/Sessions/Playing"           ? "Start"
                                : request.path == "/Sessions/Playing/Stopped" ? "Stop"
                                                                               : body.value("EventName", "?");
            const std::int64_t ms = body.value("PositionTicks", std::int64_t{0}) / 10000;
            out.push_back(event + "@" + std::to_string(ms) + (body.value("IsPaused", false) ? " paused" : ""));
        }
        return out;
    }
    bool started() { return screenAttribute("loading") == std::optional<std::string>("false"); }
    // The engine publishes a new state (on the main executor, as the engine does).
    void publish(FakePlaybackEngine& engine, halvex::PlaybackState state, double time) {
        engine.stateValue = state;
        engine.time = time;
        executor.enqueue([&engine] { engine.changed(); });
        inspector->settle();
    }

    std::vector<FakePlaybackEngine*> engines;
    std::weak_ptr<EmbyPlayerView> screen;  // the screen last opened
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

TEST_F(PlayerScreenTest, StartsAtTheHistoryPositionAtTheSeriesRateAndReportsStart) {
    model->history = std::vector<EmbyHistoryEntry>{{itemOf("film-9"), 754000, 3600000, 1, true}};
    EmbyContentPlaybackPreference stored;
    stored.audioStreamIndex = 3;
    stored.playbackRate = 1.25f;
    stored.videoGravity = "fill";
    EmbyContentPreferenceStore{&model->defaults()}.save(stored, "film-9");

    open(itemOf("film-9"));
    ASSERT_TRUE(settleUntil([&] { return started() && reports().size() == 1; }));
    ASSERT_EQ(engines.size(), 1u);
    FakePlaybackEngine& engine = *engines[0];
    ASSERT_EQ(engine.loads.size(), 1u);
    EXPECT_EQ(engine.loads[0].startPosition, std::optional<double>(754.0));
    EXPECT_EQ(engine.loads[0].audioSourceStreamIndex, std::optional<std::int32_t>(3));
    EXPECT_NE(engine.loads[0].url.find("/Videos/film-9/stream.mkv"), std::string::npos) << engine.loads[0].url;
    EXPECT_EQ(engine.loads[0].options.httpHeaders.at("X-Emby-Token"), "token-alice");
    EXPECT_FALSE(engine.loads[0].options.nativeRemoteHLS);
    EXPECT_TRUE(engine.loads[0].options.autoplay);
    // Gravity before the load, then the rate and play.
    std::vector<std::string> calls = engine.calls;
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("gravity fill"), static_cast<long>(calls.size()));
    EXPECT_LT(at("rate 1.250000"), at("play"));
    EXPECT_EQ(screenAttribute("position"), std::optional<std::string>("754000"));
    EXPECT_EQ(reports(), (std::vector<std::string>{"Start@754000"}));
    const json start = emby.requestsFor("POST", "/Sessions/Playing").at(0).jsonBody();
    EXPECT_EQ(start["ItemId"], "film-9");
    EXPECT_EQ(start["MediaSourceId"], "ms-9");
    EXPECT_EQ(start["PlaySessionId"], "ps-9");
    EXPECT_EQ(start["AudioStreamIndex"], 3);
    EXPECT_FLOAT_EQ(start["PlaybackRate"].get<float>(), 1.25f);
}

// A window that goes with the player on screen takes the player with it, as a close does: the
// engine is stopped, the server hears the end, and the screen, its controller and the engine are
// freed. (Told nothing, the screen kept all of them, the engine playing, while the chrome's wait to
// hide itself held it: for ever on a clock that stands, as here.)
TEST_F(PlayerScreenTest, AWindowThatGoesWithThePlayerOnScreenEndsAndFreesThePlayer) {
    const auto engineCount = countEngines();
    open(itemOf("film-9"));
    ASSERT_TRUE(settleUntil([&] { return started() && reports().size() == 1; }));
    ASSERT_EQ(*engineCount, 1);
    std::weak_ptr<HalvexPlaybackController> controller = screen.lock()->activeController();
    ASSERT_FALSE(controller.expired());
    auto journal = std::make_shared<std::vector<std::string>>();
    engines.at(0)->journal = journal;

    inspector.reset();
    window.reset();
    // The engine stops as the window goes, before anything else runs.
    EXPECT_NE(std::find(journal->begin(), journal->end(), "stop"), journal->end()) << "the engine was never stopped";
    EXPECT_TRUE(until([&] { return screen.expired() && controller.expired() && *engineCount == 0; }))
        << "screen " << (screen.expired() ? "freed" : "kept") << ", controller "
        << (controller.expired() ? "freed" : "kept") << ", engines kept: " << *engineCount;
    ASSERT_TRUE(until([&] { return reports().size() == 2; })) << reports().size();
    EXPECT_EQ(reports().back().rfind("Stop@", 0), 0u) << reports().back();
    engines.clear();
}

TEST_F(PlayerScreenTest, TheOpenersPositionWinsAndASoftwareRouteIsRefused) {
    recordFakeEngines(engines,
                      [](FakePlaybackEngine& engine) { engine.routeAfterLoad = halvex::VideoRoute::software; });
    model->history = std::vector<EmbyHistoryEntry>{{itemOf("film-9"), 754000, 3600000, 1, true}};
    open(itemOf("film-9"), 120000);
    ASSERT_TRUE(settleUntil([&] { return inspector->findIdentifier("player.alert.close").has_value(); }));
    FakePlaybackEngine& engine = *engines.at(0);
    EXPECT_EQ(engine.loads.at(0).startPosition, std::optional<double>(120.0));
    EXPECT_NE(std::find(engine.calls.begin(), engine.calls.end(), "stop"), engine.calls.end());
    EXPECT_TRUE(inspector->hasText(std::string("HalvexEngine 播放失败：") +
                                   HalvexPlaybackController::softwareRouteRefusal));
    EXPECT_EQ(screenAttribute("loading"), std::optional<std::string>("false"));
    EXPECT_TRUE(reports().empty());
}

TEST_F(PlayerScreenTest, PlayingPausingBackgroundAndEndReportInOrder) {
    open(itemOf("film-9"));
    ASSERT_TRUE(settleUntil([&] { return started() && reports().size() == 1; }));
    FakePlaybackEngine& engine = *engines.at(0);
    engine.length = 3600;
    publish(engine, halvex::PlaybackState::playing(), 5);
    // Under 10 s: no checkpoint yet. Playing on past 10 s: the first one; then paused: one at once.
    publish(engine, halvex::PlaybackState::playing(), 42);
    publish(engine, halvex::PlaybackState::paused(), 45.5);
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 3; }))
        << screenAttribute("position").value_or("-") << " " << reports().size() << " " << model->history->size();
    EXPECT_EQ(reports().back(), "TimeUpdate@45500 paused");
    EXPECT_EQ(model->history->front().positionMilliseconds, 45500);

    // Into the background while playing: a checkpoint and a pause; back: played again in place.
    publish(engine, halvex::PlaybackState::playing(), 50);
    window->setScenePhase(ScenePhase::background);
    inspector->settle();
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 4; }));
    EXPECT_EQ(engine.calls.back(), "pause");
    window->setScenePhase(ScenePhase::active);
    inspector->settle();
    clock.advance(300ms);
    ASSERT_TRUE(settleUntil([&] { return engine.calls.back() == "play"; }));
    publish(engine, halvex::PlaybackState::playing(), 55);
    clock.advance(4s);
    inspector->settle();
    EXPECT_EQ(engine.loads.size(), 1u);  // the picture moved: no restart

    // The end: "Stop" at the duration, once; nothing after it.
    publish(engine, halvex::PlaybackState::ended(), 3600);
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 5; }));
    EXPECT_EQ(reports(), (std::vector<std::string>{"Start@0", "TimeUpdate@42000", "TimeUpdate@45500 paused",
                                                   "TimeUpdate@50000", "Stop@3600000 paused"}));
    // After its Stop the play sends nothing more; the history still follows.
    publish(engine, halvex::PlaybackState::paused(), 100);
    clock.advance(31s);
    publish(engine, halvex::PlaybackState::playing(), 130);
    publish(engine, halvex::PlaybackState::paused(), 140);
    inspector->settle();
    EXPECT_EQ(reports().size(), 5u);
}

// Back from the background, a film whose picture does not move within 4 s of its play is started
// again (a Stop, then a new load), unless a page of the window is still bringing its picture back (a
// page opened anew after the one that showed it crashed, loading the film into its element): that
// film has not stalled however long the page takes, and the 4 s count from when the page holds it.
// (A page slow to load the film on a busy machine had it started again in a new session.)
TEST_F(PlayerScreenTest, AFilmBackFromTheBackgroundIsStartedAgainOnlyWhenItsPictureStandsOnceItsPageHoldsIt) {
    open(itemOf("film-9"));
    ASSERT_TRUE(settleUntil([&] { return started() && reports().size() == 1; }));
    FakePlaybackEngine& engine = *engines.at(0);
    engine.length = 3600;
    publish(engine, halvex::PlaybackState::playing(), 50);
    const auto loads = [&] {
        std::size_t n = 0;
        for (auto* e : engines) n += e->loads.size();
        return n;
    };
    const auto stopped = [&] {
        const auto sent = reports();
        return std::any_of(sent.begin(), sent.end(), [](const std::string& r) { return r.starts_with("Stop"); });
    };
    const auto spend = [&](std::chrono::milliseconds span) {
        for (auto spent = 0ms; spent < span; spent += 250ms) {
            clock.advance(250ms);
            inspector->settle();
        }
    };
    const auto throughTheBackground = [&] {
        window->setScenePhase(ScenePhase::background);
        inspector->settle();
        ASSERT_TRUE(settleUntil([&] { return engine.calls.back() == "pause"; }));
        window->setScenePhase(ScenePhase::active);
        inspector->settle();
        clock.advance(300ms);
        ASSERT_TRUE(settleUntil([&] { return engine.calls.back() == "play"; }));
    };
    throughTheBackground();
    // The page opened anew loads the film for 20 s: the picture stands. Then the page's element
    // holds the film, and within 4 s of that the picture moves: the foreground's look ends there,
    // and nothing was stopped or started again.
    engine.waitingReason = std::string(platform::AVPlayerWaitingForWindowPageReason);
    spend(20s);
    engine.waitingReason.reset();
    spend(3500ms);
    publish(engine, halvex::PlaybackState::playing(), 51);
    spend(4s);
    ASSERT_TRUE(settleUntil([&] { return !*screen.lock()->lifecycleRefreshInProgress; }))
        << "the foreground's look did not end";
    EXPECT_FALSE(stopped()) << "the film was stopped and started again while its page brought it back";
    EXPECT_EQ(loads(), 1u);

    // Again, the film waiting for nothing the window brings and its picture standing 4 s: its session
    // is stopped where it stood, and its engine, for the film to start again from there.
    throughTheBackground();
    spend(4s);
    ASSERT_TRUE(settleUntil([&] { return stopped() && engine.calls.back() == "stop"; }))
        << "a standing picture was not started again";
    EXPECT_EQ(reports().back(), "Stop@51000 paused");
}

// A film watched without a pause is checkpointed as it plays: once it has played 10 s, then every
// 30 s (the history and the server follow it, so a killed app or a lost phone loses at most 30 s).
TEST_F(PlayerScreenTest, PlayingOnWithoutAPauseCheckpointsFromTenSecondsEveryThirty) {
    open(itemOf("film-9"));
    ASSERT_TRUE(settleUntil([&] { return started() && reports().size() == 1; }));
    FakePlaybackEngine& engine = *engines.at(0);
    engine.length = 3600;
    publish(engine, halvex::PlaybackState::playing(), 5);
    inspector->settle();
    EXPECT_EQ(reports().size(), 1u);  // under 10 s
    publish(engine, halvex::PlaybackState::playing(), 12);
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 2; })) << reports().size();
    EXPECT_EQ(reports().back(), "TimeUpdate@12000");
    ASSERT_FALSE(model->history->empty());
    EXPECT_EQ(model->history->front().positionMilliseconds, 12000);
    clock.advance(29s);
    publish(engine, halvex::PlaybackState::playing(), 41);
    inspector->settle();
    EXPECT_EQ(reports().size(), 2u);  // 29 s after the last one
    clock.advance(1s);
    publish(engine, halvex::PlaybackState::playing(), 42);
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 3; })) << reports().size();
    EXPECT_EQ(reports(), (std::vector<std::string>{"Start@0", "TimeUpdate@12000", "TimeUpdate@42000"}));
    EXPECT_EQ(model->history->front().positionMilliseconds, 42000);
}

// The pace of the checkpoints survives a wall clock set back by hours (by the member or the network):
// the first snapshot after the move takes one, and they go on every 30 s from there. Measured from a
// last one that now lies hours ahead, none came until the clock had caught up with it.
TEST_F(PlayerScreenTest, CheckpointsGoOnAfterTheWallClockIsSetBack) {
    open(itemOf("film-9"));
    ASSERT_TRUE(settleUntil([&] { return started() && reports().size() == 1; }));
    FakePlaybackEngine& engine = *engines.at(0);
    engine.length = 3600;
    publish(engine, halvex::PlaybackState::playing(), 12);
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 2; })) << reports().size();
    clock.setWallTime(clock.now() - 3h);
    clock.advance(1s);
    publish(engine, halvex::PlaybackState::playing(), 13);
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 3; })) << reports().size();
    clock.advance(29s);
    publish(engine, halvex::PlaybackState::playing(), 42);
    inspector->settle();
    EXPECT_EQ(reports().size(), 3u);  // 29 s after the one the move brought
    clock.advance(1s);
    publish(engine, halvex::PlaybackState::playing(), 43);
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 4; })) << reports().size();
    EXPECT_EQ(reports(),
              (std::vector<std::string>{"Start@0", "TimeUpdate@12000", "TimeUpdate@13000", "TimeUpdate@43000"}));
    EXPECT_EQ(model->history->front().positionMilliseconds, 43000);
}

// The second of three episodes opened from the continue row (no series page shown before): the
// player gathers the series' seasons, where the series search found only the episode itself and
// the series' own season came after it. The episode list is the season's play order, so the next
// episode is the third (it was the first: the member saw 雾起 start again after 潮落).
TEST_F(PlayerScreenTest, TheNextEpisodeOfOneOpenedFromTheContinueRowIsTheOneAfterItInItsSeason) {
    emby.addItem(json{{"Id", "series-7"}, {"Name", "港口"}, {"Type", "Series"}});
    emby.addItem(json{{"Id", "season-7"},
                      {"Name", "第 1 季"},
                      {"Type", "Season"},
                      {"ParentId", "series-7"},
                      {"SeriesId", "series-7"},
                      {"IndexNumber", 1}});
    const std::string names[] = {"雾起", "潮落", "夜航"};
    for (int n = 1; n <= 3; ++n) {
        const std::string id = "harbor-e" + std::to_string(n);
        emby.addItem(json{{"Id", id},
                          {"Name", names[n - 1]},
                          {"Type", "Episode"},
                          {"ParentId", "season-7"},
                          {"SeriesId", "series-7"},
                          {"SeriesName", "港口"},
                          {"SeasonId", "season-7"},
                          {"IndexNumber", n},
                          {"ParentIndexNumber", 1},
                          {"Container", "mkv"},
                          {"Path", "/media/harbor/" + id + ".mkv"},
                          {"RunTimeTicks", 200000000LL}});
    }
    emby.setPlaybackInfo("harbor-e2",
                         json{{"PlaySessionId", "ps-e2"},
                              {"MediaSources",
                               json::array({json{{"Id", "ms-e2"},
                                                 {"Path", "/media/harbor/harbor-e2.mkv"},
                                                 {"Container", "mkv"},
                                                 {"SupportsDirectPlay", true},
                                                 {"DirectStreamUrl", "/videos/harbor-e2/stream.mkv?Static=true"}}})}});
    EmbyMediaItem second;
    second.id = "harbor-e2";
    second.name = "潮落";
    second.type = "Episode";
    second.seriesID = "series-7";
    second.seriesName = "港口";
    second.indexNumber = 2;
    second.parentIndexNumber = 1;
    second.container = "mkv";
    second.path = "/media/harbor/harbor-e2.mkv";

    open(second);
    ASSERT_TRUE(settleUntil([&] { return started() && !screen.lock()->playerEpisodes->empty(); }));
    std::vector<std::string> order;
    for (const auto& episode : screen.lock()->seriesEpisodes()) order.push_back(episode.id);
    EXPECT_EQ(order, (std::vector<std::string>{"harbor-e1", "harbor-e2", "harbor-e3"}));
    const auto next = screen.lock()->nextEpisodeItem();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->id, "harbor-e3");
}

// The screen's layers come and go as the film starts (the picture, the spinner, the gesture
// surface): the controls stay the element they were, so the page is sent what changed, not the
// controls again whole.
TEST_F(PlayerScreenTest, TheControlsKeepTheirElementWhileTheLayersBeforeThemComeAndGo) {
    // The engine's load waits at a gate until the spinner has been seen: the server's answer comes
    // on a thread of its own, and one that came while the screen opened let the film start before
    // the test looked at the opening screen. (The gate outlives the engine: the factory holds it
    // until the test has ended.)
    auto gate = std::make_shared<platform::ManualClock>();
    std::vector<GatedEngine*> gated;
    HalvexPlaybackController::setEngineFactory([this, gate, &gated] {
        auto engine = std::make_unique<GatedEngine>(gate.get());
        gated.push_back(engine.get());
        engines.push_back(engine.get());
        return engine;
    });
    open(itemOf("film-9"));
    const auto controls = [&] { return inspector->element(inspector->byIdentifier("player.controls")).key; };
    const std::string atOpen = controls();
    ASSERT_FALSE(atOpen.empty());
    EXPECT_TRUE(inspector->findIdentifier("player.loading"));
    ASSERT_TRUE(settleUntil([&] { return !gated.empty() && gated[0]->loadInFlight; }));
    EXPECT_TRUE(inspector->findIdentifier("player.loading"));
    EXPECT_EQ(controls(), atOpen);
    gate->advance(std::chrono::hours(1));
    ASSERT_TRUE(settleUntil([&] { return started(); }));
    EXPECT_FALSE(inspector->findIdentifier("player.loading"));
    FakePlaybackEngine& engine = *engines.at(0);
    engine.length = 3600;
    publish(engine, halvex::PlaybackState::playing(), 1);
    ASSERT_TRUE(settleUntil([&] { return inspector->findIdentifier("player.gestures").has_value(); }));
    EXPECT_EQ(controls(), atOpen);
}

// Closed by its button over a server that answers the refresh after the Stop slowly: the screen,
// its controller and the engine go at once (the model finishes the refresh on its own), and that
// refresh is over before the test's settings, clock and server go.
TEST_F(PlayerScreenTest, AClosedPlayerGoesAtOnceWhileTheModelsRefreshAfterTheStopIsStillAnswered) {
    const auto engineCount = countEngines();
    open(itemOf("film-9"));
    ASSERT_TRUE(settleUntil([&] { return started() && reports().size() == 1; }));
    std::weak_ptr<HalvexPlaybackController> controller = screen.lock()->activeController();
    emby.setDelay("/Users/*/Items/Resume", std::chrono::milliseconds(300));
    auto close = inspector->findIdentifier("player.close");
    ASSERT_TRUE(close && inspector->tap(*close));
    // (A tap runs outside the window's jobs: what it starts runs on the process's main executor.)
    ASSERT_TRUE(settleUntil([&] {
        platform::mainExecutor().runUntilIdle();
        return reports().size() == 2;
    }));
    EXPECT_EQ(reports().back().rfind("Stop@", 0), 0u) << reports().back();
    inspector.reset();
    window.reset();
    const bool freed = until([&] {
        platform::mainExecutor().runUntilIdle();
        return screen.expired() && controller.expired() && *engineCount == 0;
    });
    EXPECT_TRUE(freed) << "screen " << (screen.expired() ? "freed" : "kept") << ", controller "
                       << (controller.expired() ? "freed" : "kept") << ", engines kept: " << *engineCount;
    engines.clear();
}

// The screens of the tests below, held so that they can be driven directly; their engines wait
// at the gate until the test opens it.
class PlayerScreenStartTest : public PlayerScreenTest {
protected:
    void SetUp() override {
        PlayerScreenTest::SetUp();
        HalvexPlaybackController::setEngineFactory([this] {
            auto engine = std::make_unique<GatedEngine>(&gate);
            gated.push_back(engine.get());
            engines.push_back(engine.get());
            return engine;
        });
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        screen.reset();
        PlayerScreenTest::TearDown();
    }
    void show(const EmbyMediaItem& item) { show(std::make_shared<EmbyPlayerView>(item, std::nullopt, false, false)); }
    void show(std::shared_ptr<EmbyPlayerView> made) {
        screen = std::move(made);
        Node root = ViewNode(screen, "EmbyPlayerView");
        root.environmentObject(model);
        window = std::make_unique<Window>(std::move(root), &executor);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    // Work the test starts on the screen directly runs on the process's main executor.
    bool drain(const std::function<bool()>& condition) {
        return until([&] {
            platform::mainExecutor().runUntilIdle();
            inspector->settle();
            return condition();
        });
    }
    GatedEngine& engine() { return *gated.at(0); }
    void openGate() {
        gate.advance(std::chrono::hours(1));
        inspector->settle();
    }
    std::size_t count(const std::vector<std::string>& calls, const std::string& call) {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

    platform::ManualClock gate;
    std::vector<GatedEngine*> gated;
    std::shared_ptr<EmbyPlayerView> screen;
};

TEST_F(PlayerScreenStartTest, ClosingWhileTheEngineLoadsEndsTheLoadAndNothingReportsStart) {
    for (bool finishesDespiteStop : {false, true}) {
        SCOPED_TRACE(finishesDespiteStop ? "a load that finishes after the stop" : "a load the stop cancels");
        gated.clear();
        engines.clear();
        show(itemOf("film-9"));
        ASSERT_TRUE(drain([&] { return !gated.empty() && engine().loadInFlight; }));
        engine().finishesDespiteStop = finishesDespiteStop;
        ASSERT_TRUE(screen->startInFlight());
        screen->dismissPlayer();
        EXPECT_TRUE(screen->closing.get());
        EXPECT_EQ(count(engine().calls, "stop"), 1u);  // the load is ended at the close
        openGate();
        ASSERT_TRUE(drain([&] { return !engine().loadInFlight && !screen->startInFlight(); }));
        EXPECT_EQ(count(engine().calls, "play"), 0u);
        EXPECT_FALSE(engine().ready);  // a load that finished anyway is stopped again
        // The play session the server opened for the source is ended; no Start ever leaves for it.
        ASSERT_TRUE(drain([&] { return !reports().empty(); }));
        auto late = platform::spawn(platform::mainExecutor(), screen->reportProgress("Start", 0, false));
        ASSERT_TRUE(drain([&] { return late.isFinished(); }));
        EXPECT_EQ(reports(), (std::vector<std::string>{"Stop@0 paused"}));
        inspector.reset();
        window.reset();
        screen.reset();
        executor.runUntilIdle();
        emby.clearLog();
        model->stoppedPlaybackSessions.clear();
    }
}

TEST_F(PlayerScreenStartTest, OneStartAtATimeAndARetryLeavesTheRunningOneAlone) {
    show(itemOf("film-9"));
    ASSERT_TRUE(drain([&] { return !gated.empty() && engine().loadInFlight; }));
    // The recovery's restart and the alert's retry arrive while the hook's start loads.
    auto second = platform::spawn(executor, screen->startPlayback(false, std::nullopt, true, false, true, std::nullopt,
                                                                  true, true, true));
    screen->errorMessage = std::string("网络连接中断");
    screen->retryPlayback();
    inspector->settle();
    EXPECT_TRUE(second.isFinished());              // refused at once
    EXPECT_EQ(count(engine().calls, "stop"), 0u);  // the retry did not stop the running load
    openGate();
    ASSERT_TRUE(drain([&] { return started() && reports().size() == 1; }));
    inspector->settle();
    EXPECT_EQ(engine().loads.size(), 1u);
    EXPECT_EQ(count(engine().calls, "play"), 1u);
    EXPECT_EQ(reports(), (std::vector<std::string>{"Start@0"}));
    EXPECT_FALSE(screen->startInFlight());
}

TEST_F(PlayerScreenStartTest, AStartMeantToStayPausedLoadsPausedAndReportsPaused) {
    show(itemOf("film-9"));
    ASSERT_TRUE(drain([&] { return !gated.empty() && engine().loadInFlight; }));
    openGate();
    ASSERT_TRUE(drain([&] { return started() && reports().size() == 1; }));
    EXPECT_TRUE(engine().loads.at(0).options.autoplay);
    // A restart that is to stay paused (the foreground restart of a paused playback).
    engine().stop(true);
    screen->activeController()->refreshSnapshot();
    engine().calls.clear();
    auto paused = platform::spawn(executor, screen->startPlayback(false, 30'000, false, false, true, std::nullopt, true,
                                                                  true, false));
    ASSERT_TRUE(drain([&] { return engine().loadInFlight; }));
    openGate();
    ASSERT_TRUE(drain([&] { return paused.isFinished(); }));
    ASSERT_EQ(engine().loads.size(), 2u);
    EXPECT_FALSE(engine().loads.at(1).options.autoplay);
    EXPECT_EQ(count(engine().calls, "play"), 0u);
    EXPECT_EQ(count(engine().calls, "pause"), 1u);
    EXPECT_FALSE(screen->autoHideTask.get());
    EXPECT_EQ(reports().back(), "Start@30000 paused");
}

TEST_F(PlayerScreenStartTest, AFailureWithoutWordsShowsTheGenericTextAndASeekToTheStartIsReportedAsIs) {
    model->history = std::vector<EmbyHistoryEntry>{{itemOf("film-9"), 754000, 3600000, 1, true}};
    show(itemOf("film-9"));
    ASSERT_TRUE(drain([&] { return !gated.empty() && engine().loadInFlight; }));
    openGate();
    ASSERT_TRUE(drain([&] { return started() && reports().size() == 1; }));
    // The Start at 0 keeps the server's resume point; the member's seek to the very start does not.
    // (Playing past 10 s, the first snapshot is checkpointed too.)
    engine().length = 3600;
    publish(engine(), halvex::PlaybackState::playing(), 754);
    screen->seek(0, "Seek");
    ASSERT_TRUE(drain([&] { return reports().size() == 3; }));
    EXPECT_EQ(reports(), (std::vector<std::string>{"Start@754000", "TimeUpdate@754000", "Seek@0"}));

    // The engine fails and says nothing about why.
    publish(engine(), halvex::PlaybackState::error(""), 0);
    EXPECT_EQ(screen->errorMessage.get(), std::optional<std::string>("HalvexEngine 播放失败"));
    EXPECT_TRUE(inspector->hasText("HalvexEngine 播放失败"));
    // An empty text set by anyone starts no recovery: no route search reaches the server.
    const auto requestsBefore = emby.requestCount();
    screen->handleErrorMessageChange(std::string(""));
    inspector->settle();
    EXPECT_EQ(emby.requestCount(), requestsBefore);
}

// The versions' labels go through the label memo, which writes the settings file on the screen's
// thread: a start leaves them (and the list of versions) until its picture is up, it failed, or the
// member opens the options; each of those labels them then.
TEST_F(PlayerScreenStartTest, TheVersionsAreLabelledOnceTheStartIsOverOrTheMemberAsks) {
    const auto memoEntries = [&] {
        const auto keys = model->defaults().allKeys();
        return std::count_if(keys.begin(), keys.end(),
                             [](const std::string& key) { return key.starts_with(EmbyVersionLabelCache::keyPrefix); });
    };
    struct Case {
        const char* what;
        std::function<void()> ending;
    };
    const Case cases[] = {
        {"the first picture",
         [&] {
             engine().firstFrame = true;
             publish(engine(), halvex::PlaybackState::playing(), 0);
         }},
        {"a failure", [&] { publish(engine(), halvex::PlaybackState::error("解码失败"), 0); }},
        {"the options opened before the picture",
         [&] {
             screen->optionPage = PlayerOptionPage::variant;
             inspector->settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gated.clear();
        engines.clear();
        for (const auto& key : model->defaults().allKeys())
            if (key.starts_with(EmbyVersionLabelCache::keyPrefix)) model->defaults().removeObject(key);
        show(itemOf("film-9"));
        ASSERT_TRUE(drain([&] { return !gated.empty() && engine().loadInFlight; }));
        engine().pictureAfterLoad = false;
        openGate();
        ASSERT_TRUE(drain([&] { return engine().ready && !screen->startInFlight(); }));
        ASSERT_TRUE(screen->source.get().has_value());
        EXPECT_TRUE(screen->playbackVariants.get().empty());
        EXPECT_EQ(memoEntries(), 0);
        c.ending();
        ASSERT_TRUE(drain([&] { return !screen->playbackVariants.get().empty(); }));
        EXPECT_FALSE(screen->selectedPlaybackVariantID.get().empty());
        EXPECT_GT(memoEntries(), 0);
        inspector.reset();
        window.reset();
        screen.reset();
        executor.runUntilIdle();
        emby.clearLog();
        model->stoppedPlaybackSessions.clear();
    }
}

TEST_F(PlayerScreenStartTest, TheChromesSkipButtonInformationAndSubtitleOffBehave) {
    show(itemOf("film-9"));
    ASSERT_TRUE(drain([&] { return !gated.empty() && engine().loadInFlight; }));
    openGate();
    ASSERT_TRUE(drain([&] { return started() && reports().size() == 1; }));
    engine().length = 3600;
    publish(engine(), halvex::PlaybackState::playing(), 30);
    auto source = *screen->source.get();
    source.markers = {{"IntroEnd", 90'000, ""}};
    screen->source = source;
    inspector->settle();
    const auto skipButtons = [&] {
        const auto texts = inspector->texts();
        return std::count(texts.begin(), texts.end(), std::string("跳过片头"));
    };
    // One skip button, whether the controls show (their marker row) or not (over the picture).
    EXPECT_EQ(skipButtons(), 1);
    screen->hideControls();
    inspector->settle();
    EXPECT_EQ(skipButtons(), 1);
    screen->showControls = true;

    // The media information names the version as the model labels it; "完成" closes it and the
    // controls hide again after their delay.
    screen->showMediaInformation = true;
    inspector->settle();
    const std::string label = model->versionLabel(screen->currentItem.get(), *screen->source.get());
    EXPECT_FALSE(label.empty());
    EXPECT_TRUE(inspector->hasText(label));
    ASSERT_TRUE(inspector->tap("完成"));
    inspector->settle();
    EXPECT_FALSE(screen->showMediaInformation.get());
    EXPECT_TRUE(screen->autoHideTask.get());

    // "关闭字幕" with a subtitle file loaded turns the file off too, and says so over the player.
    screen->externalCues = std::vector<ExternalSubtitleCue>{{1, 0, 60'000, "港口"}};
    screen->externalSubtitleName = std::string("Harbor.srt");
    screen->updateExternalSubtitle(30'000);
    EXPECT_EQ(screen->externalSubtitleText.get(), "港口");
    screen->scheduleSubtitleOff();
    ASSERT_TRUE(drain([&] { return screen->externalCues->empty(); }));
    publish(engine(), halvex::PlaybackState::playing(), 31);
    EXPECT_EQ(screen->externalSubtitleText.get(), "");  // the next snapshot shows no line again
    EXPECT_EQ(screen->externalSubtitleName.get(), "");
    ASSERT_TRUE(screen->gestureState->hud.get());
    EXPECT_EQ(screen->gestureState->hud.get()->text, "外挂字幕已关闭");
    EXPECT_EQ(screen->preference->subtitleStreamIndex, -1);
}

// The screen with a count of the bodies it made.
class CountingPlayerView : public EmbyPlayerView {
public:
    explicit CountingPlayerView(EmbyMediaItem item) : EmbyPlayerView(std::move(item), std::nullopt, false, false) {}
    Node body() override {
        ++bodies;
        return EmbyPlayerView::body();
    }
    int bodies = 0;
};

// A playing film sends about ten snapshots a second, most of them moving its position and buffered
// end alone: with the controls shown they make the timeline's row again (its time, its bar), not
// the screen's body. A position that takes a skip button away, or a snapshot that changes more than
// the position (a pause), makes the body again.
TEST_F(PlayerScreenStartTest, APlayingPositionMakesTheTimelinesRowAgainAndNotTheScreensBody) {
    auto counting = std::make_shared<CountingPlayerView>(itemOf("film-9"));
    show(counting);
    ASSERT_TRUE(drain([&] { return !gated.empty() && engine().loadInFlight; }));
    openGate();
    ASSERT_TRUE(drain([&] { return started() && reports().size() == 1; }));
    engine().length = 3600;
    publish(engine(), halvex::PlaybackState::playing(), 80);
    auto source = *screen->source.get();
    source.markers = {{"IntroEnd", 90'000, ""}, {"Credits", 300'000, ""}};
    screen->source = source;
    inspector->settle();
    const auto elapsed = [&] { return inspector->value(inspector->byIdentifier("player.elapsed")); };
    const auto skipIntroShown = [&] { return inspector->findIdentifier("player.skipIntro").has_value(); };
    ASSERT_TRUE(screen->showControls.get());
    EXPECT_EQ(elapsed(), "01:20");
    EXPECT_TRUE(skipIntroShown());

    const int before = counting->bodies;
    for (int tenth = 1; tenth <= 30; ++tenth) {
        engine().buffered = 80 + tenth;
        publish(engine(), halvex::PlaybackState::playing(), 80 + tenth / 10.0);
    }
    EXPECT_EQ(counting->bodies, before) << "the screen's body was made again for a moving position";
    EXPECT_EQ(elapsed(), "01:23");
    EXPECT_TRUE(skipIntroShown());

    // Past the intro's end its skip button goes: the body shows that.
    publish(engine(), halvex::PlaybackState::playing(), 90.5);
    EXPECT_GT(counting->bodies, before);
    EXPECT_FALSE(skipIntroShown());
    EXPECT_EQ(elapsed(), "01:30");

    // A jump that brings no button makes no body; the two minutes before the credits bring theirs.
    const int pastIntro = counting->bodies;
    publish(engine(), halvex::PlaybackState::playing(), 179.5);
    EXPECT_EQ(counting->bodies, pastIntro);
    EXPECT_EQ(elapsed(), "02:59");
    EXPECT_FALSE(inspector->findIdentifier("player.skipCredits"));
    publish(engine(), halvex::PlaybackState::playing(), 180.5);
    EXPECT_GT(counting->bodies, pastIntro);
    EXPECT_TRUE(inspector->findIdentifier("player.skipCredits"));

    // A pause is more than a position.
    const int playing = counting->bodies;
    publish(engine(), halvex::PlaybackState::paused(), 180.5);
    EXPECT_GT(counting->bodies, playing);
    const auto* label = inspector->element(inspector->byIdentifier("player.playPause"))
                            .node->lastModifier(ModifierKind::accessibilityLabel);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->value, "播放");
}

// A snapshot makes the timeline's row again only when it moves what the row shows: its label's
// second, the percent a screen reader reads, or the played part by a device pixel of the track (on
// a screen of one device pixel a point a whole point, on one of two half a point). A minute's film
// on a phone's track moves the bar by about a third of a point a snapshot: on the first screen
// fewer snapshots make anything, and each position is shown as the row would draw it anew.
TEST_F(PlayerScreenStartTest, ASnapshotMakesTheTimelinesRowOnlyWhenItMovesWhatTheRowShows) {
    std::map<double, int> rendersByScale;
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        gated.clear();
        engines.clear();
        show(itemOf("film-9"));
        WindowMetrics metrics = window->metrics();
        metrics.displayScale = scale;
        window->setMetrics(metrics);
        inspector->settle();
        ASSERT_TRUE(drain([&] { return !gated.empty() && engine().loadInFlight; }));
        openGate();
        ASSERT_TRUE(drain([&] { return started(); }));
        const auto offsetOf = [&](const std::string& identifier) {
            const auto* offset =
                inspector->element(inspector->byIdentifier(identifier)).node->lastModifier(ModifierKind::offset);
            return offset ? offset->x : std::nan("");
        };
        // What a screen reader reads of the slider moves too (a percent).
        const auto readOut = [&] {
            for (const auto& m : inspector->element(inspector->byIdentifier("player.timeline")).node->modifiers)
                if (m.kind == ModifierKind::attribute && m.name == "accessibilityValue") return m.value;
            return std::string();
        };
        // Playing before the film's length is known: the knob stands at the start, not at the far end.
        engine().length = 0;
        publish(engine(), halvex::PlaybackState::playing(), 1.5);
        ASSERT_TRUE(screen->showControls.get());
        EXPECT_EQ(inspector->value(inspector->byIdentifier("player.duration")), "--:--");
        EXPECT_DOUBLE_EQ(offsetOf("player.timeline.thumb"), 0) << "the knob moved before the length was known";
        EXPECT_EQ(readOut(), "0%");
        engine().length = 60;
        engine().buffered = 60;
        publish(engine(), halvex::PlaybackState::playing(), 1);
        ASSERT_TRUE(screen->showControls.get());
        const double track = offsetOf("player.timeline.thumb") - offsetOf("player.timeline.played");
        ASSERT_GT(track, 100);
        const auto shown = [&] {
            return std::tuple(inspector->value(inspector->byIdentifier("player.elapsed")),
                              offsetOf("player.timeline.thumb"), readOut());
        };
        auto last = shown();
        int changes = 0;
        const auto renders = window->renderCount();
        for (int tenth = 11; tenth <= 50; ++tenth) {
            publish(engine(), halvex::PlaybackState::playing(), tenth / 10.0);
            const auto now = shown();
            EXPECT_EQ(std::get<0>(now), playbackTimeText(tenth * 100)) << tenth;
            EXPECT_DOUBLE_EQ(std::get<1>(now), EmbyBufferedTimelineSlider::playedLength(tenth / 600.0, track, scale))
                << tenth;
            EXPECT_DOUBLE_EQ(std::get<1>(now) * scale, std::round(std::get<1>(now) * scale)) << "off the device pixels";
            EXPECT_EQ(std::get<2>(now), EmbyBufferedTimelineSlider::accessibilityValue(tenth / 600.0)) << tenth;
            changes += now != last;
            last = now;
        }
        EXPECT_EQ(static_cast<int>(window->renderCount() - renders), changes)
            << "a render for a snapshot that moved nothing";
        rendersByScale[scale] = changes;
    }
    EXPECT_LT(rendersByScale[1.0], 30);
    EXPECT_LT(rendersByScale[1.0], rendersByScale[2.0]);
}

// However the player ends (its close button, the failure alert's close, the end of the film, a
// trip to the background, a close while the engine still loads), once the window that showed it is
// gone the screen, its controller and the engine are freed, and no work of the screen is left
// waiting: the clock stands, so nothing may depend on a wait running out.
TEST_F(PlayerScreenStartTest, HoweverThePlayerEndsTheScreenItsControllerAndTheEngineAreFreed) {
    auto engineCount = std::make_shared<int>(0);
    class CountedEngine : public GatedEngine {
    public:
        CountedEngine(platform::ManualClock* gate, std::shared_ptr<int> count)
            : GatedEngine(gate), count_(std::move(count)) {
            ++*count_;
        }
        ~CountedEngine() override { --*count_; }

    private:
        std::shared_ptr<int> count_;
    };
    HalvexPlaybackController::setEngineFactory([this, engineCount] {
        auto engine = std::make_unique<CountedEngine>(&gate, engineCount);
        gated.push_back(engine.get());
        engines.push_back(engine.get());
        return engine;
    });
    const auto tapIdentifier = [&](const std::string& identifier) {
        auto ref = inspector->findIdentifier(identifier);
        return ref && inspector->tap(*ref);
    };
    // Whether the server heard a report of that kind since the log was last cleared (the Stop of the
    // ending before may still arrive after the clearing).
    const auto sent = [&](const std::string& kind) {
        const auto all = reports();
        return std::any_of(all.begin(), all.end(), [&](const std::string& r) { return r.starts_with(kind); });
    };
    struct Ending {
        std::string name;
        bool waitForStart;
        std::function<void()> end;
    };
    const std::vector<Ending> endings = {
        {"the window goes", true, [] {}},
        {"its close button", true, [&] { ASSERT_TRUE(tapIdentifier("player.close")); }},
        {"the failure alert's close", true,
         [&] {
             publish(engine(), halvex::PlaybackState::error("解码失败"), 0);
             ASSERT_TRUE(drain([&] { return inspector->findIdentifier("player.alert.close").has_value(); }));
             ASSERT_TRUE(tapIdentifier("player.alert.close"));
         }},
        {"the end of the film", true,
         [&] {
             engine().length = 3600;
             publish(engine(), halvex::PlaybackState::playing(), 3599);
             publish(engine(), halvex::PlaybackState::ended(), 3600);
             ASSERT_TRUE(drain([&] { return sent("Stop@"); }));
         }},
        {"the background and back", true,
         [&] {
             engine().length = 3600;
             publish(engine(), halvex::PlaybackState::playing(), 50);
             window->setScenePhase(ScenePhase::background);
             inspector->settle();
             window->setScenePhase(ScenePhase::active);
             inspector->settle();
         }},
        {"a close while the engine loads", false, [&] { ASSERT_TRUE(tapIdentifier("player.close")); }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        gated.clear();
        engines.clear();
        show(itemOf("film-9"));
        ASSERT_TRUE(drain([&] { return !gated.empty() && engine().loadInFlight; }));
        if (ending.waitForStart) {
            openGate();
            ASSERT_TRUE(drain([&] { return started() && sent("Start@"); }));
        }
        std::weak_ptr<HalvexPlaybackController> controller = screen->activeController();
        std::weak_ptr<EmbyPlayerView> shown = screen;
        ASSERT_FALSE(controller.expired());
        ending.end();
        inspector->settle();
        inspector.reset();
        window.reset();
        screen.reset();
        const bool freed = until([&] {
            platform::mainExecutor().runUntilIdle();
            return shown.expired() && controller.expired() && *engineCount == 0;
        });
        EXPECT_TRUE(freed) << "screen " << (shown.expired() ? "freed" : "kept") << ", controller "
                           << (controller.expired() ? "freed" : "kept") << ", engines kept: " << *engineCount;
        // What this ending sent stays out of the next one's count.
        emby.clearLog();
        model->stoppedPlaybackSessions.clear();
    }
    engines.clear();
    gated.clear();
}

}  // namespace
}  // namespace varnu::testing
