// The member's window reloaded, closed and opened again, or opened twice, in the middle of a use
// (Chromium, real input). The app runs on in the host whatever its pages do: a page opened anew
// shows the app as it stands, and what a page started is not left running twice.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "Platform/WindowMedia/WindowNowPlaying.h"
#include "Platform/WindowMedia/WindowPictureInPicture.h"
#include "Platform/WindowMedia/WindowRemotePlayback.h"
#include "Platform/WindowMedia/WindowSoundPlayer.h"
#include "tests/VarnuIOS/shell/e2e/LongUse.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/portal/FakePlay.h"

namespace window_reopen_end_to_end_tests {

using namespace varnu::testing;
using std::chrono::seconds;

class WindowReopenEndToEnd : public LongUse {
protected:
    // Runs `job` on the window's executor and waits for it: what the page told before is handled.
    template <class F>
    static auto onMainExecutor(F job) {
        std::promise<decltype(job())> done;
        auto result = done.get_future();
        platform::mainExecutor().enqueue(platform::Job([&] {
            if constexpr (std::is_void_v<decltype(job())>) {
                job();
                done.set_value();
            } else {
                done.set_value(job());
            }
        }));
        return result.get();
    }
    // The page's media elements that play (not paused, not ended, with a source).
    static double playingElements(HeadlessChromium& browser) {
        return browser.evaluateNumber(
            "[...document.querySelectorAll('video,audio')].filter(v=>!v.paused&&!v.ended&&"
            "(v.currentSrc||v.srcObject)).length");
    }
    // The notice over a film another window took.
    inline static const std::string elsewhere = "document.querySelector('[data-surface] .surface-elsewhere')";
    // The media channels a page opens for its whole life (the now-playing centre, picture in
    // picture, remote playback, game sounds), as the host has them.
    std::vector<std::shared_ptr<platform::ui::WindowMediaChannel>> pageWideChannels() const {
        std::vector<std::shared_ptr<platform::ui::WindowMediaChannel>> channels;
        for (const std::string* name :
             {&platform::WindowNowPlaying::channelName, &platform::WindowPictureInPicture::channelName,
              &platform::WindowRemotePlayback::channelName, &platform::WindowSoundPlayer::channelName})
            channels.push_back(host->mediaChannel(*name));
        return channels;
    }
    // Which page each of them has had last (its attachment number), read before a page is opened anew.
    std::vector<std::uint64_t> pageWideAttachments() const {
        std::vector<std::uint64_t> attachments;
        for (const auto& channel : pageWideChannels()) attachments.push_back(channel->attachment());
        return attachments;
    }
    // Waits until the page opened since `before` holds every page-wide channel. The page shows
    // before it has them: its channel reader (a worker of its own) opens them once the page's
    // script runs, and until then the process lacks their connections. A level read before that is
    // one that the page, holding what it holds for its life, stays above for good.
    void awaitPageWideChannels(const std::vector<std::uint64_t>& before) const {
        const auto channels = pageWideChannels();
        const auto held = [&] {
            for (std::size_t i = 0; i < channels.size(); ++i)
                if (!channels[i]->isAttached() || channels[i]->attachment() <= before[i]) return false;
            return true;
        };
        if (!eventually(held, seconds(60)))
            throw std::runtime_error("the new page did not open its page-wide channels");
    }
    // The portal's lucky wheel and lotteries, for the walks that use them.
    std::unique_ptr<FakeLuckyWheel> wheelFake;
    std::unique_ptr<FakeLottery> lotteryFake;
};

// The window reloaded while a film plays: the new page shows the player and the film plays on from
// where it stood, in the same session (one PlaybackInfo, one engine server listening). The browser
// lets a page no press has reached play only muted: the film goes on so, and its sound comes back
// at the member's first press there. (It stood on its spinner for good, and the app's restart after
// the foreground, a second session, stood there too.)
TEST_F(WindowReopenEndToEnd, AFilmPlayingAsTheWindowReloadsPlaysOnFromWhereItWasInOneSession) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string report;
    std::string left;
    const std::string failure = browse([&](HeadlessChromium& browser) {
        signInToEmby(browser);
        // A film played and closed first, and the page reloaded once: what a first use starts (the
        // engine's pools and caches, the host's bounded pool of request workers) stays.
        filmRound(browser);
        browser.devtools("Page.reload", nlohmann::json::object());
        see(browser, "window.varnuWindow!==undefined&&" + present("favorite.card.0"), "the watch home reloaded",
            seconds(60));
        // The watch home wheeled down, its favourites' shelf across, and the window reloaded: the
        // new page stands where the member left both (they stood at their starts).
        const std::string home = element("watch.scroll"), shelf = element("favorite.card.0") + ".closest('.scroll')";
        browser.wheel(browser.centreOf(control("watch.scroll")), 0, 400);
        see(browser, home + ".scrollTop>=100", "the watch home scrolled down");
        // Told once the page has no rest left to tell (the last rest told can be another list's: a
        // shelf built as the home scrolls tells its own at its start).
        const std::string allTold = "window.varnuWindow.unsent===0&&window.varnuWindow.restsToTell===0";
        see(browser, allTold, "the home's rest told to the window");
        browser.wheel(browser.centreOf(control("favorite.card.1")), 300, 0);
        see(browser, shelf + ".scrollLeft>=100", "the favourites' shelf scrolled across");
        see(browser, allTold, "the shelf's rest told to the window");
        onMainExecutor([] {});  // (the window has handled what the page told)
        const double homeAt = browser.evaluateNumber(home + ".scrollTop");
        const double shelfAt = browser.evaluateNumber(shelf + ".scrollLeft");
        const auto channelsBefore = pageWideAttachments();
        browser.devtools("Page.reload", nlohmann::json::object());
        see(browser,
            "window.varnuWindow!==undefined&&" + present("favorite.card.0") + "&&Math.abs(" + home + ".scrollTop-" +
                std::to_string(homeAt) + ")<2&&Math.abs(" + shelf + ".scrollLeft-" + std::to_string(shelfAt) + ")<2",
            "the watch home reloaded where it was left", seconds(60));
        screenshot(browser, "reopen-home-reloaded-scrolled");
        awaitPageWideChannels(channelsBefore);
        // (At rest: the reload started the app's foreground work again, whose loops sleep only
        // after their first reads.)
        const auto level = figuresAtRest();
        const auto threads = threadNames();
        playFilm(browser);
        const auto playing = processFigures();
        const auto sessions = emby.requestsFor("POST", "/Items/*/PlaybackInfo").size();
        const double before = filmTime(browser);
        browser.devtools("Page.reload", nlohmann::json::object());
        see(browser,
            "window.varnuWindow!==undefined&&window.varnuMedia.surfaces!==undefined&&" + present("player.screen"),
            "the player after the reload", seconds(60));
        see(browser, filmPlaysPast(before + 1), "the film playing on after the reload", seconds(60));
        const auto again = processFigures();
        report = "before " + std::to_string(before) + " after " + std::to_string(filmTime(browser)) + "\nplaying " +
                 playing.line() + "\nagain " + again.line();
        if (playingElements(browser) != 1) throw std::runtime_error("not one element plays");
        if (again.listening > playing.listening) throw std::runtime_error("a second session listens");
        if (emby.requestsFor("POST", "/Items/*/PlaybackInfo").size() != sessions)
            throw std::runtime_error("the film was started again in a new session");
        if (!browser.evaluateBool("document.querySelector('[data-surface] video').muted"))
            throw std::runtime_error("the film had its sound before the member pressed anything");
        // The member's first press: the film's sound is back, and it plays on.
        const double pressedAt = filmTime(browser);
        browser.click(browser.centreOf(control("player.screen")));
        see(browser, "!document.querySelector('[data-surface] video').muted&&" + filmPlaysPast(pressedAt + 0.5),
            "the film's sound back at the first press, playing on");
        screenshot(browser, "reopen-player-reloaded");
        // (A page opened anew is not in the browser's fullscreen: no press asked for it there.)
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
        see(browser, present("detail.page"), "the film's page again");
        // Back on the watch home, where the level was read: the session, its server and what the
        // reload's page started are given back whole.
        tap(browser, "detail.back");
        see(browser, absent("detail.page") + "&&" + present("favorite.card.0"), "the watch home again");
        if (!eventually([&] { return beyond(level, threads).empty(); }, seconds(40)))
            left = beyond(level, threads) + "\n" + processFigures().line() + "\nbefore: " + level.line();
    });
    ASSERT_TRUE(failure.empty()) << failure << "\n" << report;
    EXPECT_TRUE(left.empty()) << left;
}

// A second window opened while a film plays in the first (a tablet beside the phone): the window
// opened last takes the film on from where it stood, in the same session, and the first lets its
// element go: one window plays. When the second window closes, the first takes the film back and
// plays on from where the second left it, laid out for its own size again, and its page-wide
// channels come back with it, with no press there; with both open, a press in the window that let
// the film go brings it back there. (Both played: the first on at its own pace with nobody
// hearing of it, its late reports taken for the item's, and the second stood still.)
TEST_F(WindowReopenEndToEnd, ASecondWindowTakesTheFilmOnAndGivesItBackWhenItCloses) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string report;
    const std::string failure = browse([&](HeadlessChromium& browser) {
        signInToEmby(browser);
        playFilm(browser);
        const auto playing = processFigures();
        const auto sessions = emby.requestsFor("POST", "/Items/*/PlaybackInfo").size();
        double left = 0, told = 0;
        {
            HeadlessChromium tablet(1024, 768);
            const double opened = filmTime(browser);
            tablet.open(url());
            see(tablet, "window.varnuWindow!==undefined&&" + present("player.screen"), "the player in the tablet",
                seconds(60));
            see(tablet, filmPlaysPast(opened + 1), "the film playing on in the tablet", seconds(60));
            see(browser, "[...document.querySelectorAll('video,audio')].every(v=>v.paused)",
                "the phone's element let go of the film");
            // The phone says the film plays in another window (not a still picture that looks hung).
            see(browser, elsewhere + "!==null&&" + elsewhere + ".textContent.includes('正在另一个窗口播放')",
                "the phone showing the film plays elsewhere");
            settle(browser);
            screenshot(browser, "reopen-player-given-up");
            report = "opened at " + std::to_string(opened) + ", the tablet at " + std::to_string(filmTime(tablet)) +
                     "\n" + processFigures().line() + "\nplaying " + playing.line();
            if (playingElements(tablet) != 1) throw std::runtime_error("not one element plays in the tablet");
            if (playingElements(browser) != 0) throw std::runtime_error("the phone plays the film too");
            if (processFigures().listening > playing.listening) throw std::runtime_error("a second session listens");
            screenshot(tablet, "reopen-player-second-window");
            left = filmTime(tablet);
            told = browser.evaluateNumber("window.varnuMedia.nowPlaying.updates");
        }
        // The tablet closed: the phone plays on from where the tablet left the film, and the window
        // is laid out for the phone again (not the tablet's layout zoomed down, until a press there).
        see(browser, filmPlaysPast(left + 0.5) + "&&" + elsewhere + "===null", "the film back in the phone",
            seconds(60));
        see(browser,
            "(function(){const e=" + element("player.screen") +
                ";return !!e&&e.getBoundingClientRect().height>innerHeight*0.8;})()",
            "the phone laid out for itself again");
        if (playingElements(browser) != 1) throw std::runtime_error("not one element plays in the phone");
        if (emby.requestsFor("POST", "/Items/*/PlaybackInfo").size() != sessions)
            throw std::runtime_error("the film was started again in a new session");
        screenshot(browser, "reopen-player-given-back");
        // The page-wide channels the tablet took (now playing, game sounds, picture in picture)
        // come back to the phone by themselves, with no press there: the app tells it what plays.
        see(browser,
            "window.varnuMedia.channelsGivenBack>=3&&!window.varnuMedia.channelsReopened&&"
            "(!navigator.mediaSession||window.varnuMedia.nowPlaying.attached&&window.varnuMedia.nowPlaying.updates>" +
                std::to_string(told) + ")",
            "the page-wide channels back in the phone");
        // Both windows open again, the tablet holding the film: the member's press in the phone
        // brings the film there (the window in use), and the tablet lets it go.
        {
            HeadlessChromium tablet(1024, 768);
            const double opened = filmTime(browser);
            tablet.open(url());
            see(tablet, "window.varnuWindow!==undefined&&" + filmPlaysPast(opened + 0.5),
                "the film in the tablet opened again", seconds(60));
            see(browser, "[...document.querySelectorAll('video,audio')].every(v=>v.paused)",
                "the phone's element let go of the film again");
            const double taken = filmTime(tablet);
            browser.click(browser.centreOf(control("player.screen")));
            see(browser, filmPlaysPast(taken + 0.5), "the film back in the phone at the member's press", seconds(60));
            see(tablet, "[...document.querySelectorAll('video,audio')].every(v=>v.paused)",
                "the tablet's element let go of the film");
            if (emby.requestsFor("POST", "/Items/*/PlaybackInfo").size() != sessions)
                throw std::runtime_error("the film was started again in a new session");
        }
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
    });
    ASSERT_TRUE(failure.empty()) << failure << "\n" << report;
}

// The window reloaded, then closed and opened again, with a text half typed in the chat room's
// composer and its media panel open, then with the mini-app's panel open on the home tab, then on a
// card game's page: each new page shows the screen as it was left (the same tab, the text, the open
// panel, the game), and what the app runs for it (the room's and the lobby's reads, timers, tasks,
// descriptors) stays at its level: a page opened anew starts nothing twice.
TEST_F(WindowReopenEndToEnd, APageOpenedAnewShowsTheScreenItLeftAndStartsNothingTwice) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string left;
    const std::string failure = browse([&](HeadlessChromium& browser) {
        const std::string said = "还没打完的半句";
        tap(browser, "tab.chat");
        see(browser, present("chat.timeline") + "&&" + present("chat.composer"), "the chat room");
        page::typeInto(browser, "chat.input", said);
        tap(browser, "chat.emoji");
        see(browser, present("chat.mediaPanel"), "the media panel");
        settle(browser);
        const auto asShown = [&](const std::string& when) {
            see(browser,
                "window.varnuWindow!==undefined&&" + present("chat.composer") + "&&" + present("chat.mediaPanel") +
                    "&&" + field("chat.input") + ".value===" + nlohmann::json(said).dump(),
                "the room with its half-typed text and open panel " + when, seconds(60));
        };
        const auto channelsBefore = pageWideAttachments();
        browser.devtools("Page.reload", nlohmann::json::object());
        asShown("after the reload");
        screenshot(browser, "reopen-chat-reloaded");
        // The level once a page has been opened anew and holds what it keeps open: the host's pool
        // of request workers grows to what a page's load asks of it at once, and stays (it is
        // bounded).
        awaitPageWideChannels(channelsBefore);
        const auto level = figuresAtRest();
        const auto threads = threadNames();
        browser.devtools("Page.reload", nlohmann::json::object());
        asShown("after the second reload");
        browser.closePage();
        browser.open(url());
        asShown("in the window opened again");
        // The room's polls and the app's timers stay at their level (one room, one page's worth).
        if (!eventually([&] { return beyond(level, threads).empty(); }, seconds(40)))
            left = "after the window opened again " + beyond(level, threads) + "\n" + processFigures().line() +
                   "\nbefore: " + level.line();
        // The panel closes from the new page, and the text is sent from it once.
        tap(browser, "chat.emoji");
        see(browser, absent("chat.mediaPanel"), "the media panel closed");
        page::tapOffered(browser, "chat.send");
        see(browser, field("chat.input") + ".value===''&&" + page::pageShows(said), "the half-typed text sent");
        tap(browser, "tab.home");
        see(browser, present("screen.home") + "&&" + present("miniApp.launcher"), "the home tab");
        tap(browser, "miniApp.launcher");
        see(browser, present("miniApp.panel"), "the mini-app's panel");
        browser.devtools("Page.reload", nlohmann::json::object());
        see(browser, "window.varnuWindow!==undefined&&" + present("screen.home") + "&&" + present("miniApp.panel"),
            "the mini-app's panel after the reload", seconds(60));
        screenshot(browser, "reopen-miniapp-reloaded");
        tap(browser, "miniApp.close");
        see(browser, absent("miniApp.panel"), "the panel closed from the reloaded page");
        // A card game's page, whose lobby the app keeps reading: the same page after the reload,
        // and its reads and timers at the level they stood at.
        tap(browser, "tab.games");
        see(browser, present("lobby.card.zhajinhua.enter"), "the lobby", seconds(60));
        tap(browser, "lobby.card.zhajinhua.enter");
        see(browser, present("game.sheet.zhajinhua"), "the zhajinhua page");
        settle(browser);
        const auto gameLevel = figuresAtRest();
        const auto gameThreads = threadNames();
        browser.devtools("Page.reload", nlohmann::json::object());
        see(browser, "window.varnuWindow!==undefined&&" + present("game.sheet.zhajinhua"),
            "the zhajinhua page after the reload", seconds(60));
        if (!eventually([&] { return beyond(gameLevel, gameThreads).empty(); }, seconds(40)))
            left += "the game's page reloaded: " + beyond(gameLevel, gameThreads) + "\n" + processFigures().line() +
                    "\nbefore: " + gameLevel.line();
        tap(browser, "game.back");
        see(browser, absent("game.sheet.zhajinhua") + "&&" + present("lobby.card.zhajinhua.enter"),
            "the lobby from the reloaded page");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(left.empty()) << left;
    EXPECT_EQ(chat->sentBodies().size(), 1u) << "the half-typed text is sent once";
}

// The window reloaded while the lucky wheel draws a batch, and while a red packet is being opened
// (the portal holding each answer): the new page shows the wheel drawing on and the packet being
// opened, each comes to its result there once the portal answers, and neither is sent twice.
TEST_F(WindowReopenEndToEnd, AReloadMidSpinOrMidClaimShowsItGoingOnAndSendsNothingTwice) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // (The fakes outlive the test's body: the app they answer runs until the fixture ends.)
    wheelFake = std::make_unique<FakeLuckyWheel>(portal);
    lotteryFake = std::make_unique<FakeLottery>(portal);
    FakeLuckyWheel& wheel = *wheelFake;
    FakeLottery& lottery = *lotteryFake;
    wheel.setFreeSpins(1);
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    lottery.putPacket(FakeLottery::packet(1, "新年快乐恭喜发财", 1000, 5, nowMs + 600'000));
    // (A held answer is let go whatever happens, so that the portal's thread ends with the test.)
    struct Released {
        FakeHold& hold;
        ~Released() { hold.release(); }
    } spins{wheel.spins}, claims{lottery.claims()};
    startApp();
    const std::string failure = browse([&](HeadlessChromium& browser) {
        const auto reloaded = [&](const std::string& shows, const std::string& what) {
            browser.devtools("Page.reload", nlohmann::json::object());
            see(browser, "window.varnuWindow!==undefined&&" + shows, what, seconds(60));
        };
        tap(browser, "tab.games");
        see(browser, present("lobby.card.lucky.enter"), "the lobby", seconds(60));
        tap(browser, "lobby.card.lucky.enter");
        see(browser, present("game.lucky") + "&&" + page::offered("lucky.spin"), "the lucky wheel", seconds(60));
        wheel.spins.hold();
        tap(browser, "lucky.spin");
        if (!eventually([&] { return wheel.spins.arrived() == 1; }, seconds(10)))
            throw std::runtime_error("no batch sent");
        const std::string drawing = page::textOf("lucky.wheel.hub") + "==='开奖中'&&!" + page::offered("lucky.spin");
        see(browser, drawing, "the wheel drawing");
        reloaded(present("game.lucky") + "&&" + drawing, "the wheel drawing on after the reload");
        // (The box of the wheel's drawing that carries its rotation, and the angle it stands at.)
        const std::string angle = "(function(){let e=" + element("lucky.wheel.drawing") +
                                  ";while(e&&!(e.style.transform||'').includes('rotate'))e=e.parentElement;"
                                  "const m=new DOMMatrix(getComputedStyle(e).transform);"
                                  "return Math.atan2(m.b,m.a)*180/Math.PI;})()";
        const double stood = browser.evaluateNumber(angle);
        see(browser, "Math.abs(" + angle + "-(" + std::to_string(stood) + "))>1", "the wheel turning in the new page");
        screenshot(browser, "reopen-lucky-drawing-reloaded");
        wheel.spins.release();
        see(browser,
            present("lucky.result.headline") + "&&" + page::textOf("lucky.wheel.hub") + "==='VARNU'&&" +
                page::offered("lucky.spin"),
            "the batch's result in the reloaded page", seconds(30));
        if (portal.postedBodies("/api/portal/lucky/spin").size() != 1)
            throw std::runtime_error("the batch was sent again");
        tap(browser, "lucky.close");
        see(browser, absent("lucky.close"), "the lobby again");

        tap(browser, "tab.chat");
        see(browser, present("redPacket.capsule.1"), "the room's packet", seconds(60));
        tap(browser, "redPacket.capsule.1");
        see(browser, page::offered("redPacket.claim"), "the packet's sheet");
        lottery.claims().hold();
        tap(browser, "redPacket.claim");
        if (!eventually([&] { return lottery.claims().arrived() == 1; }, seconds(10)))
            throw std::runtime_error("no claim sent");
        const std::string opening = page::textOf("redPacket.claim") + ".includes('正在领取')";
        see(browser, opening, "the packet being opened");
        reloaded(present("redPacket.claim") + "&&" + opening, "the packet being opened after the reload");
        screenshot(browser, "reopen-packet-opening-reloaded");
        lottery.claims().release();
        see(browser, present("redPacket.claimRow.0") + "&&!(" + opening + ")", "the share claimed in the reloaded page",
            seconds(30));
        if (lottery.bodies("/api/portal/red-packets/claim").size() != 1)
            throw std::runtime_error("the claim was sent again");
        tap(browser, "redPacket.done");
        see(browser, absent("redPacket.claim"), "the packet's sheet closed from the reloaded page");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The window's renderer crashes while a film plays (no visibilitychange, no unload): the app goes
// to the background as when the member leaves it (the film pauses where it was), and the window
// opened again brings it to the front: the player is there and the film plays on from that place,
// in the same session. (The crashed page counted as shown: the app stayed in the front with nobody
// seeing it, and stayed there whatever the member's other pages did.)
TEST_F(WindowReopenEndToEnd, AWindowLostToARendererCrashIsTheAppInTheBackgroundUntilOpenedAgain) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse([&](HeadlessChromium& browser) {
        signInToEmby(browser);
        playFilm(browser);
        const auto sessions = emby.requestsFor("POST", "/Items/*/PlaybackInfo").size();
        const double before = filmTime(browser);
        browser.crashPage();
        // (The window's phase is read on the main executor, which runs it.)
        const auto phase = [&] { return onMainExecutor([&] { return window->scenePhase(); }); };
        if (!eventually([&] { return phase() == platform::ui::ScenePhase::background; }, seconds(20)))
            throw std::runtime_error("the app stayed in the foreground with its only page crashed");
        browser.open(url());
        see(browser, "window.varnuWindow!==undefined&&" + present("player.screen"),
            "the player in the page opened again", seconds(60));
        see(browser, filmPlaysPast(before + 1), "the film playing on in the page opened again", seconds(60));
        if (playingElements(browser) != 1) throw std::runtime_error("not one element plays");
        if (emby.requestsFor("POST", "/Items/*/PlaybackInfo").size() != sessions)
            throw std::runtime_error("the film was started again in a new session");
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace window_reopen_end_to_end_tests
