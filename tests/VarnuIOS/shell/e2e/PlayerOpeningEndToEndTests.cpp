// The player opened from the watch home as a member opens it, in Chromium with real input, on the
// real engine against the fake Emby server.
//  - A click on a film to continue (the page scrolled a little first, so the header has faded and
//    the hero's backdrop shows) opens the player inside the page, the film where it was left (its
//    player asks first for the segment there, not the film's first): the page never leaves its
//    document, no window opens, and the console stays clean (no channel asked for that the window
//    does not serve). Closed, the home stands where it was left with the same scroll view, and at
//    its top the header (route button, ···) is shown and takes the click, also on a page opened
//    again.
//  - The player's option popovers (片源, 播放速度, 画面, the route and the information) stand
//    inside the window with their "完成" in sight and close on a press outside or on Esc; 定时 opens
//    its menu on a click; Esc leaves fullscreen, then closes what is open, and then the player.
//  - An Esc as the player goes full screen, before the browser has entered it, cancels the
//    fullscreen: the film plays on out of it.
//  - The 媒体源 popover of an episode lists its versions (its own source and a copy of the same
//    episode stored as another item), not the season's other episodes.
//  - The member's Emby access token stands nowhere in the page (no attribute, no text) while the
//    episode plays, its versions listed or its information shown.
//  - An episode opened from the titles to continue (港湾故事 1-3, no series page shown before) has
//    its season's next episode after it: 下一集 plays the fourth, and the series page then lists
//    the season's episodes in their order.
#include <nlohmann/json.hpp>

#include <chrono>

#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Process.h"

namespace player_opening_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

class PlayerOpeningEndToEnd : public MemberWindow {
protected:
    static std::string scrollTop() { return element("watch.scroll") + ".scrollTop"; }
    // Keeps where the home stands at each press from now on (window.__leftAt), until forgetPresses.
    static void notePresses(HeadlessChromium& browser) {
        browser.evaluate("(function(){const w=window;w.__leftAt=null;w.__leftAtWatch=()=>{w.__leftAt=" + scrollTop() +
                         "};document.addEventListener('pointerdown',w.__leftAtWatch,true);return true;})()");
    }
    static void forgetPresses(HeadlessChromium& browser) {
        browser.evaluate("document.removeEventListener('pointerdown',window.__leftAtWatch,true)");
    }
    // The header's ··· takes the click: its menu opens (not the hero under it), and closes again.
    static void headerAnswers(HeadlessChromium& browser, const std::string& when) {
        see(browser, scrollTop() + "===0", "the home at its top " + when);
        tap(browser, "watch.more");
        see(browser, present("watch.more.external"), "the header's menu " + when);
        browser.pressKey("Escape");
        see(browser, absent("watch.more.external"), "the header's menu closed " + when);
    }
    // The page stayed the app's: it never left its document, opened no window, asked its window for
    // nothing the window does not serve and threw nothing. (A closed player's last segment request
    // to the engine's stopped loopback server is the engine's, not the window's.)
    void pageStayed(HeadlessChromium& browser, const std::string& when) const {
        const auto gone = browser.navigations();
        if (!gone.empty()) throw std::runtime_error(when + ": the page went to " + gone.front());
        const auto opened = browser.openedWindows();
        if (!opened.empty()) throw std::runtime_error(when + ": a window opened: " + opened.front());
        const std::string port = ":" + url().substr(url().rfind(':') + 1, url().find('/', 7) - url().rfind(':') - 1) +
                                 "/";
        for (const auto& error : browser.consoleErrors()) {
            const bool engineStream = error.find("Failed to load resource") != std::string::npos &&
                                      error.find(port) == std::string::npos;
            if (!engineStream) throw std::runtime_error(when + ": the console reported " + error);
        }
    }
    // A film to continue starts where it was left: the first segment the page's player asks for
    // holds the picture it shows first, and is not the film's first (asked for before the page
    // heard of the resume point, it restarted the engine's producer at the film's beginning, and on
    // a busy machine the film played from there).
    static void startsWhereItWasLeft(HeadlessChromium& browser, const std::string& when) {
        const std::string state =
            "(function(){const v=document.querySelector('[data-surface] video');if(!v)return null;"
            "const s=((window.varnuMedia&&window.varnuMedia.surfaces)||{})[v.closest('[data-surface]')"
            ".dataset.surface];const f=s&&s.firstFragment;return f&&f.shown!==undefined?{start:f.start,"
            "duration:f.duration,startAt:f.startAt,shown:f.shown}:null;})()";
        see(browser, state + "!==null", "the film's first picture " + when, std::chrono::seconds(60));
        const json seen = browser.evaluate(state);
        const double start = seen["start"].get<double>(), shown = seen["shown"].get<double>();
        if (!(start > 0 && shown >= start - 0.5 && shown < start + seen["duration"].get<double>() + 0.5))
            throw std::runtime_error(when + ": the film did not start where it was left: " + seen.dump());
    }
    // The episode to continue (港湾故事 1-3) stored twice in its season: a second library item of the
    // same episode, in 2160p (labelled 4K). The season's three other episodes are no versions of it.
    void storeASecondCopyOfTheEpisode() {
        const json video{{"Index", 0},
                         {"Type", "Video"},
                         {"Codec", "hevc"},
                         {"Width", 3840},
                         {"Height", 2160},
                         {"IsDefault", true},
                         {"DisplayTitle", "2160p HEVC"}};
        emby.addItem({{"Id", "ht-1-3-uhd"},
                      {"Name", "夜航"},
                      {"Type", "Episode"},
                      {"ParentId", "ht-s1"},
                      {"SeriesId", "ht"},
                      {"SeriesName", "港湾故事"},
                      {"SeasonId", "ht-s1"},
                      {"IndexNumber", 3},
                      {"ParentIndexNumber", 1},
                      {"RunTimeTicks", 400000000LL},
                      {"Path", "/media/shows/ht-1-3.2160p.mkv"},
                      {"MediaSources", json::array({{{"Id", "ms-ht-1-3-uhd"},
                                                     {"Name", "2160p"},
                                                     {"Path", "/media/shows/ht-1-3.2160p.mkv"},
                                                     {"Container", "mkv"},
                                                     {"SupportsDirectPlay", true},
                                                     {"MediaStreams", json::array({video})}}})}});
    }
    // The 片源 popover's rows of versions.
    static std::string versionRows() {
        return "[...document.querySelectorAll('.layer.Popover [data-testid^=\"player.options.variant-\"]')]";
    }
    // The episode to continue opened and its picture shown, out of the browser's fullscreen.
    static void playTheEpisode(HeadlessChromium& browser) {
        see(browser, present("continue.card.0"), "the films to continue", std::chrono::seconds(60));
        tap(browser, "continue.card.0");
        see(browser, present("player.screen"), "the player", std::chrono::seconds(60));
        see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null", "the picture",
            std::chrono::seconds(60));
        // The first Esc leaves the browser's fullscreen the player asked for; the player stays.
        page::leaveFullscreen(browser, present("player.screen"));
    }
    // The 片源 popover opened from the player's chrome, listing both versions.
    static void openTheVersions(HeadlessChromium& browser) {
        // The season's list has come (the copy's row is there) before the rows are counted.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!browser.evaluateBool(present("player.controls"))) {
                browser.click(Point{browser.evaluateNumber("innerWidth/2"), browser.evaluateNumber("innerHeight/2")});
                see(browser, present("player.controls"), "the player's chrome");
            }
            tap(browser, "player.option.variant");
            if (browser.waitFor("document.querySelector('.layer.Popover .panel.popover')!==null",
                                std::chrono::seconds(3)))
                break;
        }
        page::see(browser, versionRows() + ".length>=2", "the popover's versions",
                  versionRows() + ".map(e=>e.textContent)");
    }
    // Where the page holds `secret`: each element's attribute ("tag[name]") or text ("tag#text")
    // that carries it, the page's whole document walked.
    static json placesHolding(HeadlessChromium& browser, const std::string& secret) {
        return browser.evaluate(
            "(function(s){const hits=[];for(const e of document.querySelectorAll('*')){"
            "for(const a of e.attributes)if(a.value.includes(s))hits.push(e.tagName+'['+a.name+']');"
            "for(const n of e.childNodes)if(n.nodeType===3&&n.textContent.includes(s))"
            "hits.push(e.tagName+'#text');}return hits;})(" +
            json(secret).dump() + ")");
    }
    // The box of the open popover against the app's root.
    static json popoverBox(HeadlessChromium& browser) {
        return browser.evaluate(
            "(function(){const p=document.querySelector('.layer.Popover .panel.popover');if(!p)return null;"
            "const r=p.getBoundingClientRect(),b=document.getElementById('root').getBoundingClientRect();"
            "const done=[...p.querySelectorAll('.text')].find(e=>e.textContent==='完成');"
            "const d=done?done.getBoundingClientRect():null;"
            "return {l:r.left-b.left,t:r.top-b.top,r:b.right-r.right,b:b.bottom-r.bottom,"
            "done:!!d&&d.left>=b.left&&d.right<=b.right&&d.top>=b.top&&d.bottom<=b.bottom};})()");
    }
};

TEST_F(PlayerOpeningEndToEnd, AFilmToContinueOpensThePlayerInThePageAndTheHomeComesBackWithItsHeader) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) {
        signInToEmby(browser);
        // The whole home, its hero and every library listed too: they are answered apart from the
        // shelves, and one that came while the player was open grew the page above the place the
        // member left (under load the home came back 224 points further on than it was left).
        see(browser, present("continue.card.2") + "&&" + present("hero.dot.1") + "&&" + everyLibraryListed(),
            "the films to continue, the hero and every library listed", std::chrono::seconds(60));
        for (int walk = 0; walk < 4; ++walk) {
            const std::string when = "walk " + std::to_string(walk);
            // The page a little down: the header fades, the hero's backdrop comes in.
            browser.wheel(browser.centreOf(control("watch.scroll")), 0, 160);
            see(browser, scrollTop() + ">=150", "the home scrolled " + when);
            scrollRests(browser, "watch.scroll");
            browser.evaluate(element("watch.scroll") + ".__kept=true");
            // Where the member leaves the home is where it stands as the press comes: the step
            // brings the card into sight first, which moves the home on when the card was cut.
            notePresses(browser);
            tap(browser, "continue.card." + std::to_string(walk % 3));
            see(browser, present("player.screen"), "the player " + when, std::chrono::seconds(60));
            forgetPresses(browser);
            see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null",
                "the picture " + when, std::chrono::seconds(60));
            startsWhereItWasLeft(browser, when);
            pageStayed(browser, when);
            page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed " + when);
            // The home as it was left: the same scroll view at the same place.
            page::see(browser,
                      element("watch.scroll") + ".__kept===true&&window.__leftAt!==null&&Math.abs(" + scrollTop() +
                          "-window.__leftAt)<=1",
                      "the home where it was left " + when, "[" + scrollTop() + ",window.__leftAt]");
            wheelToTop(browser, "watch.scroll");
            headerAnswers(browser, when);
        }
        pageStayed(browser, "at the end");
        // A page opened again stands each list where the window last saw it rest: the window has
        // heard the home's rest at its top before it goes (the rest is told 200 ms after the last
        // scroll, and on a busy machine the window closed before, and opened again scrolled down).
        leaveAtTop(browser, "watch.scroll");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    // The member opens the window again (a reload): the header answers at once.
    failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("watch.more") + "&&" + present("watch.scroll"), "the watch home opened again");
        headerAnswers(browser, "on a page opened again");
        pageStayed(browser, "on a page opened again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    // The server heard each opening.
    EXPECT_GE(emby.requestsFor("POST", "/Sessions/Playing").size(), 4u);
}

TEST_F(PlayerOpeningEndToEnd, ThePlayersPopoversAndMenuStayInsideTheWindowAndCloseOnAPressOutsideOrEsc) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 768}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("continue.card.0"), "the films to continue", std::chrono::seconds(60));
                tap(browser, "continue.card.0");
                see(browser, present("player.screen"), "the player", std::chrono::seconds(60));
                see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null",
                    "the picture", std::chrono::seconds(60));
                // The first Esc leaves the browser's fullscreen the player asked for; the player stays.
                page::leaveFullscreen(browser, present("player.screen"));
                // The space bar pauses the film: on a busy machine the walk outlasts what is left of it,
                // and at its end the player goes on to the next episode.
                const std::string rate =
                    "(function(){const v=document.querySelector('[data-surface] video');if(v)return v.paused?0:1;"
                    "const s=Object.values(window.varnuMedia.surfaces).find(s=>s.timeline);return "
                    "s?s.timeline.rate:-1;})()";
                see(browser, "document.querySelector('[data-keys~=\"Space\"]')!==null&&" + rate + "===1",
                    "the film playing and the node that takes the keys");
                browser.pressKey(" ");
                see(browser, rate + "===0", "the film paused");
                int closings = 0;
                for (const char* option : {"player.option.variant", "player.option.rate", "player.option.aspect",
                                           "player.route", "player.info"}) {
                    const std::string what = std::string(option) + " at " + size;
                    page::pressInPlayerChrome(browser, option,
                                              "document.querySelector('.layer.Popover .panel.popover')!==null",
                                              what + " open");
                    settle(browser);
                    const json box = popoverBox(browser);
                    for (const char* edge : {"l", "t", "r", "b"}) {
                        if (box[edge].get<double>() < 0)
                            throw std::runtime_error(what + " lies past the window's edge: " + box.dump());
                    }
                    if (std::string(option).starts_with("player.option.") && !box["done"].get<bool>())
                        throw std::runtime_error(what + " has no 完成 in sight: " + box.dump());
                    if (closings++ % 2 == 0) {
                        // A press outside it (on the picture, clear of the popover) closes only the popover.
                        const json at = browser.evaluate(
                            "(function(){const r=document.querySelector('.layer.Popover .panel.popover')"
                            ".getBoundingClientRect();const x=innerWidth/2;"
                            "return r.top>innerHeight/2?{x:x,y:r.top/2}:{x:x,y:(r.bottom+innerHeight)/2};})()");
                        browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
                    } else {
                        browser.pressKey("Escape");
                    }
                    see(browser, "document.querySelector('.layer.Popover')===null&&" + present("player.screen"),
                        what + " closed, the player still there");
                }
                // 定时 opens its menu on a click; a choice closes it.
                page::pressInPlayerChrome(browser, "player.option.sleepTimer",
                                          "document.querySelector('.ctxmenu:not([hidden])')!==null",
                                          "the sleep-timer menu");
                browser.click(".ctxmenu:not([hidden]) button:nth-child(2)");
                see(browser,
                    "document.querySelector('.ctxmenu:not([hidden])')===null&&" + element("player.option.sleepTimer") +
                        ".textContent.includes('15m')",
                    "the timer set to 15 minutes");
                page::pressInPlayerChrome(browser, "player.option.sleepTimer",
                                          "document.querySelector('.ctxmenu:not([hidden])')!==null", "the menu again");
                browser.pressKey("Escape");
                see(browser, "document.querySelector('.ctxmenu:not([hidden])')===null&&" + present("player.screen"),
                    "the menu closed by Esc, the player still there");
                // With nothing open, Esc leaves the player.
                browser.pressKey("Escape");
                see(browser, absent("player.screen"), "the player left by Esc");
                pageStayed(browser, size);
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// Esc as the player goes full screen, before the browser has entered it (a window can take a moment
// to fill the screen): the member means "not full screen"; the film stays.
TEST_F(PlayerOpeningEndToEnd, AnEscAsThePlayerGoesFullScreenCancelsTheFullscreenAndTheFilmStays) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    failure = browse([&](HeadlessChromium& browser) {
        see(browser, present("continue.card.0"), "the films to continue", std::chrono::seconds(60));
        page::holdFullscreenRequests(browser);
        tap(browser, "continue.card.0");
        see(browser, present("player.screen") + "&&" + page::fullscreenRequestsHeld(1),
            "the player asking for fullscreen", std::chrono::seconds(60));
        browser.pressKey("Escape");
        page::answerFullscreenRequests(browser, true);
        // The window has heard the Esc: the player no longer asks, and it is still there.
        const std::string asked = "document.querySelector('[data-fullscreen]')";
        see(browser,
            "window.__varnuHeldFullscreen.answered===1&&document.fullscreenElement===null&&" + asked + "!==null&&" +
                asked + ".dataset.fullscreen==='0'&&" + present("player.screen"),
            "the player out of fullscreen and still there", std::chrono::seconds(60));
        see(browser, absent("player.loading"), "the film's first picture", std::chrono::seconds(60));
        settle(browser);
        screenshot(browser, "player-esc-as-it-goes-full-screen");
        if (!browser.evaluateBool(present("player.screen") + "&&document.fullscreenElement===null"))
            throw std::runtime_error("the player closed, or the page went full screen");
        pageStayed(browser, "after the Esc");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(PlayerOpeningEndToEnd, TheMediaSourcesOfAnEpisodeAreItsVersionsNotTheSeasonsOtherEpisodes) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    storeASecondCopyOfTheEpisode();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string rows = versionRows();
    failure = browse([&](HeadlessChromium& browser) {
        playTheEpisode(browser);
        openTheVersions(browser);
        settle(browser);
        screenshot(browser, "player-media-sources-of-an-episode");
        const json shown = browser.evaluate(rows + ".map(e=>e.textContent.trim())");
        if (shown.size() != 2) throw std::runtime_error("the popover lists " + shown.dump());
        const std::string both = shown.dump();
        if (shown[0] == shown[1]) throw std::runtime_error("the two versions read alike: " + both);
        if (both.find("4K") == std::string::npos) throw std::runtime_error("no 4K version in " + both);
        browser.pressKey("Escape");
        see(browser, "document.querySelector('.layer.Popover')===null", "the popover closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The member's Emby access token rides on the address of every version, which the 片源 popover's rows
// answer for: the page holds it nowhere, in no attribute and no text, while the episode plays with its
// chrome, its versions or its information shown (the picture plays from the window's own loopback
// addresses, which carry no token of the server's).
TEST_F(PlayerOpeningEndToEnd, TheEmbyAccessTokenStandsNowhereInThePlayersPage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    storeASecondCopyOfTheEpisode();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    failure = browse([&](HeadlessChromium& browser) {
        const std::string token = "token-alice";
        auto holdsNothing = [&](const std::string& when) {
            const json hits = placesHolding(browser, token);
            if (!hits.empty()) throw std::runtime_error("the page holds the access token " + when + ": " + hits.dump());
        };
        playTheEpisode(browser);
        see(browser, filmPlaysPast(0.5), "the episode playing", std::chrono::seconds(60));
        holdsNothing("as the episode plays");
        openTheVersions(browser);
        settle(browser);
        holdsNothing("with the versions listed");
        // The rows still name their versions apart, and the one playing is the one marked.
        const json names = browser.evaluate(versionRows() + ".map(e=>e.dataset.testid)");
        if (names.size() != 2 || names[0] == names[1])
            throw std::runtime_error("the versions' rows are named " + names.dump());
        browser.pressKey("Escape");
        see(browser, "document.querySelector('.layer.Popover')===null", "the popover closed");
        page::pressInPlayerChrome(browser, "player.info",
                                  "document.querySelector('.layer.Popover .panel.popover')!==null",
                                  "the media information");
        settle(browser);
        holdsNothing("with the media information shown");
        browser.pressKey("Escape");
        see(browser, "document.querySelector('.layer.Popover')===null", "the information closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The third episode of 港湾故事 opened from the titles to continue, before any series page: the
// player gathers its series' seasons, where the copies came with the episode playing first, and
// 下一集 played the season's first episode again (雾起) instead of its fourth (归港). Closed, the
// series page lists the season's episodes in their order.
TEST_F(PlayerOpeningEndToEnd, TheNextEpisodeOfOneToContinueIsTheNextOfItsSeason) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse([&](HeadlessChromium& browser) {
        signInToEmby(browser);
        // The chrome's title as the page last showed it (the chrome hides itself in time).
        browser.evaluate("(function(){window.__titleWatch=setInterval(()=>{const t=" + element("player.title") +
                         ";if(t)window.__title=t.textContent;},50);return true;})()");
        const std::string title = "(window.__title||'')";
        playTheEpisode(browser);
        // The episode paused (it ends within half a minute), then 下一集 once the season's episodes
        // have come.
        page::pressInPlayerChrome(
            browser, "player.playPause",
            "document.querySelector('[data-testid=\"player.playPause\"][aria-label=\"播放\"]')!==null",
            "the episode paused");
        screenshot(browser, "player-paused-episode-to-continue");
        see(browser, title + "==='夜航'", "the third episode in the chrome");
        page::pressInPlayerChrome(browser, "player.nextEpisode", title + "!=='夜航'", "the next episode");
        const std::string next = browser.evaluate(title).get<std::string>();
        if (next != "归港") throw std::runtime_error("下一集 after 夜航 played " + next);
        screenshot(browser, "player-next-episode-of-one-to-continue");
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the home again");

        for (int turn = 0; turn < 20 && !browser.evaluateBool(present("libraryRow.lib-shows.poster.0")); ++turn) {
            browser.wheel(browser.centreOf(control("watch.scroll")), 0, 400);
            settle(browser);
        }
        reveal(browser, "libraryRow.lib-shows.poster.0");
        const std::string series = posterTitled(browser, "libraryRow.lib-shows", "港湾故事");
        if (series.empty()) throw std::runtime_error("no 港湾故事 poster on the home");
        tap(browser, series);
        see(browser, present("detail.title") + "&&" + present("detail.episode.3"), "the series page",
            std::chrono::seconds(60));
        reveal(browser, "detail.episodes");
        settle(browser);
        screenshot(browser, "series-page-after-one-to-continue");
        const json cards = browser.evaluate(
            "[...document.querySelectorAll('[data-testid^=\"detail.episode.\"]')].filter(e=>/^detail\\.episode\\.\\d+$/"
            ".test(e.dataset.testid)).sort((a,b)=>a.dataset.testid.split('.').pop()-b.dataset.testid.split('.').pop())"
            ".map(e=>e.innerText)");
        if (cards.size() != 4) throw std::runtime_error("the season's episode cards: " + cards.dump());
        for (int n = 1; n <= 4; ++n) {
            const std::string text = cards[n - 1];
            if (text.find("第 " + std::to_string(n) + " 集") == std::string::npos)
                throw std::runtime_error("the season's episodes out of order: " + cards.dump());
        }
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The member's 画面比例 choice, pressed in the player's popover, reaches the picture in the window: the
// film, of another shape than the window, shows black bars beside or above it while it is fit, and
// its picture out to the window's edges once 填满屏幕 or 拉伸铺满 is pressed; 适应画面 brings the bars back.
TEST_F(PlayerOpeningEndToEnd, ThePicturesFitChosenInThePlayerReachesTheWindowsPicture) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string picture = "document.querySelector('[data-surface] video,[data-surface] canvas')";
    // The darkest of the screenshot's pixels at the middle of the picture's four edges (in a little).
    const auto edgesDark = [&](HeadlessChromium& browser, const std::string& name) {
        const json box = browser.evaluate(
            "(()=>{const r=document.querySelector('[data-surface]')"
            ".getBoundingClientRect();return {l:r.left,t:r.top,w:r.width,h:r.height,"
            "vw:innerWidth,s:window.devicePixelRatio||1};})()");
        const auto path = page::screenshot(browser, name);
        std::printf("[screen] %s\n", path.string().c_str());
        const auto decoded = runProcess(
            {"ffmpeg", "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        if (decoded.exitCode != 0) throw std::runtime_error("the screenshot did not decode");
        const double s = box["s"].get<double>();
        const auto width = static_cast<std::size_t>(std::lround(box["vw"].get<double>() * s));
        int dark = 0;
        for (const auto& [fx, fy] : {std::pair{0.5, 0.03}, {0.5, 0.97}, {0.03, 0.5}, {0.97, 0.5}}) {
            const auto x = static_cast<std::size_t>((box["l"].get<double>() + fx * box["w"].get<double>()) * s);
            const auto y = static_cast<std::size_t>((box["t"].get<double>() + fy * box["h"].get<double>()) * s);
            const std::size_t at = (y * width + x) * 3;
            if (at + 2 >= decoded.output.size()) throw std::runtime_error("the picture lies past the screenshot");
            const int sum = static_cast<unsigned char>(decoded.output[at]) +
                            static_cast<unsigned char>(decoded.output[at + 1]) +
                            static_cast<unsigned char>(decoded.output[at + 2]);
            if (sum < 30) ++dark;
        }
        return dark;
    };
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{1024, 768}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        failure = browse(
            [&](HeadlessChromium& browser) {
                see(browser, present("continue.card.0"), "the films to continue", std::chrono::seconds(60));
                tap(browser, "continue.card.0");
                see(browser, present("player.screen"), "the player", std::chrono::seconds(60));
                see(browser, picture + "!==null", "the picture", std::chrono::seconds(60));
                page::leaveFullscreen(browser, present("player.screen"));
                struct Choice {
                    const char* row;
                    const char* fit;
                    bool bars;
                };
                for (const Choice& c : {Choice{"player.options.gravity-fill", "cover", false},
                                        Choice{"player.options.gravity-aspect", "contain", true},
                                        Choice{"player.options.gravity-stretch", "fill", false}}) {
                    const std::string what = std::string(c.row) + " at " + size;
                    page::pressInPlayerChrome(browser, "player.option.aspect",
                                              "document.querySelector('.layer.Popover .panel.popover')!==null",
                                              what + ": the popover");
                    tap(browser, c.row);
                    see(browser,
                        "document.querySelector('.layer.Popover')===null&&getComputedStyle(" + picture +
                            ").objectFit==='" + c.fit + "'",
                        what + ": the picture " + c.fit);
                    settle(browser);
                    const int dark = edgesDark(browser, "player-fit-" + size + "-" + c.fit);
                    if (c.bars ? dark < 2 : dark > 0)
                        throw std::runtime_error(what + ": " + std::to_string(dark) + " of the edges dark");
                }
                browser.pressKey("Escape");
                see(browser, absent("player.screen"), "the player left by Esc");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

}  // namespace player_opening_end_to_end_tests
