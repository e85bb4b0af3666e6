// The member watches a film in the window while the line to the Emby server goes bad: the server
// behind a switch that narrows the line below the film's bit rate, takes connections and sends
// nothing, or refuses them, and then passes again.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/NetworkSwitch.h"
#include "tests/support/media/MediaFixtures.h"

namespace player_network_trouble_end_to_end_tests {

using namespace varnu::testing;
using namespace std::chrono_literals;
using nlohmann::json;
using State = NetworkSwitch::State;

class PlayerNetworkTroubleEndToEnd : public MemberWindow {
protected:
    // Films long enough that a loaded machine's slow opening, on a line a little wider than their
    // bit rate, has not yet taken in the rest of the film when the line fails. The films to continue
    // resume 10 s in, the least the app keeps on its shelf: the reader takes every byte before the
    // resume point's segment first, at the line's pace (see filmClip()).
    PlayerNetworkTroubleEndToEnd() {
        filmSeconds = 60;
        resumeSeconds = 10;
    }
    // The films' first ten seconds, before the resume point, are a still grey picture over silence:
    // a few kilobytes, where the test picture's took the opening five seconds of the narrow line
    // that no check watches. From the resume point on the film is the usual test picture and tone,
    // of the bit rate the lines here are measured against (some 110 KB a second).
    std::filesystem::path filmClip() const override {
        const std::string still = std::to_string(*resumeSeconds), rest = std::to_string(filmSeconds - *resumeSeconds);
        std::istringstream words("-f lavfi -i color=c=0x404040:size=640x360:rate=25:duration=" + still +
                                 " -f lavfi -i aevalsrc=0:sample_rate=48000:duration=" + still +
                                 " -f lavfi -i testsrc2=size=640x360:rate=25:duration=" + rest +
                                 " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + rest +
                                 " -filter_complex [0:v][1:a][2:v][3:a]concat=n=2:v=1:a=1[v][a] -map [v] -map [a]"
                                 " -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -ac 2"
                                 " -movflags +faststart");
        const std::vector<std::string> arguments{std::istream_iterator<std::string>(words), {}};
        return MediaFixtures::make("player-trouble-still-" + still + "s-then-h264-aac-" + rest + "s.mp4", arguments);
    }
    void SetUp() override {
        MemberWindow::SetUp();
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        line = switchInFrontOfEmby();
        embyAddress = line->url() + emby.serverURL().substr(emby.origin().size());
    }
    void TearDown() override {
        if (line) line->set(State::pass);
        MemberWindow::TearDown();
        line.reset();
    }
    // Every test walks a phone's window, each on a fresh page of its own: one browser for the suite.
    static void TearDownTestSuite() { phone.reset(); }
    static inline KeptBrowser phone;

    // The largest picture time any surface of the page has shown (its video element or canvas).
    static std::string pictureTime() {
        return "(function(){let t=-1;const v=document.querySelector('[data-surface] video');if(v)t=v.currentTime;"
               "const s=(window.varnuMedia&&window.varnuMedia.surfaces)||{};for(const k in s){if(s[k].lastPts>t)"
               "t=s[k].lastPts;}return t;})()";
    }
    // The elapsed time the chrome shows (mm:ss), -1 while it shows none.
    static std::string elapsedShown() {
        return "(function(){const e=" + element("player.elapsed") +
               ";if(!e)return -1;return e.textContent.trim().split(':').reduce((t,p)=>t*60+Number(p),0);})()";
    }
    static std::string waitingSays(const std::string& words) { return page::shows("player.waiting", words); }
    // The notice over a film another window took, read with the player's waiting box: whether the
    // box shows, the area of the notice's words under it (CSS px²), how many of the words' lines lie
    // past the picture's element, and their rects (null while no notice shows). The box is the one
    // painted, its padded background: the largest of the waiting words' containers short of the
    // layer that fills the screen.
    static json elsewhereNotice(HeadlessChromium& browser) {
        return browser.evaluate(
            "(function(){const n=document.querySelector('[data-surface] .surface-elsewhere');if(!n)return null;"
            "const w=" +
            element("player.waiting") +
            ";const s=n.parentElement.getBoundingClientRect();let p=w;"
            "while(p&&p.parentElement&&p.parentElement.getBoundingClientRect().width<s.width*.9)p=p.parentElement;"
            "const b=p?p.getBoundingClientRect():null;"
            "const lines=[],walk=document.createTreeWalker(n,NodeFilter.SHOW_TEXT);"
            "for(let t;(t=walk.nextNode());){const g=document.createRange();g.selectNodeContents(t);"
            "for(const r of g.getClientRects())lines.push(r);}"
            "let under=0,outside=0;for(const r of lines){if(b)under+=Math.max(0,Math.min(r.right,b.right)-"
            "Math.max(r.left,b.left))*Math.max(0,Math.min(r.bottom,b.bottom)-Math.max(r.top,b.top));"
            "if(r.left<s.left-.5||r.right>s.right+.5||r.top<s.top-.5||r.bottom>s.bottom+.5)outside+=1;}"
            "const box=r=>[r.left,r.top,r.width,r.height].map(Math.round);"
            "return {waiting:!!b,under:Math.round(under),outside:outside,words:lines.map(box),"
            "box:b?box(b):null,element:box(s)};})()");
    }
    // What the player shows now, for a failure's message.
    static std::string reading(HeadlessChromium& browser) {
        return browser
            .evaluate("(function(){const w=" + element("player.waiting") + ";const l=" + element("player.loading") +
                      ";return {picture:" + pictureTime() + ",elapsed:" + elapsedShown() +
                      ",waiting:w?w.innerText:null,loading:l?l.innerText:null,screen:" + present("player.screen") +
                      ",alert:document.body.innerText.includes('无法播放')};})()")
            .dump();
    }
    // Brings the chrome up with a small move over the picture.
    static void moveOverPicture(HeadlessChromium& browser) {
        static double nudge = 0;
        browser.mouseMove({200 + (nudge = nudge > 0 ? 0 : 3), 300});
    }
    // Signs in to the Emby server and waits for the home's films to continue, up to `card`.
    void signInToTheFilmsToContinue(HeadlessChromium& browser, const std::string& card = "continue.card.0") {
        signInToEmby(browser);
        see(browser, present(card), "the films to continue", 60s);
    }
    // Waits for the film's first picture (`firstWhat`, at most `firstLimit`) and then for its picture
    // to move on by more than a second and a half (`movingWhat`); returns where it stood first.
    static double seePictureMoving(HeadlessChromium& browser, const std::string& firstWhat,
                                   const std::string& movingWhat, std::chrono::seconds firstLimit = 60s) {
        see(browser, pictureTime() + ">=0", firstWhat, firstLimit);
        const double first = browser.evaluateNumber(pictureTime());
        see(browser, pictureTime() + ">" + std::to_string(first + 1.5), movingWhat, 60s);
        return first;
    }
    // Closes the player with its chrome's close button.
    static void closePlayer(HeadlessChromium& browser, const std::string& what = "the player closed") {
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), what);
    }
    void openFilm(HeadlessChromium& browser, const std::string& card) {
        tap(browser, card);
        see(browser, present("player.screen"), "the player", 60s);
        page::leaveFullscreen(browser, present("player.screen"));
    }

    // Opens the film of `card` on a line a little wider than its bit rate (the reader stays a few
    // seconds ahead of the picture, as on a phone's network, where on loopback it holds the whole
    // film at once) and waits until its picture moves; returns where the picture stood first.
    double playOnAWideEnoughLine(HeadlessChromium& browser, const std::string& card) {
        line->narrow(160 * 1024);
        openFilm(browser, card);
        return seePictureMoving(browser, "the film's first picture", "the picture moving", 90s);
    }
    // Watches the player until `done` holds: the picture never stands still for six seconds on end
    // without the screen saying why (its waiting words or its failure alert), the time shown never
    // runs ahead of the picture (but to a seek's target the member pressed, from `pressedFrom` on), and
    // the player stays open. Throws what it saw otherwise, with the last readings.
    void watchUntil(HeadlessChromium& browser, const std::function<bool()>& done, const std::string& what,
                    std::chrono::seconds limit, double pressedFrom = -1) {
        using Clock = std::chrono::steady_clock;
        const auto begun = Clock::now();
        const auto deadline = begun + limit;
        double last = -2;
        auto silentSince = Clock::now();
        auto nextMove = Clock::now();
        std::deque<std::string> readings;
        std::string lastSeen;
        const auto fail = [&](const std::string& why) {
            std::string seen;
            for (const auto& one : readings) seen += "\n  " + one;
            throw std::runtime_error(why + " while " + what + "; the last readings:" + seen);
        };
        while (!done()) {
            if (Clock::now() > deadline) fail("never done");
            if (Clock::now() >= nextMove) {
                moveOverPicture(browser);
                nextMove = Clock::now() + 1500ms;
            }
            const json seen = browser.evaluate("(function(){const w=" + element("player.waiting") +
                                               ";return {picture:" + pictureTime() + ",elapsed:" + elapsedShown() +
                                               ",waiting:w?w.innerText:null,alert:document.body.innerText.includes("
                                               "'无法播放'),screen:" +
                                               present("player.screen") + "};})()");
            char at[24];
            std::snprintf(at, sizeof at, "%.1f s ", std::chrono::duration<double>(Clock::now() - begun).count());
            // The readings that changed, each with when it came.
            if (seen.dump() != lastSeen) readings.push_back(at + (lastSeen = seen.dump()));
            if (readings.size() > 12) readings.pop_front();
            const double picture = seen["picture"].get<double>();
            if (!seen["screen"].get<bool>()) fail("the player went");
            const bool said = !seen["waiting"].is_null() || seen["alert"].get<bool>();
            if (picture > last + 0.05 || said) silentSince = Clock::now();
            if (picture > last + 0.05) last = picture;
            if (Clock::now() - silentSince > 6s) fail("the picture stood still without a word");
            const double elapsed = seen["elapsed"].get<double>();
            const bool pressedTarget = pressedFrom >= 0 && elapsed >= pressedFrom;
            if (elapsed >= 0 && picture >= 0 && elapsed > picture + 1.5 && !pressedTarget)
                fail("the time shown ran ahead of the picture");
            settle(browser);
        }
    }
    // A press on the timeline at `fraction` of its width (the chrome brought up first).
    static void pressTimeline(HeadlessChromium& browser, double fraction) {
        moveOverPicture(browser);
        see(browser, present("player.timeline"), "the timeline");
        const json box = browser.evaluate("(function(){const r=" + element("player.timeline") +
                                          ".getBoundingClientRect();return [r.left,r.top,r.width,r.height];})()");
        browser.click(Point{box[0].get<double>() + box[2].get<double>() * fraction,
                            box[1].get<double>() + box[3].get<double>() / 2});
    }
    std::size_t stopsReported() const { return emby.requestsFor("POST", "/Sessions/Playing/Stopped").size(); }
    static int threadsOfTheProcess() {
        std::ifstream status("/proc/self/status");
        for (std::string row; std::getline(status, row);)
            if (row.starts_with("Threads:")) return std::stoi(row.substr(8));
        return -1;
    }

    std::unique_ptr<NetworkSwitch> line;
};

// The line narrows below the film's bit rate mid-film: the screen says it buffers, and the film goes
// on by itself, in a second window opened meanwhile too, and plays on once the line is wide.
TEST_F(PlayerNetworkTroubleEndToEnd, ANarrowLineShowsBufferingAndTheFilmGoesOnByItself) {
    startApp();
    const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
        signInToTheFilmsToContinue(browser);
        playOnAWideEnoughLine(browser, "continue.card.0");
        line->narrow(40 * 1024);
        watchUntil(
            browser, [&] { return browser.evaluateBool(waitingSays("正在缓冲")); }, "buffering was shown", 60s);
        const double frozen = browser.evaluateNumber(pictureTime());
        page::atRest(browser);
        // The pictures are for a person to look at. One the walk's next input waits for is taken in
        // passing; one before a change of the line is waited for, as the page soon shows the change.
        std::printf("[screen] buffering: %s\n", page::screenshotInPassing(browser, "player-trouble-buffering").c_str());
        watchUntil(
            browser, [&] { return browser.evaluateNumber(pictureTime()) > frozen + 1; },
            "the film went on by itself on the narrow line", 60s);
        EXPECT_EQ(stopsReported(), 0u) << "a wait reported as the film's end";
        // A second window (a tablet beside the phone) takes the film on over a line narrower still:
        // the phone, which let the film go, says so over its picture, and shows the player's waiting
        // box too while the tablet waits for data (both windows show the one screen of the app). The
        // notice's words stay clear of that box, and within the picture's element with or without it.
        double left = 0;
        {
            HeadlessChromium tablet(1024, 768);
            line->narrow(8 * 1024);
            tablet.open(url());
            see(tablet, "window.varnuWindow!==undefined&&" + present("player.screen"), "the player in the tablet", 60s);
            json notice;
            if (!eventually(
                    [&] {
                        notice = elsewhereNotice(browser);
                        return notice.is_object() && notice["waiting"].get<bool>();
                    },
                    60s, [&] { settle(browser); }))
                throw std::runtime_error("the phone never showed its notice under the tablet's wait: " + notice.dump() +
                                         " " + reading(tablet));
            page::atRest(browser);
            std::printf("[screen] elsewhere, waiting: %s\n%s\n",
                        screenshot(browser, "player-trouble-elsewhere-waiting").c_str(), notice.dump().c_str());
            if (notice["under"].get<int>() > 0 || notice["outside"].get<int>() > 0)
                throw std::runtime_error("the notice's words under the waiting box or past the picture: " +
                                         notice.dump());
            line->narrow(160 * 1024);
            if (!eventually(
                    [&] {
                        notice = elsewhereNotice(browser);
                        return notice.is_object() && !notice["waiting"].get<bool>();
                    },
                    60s, [&] { settle(browser); }))
                throw std::runtime_error("the tablet's wait never ended: " + notice.dump() + " " + reading(tablet));
            page::atRest(browser);
            std::printf("[screen] elsewhere: %s\n%s\n", screenshot(browser, "player-trouble-elsewhere").c_str(),
                        notice.dump().c_str());
            if (notice["outside"].get<int>() > 0)
                throw std::runtime_error("the notice's words past the picture: " + notice.dump());
            line->narrow(40 * 1024);
            left = tablet.evaluateNumber(pictureTime());
        }
        // The tablet closed: the film is back in the phone, its notice gone, from where the tablet
        // left it.
        see(browser,
            "document.querySelector('[data-surface] .surface-elsewhere')===null&&" + pictureTime() + ">" +
                std::to_string(left),
            "the film back in the phone", 60s);
        line->set(State::pass);
        watchUntil(
            browser, [&] { return browser.evaluateNumber(pictureTime()) > frozen + 4; },
            "the film played on once the line was wide", 60s);
        see(browser, absent("player.waiting"), "the waiting words gone");
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The line stalls (connections held open, not a byte) for longer than the engine's reader waits for
// a byte and asks again: the screen says it waits for the server all along; a press on the timeline
// meanwhile is taken; once the line passes again the film plays from where the member pressed.
TEST_F(PlayerNetworkTroubleEndToEnd, AStallLongerThanTheReadersWaitIsSaidAndAfterASeekTheFilmGoesOnWhereItWasPressed) {
    startApp();
    const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
        signInToTheFilmsToContinue(browser);
        playOnAWideEnoughLine(browser, "continue.card.0");
        line->set(State::stall);
        watchUntil(
            browser, [&] { return browser.evaluateBool(present("player.waiting")); }, "the wait was shown", 60s);
        // The reader gives up on its silent connection and asks again on a new one.
        const int asked = line->requestsAsking("/Videos/");
        watchUntil(
            browser, [&] { return line->requestsAsking("/Videos/") > asked; }, "the reader asked again", 60s);
        page::atRest(browser);
        std::printf("[screen] stalled: %s\n", page::screenshotInPassing(browser, "player-trouble-stalled").c_str());
        pressTimeline(browser, 0.8);
        watchUntil(
            browser, [&] { return browser.evaluateNumber(elapsedShown()) >= 30; }, "the press was taken", 20s, 28);
        const double pressed = browser.evaluateNumber(elapsedShown());
        line->set(State::pass);
        watchUntil(
            browser, [&] { return browser.evaluateNumber(pictureTime()) > pressed + 1; },
            "the film went on from the press once the line passed", 60s, pressed - 2);
        EXPECT_EQ(stopsReported(), 0u) << "the stall reported as the film's end";
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The member leaves the player while the line stalls: it closes at once, and its sessions, its
// connections to the server and its threads go; another film opens and plays once the line passes.
TEST_F(PlayerNetworkTroubleEndToEnd, ThePlayerClosedDuringAStallLeavesNothingBehindAndAnotherFilmPlays) {
    startApp();
    int threadsBefore = 0;
    const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
        signInToTheFilmsToContinue(browser, "continue.card.1");
        threadsBefore = threadsOfTheProcess();
        playOnAWideEnoughLine(browser, "continue.card.0");
        line->set(State::stall);
        watchUntil(
            browser, [&] { return browser.evaluateBool(present("player.waiting")); }, "the wait was shown", 60s);
        const auto pressed = std::chrono::steady_clock::now();
        closePlayer(browser);
        const double closing = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
        std::printf("closed in %.2f s, threads before %d, now %d, open %d, film's %d\n", closing, threadsBefore,
                    threadsOfTheProcess(), line->connectionsOpen(), line->connectionsOpenAsking("/Videos/"));
        // At once: the close waits for no read of the silent line.
        if (closing > 10) throw std::runtime_error("the player took " + std::to_string(closing) + " s to close");
        if (!halvex::HLSVideoEngine::waitForEveryTeardown(20s))
            throw std::runtime_error("a session of the closed player still runs");
        // No request of the film is left waiting on the line (an answered connection may idle in
        // the engine's pool for the next film of the server).
        const bool streamsLetGo = eventually([&] { return line->connectionsAwaitingAsking("/Videos/") == 0; }, 20s);
        const int threadsAfterFirst = threadsOfTheProcess();
        std::printf("after: threads %d, open %d, film's %d\n", threadsAfterFirst, line->connectionsOpen(),
                    line->connectionsOpenAsking("/Videos/"));
        if (!streamsLetGo)
            throw std::runtime_error("requests of the closed player's film still wait on the stalled line:\n" +
                                     line->askedOnOpenConnections());
        line->set(State::pass);
        openFilm(browser, "continue.card.1");
        seePictureMoving(browser, "the other film's first picture", "the other film playing");
        closePlayer(browser, "the other film closed");
        if (!halvex::HLSVideoEngine::waitForEveryTeardown(20s))
            throw std::runtime_error("a session of the other film still runs");
        // A second film's player leaves as many threads as the first one's did: none accumulates.
        const int threadsAfterOther = threadsOfTheProcess();
        std::printf("threads after the other film: %d\n", threadsAfterOther);
        if (threadsAfterOther > threadsAfterFirst + 4)
            throw std::runtime_error("threads grew from " + std::to_string(threadsAfterFirst) +
                                     " after the first film to " + std::to_string(threadsAfterOther) +
                                     " after the second");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The server's port refuses mid-film, then passes: while the engine's reader is refused the screen
// says the network went and that it connects again, and the film goes on by itself once the port
// answers.
TEST_F(PlayerNetworkTroubleEndToEnd, APortRefusingMidFilmIsSaidAndTheFilmGoesOnOnceItAnswers) {
    startApp();
    const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
        signInToTheFilmsToContinue(browser);
        playOnAWideEnoughLine(browser, "continue.card.0");
        line->set(State::refuse);
        // The engine's reader asks again and again, refused each time: the screen says the network went.
        watchUntil(
            browser, [&] { return browser.evaluateBool(waitingSays("网络中断，正在重新连接")); },
            "the lost network was said", 60s);
        const double frozen = browser.evaluateNumber(pictureTime());
        page::atRest(browser);
        std::printf("[screen] refused: %s\n", screenshot(browser, "player-trouble-refused").c_str());
        line->narrow(160 * 1024);
        watchUntil(
            browser, [&] { return browser.evaluateNumber(pictureTime()) > frozen + 2; },
            "the film went on once the port answered", 60s);
        EXPECT_EQ(stopsReported(), 0u);
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The film's first request meets a refusing port, then a silent one: the opening says why in its
// failure with its retry, or waits with its words, never a spinner for ever; the retry once the line
// passes plays the film.
TEST_F(PlayerNetworkTroubleEndToEnd, AnOpeningOnARefusingOrSilentLineEndsInItsFailureWithARetryThatPlays) {
    startApp();
    const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
        signInToTheFilmsToContinue(browser);
        for (const State state : {State::refuse, State::stall}) {
            const std::string when = state == State::refuse ? "refused" : "stalled";
            line->set(state);
            tap(browser, "continue.card.0");
            see(browser, present("player.screen"), "the player " + when, 60s);
            const auto asked = std::chrono::steady_clock::now();
            see(browser, present("player.alert.retry"), "the opening's failure " + when, 120s);
            std::printf("%s: failure after %.1f s: %s\n", when.c_str(),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(),
                        reading(browser).c_str());
            page::atRest(browser);
            std::printf("[screen] opening %s: %s\n", when.c_str(),
                        page::screenshotInPassing(browser, "player-trouble-opening-" + when).c_str());
            line->set(State::pass);
            tap(browser, "player.alert.retry");
            seePictureMoving(browser, "the film's first picture after the retry " + when, "the film playing " + when);
            closePlayer(browser, "the player closed " + when);
        }
    });
    ASSERT_TRUE(failure.empty()) << failure;
}
// The member keeps a second route to the server (its own address, off the bad line). A film opened
// while the first route's port refuses moves to the second route by itself and plays there.
TEST_F(PlayerNetworkTroubleEndToEnd, AFilmOpenedOnARefusingRouteMovesToTheSecondRouteAndPlays) {
    startApp();
    const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
        signInToTheFilmsToContinue(browser);
        addSecondRoute(browser, emby.serverURL());
        line->set(State::refuse);
        const std::size_t playsBefore = emby.requestsFor("POST", "/Items/*/PlaybackInfo").size();
        // The home's own requests may meet the refusing route before the film does (the routes just
        // edited are measured, the home reads on): the home then moves to the second route and says
        // so in its alert, which the member acknowledges before the film opens, on that route too.
        // The home's notices come when the app has them, not when the member looks: the route's
        // "线路已保存" once the dialog has gone, the move whenever a request of the home is refused.
        // One that comes after a look meets the press on the card, and the next attempt acknowledges
        // it. Each 知道了 is followed to the window's answer (a body made after the window heard it),
        // which shows no notice or a later one; the same notice there again is a notice told twice.
        const std::string ok = element("watch.alert.ok");
        const std::string noticeOf = "(function(b){const p=b&&b.closest('.panel');return p?p.textContent:'';})";
        // Notes what the alert says when the next press reaches its 知道了, and the number of that
        // tap among the page's events (the page's own click handler, registered first, has posted it).
        const std::string notePress =
            "(function(){const w=window;w.__noticePressed=null;"
            "document.addEventListener('click',function heard(e){const b=" +
            ok +
            ";if(!b||!b.contains(e.target))return;document.removeEventListener('click',heard);"
            "w.__noticePressed={seq:w.varnuWindow.posted,notice:" +
            noticeOf + "(b)};});return true;})()";
        const std::string answered =
            "!!window.__noticePressed&&window.varnuWindow.answered>=window.__noticePressed.seq";
        std::vector<std::string> acknowledged;
        const auto acknowledgeNotices = [&] {
            while (browser.evaluateBool(present("watch.alert.ok"))) {
                browser.evaluate(notePress);
                tap(browser, "watch.alert.ok");
                see(browser, answered, "the window's answer to 知道了");
                acknowledged.push_back(browser.evaluateString("window.__noticePressed.notice"));
                const std::string now = browser.evaluateString(noticeOf + "(" + ok + ")");
                if (!now.empty() && std::find(acknowledged.begin(), acknowledged.end(), now) != acknowledged.end())
                    throw std::runtime_error("the notice \"" + now + "\" stood again after its 知道了");
            }
        };
        for (int attempt = 0; attempt < 3 && !browser.evaluateBool(present("player.screen")); ++attempt) {
            acknowledgeNotices();
            try {
                tap(browser, "continue.card.0");
            } catch (const std::exception&) {
                if (!browser.evaluateBool(present("watch.alert.ok"))) throw;
                continue;
            }
            browser.waitFor(present("player.screen") + "||" + present("watch.alert.ok"), 60s);
        }
        see(browser, present("player.screen"), "the player", 60s);
        see(browser, pictureTime() + ">=0", "the film's first picture on the second route", 90s);
        const double first = browser.evaluateNumber(pictureTime());
        watchUntil(
            browser, [&] { return browser.evaluateNumber(pictureTime()) > first + 2; },
            "the film played on the second route", 60s);
        see(browser, "!document.body.innerText.includes('无法播放')", "no failure left over the film");
        EXPECT_GT(emby.requestsFor("POST", "/Items/*/PlaybackInfo").size(), playsBefore)
            << "the second route was never asked";
        // The film came over the second route: its stream was asked for at the server's own address.
        const std::string ownHost = emby.origin().substr(emby.origin().find("//") + 2);
        std::size_t ownStreams = 0;
        for (const auto& request : emby.requestsFor("*", "/Videos/*/*"))
            ownStreams += request.header("Host").value_or("") == ownHost;
        EXPECT_GT(ownStreams, 0u) << "the film's stream never came over the second route";
        page::atRest(browser);
        std::printf("[screen] moved route: %s\n",
                    page::screenshotInPassing(browser, "player-trouble-moved-route").c_str());
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The server answers the film's information, but its stream sends nothing while the engine's
// readers wait for a first byte and ask again: the opening says all along that it prepares the film,
// and once the stream sends it plays, with no failure left over it. (A stream that never sends ends
// the opening in its failure only after the probe's reader and then the session's have each given
// up, some four minutes: too long for this suite.)
TEST_F(PlayerNetworkTroubleEndToEnd, AnOpeningWhoseStreamIsSilentAWhileSaysSoAndPlaysOnceItSends) {
    startApp();
    const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
        signInToTheFilmsToContinue(browser);
        line->stallAsking("/Videos/");
        const int askedBefore = line->requestsAsking("/Videos/");
        tap(browser, "continue.card.0");
        see(browser, present("player.screen"), "the player", 60s);
        // The readers' first connections wait for a first byte; then they ask again on new ones.
        const std::string preparing = page::shows("player.loading", "正在准备播放");
        const auto waitedOut = [&] { return line->requestsAsking("/Videos/") >= askedBefore + 4; };
        see(browser, preparing, "the opening's words");
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (!waitedOut()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the reader never asked again: " + line->askedOnOpenConnections());
            if (!browser.evaluateBool(preparing + "||document.body.innerText.includes('无法播放')"))
                throw std::runtime_error("the opening stood without a word: " + reading(browser));
            settle(browser);
        }
        page::atRest(browser);
        std::printf("[screen] opening silent: %s\n", screenshot(browser, "player-trouble-opening-silent").c_str());
        line->set(State::pass);
        see(browser, pictureTime() + ">=0", "the film's first picture once the stream sent", 90s);
        const double first = browser.evaluateNumber(pictureTime());
        watchUntil(
            browser, [&] { return browser.evaluateNumber(pictureTime()) > first + 2; }, "the film played", 60s);
        see(browser, "!document.body.innerText.includes('无法播放')", "no failure over the film");
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace player_network_trouble_end_to_end_tests
