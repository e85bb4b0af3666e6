// The player screen in real Chromium with real input, on the real engine: a member opens an item
// of the fake Emby server, the picture moves in the page, they pause with the play button, seek on
// the timeline and close; the server hears Start, the progress of the pause and of the seek, and
// Stopped at the right positions; opened again the item resumes where it stopped. An HEVC 10-bit
// file plays too, on whichever route the engine picks, and one whose stream is an HLS playlist of
// MPEG-TS segments rolls on through the engine's ingest, also after a seek, and so does an Emby
// transcode of one (a master playlist the app would hand to the system player). A server that
// stops sending mid-film (its connection open, no byte more) makes the screen wait, not pause,
// until it sends again. In a tall window a subtitle the member picks (text or bitmap, on an SDR or an HDR
// picture) stands on the picture, not at the window's bottom over the option buttons. A film whose
// file was cut short after its index shows the failure, not an endless wait at the cut.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/shell/app/ServedWindow.h"
#include "tests/support/avfoundation/HLSPlaybackFixtures.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/KeptBrowser.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/media/FFmpegArguments.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/player/PlayerScreenOpener.h"
#include "tests/support/subtitles/SubtitleTools.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using namespace platform::ui;
using nlohmann::json;

// The app's window whose page opens the player screen of an item from a button ("open"), served
// and with its media attached, until close() (no page reaches it then) or its end, which ends it
// as the app's: its screens leave while its media and host are still there.
struct OpenerWindow {
    OpenerWindow(std::shared_ptr<EmbyModel> model, EmbyMediaItem item)
        : served(playerOpenerPage(std::move(model), std::move(item)), {.title = "player"}),
          window(served.window()),
          host(served.host()) {
        served.start();
    }
    void close() { served.stop(); }
    ServedWindow served;
    Window& window;
    WindowHost& host;
};

// `file` as the fake server answers a request of it (ranges honoured).
LoopbackResponse rangedFile(const FakeEmbyRequest& request, const std::filesystem::path& file) {
    LoopbackRequest raw;
    raw.method = request.method;
    raw.target = request.target;
    raw.headers = request.headers;
    return LoopbackResponse::rangedContent(raw, LoopbackContent::file(file.string()), {});
}

// The MPEG-TS segment `name` of `directory`, or 404.
LoopbackResponse segmentFile(const FakeEmbyRequest& request, const std::filesystem::path& directory,
                             const std::string& name) {
    const std::filesystem::path file = directory / name;
    if (!name.ends_with(".ts") || !std::filesystem::is_regular_file(file))
        return LoopbackResponse::text(404, "not found");
    return rangedFile(request, file);
}

struct PlayerReport {
    std::string event;
    std::int64_t milliseconds = 0;
    bool paused = false;
};

class PlayerScreenEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        HalvexEngineAdapter::install({});
        emby.loadFixture("playback");
        emby.keepStoppedPositions(true);
        // Every test here is a person's in Chromium.
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    }
    void TearDown() override {
        // The end of a playback (its Stop report and the resume refresh after it) finishes while
        // the settings and the fake server it uses are still here.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        bool ended = main.runUntilTasksEnd(followClock ? 20ms : 60s);
        while (!ended && followClock && std::chrono::steady_clock::now() < limit) {
            followClock();
            ended = main.runUntilTasksEnd(20ms);
        }
        EXPECT_TRUE(ended) << "the screens' tasks still run";
        // A closed player's engine hands its remux session's teardown to a thread of its own, which
        // waits for the producer's pump: the test ends only once every one of them has, so no pump
        // still writes segments (nor reads the fake server) while the program exits.
        EXPECT_TRUE(halvex::HLSVideoEngine::waitForEveryTeardown(60s));
        HalvexPlaybackController::setEngineFactory({});
        platform::Keychain::setShared(nullptr);
    }

    EmbyMediaItem serve(const std::string& id, const std::filesystem::path& file, const std::string& container,
                        const std::string& type) {
        // Each PlaybackInfo answer starts a new play session, as a server does.
        const json mediaSource{{"Id", "ms-" + id},
                               {"Path", "/media/" + id + "." + container},
                               {"Container", container},
                               {"Name", container},
                               {"SupportsDirectPlay", true},
                               {"DirectStreamUrl", "/videos/" + id + "/stream." + container + "?Static=true"}};
        emby.addItem(json{{"Id", id},
                          {"Name", "E2E " + id},
                          {"Type", "Movie"},
                          {"Container", container},
                          {"Path", "/media/" + id + "." + container},
                          {"RunTimeTicks", 400000000LL},
                          {"MediaSources", json::array({mediaSource})}});
        emby.serveFile(id, file, type);
        EmbyMediaItem item;
        item.id = id;
        item.name = "E2E " + id;
        item.type = "Movie";
        item.container = container;
        item.path = "/media/" + id + "." + container;
        return item;
    }

    // The suite's H.264 and AAC film of `seconds` in MP4, served as `id`.
    EmbyMediaItem serveH264Film(const std::string& id, int seconds) {
        const auto name = "player-e2e-h264-aac-" + std::to_string(seconds) + "s.mp4";
        return serve(id, MediaFixtures::h264AACFilm(name, seconds), "mp4", "video/mp4");
    }

    // Adds the series "港口" of one season (ids series-<key>, season-<key>) and its two episodes
    // <key>-ep1 "雾起" and <key>-ep2 "潮落", each `film` (its run time `runTimeTicks`) played
    // directly; the first episode as the app holds it. The server holds the member's position of
    // the second at `secondPositionTicks` when that is not 0.
    EmbyMediaItem serveTwoEpisodes(const std::string& key, const std::filesystem::path& film, std::int64_t runTimeTicks,
                                   std::int64_t secondPositionTicks = 0) {
        const std::string series = "series-" + key, season = "season-" + key;
        emby.addItem(json{{"Id", series}, {"Name", "港口"}, {"Type", "Series"}});
        emby.addItem(json{{"Id", season},
                          {"Name", "第 1 季"},
                          {"Type", "Season"},
                          {"ParentId", series},
                          {"IndexNumber", 1},
                          {"SeriesId", series}});
        const std::string names[] = {"雾起", "潮落"};
        for (int n = 1; n <= 2; ++n) {
            const std::string id = key + "-ep" + std::to_string(n);
            json episode{{"Id", id},
                         {"Name", names[n - 1]},
                         {"Type", "Episode"},
                         {"ParentId", season},
                         {"SeriesId", series},
                         {"SeriesName", "港口"},
                         {"SeasonId", season},
                         {"IndexNumber", n},
                         {"ParentIndexNumber", 1},
                         {"Container", "mp4"},
                         {"Path", "/media/" + id + ".mp4"},
                         {"RunTimeTicks", runTimeTicks},
                         {"MediaSources",
                          json::array({json{{"Id", "ms-" + id},
                                            {"Path", "/media/" + id + ".mp4"},
                                            {"Container", "mp4"},
                                            {"Name", "mp4"},
                                            {"SupportsDirectPlay", true},
                                            {"DirectStreamUrl", "/videos/" + id + "/stream.mp4?Static=true"}}})}};
            if (n == 2 && secondPositionTicks != 0) {
                episode["UserData"] = json{{"Played", false},
                                           {"PlaybackPositionTicks", secondPositionTicks},
                                           {"LastPlayedDate", "2026-12-21T21:00:00.0000000Z"}};
            }
            emby.addItem(episode);
            emby.serveFile(id, film, "video/mp4");
        }
        EmbyMediaItem first;
        first.id = key + "-ep1";
        first.name = "雾起";
        first.type = "Episode";
        first.seriesID = series;
        first.seriesName = "港口";
        first.indexNumber = 1;
        first.container = "mp4";
        first.path = "/media/" + first.id + ".mp4";
        return first;
    }

    // Adds the film `id` (20 s) of one media source, `source` with its id, path, container and name
    // filled in, whose paths under /Videos/<id>/ `files` answers.
    EmbyMediaItem addFilm(const std::string& id, const std::string& container, json source,
                          const FakeEmbyServer::Handler& files) {
        const std::string path = "/media/" + id + "." + container;
        source["Id"] = "ms-" + id;
        source["Path"] = path;
        source["Container"] = container;
        source["Name"] = container;
        emby.addItem(json{{"Id", id},
                          {"Name", "E2E " + id},
                          {"Type", "Movie"},
                          {"Container", container},
                          {"Path", path},
                          {"RunTimeTicks", 200000000LL},
                          {"MediaSources", json::array({source})}});
        emby.on("*", "/Videos/" + id + "/*", files);
        emby.on("*", "/videos/" + id + "/*", files);
        EmbyMediaItem item;
        item.id = id;
        item.name = "E2E " + id;
        item.type = "Movie";
        item.container = container;
        item.path = path;
        return item;
    }

    // The app's clock is `modelClock` from now on (for the models made after this), moved on with real
    // time while this thread runs the main executor, and by a walk from one of the app's timers to the next.
    // While `*held` holds, the clock stands (the app's timers wait; the media plays on).
    void runTheAppOnTheTestClock(const std::atomic<bool>* held = nullptr) {
        followClock = followRealTime(modelClock, held);
    }
    // Runs the main executor until `done` holds (false after `limit`), with the app's clock.
    bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        if (!followClock) return main.runUntil(done, limit);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!main.runUntil(done, 20ms)) {
            if (std::chrono::steady_clock::now() >= end) return false;
            followClock();
        }
        return true;
    }
    // The app's clock moved on from one of its timers to the next (at most 250 ms at a time), the page
    // looked at after each move, until `condition` shows there; false when it has not once the clock
    // has gone `limit` (and the app has had 5 s of real time to show what the last move woke).
    bool stepClockUntil(HeadlessChromium& browser, const std::string& condition, std::chrono::milliseconds limit) {
        const auto start = modelClock.continuous();
        for (;;) {
            if (browser.waitFor(condition, 40ms)) return true;
            const auto moved = std::chrono::duration_cast<std::chrono::milliseconds>(modelClock.continuous() - start);
            if (moved >= limit) return browser.waitFor(condition, 5s);
            std::chrono::milliseconds step = std::min<std::chrono::milliseconds>(limit - moved, 250ms);
            if (const auto next = modelClock.nextDeadline())
                step = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*next -
                                                                                        modelClock.continuous()),
                                  1ms, step);
            modelClock.advance(step);
        }
    }

    std::shared_ptr<EmbyModel> signedInModel() {
        EmbyClientOptions options;
        options.defaults = defaults.get();
        options.partnerDomains = EmbyPartnerDomains{"127.0.0.1", "localhost"};
        EmbyModelServices services;
        services.executor = &main;
        if (followClock) services.clock = &modelClock;
        services.defaults = defaults.get();
        services.libraryCache = libraryCache.get();
        auto model = EmbyModel::make(std::make_shared<EmbyClient>(std::nullopt, false, options), EmbySessionStore{},
                                     nullptr, false, services);
        model->serverURLInput = emby.serverURL(0);
        model->usernameInput = std::string("alice");
        model->passwordInput = std::string("secret");
        auto login = platform::spawn(main, model->login());
        runMainUntil([&] { return login.isFinished(); }, 30s);
        return model;
    }

    std::vector<PlayerReport> reports(const std::string& itemID) {
        std::vector<PlayerReport> out;
        for (const auto& request : emby.requests()) {
            if (request.method != "POST" || !request.path.starts_with("/Sessions/Playing")) continue;
            const json body = request.jsonBody();
            if (body.value("ItemId", "") != itemID) continue;
            PlayerReport report;
            report.event = request.path == "/Sessions/Playing"           ? "Start"
                           : request.path == "/Sessions/Playing/Stopped" ? "Stop"
                                                                          : body.value("EventName", "?");
            report.milliseconds = body.value("PositionTicks", std::int64_t{0}) / 10000;
            report.paused = body.value("IsPaused", false);
            out.push_back(report);
        }
        return out;
    }

    // The server hears the playback of `itemID` end (its last report a Stop) within 30 s.
    bool heardTheStop(const std::string& itemID) {
        return eventually([&] { return !reports(itemID).empty() && reports(itemID).back().event == "Stop"; }, 30s,
                          [&] {
                              main.runUntilIdle();
                              if (followClock) followClock();
                          });
    }
    // The reports as a failure tells them: each event at its position, "p" when paused.
    static std::string told(const std::vector<PlayerReport>& reports) {
        std::string out;
        for (const auto& r : reports) out += r.event + "@" + std::to_string(r.milliseconds) + (r.paused ? "p " : " ");
        return out;
    }

    // The suite's browser for its walks of one size that follow each other, each on a page of its own.
    static KeptBrowser& keptBrowser() {
        static KeptBrowser kept;
        return kept;
    }
    static void TearDownTestSuite() { keptBrowser().reset(); }

    // Runs the person's steps in Chromium, on a fresh page of the window, while this thread runs the
    // main executor.
    std::string browse(WindowHost& host, const std::function<void(HeadlessChromium&)>& steps, int width = 480,
                       int height = 940) {
        std::atomic<bool> finished{false};
        std::string failure;
        std::thread person([&] {
            try {
                failure = keptBrowser().walk(width, height, [&](HeadlessChromium& browser) -> std::string {
                    try {
                        varnu::testing::walkOnAPage(browser, host.url(), steps);
                    } catch (const std::exception& error) {
                        return error.what();
                    }
                    return {};
                });
            } catch (const std::exception& error) {
                failure = error.what();
            }
            finished = true;
        });
        while (!finished) runMainUntil([&] { return finished.load(); }, 400s);
        person.join();
        main.runUntilIdle();
        return failure;
    }

    static void see(HeadlessChromium& browser, const std::string& condition, const std::string& what,
                    std::chrono::milliseconds timeout = 30s) {
        if (!browser.waitFor(condition, timeout)) {
            std::string errors;
            for (const auto& e : browser.consoleErrors()) errors += "\n  console: " + e;
            throw std::runtime_error("never saw " + what + "; media: " +
                                     browser.evaluateString("JSON.stringify(window.varnuMedia&&window.varnuMedia.surfaces)") +
                                     "; surfaces in the page: " +
                                     browser.evaluateString("JSON.stringify([...document.querySelectorAll('[data-surface]')]"
                                                            ".map(e=>e.dataset.surface))") +
                                     errors);
        }
    }
    static std::string byID(const std::string& id) { return "[data-testid=\"" + id + "\"]"; }
    static void pressTheOpener(HeadlessChromium& browser) {
        see(browser, "document.querySelector('" + byID("open") + "')!==null", "the opener");
        browser.click(byID("open"));
    }
    // The person presses the opener, and the player's picture comes.
    static void openThePlayer(HeadlessChromium& browser) {
        pressTheOpener(browser);
        see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null",
            "the picture's surface", 60s);
    }
    // The player opened, a click on the picture (which hides a chrome shown once the first picture
    // is up), and the picture past `seconds`.
    static void openAndPlayPast(HeadlessChromium& browser, const std::string& seconds,
                                const std::string& what = "the picture moving", std::chrono::milliseconds limit = 60s) {
        openThePlayer(browser);
        browser.click("[data-surface]");
        see(browser, pictureTime() + ">" + seconds, what, limit);
    }
    // A click on the timeline at `fraction` of its width.
    static void pressTimelineAt(HeadlessChromium& browser, double fraction) {
        auto box = browser.evaluate("(function(){const r=document.querySelector('" + byID("player.timeline") +
                                    "').getBoundingClientRect();return [r.left,r.top,r.width,r.height];})()");
        browser.click(Point{box[0].get<double>() + box[2].get<double>() * fraction,
                            box[1].get<double>() + box[3].get<double>() / 2});
    }
    // The picture rolls past 8 s; back to a quarter of the 20 s film on the timeline, it goes there
    // and rolls on again.
    static void rollOnBackFromAQuarter(HeadlessChromium& browser) {
        see(browser, pictureTime() + ">8", "the HEVC picture rolling on", 120s);
        showChrome(browser);
        pressTimelineAt(browser, 0.25);
        see(browser, pictureTime() + "<7&&" + pictureTime() + ">3", "the picture at the new position", 60s);
        see(browser, pictureTime() + ">10", "the picture rolling on after the seek", 120s);
    }
    // Closes the player as a person does, with the chrome brought up over the picture first: it
    // hides itself five seconds after the last movement, which on a busy machine fell due just as
    // the press came (the press met the picture, or the button went as it was looked for).
    static void closePlayer(HeadlessChromium& browser) {
        page::pressInPlayerChrome(browser, "player.close",
                                  "document.querySelector('" + byID("player.screen") + "')===null",
                                  "the player closed");
    }
    // The screen's elapsed time as its label shows it (mm:ss or h:mm:ss), -1 while it shows none.
    static std::string elapsedSeconds() {
        return "(function(){const e=document.querySelector('" + byID("player.elapsed") +
               "');if(!e)return -1;return e.textContent.trim().split(':').reduce((t,p)=>t*60+Number(p),0);})()";
    }
    void stallWhilePlaying(const std::string& id, const std::filesystem::path& file, const std::string& container,
                           const std::string& type, const std::string& surface,
                           const std::shared_ptr<EmbyModel>& model);
    // Whether the play button shows `label` ("暂停" while the film plays or waits, "播放" paused).
    static std::string playButtonSays(const std::string& label) {
        return "document.querySelector('" + byID("player.playPause") + "[aria-label=\"" + label + "\"]')!==null";
    }
    // Brings the chrome back with a small move over the picture, as a person does to look at it.
    static void showChrome(HeadlessChromium& browser) {
        static double nudge = 0;
        browser.mouseMove({200 + (nudge = nudge > 0 ? 0 : 3), 300});
        see(browser, "document.querySelector('" + byID("player.controls") + "')!==null", "the player's chrome");
    }
    // The largest picture time any surface of the page has shown (video element or canvas).
    static std::string pictureTime() {
        return "(function(){let t=-1;const v=document.querySelector('[data-surface] video');if(v)t=v.currentTime;"
               "const s=(window.varnuMedia&&window.varnuMedia.surfaces)||{};for(const k in s){if(s[k].lastPts>t)"
               "t=s[k].lastPts;}return t;})()";
    }

    // A press on the button (or menu choice) of `scope` (a script expression) whose text is `text`,
    // when one is in view; false when none is.
    static bool pressButtonSaying(HeadlessChromium& browser, const std::string& scope, const std::string& text) {
        const json at = browser.evaluate(
            "(function(){const p=" + scope +
            ";if(!p)return null;for(const b of p.querySelectorAll('button,[role=menuitem]'))"
            "{if(b.textContent.trim()===" +
            json(text).dump() +
            "){const r=b.getBoundingClientRect();if(r.width>0)"
            "return [r.left+r.width/2,r.top+r.height/2];}}return null;})()");
        if (!at.is_array()) return false;
        browser.click(Point{at[0].get<double>(), at[1].get<double>()});
        return true;
    }
    // The H.264 video arguments of the suite's films.
    static std::vector<std::string> h264Video() {
        return {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p"};
    }
    // `seconds` of a `size` test picture over a 440 Hz tone with the one subtitle track of
    // `subtitles` (as `subtitleCodec`), the picture made with `video` and `extra` added last.
    static std::filesystem::path subtitledFilm(const std::string& name, const std::string& size, int seconds,
                                               const std::filesystem::path& subtitles, const std::string& subtitleCodec,
                                               const std::vector<std::string>& video,
                                               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"-f",   "lavfi",
                                      "-i",   "testsrc2=size=" + size + ":rate=25",
                                      "-f",   "lavfi",
                                      "-i",   "sine=frequency=440:sample_rate=48000",
                                      "-i",   subtitles.string(),
                                      "-t",   std::to_string(seconds),
                                      "-map", "0:v",
                                      "-map", "1:a",
                                      "-map", "2"};
        args.insert(args.end(), video.begin(), video.end());
        for (const std::string part : {"-c:a", "aac", "-ac", "2", "-c:s"}) args.push_back(part);
        args.push_back(subtitleCodec);
        args.insert(args.end(), extra.begin(), extra.end());
        return MediaFixtures::make(name, args);
    }

    // The app's main thread: the window's and the model's executor, which this thread runs.
    platform::MainExecutor& main = platform::mainExecutor();
    // The app's clock where a test runs it on the test's (runTheAppOnTheTestClock), and what moves it
    // with real time; the system's clock where not.
    platform::ManualClock modelClock{std::chrono::system_clock::now()};
    std::function<void()> followClock;
    ScratchDirectory scratch{"player-screen-e2e"};
    std::shared_ptr<platform::Keychain> keychain;
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(scratch.path() / "defaults.json");
    std::shared_ptr<EmbyMediaLibraryCache> libraryCache =
        std::make_shared<EmbyMediaLibraryCache>(scratch.path() / "library");
    FakeEmbyServer emby{FakeEmbyServer::routes(1)};
};

TEST_F(PlayerScreenEndToEnd, PlaysPausesSeeksClosesReportsAndResumes) {
    const EmbyMediaItem item = serveH264Film("film-e2e", 40);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);

    std::int64_t seekTarget = 0;
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        pressTheOpener(browser);
        see(browser, "document.querySelector('" + byID("player.screen") + "')!==null", "the player");
        see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null", "the picture's surface",
            60s);
        browser.click("[data-surface]");
        // The picture moves; the person skips to some 11 s on the timeline (a pause is checkpointed
        // only past 10 s of the film) rather than watching that much, and the picture moves past 13 s.
        see(browser, pictureTime() + ">1", "the picture moving", 60s);
        showChrome(browser);
        pressTimelineAt(browser, 0.27);
        see(browser, pictureTime() + ">13", "the picture moving past 13 s", 60s);
        // The pause's checkpoint reports the screen's own position, which follows the picture by a
        // snapshot's period and, on a busy machine, by seconds: the person pauses once the screen's
        // elapsed time is past 11 s (moving the mouse now and then, so the controls stay up).
        double nudge = 0;
        auto nextMove = std::chrono::steady_clock::now();
        if (!eventually([&] { return browser.evaluateNumber(elapsedSeconds()) >= 12; }, 60s,
                        [&] {
                            if (std::chrono::steady_clock::now() < nextMove) return;
                            nextMove += 500ms;
                            browser.mouseMove({200 + (nudge = nudge > 0 ? 0 : 3), 300});
                        })) {
            throw std::runtime_error("the screen's elapsed time never passed 12 s");
        }
        // Pause with the play button; the picture stops.
        see(browser, "document.querySelector('" + byID("player.playPause") + "[aria-label=\"暂停\"]')!==null",
            "the pause button");
        browser.click(byID("player.playPause"));
        see(browser, "document.querySelector('" + byID("player.playPause") + "[aria-label=\"播放\"]')!==null",
            "the play button after the pause");
        const double stopped = browser.evaluateNumber(pictureTime());
        // The person looks at the still picture for a moment.
        if (!varnu::testing::stillTrueAfter([&] { return browser.evaluateNumber(pictureTime()) <= stopped + 0.5; },
                                            1500ms))
            throw std::runtime_error("the picture kept moving");
        // Seek: a click at three quarters of the timeline.
        pressTimelineAt(browser, 0.75);
        seekTarget = 30000;
        see(browser, pictureTime() + ">25", "the picture at the new position", 60s);
        // Close.
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(heardTheStop("film-e2e"));
    const auto first = reports("film-e2e");
    const std::string seen = told(first);
    ASSERT_GE(first.size(), 4u) << seen;
    EXPECT_EQ(first.front().event, "Start") << seen;
    EXPECT_EQ(first.front().milliseconds, 0) << seen;
    // The pause: a progress report past 11 s, paused.
    bool pausedProgress = false, seekReport = false;
    for (const auto& r : first) {
        pausedProgress = pausedProgress || (r.event == "TimeUpdate" && r.paused && r.milliseconds >= 11000);
        seekReport = seekReport || (r.event == "Seek" && std::llabs(r.milliseconds - seekTarget) < 3000);
    }
    EXPECT_TRUE(pausedProgress) << seen;
    EXPECT_TRUE(seekReport) << seen;
    const PlayerReport stop = first.back();
    EXPECT_TRUE(stop.paused) << seen;
    EXPECT_GE(stop.milliseconds, 25000) << seen;
    EXPECT_LE(stop.milliseconds, 40000) << seen;

    // Opened again: the item resumes where it stopped.
    failure = browse(opened.host, [&](HeadlessChromium& browser) {
        openThePlayer(browser);
        browser.click("[data-surface]");
        see(browser, pictureTime() + ">" + std::to_string(stop.milliseconds / 1000 - 2), "the picture where it stopped",
            60s);
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(eventually([&] { return reports("film-e2e").size() >= first.size() + 2; }, 30s,
                           [&] { main.runUntilIdle(); }));
    const auto second = reports("film-e2e");
    const PlayerReport restart = second.at(first.size());
    EXPECT_EQ(restart.event, "Start");
    const std::string again = told(second);
    EXPECT_LE(std::llabs(restart.milliseconds - stop.milliseconds), 1500) << again;

    opened.close();
    main.runUntilIdle();
}

// A film played to its end stays on screen, and the engine's session has ended with it. A seek
// asked then (a click on the timeline) shows the picture there, paused, and play rolls on from it;
// play pressed at the end starts it from its beginning; each is a new play session, and the pause
// that follows holds the picture. (The press used to roll the picture again under the ended state:
// the button then said 播放 and paused nothing, and a seek at the end did nothing.)
TEST_F(PlayerScreenEndToEnd, ASeekOrPlayAtTheEndStartsTheFilmAgainAndItsPauseHolds) {
    const EmbyMediaItem item = serveH264Film("film-replay", 6);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        // The picture of the surface on the page now (an ended one's last time stays with it).
        const std::string videoTime =
            "(function(){const v=document.querySelector('[data-surface] video');return v?v.currentTime:-1;})()";
        const auto atTheEnd = [&](const std::string& what) {
            see(browser, videoTime + ">5.5", what, 60s);
            // The chrome has hidden itself meanwhile: the person brings it up to look at the button.
            showChrome(browser);
            see(browser, playButtonSays("播放"), "the play button at the end");
        };
        const auto heldAfterThePause = [&] {
            const double stopped = browser.evaluateNumber(videoTime);
            if (!varnu::testing::stillTrueAfter([&] { return browser.evaluateNumber(videoTime) <= stopped + 0.5; },
                                                1500ms))
                throw std::runtime_error("the picture kept moving after the pause");
        };
        openThePlayer(browser);
        browser.click("[data-surface]");
        atTheEnd("the film at its end");
        // A click at the middle of the timeline: the picture there, and it stays until play.
        auto box = browser.evaluate("(function(){const r=document.querySelector('" + byID("player.timeline") +
                                    "').getBoundingClientRect();return [r.left+8,r.top,r.width-16,r.height];})()");
        browser.click(
            Point{box[0].get<double>() + box[2].get<double>() * 0.5, box[1].get<double>() + box[3].get<double>() / 2});
        see(browser, videoTime + ">2&&" + videoTime + "<4", "the picture at the middle", 60s);
        showChrome(browser);
        see(browser, playButtonSays("播放"), "the play button over the picture at the middle");
        heldAfterThePause();
        page::pressInPlayerChrome(browser, "player.playPause", playButtonSays("暂停"), "the pause button");
        see(browser, videoTime + ">4.5", "the film rolling on from the middle", 60s);
        // At the end again, play starts it from its beginning.
        atTheEnd("the film at its end again");
        page::pressInPlayerChrome(browser, "player.playPause", playButtonSays("暂停"), "the pause button again");
        see(browser, videoTime + ">0.5&&" + videoTime + "<4.5", "the film rolling from its beginning", 60s);
        page::pressInPlayerChrome(browser, "player.playPause", playButtonSays("播放"),
                                  "the play button after the pause");
        heldAfterThePause();
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    // Start; the end's Stop; the Start at the middle, paused; the second end's Stop; the Start from
    // the beginning; the close's Stop.
    ASSERT_TRUE(eventually(
        [&] {
            const auto seen = reports("film-replay");
            return std::count_if(seen.begin(), seen.end(), [](const PlayerReport& r) { return r.event == "Stop"; }) >=
                   3;
        },
        30s, [&] { main.runUntilIdle(); }));
    const auto seen = reports("film-replay");
    const std::string order = told(seen);
    std::vector<PlayerReport> bounds;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(bounds),
                 [](const PlayerReport& r) { return r.event == "Start" || r.event == "Stop"; });
    ASSERT_EQ(bounds.size(), 6u) << order;
    for (std::size_t i = 0; i < bounds.size(); ++i)
        EXPECT_EQ(bounds[i].event, i % 2 == 0 ? "Start" : "Stop") << i << ": " << order;
    EXPECT_NEAR(static_cast<double>(bounds[2].milliseconds), 3000, 1000) << order;
    EXPECT_TRUE(bounds[2].paused) << order;
    EXPECT_LE(bounds[4].milliseconds, 1000) << order;

    opened.close();
    main.runUntilIdle();
}

// A speed chosen in its popover once the film has played to its end: the picture stays on the
// film's end, paused, the button says 播放 and the speed's button the speed; play then starts the
// film from its beginning at that speed. (The speed was given to the engine, which had no session
// left: the picture rolled from the start again under the ended state, the button said 播放 over
// it, and the member's first press paused nothing.)
TEST_F(PlayerScreenEndToEnd, ASpeedChosenAtTheEndWaitsForPlayAndTheFilmStartsAgainAtIt) {
    const EmbyMediaItem item = serveH264Film("film-speed-at-end", 6);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        const std::string video = "document.querySelector('[data-surface] video')";
        const std::string videoTime = "(function(){const v=" + video + ";return v?v.currentTime:-1;})()";
        openThePlayer(browser);
        browser.click("[data-surface]");
        see(browser, videoTime + ">5.5", "the film at its end", 60s);
        showChrome(browser);
        see(browser, playButtonSays("播放"), "the play button at the end");
        page::pressInPlayerChrome(browser, "player.option.rate", page::present("player.options.compact.playbackRate"),
                                  "the speed page");
        browser.click(byID("player.options.rate-1.5×"));
        see(browser, page::shows("player.option.rate", "1.5×"), "the speed chosen on its button");
        if (!varnu::testing::stillTrueAfter([&] { return browser.evaluateNumber(videoTime) > 5.5; }, 1500ms))
            throw std::runtime_error("the picture left the film's end after the speed was chosen: at " +
                                     std::to_string(browser.evaluateNumber(videoTime)) + " s");
        showChrome(browser);
        see(browser, playButtonSays("播放"), "the play button over the film's end after the speed");
        page::pressInPlayerChrome(browser, "player.playPause", playButtonSays("暂停"), "the pause button");
        see(browser, videoTime + ">0.3&&" + videoTime + "<5&&" + video + ".playbackRate===1.5",
            "the film rolling from its beginning at 1.5×", 60s);
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    opened.close();
    main.runUntilIdle();
}

// A press at the very end of the timeline, with the film playing and with it paused: the film goes
// to its end, and the picture a member sees is the film's end, not the one it had before the jump
// (the element, sent to the item's duration itself, found no picture there to show and stood on
// its old one, ended). Playing, the film then ends: the play button says 播放.
TEST_F(PlayerScreenEndToEnd, AJumpToTheVeryEndShowsTheFilmsEnd) {
    const EmbyMediaItem item = serveH264Film("film-to-the-end", 12);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        // The media times of the pictures the element has shown since the last call (its frame
        // callbacks, which come for each picture composited, paused or not).
        const std::string shown =
            "(function(){const v=document.querySelector('[data-surface] video');if(!v)return -1;"
            "if(window.__endShown===undefined||window.__endVideo!==v){window.__endVideo=v;window.__endShown=-1;"
            "const f=function(now,m){window.__endShown=Math.max(window.__endShown,m.mediaTime);"
            "v.requestVideoFrameCallback(f);};v.requestVideoFrameCallback(f);}return window.__endShown;})()";
        const auto pressTheEnd = [&] {
            showChrome(browser);
            auto box = browser.evaluate("(function(){const r=document.querySelector('" + byID("player.timeline") +
                                        "').getBoundingClientRect();return [r.left,r.top,r.width,r.height];})()");
            browser.click(Point{box[0].get<double>() + box[2].get<double>() - 2,
                                box[1].get<double>() + box[3].get<double>() / 2});
        };
        openAndPlayPast(browser, "1");
        browser.evaluate(shown);
        // Paused at about 1 s, the jump shows the end and stays there.
        showChrome(browser);
        page::pressInPlayerChrome(browser, "player.playPause", playButtonSays("播放"), "the pause");
        pressTheEnd();
        see(browser, shown + ">10.5", "the film's end shown after the jump paused", 60s);
        page::screenshot(browser, "player-jump-to-the-end-paused");
        // Back near the start and playing, the jump shows the end and the film ends.
        pressTimelineAt(browser, 0.1);
        see(browser, pictureTime() + "<4", "the picture back near the start", 60s);
        showChrome(browser);
        page::pressInPlayerChrome(browser, "player.playPause", playButtonSays("暂停"), "the play");
        see(browser, pictureTime() + ">2", "the film rolling again", 60s);
        browser.evaluate("window.__endShown=-1");
        pressTheEnd();
        see(browser, shown + ">10.5", "the film's end shown after the jump playing", 60s);
        showChrome(browser);
        see(browser, playButtonSays("播放"), "the film ended after the jump", 60s);
        page::screenshot(browser, "player-jump-to-the-end-playing");
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    opened.close();
    main.runUntilIdle();
}

// The film moved into the picture-in-picture window from the player's button: the player's own
// picture lies black under its chrome meanwhile, without the browser's words of that window in its
// corner (they stood under the close and lock buttons there), and the picture comes back when the
// member closes that window.
TEST_F(PlayerScreenEndToEnd, InPictureInPictureThePlayersPictureLiesBlackUnderItsChrome) {
    const EmbyMediaItem item = serveH264Film("film-pip", 20);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        // The surface's element and what lies over all of its box as the surface's last child,
        // opaque black: {covered, box of the element}.
        const std::string covered =
            "(function(){const v=document.querySelector('[data-surface] video');if(!v)return false;"
            "const c=v.parentNode.lastElementChild;if(!c||c===v)return false;const a=v.getBoundingClientRect(),"
            "b=c.getBoundingClientRect(),s=getComputedStyle(c);return Math.abs(a.left-b.left)<1&&"
            "Math.abs(a.top-b.top)<1&&Math.abs(a.right-b.right)<1&&Math.abs(a.bottom-b.bottom)<1&&"
            "s.backgroundColor==='rgb(0, 0, 0)'&&+s.opacity===1&&s.visibility==='visible'&&s.display!=='none';})()";
        openAndPlayPast(browser, "1");
        if (browser.evaluateBool(covered)) throw std::runtime_error("the picture covered before picture in picture");
        showChrome(browser);
        page::pressInPlayerChrome(browser, "player.pip", "document.pictureInPictureElement!==null",
                                  "the film in picture in picture");
        see(browser, covered, "the player's picture black under its chrome");
        showChrome(browser);
        page::settle(browser);
        page::screenshot(browser, "player-in-picture-in-picture");
        // The member closes the picture-in-picture window (its own control, outside the page).
        browser.evaluate("document.exitPictureInPicture().then(function(){return true;})");
        see(browser, "document.pictureInPictureElement===null&&!(" + covered + ")", "the picture back in the player");
        const double at = browser.evaluateNumber(pictureTime());
        see(browser, pictureTime() + ">" + std::to_string(at + 1), "the picture moving in the player again", 60s);
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    opened.close();
    main.runUntilIdle();
}

TEST_F(PlayerScreenEndToEnd, DraggingTheTimelineShowsAStillOfThePictureThere) {
    const EmbyMediaItem item = serveH264Film("film-stills", 40);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);

    const std::string still = "(function(){const e=document.querySelector('" + byID("player.timeline.still") +
                              "');if(!e)return false;const i=e.tagName==='IMG'?e:e.querySelector('img');"
                              "return !!i&&i.complete&&i.naturalWidth>0;})()";
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        // The engine has played (and so holds) the first six seconds.
        openAndPlayPast(browser, "6");
        // The click above hides a shown chrome once the first picture is up, and a shown one hides
        // itself five seconds after the last movement: a person moves the mouse to see the timeline.
        showChrome(browser);
        auto box = browser.evaluate("(function(){const r=document.querySelector('" + byID("player.timeline") +
                                    "').getBoundingClientRect();return [r.left,r.top,r.width,r.height];})()");
        const double left = box[0].get<double>(), width = box[2].get<double>();
        const double y = box[1].get<double>() + box[3].get<double>() / 2;
        // Press on the timeline and drag back over what was played, holding the button.
        browser.mouseDown(Point{left + width * 0.14, y});
        browser.mouseMoveHeld(Point{left + width * 0.10, y});
        browser.mouseMoveHeld(Point{left + width * 0.08, y});
        see(browser, "document.querySelector('" + byID("player.timeline.bubble") + "')!==null", "the bubble");
        see(browser, still, "a still of the picture in the bubble", 30s);
        browser.mouseUp(Point{left + width * 0.08, y});
        // Released: the bubble and its still go, and the picture is where the drag ended.
        see(browser, "document.querySelector('" + byID("player.timeline.bubble") + "')===null", "the bubble gone");
        closePlayer(browser);
    });
    EXPECT_TRUE(failure.empty()) << failure;
    opened.close();
    main.runUntilIdle();
}

// The timeline is a slider for a keyboard too: pressed, it takes the focus with the seek the press
// asks, and then Home goes to the start, Page Up a tenth of the film on, each arrow a hundredth;
// every key is one seek, the focus stays on the timeline across the updates, and the player's own
// arrow jumps of ten seconds are not what the arrows do there. (Paused, a seek to the very start
// went on showing the time it left: the playhead reads 0 there, never taken as a position.)
TEST_F(PlayerScreenEndToEnd, AFocusedTimelineMovesAndSeeksByTheKeyboard) {
    const EmbyMediaItem item = serveH264Film("film-keys", 40);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);

    const std::string timeline = "document.querySelector('" + byID("player.timeline") + "')";
    const auto reads = [&](const std::string& value) {
        return timeline + "&&" + timeline + ".getAttribute('aria-valuetext')===" + json(value).dump();
    };
    const std::string focused = "document.activeElement===" + timeline;
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        openAndPlayPast(browser, "3");
        showChrome(browser);
        browser.click(byID("player.playPause"));
        see(browser, playButtonSays("播放"), "the film paused");
        showChrome(browser);
        // A press at the timeline's middle seeks there and gives it the focus.
        pressTimelineAt(browser, 0.5);
        see(browser, focused, "the pressed timeline focused");
        see(browser, reads("50%"), "the timeline at the middle");
        struct Step {
            const char* key;
            const char* reads;
        };
        for (const Step& step : {Step{"Home", "0%"}, Step{"PageUp", "10%"}, Step{"ArrowRight", "11%"},
                                 Step{"ArrowUp", "12%"}, Step{"ArrowLeft", "11%"}}) {
            browser.pressKey(step.key);
            see(browser, reads(step.reads), std::string("the timeline at ") + step.reads + " after " + step.key);
            see(browser, focused, std::string("the timeline still focused after ") + step.key);
        }
        // 11% of the 40 s film: the picture stands at 4.4 s.
        see(browser, pictureTime() + ">3.9&&" + pictureTime() + "<4.9", "the picture at 4.4 s", 60s);
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(heardTheStop("film-keys"));
    // The seeks the server heard: the press's, then one a key, none of them a ten-second jump.
    std::vector<std::int64_t> seeks;
    std::string seen;
    for (const auto& r : reports("film-keys")) {
        seen += r.event + "@" + std::to_string(r.milliseconds) + " ";
        if (r.event == "Seek") seeks.push_back(r.milliseconds);
    }
    const std::vector<std::int64_t> wanted{20000, 0, 4000, 4400, 4800, 4400};
    ASSERT_EQ(seeks.size(), wanted.size()) << seen;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        EXPECT_LE(std::llabs(seeks[i] - wanted[i]), 250) << i << ": " << seen;
    opened.close();
    main.runUntilIdle();
}

TEST_F(PlayerScreenEndToEnd, AnHEVC10BitFilePlays) {
    const auto file = MediaFixtures::make(
        "player-e2e-hevc10-aac-20s.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
         "-t", "20", "-map", "0:v", "-map", "1:a", "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
         "log-level=error", "-g", "25", "-c:a", "aac", "-ac", "2"});
    const EmbyMediaItem item = serve("hevc-e2e", file, "mkv", "video/x-matroska");
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        openAndPlayPast(browser, "3", "the HEVC picture moving", 90s);
        closePlayer(browser);
    });
    EXPECT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(heardTheStop("hevc-e2e"));
    EXPECT_EQ(reports("hevc-e2e").front().event, "Start");

    opened.close();
    main.runUntilIdle();
}

// The app's window goes while the film plays on its player screen (its page still open): the
// playback ends as on a close, the server hears its end, and the engine is let go.
TEST_F(PlayerScreenEndToEnd, AWindowThatGoesWithThePlayerOnScreenEndsThePlayback) {
    const EmbyMediaItem item = serveH264Film("gone-e2e", 40);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    // The real engine, each one watched from outside.
    auto made = std::make_shared<std::vector<std::weak_ptr<halvex::HalvexEngine>>>();
    HalvexPlaybackController::setEngineFactory([made]() -> std::unique_ptr<PlaybackEngine> {
        auto adapter = std::make_unique<HalvexEngineAdapter>();
        made->push_back(adapter->engine());
        return adapter;
    });

    auto opened = std::make_unique<OpenerWindow>(model, item);
    std::atomic<bool> gone{false};
    std::string failure = browse(opened->host, [&](HeadlessChromium& browser) {
        openAndPlayPast(browser, "3");
        // The window goes on the executor it lives on.
        main.enqueue(platform::Job([&] {
            opened.reset();
            gone = true;
        }));
        if (!eventually([&] { return gone.load(); }, 30s)) throw std::runtime_error("the window never went");
    });
    EXPECT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(eventually(
        [&] {
            const auto sent = reports("gone-e2e");
            return !sent.empty() && sent.back().event == "Stop";
        },
        30s, [&] { main.runUntilIdle(); }))
        << reports("gone-e2e").size() << " reports, none of the end";
    EXPECT_EQ(reports("gone-e2e").front().event, "Start");
    EXPECT_GT(reports("gone-e2e").back().milliseconds, 2000);
    ASSERT_FALSE(made->empty());
    EXPECT_TRUE(eventually(
        [&] { return std::all_of(made->begin(), made->end(), [](const auto& engine) { return engine.expired(); }); },
        30s, [&] { main.runUntilIdle(); }))
        << "an engine outlived its window";
}

// Which path an H.264 film plays on follows what its segments open with: cut at IDRs (closed GOPs)
// it plays in the page's <video>; an open GOP whose encoder forced an IDR at 4 s only opens its
// later segments on recovery points, after which the browser's decoder would not play on from a
// seek, so the app's decoder draws it on the canvas. Either way a seek to the middle plays on.
TEST_F(PlayerScreenEndToEnd, AnH264FilmPlaysInTheVideoElementOnlyWhenItsSegmentsOpenOnIDRs) {
    struct Film {
        std::string id, name, mode;
        std::vector<std::string> video;
    } films[] = {
        {"route-closed", "player-e2e-h264-aac-40s.mp4", "video", {}},  // the suite's usual film
        {"route-open-idr-at-4s",
         "player-e2e-h264-open-idr-at-4s-40s.mp4",
         "canvas",
         {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-x264-params",
          "keyint=50:min-keyint=50:scenecut=0:open-gop=1", "-force_key_frames", "4", "-forced-idr", "1"}},
    };
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    for (const auto& film : films) {
        SCOPED_TRACE(film.id);
        std::vector<std::string> args{"-f",   "lavfi", "-i",   "testsrc2=size=320x180:rate=25",
                                      "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000",
                                      "-t",   "40",    "-map", "0:v",
                                      "-map", "1:a",   "-c:a", "aac",
                                      "-ac",  "2"};
        args.insert(args.end(), film.video.begin(), film.video.end());
        args.insert(args.end(), {"-movflags", "+faststart"});
        const EmbyMediaItem item = serve(film.id,
                                         film.video.empty() ? MediaFixtures::h264AACFilm(film.name, 40)
                                                            : MediaFixtures::make(film.name, args),
                                         "mp4", "video/mp4");
        OpenerWindow opened(model, item);
        const std::string mode =
            "(function(){const s=(window.varnuMedia&&window.varnuMedia.surfaces)||{};"
            "const k=Object.keys(s);return k.length===1?String(s[k[0]].mode):'';})()";
        std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
            openAndPlayPast(browser, "2");
            const std::string seen = browser.evaluateString(mode);
            if (seen != film.mode) throw std::runtime_error("played on the '" + seen + "' path");
            // Half way along the timeline: a segment that opens on a recovery point in the open GOP.
            showChrome(browser);
            pressTimelineAt(browser, 0.5);
            see(browser, pictureTime() + ">17&&" + pictureTime() + "<24", "the picture at the new position", 60s);
            see(browser, pictureTime() + ">24", "the picture rolling on after the seek", 60s);
            showChrome(browser);
            browser.screenshotInPassing(MediaFixtures::directory() / ("player-e2e-route-" + film.id + ".png"));
            closePlayer(browser);
        });
        EXPECT_TRUE(failure.empty()) << failure;
        opened.close();
        main.runUntilIdle();
    }
}

TEST_F(PlayerScreenEndToEnd, AnHEVC10BitFilmWhoseStreamIsATransportStreamPlaylistRollsOnThroughTheIngest) {
    // The film's stream answers with an HLS playlist of MPEG-TS segments carrying HEVC 10-bit (a
    // library entry that points at a packaged copy): the engine finds a playlist where it expected
    // media, reads it through its seekable ingest and remuxes it, and the picture must roll on past
    // its first frame.
    const auto film = hlsHEVC10TransportStream();
    const std::string id = "hevc-ts-hls";
    const EmbyMediaItem item = addFilm(id, "ts", json{{"SupportsDirectPlay", true}},
                                       [film](const FakeEmbyRequest& request) {
                                           const std::string name = request.path.substr(request.path.rfind('/') + 1);
                                           if (name.starts_with("stream."))
                                               return rangedFile(request, film.directory / film.media);
                                           return segmentFile(request, film.directory, name);
                                       });
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        openThePlayer(browser);
        see(browser, pictureTime() + ">0", "the first picture", 60s);
        rollOnBackFromAQuarter(browser);
        closePlayer(browser);
    });
    EXPECT_TRUE(failure.empty()) << failure;
    std::size_t segments = 0;
    for (const auto& request : emby.requests()) {
        if (request.path.find("/" + id + "/") != std::string::npos &&
            request.path.find("/stream.") == std::string::npos && request.path.ends_with(".ts")) {
            ++segments;
        }
    }
    EXPECT_GE(segments, 6u);

    opened.close();
    main.runUntilIdle();
}

TEST_F(PlayerScreenEndToEnd, AnEmbyTranscodeOfHEVC10BitInTransportStreamSegmentsRollsOnThroughTheIngest) {
    // The server transcodes the film for the app: its PlaybackInfo names a transcode address, a
    // master playlist (".m3u8") of one HEVC 10-bit variant in MPEG-TS segments. The app hands such
    // an address to the system player as it stands, which shows no picture for HEVC carried in
    // MPEG-TS: the engine reads it through its seekable ingest instead, and the picture must roll on,
    // also after a seek on the timeline.
    const auto film = hlsHEVC10TransportStream();
    const std::string id = "hevc-transcode";
    const std::string transcode = "/videos/" + id + "/master.m3u8?MediaSourceId=ms-" + id +
                                  "&TranscodingProtocol=hls&TranscodingContainer=ts&VideoCodec=hevc";
    const EmbyMediaItem item = addFilm(
        id, "avi",
        json{{"SupportsDirectPlay", false},
             {"TranscodingUrl", transcode},
             {"TranscodingSubProtocol", "hls"},
             {"TranscodingContainer", "ts"}},
        [film](const FakeEmbyRequest& request) {
            const std::string name = request.path.substr(request.path.rfind('/') + 1);
            if (name == "master.m3u8") {
                // As the server writes it: the variant's codecs, then its media playlist.
                return LoopbackResponse::text(200,
                                              "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1200000,CODECS=\"hvc1.2.4.L63.90,"
                                              "mp4a.40.2\",RESOLUTION=320x180\nmain.m3u8\n",
                                              "application/vnd.apple.mpegurl");
            }
            if (name == "main.m3u8") return rangedFile(request, film.directory / film.media);
            return segmentFile(request, film.directory, name);
        });
    // What the engine says of its routes.
    auto lines = std::make_shared<std::vector<std::string>>();
    auto linesLock = std::make_shared<std::mutex>();
    const auto previousHandler = halvex::EngineLog::handler();
    halvex::EngineLog::setHandler([lines, linesLock, previousHandler](const std::string& line) {
        {
            std::lock_guard guard(*linesLock);
            lines->push_back(line);
        }
        if (previousHandler) previousHandler(line);
    });
    struct HandlerReset {
        halvex::EngineLog::Handler previous;
        ~HandlerReset() { halvex::EngineLog::setHandler(previous); }
    } handlerReset{previousHandler};
    auto logged = [lines, linesLock](const std::string& fragment) {
        std::lock_guard guard(*linesLock);
        return std::any_of(lines->begin(), lines->end(),
                           [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    };
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        openThePlayer(browser);
        rollOnBackFromAQuarter(browser);
        browser.screenshotInPassing("/tmp/engine-gaps-transcode.png");
        closePlayer(browser);
    });
    EXPECT_TRUE(failure.empty()) << failure;
    // The app asked for the transcode address; the engine took it off the system player.
    const auto requests = emby.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const FakeEmbyRequest& request) {
        return request.path.ends_with("/" + id + "/master.m3u8");
    }));
    EXPECT_TRUE(
        logged("[HalvexEngine] #168: the remote player cannot carry this finished playlist's video; "
               "rerouting onto the seekable ingest at"));
    EXPECT_FALSE(logged("rerouting onto the live-ingest loopback path"));
    ASSERT_TRUE(heardTheStop(id));
    opened.close();
    main.runUntilIdle();
}

// The stream of `itemID` is served as a server that stops sending at byte `cut` of the file does:
// every answer that reaches the cut writes up to it and then keeps the connection open without a
// byte more until `gate` opens; then it sends the rest. Reads of the file's last twentieth go through.
// `askedPastTheCut` (when given) counts the requests, while the gate is shut, of the bytes from the
// cut on: a reader that gave up on its silent connection asking again where it stopped.
void serveStallingFile(FakeEmbyServer& emby, const std::string& itemID, const std::filesystem::path& file,
                       std::uint64_t cut, std::shared_ptr<LoopbackGate> gate,
                       std::shared_ptr<std::atomic<int>> askedPastTheCut = nullptr) {
    auto content = LoopbackContent::file(file.string());
    emby.on("*", "/Videos/" + itemID + "/*", [content, cut, gate, askedPastTheCut](const FakeEmbyRequest& request) {
        LoopbackRequest raw;
        raw.method = request.method;
        raw.target = request.target;
        raw.headers = request.headers;
        std::uint64_t start = 0;
        if (const auto range = request.header("Range"); range && range->starts_with("bytes=")) {
            const std::string spec = range->substr(6);
            if (spec.starts_with("-")) {
                const std::uint64_t tail = std::stoull(spec.substr(1));
                start = tail < content->size() ? content->size() - tail : 0;
            } else {
                start = std::stoull(spec);
            }
        }
        LoopbackRangeOptions options;
        // A reader's look at the file's end (a Matroska index) is answered: the film stops, not its probe.
        const bool tail = start >= content->size() - content->size() / 20;
        if (!tail) options.stallAfterBodyBytes = start < cut ? cut - start : 0;
        if (!tail && start >= cut && askedPastTheCut && !gate->isOpen()) ++*askedPastTheCut;
        options.stallGate = gate;
        options.stallLimit = std::chrono::minutes(5);
        options.pieceSize = 64 * 1024;
        return LoopbackResponse::rangedContent(raw, content, options);
    });
}

TEST_F(PlayerScreenEndToEnd, AServerThatStopsSendingMakesTheScreenWaitNotPause) {
    // An H.264 film (the page's <video>) and an HEVC 10-bit one (the canvas).
    struct Film {
        std::string id, container, type, surface;
        std::filesystem::path file;
    } films[] = {
        {"stall-h264", "mp4", "video/mp4", "video", MediaFixtures::h264AACFilm("player-e2e-h264-aac-40s.mp4", 40)},
        {"stall-hevc", "mkv", "video/x-matroska", "canvas",
         MediaFixtures::make("player-e2e-hevc10-aac-40s.mkv",
                             {"-f",   "lavfi",   "-i",           "testsrc2=size=320x180:rate=25",
                              "-f",   "lavfi",   "-i",           "sine=frequency=440:sample_rate=48000",
                              "-t",   "40",      "-map",         "0:v",
                              "-map", "1:a",     "-c:a",         "aac",
                              "-ac",  "2",       "-pix_fmt",     "yuv420p10le",
                              "-c:v", "libx265", "-x265-params", "log-level=error",
                              "-g",   "25"})},
    };
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    for (const auto& film : films) {
        SCOPED_TRACE(film.id);
        stallWhilePlaying(film.id, film.file, film.container, film.type, film.surface, model);
    }
}

// Plays `file` as a server serves it that stops sending after its first quarter (some ten seconds
// of the film: the wait that follows is what is watched, not the playing before it) and, once the
// person has watched the screen wait for a while, sends again.
void PlayerScreenEndToEnd::stallWhilePlaying(const std::string& id, const std::filesystem::path& file,
                                             const std::string& container, const std::string& type,
                                             const std::string& surface, const std::shared_ptr<EmbyModel>& model) {
    const EmbyMediaItem item = serve(id, file, container, type);
    auto gate = std::make_shared<LoopbackGate>();
    // Whatever happens, the held answers end before the server does.
    const std::shared_ptr<void> openAtEnd(nullptr, [gate](void*) { gate->open(); });
    auto askedAgain = std::make_shared<std::atomic<int>>(0);
    serveStallingFile(emby, id, file, std::filesystem::file_size(file) / 4, gate, askedAgain);

    OpenerWindow opened(model, item);

    const std::string waiting = "document.querySelector('" + byID("player.waiting") + "')!==null";
    double frozen = 0;
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        openThePlayer(browser);
        browser.click("[data-surface]");
        see(browser, "document.querySelector('[data-surface] " + surface + "')!==null", "the " + surface, 60s);
        see(browser, pictureTime() + ">2", "the picture moving", 60s);
        // The film plays what it has and then waits for the server: the screen says so.
        see(browser, waiting, "the waiting state", 90s);
        frozen = browser.evaluateNumber(pictureTime());
        showChrome(browser);
        browser.screenshotInPassing(MediaFixtures::directory() / ("player-e2e-waiting-" + id + ".png"));
        // The member's intent stands for as long as the server keeps still (the engine's reader
        // times out and asks again, its stall recovery nudges and reloads meanwhile): the button
        // still offers the pause, and the elapsed time stays with the still picture. The person
        // moves the mouse now and then to keep the chrome up and looks, until the reader has given
        // up on its silent connection and asked again from where it stopped (some 20 s after it
        // stopped getting bytes, which it does at once: it reads ahead to the cut as the film
        // starts) and two seconds more, and for at least eight seconds of the wait (the recovery
        // nudges a player stalled six seconds without fetches).
        std::string reading;
        auto nextMove = std::chrono::steady_clock::now();
        using Clock = std::chrono::steady_clock;
        const auto waitSeen = Clock::now();
        std::optional<Clock::time_point> askedAgainAt;
        const auto watchedEnough = [&] {
            if (!askedAgainAt && askedAgain->load() > 0) askedAgainAt = Clock::now();
            return askedAgainAt && Clock::now() >= *askedAgainAt + 2s && Clock::now() >= waitSeen + 8s;
        };
        bool broke = false;
        const auto holds = [&] {
            const double picture = browser.evaluateNumber(pictureTime());
            const double elapsed = browser.evaluateNumber(elapsedSeconds());
            // The chrome (and its time) is away for a moment after it hid itself.
            if (elapsed < 0) return true;
            const std::string button = browser.evaluateString("(function(){const b=document.querySelector('" +
                                                              byID("player.playPause") +
                                                              "');return b?b.getAttribute('aria-label'):'';})()");
            const bool shown = browser.evaluateBool(waiting);
            reading = "picture " + std::to_string(picture) + " s, elapsed " + std::to_string(elapsed) +
                      " s, frozen at " + std::to_string(frozen) + " s, button " + button + ", waiting shown " +
                      (shown ? "yes" : "no");
            return shown && picture <= frozen + 0.5 && std::abs(elapsed - picture) <= 1.5 &&
                   (button.empty() || button == "暂停");
        };
        const bool watched = eventually(
            [&] {
                broke = !holds();
                return broke || watchedEnough();
            },
            90s,
            [&] {
                if (std::chrono::steady_clock::now() < nextMove) return;
                nextMove = std::chrono::steady_clock::now() + 700ms;
                showChrome(browser);
            });
        if (broke) throw std::runtime_error("the wait did not hold: " + reading);
        if (!watched) throw std::runtime_error("the reader never asked again past the cut: " + reading);
        std::printf("the reader asked again %.1f s into the wait\n",
                    std::chrono::duration<double>(*askedAgainAt - waitSeen).count());
        // The server sends again: the film plays on by itself and the words go.
        gate->open();
        see(browser, pictureTime() + ">" + std::to_string(frozen + 3), "the picture moving again", 60s);
        see(browser, "!(" + waiting + ")", "the waiting state gone");
        showChrome(browser);
        see(browser, playButtonSays("暂停"), "the pause button after the wait");
        closePlayer(browser);
    });
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_GT(frozen, 2);
    opened.close();
    main.runUntilIdle();
}

// The member presses pause while the film starts (its server has not sent a byte yet): the button
// offered the pause (the film is about to play), the press is taken, and when the picture comes
// it stands still until the member presses play.
TEST_F(PlayerScreenEndToEnd, APausePressedWhileTheFilmStartsHoldsWhenThePictureComes) {
    const auto file = MediaFixtures::h264AACFilm("player-e2e-h264-aac-40s.mp4", 40);
    const std::string id = "start-pause";
    const EmbyMediaItem item = serve(id, file, "mp4", "video/mp4");
    auto gate = std::make_shared<LoopbackGate>();
    const std::shared_ptr<void> openAtEnd(nullptr, [gate](void*) { gate->open(); });
    serveStallingFile(emby, id, file, 0, gate);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    OpenerWindow opened(model, item);
    const std::string pictureUp =
        "(function(){const v=document.querySelector('[data-surface] video');if(v)return v.readyState>=2;"
        "const s=(window.varnuMedia&&window.varnuMedia.surfaces)||{};return "
        "Object.values(s).some(x=>x.lastPts>=0);})()";
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        pressTheOpener(browser);
        see(browser, "document.querySelector('" + byID("player.screen") + "')!==null", "the player");
        // The film starts: its stream has been asked for, no picture yet, the button offers the pause.
        const auto streamAskedFor = [&] {
            for (const auto& request : emby.requests()) {
                if (request.path.starts_with("/Videos/" + id + "/") || request.path.starts_with("/videos/" + id + "/"))
                    return true;
            }
            return false;
        };
        if (!eventually(streamAskedFor, 60s)) throw std::runtime_error("the film's stream was never asked for");
        see(browser, playButtonSays("暂停"), "the pause button while the film starts");
        if (browser.evaluateBool(pictureUp)) throw std::runtime_error("a picture came from a server that sent nothing");
        browser.screenshotInPassing(MediaFixtures::directory() / "player-e2e-starting.png");
        browser.click(byID("player.playPause"));
        see(browser, playButtonSays("播放"), "the play button after the pause");
        // The server sends: the picture comes and stays at the film's start.
        gate->open();
        see(browser, pictureUp, "the picture", 60s);
        if (!varnu::testing::stillTrueAfter(
                [&] {
                    return browser.evaluateNumber(pictureTime()) < 0.5 && browser.evaluateBool(playButtonSays("播放"));
                },
                3s))
            throw std::runtime_error("the film played on after the pause: picture at " +
                                     std::to_string(browser.evaluateNumber(pictureTime())) + " s");
        browser.screenshotInPassing(MediaFixtures::directory() / "player-e2e-paused-at-start.png");
        // Play: it rolls.
        showChrome(browser);
        browser.click(byID("player.playPause"));
        see(browser, pictureTime() + ">2", "the picture moving after play", 60s);
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(heardTheStop(id));
    // The server heard the start as paused: the member had paused before it.
    EXPECT_EQ(reports(id).front().event, "Start");
    EXPECT_TRUE(reports(id).front().paused);
    opened.close();
    main.runUntilIdle();
}

TEST_F(PlayerScreenEndToEnd, ASubtitleStandsOnThePictureInATallWindow) {
    // 10 s films of a 4:3 picture (in the 480 x 940 window it stands 360 points tall in the
    // middle) with one subtitle track showing from 1 s to 9 s: an SRT line or a PGS rectangle,
    // over an H.264 picture or an HEVC 10-bit one tagged PQ (an HDR picture).
    const auto srt = MediaFixtures::text("player-e2e-line-1-9s.srt",
                                         "1\n00:00:01,000 --> 00:00:09,000\n字幕在画面上\n\n");
    const auto sup = MediaFixtures::text("player-e2e-rect-1-9s.sup", pgsStream(1, 9, 40, 150, 240, 60));
    const std::vector<std::string> hdr{"-c:v",       "libx265",   "-x265-params", "log-level=error",  "-g",
                                       "25",         "-pix_fmt",  "yuv420p10le",  "-color_primaries", "bt2020",
                                       "-color_trc", "smpte2084", "-colorspace",  "bt2020nc"};
    struct Film {
        std::string id;
        std::filesystem::path subtitles;
        std::string subtitleCodec;
        bool hdr;
        std::string cue;  // the cue's element in the page
    } films[] = {
        {"subs-sdr-text", srt, "srt", false, "[data-testid^=\"subtitle.text.\"]"},
        {"subs-sdr-bitmap", sup, "copy", false, "img[data-testid^=\"subtitle.image.\"]"},
        {"subs-hdr-text", srt, "srt", true, "[data-testid^=\"subtitle.hdr.\"]:not(img)"},
        {"subs-hdr-bitmap", sup, "copy", true, "img[data-testid^=\"subtitle.hdr.image.\"]"},
    };
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    for (const auto& film : films) {
        SCOPED_TRACE(film.id);
        const auto file = subtitledFilm("player-e2e-" + film.id + "-10s.mkv", "320x240", 10, film.subtitles,
                                        film.subtitleCodec, film.hdr ? hdr : h264Video());
        const EmbyMediaItem item = serve(film.id, file, "mkv", "video/x-matroska");

        OpenerWindow opened(model, item);
        json seen;
        std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
            openAndPlayPast(browser, "1", "the picture moving", 90s);
            // The member picks the film's subtitle in the subtitle page.
            showChrome(browser);
            browser.click(byID("player.option.subtitle"));
            const std::string stream = "[data-testid^=\"player.options.stream.\"]";
            see(browser, "document.querySelector('" + stream + "')!==null", "the film's subtitle in its page");
            // (The cue stands from 1 s to 9 s: a pick after that would find none to show.)
            const double pickedAt = browser.evaluateNumber(pictureTime());
            browser.click(stream);
            const std::string cue = "document.querySelector('" + film.cue + "')";
            see(browser, cue + "!==null&&(" + cue + ".tagName!=='IMG'||" + cue + ".complete)",
                "the cue (the subtitle picked at " + std::to_string(pickedAt) + " s of the picture)", 60s);
            // The cue's box and the picture's own box: the surface's element with the picture fitted
            // in it as the page draws it.
            seen = browser.evaluate(
                "(function(){const c=" + cue +
                ".getBoundingClientRect();const s=document.querySelector('[data-surface] video,[data-surface] "
                "canvas');const r=s.getBoundingClientRect();const w=s.tagName==='VIDEO'?s.videoWidth:s.width,"
                "h=s.tagName==='VIDEO'?s.videoHeight:s.height;const k=Math.min(r.width/w,r.height/h);"
                "return {cue:[c.left,c.top,c.width,c.height],picture:[r.left+(r.width-w*k)/2,r.top+(r.height-h*k)/2,"
                "w*k,h*k],surface:s.tagName};})()");
            browser.screenshotInPassing(MediaFixtures::directory() / ("player-e2e-" + film.id + ".png"));
            closePlayer(browser);
        });
        ASSERT_TRUE(failure.empty()) << failure;
        const auto cue = seen["cue"], picture = seen["picture"];
        SCOPED_TRACE(seen.dump());
        EXPECT_GT(cue[2].get<double>(), 10);
        EXPECT_GT(cue[3].get<double>(), 5);
        EXPECT_GE(cue[0].get<double>(), picture[0].get<double>() - 1);
        EXPECT_GE(cue[1].get<double>(), picture[1].get<double>() - 1);
        EXPECT_LE(cue[0].get<double>() + cue[2].get<double>(), picture[0].get<double>() + picture[2].get<double>() + 1);
        EXPECT_LE(cue[1].get<double>() + cue[3].get<double>(), picture[1].get<double>() + picture[3].get<double>() + 1);
        // A tall window: the picture stands well above the window's bottom, and so does the cue.
        EXPECT_LT(picture[1].get<double>() + picture[3].get<double>(), 800);
        opened.close();
        main.runUntilIdle();
    }
}

// The screen as a member on a phone (430 x 932) and on a tablet (1024 x 1366) sees it, each state
// photographed: an episode of a series with intro and credits markers and a Chinese subtitle plays;
// paused, its chrome and each option page, the media information and the routes; the chrome hidden;
// the drags of the volume, the brightness and the seek, and a double tap; the player locked and
// unlocked; and the next episode's card at the end. The subtitle page marks the subtitle the start
// chose by itself (it marked 关闭字幕 while the subtitle showed), and the card is a control of its
// own (it shared its name with the bar's next-episode button, where a look for it found the button).
TEST_F(PlayerScreenEndToEnd, TheChromeItsPagesTheLockAndTheNextEpisodeCardOnAPhoneAndATablet) {
    const auto subtitles = MediaFixtures::text("player-e2e-look.srt",
                                               "1\n00:00:00,500 --> 00:00:30,000\n港口的灯还亮着\n\n");
    const auto film = subtitledFilm("player-e2e-look.mkv", "640x360", 30, subtitles, "srt", h264Video(),
                                    {"-metadata:s:s:0", "language=chi", "-metadata:s:s:0", "title=简体中文"});
    emby.addItem(json{{"Id", "series-look"}, {"Name", "港口"}, {"Type", "Series"}});
    emby.addItem(json{{"Id", "season-look"},
                      {"Name", "第 1 季"},
                      {"Type", "Season"},
                      {"ParentId", "series-look"},
                      {"IndexNumber", 1},
                      {"SeriesId", "series-look"}});
    const std::string names[] = {"灯塔", "归航"};
    for (int n = 1; n <= 2; ++n) {
        const std::string id = "look-ep" + std::to_string(n);
        emby.addItem(json{{"Id", id},
                          {"Name", names[n - 1]},
                          {"Type", "Episode"},
                          {"ParentId", "season-look"},
                          {"SeriesId", "series-look"},
                          {"SeriesName", "港口"},
                          {"SeasonId", "season-look"},
                          {"IndexNumber", n},
                          {"ParentIndexNumber", 1},
                          {"Container", "mkv"},
                          {"Path", "/media/" + id + ".mkv"},
                          {"RunTimeTicks", 300000000LL},
                          {"MediaSources",
                           json::array({json{{"Id", "ms-" + id},
                                             {"Path", "/media/" + id + ".mkv"},
                                             {"Container", "mkv"},
                                             {"Name", "mkv"},
                                             {"SupportsDirectPlay", true},
                                             {"DirectStreamUrl", "/videos/" + id + "/stream.mkv?Static=true"}}})}});
        emby.serveFile(id, film, "video/x-matroska");
        emby.setChapters(
            id, json::array(
                    {json{{"Name", "Intro"}, {"MarkerType", "IntroStart"}, {"StartPositionTicks", 0}},
                     json{{"Name", ""}, {"MarkerType", "IntroEnd"}, {"StartPositionTicks", 200000000LL}},
                     json{{"Name", "Credits"}, {"MarkerType", "CreditsStart"}, {"StartPositionTicks", 250000000LL}}}));
    }
    EmbyMediaItem first;
    first.id = "look-ep1";
    first.name = "灯塔";
    first.type = "Episode";
    first.seriesID = "series-look";
    first.seriesName = "港口";
    first.indexNumber = 1;
    first.container = "mkv";
    first.path = "/media/look-ep1.mkv";
    // The lock's unlock button goes by itself five seconds of the app's time after it came: the walk
    // moves the app's clock there rather than waiting them out.
    runTheAppOnTheTestClock();
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());

    struct Screen {
        int width, height;
        std::string name;
    };
    for (const Screen& screen : {Screen{430, 932, "phone"}, Screen{1024, 1366, "tablet"}}) {
        SCOPED_TRACE(screen.name);
        OpenerWindow opened(model, first);
        std::string failure = browse(
            opened.host,
            [&](HeadlessChromium& browser) {
                // Each state photographed as it stands when its check has seen it (no check reads the
                // pictures: they wait for nothing).
                const auto shot = [&](const std::string& state) {
                    page::screenshotInPassing(browser, "player-" + screen.name + "-" + state);
                };
                const auto hudSays = [&](const std::string& text) {
                    see(browser, page::shows("player.hud", text), "the bubble saying " + text);
                };
                const double cx = screen.width / 2.0, cy = screen.height / 2.0, quarter = screen.width / 4.0;
                // A page closes with its 完成, the routes (which have none) with a press outside them.
                const auto closePage = [&](const std::string& panel) {
                    if (!pressButtonSaying(browser, page::element(panel), "完成"))
                        browser.click(Point{cx, screen.height * 0.3});
                    see(browser, page::absent(panel), panel + " closed");
                };
                pressTheOpener(browser);
                see(browser, page::present("player.screen"), "the player");
                shot("opening");
                see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null",
                    "the picture's surface", 60s);
                see(browser, pictureTime() + ">1", "the picture moving", 60s);
                // Paused, the chrome as it stands: the title, both markers' buttons, the times.
                page::pressInPlayerChrome(browser, "player.playPause", playButtonSays("播放"), "the pause");
                see(browser,
                    page::shows("player.title", "灯塔") + "&&" + page::shows("player.duration", "00:30") + "&&" +
                        page::present("player.skipIntro") + "&&" + page::present("player.skipCredits"),
                    "the paused chrome");
                shot("chrome");
                // The subtitle page marks the subtitle that shows, not 关闭字幕.
                const std::string mark = " [data-symbol=\"checkmark\"]";
                page::pressInPlayerChrome(browser, "player.option.subtitle", page::present("player.options.subtitles"),
                                          "the subtitle page");
                shot("subtitles");
                see(browser,
                    "document.querySelector('[data-testid^=\"player.options.stream.\"]" + mark + "')!==null&&" +
                        "document.querySelector('" + byID("player.options.subtitleOff") + mark + "')===null",
                    "the subtitle that shows marked in its page");
                closePage("player.options.subtitles");
                // Every other page, the information and the routes, each photographed and closed.
                for (const auto& [button, panel] :
                     std::vector<std::pair<std::string, std::string>>{{"player.option.variant", "player.optionPopover"},
                                                                      {"player.option.audio", "player.options.audio"},
                                                                      {"player.option.rate", "player.optionPopover"},
                                                                      {"player.option.aspect", "player.optionPopover"},
                                                                      {"player.option.chapter", "player.optionPopover"},
                                                                      {"player.option.episode",
                                                                       "player.options.episodes"},
                                                                      {"player.info", "player.options.information"},
                                                                      {"player.route", "player.route.popover"}}) {
                    page::pressInPlayerChrome(browser, button, page::present(panel), button);
                    shot(button.substr(std::string("player.").size()));
                    closePage(panel);
                }
                // A speed and a sleep timer chosen: their buttons say so; the timer turned off again.
                page::pressInPlayerChrome(browser, "player.option.rate",
                                          page::present("player.options.compact.playbackRate"), "the speed page");
                browser.click(byID("player.options.rate-1.25×"));
                see(browser, page::shows("player.option.rate", "1.25×"), "the speed chosen on its button");
                const auto chooseSleep = [&](const std::string& choice, const std::string& says) {
                    page::pressInPlayerChrome(browser, "player.option.sleepTimer", page::pageShows(choice),
                                              "the sleep timer's menu");
                    if (!pressButtonSaying(browser, "document", choice))
                        throw std::runtime_error("no " + choice + " in the sleep timer's menu");
                    see(browser, page::shows("player.option.sleepTimer", says), "the sleep timer saying " + says);
                };
                chooseSleep("15 分钟", "15m");
                shot("sleep-timer");
                chooseSleep("关闭定时", "定时");
                // Hidden: a click on the picture. A click within 1.5 s of the app's time after a menu
                // closed closes only the menu and keeps the chrome: the app hears of the close a frame
                // or two after the page (two frames, and the main thread past what came before), and
                // its clock goes past that before each click.
                // (A click just after the pointer brought the chrome keeps it: the person clicks again.)
                see(browser, "!" + page::pageShows("关闭定时"), "the sleep timer's menu closed");
                browser.evaluate("new Promise(r=>requestAnimationFrame(()=>requestAnimationFrame(()=>r(true))))");
                onExecutor(main, [] {});
                for (int click = 0; click < 3 && browser.evaluateBool(page::present("player.controls")); ++click) {
                    modelClock.advance(1500ms);
                    browser.click(Point{cx, screen.height * 0.3});
                    browser.waitFor(page::absent("player.controls"), 2s);
                }
                see(browser, page::absent("player.controls"), "the chrome hidden");
                shot("hidden");
                // The drags: up on the right half (the volume), on the left half (the brightness),
                // across (a seek), each photographed while the finger holds.
                const auto drag = [&](Point from, Point step, const std::string& says, const std::string& state) {
                    browser.mouseDown(from);
                    for (int i = 1; i <= 8; ++i) browser.mouseMoveHeld({from.x + step.x * i, from.y + step.y * i});
                    hudSays(says);
                    shot(state);
                    browser.mouseUp({from.x + step.x * 8, from.y + step.y * 8});
                };
                drag({cx + quarter, cy - 100}, {0, 20}, "音量 ", "volume");
                drag({cx - quarter, cy - 100}, {0, 20}, "亮度 ", "brightness");
                drag({cx - 100, cy}, {20, 0}, "快进 ", "seek");
                // A double tap on the left half: ten seconds back.
                see(browser, elapsedSeconds() + ">=11||!" + page::present("player.elapsed"), "the seek made");
                browser.doubleTap(Point{cx - quarter, cy});
                hudSays("快退 10 秒");
                shot("double-tap");
                // Locked: the chrome goes, a tap shows the unlock button, which unlocks.
                page::pressInPlayerChrome(browser, "player.lockButton", page::present("player.lock"), "the lock");
                see(browser, page::absent("player.controls") + "&&" + page::present("player.unlock"),
                    "the locked player");
                hudSays("播放器已锁定");
                shot("locked");
                if (!stepClockUntil(browser, page::absent("player.unlock"), 15s))
                    throw std::runtime_error("the unlock button never went by itself");
                browser.click(Point{cx, cy});
                see(browser, page::present("player.unlock"), "the unlock button after a tap");
                browser.click(byID("player.unlock"));
                see(browser, page::absent("player.lock") + "&&" + page::present("player.controls"),
                    "the player unlocked");
                hudSays("播放器已解锁");
                shot("unlocked");
                // At the end, the next episode's card counts down; 取消 takes it away.
                pressTimelineAt(browser, 0.85);
                page::pressInPlayerChrome(browser, "player.playPause", playButtonSays("暂停"), "the play");
                see(browser,
                    page::shows("player.nextEpisodeCard", "秒后播放") + "&&" +
                        page::shows("player.nextEpisodeCard", "归航"),
                    "the next episode's card", 60s);
                shot("next-episode");
                browser.click(byID("player.nextEpisode.cancel"));
                see(browser, page::absent("player.nextEpisodeCard"), "the card cancelled");
                closePlayer(browser);
            },
            screen.width, screen.height);
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_TRUE(heardTheStop("look-ep1"));
        opened.close();
        main.runUntilIdle();
    }
}

// A ten-second jump while the next episode's card counts down: the jump's notice stands above the
// card, clear of its text and buttons, on a phone upright and sideways; the card stays where it was.
TEST_F(PlayerScreenEndToEnd, ATenSecondJumpsNoticeStandsClearOfTheNextEpisodesCard) {
    const auto film = MediaFixtures::h264AACFilm("player-e2e-h264-aac-8s.mp4", 8);
    const EmbyMediaItem first = serveTwoEpisodes("jump", film, 80000000LL);
    // The app's clock stands while the boxes are measured: the notice goes 650 ms after it came and
    // the card counts down, both on the app's clock.
    std::atomic<bool> held{false};
    runTheAppOnTheTestClock(&held);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    for (const auto& [width, height] : {std::pair{390, 844}, std::pair{844, 390}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        held = false;
        OpenerWindow opened(model, first);
        const std::string failure = browse(
            opened.host,
            [&](HeadlessChromium& browser) {
                const std::string card = byID("player.nextEpisodeCard"), hud = byID("player.hud");
                const auto boxOf = [](const std::string& selector) {
                    return "(function(){const r=document.querySelector('" + selector +
                           "').getBoundingClientRect();return [r.left,r.top,r.right,r.bottom];})()";
                };
                openAndPlayPast(browser, "0.5");
                // A double tap on the right half: ten seconds on, past the end, where the card comes
                // while the jump's notice still shows. Clear of the chrome's buttons: the right edge,
                // half way down.
                held = true;
                browser.doubleTap(Point{width * 0.92, height * 0.5});
                see(browser,
                    page::shows("player.hud", "快进 10 秒") + "&&" + page::shows("player.nextEpisodeCard", "秒后播放"),
                    "the jump's notice with the next episode's card", 60s);
                page::settle(browser);
                page::screenshot(browser, "player-jump-notice-with-the-next-episode-" + size);
                const json a = browser.evaluate(boxOf(hud)), b = browser.evaluate(boxOf(card));
                const bool apart = a[2].get<double>() <= b[0].get<double>() ||
                                   b[2].get<double>() <= a[0].get<double>() ||
                                   a[3].get<double>() <= b[1].get<double>() || b[3].get<double>() <= a[1].get<double>();
                if (!apart) throw std::runtime_error("the notice " + a.dump() + " lies over the card " + b.dump());
                if (a[1].get<double>() < 0 || a[3].get<double>() > height)
                    throw std::runtime_error("the notice " + a.dump() + " leaves the window");
                // The notice goes by itself; the card stays where it stood.
                held = false;
                see(browser, page::absent("player.hud") + "&&" + page::present("player.nextEpisodeCard"),
                    "the card without the notice");
                const json after = browser.evaluate(boxOf(card));
                for (int k = 0; k < 4; ++k) {
                    if (std::abs(b[k].get<double>() - after[k].get<double>()) > 1)
                        throw std::runtime_error("the card moved from " + b.dump() + " to " + after.dump());
                }
                browser.click(byID("player.nextEpisode.cancel"));
                see(browser, page::absent("player.nextEpisodeCard"), "the card cancelled");
                closePlayer(browser);
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << failure;
        opened.close();
        main.runUntilIdle();
    }
}

// The member presses 下一集 with the episode at its middle, and the server takes its time over the
// next episode's playback answer: meanwhile the bar shows the next episode's times from their start
// (00:00 and no duration yet), not the last episode's time beside an empty duration; once the
// answer comes the next episode plays and its times run on.
TEST_F(PlayerScreenEndToEnd, WhileTheNextEpisodeLoadsTheBarsTimesStartAgain) {
    const auto film = MediaFixtures::h264AACFilm("player-e2e-h264-aac-20s.mp4", 20);
    const EmbyMediaItem first = serveTwoEpisodes("next", film, 200000000LL);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    OpenerWindow opened(model, first);
    const std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        openAndPlayPast(browser, "1");
        showChrome(browser);
        pressTimelineAt(browser, 0.5);
        see(browser, elapsedSeconds() + ">=9&&" + page::shows("player.duration", "00:20"), "the episode at its middle");
        // The next episode's playback answer waits at the server until the walk has read the bar.
        emby.closeGate([](const FakeEmbyRequest& request) { return request.path == "/Items/next-ep2/PlaybackInfo"; });
        page::pressInPlayerChrome(browser, "player.nextEpisode", page::shows("player.title", "潮落"),
                                  "the next episode");
        if (!eventually([&] { return emby.waitingAtGate() > 0; }, 30s))
            throw std::runtime_error("the next episode's playback answer was never asked for");
        showChrome(browser);
        page::see(browser, page::shows("player.elapsed", "00:00") + "&&" + page::shows("player.duration", "--:--"),
                  "the next episode's times from their start while it loads",
                  "[" + page::textOf("player.elapsed") + "," + page::textOf("player.duration") + "]", 10s);
        page::screenshotInPassing(browser, "player-next-episode-loading");
        emby.openGate();
        see(browser, elapsedSeconds() + ">=1&&" + page::shows("player.duration", "00:20"),
            "the next episode playing with its own times", 60s);
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(heardTheStop("next-ep2"));
    opened.close();
    main.runUntilIdle();
}

// The server holds 10 s watched of the second episode: when the first ends, the card's 立即播放
// starts the second from there (the resume history the app read from the server), and the
// server's Start report of it says so; the first, played to its end, starts nowhere but its own.
TEST_F(PlayerScreenEndToEnd, TheNextEpisodeStartsWhereTheServerHoldsTheMembersPosition) {
    const auto film = MediaFixtures::h264AACFilm("player-e2e-h264-aac-20s.mp4", 20);
    const EmbyMediaItem first = serveTwoEpisodes("held", film, 200000000LL, 100000000LL);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    // As the app does once signed in: the continue-watching list read from the server.
    auto refresh = platform::spawn(main, model->refreshResumeHistory());
    runMainUntil([&] { return refresh.isFinished(); }, 30s);
    OpenerWindow opened(model, first);
    const std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        openAndPlayPast(browser, "1");
        showChrome(browser);
        pressTimelineAt(browser, 0.85);
        see(browser,
            page::shows("player.nextEpisodeCard", "秒后播放") + "&&" + page::shows("player.nextEpisodeCard", "潮落"),
            "the next episode's card at the end of the first", 60s);
        // The second episode's bytes wait at the server until the walk has read its time.
        emby.closeGate(
            [](const FakeEmbyRequest& request) { return request.path.find("held-ep2/stream") != std::string::npos; });
        browser.click(byID("player.nextEpisode.now"));
        see(browser, page::shows("player.title", "潮落"), "the next episode on the screen");
        if (!eventually([&] { return emby.waitingAtGate() > 0; }, 30s))
            throw std::runtime_error("the next episode's file was never asked for");
        showChrome(browser);
        page::see(browser, page::shows("player.elapsed", "00:10"), "the next episode's time at the server's 10 s",
                  "[" + page::textOf("player.elapsed") + "]", 10s);
        page::screenshotInPassing(browser, "player-next-episode-resumed");
        emby.openGate();
        see(browser, pictureTime() + ">=9.5&&" + elapsedSeconds() + ">=10", "the next episode playing on from 10 s",
            60s);
        closePlayer(browser);
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(heardTheStop("held-ep2"));
    const auto told2 = reports("held-ep2");
    ASSERT_FALSE(told2.empty());
    EXPECT_EQ(told2.front().event, "Start") << told(told2);
    EXPECT_GE(told2.front().milliseconds, 10000) << told(told2);
    const auto told1 = reports("held-ep1");
    ASSERT_FALSE(told1.empty());
    EXPECT_LT(told1.front().milliseconds, 1000) << told(told1);
    opened.close();
    main.runUntilIdle();
}

// A film whose file was cut short after its index (its bytes end at half of the 40 s the index
// names, as a download stopped part-way leaves it): the member sees the failure's alert with what
// broke, not the picture standing under "正在缓冲…" for ever at the cut while the engine asked for
// the missing part again and again; its 关闭 closes the player, and the server hears the Stop.
TEST_F(PlayerScreenEndToEnd, AFilmWhoseFileIsCutShortShowsTheFailureNotAnEndlessWait) {
    const auto whole = MediaFixtures::h264AACFilm("player-e2e-h264-aac-40s.mp4", 40);
    const auto cut = MediaFixtures::directory() / "player-e2e-h264-aac-40s-cut-at-half.mp4";
    {
        std::ifstream in(whole, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto part = MediaFixtures::directory() / ("player-e2e-cut-" + std::to_string(::getpid()) + ".part");
        std::ofstream(part, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        std::filesystem::rename(part, cut);  // whole, for copies of the suite that run at once
    }
    const EmbyMediaItem item = serve("film-cut-short", cut, "mp4", "video/mp4");
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    OpenerWindow opened(model, item);
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        pressTheOpener(browser);
        see(browser,
            page::pageShows("无法播放") + "&&" + page::pageShows("Source ends before its declared duration") + "&&" +
                page::present("player.alert.close"),
            "the failure's alert naming the file's early end", 90s);
        page::screenshotInPassing(browser, "player-cut-short-alert");
        browser.click(byID("player.alert.close"));
        see(browser, page::absent("player.screen"), "the player closed from the alert");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(heardTheStop("film-cut-short")) << told(reports("film-cut-short"));
    opened.close();
    main.runUntilIdle();
}

// A film whose middle third is damaged (its bytes zeroed, as a bad disk or a broken copy leaves
// them): it plays up to the damage; there the window's element fails, and the engine revives the
// item at that place a bounded number of times, each revive failing there again, whether the
// element said it played before it failed or not. It then rebuilds the film on its own decoders,
// which the app refuses for an Emby film: the member sees the failure's alert saying the software
// fallback was blocked, never the picture standing still under the chrome with no word, nor the
// film going on in software. The timeline keeps the film's 20 s while the item is revived (the
// element read its damaged item as 26 s long); 关闭 closes the player, and the server hears the Stop.
TEST_F(PlayerScreenEndToEnd, AFilmDamagedInItsMiddleShowsTheFailureNotAStillPicture) {
    const auto whole = MediaFixtures::h264AACFilm("player-e2e-h264-aac-20s.mp4", 20);
    const auto damaged = MediaFixtures::directory() / "player-e2e-h264-aac-20s-middle-zeroed.mp4";
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 3),
                  bytes.begin() + static_cast<std::ptrdiff_t>(2 * bytes.size() / 3), '\0');
        const auto part = MediaFixtures::directory() / ("player-e2e-zeroed-" + std::to_string(::getpid()) + ".part");
        std::ofstream(part, std::ios::binary) << bytes;
        std::filesystem::rename(part, damaged);  // whole, for copies of the suite that run at once
    }
    const EmbyMediaItem item = serve("film-damaged", damaged, "mp4", "video/mp4");
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    OpenerWindow opened(model, item);
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        openAndPlayPast(browser, "1");
        // Every end the timeline shows from now on, read at each of the page's frames.
        browser.evaluate("(function(){const seen=window.damagedFilmEnds=new Set();function look(){const e=" +
                         page::element("player.duration") +
                         ";if(e)seen.add(e.textContent);requestAnimationFrame(look);}requestAnimationFrame(look);})()");
        see(browser,
            page::pageShows("无法播放") + "&&" + page::pageShows("已阻止软件视频解码回退") + "&&" +
                page::present("player.alert.close"),
            "the failure's alert saying the software fallback was blocked", 90s);
        const json ends = browser.evaluate("[...window.damagedFilmEnds]");
        EXPECT_TRUE(std::find(ends.begin(), ends.end(), json("00:20")) != ends.end()) << ends.dump();
        for (const auto& end : ends) EXPECT_TRUE(end == "00:20" || end == "--:--") << ends.dump();
        page::screenshotInPassing(browser, "player-damaged-alert");
        browser.click(byID("player.alert.close"));
        see(browser, page::absent("player.screen"), "the player closed from the alert");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(heardTheStop("film-damaged")) << told(reports("film-damaged"));
    opened.close();
    main.runUntilIdle();
}

// A phone held sideways (932 x 430): the option buttons stand in one row; out of the browser's
// fullscreen, Esc on the locked player unlocks it and leaves it open; a finger's drags change the
// volume and seek; a subtitle file chosen shows its line above the bottom's safe area with the
// notice of its cues. An item the server cannot stream shows 无法播放 with 重试 and 关闭, and 关闭
// closes the player. Each state photographed.
TEST_F(PlayerScreenEndToEnd, SidewaysAPhonesRowTheLockTheFingersASubtitleFileAndTheFailure) {
    const EmbyMediaItem item = serveH264Film("film-sideways", 40);
    emby.addItem(
        json{{"Id", "film-broken"},
             {"Name", "E2E broken"},
             {"Type", "Movie"},
             {"Container", "mp4"},
             {"RunTimeTicks", 300000000LL},
             {"MediaSources", json::array({json{{"Id", "ms-broken"},
                                                {"Container", "mp4"},
                                                {"SupportsDirectPlay", true},
                                                {"DirectStreamUrl", "/videos/film-broken/stream.mp4?Static=true"}}})}});
    EmbyMediaItem broken;
    broken.id = "film-broken";
    broken.name = "E2E broken";
    broken.type = "Movie";
    const auto subtitleFile = MediaFixtures::text("player-e2e-external.srt",
                                                  "1\n00:00:00,000 --> 00:00:59,000\n外挂的一句字幕\n\n");
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    {
        OpenerWindow opened(model, item);
        std::string failure = browse(
            opened.host,
            [&](HeadlessChromium& browser) {
                const auto shot = [&](const std::string& state) {
                    page::screenshotInPassing(browser, "player-sideways-" + state);
                };
                openAndPlayPast(browser, "1");
                showChrome(browser);
                // One row: every option button's top within two points of the first's.
                const std::string tops =
                    "JSON.stringify([...document.querySelectorAll('[data-testid^=\"player.option.\"]')].map(e=>"
                    "Math.round(e.getBoundingClientRect().top)))";
                see(browser, "document.querySelectorAll('[data-testid^=\"player.option.\"]').length>=7",
                    "the option buttons");
                const json seenTops = json::parse(browser.evaluateString(tops));
                for (const auto& top : seenTops)
                    if (std::abs(top.get<double>() - seenTops.front().get<double>()) > 2)
                        throw std::runtime_error("the option buttons in more than one row: " + seenTops.dump());
                shot("chrome");
                // Out of the browser's fullscreen (which takes Esc itself), locked, Esc unlocks.
                page::pressInPlayerChrome(browser, "player.fullscreen",
                                          page::present("player.fullscreen") + "&&" +
                                              page::element("player.fullscreen") +
                                              ".getAttribute('aria-label')==='全屏'",
                                          "the normal layout");
                page::pressInPlayerChrome(browser, "player.lockButton", page::present("player.lock"), "the lock");
                shot("locked");
                browser.pressKey("Escape");
                see(browser, page::absent("player.lock") + "&&" + page::present("player.screen"),
                    "the player unlocked and still open");
                see(browser, page::shows("player.hud", "播放器已解锁"), "the unlock's notice");
                // A finger: up on the right half, then across.
                const auto swipe = [&](Point from, Point step, const std::string& says, const std::string& state) {
                    browser.touchDown(from);
                    for (int i = 1; i <= 8; ++i) browser.touchMove({from.x + step.x * i, from.y + step.y * i});
                    see(browser, page::shows("player.hud", says), "the bubble saying " + says);
                    shot(state);
                    browser.touchUp();
                };
                swipe({700, 300}, {0, -20}, "音量 ", "volume");
                swipe({300, 200}, {20, 0}, "快进 ", "seek");
                // A subtitle file: its line, above the bottom's safe area, and the count of its cues.
                page::pressInPlayerChrome(browser, "player.option.subtitle", page::present("player.options.subtitles"),
                                          "the subtitle page");
                browser.click(byID("player.options.externalSubtitle"));
                see(browser, page::present("player.subtitleImporter.file"), "the subtitle importer");
                shot("importer");
                browser.chooseFile(page::control("player.subtitleImporter.file"), subtitleFile);
                see(browser, page::shows("player.externalSubtitle", "外挂的一句字幕"), "the file's line", 20s);
                see(browser, page::shows("player.hud", "外挂字幕已载入（1 条）"), "the notice of its cue");
                shot("external-subtitle");
                const double lineBottom = browser.evaluateNumber(page::element("player.externalSubtitle") +
                                                                 ".getBoundingClientRect().bottom");
                if (lineBottom > 430 - 64)
                    throw std::runtime_error("the subtitle line stood " + std::to_string(430 - lineBottom) +
                                             " points above the bottom, under 64");
                closePlayer(browser);
            },
            932, 430);
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_TRUE(heardTheStop("film-sideways"));
        opened.close();
        main.runUntilIdle();
    }
    OpenerWindow opened(model, broken);
    std::string failure = browse(opened.host, [&](HeadlessChromium& browser) {
        pressTheOpener(browser);
        see(browser,
            page::pageShows("无法播放") + "&&" + page::present("player.alert.retry") + "&&" +
                page::present("player.alert.close"),
            "the failure's alert", 60s);
        page::screenshotInPassing(browser, "player-failure-alert");
        browser.click(byID("player.alert.close"));
        see(browser, page::absent("player.screen"), "the player closed from the alert");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    opened.close();
    main.runUntilIdle();
}

// A film of two sound tracks and three chapters of its own, on a phone held sideways (844 x 390)
// and on a tablet (1024 x 768): the chapter page lists the film's chapters at their starts and one
// pressed moves the picture there; the audio page marks the track that plays, and the other one
// pressed is the engine's (the server hears its change with its index) while the picture rolls on,
// marked when the page opens again; a speed pressed is the picture's pace.
TEST_F(PlayerScreenEndToEnd, TheChaptersTheSoundTracksAndTheSpeedOfItsPagesReachThePlayingFilm) {
    const auto chapters = MediaFixtures::text("player-e2e-chapters.ffmeta",
                                              ";FFMETADATA1\n"
                                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=8000\ntitle=出港\n"
                                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=8000\nEND=14000\ntitle=风浪\n"
                                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=14000\nEND=20000\ntitle=归航\n");
    namespace ff = ffmpeg_fixture;
    const ff::Arguments args = ff::joined(
        ff::patternAndTone("testsrc2", "320x240"),
        ff::Arguments{"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000", "-i", chapters.string(), "-t", "20"},
        ff::videoThenAudio(), ff::Arguments{"-map", "2:a", "-map_metadata", "3", "-map_chapters", "3"}, h264Video(),
        ff::Arguments{"-c:a", "aac", "-ac", "2", "-metadata:s:a:0", "language=chi", "-metadata:s:a:0", "title=国语",
                      "-metadata:s:a:1", "language=eng", "-metadata:s:a:1", "title=English"});
    const auto film = MediaFixtures::make("player-e2e-two-tracks-chapters-20s.mkv", args);
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    struct Screen {
        int width, height;
        std::string name;
    };
    for (const Screen& screen : {Screen{844, 390, "sideways"}, Screen{1024, 768, "tablet"}}) {
        SCOPED_TRACE(screen.name);
        const std::string id = "film-tracks-" + screen.name;
        const EmbyMediaItem item = serve(id, film, "mkv", "video/x-matroska");
        OpenerWindow opened(model, item);
        std::string failure = browse(
            opened.host,
            [&](HeadlessChromium& browser) {
                const auto shot = [&](const std::string& state) {
                    page::screenshotInPassing(browser, "player-pages-" + screen.name + "-" + state);
                };
                const std::string mark = " [data-symbol=\"checkmark\"]";
                const auto marked = [&](const std::string& row) {
                    return "document.querySelector('" + byID(row) + mark + "')!==null";
                };
                openAndPlayPast(browser, "1", "the picture moving", 90s);
                // The chapters, each at its start; paused, only the chapter's press moves the picture.
                page::pressInPlayerChrome(browser, "player.playPause", playButtonSays("播放"), "the pause");
                page::pressInPlayerChrome(browser, "player.option.chapter",
                                          page::present("player.options.compact.chapter"), "the chapter page");
                see(browser,
                    page::shows("player.options.compact.chapter", "出港") + "&&" +
                        page::shows("player.options.compact.chapter", "风浪") + "&&" +
                        page::shows("player.options.compact.chapter", "00:14"),
                    "the film's chapters at their starts");
                shot("chapters");
                if (!pressButtonSaying(browser, page::element("player.options.compact.chapter"), "归航00:14"))
                    throw std::runtime_error("no chapter 归航 to press");
                see(browser, page::absent("player.options.compact.chapter"), "the chapter page closed");
                see(browser, pictureTime() + ">=13.5&&" + pictureTime() + "<16&&" + elapsedSeconds() + ">=14",
                    "the picture and the time at the chapter", 60s);
                page::pressInPlayerChrome(browser, "player.playPause", playButtonSays("暂停"), "the play");
                // The sound tracks: the one that plays marked, the other pressed.
                page::pressInPlayerChrome(browser, "player.option.audio", page::present("player.options.audio"),
                                          "the audio page");
                see(browser, page::pageShows("国语") + "&&" + page::pageShows("English"), "both sound tracks");
                shot("audio");
                const std::string rows = "[...document.querySelectorAll('[data-testid^=\"player.options.stream.\"]')]";
                const json ids = browser.evaluate(rows + ".map(e=>e.dataset.testid)");
                if (!ids.is_array() || ids.size() != 2) throw std::runtime_error("audio rows: " + ids.dump());
                if (!browser.evaluateBool(marked(ids[0].get<std::string>())))
                    throw std::runtime_error("the playing sound track is not marked in its page");
                const std::string second = ids[1].get<std::string>();
                browser.click(byID(second));
                see(browser, page::absent("player.options.audio"), "the audio page closed");
                const double changedAt = browser.evaluateNumber(pictureTime());
                see(browser, pictureTime() + ">" + std::to_string(changedAt + 2), "the picture rolling on", 90s);
                see(browser, page::absent("player.loading"), "no preparing notice over the rolling picture", 20s);
                page::pressInPlayerChrome(browser, "player.option.audio", page::present("player.options.audio"),
                                          "the audio page again");
                see(browser, marked(second) + "&&!" + marked(ids[0].get<std::string>()),
                    "the chosen sound track marked");
                shot("audio-chosen");
                if (!pressButtonSaying(browser, page::element("player.options.audio"), "完成"))
                    throw std::runtime_error("no 完成 on the audio page");
                see(browser, page::absent("player.options.audio"), "the audio page closed again");
                // A speed: the picture goes at it.
                page::pressInPlayerChrome(browser, "player.option.rate",
                                          page::present("player.options.compact.playbackRate"), "the speed page");
                browser.click(byID("player.options.rate-1.5×"));
                see(browser, page::shows("player.option.rate", "1.5×"), "the speed on its button");
                closePlayer(browser);
            },
            screen.width, screen.height);
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_TRUE(heardTheStop(id));
        // The server heard the sound track's change with the chosen track.
        bool heardTrack = false;
        for (const auto& request : emby.requests()) {
            if (request.method != "POST" || !request.path.starts_with("/Sessions/Playing/Progress")) continue;
            const json body = request.jsonBody();
            if (body.value("ItemId", "") == id && body.value("EventName", "") == "AudioTrackChange")
                heardTrack = body.value("AudioStreamIndex", -1) >= 0;
        }
        EXPECT_TRUE(heardTrack) << told(reports(id));
        opened.close();
        main.runUntilIdle();
    }
}

// On a phone upright (390 x 844) the subtitle page's position slider, moved from the keyboard,
// moves the film's own subtitle on the picture: up at its right end (300), down at its left end
// (-100), its value beside it.
TEST_F(PlayerScreenEndToEnd, TheSubtitlePositionOfItsPageMovesTheFilmsSubtitle) {
    const auto subtitles = MediaFixtures::text("player-e2e-position.srt",
                                               "1\n00:00:00,300 --> 00:00:40,000\n灯塔下的一句\n\n");
    const auto film = subtitledFilm("player-e2e-position-40s.mkv", "640x360", 40, subtitles, "srt", h264Video(),
                                    {"-metadata:s:s:0", "language=chi", "-metadata:s:s:0", "title=简体中文"});
    const EmbyMediaItem item = serve("film-position", film, "mkv", "video/x-matroska");
    auto model = signedInModel();
    ASSERT_TRUE(model->hasSession());
    OpenerWindow opened(model, item);
    std::vector<double> bottoms;
    std::string failure = browse(
        opened.host,
        [&](HeadlessChromium& browser) {
            const std::string cue = "document.querySelector('[data-testid^=\"subtitle.text.\"]')";
            const std::string slider = "player.options.subtitleMargin";
            const auto cueBottom = [&] { return browser.evaluateNumber(cue + ".getBoundingClientRect().bottom"); };
            const auto press = [&](const std::string& key, const std::string& value) {
                browser.pressKey(key);
                see(browser, page::shows("player.options.subtitles", value), "the position at " + value);
            };
            openAndPlayPast(browser, "1", "the picture moving", 90s);
            see(browser, cue + "!==null", "the film's subtitle, chosen by the start", 60s);
            bottoms.push_back(cueBottom());
            page::pressInPlayerChrome(browser, "player.option.subtitle", page::present("player.options.subtitles"),
                                      "the subtitle page");
            browser.click(browser.centreOf(page::control(slider)));
            see(browser, "document.activeElement&&" + page::element(slider) + ".contains(document.activeElement)",
                "the position slider focused");
            press("End", "300");
            if (!browser.waitFor(cue + "!==null&&" + cue + ".getBoundingClientRect().bottom<" +
                                     std::to_string(bottoms[0] - 60),
                                 30s))
                throw std::runtime_error("the subtitle stood at " + std::to_string(cueBottom()) + ", first at " +
                                         std::to_string(bottoms[0]) + "; the page: " +
                                         browser.evaluateString(page::textOf("player.options.subtitles")));
            bottoms.push_back(cueBottom());
            page::screenshotInPassing(browser, "player-subtitle-position-up");
            press("Home", "-100");
            see(browser, cue + "!==null&&" + cue + ".getBoundingClientRect().bottom>" + std::to_string(bottoms[0] + 20),
                "the subtitle moved down");
            bottoms.push_back(cueBottom());
            page::screenshotInPassing(browser, "player-subtitle-position-down");
            closePlayer(browser);
        },
        390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(model->preferences->subtitleMargin, -100);
    ASSERT_TRUE(heardTheStop("film-position"));
    opened.close();
    main.runUntilIdle();
}

}  // namespace
}  // namespace varnu::testing
