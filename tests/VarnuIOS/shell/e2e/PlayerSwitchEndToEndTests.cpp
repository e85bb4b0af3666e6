// The member switches the route or the version of a film while it plays in the window, with the
// real engine drawing into the page: the route popover of the player's top bar, or its 片源 popover,
// moves the film, which is verified on a muted, all but invisible candidate first. The new stream
// plays in a surface of its own, its picture shows, and the film goes on from where it stood.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/http/NetworkSwitch.h"

namespace player_switch_end_to_end_tests {

using namespace varnu::testing;
using namespace std::chrono_literals;
using nlohmann::json;

class PlayerSwitchEndToEnd : public MemberWindow {
protected:
    // A film long enough that the switch, on a loaded machine, comes well before its end.
    PlayerSwitchEndToEnd() { filmSeconds = 90; }
    void SetUp() override {
        MemberWindow::SetUp();
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        // The first route goes through a switch that always passes: the member's second route is the
        // server's own address, another origin to the app.
        line = switchInFrontOfEmby();
        embyAddress = line->url() + emby.serverURL().substr(emby.origin().size());
    }
    void TearDown() override {
        MemberWindow::TearDown();
        line.reset();
    }

    // The surfaces of the page that play a film, each with its element's time: {name: seconds}.
    static std::string playingSurfaces() {
        return "(function(){const o={};document.querySelectorAll('[data-surface]').forEach(function(e){"
               "const v=e.querySelector('video');if(v&&!v.paused&&v.readyState>=2)"
               "o[e.getAttribute('data-surface')]=v.currentTime;});return o;})()";
    }
    // The surfaces a member sees play: as playingSurfaces, of the elements in sight only. A switch
    // verifies its candidate playing in a picture of its own, all but transparent, while the old
    // film stands; at the commit the player shows that surface in its own picture.
    static std::string surfacesPlayingInSight() {
        return "(function(){const o={};document.querySelectorAll('[data-surface]').forEach(function(e){"
               "const v=e.querySelector('video');if(!v||v.paused||v.readyState<2)return;"
               "for(let n=e;n&&n.nodeType===1;n=n.parentElement){if(+getComputedStyle(n).opacity<0.5)return;}"
               "o[e.getAttribute('data-surface')]=v.currentTime;});return o;})()";
    }
    // The time of the video element of the surface `name`, -1 without one.
    static std::string surfaceTime(const std::string& name) {
        return "(function(){const e=document.querySelector('[data-surface=\"" + name +
               "\"] video');return e?e.currentTime:-1;})()";
    }
    // What the player's picture elements show now (the surfaces' elements, the candidate's picture
    // and the surface it names) and the route popover's message, for a failure's message.
    static std::string reading(HeadlessChromium& browser) {
        return browser
            .evaluate(
                "(function(){const s=[];document.querySelectorAll('[data-surface]').forEach(function(e){"
                "const v=e.querySelector('video');s.push({surface:e.getAttribute('data-surface'),"
                "time:v?v.currentTime:null,paused:v?v.paused:null,ready:v?v.readyState:null});});"
                "const c=[];document.querySelectorAll('[data-key^=\"candidate-\"] [data-owned]').forEach(function(e){"
                "c.push({key:e.getAttribute('data-key'),surface:e.getAttribute('data-surface')});});const m=" +
                element("player.route.message") + ";return {surfaces:s,candidates:c,message:m?m.innerText:null};})()")
            .dump();
    }
    // Opens the first title to continue and waits until it plays, in one surface; returns its name.
    static std::string openAndPlay(HeadlessChromium& browser) {
        tap(browser, "continue.card.0");
        see(browser, present("player.screen"), "the player", 60s);
        page::leaveFullscreen(browser, present("player.screen"));
        see(browser, "Object.keys(" + playingSurfaces() + ").length===1", "the film playing", 90s);
        const std::string first = browser.evaluate(playingSurfaces()).items().begin().key();
        const double started = browser.evaluateNumber(surfaceTime(first));
        see(browser, surfaceTime(first) + ">" + std::to_string(started + 2), "the film's picture moving", 60s);
        return first;
    }
    // After a switch was picked with the film at `before` in the surface `first` (the frame log
    // started before the pick): the switch verifies its candidate, then commits; a failure keeps
    // the old stream and says `failureWords`. The film plays on in sight in another surface, the
    // candidate's, from about where it stood, and from the first frame that shows that surface
    // its picture stands there in every frame: the page went on with the element the switch had
    // verified. (The walk waits for the surface a member sees play, and reads the time of that
    // one: the candidate plays unseen while it is verified, and its picture element goes at the
    // commit.)
    static void expectPlayingInANewSurface(HeadlessChromium& browser, const std::string& first, double before,
                                           const std::string& failureWords) {
        const std::string failed = "document.body.innerText.includes(" + json(failureWords).dump() + ")";
        const std::string moved = "(function(){const o=" + surfacesPlayingInSight() +
                                  ";return Object.keys(o).length===1&&!(" + json(first).dump() + " in o);})()";
        browser.waitFor(moved + "||" + failed, 120s);
        if (browser.evaluateBool(failed)) throw std::runtime_error("the switch failed: " + reading(browser));
        const json seen = browser.evaluate(
            "(function(){const o=" + surfacesPlayingInSight() +
            ";const k=Object.keys(o);return k.length===1?{name:k[0],time:o[k[0]]}:null;})()");
        if (!seen.is_object()) throw std::runtime_error("the film playing in sight went away: " + reading(browser));
        const std::string second = seen["name"].get<std::string>();
        const double resumed = seen["time"].get<double>();
        std::printf("switched from %s at %.2f s to %s at %.2f s\n", first.c_str(), before, second.c_str(), resumed);
        if (second == first || resumed < before - 3 || resumed > before + 30)
            // (With the seeks every element started since the pick, and the surfaces: a candidate that
            // never sought loaded at the film's start, one that sought to the place and stands at 0
            // lost its seek.)
            throw std::runtime_error("the switched film stood at " + std::to_string(resumed) + " s in " + second +
                                     ", the old at " + std::to_string(before) + " s in " + first + "; seeks: " +
                                     browser.evaluate("window.switchSeeks").dump() + "; " + reading(browser));
        see(browser, "(" + surfacesPlayingInSight() + ")[" + json(second).dump() + "]>" + std::to_string(resumed + 2),
            "the switched film's picture moving in sight", 60s);
        if (browser.evaluateBool(failed))
            throw std::runtime_error("a failure told after the switch: " + reading(browser));
        const json frames = frameLogAcross(browser, first, second);
        std::printf("[frames] %s\n", frames.dump().c_str());
        if (!frames["lost"].empty())
            throw std::runtime_error("frames after the commit without the picture of " + second + ": " + frames.dump());
        if (!frames["oldLost"].empty())
            throw std::runtime_error("frames before the picture of " + second + " without the old film's picture of " +
                                     first + ": " + frames.dump());
        // Each element seeks to a time once: a second seek there over the first (the candidate sent to
        // its start as it seeks there by itself) dropped what it had asked for, and it waited anew.
        if (frames["seeksRepeated"].get<int>() > 0)
            throw std::runtime_error("an element sought twice to the same time: " + frames.dump());
        expectHeardOnlyAfterTheCommit(browser, first, second);
    }
    // A log of what a member sees at each of the page's animation frames from now on: the surfaces
    // in sight (no ancestor all but transparent, a box of some size) with their <video>'s time,
    // readiness, whether it plays and whether it seeks, whether any element of the page sounds,
    // every surface's <video> (in sight or not) with its volume, muted and paused, and how many
    // stopped items the page has held on their last picture so far (the commit's stop of the old
    // film is one); and each seek an element of the page starts.
    static void startFrameLog(HeadlessChromium& browser) {
        browser.evaluate(
            "(function(){const log=window.switchFrames=[];window.switchFramesStop=false;"
            "const sought=window.switchSeeks=[];document.addEventListener('seeking',function(e){"
            "const "
            "s=e.target.closest&&e.target.closest('[data-surface]');sought.push({at:Math.round(performance.now()),"
            "s:s?s.getAttribute('data-surface'):'',t:e.target.currentTime,r:e.target.readyState});},true);"
            "function inSight(e){for(let n=e;n&&n.nodeType===1;n=n.parentElement){const s=getComputedStyle(n);"
            "if(+s.opacity<0.5||s.visibility==='hidden'||s.display==='none')return false;}"
            "const r=e.getBoundingClientRect();return r.width>1&&r.height>1;}"
            "function sample(now){const shown=[],all=[];let sound=false;"
            "document.querySelectorAll('[data-surface]').forEach(function(e){const v=e.querySelector('video');"
            "if(v&&!v.paused&&!v.muted&&v.volume>0)sound=true;if(!inSight(e))return;"
            "shown.push({s:e.getAttribute('data-surface'),t:v?v.currentTime:null,r:v?v.readyState:null,"
            "p:v?v.paused:null,k:v?v.seeking:null});});document.querySelectorAll('video').forEach(function(v){"
            "const e=v.closest('[data-surface]');all.push({s:e?e.getAttribute('data-surface'):'',v:v.volume,"
            "m:v.muted,p:v.paused,r:v.readyState});});log.push({at:now,shown:shown,sound:sound,all:all,"
            "u:window.varnuMedia.picturesHeld||0});"
            "if(log.length<20000&&!window.switchFramesStop)requestAnimationFrame(sample);}"
            "requestAnimationFrame(sample);})()");
    }
    // What the frame log saw across the commit of the move from `first` to `second` (its first frame
    // showing `second` in sight): the frames before it where the old film's picture `first` was not
    // in sight (`oldLost`: the commit's stop had let it go before the new picture showed, a black
    // flash), the frames from then on where `second` was not in sight holding a picture
    // (`lost`, each with what was in sight), the longest run of frames with no picture in sight from
    // the frame before the old film's picture went on (blackMs), how long after the commit the
    // picture of `second` first moved (stillMs), the longest silence from the commit on
    // (silentMs), the frames around the commit where what was in sight changed, and the seeks the
    // elements started (a frame of the new picture not ready is often one, at the commit) with the
    // seeks the page answered without making them (the element stood there already), and how many
    // seeks an element made to a time it had sought already (seeksRepeated).
    static json frameLogAcross(HeadlessChromium& browser, const std::string& first, const std::string& second) {
        return browser.evaluate(
            "(function(){window.switchFramesStop=true;const log=window.switchFrames||[];const name=" +
            json(second).dump() + ",oldName=" + json(first).dump() +
            ";const mine=function(f){return f.shown.find(function(x){return x.s===name;});};"
            "const first=log.findIndex(function(f){return !!mine(f);});"
            "const seen=function(f){return f.shown.some(function(x){return x.r>=2;});};"
            "let black=0,from=null,lost=[],oldLost=[],moved=null,silent=0,quiet=null;"
            "log.forEach(function(f,i){if(!seen(f)){if(from===null)from=i>0?log[i-1].at:f.at;}"
            "else if(from!==null){black=Math.max(black,f.at-from);from=null;}"
            "if(first>=0&&i<first){const o=f.shown.find(function(x){return x.s===oldName;});"
            "if(!o||!(o.r>=2))oldLost.push({at:Math.round(f.at),shown:f.shown});}"
            "if(first<0||i<first)return;const "
            "m=mine(f);if(!m||!(m.r>=2))lost.push({at:Math.round(f.at),shown:f.shown});"
            "if(moved===null&&m&&m.r>=2&&m.t>mine(log[first]).t)moved=f.at-log[first].at;"
            "if(!f.sound){if(quiet===null)quiet=i>first?log[i-1].at:f.at;}"
            "else if(quiet!==null){silent=Math.max(silent,f.at-quiet);quiet=null;}});"
            "const key=function(f){return JSON.stringify(f.shown.map(function(x){return [x.s,x.r,x.p];}))+f.sound;};"
            "const around=first<0?[]:log.slice(Math.max(0,first-12),first+12).filter(function(f,k,a){"
            "return k===0||key(f)!==key(a[k-1]);}).map(function(f){return {at:Math.round(f.at),sound:f.sound,"
            "shown:f.shown};});"
            "return {frames:log.length,commitAt:first<0?null:Math.round(log[first].at),blackMs:Math.round(black),"
            "stillMs:moved===null?null:Math.round(moved),silentMs:Math.round(silent),"
            "lost:first<0?[{shown:'never'}]:lost.slice(0,8),oldLost:oldLost.slice(0,8),around:around,"
            "seeksRepeated:(window.switchSeeks||[]).filter(function(x,i,a){return a.slice(0,i).some(function(y){"
            "return y.s===x.s&&Math.abs(y.t-x.t)<0.002;});}).length,"
            "seeks:(window.switchSeeks||[]).slice(0,8),seeksInPlace:window.varnuMedia.seeksInPlace||0};})()");
    }
    // What the frame log heard across the move from `first` to `second`: the frames while the old
    // film's element still held its item, not yet stopped, and `second` showed not yet in sight (the
    // switch verifying its candidate, to its commit, which stops the old film first: its element
    // then stands on its last picture until the new one shows), in which the candidate's
    // element `second` sounded (playing, not muted, a volume above 0), and the member's volume (the
    // old film's element's at the pick).
    static json soundAcross(HeadlessChromium& browser, const std::string& first, const std::string& second) {
        return browser.evaluate(
            "(function(){const log=window.switchFrames||[];const a=" + json(first).dump() +
            ",b=" + json(second).dump() +
            ";const el=function(f,n){return (f.all||[]).find(function(x){return x.s===n;});};"
            "const loud=function(x){return !!x&&!x.p&&!x.m&&x.v>0;};"
            "const firstShown=log.findIndex(function(f){return f.shown.some(function(x){return x.s===b;});});"
            "const heard=[];let candidateFrames=0;const held=log.length?log[0].u:0;"
            "log.forEach(function(f,i){if(firstShown>=0&&i>=firstShown)return;const old=el(f,a),c=el(f,b);"
            "if(!old||!(old.r>=1)||f.u>held)return;if(c)++candidateFrames;"
            "if(loud(c))heard.push({at:Math.round(f.at),volume:c.v,muted:c.m});});"
            "const o=log.length?el(log[0],a):null;"
            "const changes=log.filter(function(f,k){return "
            "k===0||JSON.stringify(f.all)!==JSON.stringify(log[k-1].all);})"
            ".slice(0,16).map(function(f){return {at:Math.round(f.at),all:f.all};});"
            "return {candidateFrames:candidateFrames,heard:heard.length,heardAt:heard.slice(0,4),"
            "memberVolume:o?(o.m?0:o.v):null,commitAt:firstShown<0?null:Math.round(log[firstShown].at),"
            "changes:changes};})()");
    }
    // After the move from `first` to `second`, with the frame log read: the candidate was never heard
    // while it was verified, the new film plays at the member's volume, unmuted, and the old film's
    // element is gone or silent.
    static void expectHeardOnlyAfterTheCommit(HeadlessChromium& browser, const std::string& first,
                                              const std::string& second) {
        const json heard = soundAcross(browser, first, second);
        std::printf("[sound] %s\n", heard.dump().c_str());
        if (heard["candidateFrames"].get<int>() == 0)
            throw std::runtime_error(
                "the candidate's element was never seen while the old film's element held its item: " + heard.dump());
        // The commit sends the old film's unload and the new film's volume on the two surfaces' own
        // channels: the page may take the second a frame before the first (the old film standing
        // paused then), so one such frame is taken for the commit's, not the verifying's.
        if (heard["heard"].get<int>() > 1)
            throw std::runtime_error("the candidate was heard while the switch verified it: " + heard.dump());
        if (!heard["memberVolume"].is_number() || heard["memberVolume"].get<double>() <= 0)
            throw std::runtime_error("the old film was not heard at the pick: " + heard.dump());
        const double memberVolume = heard["memberVolume"].get<double>();
        const std::string now =
            "(function(){const r={};document.querySelectorAll('[data-surface]').forEach(function(e){"
            "const v=e.querySelector('video');if(v)r[e.getAttribute('data-surface')]={v:v.volume,m:v.muted,p:v.paused};"
            "});return r;})()";
        const json after = browser.evaluate(now);
        std::printf("[sound after] %s\n", after.dump().c_str());
        if (!after.contains(second) || after[second]["p"].get<bool>() || after[second]["m"].get<bool>() ||
            std::abs(after[second]["v"].get<double>() - memberVolume) > 1e-6)
            throw std::runtime_error("the new film is not heard at the member's volume " +
                                     std::to_string(memberVolume) + ": " + after.dump());
        if (after.contains(first) && !after[first]["p"].get<bool>() && !after[first]["m"].get<bool>() &&
            after[first]["v"].get<double>() > 0)
            throw std::runtime_error("the old film's element still sounds after the commit: " + after.dump());
    }
    // Adds the server's own address as the member's second route from the watch home.
    void addSecondRoute(HeadlessChromium& browser) {
        MemberWindow::addSecondRoute(browser, emby.serverURL());
        // The home's notice of the saved route ("线路已保存"), which comes when the app has it, once
        // the dialog has gone (on a loaded machine after a look that found none, and it then stood
        // over the card the walk presses).
        see(browser, present("watch.alert.ok"), "the notice of the saved route", 60s);
        tap(browser, "watch.alert.ok");
        see(browser, absent("watch.alert.ok"), "the notice acknowledged");
    }
    // Streams of the film asked for at the server's own address (the second route).
    std::size_t streamsOverTheSecondRoute() const {
        const std::string ownHost = emby.origin().substr(emby.origin().find("//") + 2);
        std::size_t own = 0;
        for (const auto& request : emby.requestsFor("*", "/Videos/*/*"))
            own += request.header("Host").value_or("") == ownHost;
        return own;
    }

    static inline KeptBrowser phone;
    static void TearDownTestSuite() { phone.reset(); }
    std::unique_ptr<NetworkSwitch> line;
};

// The member picks the other route in the popover while the film plays: the switch succeeds, the
// new route's stream plays in its own surface from about where the film stood, and the old one goes.
TEST_F(PlayerSwitchEndToEnd, TheRoutePopoverMovesThePlayingFilmToTheOtherRoute) {
    startApp();
    const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        see(browser, present("continue.card.0"), "the films to continue", 60s);
        addSecondRoute(browser);
        const std::string first = openAndPlay(browser);
        EXPECT_EQ(streamsOverTheSecondRoute(), 0u) << "the film came over the second route before the switch";

        page::pressInPlayerChrome(browser, "player.route", present("player.route.popover"), "the route popover");
        // Opening the popover measures both routes; the other one is offered once it answered.
        const std::string offeredRow =
            "(function(){for(const e of document.querySelectorAll('[data-testid^=\"player.route.row.\"]')){"
            "if(!e.closest('[disabled]')&&!e.querySelector('[disabled]'))return e.getAttribute('data-testid');}"
            "return '';})()";
        // (Read where it was seen: the popover measures the routes again meanwhile, and a row
        // stands disabled while its route is measured; a second look then found none, and the walk
        // pressed a control of no name.)
        std::string row;
        for (int look = 0; row.empty(); ++look) {
            if (look == 20) throw std::runtime_error("the other route offered, then never again");
            see(browser, offeredRow + "!==''", "the other route offered", 60s);
            row = browser.evaluateString(offeredRow);
        }
        const double before = browser.evaluateNumber(surfaceTime(first));
        startFrameLog(browser);
        page::tap(browser, row);
        // The switch verifies the new route, then commits and closes the popover; a failure keeps
        // the first route and says so in the popover.
        expectPlayingInANewSurface(browser, first, before, "切换失败");
        see(browser, absent("player.route.popover"), "the popover closed by the commit");
        EXPECT_GT(streamsOverTheSecondRoute(), 0u) << "the film's stream never came over the second route";
        page::atRest(browser);
        std::printf("[screen] switched route: %s\n", screenshot(browser, "player-switch-route").c_str());
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The episode to continue is stored twice in its season (a second library item of the same
// episode, in 2160p): the member picks the other version in the player's 片源 popover while it
// plays. The switch succeeds, the other version plays in its own surface from about where the
// episode stood, and no failure is told.
TEST_F(PlayerSwitchEndToEnd, TheSourcesPopoverMovesThePlayingEpisodeToItsOtherVersion) {
    json video{{"Index", 0},
               {"Type", "Video"},
               {"Codec", "h264"},
               {"Width", 3840},
               {"Height", 2160},
               {"IsDefault", true},
               {"DisplayTitle", "2160p H.264"}};
    json audio{{"Index", 1},    {"Type", "Audio"},   {"Codec", "aac"},
               {"Channels", 2}, {"Language", "chi"}, {"IsDefault", true}};
    emby.addItem(
        {{"Id", "ht-1-3-uhd"},
         {"Name", "夜航"},
         {"Type", "Episode"},
         {"ParentId", "ht-s1"},
         {"SeriesId", "ht"},
         {"SeriesName", "港湾故事"},
         {"SeasonId", "ht-s1"},
         {"IndexNumber", 3},
         {"ParentIndexNumber", 1},
         {"RunTimeTicks", filmSeconds * 10'000'000LL},
         {"Path", "/media/shows/ht-1-3.2160p.mp4"},
         {"MediaSources",
          json::array({{{"Id", "ms-ht-1-3-uhd"},
                        {"Name", "2160p"},
                        {"Path", "/media/shows/ht-1-3.2160p.mp4"},
                        {"Container", "mp4"},
                        {"SupportsDirectPlay", true},
                        {"DirectStreamUrl", "/videos/ht-1-3-uhd/stream.mp4?Static=true&MediaSourceId=ms-ht-1-3-uhd"},
                        {"MediaStreams", json::array({video, audio})}}})}});
    emby.serveFile("ht-1-3-uhd", filmClip(), "video/mp4");
    startApp();
    const std::string failure = browse(phone, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        see(browser, present("continue.card.0"), "the episodes to continue", 60s);
        const std::string first = openAndPlay(browser);
        const std::string rows =
            "[...document.querySelectorAll('.layer.Popover [data-testid^=\"player.options.variant-\"]')]";
        page::pressInPlayerChrome(browser, "player.option.variant", rows + ".length>=2", "the 片源 popover");
        const std::string other = rows + ".find(e=>e.textContent.includes('4K')&&!e.closest('[disabled]'))";
        page::see(browser, "!!" + other, "the other version offered", rows + ".map(e=>e.textContent)");
        const std::string row = browser.evaluateString(other + ".dataset.testid");
        const double before = browser.evaluateNumber(surfaceTime(first));
        startFrameLog(browser);
        page::tap(browser, row);
        expectPlayingInANewSurface(browser, first, before, "版本切换失败");
        EXPECT_GT(emby.requestsFor("*", "/videos/ht-1-3-uhd/*").size() +
                      emby.requestsFor("*", "/Videos/ht-1-3-uhd/*").size(),
                  0u)
            << "the other version's stream was never asked for";
        page::atRest(browser);
        std::printf("[screen] switched version: %s\n", screenshot(browser, "player-switch-version").c_str());
        page::pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace player_switch_end_to_end_tests
