// The option pages as a member uses them in the browser window (headless Chromium, real mouse
// input at points where the controls are in view) on a fake engine: an audio track picked in its
// page reaches the engine and is remembered for the item; a subtitle picked and turned off; a .srt
// file chosen in the browser's file chooser shows its line; the skip-intro button seeks past the
// intro.
#include <algorithm>
#include <fstream>

#include "Platform/UI/WindowHost.h"
#include "tests/VarnuIOS/player/screen/options/OptionsScreenFixture.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace varnu::testing::player_options_end_to_end_tests {
namespace {

using namespace platform::ui;

using page::absent;
using page::control;
using page::present;
using page::see;

void tap(HeadlessChromium& browser, const std::string& identifier) {
    see(browser, present(identifier), identifier);
    browser.click(control(identifier));
}

class PlayerOptionsEndToEnd : public OptionsScreenTest {
protected:
    // The importer opens after a real quarter second.
    platform::Clock& modelClock() override { return platform::systemClock(); }

    std::string browseScreen(const std::function<void(HeadlessChromium&)>& steps) {
        WindowHost host(*window, {.title = "Varnu"});
        host.start();
        std::string failure = browse(platform::mainExecutor(), host.url(), steps);
        host.stop();
        settle();
        return failure;
    }
};

TEST_F(PlayerOptionsEndToEnd, AnAudioTrackAndASubtitlePickedInTheirPages) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    show();
    publishTracks({track(1, "English", "eng"), track(2, "Director", "jpn")}, {track(7, "简体中文", "chi", "subrip")});
    std::string failure = browseScreen([&](HeadlessChromium& browser) {
        tap(browser, "harness.page.audio");
        see(browser, present("player.options.audio"), "the audio page");
        tap(browser, "player.options.stream.2");
        see(browser, absent("player.options.audio"), "the audio page closed");
        tap(browser, "harness.page.subtitle");
        see(browser, present("player.options.subtitles"), "the subtitle page");
        tap(browser, "player.options.stream.7");
        see(browser, absent("player.options.subtitles"), "the subtitle page closed");
        tap(browser, "harness.page.subtitle");
        see(browser, present("player.options.subtitleOff"), "the subtitle page again");
        tap(browser, "player.options.subtitleOff");
        see(browser, absent("player.options.subtitles"), "the subtitle page closed again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(engineCalls("audio"), std::vector<std::string>{"audio 2"});
    EXPECT_EQ(engineCalls("subtitle"), (std::vector<std::string>{"subtitle 7", "subtitle off"}));
    const auto remembered = stored();
    EXPECT_EQ(remembered.audioStreamIndex, 2);
    EXPECT_EQ(remembered.subtitleStreamIndex, -1);
    EXPECT_TRUE(remembered.subtitleSelectionStored);
}

TEST_F(PlayerOptionsEndToEnd, ASubtitleFileChosenInTheBrowserShowsItsLine) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const auto file = scratch.path() / "Harbor.srt";
    {
        std::ofstream out(file);
        out << "1\n00:00:01,000 --> 00:00:09,000\n港口的第一句\n\n2\n00:00:10,000 --> 00:00:12,000\nsecond\n";
    }
    show();
    player->playbackPositionMilliseconds = 2'000;
    std::string failure = browseScreen([&](HeadlessChromium& browser) {
        tap(browser, "harness.page.subtitle");
        tap(browser, "player.options.externalSubtitle");
        see(browser, present("player.subtitleImporter.file"), "the subtitle importer");
        browser.chooseFile(control("player.subtitleImporter.file"), file);
        see(browser, absent("player.subtitleImporter"), "the importer closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(player->externalCues->size(), 2u);
    EXPECT_EQ(player->externalSubtitleName.get(), "Harbor.srt");
    player->updateExternalSubtitle(player->playbackPositionMilliseconds.get());
    settle();
    failure = browseScreen([&](HeadlessChromium& browser) {
        see(browser, "!!document.body&&document.body.textContent.includes('港口的第一句')", "the subtitle line");
        tap(browser, "harness.page.subtitle");
        see(browser, "!!document.body&&document.body.textContent.includes('外挂字幕 · Harbor.srt')",
            "the loaded file in the page");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(PlayerOptionsEndToEnd, TheSkipIntroButtonShowsBeforeTheIntroEndAndSeeksPastIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    show();
    EmbyPlaybackSource source;
    source.markers = {{"IntroStart", 0, ""}, {"IntroEnd", 90'000, ""}};
    player->source = source;
    player->playbackPositionMilliseconds = 5'000;
    settle();
    std::string failure = browseScreen([&](HeadlessChromium& browser) {
        tap(browser, "player.skipIntro");
        see(browser, absent("player.skipIntro"), "the button gone after the skip");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(player->playbackPositionMilliseconds.get(), 90'000);
    EXPECT_EQ(engine().time, 90.0);
}

// The episode page opened while an episode far down a long season plays: the list is drawn on the
// playing episode from its first frame on the page, also when the app's thread is busy right after
// it has shown the list. Brought there an update after the one that showed it, the list stood at
// its top meanwhile, and a press in that moment chose whichever episode the late move then brought
// under it.
TEST_F(PlayerOptionsEndToEnd, TheEpisodePageIsDrawnOnThePlayingEpisodeFromItsFirstFrame) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::vector<EmbyMediaItem> episodes;
    for (int i = 1; i <= 60; ++i) {
        EmbyMediaItem item;
        item.id = "e" + std::to_string(i);
        item.type = "Episode";
        item.indexNumber = i;
        item.name = "港口 " + std::to_string(i);
        episodes.push_back(item);
    }
    show(episodes[29]);
    player->playerEpisodes = episodes;
    settle();
    std::vector<double> stands;
    const std::string failure = browseScreen([&](HeadlessChromium& browser) {
        const std::string list = page::query(control("player.options.episodes") + " .scroll");
        page::recordScrollFrames(browser, list, "top");
        {
            // The app's thread turns to other work right after the render that shows the list:
            // the page shows what that update gave it for a few frames.
            HoldAfterRender busy(platform::mainExecutor(),
                                 [&] { return inspector->findIdentifier("player.options.episodes").has_value(); });
            tap(browser, "harness.page.episode");
            busy.waitUntilHeld();
            see(browser, page::scrollFramesDrawn(3), "the list drawn while the app's thread is busy");
        }
        see(browser,
            "(function(){const s=" + list + ",r=" + page::element("player.options.episode.e30") +
                ";if(!s||!r)return false;const a=s.getBoundingClientRect(),b=r.getBoundingClientRect();"
                "return s.scrollTop>0&&Math.abs((b.top+b.bottom-a.top-a.bottom)/2)<b.height;})()",
            "the list on the playing episode");
        page::settle(browser);
        stands = page::recordedScrollStands(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_FALSE(stands.empty());
    EXPECT_TRUE(std::all_of(stands.begin(), stands.end(), [](double at) { return at > 1; }))
        << "the list's places, frame by frame from its first: " << page::standsText(stands);
}

}  // namespace
}  // namespace varnu::testing::player_options_end_to_end_tests
