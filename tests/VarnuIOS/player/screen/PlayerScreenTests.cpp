// The player screen on the scriptable engine, against the fake Emby server: where a start loads,
// what it sends, how it follows the engine, the background and foreground, the end of playback,
// the remembered version and the order of the reports the server receives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/player/EmbyPlayerView.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using namespace platform::ui;
using nlohmann::json;

class PlayerScreenTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        HalvexPlaybackController::setEngineFactory([this] {
            auto engine = std::make_unique<FakePlaybackEngine>();
            engines.push_back(engine.get());
            return engine;
        });
        addFilm("film-9", "Harbor Lights", "ms-9", "ps-9");
        makeModel();
        signIn();
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        executor.runUntilIdle();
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

TEST_F(PlayerScreenTest, TheOpenersPositionWinsAndASoftwareRouteIsRefused) {
    HalvexPlaybackController::setEngineFactory([this] {
        auto engine = std::make_unique<FakePlaybackEngine>();
        engine->routeAfterLoad = halvex::VideoRoute::software;
        engines.push_back(engine.get());
        return engine;
    });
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
    // Under 10 s: no checkpoint yet. Playing on past 10 s, then paused: a checkpoint at once.
    publish(engine, halvex::PlaybackState::playing(), 42);
    publish(engine, halvex::PlaybackState::paused(), 45.5);
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 2; }))
        << screenAttribute("position").value_or("-") << " " << reports().size() << " " << model->history->size();
    EXPECT_EQ(reports().back(), "TimeUpdate@45500 paused");
    EXPECT_EQ(model->history->front().positionMilliseconds, 45500);

    // Into the background while playing: a checkpoint and a pause; back: played again in place.
    publish(engine, halvex::PlaybackState::playing(), 50);
    window->setScenePhase(ScenePhase::background);
    inspector->settle();
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 3; }));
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
    ASSERT_TRUE(settleUntil([&] { return reports().size() == 4; }));
    EXPECT_EQ(reports(), (std::vector<std::string>{"Start@0", "TimeUpdate@45500 paused", "TimeUpdate@50000",
                                                   "Stop@3600000 paused"}));
    // After its Stop the play sends nothing more; the history still follows.
    publish(engine, halvex::PlaybackState::paused(), 100);
    clock.advance(31s);
    publish(engine, halvex::PlaybackState::playing(), 130);
    publish(engine, halvex::PlaybackState::paused(), 140);
    inspector->settle();
    EXPECT_EQ(reports().size(), 4u);
}

}  // namespace
}  // namespace varnu::testing
