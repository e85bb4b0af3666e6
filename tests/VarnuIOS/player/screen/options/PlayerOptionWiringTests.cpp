// The option wiring of the player screen on a fake engine: track choices reach the engine one turn
// after the page closed and are remembered in the item's content preference; the remembered
// subtitle at the start; the presentation bindings; chapters, episodes and settings; external
// subtitle files and the intro and credits buttons.
#include "tests/VarnuIOS/player/screen/options/OptionsScreenFixture.h"

#include <functional>
#include <utility>

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/player/screen/EmbyPlayerRoutePopover.h"
#include "VarnuIOS/player/screen/PlayerOptionRules.h"

namespace varnu::testing {
namespace {

using namespace platform::ui;

class PlayerOptionWiringTest : public OptionsScreenTest {};

TEST_F(PlayerOptionWiringTest, AnAudioTrackChosenInThePickerReachesTheEngineAfterThePageClosed) {
    show();
    publishTracks({track(1, "English", "eng"), track(2, "Commentary", "eng")}, {});
    ASSERT_TRUE(inspector->tap("音轨"));
    ASSERT_TRUE(inspector->hasText("英语 · Commentary") || inspector->hasText("Commentary"));
    const std::string label = inspector->hasText("英语 · Commentary") ? "英语 · Commentary" : "Commentary";
    // The page closes at once; the engine hears of the choice one main-thread turn later.
    window->tap(inspector->byText(label).id);
    EXPECT_EQ(player->optionPage.get(), std::nullopt);
    EXPECT_TRUE(engineCalls("audio").empty());
    settle();
    EXPECT_EQ(engineCalls("audio"), std::vector<std::string>{"audio 2"});
    EXPECT_EQ(player->preference->audioStreamIndex, 2);
    EXPECT_EQ(stored().audioStreamIndex, 2);
    // Choosing the playing track again still goes to the engine.
    ASSERT_TRUE(inspector->tap("音轨"));
    ASSERT_TRUE(inspector->tap(label));
    EXPECT_EQ(engineCalls("audio"), (std::vector<std::string>{"audio 2", "audio 2"}));
}

TEST_F(PlayerOptionWiringTest, ASubtitleChosenThenTurnedOffIsRememberedAsOff) {
    show();
    publishTracks({}, {track(5, "简体中文", "chi", "subrip")});
    ASSERT_TRUE(inspector->tap("字幕"));
    ASSERT_TRUE(inspector->tap("简体中文"));
    EXPECT_EQ(engineCalls("subtitle"), std::vector<std::string>{"subtitle 5"});
    EXPECT_EQ(stored().subtitleStreamIndex, 5);
    EXPECT_TRUE(stored().subtitleSelectionStored);
    ASSERT_TRUE(inspector->tap("字幕"));
    ASSERT_TRUE(inspector->tap("关闭字幕"));
    EXPECT_EQ(engineCalls("subtitle"), (std::vector<std::string>{"subtitle 5", "subtitle off"}));
    EXPECT_EQ(stored().subtitleStreamIndex, -1);
    EXPECT_TRUE(stored().subtitleSelectionStored);
    EXPECT_EQ(player->optionPage.get(), std::nullopt);
}

TEST_F(PlayerOptionWiringTest, RememberedSubtitleAtTheStart) {
    struct Case {
        std::string name;
        EmbyContentPlaybackPreference preference;
        std::vector<halvex::TrackInfo> tracks;
        std::string expected;
    };
    EmbyContentPlaybackPreference turnedOff;
    turnedOff.subtitleSelectionStored = true;
    EmbyContentPlaybackPreference storedGone;
    storedGone.subtitleSelectionStored = true;
    storedGone.subtitleStreamIndex = 9;
    EmbyContentPlaybackPreference storedThere = storedGone;
    storedThere.subtitleStreamIndex = 4;
    const std::vector<Case> cases{
        {"never adjusted picks simplified Chinese", {}, {track(3, "English"), track(4, "简体中文")}, "subtitle 4"},
        {"never adjusted without Chinese takes the first",
         {},
         {track(3, "English"), track(4, "Français")},
         "subtitle 3"},
        {"no tracks clears", {}, {}, "subtitle off"},
        {"turned off stays off", turnedOff, {track(3, "English"), track(4, "简体中文")}, "subtitle off"},
        {"a stored track no longer offered leaves it off", storedGone, {track(3, "English")}, "subtitle off"},
        {"a stored track offered is chosen", storedThere, {track(3, "简体中文"), track(4, "English")}, "subtitle 4"},
    };
    show();
    for (const auto& c : cases) {
        engine().calls.clear();
        player->preference = c.preference;
        publishTracks({}, c.tracks);
        player->applySubtitlePreference();
        EXPECT_EQ(engineCalls("subtitle"), std::vector<std::string>{c.expected}) << c.name;
        EXPECT_EQ(player->preference.get(), c.preference) << c.name;  // nothing written
    }
}

TEST_F(PlayerOptionWiringTest, PresentationBindings) {
    show();
    auto disc = player->discTitleOptionPage();
    player->optionPage = PlayerOptionPage::audio;
    EXPECT_EQ(disc.get(), std::nullopt);
    disc.set(std::nullopt);  // the sheet's dismissal leaves an open picker alone
    EXPECT_EQ(player->optionPage.get(), PlayerOptionPage::audio);
    disc.set(PlayerOptionPage::discTitle);
    EXPECT_EQ(disc.get(), PlayerOptionPage::discTitle);
    disc.set(std::nullopt);
    EXPECT_EQ(player->optionPage.get(), std::nullopt);

    auto chapter = player->optionPageBinding(PlayerOptionPage::chapter);
    player->optionPage = PlayerOptionPage::variant;
    EXPECT_FALSE(chapter.get());
    chapter.set(false);  // a late dismissal of another page's popover
    EXPECT_EQ(player->optionPage.get(), PlayerOptionPage::variant);
    chapter.set(true);
    EXPECT_EQ(player->optionPage.get(), PlayerOptionPage::variant);
    player->optionPage = PlayerOptionPage::chapter;
    EXPECT_TRUE(chapter.get());
    chapter.set(false);
    EXPECT_EQ(player->optionPage.get(), std::nullopt);
}

// A picture fit chosen while the film stands (nothing else of the engine changes then) moves the
// subtitles' place with it at once: the overlay places its cues on the picture's own rectangle
// while the picture is fit, on the whole view while it fills or is stretched.
TEST_F(PlayerOptionWiringTest, AFitChosenWhileTheFilmStandsMovesTheSubtitlesPlaceAtOnce) {
    show();
    auto controller = player->activeController();
    ASSERT_TRUE(controller);
    for (const auto& [gravity, fills] : {std::pair{"fill", true}, {"aspect", false}, {"stretch", true}}) {
        player->applyVideoGravity(gravity);
        platform::mainExecutor().runUntilIdle();
        EXPECT_EQ(controller->snapshot->pictureFillsView, fills) << gravity;
    }
}

TEST_F(PlayerOptionWiringTest, ChaptersTitlesEpisodesAndSettings) {
    show();
    player->selectChapter(4);
    player->selectDiscTitle(2);
    EXPECT_EQ(engineCalls("chapter"), std::vector<std::string>{"chapter 4"});
    EXPECT_EQ(engineCalls("title"), std::vector<std::string>{"title 2"});
    EXPECT_EQ(player->preference.get(), EmbyContentPlaybackPreference{});

    // The episode already playing only closes the picker.
    player->optionPage = PlayerOptionPage::episode;
    player->switchToEpisode(film());
    EXPECT_EQ(player->optionPage.get(), std::nullopt);

    EmbyContentPlaybackPreference fast;
    fast.playbackRate = 1.5f;
    player->preference = fast;
    model->preferences = EmbyPlayerPreferences{};
    player->setSubtitleMargin(400);
    EXPECT_EQ(model->preferences->subtitleMargin, 300);
    EXPECT_EQ(EmbyPlayerPreferences::load(defaults.get()).subtitleMargin, 300);
    engine().calls.clear();
    player->applyPlayerPreferences(model->preferences.get());
    EXPECT_EQ(engineCalls("rate"), std::vector<std::string>{"rate 1.500000"});
    EXPECT_EQ(player->activePlayerPreferences->subtitleMargin, 300);

    EXPECT_FALSE(player->externalSourcesView(PlayerOptionPage::variant));
    EXPECT_FALSE(player->externalSourcesView(PlayerOptionPage::chapter));
}

TEST_F(PlayerOptionWiringTest, TheImporterOpensAQuarterSecondAfterThePageClosed) {
    show();
    player->optionPage = PlayerOptionPage::subtitle;
    player->presentSubtitleImporter();
    settle();
    EXPECT_EQ(player->optionPage.get(), std::nullopt);
    EXPECT_FALSE(player->showSubtitleImporter.get());
    clock.advance(std::chrono::milliseconds(249));
    settle();
    EXPECT_FALSE(player->showSubtitleImporter.get());
    clock.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_TRUE(player->showSubtitleImporter.get());
}

TEST_F(PlayerOptionWiringTest, AnImportedFileShowsItsCueAtTheShiftedPosition) {
    show();
    player->showSubtitleImporter = true;
    settle();
    const std::string srt =
        "1\n00:00:01,000 --> 00:00:03,000\nfirst line\n\n2\n00:00:03,000 --> 00:00:04,000\nsecond\n";
    ASSERT_TRUE(inspector->pickFile(inspector->byIdentifier("player.subtitleImporter.file"), srt, "movie.srt"));
    EXPECT_FALSE(player->showSubtitleImporter.get());
    EXPECT_EQ(player->externalCues->size(), 2u);
    EXPECT_EQ(player->externalSubtitleName.get(), "movie.srt");
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("外挂字幕已载入（2 条）"));
    player->updateExternalSubtitle(3'000);
    settle();
    EXPECT_EQ(player->externalSubtitleText.get(), "first line");
    EXPECT_EQ(inspector->value(inspector->byIdentifier("harness.subtitleLine")), "first line");
    EmbyPlayerPreferences delayed;
    delayed.subtitleDelayMilliseconds = 500;
    player->applyPlayerPreferences(delayed);
    player->updateExternalSubtitle(1'400);
    EXPECT_EQ(player->externalSubtitleText.get(), "");
    player->updateExternalSubtitle(1'500);
    EXPECT_EQ(player->externalSubtitleText.get(), "first line");

    // An empty file (what the window sends for a file it does not take) and an oversized one change
    // nothing and never become the playback's error.
    for (const std::string& bad : {std::string(), std::string(maximumExternalSubtitleBytes + 1, 'a')}) {
        player->importExternalSubtitle("bad.srt", bad);
        EXPECT_EQ(player->externalCues->size(), 2u);
        EXPECT_EQ(player->externalSubtitleName.get(), "movie.srt");
        EXPECT_EQ(player->errorMessage.get(), std::nullopt);
    }

    // A file without a cue is taken: nothing will show.
    player->importExternalSubtitle("notes.txt", "just some words");
    EXPECT_TRUE(player->externalCues->empty());
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("外挂字幕已载入（0 条）"));

    // Off: cues, text and name go; the engine's own subtitle and the preference stay.
    engine().calls.clear();
    player->disableExternalSubtitle();
    EXPECT_TRUE(player->externalCues->empty());
    EXPECT_EQ(player->externalSubtitleText.get(), "");
    EXPECT_EQ(player->externalSubtitleName.get(), "");
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("外挂字幕已关闭"));
    EXPECT_TRUE(engineCalls("subtitle").empty());
}

TEST_F(PlayerOptionWiringTest, SkipButtonsShowInTheirWindowsAndSeekPastTheMarker) {
    show();
    EmbyPlaybackSource source;
    source.markers = {{"IntroStart", 0, ""}, {"IntroEnd", 90'000, ""}, {"CreditsStart", 1'500'000, ""}};
    player->source = source;
    player->playbackPositionMilliseconds = 10'000;
    settle();
    EXPECT_TRUE(inspector->findIdentifier("player.skipIntro"));
    EXPECT_FALSE(inspector->findIdentifier("player.skipCredits"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("player.skipIntro")));
    EXPECT_EQ(player->playbackPositionMilliseconds.get(), 90'000);
    EXPECT_FALSE(inspector->findIdentifier("player.skipIntro"));
    player->playbackPositionMilliseconds = 1'380'000;
    settle();
    EXPECT_TRUE(inspector->findIdentifier("player.skipCredits"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("player.skipCredits")));
    EXPECT_EQ(player->playbackPositionMilliseconds.get(), 1'500'000);
    EXPECT_FALSE(inspector->findIdentifier("player.skipCredits"));
    player->source = std::nullopt;
    EXPECT_FALSE(player->introEndMarker());
    EXPECT_FALSE(player->creditsMarker());
}

// A report queued as the screen closes (a checkpoint, a chapter change) first runs once the screen
// has been let go: its task holds the screen until it has run.
TEST_F(PlayerOptionWiringTest, AReportQueuedAsTheScreenClosesHoldsTheScreenUntilItHasRun) {
    const std::pair<const char*, std::function<void(EmbyPlayerView&)>> cases[] = {
        {"checkpoint", [](EmbyPlayerView& view) { view.checkpointPlayback(); }},
        {"chapter", [](EmbyPlayerView& view) { view.selectChapter(2); }},
    };
    for (const auto& [name, queueReport] : cases) {
        SCOPED_TRACE(name);
        show();
        player->source = EmbyPlaybackSource{};
        queueReport(*player);
        const std::weak_ptr<EmbyPlayerView> screen = player;
        inspector.reset();
        window.reset();
        player.reset();
        EXPECT_FALSE(screen.expired());  // the queued report holds it
        settle();
        EXPECT_TRUE(screen.expired());
    }
}

}  // namespace
}  // namespace varnu::testing

namespace varnu::testing {
namespace {

using namespace platform::ui;

class RoutePopoverTest : public OptionsScreenTest {};

TEST_F(RoutePopoverTest, RowsFollowTheMeasurementAndTheRunningSwitch) {
    model->routes = std::vector<EmbyRoute>{{"a", "主线路", "https://a.example"},
                                           {"b", "备用", "https://b.example/" + std::string(200, 'x')},
                                           {"c", "海外", "https://c.example"}};
    model->activeRouteID = std::string("a");
    std::vector<std::string> selected;
    std::optional<std::string> switching;
    std::string message;
    auto make = [&] {
        Node popover = view<EmbyPlayerRoutePopover>(switching, message,
                                                    std::function<void(const EmbyRoute&)>(
                                                        [&](const EmbyRoute& route) { selected.push_back(route.id); }));
        popover.environmentObject(model);
        return popover;
    };
    window = std::make_unique<Window>(make(), &platform::mainExecutor());
    inspector = std::make_unique<Inspector>(*window, [this] { settle(); });
    inspector->settle();
    // Opening measures: without a session every route says so.
    EXPECT_TRUE(inspector->hasText("请先连接 Emby"));

    model->routeHealth = std::map<std::string, EmbyRouteHealth>{{"a", {false, true, 40, ""}},
                                                                {"b", {false, true, 85, ""}},
                                                                {"c", {false, false, 0, "连接超时"}}};
    inspector->settle();
    EXPECT_TRUE(inspector->hasText("85 ms"));
    EXPECT_TRUE(inspector->hasText("连接超时"));
    EXPECT_TRUE(inspector->hasText("当前"));
    auto button = [&](const std::string& name) {
        const Element* e = &inspector->element(inspector->byText(name));
        while (e && e->kind() != NodeKind::button) e = e->parent;
        return e;
    };
    EXPECT_FALSE(button("主线路")->enabled);  // the current route
    EXPECT_TRUE(button("备用")->enabled);
    EXPECT_FALSE(button("海外")->enabled);  // unreachable
    EXPECT_TRUE(inspector->tap("备用"));
    EXPECT_EQ(selected, std::vector<std::string>{"b"});

    // While a switch runs every row and the re-test button are disabled.
    switching = "b";
    message = "正在切换到 备用";
    inspector.reset();
    window = std::make_unique<Window>(make(), &platform::mainExecutor());
    inspector = std::make_unique<Inspector>(*window, [this] { settle(); });
    inspector->settle();
    model->routeHealth = std::map<std::string, EmbyRouteHealth>{{"a", {false, true, 40, ""}},
                                                                {"b", {false, true, 85, ""}},
                                                                {"c", {false, false, 0, "连接超时"}}};
    inspector->settle();
    EXPECT_TRUE(inspector->hasText("正在切换到 备用"));
    EXPECT_FALSE(button("备用")->enabled);
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("player.route.retest")));
}

}  // namespace
}  // namespace varnu::testing
