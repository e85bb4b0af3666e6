// How steadily the member's window shows a film: 1080p at 24 fps (stereo AAC), HEVC Main 10 and
// H.264, each with closed and with open GOPs, a keyframe every 2 s (so the remux session cuts
// segments of 4 s), served by the engine's remux session as the app serves a member's file and
// drawn by a real page (the full Chromium, a phone's portrait window): on the canvas path
// (HLSClientPlayer decodes, the window's sinks send pictures scaled to the surface) where the
// browser cannot decode the film, in the page's <video> element where it can.
//
// The picture itself is sampled: every picture of the films carries its number (modulo 8) as the
// grey level of a patch in its top left corner, and a script in the page reads that patch from the
// shown picture at every animation frame (from the drawn canvas, or the <video> drawn into a
// one-pixel canvas) and notes when it changes. From those changes: how long each
// picture stayed up, the pictures skipped, and every picture held longer than two frame durations
// (with the film time it showed), against the drops the page (or the element), the app's sink and
// the decoder report and the player's stalls.
//
// Goal: over the whole film, no picture held longer than two frame durations, and none lost, but
// where the page or the app reported a drop. Each film's line ends with "goal met" or "NOT met",
// and a summary of every case (its path and longest picture) closes the run.
// Usage: PictureHoldBench [seconds of media (default 60)] [media directory (default: next to the tool)]
// Environment: PICTURE_HOLD_FILMS=hevc-closed,hevc-open,h264-closed,h264-open plays those films only
// (all four, of 60 s, take about four and a half minutes); PICTURE_HOLD_ENGINE=1 plays through the
// engine as the app does (HalvexEngine loads the film: its remux session and its player with a 4 s
// forward buffer) instead of a bare remux session;
// PICTURE_HOLD_SCREEN=1 plays as a member does in the app's player screen: the film is an item of a
// fake Emby server (its direct stream), the member signs in, opens it and the app's engine plays it;
// PICTURE_HOLD_SOURCE=URL plays that source (with the numbered patch) in place of the films;
// PICTURE_HOLD_WINDOW=WxH sets the window (430x932, a phone's portrait window, by default);
// PICTURE_HOLD_LOG=1 writes the engine's log to stderr, timed; PICTURE_HOLD_DUMP=FILE appends the
// sampled changes of each run to FILE (a JSON array a line).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/SystemLogger.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "Platform/WindowMedia/WindowPlaybackBackend.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/shell/app/WindowMediaAttachment.h"
#include "bench/support/PlayerScreenWindow.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/emby/FakeEmbyServer.h"

namespace fs = std::filesystem;
using namespace platform;
using varnu::testing::ChromiumBuild;
using varnu::testing::HeadlessChromium;

namespace {

constexpr double kFrameRate = 24;
constexpr int kLevels = 8;  // the patch's grey levels: the picture's number modulo 8
constexpr double kRefreshSlackMilliseconds = 4;

// The end of a film's playing, which the browser's thread waits for without asking the page
// anything meanwhile: a question every few milliseconds cost the page's main thread more than
// drawing its pictures.
class Finish {
public:
    void raise() {
        {
            std::lock_guard guard(lock_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return raised_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool raised_ = false;
};

struct Film {
    const char* key;  // its name in PICTURE_HOLD_FILMS
    const char* label;
    std::string codec;  // the encoder's options: codec, GOP, pixel format
    fs::path path;
};

void runTool(const std::string& command, const std::string& what) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make %s\n", what.c_str());
        std::exit(1);
    }
}

// The film with its numbered patch (a 240x136 grey box at the top left, grey 16 + 28 * (n mod 8) of
// the test pattern's RGB picture).
void makeFilm(const Film& film, int seconds) {
    if (fs::exists(film.path)) return;
    const std::string d = std::to_string(seconds);
    const fs::path partial = film.path.string() + ".partial.mkv";
    runTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=24:duration=" + d +
                " -f lavfi -i color=c=black:size=240x136:rate=24:duration=" + d +
                " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
                " -filter_complex \"[1:v]format=gray,geq=lum='16+28*mod(N\\," + std::to_string(kLevels) +
                ")'[patch];[0:v][patch]overlay=0:0[v]\" -map '[v]' -map 2:a " + film.codec +
                " -b:v 6M -c:a aac -ac 2 -metadata:s:a:0 language=eng '" + partial.string() + "'",
            film.path.string());
    fs::rename(partial, film.path);
}

// The engine's log lines, kept from the figures; with PICTURE_HOLD_LOG=1 they go to stderr with the
// seconds since the start, to set the holds against what the session and the player did then.
class BenchLog final : public halvex::SystemLogSink {
public:
    explicit BenchLog(bool shown) : shown_(shown) {}
    bool isEnabled(std::string_view, std::string_view, halvex::SystemLogType) override { return shown_; }
    void write(std::string_view, std::string_view category, halvex::SystemLogType, std::string_view text) override {
        if (!shown_) return;
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "%9.3f [%.*s] %.*s\n", at, static_cast<int>(category.size()), category.data(),
                     static_cast<int>(text.size()), text.data());
    }

private:
    bool shown_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
std::shared_ptr<BenchLog> benchLog;

// A player's screen as the app shows it: the surface fills the app's column of the window.
class PlayerPage : public ui::View {
public:
    ui::Node body() override {
        ui::Node area = ui::Fill(ui::Color::black());
        if (!surface.get().empty()) area.mediaSurface(surface.get()).ownedByPage().id(surface.get());
        return area;
    }
    ui::State<std::string> surface{this, ""};
};

// Reads the patch's level from the shown picture at every animation frame and notes each change
// (the frame's time in milliseconds, the level, and the picture time the page showed last): from the
// drawn canvas on the canvas path, from the <video> element (drawn into a one-pixel canvas) where
// the browser decodes the film itself.
const char* kSampler = R"JS((() => {
  const pixel = new Uint8Array(4);
  const probe = document.createElement('canvas');
  probe.width = 1;
  probe.height = 1;
  const probe2d = probe.getContext('2d', {willReadFrequently: true});
  const s = {changes: [], samples: 0, gaps: [], startedAt: -1};
  window.varnuHoldSampler = s;
  let last = -1, previous = 0;
  // The surface that shows the film: a playing <video>, else the surface that drew the most pictures.
  function shown() {
    let best = null;
    const all = (window.varnuMedia && window.varnuMedia.surfaces) || {};
    for (const name in all) {
      const video = document.querySelector('[data-surface="' + name + '"] video');
      if (video && video.readyState >= 2) return {name: name, video: video};
      if (!best || all[name].drawn > all[best].drawn) best = name;
    }
    return best && {name: best, video: null};
  }
  // The patch is grey 16 + 28 n (made on the test pattern's RGB picture), and a picture comes back
  // to the page as that grey: the level is (value - 16) / 28. (Read as if the grey were spread over
  // the whole range, level 7 fell on the rounding edge between 6 and 7, and a picture of level 7
  // read as 6 passed for a picture held two frames with the next one never shown.)
  function levelOf(value) { return Math.round((value - 16) / 28); }
  function tick(now) {
    // Animation frames that came late: the page's main thread was busy (or the browser held it).
    if (previous && now - previous > 40) s.gaps.push([now, now - previous]);
    previous = now;
    const surface = shown();
    // When the film started to play: a first picture shown while the player waits is no hold (nor
    // while a timeline set going ahead waits for its moment, nor while an element playing waits for
    // its clock to move: it starts with its sound's output, some 100 ms after the element plays).
    if (surface && s.startedAt < 0) {
      const t = window.varnuMedia.surfaces[surface.name].timeline;
      const v = surface.video;
      if (v) {
        if (v.paused || v.readyState < 3) {
          s.playedFrom = undefined;
        } else if (s.playedFrom === undefined) {
          s.playedFrom = v.currentTime;
        } else if (v.currentTime > s.playedFrom) {
          s.startedAt = now;
        }
      } else if (t && t.rate > 0 && window.varnuMedia.clock() >= t.s0) {
        s.startedAt = now;
      }
    }
    if (surface && surface.video) {
      const v = surface.video;
      probe2d.drawImage(v, Math.floor(v.videoWidth / 16), Math.floor(v.videoHeight / 16), 1, 1, 0, 0, 1, 1);
      const level = levelOf(probe2d.getImageData(0, 0, 1, 1).data[1]);
      s.samples += 1;
      if (level !== last) {
        last = level;
        s.changes.push([now, level, v.currentTime]);
      }
    } else {
      const canvas = surface && document.querySelector('[data-surface="' + surface.name + '"] canvas');
      if (canvas && canvas.width > 32 && canvas.height > 32) {
        // The page draws on a 2D canvas (as video frames) or with WebGL, or the converter's worker
        // draws on it (its control handed over: the canvas shows what the worker drew last, and is
        // read by drawing it).
        const x = Math.floor(canvas.width / 16), y = Math.floor(canvas.height / 16);
        const handedOver = window.varnuMedia.pictureDrawing === 'worker';
        const flat = handedOver ? null : canvas.getContext('2d');
        if (handedOver) {
          probe2d.drawImage(canvas, x, y, 1, 1, 0, 0, 1, 1);
          pixel.set(probe2d.getImageData(0, 0, 1, 1).data);
        } else if (flat) {
          pixel.set(flat.getImageData(x, y, 1, 1).data);
        } else {
          const gl = canvas.getContext('webgl2') || canvas.getContext('webgl');
          gl.readPixels(x, canvas.height - 1 - y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
        }
        const level = levelOf(pixel[1]);
        s.samples += 1;
        if (level !== last) {
          last = level;
          s.changes.push([now, level, window.varnuMedia.surfaces[surface.name].lastPts]);
        }
      }
    }
    requestAnimationFrame(tick);
  }
  requestAnimationFrame(tick);
  return true;
})())JS";

// What the page drew and dropped on the surface that showed the film (the element's own counts on
// the <video> path), and which path it was.
const char* kPageCounts = R"JS((() => {
  const all = window.varnuMedia.surfaces;
  let best = null;
  for (const k in all) if (!best || all[k].drawn > all[best].drawn) best = k;
  for (const k in all) {
    const video = document.querySelector('[data-surface="' + k + '"] video');
    if (video && video.getVideoPlaybackQuality) {
      const q = video.getVideoPlaybackQuality();
      return {drawn: q.totalVideoFrames - q.droppedVideoFrames, dropped: q.droppedVideoFrames, path: 'video'};
    }
  }
  const b = all[best];
  return {drawn: b.drawn, dropped: b.dropped, path: 'canvas', detail: [b.skipped, b.pushedOut, b.arrivedLate, b.longFrames, b.flushes, b.flushed],
          drawStalls: (b.drawStalls || []).map(function (s) { return [s[0] - performance.timeOrigin, s[1], s[2] || 0]; })};
})())JS";

struct Hold {
    double milliseconds = 0;
    double filmSeconds = 0;   // the picture time the page showed during the hold
    bool beforeSkip = false;  // the next picture shown was not the next one: a drop ends it
    int skippedAfter = 0;     // the pictures that never showed after it
    double pageStall = 0;     // the longest wait between two animation frames of the page meanwhile
    double drawStall = 0;     // the longest stall of the loop drawing the pictures meanwhile
    double drawStallConverting = 0;  // how much of it its worker spent converting
};

// PICTURE_HOLD_DUMP=FILE appends each run's changes (animation frame time, level, picture time) to FILE.
void dumpChanges(const nlohmann::json& changes) {
    if (const char* path = std::getenv("PICTURE_HOLD_DUMP")) {
        if (std::FILE* file = std::fopen(path, "a")) {
            const std::string text = changes.dump() + "\n";
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
    }
}

struct RunResult {
    std::string failure;
    double mediaSeconds = 0, wallSeconds = 0;
    std::int64_t pictures = 0;  // changes of the picture seen
    std::int64_t skipped = 0;   // pictures never seen (the level moved by more than one)
    std::vector<double> skips;  // the film times the page showed after each skip
    std::vector<Hold> holds;    // longer than two frame durations
    double longestMilliseconds = 0;
    double pageDropped = 0, pageDrawn = 0;
    WindowVideoSinkCounts sink;
    std::int64_t droppedLate = 0, stalls = 0;
    bool ended = false;
    std::int64_t samples = 0;
    nlohmann::json pageDetail;    // the canvas page's skipped, pushed out, arrived late, long animation frames
    nlohmann::json drawStalls;    // the drawing loop's latest stalls: [when it ended (the page's ms), ms]
    std::string path = "canvas";  // where the page showed the film: "canvas" or "video" (the browser decodes)
};

// What the sampler noted while the film played: its changes, the page's late animation frames and
// when the film started to play.
struct Sampled {
    nlohmann::json changes, gaps;
    double startedAt = -1;
};

// Where the page shows the film: the canvas the app's pictures are drawn on, or a <video> element
// where the browser decodes the film itself.
const char* kSurfaceShown = "document.querySelector('[data-surface] canvas, [data-surface] video')!==null";

// Once the page shows the film's surface: a person's click on it (which lets the page sound), then
// (where `awaitSound`, and the app's own sound plays in the page: the canvas path) the page's sound
// running, then the sampler.
void startSampling(HeadlessChromium& browser, std::chrono::seconds timeout, const char* missing, bool awaitSound) {
    if (!browser.waitFor(kSurfaceShown, timeout)) throw std::runtime_error(missing);
    browser.click("[data-surface]");
    if (awaitSound && !browser.waitFor("document.querySelector('[data-surface] video')!==null||"
                                       "window.varnuMedia.audio.state==='running'"))
        throw std::runtime_error("no sound");
    browser.evaluate(kSampler);
}

// After the film: what the sampler noted, and the page's counts of the surface that showed it.
Sampled readSampled(HeadlessChromium& browser, RunResult& out) {
    Sampled sampled;
    sampled.changes = browser.evaluate("window.varnuHoldSampler.changes");
    sampled.gaps = browser.evaluate("window.varnuHoldSampler.gaps");
    sampled.startedAt = browser.evaluateNumber("window.varnuHoldSampler.startedAt");
    out.samples = static_cast<std::int64_t>(browser.evaluateNumber("window.varnuHoldSampler.samples"));
    const auto counts = browser.evaluate(kPageCounts);
    out.pageDrawn = counts["drawn"].get<double>();
    out.pageDropped = counts["dropped"].get<double>();
    out.path = counts["path"].get<std::string>();
    if (counts.contains("detail") && counts["detail"].size() == 6 && counts["detail"][0].is_number())
        out.pageDetail = counts["detail"];
    if (counts.contains("drawStalls")) out.drawStalls = counts["drawStalls"];
    return sampled;
}

// A person at the window's page, on a thread of their own: opens it, waits for the film's surface,
// clicks it and starts the sampler, then waits (asking the page nothing) until finish(), and reads
// what the sampler noted. The main executor runs meanwhile: the window serves the page from it.
class PagePerson {
public:
    PagePerson(const std::string& url, int width, int height, std::chrono::seconds timeout, RunResult& out) {
        thread_ = std::thread([this, url, width, height, timeout, &out] {
            try {
                HeadlessChromium browser(width, height, ChromiumBuild::full);
                browser.open(url);
                startSampling(browser, timeout, "the page never showed the surface", true);
                sampling_ = true;
                done_.wait();
                sampled_ = readSampled(browser, out);
            } catch (const std::exception& error) {
                failure_ = error.what();
            }
            sampling_ = true;
            finished_ = true;
        });
    }
    ~PagePerson() {
        if (thread_.joinable()) finish();
    }

    // Until the page samples (or the person gave up).
    void waitUntilSampling(std::chrono::seconds timeout) {
        mainExecutor().runUntil([&] { return sampling_.load(); }, timeout);
    }
    // Why the person gave up (none yet: empty); read once sampling.
    const std::string& failure() const { return failure_; }
    // The film is over: what the sampler noted.
    Sampled finish() {
        done_.raise();
        while (!finished_) mainExecutor().runUntil([&] { return finished_.load(); }, std::chrono::milliseconds(50));
        thread_.join();
        return std::move(sampled_);
    }

private:
    std::atomic<bool> sampling_{false}, finished_{false};
    Finish done_;
    std::string failure_;
    Sampled sampled_;
    std::thread thread_;
};

// From the first picture the page drew to the last: how long each stayed up, and the pictures that
// never showed (the level moved by more than one; a whole turn of eight cannot be told from none).
void analyse(const Sampled& sampled, RunResult& out) {
    const nlohmann::json& changes = sampled.changes;
    const nlohmann::json& gaps = sampled.gaps;
    const double startedAt = sampled.startedAt;
    const double frame = 1000 / kFrameRate;
    std::size_t first = 0;
    while (first < changes.size() && changes[first][2].get<double>() < 0) ++first;
    for (std::size_t i = first + 1; i < changes.size(); ++i) {
        // A picture up before the film started to play counts from the start.
        const double t0 = std::max(changes[i - 1][0].get<double>(), startedAt), t1 = changes[i][0].get<double>();
        const int step = ((changes[i][1].get<int>() - changes[i - 1][1].get<int>()) % kLevels + kLevels) % kLevels;
        if (step > 1) {
            out.skipped += step - 1;
            out.skips.push_back(changes[i][2].get<double>());
        }
        const double held = t1 - t0;
        out.longestMilliseconds = std::max(out.longestMilliseconds, held);
        // The animation frames' times fall on the display's refresh (60 Hz here), so a picture up
        // for exactly two frame durations (five refreshes) may read a fraction of a millisecond
        // longer: a quarter of a refresh is the measure's own slack.
        if (held > 2 * frame + kRefreshSlackMilliseconds) {
            Hold hold{held, changes[i - 1][2].get<double>(), step != 1, step - 1};
            for (const auto& gap : gaps) {
                const double at = gap[0].get<double>();
                if (at > t0 && at <= t1 + 1) hold.pageStall = std::max(hold.pageStall, gap[1].get<double>());
            }
            if (out.drawStalls.is_array()) {
                for (const auto& stall : out.drawStalls) {
                    const double at = stall[0].get<double>();
                    if (at > t0 && at <= t1 + 1 && stall[1].get<double>() > hold.drawStall) {
                        hold.drawStall = stall[1].get<double>();
                        hold.drawStallConverting = stall[2].get<double>();
                    }
                }
            }
            out.holds.push_back(hold);
        }
    }
    out.pictures = changes.size() > first ? static_cast<std::int64_t>(changes.size() - first) : 0;
}

RunResult playInWindow(const std::string& url, int seconds, int width, int height, double forwardBuffer) {
    RunResult out;
    if (!HeadlessChromium::find(ChromiumBuild::full)) {
        out.failure = HeadlessChromium::missingMessage();
        return out;
    }
    auto page = std::make_shared<PlayerPage>();
    ui::Window window(ui::ViewNode(page, "PlayerPage"), &mainExecutor());
    ui::WindowHost host(window, {.title = "PictureHoldBench"});
    host.start();
    auto surfaces = WindowMediaSurfaces::make(host, systemClock());
    std::optional<AVFoundationEnvironment::Scope> scope(AVFoundationEnvironment::install(
        {&systemClock(),
         std::make_shared<WindowPlaybackBackendFactory>(surfaces, std::make_shared<HLSClientPlayerFactory>(
                                                                      HLSClientPlayerOptions{.decoderThreads = 2})),
         surfaces}));
    auto item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(url)));
    // As the engine loads the remux session's playlist for the app: 4 s of forward buffer.
    item->setPreferredForwardBufferDuration(forwardBuffer);
    auto player = AVPlayer::make(item);
    auto layer = AVPlayerLayer::make(player);
    const std::string name = surfaces->surfaceName(*layer);
    page->surface = name;
    std::atomic<bool> ended{false};
    auto observation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                [&](const Notification&) { ended = true; });
    std::string failure;
    PagePerson person(host.url(), width, height, std::chrono::seconds(30), out);
    person.waitUntilSampling(std::chrono::seconds(90));
    mainExecutor().runUntil([&] { return item->status() != AVPlayerItemStatus::unknown; }, std::chrono::seconds(30));
    if (item->status() == AVPlayerItemStatus::readyToPlay && person.failure().empty()) {
        const auto start = std::chrono::steady_clock::now();
        benchLog->write("", "bench", halvex::SystemLogType::defaultType, "playback starts");
        player->setRate(1.0f);
        mainExecutor().runUntil([&] { return ended.load() || item->status() == AVPlayerItemStatus::failed; },
                                std::chrono::seconds(seconds * 2 + 30));
        out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out.mediaSeconds = CMTimeGetSeconds(player->currentTime());
        out.ended = ended;
        if (auto log = item->accessLog(); log && !log->events.empty()) {
            out.droppedLate = log->events.back().numberOfDroppedVideoFrames;
            out.stalls = log->events.back().numberOfStalls;
        }
    } else {
        failure = "the item did not become ready";
    }
    out.sink = surfaces->counts(name);
    const Sampled sampled = person.finish();
    player->replaceCurrentItem(nullptr);
    mainExecutor().runUntilIdle();
    out.failure = person.failure().empty() ? failure : person.failure();
    if (out.failure.empty()) analyse(sampled, out);
    dumpChanges(sampled.changes);
    return out;
}

// The member's path: the engine loads the film (autoplay) and serves it through its remux session;
// the player's layer shows on the page once the engine has one.
RunResult playEngineInWindow(const std::string& source, int seconds, int width, int height) {
    RunResult out;
    if (!HeadlessChromium::find(ChromiumBuild::full)) {
        out.failure = HeadlessChromium::missingMessage();
        return out;
    }
    auto page = std::make_shared<PlayerPage>();
    ui::Window window(ui::ViewNode(page, "PlayerPage"), &mainExecutor());
    ui::WindowHost host(window, {.title = "PictureHoldBench"});
    host.start();
    auto surfaces = WindowMediaSurfaces::make(host, systemClock());
    std::optional<AVFoundationEnvironment::Scope> scope(AVFoundationEnvironment::install(
        {&systemClock(),
         std::make_shared<WindowPlaybackBackendFactory>(surfaces, std::make_shared<HLSClientPlayerFactory>()),
         surfaces}));
    auto engine = halvex::HalvexEngine::make();
    std::string failure;
    std::string name;
    PagePerson person(host.url(), width, height, std::chrono::seconds(90), out);
    halvex::LoadOptions options;
    options.autoplay = false;
    auto load = spawn(mainExecutor(), engine->load(halvex::MediaSource::url(*URL::parse(source)), std::nullopt, options,
                                                   std::nullopt, std::nullopt));
    // The layer's surface goes on the page as soon as the engine has a layer.
    mainExecutor().runUntil(
        [&] {
            auto layer = engine->currentVideoLayer();
            const std::string surface = layer ? surfaces->surfaceName(*layer) : std::string();
            if (surface.empty()) return false;
            name = surface;
            page->surface = surface;
            return true;
        },
        std::chrono::seconds(60));
    person.waitUntilSampling(std::chrono::seconds(120));
    mainExecutor().runUntil([&] { return engine->hasFirstFrameReadyForDisplay.get(); }, std::chrono::seconds(60));
    if (person.failure().empty() && engine->hasFirstFrameReadyForDisplay.get()) {
        const auto start = std::chrono::steady_clock::now();
        benchLog->write("", "bench", halvex::SystemLogType::defaultType, "playback starts");
        engine->play();
        const auto ended = [&] {
            const auto kind = engine->state.get().kind();
            return kind == halvex::PlaybackState::Kind::ended || kind == halvex::PlaybackState::Kind::error;
        };
        mainExecutor().runUntil(ended, std::chrono::seconds(seconds * 2 + 30));
        out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out.mediaSeconds = engine->currentTime();
        out.ended = engine->state.get().kind() == halvex::PlaybackState::Kind::ended;
        if (auto player = engine->currentAVPlayer.get(); player && player->currentItem()) {
            if (auto log = player->currentItem()->accessLog(); log && !log->events.empty()) {
                out.droppedLate = log->events.back().numberOfDroppedVideoFrames;
                out.stalls = log->events.back().numberOfStalls;
            }
        }
    } else {
        failure = "the engine showed no first picture";
    }
    if (!name.empty()) out.sink = surfaces->counts(name);
    const Sampled sampled = person.finish();
    load.cancel();
    engine->stop();
    mainExecutor().runUntil([] { return false; }, std::chrono::milliseconds(300));
    engine.reset();
    mainExecutor().runUntilIdle();
    out.failure = person.failure().empty() ? failure : person.failure();
    if (out.failure.empty()) analyse(sampled, out);
    dumpChanges(sampled.changes);
    return out;
}

// The member's whole path: a fake Emby server holds the film as an item with a direct stream; the
// member is signed in, opens the item in the app's player screen (the app's engine, its remux
// session and the window's player) and plays it to its end.
RunResult playScreenInWindow(const fs::path& film, int seconds, int width, int height) {
    RunResult out;
    if (!HeadlessChromium::find(ChromiumBuild::full)) {
        out.failure = HeadlessChromium::missingMessage();
        return out;
    }
    const fs::path home = fs::temp_directory_path() / ("picture-hold-screen-" + std::to_string(::getpid()));
    fs::create_directories(home);
    auto keychain = std::make_shared<Keychain>(home / "keychain");
    Keychain::setShared(keychain);
    varnu::HalvexEngineAdapter::install({});
    varnu::testing::FakeEmbyServer emby;
    emby.loadFixture("playback");
    const nlohmann::json source{{"Id", "ms-hold"},
                                {"Path", "/media/hold.mkv"},
                                {"Container", "mkv"},
                                {"SupportsDirectPlay", true},
                                {"DirectStreamUrl", "/videos/hold/stream.mkv?Static=true"}};
    emby.addItem(nlohmann::json{{"Id", "hold"},
                                {"Name", "hold"},
                                {"Type", "Movie"},
                                {"Container", "mkv"},
                                {"Path", "/media/hold.mkv"},
                                {"RunTimeTicks", static_cast<std::int64_t>(seconds) * 10'000'000},
                                {"MediaSources", nlohmann::json::array({source})}});
    emby.serveFile("hold", film, "video/x-matroska");
    varnu::EmbyMediaItem item;
    item.id = "hold";
    item.name = "hold";
    item.type = "Movie";
    item.container = "mkv";
    item.path = "/media/hold.mkv";

    auto member = varnu::bench::signInMember(emby, home);
    if (!member) {
        Keychain::setShared(nullptr);
        out.failure = "the member could not sign in to the fake server";
        return out;
    }

    Sampled sampled;
    const auto start = std::chrono::steady_clock::now();
    const std::string failure =
        varnu::bench::runPlayerScreenWindow(member->model, item, "PictureHoldBench", [&](const std::string& url) {
            HeadlessChromium browser(width, height, ChromiumBuild::full);
            browser.open(url);
            if (!browser.waitFor("document.querySelector('[data-testid=\"open\"]')!==null", std::chrono::seconds(30)))
                throw std::runtime_error("the page never showed the film's button");
            browser.click("[data-testid=\"open\"]");
            startSampling(browser, std::chrono::seconds(90), "the player screen never showed the film's surface",
                          false);
            // Until the picture is at the film's end (or it stopped moving for 20 s): one question,
            // which the page answers when it is there, looking at its own pace.
            const std::string at =
                "(function(){let t=-1;const s=(window.varnuMedia&&window.varnuMedia.surfaces)||{};for(const k in s)"
                "if(s[k].lastPts>t)t=s[k].lastPts;return t;})()";
            browser.commandTimeout = std::chrono::seconds(seconds * 2 + 60);
            browser.evaluate(
                "new Promise(function(done){let last=-1,moved=performance.now();"
                "const look=function(){const t=" +
                at + ";if(t>=" + std::to_string(seconds - 0.5) +
                ")return done(t);const now=performance.now();"
                "if(t>last){last=t;moved=now;}else if(now-moved>20000)return done(t);"
                "setTimeout(look,250);};look();})");
            browser.commandTimeout = std::chrono::seconds(30);
            out.mediaSeconds = browser.evaluateNumber(at);
            out.ended = out.mediaSeconds >= seconds - 0.5;
            sampled = readSampled(browser, out);
        });
    out.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    member.reset();
    // The closed player's engine tears its remux session down on a thread of its own, which reads
    // the fake server until it has: the server goes with this function only once every one ended.
    if (!halvex::HLSVideoEngine::waitForEveryTeardown(std::chrono::seconds(60)) && failure.empty())
        out.failure = "a remux session's teardown still running a minute after the window closed";
    Keychain::setShared(nullptr);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    if (out.failure.empty()) out.failure = failure;
    if (out.failure.empty()) analyse(sampled, out);
    dumpChanges(sampled.changes);
    return out;
}

struct Summary {
    std::string label;
    std::string line;
};
std::vector<Summary> summaries;

void report(const Film& film, const RunResult& r) {
    if (!r.failure.empty()) {
        std::printf("%s: %s\n", film.label, r.failure.c_str());
        summaries.push_back({film.label, std::string("failed: ") + r.failure});
        return;
    }
    const double reported = r.pageDropped + static_cast<double>(r.sink.dropped + r.droppedLate);
    std::printf(
        "%s: %.1f s of media in %.1f s wall%s; %lld pictures seen (%lld samples), %lld never shown; drops reported: "
        "%.0f by the page, %lld by the app's sink, %lld late in decoding; %lld stalls; the longest picture stayed "
        "%.0f ms (a frame lasts %.1f ms); %zu held longer than two frames\n",
        film.label, r.mediaSeconds, r.wallSeconds, r.ended ? "" : " (did not end)", static_cast<long long>(r.pictures),
        static_cast<long long>(r.samples), static_cast<long long>(r.skipped), r.pageDropped,
        static_cast<long long>(r.sink.dropped), static_cast<long long>(r.droppedLate), static_cast<long long>(r.stalls),
        r.longestMilliseconds, 1000 / kFrameRate, r.holds.size());
    std::size_t shown = 0;
    for (const Hold& h : r.holds) {
        if (shown++ == 24) {
            std::printf("  ...\n");
            break;
        }
        std::printf("  held %.0f ms at %.2f s%s", h.milliseconds, h.filmSeconds,
                    h.beforeSkip ? ", then a picture skipped" : "");
        if (h.pageStall > 0) std::printf(" (the page's animation frames waited %.0f ms meanwhile)", h.pageStall);
        if (h.drawStall > 0)
            std::printf(" (the drawing loop's animation frames waited %.0f ms, %.0f of them converting)", h.drawStall,
                        h.drawStallConverting);
        std::printf("\n");
    }
    if (r.pageDetail.is_array())
        std::printf(
            "  the page: %g skipped as due with a later one, %g pushed out of its queue, %g arrived after "
            "their time, %g animation frames more than 25 ms after the one before; %g flushes took %g "
            "pictures unshown\n",
            r.pageDetail[0].get<double>(), r.pageDetail[1].get<double>(), r.pageDetail[2].get<double>(),
            r.pageDetail[3].get<double>(), r.pageDetail[4].get<double>(), r.pageDetail[5].get<double>());
    for (std::size_t i = 0; i < r.skips.size() && i < 24; ++i)
        std::printf("  a picture never shown before %.2f s\n", r.skips[i]);
    // A reported drop accounts for a long picture only as long as the pictures skipped after it
    // would have shown: a picture that stayed up longer than that was held, whatever was dropped.
    const double frame = 1000 / kFrameRate;
    const auto unexplained = std::count_if(r.holds.begin(), r.holds.end(), [&](const Hold& h) {
        return h.milliseconds > (h.skippedAfter + 2) * frame + frame / 2;
    });
    if (unexplained > 0)
        std::printf("  %lld held longer than the pictures dropped after them\n", static_cast<long long>(unexplained));
    const bool met = r.ended && unexplained == 0 && static_cast<double>(r.holds.size()) <= reported &&
                     static_cast<double>(r.skipped) <= reported;
    std::printf("%s goal (no picture held past two frames, and none lost, but where a drop was reported): %s\n",
                film.label, met ? "met" : "NOT met");
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s path, longest picture %.0f ms, %zu held past two frames (%lld beyond the drops "
                  "after them), %lld never shown, %.0f drops reported%s: goal %s",
                  r.path.c_str(), r.longestMilliseconds, r.holds.size(), static_cast<long long>(unexplained),
                  static_cast<long long>(r.skipped), reported, r.ended ? "" : ", did not end", met ? "met" : "NOT met");
    summaries.push_back({film.label, line});
}

void printSummaries() {
    std::printf("summary:\n");
    for (const Summary& s : summaries) std::printf("  %s: %s\n", s.label.c_str(), s.line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const fs::path directory = argc > 2 ? fs::path(argv[2])
                                        : fs::absolute(argv[0]).parent_path() /
                                              ("picture-hold-bench-" + std::to_string(seconds) + "s");
    fs::create_directories(directory);
    const std::string hevc =
        "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params "
        "log-level=error:keyint=48:min-keyint=48:scenecut=0:open-gop=";
    const std::string h264 =
        "-c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 3 -g 48 -keyint_min 48 "
        "-sc_threshold 0 -x264-params open-gop=";
    std::vector<Film> films{
        {"hevc-closed", "HEVC 10-bit, closed GOP", hevc + "0", directory / "closed-gop.mkv"},
        {"hevc-open", "HEVC 10-bit, open GOP", hevc + "1", directory / "open-gop.mkv"},
        {"h264-closed", "H.264, closed GOP", h264 + "0", directory / "h264-closed-gop.mkv"},
        {"h264-open", "H.264, open GOP", h264 + "1", directory / "h264-open-gop.mkv"},
    };
    // PICTURE_HOLD_FILMS=hevc-open,h264-closed,... plays those only (all four take about four minutes).
    if (const char* chosen = std::getenv("PICTURE_HOLD_FILMS")) {
        const std::string list = std::string(",") + chosen + ",";
        std::erase_if(films,
                      [&](const Film& f) { return list.find(std::string(",") + f.key + ",") == std::string::npos; });
    }
    for (const Film& film : films) makeFilm(film, seconds);
    const char* only = std::getenv("PICTURE_HOLD_SOURCE");
    const char* size = std::getenv("PICTURE_HOLD_WINDOW");
    int width = 430, height = 932;
    if (size) std::sscanf(size, "%dx%d", &width, &height);
    benchLog = std::make_shared<BenchLog>(std::getenv("PICTURE_HOLD_LOG") != nullptr);
    halvex::SystemLogger::setSink(benchLog);
    const bool throughEngine = std::getenv("PICTURE_HOLD_ENGINE") != nullptr;
    if (std::getenv("PICTURE_HOLD_SCREEN")) {
        std::printf(
            "PictureHoldBench: %d s films of 1080p at 24 fps (HEVC Main 10 and H.264) from a fake Emby server in the "
            "app's player screen of a %dx%d window (full Chromium: the canvas path, or the <video> element where the "
            "browser decodes the film), the picture sampled at every animation frame\n",
            seconds, width, height);
        for (const Film& film : films) report(film, playScreenInWindow(film.path, seconds, width, height));
        printSummaries();
        return 0;
    }
    std::printf(
        "PictureHoldBench: %d s films of 1080p at 24 fps (HEVC Main 10 and H.264) through %s in a %dx%d window "
        "(full Chromium: the canvas path, or the <video> element where the browser decodes the film), the picture "
        "sampled at every animation frame\n",
        seconds, throughEngine ? "the engine (its remux session and player)" : "the remux session", width, height);
    if (throughEngine) {
        for (const Film& film : films) {
            const std::string source = only ? std::string(only) : URL::fileURL(film.path).absoluteString();
            report(film, playEngineInWindow(source, seconds, width, height));
            if (only) break;
        }
        return 0;
    }
    for (const Film& film : films) {
        halvex::HLSVideoEngine::Configuration config;
        config.url = only ? std::string(only) : film.path.string();
        config.segmentRoot = directory / (std::string("segments-") + film.key);
        RunResult result;
        std::shared_ptr<halvex::HLSVideoEngine> session;
        try {
            session = halvex::HLSVideoEngine::make(config);
            result = playInWindow(session->start().absoluteString(), seconds, width, height, 4.0);
        } catch (const std::exception& error) {
            result.failure = std::string("the remux session did not start: ") + error.what();
        }
        if (session) {
            session->stop();
            session->waitForTeardown();
        }
        report(film, result);
        if (only) break;
    }
    return 0;
}
