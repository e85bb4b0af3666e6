// What the app's player screen costs on the <video> path against a plain <video> playing the same
// film: 1080p H.264 High + AAC at 24 fps (an MP4 made by ffmpeg), in the member's browser (the full
// Chromium) at a phone's portrait size, the two alternated in one run.
//
//   - the app: a fake Emby server holds the film as an item with a direct stream; the member is
//     signed in, presses the film's play button, the app's player screen opens over the page and
//     the app's engine serves the film through its remux session as HLS, which the window's page
//     plays in its <video> element through hls.js;
//   - the peer: a plain loopback HTTP server serves the same MP4 (with Range) and a page with one
//     button and a <video>; pressing the button sets the element's src and plays it.
//
// Measured in each run:
//   - click to first frame: from the mouse press on the play button (a DevTools Input event; the
//     page's own time stamp of the press) to the presentation time of the first picture the
//     element showed (requestVideoFrameCallback), both on the page's clock. The member presses once
//     the page has settled (the app's page has loaded hls.js, which it does at idle after its first
//     screen, and either page's main thread has been idle a while); the app's rounds print the page's marks of its start from the press (the surface's
//     update, its element, the app's load, the codecs decided, hls.js ready, the playlists and the
//     first fragment loaded and buffered, the first frame);
//   - CPU: once the element is past its first second, over a stretch of wall time, the CPU time of
//     the browser's processes (every process of Chromium's tree, from /proc) and of this process
//     (the app and its servers, or the peer's file server; both drive the browser), per 10 s of
//     film played.
// Goals: the player screen at most 1.25x of the peer's CPU, its click to first frame at most 1.5x.
// Usage: VideoScreenBench [rounds (default 3)] [seconds of CPU stretch (default 20)]
// Environment: VIDEO_SCREEN_WINDOW=WxH sets the window (430x932 by default); VIDEO_SCREEN_ONLY=app
// or peer runs one side; VIDEO_SCREEN_PROFILE=FILE writes a DevTools CPU profile of the app's page
// over the first round's stretch (with VIDEO_SCREEN_TRACE=FILE a trace of the browser over it too); VIDEO_SCREEN_LOG=1 writes the engine's log to stderr, timed from
// the press; VIDEO_SCREEN_START_PROFILE=FILE (with VIDEO_SCREEN_MARKS=1) writes a DevTools CPU profile of
// the app's page from the press to the first frame, VIDEO_SCREEN_START_TRACE=FILE a trace of the
// browser over the same time; VIDEO_SCREEN_PEER_WINDOWED=1 plays the peer in the window, not full screen;
// VIDEO_SCREEN_WINDOWED=1 plays both in the window: the member leaves the player screen's full screen with
// Esc once its first frame is up (as on a phone or tablet), and the peer's press asks for none (the
// click to first frame then sets a start that went full screen against one that did not);
// VIDEO_SCREEN_MARKS=1 prints each app round's way from the press on one timeline (the window's,
// the player screen's and the engine's marks with the page's, and what the app's threads and the
// browser's processes spent on the cores, and waited for one, from the press to the first frame;
// VIDEO_SCREEN_THREADS=1 names each of the app's threads there, not their names added up); VIDEO_SCREEN_BROWSER_THREADS=1
// prints what the browser's threads (by process kind and name) spent over the stretch; VIDEO_SCREEN_HIDDEN=1 hides the player's controls with a tap before the stretch; VIDEO_SCREEN_SHOT=PNG saves the app's window after its stretch;
// VIDEO_SCREEN_DOM=FILE writes the app's page (its markup) once the first frame is up;
// VIDEO_SCREEN_UPDATES=1 prints the window's updates the page took over each stretch; VIDEO_SCREEN_SHOWN=1
// keeps the player's controls up over the stretch by moving the pointer over the picture each second;
// VIDEO_SCREEN_FILM=SECONDS plays a film that long (by default the stretch and 20 s); VIDEO_SCREEN_CSS=RULES
// adds a style sheet of those rules to the app's page before the stretch (to leave one thing out), and
// VIDEO_SCREEN_SCRIPT=JS runs that script in it then.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HalvexEngine/log/SystemLogger.h"
#include "Platform/Foundation/PathMarks.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "bench/support/BenchMedian.h"
#include "bench/support/PlayerScreenWindow.h"
#include "bench/support/ProcessTree.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace fs = std::filesystem;
using namespace platform;
using varnu::testing::ChromiumBuild;
using varnu::testing::HeadlessChromium;
using SteadyClock = std::chrono::steady_clock;

namespace {

double steadyMs(SteadyClock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// With VIDEO_SCREEN_MARKS=1: the app's way from the press, on the bench's clock. The window host,
// the player screen, the window's playback backend and the engine note where the path goes by
// (platform::pathMark), and the engine's log lines that tell its stages are kept with them; the
// first round prints them with the page's own marks on one timeline.
class PathTimeline {
public:
    void start() {
        std::lock_guard guard(lock_);
        entries_.clear();
        on_ = true;
    }
    void stop() {
        std::lock_guard guard(lock_);
        on_ = false;
    }
    bool on() {
        std::lock_guard guard(lock_);
        return on_;
    }
    void note(std::string name) {
        const double at = steadyMs(SteadyClock::now());
        std::lock_guard guard(lock_);
        if (on_ && entries_.size() < 2000) entries_.emplace_back(std::move(name), at);
    }
    std::vector<std::pair<std::string, double>> entries() {
        std::lock_guard guard(lock_);
        return entries_;
    }

private:
    std::mutex lock_;
    bool on_ = false;
    std::vector<std::pair<std::string, double>> entries_;
};
PathTimeline pathTimeline;
bool markingPath = false;

// The name on the timeline of an engine log line that tells a stage of the start, or "".
std::string stageOfLogLine(std::string_view text) {
    const auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
    if (const auto at = text.find("#361 startup "); at != std::string_view::npos) {
        const auto name = text.substr(at + 13);
        return "engine: " + std::string(name.substr(0, name.find(" (gen")));
    }
    if (has("[HLSVideoEngine] serving on")) return "session: serving";
    if (has("[HLSVideoEngine] segment plan:")) return "session: segment plan";
    if (has("[HLSVideoEngine] prepared:")) return "session: prepared";
    if (has("[NativeAVPlayerHost] #1 load url")) return "native host: load";
    if (has("init.mp4 captured")) return "producer: init cut";
    if (has("seg-0.m4s captured")) return "producer: seg0 cut";
    if (has("seg-1.m4s captured")) return "producer: seg1 cut";
    if (const auto at = text.find("GET /<redacted>/"); at != std::string_view::npos) {
        const auto rest = text.substr(at + 16);
        return "hls server: GET " + std::string(rest.substr(0, rest.find(' ')));
    }
    if (const auto at = text.find("-> 200 /"); at != std::string_view::npos) {
        const auto rest = text.substr(at + 8);
        return "hls server: 200 " + std::string(rest.substr(0, rest.find(' ')));
    }
    return {};
}

// The engine's log lines: with VIDEO_SCREEN_LOG=1 on stderr, timed from the press on the play
// button (the bench notes it), to set the first frame against what the engine did meanwhile; with
// VIDEO_SCREEN_MARKS=1 those of its stages on the path's timeline; kept from the figures otherwise.
class BenchLog final : public halvex::SystemLogSink {
public:
    explicit BenchLog(bool shown) : shown_(shown) {}
    bool isEnabled(std::string_view, std::string_view, halvex::SystemLogType) override {
        return shown_ || (markingPath && pathTimeline.on());
    }
    void write(std::string_view, std::string_view category, halvex::SystemLogType, std::string_view text) override {
        if (markingPath) {
            if (auto stage = stageOfLogLine(text); !stage.empty()) pathTimeline.note(std::move(stage));
        }
        if (!shown_) return;
        const double at = std::chrono::duration<double>(SteadyClock::now() - start_.load()).count();
        std::fprintf(stderr, "%9.3f [%.*s] %.*s\n", at, static_cast<int>(category.size()), category.data(),
                     static_cast<int>(text.size()), text.data());
    }
    void restart() { start_ = SteadyClock::now(); }

private:
    bool shown_;
    std::atomic<SteadyClock::time_point> start_{SteadyClock::now()};
};
std::shared_ptr<BenchLog> benchLog;

void runTool(const std::string& command, const std::string& what) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make %s\n", what.c_str());
        std::exit(1);
    }
}

// The film: 1080p H.264 High at 24 fps, 6 Mb/s, a keyframe every 2 s, stereo AAC with a language
// (the remux session then serves a master playlist with the variant's CODECS), moov first.
void makeFilm(const fs::path& film, int seconds) {
    if (fs::exists(film)) return;
    const std::string d = std::to_string(seconds);
    const fs::path partial = film.string() + ".partial.mp4";
    runTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=" + d +
                " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
                " -map 0:v -map 1:a -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -b:v 6M"
                " -maxrate 8M -bufsize 8M -bf 3 -g 48 -keyint_min 48 -sc_threshold 0 -c:a aac -b:a 160k -ac 2"
                " -metadata:s:a:0 language=eng -movflags +faststart '" +
                partial.string() + "'",
            film.string());
    fs::rename(partial, film);
}

// Notes, on the page's clock, the first mouse press and the first picture a <video> of the page
// presents (the element may come later: a mutation observer waits for it and lets go once found).
const char* kFirstFrameProbe = R"JS((() => {
  const b = {press: -1, frame: -1, found: false, release: -1, click: -1, sent: -1};
  // Settled once the first picture is shown: the bench awaits it in one question, where asking
  // again and again would take the page's main thread from what it is timed on.
  b.shown = new Promise(resolve => { b.show = resolve; });
  window.varnuBench = b;
  const press = e => { if (b.press < 0) b.press = e.timeStamp; };
  document.addEventListener('pointerdown', press, true);
  document.addEventListener('mousedown', press, true);
  document.addEventListener('pointerup', e => { if (b.press >= 0 && b.release < 0) b.release = e.timeStamp; }, true);
  document.addEventListener('click', e => { if (b.press >= 0 && b.click < 0) b.click = performance.now(); }, true);
  // When the page sent its first event after the press (the press's tap).
  const fetched = window.fetch;
  window.fetch = function (url) {
    if (b.press >= 0 && b.sent < 0 && String(url).indexOf('/event?') === 0) b.sent = performance.now();
    return fetched.apply(this, arguments);
  };
  // The window's updates from the press (their size, operations and the keys they insert or
  // morph), read where the page parses each one.
  b.updates = [];
  b.stretchUpdates = [];
  const parse = JSON.parse;
  JSON.parse = function (text) {
    const value = parse.apply(this, arguments);
    if (b.stretch && value && typeof value === 'object' && 'version' in value && 'ack' in value &&
        b.stretchUpdates.length < 400) {
      b.stretchUpdates.push([Math.round(performance.now()), String(text).length, JSON.stringify(value.ops || []).slice(0, 300)]);
    }
    if (b.press >= 0 && b.frame < 0 && value && typeof value === 'object' && 'version' in value && 'ack' in value &&
        b.updates.length < 64) {
      const ops = {};
      const keys = [];
      (value.ops || []).forEach(op => {
        ops[op[0]] = (ops[op[0]] || 0) + 1;
        if ((op[0] === 'i' || op[0] === 'p') && keys.length < 6)
          keys.push(op[0] + ':' + op[1] + '(' + String(op[op[0] === 'i' ? 3 : 2]).length + ')');
      });
      b.updates.push([performance.now() - b.press, String(text).length, JSON.stringify(ops) + ' ' + keys.join(' ') +
                      (value.starts ? ' starts' : '') + (value.html ? ' body' : '')]);
    }
    return value;
  };
  const look = () => {
    const v = document.querySelector('video');
    if (!v || b.found) return !!v;
    b.found = true;
    v.requestVideoFrameCallback((now, meta) => {
      if (b.frame < 0) b.frame = meta.presentationTime || now;
      b.show();
    });
    return true;
  };
  if (!look()) {
    const watch = new MutationObserver(() => { if (look()) watch.disconnect(); });
    watch.observe(document.documentElement, {childList: true, subtree: true});
  }
  return true;
})())JS";

// Settled once the page's main thread has had two idle periods of 20 ms in a row (at most 3 s).
const char* kPageIdle = R"JS(new Promise(resolve => {
  const until = performance.now() + 3000;
  let quiet = 0;
  const look = deadline => {
    quiet = deadline.timeRemaining() >= 20 ? quiet + 1 : 0;
    if (quiet >= 2 || performance.now() > until) resolve(true);
    else requestIdleCallback(look);
  };
  requestIdleCallback(look);
}))JS";

// The app's start as the page noted it (Platform/UI/web/client.js: the media surface's marks and
// when hls.js was asked for and loaded), in milliseconds after the press; empty for the peer.
const char* kStages = R"JS((() => {
  const m = window.varnuMedia;
  if (!m) return [];
  const press = window.varnuBench.press;
  const all = [];
  const at = (name, t) => { if (typeof t === 'number' && t > 0) all.push([name, t - press]); };
  if (m.hlsScript) { at('hls.js asked', m.hlsScript.asked); at('hls.js loaded', m.hlsScript.loaded); }
  at('released', window.varnuBench.release);
  at('click handled', window.varnuBench.click);
  at('tap sent', window.varnuBench.sent);
  for (const name in m.surfaces) {
    const marks = m.surfaces[name].marks || {};
    for (const key in marks) at(key, marks[key]);
  }
  all.push(['first frame', window.varnuBench.frame - press]);
  all.sort((a, b) => a[1] - b[1]);
  return all;
})())JS";

struct Run {
    std::string failure;
    double pressToFrameMs = 0;
    double wallSeconds = 0, mediaFrom = 0, mediaTo = 0;
    double browserSeconds = 0, benchSeconds = 0;  // CPU over the stretch
    int processes = 0;
    std::map<std::string, double> byKind;  // the browser's CPU over the stretch by process kind
    // With VIDEO_SCREEN_BROWSER_THREADS=1: the browser's threads over the stretch (kind/name, ms on a core).
    std::vector<std::pair<std::string, std::pair<double, double>>> browserThreads;
    double framesDecoded = 0, framesDropped = 0;
    int elementWidth = 0, elementHeight = 0;
    int windowWidth = 0, windowHeight = 0;  // the page's viewport while it played
    bool fullScreen = false;
    // The app's start, on the page's clock from the press: its stages by name (-1: not seen).
    std::vector<std::pair<std::string, double>> stages;
    // With VIDEO_SCREEN_MARKS=1: the app's marks and the page's on one timeline from the press.
    std::vector<std::pair<std::string, double>> path;
    // ... and what the page's main thread did from the press to the first frame (durations in ms).
    std::vector<std::pair<std::string, double>> pageWork;
    // ... and what the app's threads and the browser's processes spent on the cores meanwhile (ms on
    // a core, ms runnable but waiting for one).
    std::vector<std::pair<std::string, std::pair<double, double>>> appThreads, browserKinds;
    // ... and the page's own load (milliseconds from its navigation).
    std::vector<std::pair<std::string, double>> pageLoad;
    std::string pageShape;  // the page's elements and updates at the first frame
    double per10(double cpu) const { return mediaTo > mediaFrom ? 10 * cpu / (mediaTo - mediaFrom) : 0; }
};

// Waits for the element's first picture: in one question the page answers once it showed it (with
// VIDEO_SCREEN_POLL=1 by asking again and again, as the bench did before).
bool awaitFirstFrame(HeadlessChromium& browser) {
    if (std::getenv("VIDEO_SCREEN_POLL"))
        return browser.waitFor("window.varnuBench.frame>=0", std::chrono::seconds(60));
    const auto saved = browser.commandTimeout;
    browser.commandTimeout = std::chrono::seconds(60);
    bool shown = false;
    try {
        shown = browser.evaluateBool("window.varnuBench.shown.then(() => true)");
    } catch (const std::exception&) {
        shown = false;
    }
    browser.commandTimeout = saved;
    return shown;
}

// After the first frame: waits until the element is past its first second, then lets it play for
// `stretch` seconds of wall time and reads what the browser's processes and this process spent
// meanwhile. Nothing is asked of the page during the stretch (every question costs it too).
void measure(HeadlessChromium& browser, const std::string& video, double stretch, Run& out, bool app,
             const char* profile = nullptr) {
    if (!awaitFirstFrame(browser)) throw std::runtime_error("the element showed no picture");
    out.pressToFrameMs = browser.evaluateNumber("window.varnuBench.frame-window.varnuBench.press");
    const auto stages = browser.evaluate(kStages);
    if (stages.is_array())
        for (const auto& stage : stages) out.stages.emplace_back(stage[0].get<std::string>(), stage[1].get<double>());
    if (!browser.waitFor(video + ".currentTime>1", std::chrono::seconds(60)))
        throw std::runtime_error("the element never played past its first second");
    const auto box = browser.evaluate(
        "(()=>{const r=" + video +
        ".getBoundingClientRect();return [r.width,r.height,innerWidth,innerHeight,!!document.fullscreenElement];})()");
    out.windowWidth = static_cast<int>(box[2].get<double>());
    out.windowHeight = static_cast<int>(box[3].get<double>());
    out.fullScreen = box[4].get<bool>();
    out.elementWidth = static_cast<int>(std::lround(box[0].get<double>()));
    out.elementHeight = static_cast<int>(std::lround(box[1].get<double>()));
    const std::string reading = "(()=>{const v=" + video +
                                ";const q=v.getVideoPlaybackQuality();"
                                "return [v.currentTime,q.totalVideoFrames,q.droppedVideoFrames];})()";
    if (profile) {
        browser.devtools("Profiler.enable", nlohmann::json::object());
        browser.devtools("Profiler.setSamplingInterval", {{"interval", 500}});
        browser.devtools("Profiler.start", nlohmann::json::object());
    }
    const char* trace = profile ? std::getenv("VIDEO_SCREEN_TRACE") : nullptr;
    if (trace)
        browser.startTrace({"devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "cc", "viz", "gpu",
                            "media", "toplevel", "disabled-by-default-devtools.timeline.frame", "benchmark", "input",
                            "v8.execute"});
    const bool updates = std::getenv("VIDEO_SCREEN_UPDATES") != nullptr;
    if (updates)
        browser.evaluate(
            "window.varnuBench.stretch=true,window.varnuBench.pointerSent=(window.varnuWindow&&window.varnuWindow."
            "pointer?"
            "window.varnuWindow.pointer.sent:0)");
    const auto before = browser.evaluate(reading);
    const bool byThread = std::getenv("VIDEO_SCREEN_BROWSER_THREADS") != nullptr;
    const auto threadsBefore = byThread ? varnu::bench::treeThreadTimes(browser.pid())
                                        : std::map<std::string, varnu::bench::SchedTimes>{};
    const long long page = varnu::bench::treeTicks(browser.pid());
    const auto kindsBefore = varnu::bench::ticksByKind(browser.pid());
    const long long own = varnu::bench::ownTicks();
    const auto start = SteadyClock::now();
    const auto end = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(stretch));
    // With VIDEO_SCREEN_SHOWN=1 the pointer moves over the middle of the picture each second, as a
    // member's hovering keeps the player's controls up (the peer has none: its pointer stays).
    const bool hover = app && std::getenv("VIDEO_SCREEN_SHOWN");
    int moves = 0;
    while (SteadyClock::now() < end) {
        if (hover)
            browser.mouseMove({static_cast<double>(out.windowWidth) / 2 + (++moves % 2), out.windowHeight / 2.0});
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(std::chrono::seconds(1), end - SteadyClock::now()));
    }
    out.benchSeconds = varnu::bench::tickSeconds(varnu::bench::ownTicks() - own);
    out.browserSeconds = varnu::bench::tickSeconds(varnu::bench::treeTicks(browser.pid(), &out.processes) - page);
    out.wallSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (byThread)
        out.browserThreads = varnu::bench::schedDelta(threadsBefore, varnu::bench::treeThreadTimes(browser.pid()));
    for (const auto& [kind, ticks] : varnu::bench::ticksByKind(browser.pid())) {
        const auto was = kindsBefore.find(kind);
        out.byKind[kind] = varnu::bench::tickSeconds(ticks - (was == kindsBefore.end() ? 0 : was->second));
    }
    const auto after = browser.evaluate(reading);
    if (trace) std::ofstream(trace) << browser.endTrace().dump();
    if (updates) {
        const auto seen = browser.evaluate("window.varnuBench.stretch=false,window.varnuBench.stretchUpdates");
        const double pointer = browser.evaluateNumber(
            "(window.varnuWindow&&window.varnuWindow.pointer?window.varnuWindow.pointer.sent:0)-window.varnuBench."
            "pointerSent");
        std::printf("    the window's updates over the stretch: %zu; the page's pointer reports %.0f\n", seen.size(),
                    pointer);
        for (const auto& u : seen)
            std::printf("      %.0f %ld bytes %s\n", u[0].get<double>(), u[1].get<long>(),
                        u[2].get<std::string>().c_str());
    }
    if (profile) {
        const auto result = browser.devtools("Profiler.stop", nlohmann::json::object());
        std::ofstream(profile) << result["profile"].dump();
    }
    out.mediaFrom = before[0].get<double>();
    out.mediaTo = after[0].get<double>();
    out.framesDecoded = after[1].get<double>() - before[1].get<double>();
    out.framesDropped = after[2].get<double>() - before[2].get<double>();
}

struct Viewport {
    int width = 430, height = 932;
};

// The page's clock (performance.now()) less the bench's steady clock, in milliseconds: of a few
// questions to the page, the one answered fastest, its answer set at the middle of its round trip.
double pageClockOffset(HeadlessChromium& browser) {
    double best = 1e9, offset = 0;
    for (int i = 0; i < 7; ++i) {
        const auto asked = SteadyClock::now();
        const double page = browser.evaluateNumber("performance.now()");
        const auto answered = SteadyClock::now();
        const double trip = steadyMs(answered) - steadyMs(asked);
        if (trip < best) {
            best = trip;
            offset = page - (steadyMs(asked) + trip / 2);
        }
    }
    return offset;
}

// The member's path, one round: a new window and browser; once the page is up and settled, the
// member presses play, the player screen opens and plays the film on the <video> path.
Run playScreen(const std::shared_ptr<varnu::EmbyModel>& model, const varnu::EmbyMediaItem& item, Viewport viewport,
               double stretch, const char* profile) {
    Run out;
    out.failure = varnu::bench::runPlayerScreenWindow(model, item, "VideoScreenBench", [&](const std::string& url) {
        HeadlessChromium browser(viewport.width, viewport.height, ChromiumBuild::full);
        browser.open(url);
        if (!browser.waitFor("document.querySelector('[data-testid=\"open\"]')!==null", std::chrono::seconds(30)))
            throw std::runtime_error("the page never showed the film's button");
        // A member reads the page before pressing play: by then the page has loaded what it loads
        // once its first screen is up (hls.js) and done what it does at idle (its player for the
        // next film, ...). The press comes once its main thread has been idle for a while: pressed
        // as hls.js had loaded, it met the page's work at idle.
        if (!browser.waitFor("!!(window.varnuMedia&&window.varnuMedia.hlsScript&&window.varnuMedia.hlsScript.loaded)",
                             std::chrono::seconds(30)))
            throw std::runtime_error("the page never loaded hls.js");
        browser.evaluateBool(kPageIdle);
        browser.evaluate(kFirstFrameProbe);
        const double offset = markingPath ? pageClockOffset(browser) : 0;
        if (markingPath) pathTimeline.start();
        const char* startProfile = std::getenv("VIDEO_SCREEN_START_PROFILE");
        const char* startTrace = std::getenv("VIDEO_SCREEN_START_TRACE");
        if (startTrace)
            browser.startTrace({"devtools.timeline", "disabled-by-default-devtools.timeline", "v8", "blink", "media",
                                "loading", "toplevel", "disabled-by-default-devtools.timeline.frame",
                                "disabled-by-default-v8.gc", "disabled-by-default-v8.compile", "v8.execute"});
        if (startProfile) {
            browser.devtools("Profiler.enable", nlohmann::json::object());
            browser.devtools("Profiler.setSamplingInterval", {{"interval", 200}});
            browser.devtools("Profiler.start", nlohmann::json::object());
        }
        // The page's own account of its main thread (task, script, style and layout time), read
        // again at the first frame.
        std::map<std::string, double> metricsBefore;
        const auto readMetrics = [&browser] {
            std::map<std::string, double> values;
            const auto result = browser.devtools("Performance.getMetrics", nlohmann::json::object());
            for (const auto& m : result["metrics"]) values[m["name"].get<std::string>()] = m["value"].get<double>();
            return values;
        };
        if (markingPath) {
            browser.devtools("Performance.enable", nlohmann::json::object());
            metricsBefore = readMetrics();
            // The page's own load: its scripts parsed, compiled and run by DOMContentLoaded's end.
            const auto load = browser.evaluate(
                "(()=>{const n=performance.getEntriesByType('navigation')[0];return n?[n.responseEnd,"
                "n.domInteractive,n.domContentLoadedEventEnd,n.loadEventEnd]:[];})()");
            const char* names[] = {"page received", "DOM interactive", "DOMContentLoaded done", "load done"};
            for (std::size_t i = 0; load.is_array() && i < load.size() && i < 4; ++i)
                out.pageLoad.emplace_back(names[i], load[i].get<double>());
        }
        std::map<std::string, varnu::bench::SchedTimes> threadsBefore, kindsBefore;
        if (markingPath) {
            threadsBefore = varnu::bench::ownThreadTimes(std::getenv("VIDEO_SCREEN_THREADS") != nullptr);
            kindsBefore = varnu::bench::treeTimesByKind(browser.pid());
        }
        benchLog->restart();
        browser.click("[data-testid=\"open\"]");
        const std::string video = "document.querySelector('[data-surface] video')";
        if (!awaitFirstFrame(browser)) throw std::runtime_error("the element showed no picture");
        if (markingPath) {
            pathTimeline.stop();
            out.appThreads = varnu::bench::schedDelta(threadsBefore,
                                                      varnu::bench::ownThreadTimes(
                                                          std::getenv("VIDEO_SCREEN_THREADS") != nullptr));
            out.browserKinds = varnu::bench::schedDelta(kindsBefore, varnu::bench::treeTimesByKind(browser.pid()));
            for (const auto& [name, value] : readMetrics()) {
                const bool seconds = name.find("Duration") != std::string::npos;
                if (!seconds && name.find("Count") == std::string::npos) continue;
                const double delta = value - metricsBefore[name];
                if (delta > 0) out.pageWork.emplace_back(name, seconds ? delta * 1000 : delta);
            }
            if (startTrace) {
                auto trace = browser.endTrace();
                trace["varnuPress"] = browser.evaluateNumber("window.varnuBench.press");
                trace["varnuFrame"] = browser.evaluateNumber("window.varnuBench.frame");
                std::ofstream(startTrace) << trace.dump();
            }
            if (startProfile) {
                const auto result = browser.devtools("Profiler.stop", nlohmann::json::object());
                auto profile = result["profile"];
                // The page's clock of the press, beside the profile's own (microseconds of the same clock).
                profile["varnuPress"] = browser.evaluateNumber("window.varnuBench.press");
                profile["varnuTimeOrigin"] = browser.evaluateNumber("performance.timeOrigin");
                std::ofstream(startProfile) << profile.dump();
            }
            out.pageShape = browser.evaluateString(
                "(()=>{const w=window.varnuWindow;const n=document.querySelectorAll('#root *').length;"
                "const big=[...document.querySelectorAll('#root [data-id]')].map(e=>[e.dataset.id,"
                "e.querySelectorAll('*').length]).filter(x=>x[1]>40).sort((a,b)=>a[1]-b[1]).slice(0,12);"
                "return n+' elements; updates '+w.updates+', '+w.updateBytes+' bytes; frames '+w.frames+"
                "'; subtrees '+JSON.stringify(big);})()");
            const double press = browser.evaluateNumber("window.varnuBench.press");
            const double frame = browser.evaluateNumber("window.varnuBench.frame") - press;
            for (auto& [name, at] : pathTimeline.entries())
                if (at + offset - press <= frame) out.path.emplace_back(name, at + offset - press);
            const auto stages = browser.evaluate(kStages);
            if (stages.is_array())
                for (const auto& stage : stages)
                    out.path.emplace_back("page: " + stage[0].get<std::string>(), stage[1].get<double>());
            const auto updates = browser.evaluate("window.varnuBench.updates");
            if (updates.is_array())
                for (const auto& u : updates)
                    out.path.emplace_back("page: update parsed, " + std::to_string(u[1].get<long>()) + " bytes " +
                                              u[2].get<std::string>(),
                                          u[0].get<double>());
            std::stable_sort(out.path.begin(), out.path.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        }
        if (!browser.waitFor(video + "!==null", std::chrono::seconds(60))) {
            const std::string modes = browser.evaluateString(
                "JSON.stringify(Object.values((window.varnuMedia&&window.varnuMedia.surfaces)||{}).map(s=>s.mode)"
                ")");
            throw std::runtime_error("the player screen showed no <video> (surfaces: " + modes + ")");
        }
        if (const char* dom = std::getenv("VIDEO_SCREEN_DOM"))
            std::ofstream(dom) << browser.evaluateString("document.documentElement.outerHTML");
        if (std::getenv("VIDEO_SCREEN_WINDOWED")) {
            // The member leaves full screen with Esc once the first frame is up and watches in the window.
            if (!awaitFirstFrame(browser)) throw std::runtime_error("the element showed no picture");
            if (!browser.waitFor("!!document.fullscreenElement", std::chrono::seconds(10)))
                throw std::runtime_error("the player screen never went full screen");
            const std::string full = std::to_string(browser.evaluateNumber("innerWidth"));
            browser.pressKey("Escape");
            if (!browser.waitFor("!document.fullscreenElement&&innerWidth!==" + full, std::chrono::seconds(10)))
                throw std::runtime_error("the player screen stayed full screen");
        }
        if (std::getenv("VIDEO_SCREEN_HIDDEN")) {
            // A tap on the picture hides the controls once the first frame is up.
            if (!awaitFirstFrame(browser)) throw std::runtime_error("the element showed no picture");
            if (!browser.waitFor("document.querySelector('[data-testid=\"player.controls\"]')!==null"))
                throw std::runtime_error("no controls");
            // The picture takes taps once the engine's session is ready, which may come a little
            // after its first picture (later on a busy machine): the tap waits for it, as the
            // member's would land on nothing before.
            if (!browser.waitFor("document.querySelector('[data-testid=\"player.gestures\"]')!==null",
                                 std::chrono::seconds(30)))
                throw std::runtime_error("the picture never took taps");
            browser.click("[data-testid=\"player.gestures\"]");
            if (!browser.waitFor("document.querySelector('[data-testid=\"player.controls\"]')===null"))
                throw std::runtime_error("the controls stayed");
        }
        if (const char* css = std::getenv("VIDEO_SCREEN_CSS")) {
            // Rules added to the app's page before the stretch, to leave things of the screen out one
            // at a time and see what each costs.
            browser.evaluate("(()=>{const s=document.createElement('style');s.textContent=" +
                             nlohmann::json(std::string(css)).dump() + ";document.head.appendChild(s);})()");
        }
        if (const char* script = std::getenv("VIDEO_SCREEN_SCRIPT")) browser.evaluate(script);
        measure(browser, video, stretch, out, true, profile);
        if (const char* shot = std::getenv("VIDEO_SCREEN_SHOT")) browser.screenshot(shot);
    });
    return out;
}

// The peer, one round: a plain page of the same server's film, its element as large as the app's
// (`element`, CSS pixels; the whole window when not known).
Run playPeer(const std::string& pageURL, Viewport viewport, Viewport element, double stretch) {
    Run out;
    try {
        HeadlessChromium browser(viewport.width, viewport.height, ChromiumBuild::full);
        browser.open(
            pageURL + "?width=" + std::to_string(element.width) + "&height=" + std::to_string(element.height) +
            (std::getenv("VIDEO_SCREEN_PEER_WINDOWED") || std::getenv("VIDEO_SCREEN_WINDOWED") ? "&full=0" : ""));
        if (!browser.waitFor("document.getElementById('open')!==null", std::chrono::seconds(30)))
            throw std::runtime_error("the peer's page never showed its button");
        browser.evaluateBool(kPageIdle);
        browser.evaluate(kFirstFrameProbe);
        browser.click("#open");
        measure(browser, "document.getElementById('v')", stretch, out, false);
    } catch (const std::exception& error) {
        out.failure = error.what();
    }
    return out;
}

std::string peerPage(const std::string& film) {
    // The button stands where the app's does (top centre, 20 points of padding); the element is laid
    // as the player screen lays its surface (at the top left, the size the address gives), and the
    // press plays it full screen, as the player screen goes full screen when it opens.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width\"><title>peer</title></head><body style=\"margin:0;background:#000\">"
           "<video id=\"v\" playsinline style=\"position:absolute;left:0;top:0;width:100vw;height:100vh;display:block;"
           "object-fit:contain;background:#000\"></video>"
           "<button id=\"open\" style=\"position:fixed;left:50%;top:20px;transform:translateX(-50%);padding:4px 12px\">"
           "play</button><script>const q=new URLSearchParams(location.search),e=document.getElementById('v');"
           "if(+q.get('width')>0){e.style.width=q.get('width')+'px';e.style.height=q.get('height')+'px';}"
           "document.getElementById('open').addEventListener('click',function(){"
           "const b=document.getElementById('open');b.remove();const v=document.getElementById('v');"
           "if(q.get('full')!=='0'&&v.requestFullscreen)v.requestFullscreen().catch(function(){});v.src='" +
           film + "';v.play();});</script></body></html>";
}

void report(const char* label, int round, const Run& r, bool app) {
    if (!r.failure.empty()) {
        std::printf("  %s %d: %s\n", label, round, r.failure.c_str());
        return;
    }
    std::printf(
        "  %s %d: click to first frame %.0f ms; %.1f-%.1f s of film in %.1f s wall: browser %.2f CPU-s, %s %.2f "
        "CPU-s; per 10 s of film %.2f + %.2f = %.2f CPU-s (%d Chromium processes); element %dx%d, %.0f pictures "
        "decoded, %.0f dropped\n",
        label, round, r.pressToFrameMs, r.mediaFrom, r.mediaTo, r.wallSeconds, r.browserSeconds, app ? "app" : "server",
        r.benchSeconds, r.per10(r.browserSeconds), r.per10(r.benchSeconds), r.per10(r.browserSeconds + r.benchSeconds),
        r.processes, r.elementWidth, r.elementHeight, r.framesDecoded, r.framesDropped);
    if (!r.stages.empty()) {
        std::printf("    from the press:");
        for (const auto& [name, ms] : r.stages) std::printf(" %s %.0f;", name.c_str(), ms);
        std::printf("\n");
    }
    if (!r.path.empty()) {
        std::printf("    the path from the press (ms):");
        for (const auto& [name, ms] : r.path) std::printf("\n      %7.1f %s", ms, name.c_str());
        std::printf("\n    the page's main thread from the press to the first frame:");
        for (const auto& [name, value] : r.pageWork) std::printf(" %s %.1f;", name.c_str(), value);
        const auto printTimes = [](const auto& entries, std::size_t most) {
            double run = 0, wait = 0;
            for (const auto& [name, times] : entries) {
                run += times.first;
                wait += times.second;
            }
            std::printf(" %.1f on a core, %.1f waiting for one;", run, wait);
            for (std::size_t i = 0; i < entries.size() && i < most; ++i)
                std::printf(" %s %.1f/%.1f;", entries[i].first.c_str(), entries[i].second.first,
                            entries[i].second.second);
        };
        std::printf("\n    the app's threads from the press to the first frame (ms on a core/waiting for one):");
        printTimes(r.appThreads, 10);
        std::printf("\n    the browser's processes meanwhile:");
        printTimes(r.browserKinds, 8);
        std::printf("\n    the page's load (ms from its navigation):");
        for (const auto& [name, value] : r.pageLoad) std::printf(" %s %.1f;", name.c_str(), value);
        std::printf("\n    the page at the first frame: %s\n", r.pageShape.c_str());
    }
    std::printf("    window %dx%d%s; the browser's per 10 s of film by process:", r.windowWidth, r.windowHeight,
                r.fullScreen ? " full screen" : "");
    for (const auto& [kind, cpu] : r.byKind) std::printf(" %s %.2f", kind.c_str(), r.per10(cpu));
    std::printf("\n");
    if (!r.browserThreads.empty()) {
        std::printf("    the browser's threads per 10 s of film (CPU-s):");
        for (std::size_t i = 0; i < r.browserThreads.size() && i < 16; ++i)
            std::printf(" %s %.3f;", r.browserThreads[i].first.c_str(),
                        r.per10(r.browserThreads[i].second.first / 1000));
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const double stretch = argc > 2 ? std::max(4.0, std::atof(argv[2])) : 20;
    // A film of VIDEO_SCREEN_FILM seconds when asked (its timeline then moves as a feature's does:
    // a 30-second film's bar moves a point or more a second, ten updates of the window a second).
    int seconds = static_cast<int>(stretch) + 20;
    if (const char* film = std::getenv("VIDEO_SCREEN_FILM")) seconds = std::max(seconds, std::atoi(film));
    Viewport viewport;
    if (const char* size = std::getenv("VIDEO_SCREEN_WINDOW"))
        std::sscanf(size, "%dx%d", &viewport.width, &viewport.height);
    const std::string only = std::getenv("VIDEO_SCREEN_ONLY") ? std::getenv("VIDEO_SCREEN_ONLY") : "";
    const char* profile = std::getenv("VIDEO_SCREEN_PROFILE");
    if (!HeadlessChromium::find(ChromiumBuild::full)) {
        std::fprintf(stderr, "%s\n", HeadlessChromium::missingMessage().c_str());
        return 1;
    }
    const fs::path directory = fs::absolute(argv[0]).parent_path() / "video-screen-bench";
    fs::create_directories(directory);
    const fs::path film = directory / ("film-1080p-h264-" + std::to_string(seconds) + "s.mp4");
    makeFilm(film, seconds);

    // The app's side: the member signed in to a fake Emby server that holds the film.
    const fs::path home = fs::temp_directory_path() / ("video-screen-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    Keychain::setShared(std::make_shared<Keychain>(home / "keychain"));
    benchLog = std::make_shared<BenchLog>(std::getenv("VIDEO_SCREEN_LOG") != nullptr);
    markingPath = std::getenv("VIDEO_SCREEN_MARKS") != nullptr;
    if (markingPath)
        platform::setPathMarkRecorder(std::make_shared<const platform::PathMarkRecorder>(
            [](std::string_view name) { pathTimeline.note(std::string(name)); }));
    halvex::SystemLogger::setSink(benchLog);
    varnu::HalvexEngineAdapter::install({});
    varnu::testing::FakeEmbyServer emby;
    emby.loadFixture("playback");
    const nlohmann::json source{{"Id", "ms-film"},
                                {"Path", "/media/film.mp4"},
                                {"Container", "mp4"},
                                {"SupportsDirectPlay", true},
                                {"DirectStreamUrl", "/videos/film/stream.mp4?Static=true"}};
    emby.addItem(nlohmann::json{{"Id", "film"},
                                {"Name", "film"},
                                {"Type", "Movie"},
                                {"Container", "mp4"},
                                {"Path", "/media/film.mp4"},
                                {"RunTimeTicks", static_cast<std::int64_t>(seconds) * 10'000'000},
                                {"MediaSources", nlohmann::json::array({source})}});
    emby.serveFile("film", film, "video/mp4");
    varnu::EmbyMediaItem item;
    item.id = "film";
    item.name = "film";
    item.type = "Movie";
    item.container = "mp4";
    item.path = "/media/film.mp4";
    // The peer's side: a plain loopback HTTP server with the page and the same file.
    varnu::testing::LoopbackHTTPServer plain;
    const auto content = varnu::testing::LoopbackContent::file(film.string());
    plain.route("/film.mp4", [content](const varnu::testing::LoopbackRequest& request) {
        auto answer = varnu::testing::LoopbackResponse::rangedContent(request, content);
        for (auto& [name, value] : answer.headers)
            if (name == "Content-Type") value = "video/mp4";
        return answer;
    });
    const std::string page = peerPage("/film.mp4");
    plain.route("/", [page](const varnu::testing::LoopbackRequest&) {
        return varnu::testing::LoopbackResponse::text(200, page, "text/html; charset=utf-8");
    });

    std::printf(
        "VideoScreenBench: %d s of 1080p H.264 High + AAC at 24 fps (MP4), a %dx%d window (full Chromium); the app's "
        "player screen (the film an item of a fake Emby server, the app's engine and remux session, hls.js in the "
        "page's <video>) against a plain <video src> of the same file from a plain loopback HTTP server; %d rounds "
        "alternated, CPU over %.0f s of wall time from the element's first second\n",
        seconds, viewport.width, viewport.height, rounds, stretch);
    std::vector<Run> apps, peers;
    // Every round's member lives to the end of the run: the app's reports of a round (the stop of its
    // playback) still run on the main executor in the next round's sign-in and write to the member's
    // settings, which went with the member at the end of its round.
    std::vector<varnu::bench::BenchMember> members;
    for (int round = 1; round <= rounds; ++round) {
        if (only != "peer") {
            // A new member each round: the app would otherwise resume the film where the last round left it.
            auto member = varnu::bench::signInMember(emby, home / ("member-" + std::to_string(round)));
            if (!member) {
                std::fprintf(stderr, "the member could not sign in to the fake server\n");
                return 1;
            }
            members.push_back(std::move(*member));
            apps.push_back(playScreen(members.back().model, item, viewport, stretch, round == 1 ? profile : nullptr));
            report("app ", round, apps.back(), true);
        }
        if (only != "app") {
            Viewport element{0, 0};
            for (const Run& r : apps)
                if (r.failure.empty()) element = {r.elementWidth, r.elementHeight};
            peers.push_back(playPeer(plain.url("/"), viewport, element, stretch));
            report("peer", round, peers.back(), false);
        }
        std::fflush(stdout);
    }
    const auto medians = [](const std::vector<Run>& runs, auto value) {
        std::vector<double> values;
        for (const Run& r : runs)
            if (r.failure.empty()) values.push_back(value(r));
        return varnu::bench::median(values);
    };
    const auto firstFrame = [](const Run& r) { return r.pressToFrameMs; };
    const auto browser = [](const Run& r) { return r.per10(r.browserSeconds); };
    const auto whole = [](const Run& r) { return r.per10(r.browserSeconds + r.benchSeconds); };
    const double appFrame = medians(apps, firstFrame), peerFrame = medians(peers, firstFrame);
    const double appBrowser = medians(apps, browser), peerBrowser = medians(peers, browser);
    const double appWhole = medians(apps, whole), peerWhole = medians(peers, whole);
    std::printf(
        "medians: click to first frame app %.0f ms, peer %.0f ms; CPU-s per 10 s of film: browser app %.2f, "
        "peer %.2f; browser and this process app %.2f, peer %.2f\n",
        appFrame, peerFrame, appBrowser, peerBrowser, appWhole, peerWhole);
    if (peerFrame > 0 && peerBrowser > 0 && appFrame > 0) {
        const double cpuRatio = appWhole / peerWhole, frameRatio = appFrame / peerFrame;
        std::printf("CPU: %.2fx of the peer (the browser alone %.2fx), goal at most 1.25x: %s\n", cpuRatio,
                    appBrowser / peerBrowser, cpuRatio <= 1.25 ? "met" : "NOT met");
        std::printf("click to first frame: %.2fx of the peer, goal at most 1.5x: %s\n", frameRatio,
                    frameRatio <= 1.5 ? "met" : "NOT met");
    }
    members.clear();
    Keychain::setShared(nullptr);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}
