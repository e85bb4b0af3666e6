// The watch tab's screens read as a member reads them, in Chromium with real input against the fake
// Emby server, each photographed under the build tree's test-tmp/screenshots:
//  - the detail page of a film in two versions: its stream cards name languages and layouts
//    ("语言：中文", "声道：2 · 立体声"), never a code or a dangling " · "; the play sources heading
//    and its "2 个版本" stand on one line each; the version cards tell the versions apart;
//  - a series page: the play pill on one line, and episode cards that differ: each with its own
//    still, its name ("第 1 集：雾起"), its runtime once; its episode strip drawn at the episode to
//    resume from its first frame, also with the app's thread busy right after it shows the strip;
//  - the film grid, which builds the rows near where it stands: turned a long way while the app's
//    thread is busy, it stays where the member turned it as it builds other rows, and a poster
//    pressed with such a turn opens its film;
//  - the watch home: the 电影 row counts its sixty films, the 媒体库 heading counts the rows under it,
//    the recently-added one among them, the floating search button leaves the last row free at the
//    page's end, and 逆序 is a switch beside its label;
//  - a library's grid: each row as tall as its tallest card, the next 20 points below it;
//  - the home's library rows: each as tall as its cards (or its "暂无内容"), 22 points to the next,
//    and none moving in sight as the lists come;
//  - the home's sections at 390x844 and 1024x768: each 22 points below the one above as the window
//    draws it (the shelves, the library heading, the rows), every poster card as tall as reckoned;
//  - the cloud backup dialog without a backup says there is none and offers nothing to download;
//  - the home's rows stand still from its first frame while the hero is on its way (its pictures
//    held at the server, then a visit again that reads the saved hero), and a home whose hero has
//    no pictures closes the hero's room once and then stands, and draws no room at all on a visit
//    again or a start of the app anew;
//  - a favourite pressed while the app's thread is busy, just after the last film to continue was
//    removed above it, opens its film once the window draws the home without that shelf;
//  - a film and a series to continue, each removed through its card's menu (a secondary click,
//    then the menu's 从继续观看移除 clicked), leave the shelf, whose heading counts one fewer each
//    time, and stay away when the home is visited again and asks the server for its resume list.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "VarnuIOS/watch/views/MediaPosterCard.h"
#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace watch_screens_end_to_end_tests {

using namespace varnu::testing;
using nlohmann::json;

class WatchScreensEndToEnd : public MemberWindow {
protected:
    void SetUp() override {
        MemberWindow::SetUp();
        // A click's move and press go to the browser together: the move's answer waited for the
        // page's next frame, most of a click's time.
        clicksSentTogether = true;
    }
    // The walks at a phone's size, each on a fresh page of its test's window, share one browser.
    static void TearDownTestSuite() { phone_.reset(); }
    static inline KeptBrowser phone_;

    // The text of the element under the identifier, as it reads on the page.
    static std::string textOf(HeadlessChromium& browser, const std::string& identifier) {
        return browser.evaluateString("(" + element(identifier) + "||{innerText:''}).innerText");
    }
    // The number of lines the element's text takes (its height over its line height).
    static int lines(HeadlessChromium& browser, const std::string& selector) {
        return static_cast<int>(browser.evaluateNumber(
            "(function(){const e=document.querySelector(" + json(selector).dump() +
            ");if(!e)return -1;const s=getComputedStyle(e);const l=parseFloat(s.lineHeight)||"
            "parseFloat(s.fontSize)*1.25;return Math.round(e.getBoundingClientRect().height/l);})()"));
    }
    // The first `.text` inside the element under `identifier` whose text is `text`, as a selector
    // the page answers (it is marked for the look).
    static std::string markText(HeadlessChromium& browser, const std::string& scope, const std::string& text) {
        return browser.evaluateString("(function(){const s=" + element(scope) +
                                      ";if(!s)return '';const e=[...s.querySelectorAll('.text')].find(t=>"
                                      "t.textContent.trim()===" +
                                      json(text).dump() +
                                      ");if(!e)return '';e.dataset.look='1';return '[data-look=\"1\"]';})()");
    }
    // A picture only a person looks at: taken while the walk goes on.
    static void photograph(HeadlessChromium& browser, const std::string& name) {
        page::atRest(browser);  // the pictures loaded and the animations ended: what a member sees
        std::printf("[watch] %s: %s\n", name.c_str(), page::screenshotInPassing(browser, name).c_str());
    }
    static void unmark(HeadlessChromium& browser) {
        browser.evaluate("document.querySelectorAll('[data-look]').forEach(e=>delete e.dataset.look)");
    }
    // Turns the wheel over the scroll view under `identifier` by `dy` and waits until the view has
    // moved, or, at its end, until a look shows it can move no further; then until `ready` holds
    // (the rows built where it stands, for a view that builds them near its place). Either wait
    // that never holds fails the step with where the view stood and what the page showed.
    static void turnWheel(HeadlessChromium& browser, const std::string& identifier, double dy,
                          const std::string& ready = "true") {
        const std::string top = "(function(){const s=" + element(identifier) + ";return s?s.scrollTop:-1;})()";
        const double before = browser.evaluateNumber(top);
        browser.wheel(browser.centreOf(control(identifier)), 0, dy);
        const std::string atEdge = "(function(){const s=" + element(identifier) + ";return !s||(" +
                                   std::string(dy > 0 ? "s.scrollTop+s.clientHeight>=s.scrollHeight-1"
                                                      : "s.scrollTop<=0") +
                                   ");})()";
        const std::string where = "(function(){const s=" + element(identifier) +
                                  ";return s?{scrollTop:s.scrollTop,clientHeight:s.clientHeight,"
                                  "scrollHeight:s.scrollHeight}:null;})()";
        page::see(browser, top + "!==" + json(before).dump() + "||" + atEdge,
                  identifier + " moved by the wheel (" + std::to_string(dy) + " from " + json(before).dump() + ")",
                  where, std::chrono::seconds(15));
        page::see(browser, ready, identifier + " ready where the wheel left it", where, std::chrono::seconds(30));
    }
    // Turns the watch home to its end and photographs it there: the last row's posters and titles
    // stand clear of the search button. The end holds once the page has drawn twice more there
    // (rows still coming lengthen it).
    static void endOfHomeClearsTheSearchButton(HeadlessChromium& browser, const std::string& photo) {
        const std::string atEnd = "(function(){const s=" + element("watch.scroll") +
                                  ";return s.scrollTop+s.clientHeight>=s.scrollHeight-1;})()";
        for (int turn = 0; turn < 40; ++turn) {
            if (browser.evaluateBool(atEnd)) {
                settle(browser);
                if (browser.evaluateBool(atEnd)) break;
            }
            turnWheel(browser, "watch.scroll", 800);
        }
        photograph(browser, photo);
        const json covered = browser.evaluate(
            "(function(){const b=" + element("watch.searchButton") +
            ".getBoundingClientRect();return [...document.querySelectorAll('[data-testid^=\"libraryRow.\"]"
            "[data-testid*=\".poster.\"]')].filter(p=>{const r=p.getBoundingClientRect();"
            "return r.left<b.right&&r.right>b.left&&r.top<b.bottom&&r.bottom>b.top;}).map(p=>p.dataset.testid);})()");
        if (!covered.empty()) throw std::runtime_error("the search button covers " + covered.dump());
    }
    // The text of the grid's first cell once the grid holds still: its heading counts the works
    // (none while the list is prepared) and it and the first cell read the same over three looks,
    // each two frames apart.
    static std::string settledFirstCell(HeadlessChromium& browser) {
        const std::string reading = "(function(){const h=" + element("watch.grid.heading") +
                                    ",c=" + element("watch.grid.cell.0") +
                                    ";return (h?h.innerText:'')+'|'+(c?c.innerText:'');})()";
        see(browser, present("watch.grid.cell.0") + "&&" + absent("watch.grid.preparing"), "the library's works",
            std::chrono::seconds(60));
        std::string before = browser.evaluateString(reading);
        for (int look = 0, same = 0; look < 100; ++look) {
            settle(browser);
            const std::string now = browser.evaluateString(reading);
            same = now == before ? same + 1 : 0;
            before = now;
            if (same == 3 && browser.evaluateBool(present("watch.grid.cell.0") + "&&" + absent("watch.grid.preparing")))
                return textOf(browser, "watch.grid.cell.0");
        }
        throw std::runtime_error("the grid never held still; it last read " + before);
    }
    // The hero's pictures: the selection asks for the works' wide artwork at the hero's size.
    static bool isHeroPicture(const FakeEmbyRequest& request) {
        const auto height = request.queryItem("maxHeight");
        return height && *height == "720";
    }
    // Records, on every frame the page draws from now on, where the home's rows begin (the top of
    // their column in the window; null while the home is not drawn) and whether the hero or its
    // room stands above them.
    static void recordHomeFrames(HeadlessChromium& browser) {
        browser.evaluate(R"((function(){
            const w=window.__homeFrames={frames:[],stop:false};
            const look=()=>{
                if(w.stop)return;
                const home=document.querySelector('[data-testid="watch.home"]');
                const r=home?home.getBoundingClientRect():null;
                w.frames.push({top:r&&r.height>0?Math.round(r.top*10)/10:null,
                    hero:!!document.querySelector('[data-testid="hero.details"]'),
                    pending:!!document.querySelector('[data-testid="hero.pending"]')});
                requestAnimationFrame(look);
            };
            requestAnimationFrame(look);
            return true;})())");
    }
    static json recordedHomeFrames(HeadlessChromium& browser) {
        return browser.evaluate("(function(){const w=window.__homeFrames;w.stop=true;return w.frames;})()");
    }
    // The places the rows stood at, in order, from the first frame that drew the home: a new one
    // each time they moved by more than a pixel.
    static std::vector<double> homeStands(const json& frames) {
        std::vector<double> stands;
        for (const auto& frame : frames) {
            if (frame["top"].is_null()) continue;
            const double top = frame["top"].get<double>();
            if (stands.empty() || std::abs(top - stands.back()) > 1) stands.push_back(top);
        }
        return stands;
    }
    // The frames as "top/hero|pending|-" readings, repeats folded ("147/-×3"), for a failure.
    static std::string framesText(const json& frames) {
        std::string text, last;
        int repeats = 0;
        auto flush = [&] {
            if (repeats) text += last + (repeats > 1 ? "x" + std::to_string(repeats) : "") + " ";
        };
        for (const auto& frame : frames) {
            const std::string reading = (frame["top"].is_null() ? std::string("none") : frame["top"].dump()) + "/" +
                                        (frame["hero"].get<bool>()      ? "hero"
                                         : frame["pending"].get<bool>() ? "pending"
                                                                        : "-");
            if (reading == last) {
                ++repeats;
                continue;
            }
            flush();
            last = reading;
            repeats = 1;
        }
        flush();
        return text;
    }
    // Leaves the watch tab for the portal's home and comes back with the frames recorded.
    static void visitAgain(HeadlessChromium& browser) {
        tap(browser, "tab.home");
        see(browser, "!" + page::drawn("watch.home"), "the watch home left");
        recordHomeFrames(browser);
        tap(browser, "tab.watch");
    }
    static void openFilms(HeadlessChromium& browser) {
        see(browser, present("libraryRow.lib-films.poster.0"), "the films row", std::chrono::seconds(60));
        tap(browser, "libraryRow.lib-films.header");
        see(browser, present("watch.grid.cell.0"), "the film grid", std::chrono::seconds(60));
    }
};

TEST_F(WatchScreensEndToEnd, DetailPagesNameWhatTheyShowAndKeepTheirLinesWhole) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        openFilms(browser);
        // 长夜 holds two versions.
        // The grid builds the rows near where it stands: the person scrolls until the film is there.
        const std::string found =
            "[...document.querySelectorAll('[data-testid^=\"watch.grid.cell.\"]')].some(e=>e.innerText.split('\\n')[0]"
            ".trim()==='长夜')";
        // Each turn waits for the grid's cells where the view now stands: on a busy machine the
        // wheel outruns the grid's building, and turns made before the rows came would carry the
        // film past the view unseen.
        const std::string built =
            "(" + found + ")||(function(){const s=" + element("watch.scroll") +
            ";if(!s)return false;const b=s.getBoundingClientRect();return [...document.querySelectorAll("
            "'[data-testid^=\"watch.grid.cell.\"]')].some(e=>{const r=e.getBoundingClientRect();"
            "return r.top<b.bottom&&r.bottom>b.top;});})()";
        for (int turn = 0; turn < 40 && !browser.evaluateBool(found); ++turn)
            turnWheel(browser, "watch.scroll", 700, built);
        see(browser, found, "长夜 in the grid", std::chrono::seconds(10));
        const std::string film = browser.evaluateString(
            "[...document.querySelectorAll('[data-testid^=\"watch.grid.cell.\"]')].find(e=>e.innerText.split('\\n')[0]"
            ".trim()==='长夜').dataset.testid");
        tap(browser, film);
        see(browser, present("detail.title") + "&&" + present("detail.choice.1"), "the two-version film",
            std::chrono::seconds(60));
        reveal(browser, "detail.sources");
        photograph(browser, "watch-detail-sources");
        for (const std::string& word : {std::string("播放资源"), std::string("2 个版本")}) {
            const std::string selector = markText(browser, "detail.sources", word);
            if (selector.empty()) throw std::runtime_error("no \"" + word + "\" in the sources heading");
            if (lines(browser, selector) != 1)
                throw std::runtime_error("\"" + word + "\" takes " + std::to_string(lines(browser, selector)) +
                                         " lines");
            unmark(browser);
        }
        const std::string first = textOf(browser, "detail.choice.0"), second = textOf(browser, "detail.choice.1");
        if (first == second) throw std::runtime_error("the version cards read alike: " + first);

        // The stream cards of the media information, under its disclosure.
        tap(browser, "detail.mediaInfo.toggle");
        see(browser, present("detail.stream.Audio-1"), "the audio stream card", std::chrono::seconds(30));
        turnWheel(browser, "detail.scroll", 330);
        photograph(browser, "watch-detail-scrolled");
        // Over the text that went under it, the back button's glass blurs what lies behind it.
        see(browser,
            "(function(){const m=" + element("detail.back") +
                ".querySelector('.material');if(!m)return false;const f=getComputedStyle(m).backdropFilter;"
                "return !!f&&f.includes('blur');})()",
            "the back button on its glass");
        reveal(browser, "detail.stream.Audio-1");
        photograph(browser, "watch-detail-streams");
        const std::string chinese = textOf(browser, "detail.stream.Audio-1");
        const std::string english = textOf(browser, "detail.stream.Audio-2");
        const std::string video = textOf(browser, "detail.stream.Video-0");
        for (const auto& [text, wanted] : {std::pair{chinese, std::string("语言：中文")},
                                           {chinese, std::string("声道：2 · 立体声")},
                                           {english, std::string("语言：英语")},
                                           {english, std::string("声道：6 · 5.1 环绕声")},
                                           {video, std::string("位深：8 bit")}}) {
            if (text.find(wanted) == std::string::npos)
                throw std::runtime_error("a stream card lacks \"" + wanted + "\": " + text);
        }
        for (const std::string& code : {std::string("语言：chi"), std::string("语言：eng"), std::string("stereo"),
                                        std::string("bit ·\n"), std::string(" · \n")}) {
            if ((chinese + "\n" + english + "\n" + video + "\n").find(code) != std::string::npos)
                throw std::runtime_error("a stream card shows \"" + code + "\"");
        }
        tap(browser, "detail.back");
        see(browser, absent("detail.title"), "the grid again");
        tap(browser, "watch.back");
        see(browser, absent("watch.back"), "the watch home again");

        // A series with a resume point in season 1, episode 3.
        reveal(browser, "libraryRow.lib-shows.poster.0");
        const std::string ht = posterTitled(browser, "libraryRow.lib-shows", "港湾故事");
        if (ht.empty()) throw std::runtime_error("no 港湾故事 poster on the home");
        tap(browser, ht);
        see(browser, present("detail.title") + "&&" + present("detail.episode.0"), "the series page",
            std::chrono::seconds(60));
        see(browser, element("detail.play") + ".innerText.includes('第 3 集')", "the resume pill",
            std::chrono::seconds(30));
        photograph(browser, "watch-series-top");
        const std::string pill = markText(browser, "detail.play", textOf(browser, "detail.play"));
        if (!pill.empty() && lines(browser, pill) != 1)
            throw std::runtime_error("the play pill wraps: " + textOf(browser, "detail.play"));
        unmark(browser);
        reveal(browser, "detail.episodes");
        // Pictures arrive, then the episode's own still stands in each card: the person looks once
        // the first two cards show pictures of their own.
        see(browser,
            "(function(){const c=[...document.querySelectorAll('[data-testid^=\"detail.episode.\"]')].filter(e=>"
            "/^detail\\.episode\\.\\d+$/.test(e.dataset.testid)).slice(0,2).map(e=>[...e.querySelectorAll('img')]"
            ".map(i=>i.src).join(' '));return c.length===2&&!!c[0]&&!!c[1]&&"
            "c[0]!==c[1];})()",
            "the first two episode cards with stills of their own", std::chrono::seconds(30));
        // The strip stands at the episode to resume (the third), at its leading edge: the home's row
        // under the page holds the same episode, which the strip's request must not take for its own.
        see(browser,
            "(function(){const s=" + element("detail.episodes") + ",c=" + element("detail.episode.2") +
                ";return !!s&&!!c&&s.scrollLeft>0&&Math.abs(c.getBoundingClientRect().left-"
                "s.getBoundingClientRect().left)<2;})()",
            "the episode strip at the episode to resume", std::chrono::seconds(30));
        photograph(browser, "watch-series-episodes");
        const json cards = browser.evaluate(
            "[...document.querySelectorAll('[data-testid^=\"detail.episode.\"]')].filter(e=>/^detail\\.episode\\.\\d+$/"
            ".test(e.dataset.testid)).map(e=>({t:e.innerText,i:[...e.querySelectorAll('img')].map(i=>i.src).join(' "
            "')}))");
        if (cards.size() < 3) throw std::runtime_error("episode cards: " + cards.dump());
        const std::string one = cards[0]["t"], three = cards[2]["t"];
        if (one.find("第 1 集：雾起") == std::string::npos || three.find("第 3 集：夜航") == std::string::npos)
            throw std::runtime_error("episode titles: " + cards.dump());
        for (const auto& card : cards) {
            const std::string t = card["t"];
            // The runtime at most once (these 40-second episodes have none in minutes).
            const auto at = t.find("分钟");
            if (at != std::string::npos && t.find("分钟", at + 1) != std::string::npos)
                throw std::runtime_error("an episode card's runtime: " + t);
        }
        if (cards[0]["i"] == cards[1]["i"]) throw std::runtime_error("episode cards share a picture: " + cards.dump());
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// A series with a resume point in its third episode, opened from the home: the episode strip is
// drawn at that episode from its first frame on the page, also when the app's thread turns to
// other work right after the render that shows the strip. Sent there an update after the one that
// showed it, the strip stood at its first card meanwhile, and a press in that moment played
// whichever episode the late move then brought under it.
TEST_F(WatchScreensEndToEnd, TheEpisodeStripIsDrawnAtTheEpisodeToResumeFromItsFirstFrame) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::vector<double> stands;
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        // The home's titles to continue (the resume point the strip goes to), then its series
        // row, built as the home is turned down to it.
        see(browser, present("continue.card.0"), "the titles to continue", std::chrono::seconds(60));
        for (int turn = 0; turn < 20 && !browser.evaluateBool(present("libraryRow.lib-shows.poster.0")); ++turn)
            turnWheel(browser, "watch.scroll", 400);
        reveal(browser, "libraryRow.lib-shows.poster.0");
        const std::string series = posterTitled(browser, "libraryRow.lib-shows", "港湾故事");
        if (series.empty()) throw std::runtime_error("no 港湾故事 poster on the home");
        const std::string strip = element("detail.episodes");
        page::recordScrollFrames(browser, strip, "left");
        {
            const platform::ui::Inspector tree(*window, [] {});
            HoldAfterRender busy(platform::mainExecutor(),
                                 [&] { return tree.findIdentifier("detail.episodes").has_value(); });
            tap(browser, series);
            busy.waitUntilHeld();
            see(browser, page::scrollFramesDrawn(3), "the strip drawn while the app's thread is busy");
        }
        see(browser,
            "(function(){const s=" + strip + ",c=" + element("detail.episode.2") +
                ";return !!s&&!!c&&s.scrollLeft>0&&Math.abs(c.getBoundingClientRect().left-"
                "s.getBoundingClientRect().left)<2;})()",
            "the episode strip at the episode to resume", std::chrono::seconds(30));
        settle(browser);
        stands = page::recordedScrollStands(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_FALSE(stands.empty());
    EXPECT_TRUE(std::all_of(stands.begin(), stands.end(), [](double at) { return at > 1; }))
        << "the strip's places, frame by frame from its first: " << page::standsText(stands);
}

// The grid builds the rows near where it stands. A view turned down a long way at once, while the
// app's thread is busy, tells the window where it stands only after the turn (or with the press that
// follows it), and the window then lets go of rows built above it and builds others below: the view
// stays where the member turned it, and a poster pressed there is still the film it named.
TEST_F(WatchScreensEndToEnd, TheGridHoldsItsPlaceAndItsPostersAsItBuildsOtherRows) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        openFilms(browser);
        settledFirstCell(browser);
        const std::string scroll = element("watch.scroll");
        // The built cells, in the scroll view's own lengths, and where the view stands.
        const std::string look =
            "(function(){const s=" + scroll + ",h=" + element("watch.grid.heading") +
            ";const v=s.getBoundingClientRect();return {top:s.scrollTop,end:s.scrollHeight-s.clientHeight,"
            "works:parseInt((h?h.innerText:'').replace(/^\\D*/,''),10)||0,"
            "cells:[...document.querySelectorAll('[data-testid^=\"watch.grid.cell.\"]')].map(e=>{const r=e."
            "getBoundingClientRect();return {i:+e.dataset.testid.split('.').pop(),top:r.top-v.top+s.scrollTop,"
            "title:e.innerText.split('\\n')[0].trim()};})};})()";
        // The window has heard every move of the view and its rest, and the page shows its answer.
        const std::string answered =
            "window.varnuWindow.restsToTell===0&&window.varnuWindow.unsent===0&&"
            "window.varnuWindow.answered===window.varnuWindow.posted";
        const std::string built =
            "(function(){const s=" + scroll +
            ";if(!s)return false;const b=s.getBoundingClientRect();return [...document.querySelectorAll("
            "'[data-testid^=\"watch.grid.cell.\"]')].some(e=>{const r=e.getBoundingClientRect();"
            "return r.top<b.bottom&&r.bottom>b.top;});})()";
        struct Place {
            json stand;      // what `look` read
            json firstCell;  // the first built cell
            json target;     // the first cell of the last built row
        };
        // Turns the view down until it stands at rest with nine rows and more built above the last
        // built row, and rows still to come below that one.
        const auto rowsAround = [&](double firstTurn) {
            Place place;
            for (int turn = 0;; ++turn) {
                if (turn == 8) throw std::runtime_error("no place with rows built around it: " + place.stand.dump());
                turnWheel(browser, "watch.scroll", turn == 0 ? firstTurn : 500, built);
                scrollRests(browser, "watch.scroll");
                see(browser, answered, "the grid's rest told and answered");
                place.stand = browser.evaluate(look);
                const json& cells = place.stand["cells"];
                if (cells.empty()) continue;
                const auto byIndex = [](const json& a, const json& b) { return a["i"] < b["i"]; };
                place.firstCell = *std::min_element(cells.begin(), cells.end(), byIndex);
                json last = *std::max_element(cells.begin(), cells.end(), byIndex);
                const double firstTop = place.firstCell["top"], lastTop = last["top"];
                double pitch = 1e9;
                for (const auto& c : cells) {
                    if (c["top"].get<double>() > firstTop + 1)
                        pitch = std::min(pitch, c["top"].get<double>() - firstTop);
                    if (std::abs(c["top"].get<double>() - lastTop) < 1 && c["i"] < last["i"]) last = c;
                }
                place.target = last;
                if (last["i"].get<int>() + 2 < place.stand["works"].get<int>() && lastTop - firstTop >= 9 * pitch &&
                    lastTop - 8 <= place.stand["end"].get<double>())
                    return place;
            }
        };
        // While the app's thread is busy the page turns the view until the target cell stands at
        // the top; what the page tells meanwhile waits for the thread.
        const auto turnWhileBusy = [&](const Place& place, ExecutorHold& hold, double to) {
            hold.waitUntilHeld();
            browser.wheel(browser.centreOf(control("watch.scroll")), 0, to - place.stand["top"].get<double>());
            page::see(browser, "Math.abs(" + scroll + ".scrollTop-" + json(to).dump() + ")<2",
                      "the view turned to the row", "(" + look + ").top", std::chrono::seconds(15));
            scrollRests(browser, "watch.scroll");
        };

        // A turn alone: the window lets go of the rows above and builds those below, and the
        // view stands where the member left it, its cells the films they were.
        const Place turned = rowsAround(1800);
        const double to = turned.target["top"].get<double>() - 8;
        const std::string under = "watch.grid.cell." + std::to_string(turned.target["i"].get<int>());
        {
            ExecutorHold hold(platform::mainExecutor());
            turnWhileBusy(turned, hold, to);
        }
        see(browser, answered + "&&!" + present("watch.grid.cell." + std::to_string(turned.firstCell["i"].get<int>())),
            "the rows above let go of", std::chrono::seconds(30));
        for (int frame = 0; frame < 3; ++frame) settle(browser);
        const json after = browser.evaluate(look);
        if (std::abs(after["top"].get<double>() - to) >= 2 ||
            browser.evaluateString("(" + element(under) + "||{innerText:''}).innerText.split('\\n')[0].trim()") !=
                turned.target["title"].get<std::string>())
            throw std::runtime_error("the grid moved as it built other rows: it stood at " + json(to).dump() +
                                     " showing " + turned.target.dump() + ", now " + after.dump());

        photograph(browser, "watch-grid-turned-while-busy");

        // A press with the turn: the press comes to the window with where the view now stands,
        // and names the cell as the page showed it.
        const Place pressing = rowsAround(500);
        const std::string cell = "watch.grid.cell." + std::to_string(pressing.target["i"].get<int>());
        {
            ExecutorHold hold(platform::mainExecutor());
            turnWhileBusy(pressing, hold, pressing.target["top"].get<double>() - 8);
            tap(browser, cell);
        }
        const std::string title = pressing.target["title"];
        see(browser, present("detail.title") + "&&" + page::shows("detail.title", title), "the page of " + title,
            std::chrono::seconds(60));
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// A server search that fails leaves the films already held whose names match, with 重试 above
// them. Pressed while the app's thread is busy, 重试 and then a match the page still shows: the
// match opens (the retry, which withdraws the matches, starts only after the press is taken), and
// the retry's answer then replaces the line and the matches as the server gives it.
TEST_F(WatchScreensEndToEnd, AFailedSearchKeepsItsLocalMatchesPressableBehindARetry) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto searchDown = std::make_shared<std::atomic<bool>>(true);
    emby.failIf(
        [searchDown](const FakeEmbyRequest& request) {
            return searchDown->load() && !request.queryItem("SearchTerm").value_or("").empty();
        },
        500);
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        see(browser, present("libraryRow.lib-films.poster.0"), "the films row", std::chrono::seconds(60));
        tap(browser, "watch.searchButton");
        see(browser, present("watch.searchField"), "the search page");
        page::typeInto(browser, "watch.searchField", "雾港");
        browser.pressKey("Enter");
        // 雾港, 雾港往事 and 雾港之城, held since the home loaded its films.
        const std::string matches = present("watch.grid.failed") + "&&" + present("watch.grid.retry") + "&&" +
                                    present("watch.grid.cell.2") + "&&" + absent("watch.grid.cell.3");
        see(browser, matches + "&&" + page::shows("watch.grid.heading", "3 部"), "the failed search's local matches",
            std::chrono::seconds(60));
        photograph(browser, "watch-search-failed-local-matches");
        const std::string last = textOf(browser, "watch.grid.cell.2");
        const std::string title = last.substr(0, last.find('\n'));
        const auto searchesAsked = [&] {
            const auto requests = emby.requests();
            return std::count_if(requests.begin(), requests.end(), [](const FakeEmbyRequest& request) {
                return request.queryItem("SearchTerm").value_or("") == "雾港";
            });
        };
        const auto asked = searchesAsked();
        {
            ExecutorHold hold(platform::mainExecutor());
            hold.waitUntilHeld();
            tap(browser, "watch.grid.retry");
            tap(browser, "watch.grid.cell.2");
            see(browser, "window.varnuWindow.unsent===0", "both presses sent");
        }
        see(browser, present("detail.title") + "&&" + page::shows("detail.title", title), "the page of " + title,
            std::chrono::seconds(60));
        // The retry ran after the press: the server is asked again.
        if (!varnu::testing::eventually([&] { return searchesAsked() != asked; }, std::chrono::seconds(30)))
            throw std::runtime_error("the retry never asked the server");
        tap(browser, "detail.back");
        see(browser, absent("detail.title") + "&&" + matches, "the retry failed too, its matches kept",
            std::chrono::seconds(60));

        // The server back: 重试 brings its answer in place of the line.
        searchDown->store(false);
        tap(browser, "watch.grid.retry");
        see(browser,
            absent("watch.grid.failed") + "&&" + absent("watch.grid.loading") + "&&" + present("watch.grid.cell.2") +
                "&&" + page::shows("watch.grid.heading", "3 部"),
            "the server's answer", std::chrono::seconds(60));
        tap(browser, "watch.grid.cell.0");
        see(browser, present("detail.title"), "a result opened", std::chrono::seconds(60));
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The tablet upright: the floating search button stands whole in the window, 18 points from its
// trailing edge and 16 above the page's foot, over the rows that scroll under it (the last card
// in sight of the recently added row, which its row cuts at the window's edge, passes under it as
// any row's does); at the page's end no poster lies under it.
TEST_F(WatchScreensEndToEnd, OnTheTabletTheSearchButtonStandsWholeAndThePagesEndClearsIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            // Signed out, the card that says what signing in gives and where the token is kept.
            see(browser, present("tab.watch"), "the tab bar");
            tap(browser, "tab.watch");
            see(browser, present("watch.notConnected"), "the not-connected card");
            photograph(browser, "watch-not-connected-tablet");
            signInToEmby(browser);
            see(browser, present("libraryRow.lib-films.header") + "&&" + present("watch.searchButton"),
                "the watch home", std::chrono::seconds(60));
            settle(browser);
            photograph(browser, "watch-home-tablet");
            const json place = browser.evaluate(
                "(function(){const b=" + element("watch.searchButton") + ".getBoundingClientRect(),s=" +
                element("watch.scroll") + ".getBoundingClientRect(),t=" + element("tab.watch") +
                ".getBoundingClientRect();return {left:b.left,right:b.right,top:b.top,bottom:b.bottom,"
                "trailing:s.right-b.right,bar:t.top,width:innerWidth,height:innerHeight};})()");
            // Whole in the window, 18 points from its trailing edge, clear of the tab bar under the page.
            const double trailing = place["trailing"].get<double>();
            if (place["left"].get<double>() < 0 || place["right"].get<double>() > place["width"].get<double>() ||
                place["top"].get<double>() < 0 || place["bottom"].get<double>() + 16 > place["bar"].get<double>() ||
                trailing < 17 || trailing > 19)
                throw std::runtime_error("the search button stands at " + place.dump());
            endOfHomeClearsTheSearchButton(browser, "watch-home-tablet-end");
        },
        1024, 1366);
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(WatchScreensEndToEnd, TheHomeCountsWhatItHoldsAndLeavesItsEndInTheClear) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        see(browser, present("libraryRow.lib-films.header"), "the films row", std::chrono::seconds(60));
        const std::string films = textOf(browser, "libraryRow.lib-films.header");
        if (films.find("60") == std::string::npos) throw std::runtime_error("the 电影 row reads " + films);
        // 最近添加, 电影, 纯净国语剧, 纪录片: the heading counts the rows under it.
        const std::string heading = textOf(browser, "watch.libraryHeading");
        if (heading.find("4 个") == std::string::npos) throw std::runtime_error("the heading reads " + heading);

        endOfHomeClearsTheSearchButton(browser, "watch-home-end");

        // 逆序 in the film library: a switch right beside its label, and it turns.
        for (int turn = 0; turn < 20 && browser.evaluateNumber(element("watch.scroll") + ".scrollTop") > 0; ++turn)
            turnWheel(browser, "watch.scroll", -2000);
        tap(browser, "libraryRow.lib-films.header");
        see(browser, present("watch.reverse"), "the sort row", std::chrono::seconds(60));
        photograph(browser, "watch-sort-row");
        const json look = browser.evaluate(
            "(function(){const t=" + element("watch.reverse") +
            ",i=t.querySelector('input'),l=t.querySelector('.text');const a=i.getBoundingClientRect(),"
            "b=l.getBoundingClientRect();const s=getComputedStyle(i);return {gap:a.left-b.right,w:a.width,"
            "h:a.height,appearance:s.appearance,checked:i.checked};})()");
        if (look["gap"].get<double>() > 16 || look["appearance"] != "none" || look["w"].get<double>() < 40)
            throw std::runtime_error("逆序 looks like " + look.dump());
        // The library's works show once their list is prepared (grouped off the main executor).
        // Opening the library prepares its list again (and fetches its items anew once their last
        // check is old), so the first work is read once the grid has held still.
        const std::string first = settledFirstCell(browser);
        const Point knob = browser.centreOf(control("watch.reverse") + " input");
        const std::string under = browser.evaluateString("(function(){return document.elementsFromPoint(" +
                                                         std::to_string(knob.x) + "," + std::to_string(knob.y) +
                                                         ").map(e=>e.tagName+'.'+e.className+'['+getComputedStyle(e)."
                                                         "pointerEvents+']').slice(0,8).join(' < ');})()");
        browser.click(knob);
        if (!browser.waitFor("document.querySelector('[data-testid=\"watch.reverse\"] input').checked!==" +
                                 look["checked"].dump(),
                             std::chrono::seconds(10)))
            throw std::runtime_error("逆序 did not turn; under the press: " + under);
        see(browser,
            present("watch.grid.cell.0") + "&&" + element("watch.grid.cell.0") + ".innerText!==" + json(first).dump(),
            "the grid reversed");
        photograph(browser, "watch-sort-row-reversed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(WatchScreensEndToEnd, TheCloudBackupDialogSaysWhatTheServerHolds) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        tap(browser, "watch.routeButton");
        see(browser, present("routes.dialog"), "the routes sheet");
        tap(browser, "routes.cloud");
        see(browser, present("cloudBackup.dialog"), "the cloud backup dialog");
        photograph(browser, "watch-cloud-backup-none");
        const std::string message = textOf(browser, "cloudBackup.message");
        const std::string status = textOf(browser, "cloudBackup.status");
        if (status.find("当前还没有服务器备份") == std::string::npos ||
            message.find("还没有备份") == std::string::npos || message.find("已保存") != std::string::npos)
            throw std::runtime_error("the dialog says: " + message + " / " + status);
        if (!browser.evaluateBool(element("cloudBackup.download") + ".disabled"))
            throw std::runtime_error("云端下载 is offered with nothing to download");
        tap(browser, "cloudBackup.cancel");
        see(browser, absent("cloudBackup.dialog"), "the dialog closed");
        tap(browser, "routes.done");
        see(browser, absent("routes.dialog"), "the routes sheet closed");

        // The Emby settings' 立即备份 reads as a button that works: its label stands out of its fill.
        tap(browser, "tab.profile");
        tap(browser, "profile.row.services");
        tap(browser, "services.emby");
        see(browser, present("emby.login.cloudButton"), "the Emby settings' cloud card");
        photograph(browser, "watch-emby-settings-cloud");
        const json colours = browser.evaluate(
            "(function(){const b=" + element("emby.login.cloudButton") +
            ";const t=[...b.querySelectorAll('.text')].find(e=>e.textContent.trim())||b;"
            "let f=b;while(f&&getComputedStyle(f).backgroundColor==='rgba(0, 0, 0, 0)')f=f.parentElement;"
            "return {fg:getComputedStyle(t).color,bg:f?getComputedStyle(f).backgroundColor:''};})()");
        const auto luminance = [](const std::string& css) {
            double c[3] = {0, 0, 0};
            std::sscanf(css.c_str(), "rgb%*[a(]%lf, %lf, %lf", &c[0], &c[1], &c[2]);
            for (double& v : c) {
                v /= 255;
                v = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            }
            return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        };
        const double a = luminance(colours["fg"]), b = luminance(colours["bg"]);
        const double contrast = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        if (contrast < 4.5)
            throw std::runtime_error("立即备份 reads at " + std::to_string(contrast) + ":1 " + colours.dump());
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The hero's pictures are held at the server while the home draws its rows: the rows stand where
// they stand once the hero has come, from the first frame that draws them (a home that laid itself
// out as one without a hero moved every row down by the hero's height as it came). A visit again
// reads the saved hero from the disk after its first frames: the rows stand still there too.
TEST_F(WatchScreensEndToEnd, TheHomesRowsStandStillWhileTheHeroComes) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = true;
        int asked = 0;
    };
    auto hold = std::make_shared<Held>();
    emby.on("GET", "/Items/*/Images/*", [hold](const FakeEmbyRequest& request) {
        if (isHeroPicture(request)) {
            std::unique_lock lock(hold->mutex);
            ++hold->asked;
            // Bounded, so a failed test's server still ends.
            hold->changed.wait_for(lock, std::chrono::seconds(120), [&] { return !hold->held; });
        }
        return embyPicture(request);
    });
    const auto asked = [hold] {
        std::lock_guard lock(hold->mutex);
        return hold->asked;
    };
    const auto release = [hold] {
        {
            std::lock_guard lock(hold->mutex);
            hold->held = false;
        }
        hold->changed.notify_all();
    };
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        see(browser, present("tab.watch"), "the tab bar");
        recordHomeFrames(browser);
        signInToEmby(browser);
        see(browser, present("libraryRow.lib-films.poster.0"), "the films row", std::chrono::seconds(60));
        for (int look = 0; look < 600 && asked() == 0; ++look) settle(browser);
        if (asked() == 0) throw std::runtime_error("the hero never asked for its pictures");
        if (browser.evaluateBool(present("hero.details")))
            throw std::runtime_error("the hero came with its pictures held");
        photograph(browser, "watch-home-hero-pending");
        browser.waitForScreenshots();  // the picture of the home before its hero comes
        release();
        see(browser, present("hero.details"), "the hero", std::chrono::seconds(60));
        page::atRest(browser);
        settle(browser);
        photograph(browser, "watch-home-hero-arrived");
        json frames = recordedHomeFrames(browser);
        std::vector<double> stands = homeStands(frames);
        const bool drawnBeforeTheHero = std::any_of(frames.begin(), frames.end(), [](const json& f) {
            return !f["top"].is_null() && !f["hero"].get<bool>();
        });
        if (!drawnBeforeTheHero)
            throw std::runtime_error("the home was never drawn before its hero: " + framesText(frames));
        if (stands.size() != 1) throw std::runtime_error("the rows moved as the hero came: " + framesText(frames));
        const double place = stands.front();
        std::printf("[watch] the rows while the hero came: %s\n", framesText(frames).c_str());

        visitAgain(browser);
        see(browser, present("hero.details"), "the hero again", std::chrono::seconds(60));
        page::atRest(browser);
        settle(browser);
        frames = recordedHomeFrames(browser);
        stands = homeStands(frames);
        std::printf("[watch] the rows on a visit again: %s\n", framesText(frames).c_str());
        if (stands.size() != 1 || std::abs(stands.front() - place) > 1)
            throw std::runtime_error("on a visit again the rows moved (they stood at " + json(place).dump() +
                                     "): " + framesText(frames));
    });
    release();
    ASSERT_TRUE(failure.empty()) << failure;
}

// The works have no wide artwork the server gives: the home learns it has no hero. The room kept
// for the hero closes once, and the rows stand from then on, at the place of a home without one
// (the header's height above them, not the hero's). The selection saved so says the account has
// none: a visit again, and a start of the app anew while the libraries are still on their way
// (the server holding every answer), draw no room at any frame, and the rows never move (each drew
// the room until the saved selection was read, or the libraries came, and then closed it).
TEST_F(WatchScreensEndToEnd, AHomeWithoutAHeroClosesItsRoomOnceAndStands) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto refused = std::make_shared<std::atomic<int>>(0);
    emby.on("GET", "/Items/*/Images/*", [refused](const FakeEmbyRequest& request) {
        if (!isHeroPicture(request)) return embyPicture(request);
        ++*refused;
        LoopbackResponse missing;
        missing.status = 404;
        return missing;
    });
    // The rows' place from the frames recorded since the home was entered: the room closing over
    // them once and up at most (`closes`), else never a room and one place.
    const auto rowsStand = [](const json& frames, const std::string& what, bool closes) {
        const std::vector<double> stands = homeStands(frames);
        std::printf("[watch] the rows without a hero %s: %s\n", what.c_str(), framesText(frames).c_str());
        const bool roomDrawn = std::any_of(frames.begin(), frames.end(),
                                           [](const json& f) { return f["pending"].get<bool>(); });
        if (closes ? stands.empty() || stands.size() > 2 || (stands.size() == 2 && stands[1] > stands[0])
                   : roomDrawn || stands.size() != 1)
            throw std::runtime_error(what +
                                     (closes ? ": the rows did not close up once and stand: "
                                             : ": the hero's room was drawn or the rows moved: ") +
                                     framesText(frames));
        return stands.back();
    };
    double place = 0;
    startApp();
    std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        const auto heroless = [&](const std::string& what, bool asks) {
            see(browser, present("libraryRow.lib-films.poster.0"), "the films row", std::chrono::seconds(60));
            // (A visit again may find the refusals in the picture cache's memory of misses.)
            for (int look = 0; asks && look < 600 && refused->load() == 0; ++look) settle(browser);
            if (asks && refused->load() == 0) throw std::runtime_error("the hero never asked for its pictures");
            see(browser, absent("hero.pending") + "&&" + absent("hero") + "&&" + page::drawn("watch.home"),
                "the home without a hero", std::chrono::seconds(60));
            page::atRest(browser);
            for (int frame = 0; frame < 5; ++frame) settle(browser);
            return rowsStand(recordedHomeFrames(browser), what, asks);
        };
        see(browser, present("tab.watch"), "the tab bar");
        recordHomeFrames(browser);
        signInToEmby(browser);
        place = heroless("after signing in", true);
        const double header = browser.evaluateNumber(element("watch.scroll") + ".getBoundingClientRect().top");
        // A home without a hero keeps the header's room (100 points below the safe area) and the
        // content's 22 above its rows, far less than a hero's 370 or more.
        if (place - header > 200)
            throw std::runtime_error("the rows stand " + json(place - header).dump() + " below the page's top");
        photograph(browser, "watch-home-no-hero");
        visitAgain(browser);
        const double again = heroless("on a visit again", false);
        if (std::abs(again - place) > 1)
            throw std::runtime_error("on a visit again the rows rest at " + json(again).dump() + ", not " +
                                     json(place).dump());
        photograph(browser, "watch-home-no-hero-visit-again");
    });
    ASSERT_TRUE(failure.empty()) << failure;

    // The app anew, its libraries' load held at the server: the home stands on what it kept.
    restartApp();
    emby.closeGate();
    failure = browse(phone_, [&](HeadlessChromium& browser) {
        see(browser, present("tab.watch"), "the tab bar");
        recordHomeFrames(browser);
        tap(browser, "tab.watch");
        // The libraries it kept stand before the server answers (their pictures wait with it).
        see(browser,
            present("watch.libraryHeading") + "&&" + present("libraryRow.lib-films.header") + "&&" +
                page::drawn("watch.home"),
            "the home the app kept, its server not answering yet", std::chrono::seconds(60));
        for (int frame = 0; frame < 10; ++frame) settle(browser);
        if (emby.waitingAtGate() == 0) throw std::runtime_error("the app asked its server for nothing at its start");
        if (browser.evaluateBool(present("hero.pending")))
            throw std::runtime_error("the hero's room stands while the libraries are on their way");
        emby.openGate();
        see(browser,
            present("libraryRow.lib-films.poster.0") + "&&" + absent("hero.pending") + "&&" + absent("hero") + "&&" +
                page::drawn("watch.home"),
            "the home without a hero, its libraries come", std::chrono::seconds(60));
        page::atRest(browser);
        for (int frame = 0; frame < 5; ++frame) settle(browser);
        const double started = rowsStand(recordedHomeFrames(browser), "on a start anew", false);
        if (std::abs(started - place) > 1)
            throw std::runtime_error("on a start anew the rows rest at " + json(started).dump() + ", not " +
                                     json(place).dump());
    });
    emby.openGate();
    ASSERT_TRUE(failure.empty()) << failure;
}

// The films to continue stand above the favourites and the library rows, and go when their last
// film is removed. A press the page sent on a favourite just after the removal, before the window
// drew the home without them, still opens that favourite.
TEST_F(WatchScreensEndToEnd, AFavouritePressedAsTheFilmsToContinueGoOpensIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // One film to continue: its removal takes the shelf away.
    emby.on("GET", "/Users/*/Items/Resume", [this](const FakeEmbyRequest& request) {
        std::string types = request.queryItem("IncludeItemTypes").value_or("");
        std::transform(types.begin(), types.end(), types.begin(), [](unsigned char c) { return std::tolower(c); });
        json items = json::array();
        if ((types.empty() || types.find("movie") != std::string::npos) &&
            std::stoi(request.queryItem("StartIndex").value_or("0")) == 0)
            items.push_back(emby.item("film-07"));
        const std::size_t count = items.size();
        return FakeEmbyServer::json(200, json{{"Items", std::move(items)}, {"TotalRecordCount", count}});
    });
    // Waits until the app's thread has more than `jobs` jobs waiting (while it is held).
    const auto queued = [](std::size_t jobs, const std::string& what) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (platform::mainExecutor().pendingJobCount() <= jobs) {
            if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("never came to the window: " + what);
            std::this_thread::yield();
        }
    };
    startApp();
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            signInToEmby(browser);
            see(browser,
                present("continue.card.0") + "&&" + absent("continue.card.1") + "&&" + present("favorite.card.0") +
                    "&&" + present("watch.libraryHeading"),
                "one film to continue above the favourites", std::chrono::seconds(60));
            inSight(browser, "continue.card.0");
            inSight(browser, "favorite.card.0");
            const std::string menuOpen = "!!document.querySelector('.ctxmenu[data-menu-for]:not([hidden])')";
            browser.secondaryClick(browser.centreOf(control("continue.card.0")));
            see(browser, menuOpen, "the film's menu");
            page::atRest(browser);
            const json remove = browser.evaluate(
                "(function(){const b=[...document.querySelectorAll('.ctxmenu:not([hidden]) button')]"
                ".find(e=>e.textContent.includes('从继续观看移除'));if(!b)return null;const "
                "r=b.getBoundingClientRect();"
                "return [r.left+r.width/2,r.top+r.height/2];})()");
            if (!remove.is_array()) throw std::runtime_error("the film's menu offers no 从继续观看移除");
            const std::string card = textOf(browser, "favorite.card.0");
            {
                // The app's thread is busy as the member removes the film and presses the
                // favourite: both come to the window before it has drawn the home without the
                // shelf, the press naming the favourite as the page showed it.
                ExecutorHold held(platform::mainExecutor());
                held.waitUntilHeld();
                std::size_t jobs = platform::mainExecutor().pendingJobCount();
                browser.click(Point{remove[0].get<double>(), remove[1].get<double>()});
                see(browser, "!(" + menuOpen + ")", "the menu closed by its item");
                queued(jobs, "the removal");
                jobs = platform::mainExecutor().pendingJobCount();
                tap(browser, "favorite.card.0");
                queued(jobs, "the press on the favourite");
            }
            see(browser, absent("shelf.continue"), "the home without films to continue", std::chrono::seconds(30));
            see(browser, present("detail.title"), "the favourite's page (" + card + ")", std::chrono::seconds(30));
            const std::string title = textOf(browser, "detail.title");
            if (title.empty() || card.find(title) == std::string::npos)
                throw std::runtime_error("the press on the favourite \"" + card + "\" opened " + title);
        },
        430, 1400);
    ASSERT_TRUE(failure.empty()) << failure;
}

// The menu of a title to continue, opened by a secondary click on its card, removes it from the
// shelf: the card goes, the heading counts one fewer, and the others stay, for a film and for a
// series' episode (the series goes whole). The home asks the server for its resume list again on a
// visit again, which still holds them (and a film begun elsewhere meanwhile): they stay away.
TEST_F(WatchScreensEndToEnd, TitlesRemovedThroughTheirCardsMenuLeaveTheShelf) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        see(browser, present("continue.card.1"), "the shelf of titles to continue", std::chrono::seconds(60));
        page::atRest(browser);
        const std::string titles =
            "[...document.querySelectorAll('[data-testid^=\"continue.card.\"]')].map(c=>c.innerText.split('\\n')[0]"
            ".trim())";
        const std::string shelf = "{shelf:" + element("shelf.continue") + "?.innerText,cards:" + titles + "}";
        std::vector<std::string> removed;
        // The shelf once `removed` have gone: `count` cards, none of them, the menu closed.
        const auto without = [&](std::size_t count) {
            std::string condition = "!document.querySelector('.ctxmenu:not([hidden])')&&(" + element("shelf.continue") +
                                    "?.innerText||'').includes(" + json(std::to_string(count) + " 部").dump() + ")&&(" +
                                    titles + ").length===" + std::to_string(count);
            for (const auto& title : removed) condition += "&&!(" + titles + ").includes(" + json(title).dump() + ")";
            return condition;
        };
        // Removes the first card whose title is an episode's ("series · 第n季第m集") or a film's.
        const auto removeThroughMenu = [&](bool episode) {
            const json before = browser.evaluate(titles);
            if (textOf(browser, "shelf.continue").find(std::to_string(before.size()) + " 部") == std::string::npos)
                throw std::runtime_error("the shelf's heading reads " + textOf(browser, "shelf.continue") + " over " +
                                         before.dump());
            std::size_t index = 0;
            while (index < before.size() &&
                   (before[index].get<std::string>().find(" · ") != std::string::npos) != episode)
                ++index;
            if (index == before.size())
                throw std::runtime_error(std::string("no ") + (episode ? "episode" : "film") +
                                         " on the shelf: " + before.dump());
            const std::string title = before[index].get<std::string>();
            const std::string card = "continue.card." + std::to_string(index);
            reveal(browser, card);
            inSight(browser, card);
            browser.secondaryClick(browser.centreOf(control(card)));
            see(browser,
                "(function(){const c=" + element(card) +
                    ";const o=c&&c.closest('[data-menu]');return !!o&&!!document.querySelector("
                    "'.ctxmenu[data-menu-for=\"'+CSS.escape(o.dataset.menu)+'\"]:not([hidden])');})()",
                "the menu of " + title);
            settle(browser);
            const json item = browser.evaluate(
                "(function(){const b=[...document.querySelectorAll('.ctxmenu:not([hidden]) button')]"
                ".find(e=>e.textContent.includes('从继续观看移除'));if(!b)return null;const "
                "r=b.getBoundingClientRect();"
                "return [r.left+r.width/2,r.top+r.height/2];})()");
            if (!item.is_array()) throw std::runtime_error("the menu of " + title + " offers no 从继续观看移除");
            photograph(browser, std::string("watch-continue-menu-") + (episode ? "episode" : "film"));
            browser.click(Point{item[0].get<double>(), item[1].get<double>()});
            removed.push_back(title);
            page::see(browser, without(before.size() - 1), title + " removed from the shelf", shelf,
                      std::chrono::seconds(30));
            json others = before;
            others.erase(others.begin() + static_cast<std::ptrdiff_t>(index));
            if (browser.evaluate(titles) != others)
                throw std::runtime_error("the shelf read " + before.dump() + " and then " +
                                         browser.evaluate(titles).dump());
        };
        const std::size_t count = browser.evaluate(titles).size();
        removeThroughMenu(false);
        removeThroughMenu(true);
        photograph(browser, "watch-continue-removed");

        // A visit again asks the server for the resume list, which still holds them, and now also a
        // film begun elsewhere since: once that film is on the shelf the answer is in, and the
        // removed titles are still away.
        json begun = emby.item("film-03");
        begun["Id"] = "film-begun";
        begun["Name"] = "归途";
        begun["UserData"]["PlaybackPositionTicks"] = 150000000LL;
        begun["UserData"]["LastPlayedDate"] = "2026-12-30T20:00:00.0000000Z";
        emby.addItem(begun);
        tap(browser, "tab.home");
        see(browser, "!" + page::drawn("watch.home"), "the watch home left");
        tap(browser, "tab.watch");
        page::see(browser, "(" + titles + ").includes('归途')", "the film begun elsewhere on the shelf", shelf,
                  std::chrono::seconds(60));
        page::see(browser, without(count - 1), "the removed titles still away after the server's resume list", shelf,
                  std::chrono::seconds(5));
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The watch page stands in the room the tab has: from the window's top (under the status bar, where
// its header leaves the top inset) down to the tab bar's top, on a phone upright and shortened, a
// tablet and a phone on its side; with the floating menu, which takes no room, down to the window's
// bottom edge. Laid out at the window's height instead, it stood centred on the room, half the
// bar's height above the window's top (the header under the status bar) and as much under the bar.
TEST_F(WatchScreensEndToEnd, TheWatchPageStandsInTheRoomTheTabLeavesIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    // The page's scroll view against the tab's room (its top the window's, its foot the bar's top
    // or, with no bar, the window's bottom edge): empty when the view fills it, else what was measured.
    const std::string fillsTheRoom = R"JS((function(){
  const s=document.querySelector('[data-testid="watch.scroll"]'),p=document.querySelector('[data-testid="watch.page"]');
  if(!s||!p)return 'no page';
  const bar=document.querySelector('[data-testid="tab.watch"]');
  const r=s.getBoundingClientRect(),q=p.getBoundingClientRect(),root=document.getElementById('root').getBoundingClientRect();
  let foot=root.bottom;
  if(bar){foot=bar.getBoundingClientRect().top;for(let e=bar.parentElement;e&&e!==document.body;e=e.parentElement){
    const b=e.getBoundingClientRect();if(b.width>=root.width-1&&b.top<=foot)foot=b.top;if(b.width>=root.width-1)break;}}
  const fits=Math.abs(r.top-root.top)<=0.5&&Math.abs(q.top-root.top)<=0.5&&Math.abs(r.bottom-foot)<=0.5&&
    Math.abs(r.bottom-q.bottom)<=0.5&&Math.abs(r.width-root.width)<=0.5;
  return fits?'':'scroll '+r.top+'-'+r.bottom+' ('+r.width+' wide), room '+q.top+'-'+q.bottom+', window '+root.top+'-'+
    root.bottom+' ('+root.width+' wide), foot '+foot;})())JS";
    const auto standsInItsRoom = [&](HeadlessChromium& browser, const std::string& tag) {
        if (!browser.waitFor("(" + fillsTheRoom + ")===''", std::chrono::seconds(10))) {
            photograph(browser, "watch-room-" + tag);
            throw std::runtime_error("the watch page out of its room at " + tag + ": " +
                                     browser.evaluateString(fillsTheRoom));
        }
        photograph(browser, "watch-room-" + tag);
    };
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        see(browser, present("libraryRow.lib-films.header"), "the films row", std::chrono::seconds(60));
        for (const auto& [width, height] :
             {std::pair{430, 932}, std::pair{430, 760}, std::pair{1024, 768}, std::pair{844, 390}}) {
            page::resizeWindow(browser, width, height);
            standsInItsRoom(browser, std::to_string(width) + "x" + std::to_string(height));
        }
        // The floating menu: the page reaches the window's bottom edge.
        page::resizeWindow(browser, 430, 932);
        tap(browser, "tab.profile");
        tap(browser, "profile.row.appearance");
        see(browser, present("navigation.style"), "the appearance page");
        reveal(browser, "navigation.style");
        browser.click(control("navigation.style") + " .seg:not([aria-checked=true])");
        see(browser, present("floating-navigation-toggle") + "&&" + absent("tab.profile"), "the floating menu");
        tap(browser, "floating-navigation-toggle");
        tap(browser, "floating-navigation-watch");
        see(browser, present("watch.scroll"), "the watch page");
        standsInItsRoom(browser, "floating");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The home's watch card before Emby is connected: its "连接 Emby" takes a press anywhere in its 44
// points of height, not only on its caption's line; pressed 16 points above the caption's middle
// (a thumb's press lands so), it opens the sign-in form.
TEST_F(WatchScreensEndToEnd, TheHomesConnectLinkTakesAPressOverItsWholeHeight) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        see(browser, present("homeWatch.enter") + "&&" + present("homeWatch.invite"), "the home's watch card",
            std::chrono::seconds(60));
        reveal(browser, "homeWatch.enter");
        inSight(browser, "homeWatch.enter");
        const double height = browser.evaluateNumber(element("homeWatch.enter") + ".getBoundingClientRect().height");
        if (height < 44) throw std::runtime_error("连接 Emby takes presses " + std::to_string(height) + " px tall");
        const Point caption = browser.centreOf(control("homeWatch.enter") + " .text");
        photograph(browser, "home-connect-link");
        browser.click(Point{caption.x, caption.y - 16});
        see(browser, present("emby.login.form"), "the sign-in form");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// A library page's 排序 and 重置 take a press anywhere in their 44 points of height, not only on
// their caption's line: pressed 16 points above the caption's middle, 排序 opens its menu and 重置
// turns the chip the member turned on off again.
TEST_F(WatchScreensEndToEnd, TheLibrarysSortAndResetTakeAPressOverTheirWholeHeight) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        see(browser, present("libraryRow.lib-films.header"), "the films row", std::chrono::seconds(60));
        tap(browser, "libraryRow.lib-films.header");
        see(browser, present("watch.sort") + "&&" + present("watch.resetFilters"), "the sort row",
            std::chrono::seconds(60));
        const auto pressAbove = [&](const std::string& identifier) {
            inSight(browser, identifier);
            const double height = browser.evaluateNumber(element(identifier) + ".getBoundingClientRect().height");
            if (height < 44)
                throw std::runtime_error(identifier + " takes presses " + std::to_string(height) + " px tall");
            const Point caption = browser.centreOf(control(identifier) + " .text");
            browser.click(Point{caption.x, caption.y - 16});
        };
        const std::string uhdChip = element("watch.filter.uhd") + ".outerHTML";
        const std::string uhdOff = browser.evaluateString(uhdChip);
        tap(browser, "watch.filter.uhd");
        see(browser, uhdChip + "!==" + json(uhdOff).dump(), "the UHD chip on");
        pressAbove("watch.resetFilters");
        see(browser, uhdChip + "===" + json(uhdOff).dump(), "the UHD chip off again");
        photograph(browser, "watch-sort-row-tall");
        pressAbove("watch.sort");
        see(browser, page::drawn("watch.sort.name"), "the sort menu");
        tap(browser, "watch.sort.name");
        see(browser, page::shows("watch.sort", "名称"), "the library sorted by name");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// A library's grid lays its rows out as tall as their tallest cards, 20 points apart: the row under
// one whose titles take a line each starts 20 points below its year lines, not a second title
// line's room further, and a title of two lines gets that room, so the row under it starts 20
// points below it as well.
TEST_F(WatchScreensEndToEnd, TheGridsRowsStandTwentyPointsBelowTheirTallestCards) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string longTitle = "海岸线：守灯人和远航者的七个夜晚";
    emby.addItem({{"Id", "doc-long"},
                  {"Name", longTitle},
                  {"Type", "Movie"},
                  {"ParentId", "lib-docs"},
                  {"ProductionYear", 2019},
                  {"DateCreated", "2025-03-15T10:00:00.0000000Z"},
                  {"ImageTags", {{"Primary", "p-doc-long"}}}});
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        see(browser, everyLibraryListed(), "the home's libraries", std::chrono::seconds(60));
        revealBelow(browser, "watch.scroll", "libraryRow.lib-docs.header");
        tap(browser, "libraryRow.lib-docs.header");
        see(browser, page::shows("watch.grid.heading", "7 部") + "&&" + present("watch.grid.cell.6"),
            "the documentary grid", std::chrono::seconds(60));
        photograph(browser, "watch-grid-rows");
        // Each row: where its cells start, where its texts end, and how many lines its titles take.
        const json rows = browser.evaluate(
            "(function(){const rows=new Map();"
            "for(const c of document.querySelectorAll('[data-testid^=\"watch.grid.cell.\"]')){"
            "const top=Math.round(c.getBoundingClientRect().top);const texts=[...c.querySelectorAll('.text')];"
            "const end=Math.max(...texts.map(t=>t.getBoundingClientRect().bottom));"
            "const lines=Math.max(...texts.map(t=>{const s=getComputedStyle(t);const l=parseFloat(s.lineHeight)||"
            "parseFloat(s.fontSize)*1.2;return Math.round(t.getBoundingClientRect().height/l);}));"
            "const r=rows.get(top)||{top:top,end:0,lines:0};r.end=Math.max(r.end,end);"
            "r.lines=Math.max(r.lines,lines);rows.set(top,r);}"
            "return [...rows.values()].sort((a,b)=>a.top-b.top);})()");
        if (rows.size() < 3) throw std::runtime_error("the grid's rows: " + rows.dump());
        bool twoLines = false;
        for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
            const double gap = rows[i + 1]["top"].get<double>() - rows[i]["end"].get<double>();
            if (gap < 18 || gap > 23)
                throw std::runtime_error("row " + std::to_string(i) + " leaves " + std::to_string(gap) +
                                         " points to the next: " + rows.dump());
            twoLines = twoLines || rows[i]["lines"].get<int>() == 2;
        }
        if (!twoLines) throw std::runtime_error("no row above another holds the title of two lines: " + rows.dump());
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The home's library rows take the room their own cards need: 22 points from a row's last line to
// the next row's header, under a row of one-line titles as under an empty row's "暂无内容", and the
// page's end the search button's room below the last row (each row kept a second title line's
// room, and an empty one a whole poster's). The rows of a home drawn as their lists come stand
// still while in sight: a row in sight as its list comes keeps the room it was drawn with (the
// home laid out anew takes what the cards need).
TEST_F(WatchScreensEndToEnd, TheHomesLibraryRowsTakeTheRoomTheirCardsNeed) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    emby.addView(json{{"Id", "lib-empty"}, {"Name", "空片库"}, {"CollectionType", "movies"}});
    const std::vector<std::string> rows = {"libraryRow.varnu.mobile.recently-added", "libraryRow.lib-films",
                                           "libraryRow.lib-shows", "libraryRow.lib-docs", "libraryRow.lib-empty"};
    const std::string ids = json(rows).dump();
    startApp();
    // A phone's width, as tall as the rows of the first visit stand in sight as their lists come.
    const std::string failure = browse(
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.watch"), "the tab bar");
            // Every frame from the sign-in on: each row's header below the library heading, and whether
            // it stands in the page's sight.
            browser.evaluate(
                "(function(){const ids=" + ids +
                ";const w=window.__rowFrames={frames:[],stop:false};const look=()=>{if(w.stop)return;"
                "const q=i=>document.querySelector('[data-testid=\"'+i+'\"]');const h=q('watch.libraryHeading'),"
                "s=q('watch.scroll');w.frames.push(ids.map(id=>{const e=q(id+'.header');if(!e||!h||!s)return null;"
                "const r=e.getBoundingClientRect(),v=s.getBoundingClientRect();return {top:Math.round((r.top-"
                "h.getBoundingClientRect().top)*10)/10,sight:r.bottom>v.top&&r.top<v.bottom};}));"
                "requestAnimationFrame(look);};requestAnimationFrame(look);return true;})()");
            signInToEmby(browser);
            const std::string allRows = page::shows("watch.libraryHeading", "5 个") + "&&" +
                                        present("libraryRow.lib-films.poster.0") + "&&" +
                                        present("libraryRow.varnu.mobile.recently-added.poster.0") + "&&" +
                                        absent("libraryRow.lib-films.preparing");
            see(browser, allRows, "the home's rows", std::chrono::seconds(60));
            page::atRest(browser);
            for (int frame = 0; frame < 5; ++frame) settle(browser);
            const json frames = browser.evaluate(
                "(function(){const w=window.__rowFrames;w.stop=true;return w.frames;})()");
            for (std::size_t r = 0; r < rows.size(); ++r) {
                std::vector<double> stands;
                for (const auto& frame : frames) {
                    const json& at = frame[r];
                    if (at.is_null() || !at["sight"].get<bool>()) continue;
                    if (stands.empty() || std::abs(at["top"].get<double>() - stands.back()) > 1)
                        stands.push_back(at["top"].get<double>());
                }
                std::printf("[watch] %s in sight at %s\n", rows[r].c_str(), json(stands).dump().c_str());
                if (stands.size() > 1) throw std::runtime_error(rows[r] + " moved in sight: " + json(stands).dump());
            }

            // The home laid out anew, every list prepared: each row as tall as its cards.
            tap(browser, "tab.home");
            see(browser, "!" + page::drawn("watch.home"), "the watch home left");
            tap(browser, "tab.watch");
            see(browser, allRows, "the home's rows again", std::chrono::seconds(60));
            revealBelow(browser, "watch.scroll", "libraryRow.lib-empty.header");
            see(browser, page::shows("libraryRow.lib-empty", "暂无内容"), "the empty library's row");
            page::atRest(browser);
            photograph(browser, "watch-home-rows");
            // The rows in the order they stand: from each one's end to the next one's header.
            const json look = browser.evaluate(
                "(function(){const ids=" + ids +
                ";const q=i=>document.querySelector('[data-testid=\"'+i+'\"]');const s=q('watch.scroll'),"
                "v=s.getBoundingClientRect();const rows=ids.filter(i=>q(i)&&q(i+'.header')).map(i=>({id:i,top:"
                "q(i+'.header').getBoundingClientRect().top,bottom:q(i).getBoundingClientRect().bottom})).sort((a,b)=>"
                "a.top-b.top);const out={rows:rows.map(r=>r.id),gaps:[],end:null};for(let i=0;i+1<rows.length;++i)"
                "out.gaps.push(Math.round((rows[i+1].top-rows[i].bottom)*10)/10);if(rows.length)out.end=Math.round("
                "(s.scrollHeight-(rows[rows.length-1].bottom-v.top+s.scrollTop))*10)/10;return out;})()");
            std::printf("[watch] the home's rows: %s\n", look.dump().c_str());
            if (look["rows"].size() != rows.size()) throw std::runtime_error("the rows drawn: " + look.dump());
            for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
                const double gap = look["gaps"][r].get<double>();
                if (std::abs(gap - 22) > 0.6)
                    throw std::runtime_error(look["rows"][r].get<std::string>() + " leaves " + json(gap).dump() +
                                             " points to the next row: " + look.dump());
            }
            // (Under the last row: its own 22 points, the search button's room, the page's end.)
            if (look["end"].is_null() || look["end"].get<double>() > 100)
                throw std::runtime_error("the page goes on " + look["end"].dump() + " points below its last row");
        },
        430, 1600);
    ASSERT_TRUE(failure.empty()) << failure;
}

// The home's sections are laid out before the window draws them: each stands where the window
// draws it, 22 points below the one above, the films to continue, the favourites, the library
// heading and every library row alike, and every poster card is as tall as the card's height the
// layout reckons with (the shelves kept 9 to 17 points more than they drew, the rows 2.6).
TEST_F(WatchScreensEndToEnd, TheHomesSectionsStandTwentyTwoPointsApartAsTheWindowDrawsThem) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::vector<std::string> sections = {"shelf.continue",       "shelf.favorites",
                                               "watch.libraryHeading", "libraryRow.varnu.mobile.recently-added",
                                               "libraryRow.lib-films", "libraryRow.lib-shows",
                                               "libraryRow.lib-docs"};
    const std::string look =
        "(function(){const ids=" + json(sections).dump() +
        ";const q=i=>document.querySelector('[data-testid=\"'+i+'\"]');const at=ids.map(i=>{const e=q(i);if(!e)"
        "return null;const r=e.getBoundingClientRect();return r.height>0?{id:i,top:r.top,bottom:r.bottom}:null;})"
        ".filter(a=>a).sort((a,b)=>a.top-b.top);"
        "const cards=[...document.querySelectorAll('[data-testid^=\"libraryRow.\"][data-testid*=\".poster.\"]')]"
        ".map(c=>{const t=c.querySelector('.text');return {id:c.dataset.testid,title:t?t.textContent:'',"
        "width:c.getBoundingClientRect().width,height:c.getBoundingClientRect().height};});return {at,cards};})()";
    startApp();
    bool signedIn = false;
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{1024, 768}}) {
        const std::string failure = browse(
            [&](HeadlessChromium& browser) {
                if (!signedIn) signInToEmby(browser);
                signedIn = true;
                see(browser, present("tab.watch"), "the tab bar");
                tap(browser, "tab.watch");
                see(browser,
                    present("continue.card.0") + "&&" + present("favorite.card.0") + "&&" + everyLibraryListed(),
                    "the home's shelves and rows", std::chrono::seconds(60));
                // Shown again with every list held: each section takes the room it draws.
                tap(browser, "tab.home");
                see(browser, "!" + page::drawn("watch.home"), "the watch home left");
                tap(browser, "tab.watch");
                see(browser, present("libraryRow.lib-films.poster.0") + "&&" + absent("libraryRow.lib-films.preparing"),
                    "the home's rows again", std::chrono::seconds(60));
                page::atRest(browser);
                photograph(browser, "watch-home-sections-" + std::to_string(width));
                std::size_t gaps = 0, cards = 0;
                const auto measure = [&] {
                    const json seen = browser.evaluate(look);
                    // (Only sections drawn one after the other: the rows far from sight are not built.)
                    const json& at = seen["at"];
                    for (std::size_t i = 0; i + 1 < at.size(); ++i) {
                        const std::string above = at[i]["id"], below = at[i + 1]["id"];
                        const double gap = at[i + 1]["top"].get<double>() - at[i]["bottom"].get<double>();
                        std::printf("[watch] %dx%d: %s to %s: %.2f\n", width, height, above.c_str(), below.c_str(),
                                    gap);
                        if (std::abs(gap - 22) > 0.6)
                            throw std::runtime_error(above + " stands " + json(gap).dump() + " points above " + below +
                                                     ": " + seen.dump());
                        ++gaps;
                    }
                    for (const auto& card : seen["cards"]) {
                        const double reckoned = varnu::MediaPosterCard::cardHeight(card["width"].get<double>(),
                                                                                   card["title"].get<std::string>());
                        if (std::abs(card["height"].get<double>() - reckoned) > 0.6)
                            throw std::runtime_error(card["id"].get<std::string>() + " draws " + card["height"].dump() +
                                                     " points where its height is reckoned " + json(reckoned).dump());
                        ++cards;
                    }
                };
                measure();
                revealBelow(browser, "watch.scroll", "libraryRow.lib-docs.header");
                page::atRest(browser);
                measure();
                if (gaps < sections.size() - 1 || cards < 8)
                    throw std::runtime_error("measured " + std::to_string(gaps) + " gaps and " + std::to_string(cards) +
                                             " cards");
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << width << "x" << height << ": " << failure;
    }
}

// The watch page's header controls draw a 32-point label and take a press over the platform's 44:
// each pressed 19 points off its middle (outside what it draws, inside its touch area) does what it
// says: 连接 Emby opens the sign-in form, the route button the routes dialog, the menu its items
// and 关闭 leaves the search.
TEST_F(WatchScreensEndToEnd, TheWatchHeadersControlsTakeAPressOverTheirTouchArea) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    const std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        const auto pressOff = [&](const std::string& identifier, double dx, double dy) {
            inSight(browser, identifier);
            const json box = browser.evaluate("(()=>{const r=" + element(identifier) +
                                              ".getBoundingClientRect();return {w:r.width,h:r.height};})()");
            if (box["w"].get<double>() < 44 || box["h"].get<double>() < 44)
                throw std::runtime_error(identifier + " takes presses over " + box.dump());
            const Point middle = browser.centreOf(control(identifier));
            browser.click(Point{middle.x + dx, middle.y + dy});
        };
        see(browser, present("tab.watch"), "the tab bar");
        tap(browser, "tab.watch");
        see(browser, present("watch.connect"), "the header's 连接 Emby");
        pressOff("watch.connect", 0, -19);
        see(browser, present("emby.login.form"), "the sign-in form");
        tap(browser, "emby.login.done");
        see(browser, absent("emby.login"), "the sign-in form closed");
        signInToEmby(browser);
        pressOff("watch.routeButton", 0, 19);
        see(browser, present("routes.dialog"), "the routes dialog");
        tap(browser, "routes.done");
        see(browser, absent("routes.dialog"), "the routes dialog closed");
        pressOff("watch.more", -19, 0);
        see(browser, present("watch.more.search"), "the menu's items");
        photograph(browser, "watch-header-menu");
        tap(browser, "watch.more.search");
        see(browser, present("watch.closeSearch"), "the search page");
        pressOff("watch.closeSearch", 0, -19);
        see(browser, absent("watch.closeSearch") + "&&" + present("watch.more"), "the watch home again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The libraries' layout the member sets in 编辑布局 (a library hidden, another moved up) is the
// home's at once and after the app starts anew, and the sheet opened again then shows it so.
TEST_F(WatchScreensEndToEnd, TheLibrariesLayoutSetInEditLayoutIsKeptAfterARestart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // The home's library rows, in their order, by their libraries' ids.
    const std::string homeRows =
        "[...document.querySelectorAll('[data-testid^=\"libraryRow.\"]')].map(e=>e.dataset.testid)"
        ".filter(t=>/^libraryRow\\.[^.]+(\\.[^.]+\\.[^.]+)?$/.test(t)&&!/\\.(header|poster)/.test(t)).join('|')";
    // The sheet's libraries, in their order, each with its eye.
    const std::string sheetRows =
        "(function(){const out=[];for(let i=0;;++i){const n=" +
        std::string("document.querySelector('[data-testid=\"librarySettings.name.'+i+'\"]')") +
        ";if(!n)return out.join('|');const "
        "v=document.querySelector('[data-testid=\"librarySettings.visibility.'+i+'\"]');"
        "out.push(n.textContent.trim()+(v&&v.getAttribute('aria-label')==='显示媒体库'?' hidden':''));}})()";
    const auto openLayout = [&](HeadlessChromium& browser) {
        reveal(browser, "watch.editLayout");
        tap(browser, "watch.editLayout");
        see(browser, present("librarySettings") + "&&" + present("librarySettings.name.0"), "the layout sheet");
    };
    // The heading counts the libraries the home lists (最近添加 among them), built near the view or not.
    const std::string threeListed = "(()=>{const e=" + element("watch.libraryHeading") +
                                    ";return !!e&&e.textContent.includes('3 个');})()";
    std::string before, after, sheetAfter;
    startApp();
    std::string failure = browse(phone_, [&](HeadlessChromium& browser) {
        see(browser, present("tab.watch"), "the tab bar");
        signInToEmby(browser);
        see(browser, everyLibraryListed(), "every library listed", std::chrono::seconds(60));
        before = browser.evaluateString(homeRows);
        openLayout(browser);
        const std::string listed = browser.evaluateString(sheetRows);
        std::printf("[watch] the home's rows %s, the sheet's %s\n", before.c_str(), listed.c_str());
        // 纪录片 hidden, 纯净国语剧 moved up a place.
        int docs = -1, shows = -1;
        for (int i = 0; i < 8; ++i) {
            const std::string name = browser.evaluateString("(" + element("librarySettings.name." + std::to_string(i)) +
                                                            "||{textContent:''}).textContent.trim()");
            if (name == "纪录片") docs = i;
            if (name == "纯净国语剧") shows = i;
        }
        if (docs < 0 || shows < 1) throw std::runtime_error("the sheet lists " + listed);
        tap(browser, "librarySettings.visibility." + std::to_string(docs));
        see(browser,
            element("librarySettings.visibility." + std::to_string(docs)) +
                ".getAttribute('aria-label')==='显示媒体库'",
            "纪录片 hidden");
        tap(browser, "librarySettings.up." + std::to_string(shows));
        see(browser,
            "(" + element("librarySettings.name." + std::to_string(shows - 1)) +
                "||{textContent:''}).textContent.trim()==='纯净国语剧'",
            "纯净国语剧 a place up");
        sheetAfter = browser.evaluateString(sheetRows);
        photograph(browser, "watch-library-layout-edited");
        tap(browser, "librarySettings.done");
        see(browser, absent("librarySettings"), "the sheet closed");
        see(browser, threeListed + "&&" + absent("libraryRow.lib-docs") + "&&" + present("libraryRow.lib-shows"),
            "the home without 纪录片");
        after = browser.evaluateString(homeRows);
        if (after == before) throw std::runtime_error("the home's rows did not change: " + after);
        leaveAtTop(browser, "watch.scroll");
    });
    ASSERT_TRUE(failure.empty()) << failure;

    restartApp();
    failure = browse(phone_, [&](HeadlessChromium& browser) {
        see(browser, present("tab.watch"), "the tab bar");
        tap(browser, "tab.watch");
        see(browser, present("libraryRow.lib-shows.poster.0") + "&&" + present("libraryRow.lib-films.poster.0"),
            "the home after the start anew", std::chrono::seconds(60));
        see(browser, threeListed, "three libraries listed after the start anew");
        const std::string rows = browser.evaluateString(homeRows);
        if (rows != after)
            throw std::runtime_error("after the start anew the home's rows are " + rows + ", not " + after);
        openLayout(browser);
        const std::string listed = browser.evaluateString(sheetRows);
        if (listed != sheetAfter)
            throw std::runtime_error("after the start anew the sheet lists " + listed + ", not " + sheetAfter);
        tap(browser, "librarySettings.done");
        see(browser, absent("librarySettings"), "the sheet closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace watch_screens_end_to_end_tests
