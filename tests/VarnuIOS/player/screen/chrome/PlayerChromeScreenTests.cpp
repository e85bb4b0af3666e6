// The player's chrome on a real screen: the controls' state machine on a ManualClock (auto-hide,
// notices, lock, sleep timer, the timeline's edit), and in Chromium with real input: mouse movement
// shows the controls and they hide after the delay, a drag on the timeline to 60 % seeks there, the
// space bar plays and pauses, a double click enters the browser's fullscreen and Esc leaves it (or
// cancels it before the browser has entered it, the player staying), and the lock overlay swallows
// clicks and keys until it is unlocked, and a picture in picture that cannot start says why over
// the player.
//
// The screen runs with a scriptable engine; the chrome's layers are laid out as the screen's layout
// lays them (backdrop, volume host, gesture surface, controls, lock overlay, bubble).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Platform/AVFoundation/AVPictureInPictureController.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/player/screen/PlayerGestureSurface.h"
#include "VarnuIOS/player/screen/SystemPlayerHost.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"

namespace player_chrome_screen_tests {

using namespace varnu;
using namespace std::chrono_literals;
using platform::ui::Node;
using varnu::testing::FakePlaybackEngine;
using varnu::testing::HeadlessChromium;
using varnu::testing::Point;

namespace {

// The screen with the chrome's layers in the layout's order.
class ChromeTestPlayer : public EmbyPlayerView {
public:
    explicit ChromeTestPlayer(EmbyMediaItem item) : EmbyPlayerView(std::move(item), std::nullopt, false, false) {}

    Node body() override {
        using namespace platform::ui;
        auto controller = activeController();
        const VarnuPlaybackSnapshot snapshot = controller ? observe(controller->snapshot).get()
                                                          : VarnuPlaybackSnapshot{};
        observe(gestureState->hud);
        std::vector<Node> layers;
        layers.push_back(Fill(Color::black()).ignoresSafeArea());
        layers.push_back(systemVolumeLayer());
        if (!controlsLocked.get() && snapshot.isSessionReady) layers.push_back(gestureLayer());
        if (!controlsLocked.get() && (showControls.get() || !snapshot.hasFirstFrame))
            layers.push_back(controlsOverlay());
        if (controlsLocked.get()) layers.push_back(lockOverlay());
        layers.push_back(gestureHUDOverlay());  // also the window's keys and fullscreen
        // As the player's own page does, the window going ends the chrome's waits (the controls'
        // auto-hide, the notices, the sleep timer): asleep on the test's clock, they would keep the
        // screen and outlive the test.
        Node page = ZStack(std::move(layers));
        std::weak_ptr<EmbyPlayerView> screen = self();
        page.onDisappear([screen] {
            if (auto shown = screen.lock()) shown->leavePlayerPresentation();
        });
        return page;
    }
};

class PlayerChromeScreen : public varnu::testing::EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        HalvexPlaybackController::setEngineFactory([] { return std::make_unique<FakePlaybackEngine>(); });
        makeModel();
        EmbyMediaItem item;
        item.id = "film-1";
        item.name = "The Quiet Harbor";
        item.type = "Movie";
        player = std::make_shared<ChromeTestPlayer>(item);
        window = std::make_unique<platform::ui::Window>(platform::ui::ViewNode(player, "ChromeTestPlayer"));
        window->environmentObject(model);
        settle();
    }
    void TearDown() override {
        window.reset();
        player.reset();
        settle();
        HalvexPlaybackController::setEngineFactory(nullptr);
        EmbyModelTest::TearDown();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            platform::mainExecutor().runUntilIdle();
            executor.runUntilIdle();
        }
    }
    // Lets the tasks just started begin their waits, then moves the clock.
    void advance(std::chrono::milliseconds by) {
        settle();
        clock.advance(by);
        settle();
    }
    FakePlaybackEngine& engine() { return *dynamic_cast<FakePlaybackEngine*>(player->activeEngine()); }
    // The engine shows its first frame of a ten-minute item, playing.
    void firstFrame(bool playing = true) {
        auto& e = engine();
        e.ready = true;
        e.firstFrame = true;
        e.length = 600;
        e.stateValue = playing ? halvex::PlaybackState::playing() : halvex::PlaybackState::paused();
        showSnapshot();
        e.calls.clear();
    }
    // The controller reads the engine again and the screen shows that snapshot, as its snapshot
    // handler does while playback runs.
    void showSnapshot() {
        player->activeController()->refreshSnapshot();
        player->handlePlaybackSnapshot(player->activeController()->snapshot.get());
        settle();
    }
    bool hudShows(const std::string& text) const {
        const auto& hud = player->gestureState->hud.get();
        return hud && hud->text == text;
    }

    std::shared_ptr<ChromeTestPlayer> player;
    std::unique_ptr<platform::ui::Window> window;
};

TEST_F(PlayerChromeScreen, BeforeTheFirstFrameTapsKeepTheControlsAndNothingHidesThem) {
    player->toggleControls();
    player->toggleControls();
    EXPECT_TRUE(player->showControls.get());
    EXPECT_FALSE(player->autoHideTask.get());
    player->restartControlsAutoHide();
    EXPECT_FALSE(player->autoHideTask.get());
    // The first frame of a film playing arms the hide of the controls the start showed.
    firstFrame();
    EXPECT_TRUE(player->autoHideTask.get());
    advance(4999ms);
    EXPECT_TRUE(player->showControls.get());
    advance(1ms);
    EXPECT_FALSE(player->showControls.get());
    // A tap then shows them and arms 5 s again; a further snapshot arms nothing by itself.
    player->toggleControls();
    EXPECT_TRUE(player->showControls.get());
    showSnapshot();
    advance(4999ms);
    EXPECT_TRUE(player->showControls.get());
    advance(1ms);
    EXPECT_FALSE(player->showControls.get());
}

TEST_F(PlayerChromeScreen, APausedStartKeepsItsControlsAtTheFirstFrame) {
    firstFrame(false);
    EXPECT_FALSE(player->autoHideTask.get());
    advance(6s);
    EXPECT_TRUE(player->showControls.get());
}

TEST_F(PlayerChromeScreen, AnOpenPageOrTheInformationKeepsTheControls) {
    firstFrame();
    player->restartControlsAutoHide();
    player->openOptionPage(PlayerOptionPage::audio);  // cancels the pending hide
    advance(6s);
    EXPECT_TRUE(player->showControls.get());
    player->restartControlsAutoHide();
    EXPECT_FALSE(player->autoHideTask.get());
    player->dismissOptionPage();
    // A page opened while a hide is pending: the hide wakes and leaves the controls.
    player->optionPage = PlayerOptionPage::chapter;
    advance(5s);
    EXPECT_TRUE(player->showControls.get());
    player->optionPage = std::nullopt;
    player->showMediaInformation = true;
    player->restartControlsAutoHide();
    EXPECT_FALSE(player->autoHideTask.get());
}

TEST_F(PlayerChromeScreen, NoticesClearAfter650MillisecondsUnlessAGestureRuns) {
    firstFrame();
    player->showToast(PlayerGestureHUD{"timer", "one"});
    advance(400ms);
    player->showToast(PlayerGestureHUD{"timer", "two"});
    advance(400ms);
    EXPECT_TRUE(hudShows("two"));  // the second replaced the first and has its own 0.65 s
    advance(250ms);
    EXPECT_FALSE(player->gestureState->hud.get());
    // During a gesture the bubble stays; it goes 0.65 s after the gesture ends, which re-arms the hide.
    player->gestureState->mode = PlayerGestureMode::volume;
    player->showToast(PlayerGestureHUD{"speaker.wave.2.fill", "音量 40%"});
    advance(2s);
    EXPECT_TRUE(hudShows("音量 40%"));
    player->finishGesture();
    EXPECT_FALSE(player->gestureState->mode.get());
    advance(649ms);
    EXPECT_TRUE(hudShows("音量 40%"));
    advance(1ms);
    EXPECT_FALSE(player->gestureState->hud.get());
    EXPECT_TRUE(player->autoHideTask.get());
    player->showToast(PlayerGestureHUD{"timer", "three"});
    player->showToast(std::nullopt);
    EXPECT_FALSE(player->gestureState->hud.get());
    EXPECT_FALSE(player->gestureHUDTask.get());
}

TEST_F(PlayerChromeScreen, LockingShowsItsNoticeAndTheUnlockControlHidesAfterFiveSeconds) {
    firstFrame();
    player->setControlsLocked(true);
    EXPECT_FALSE(player->showControls.get());
    EXPECT_TRUE(player->unlockControlVisible.get());
    EXPECT_EQ(player->gestureState->hud.get(), (PlayerGestureHUD{"lock.fill", "播放器已锁定"}));
    player->toggleControls();  // taps belong to the lock overlay
    EXPECT_FALSE(player->showControls.get());
    advance(5s);
    EXPECT_FALSE(player->unlockControlVisible.get());
    player->revealUnlockControl();
    EXPECT_TRUE(player->unlockControlVisible.get());
    player->handleDismissAttempt();  // the close button and the guard unlock instead of closing
    EXPECT_FALSE(player->controlsLocked.get());
    EXPECT_FALSE(player->closing.get());
    EXPECT_TRUE(player->showControls.get());
    EXPECT_FALSE(player->unlockControlVisible.get());
    EXPECT_EQ(player->gestureState->hud.get(), (PlayerGestureHUD{"lock.open.fill", "播放器已解锁"}));
    EXPECT_TRUE(player->autoHideTask.get());
    player->routeSwitching = true;
    player->handleDismissAttempt();
    EXPECT_FALSE(player->closing.get());
}

TEST_F(PlayerChromeScreen, TheSleepTimerPausesOnceAndOnlyForTheMinutesItWasArmedWith) {
    firstFrame();
    player->setSleepTimer(-3);
    EXPECT_EQ(player->sleepTimerMinutes.get(), 0);
    EXPECT_FALSE(player->sleepTimerTask.get());
    player->setSleepTimer(15);
    advance(10min);
    player->setSleepTimer(30);  // re-armed: the first timer is gone
    advance(10min);
    EXPECT_EQ(engine().calls.size(), 0u);
    advance(20min);
    EXPECT_EQ(engine().calls, std::vector<std::string>{"pause"});
    EXPECT_TRUE(hudShows("定时结束"));
    EXPECT_EQ(player->sleepTimerMinutes.get(), 0);
    EXPECT_TRUE(player->showControls.get());
}

TEST_F(PlayerChromeScreen, ATimelineEditPreviewsAndSeeksOnceWhenItEnds) {
    firstFrame();
    // The engine stands at 30 s; the screen shows what its snapshot says.
    engine().time = 30;
    showSnapshot();
    player->timelineEditingChanged(true);
    EXPECT_EQ(player->timelinePreviewMilliseconds.get(), 30'000);
    auto value = player->timelineValueBinding();
    value.set(123'456.6);
    EXPECT_EQ(player->timelinePreviewMilliseconds.get(), 123'457);
    value.set(9e9);
    EXPECT_EQ(player->timelinePreviewMilliseconds.get(), 600'000);
    EXPECT_DOUBLE_EQ(value.get(), 600'000);
    EXPECT_EQ(player->playbackPositionMilliseconds.get(), 30'000);  // no seek while dragging
    player->timelineEditingChanged(false);
    EXPECT_EQ(player->playbackPositionMilliseconds.get(), 600'000);
    EXPECT_FALSE(player->timelineEditing.get());
    EXPECT_FALSE(player->timelinePreviewMilliseconds.get());
    EXPECT_TRUE(player->autoHideTask.get());
}

TEST_F(PlayerChromeScreen, ScrubStillsAreAskedOneAtATimeAndTheNewestPositionWins) {
    firstFrame();
    platform::ManualClock gate;
    engine().stillGate = &gate;
    player->timelineEditingChanged(true);
    settle();
    EXPECT_EQ(engine().stillRequests, std::vector<double>{0.0});
    // The member drags on while the engine decodes the first still; the screen goes on meanwhile.
    auto value = player->timelineValueBinding();
    for (double at : {100'000.0, 200'000.0, 300'000.0}) value.set(at);
    player->toggleControls();
    settle();
    EXPECT_EQ(engine().stillRequests, std::vector<double>{0.0});
    EXPECT_FALSE(player->timelinePreviewStill.get());
    // The first still arrives and shows; then only the newest position is asked for.
    ASSERT_TRUE(gate.waitForPendingTimers(1));
    gate.advance(std::chrono::hours(1));
    ASSERT_TRUE(varnu::testing::eventually([&] { return player->timelinePreviewStill.get() != nullptr; },
                                           std::chrono::seconds(10), [&] { settle(); }));
    EXPECT_EQ(player->timelinePreviewStill.get()->mimeType, "image/png");
    EXPECT_EQ(engine().stillRequests, (std::vector<double>{0.0, 300.0}));
    // The drag ends before that still comes: it is never shown, and the bubble has none.
    player->timelineEditingChanged(false);
    EXPECT_FALSE(player->timelinePreviewStill.get());
    ASSERT_TRUE(gate.waitForPendingTimers(1));
    gate.advance(std::chrono::hours(1));
    ASSERT_TRUE(varnu::testing::eventually([&] { return !player->timelineStillLoading.get(); },
                                           std::chrono::seconds(10), [&] { settle(); }));
    EXPECT_FALSE(player->timelinePreviewStill.get());
    EXPECT_EQ(engine().stillRequests.size(), 2u);
}

TEST_F(PlayerChromeScreen, PlayPauseSetsThePreferredRateFirstAndDoesNothingDuringASwitch) {
    firstFrame(/*playing=*/false);
    auto preference = player->preference.get();
    preference.playbackRate = 1.5f;
    player->preference = preference;
    player->togglePlayback();
    EXPECT_EQ(engine().calls, (std::vector<std::string>{"rate 1.500000", "play"}));
    player->routeSwitching = true;
    player->togglePlayback();
    EXPECT_EQ(engine().calls.size(), 2u);
}

TEST_F(PlayerChromeScreen, AStallKeepsThePauseButtonAndHoldsTheTimeWithThePicture) {
    firstFrame();
    engine().time = 42;
    showSnapshot();
    EXPECT_FALSE(player->isWaitingForData());
    EXPECT_EQ(player->currentPositionMilliseconds(), 42000);
    // The server stops sending: the engine still plays for the member, and waits. Its clock may
    // run on; the picture, and the time shown with it, stay.
    struct Wait {
        bool buffering;
        halvex::PlaybackPhase phase;
    } waits[] = {{true, halvex::PlaybackPhase::rebuffering()},
                 {false, halvex::PlaybackPhase::stalled(true)},
                 {false, halvex::PlaybackPhase::stalled(false)}};
    for (const auto& wait : waits) {
        engine().buffering = wait.buffering;
        engine().phaseValue = wait.phase;
        engine().time = 43;
        showSnapshot();
        engine().time = 47;
        showSnapshot();
        EXPECT_TRUE(player->isWaitingForData()) << phaseLabel(wait.phase);
        EXPECT_TRUE(player->wantsPlayback());
        // The reports' "actively playing" stays the engine's own reading (playing, not buffering).
        EXPECT_EQ(player->isActivelyPlaying(), !wait.buffering);
        EXPECT_EQ(player->currentPositionMilliseconds(), 42000) << phaseLabel(wait.phase);
        // Data again: the time follows the picture once more.
        engine().buffering = false;
        engine().phaseValue = halvex::PlaybackPhase::playing();
        engine().time = 42;
        showSnapshot();
        EXPECT_FALSE(player->isWaitingForData());
    }
    engine().time = 48;
    showSnapshot();
    EXPECT_EQ(player->currentPositionMilliseconds(), 48000);

    // The engine seeks by itself to get the stalled player going: still the same wait, at the
    // same time. A member's seek during a wait ends it: the time is the seek's.
    engine().buffering = true;
    engine().phaseValue = halvex::PlaybackPhase::rebuffering();
    engine().time = 48.5;
    showSnapshot();
    EXPECT_TRUE(player->isWaitingForData());
    engine().seeking = true;
    engine().phaseValue = halvex::PlaybackPhase::seeking();
    engine().time = 44;
    showSnapshot();
    EXPECT_TRUE(player->isWaitingForData());
    EXPECT_EQ(player->currentPositionMilliseconds(), 48000);
    player->seek(20000, "Seek");
    showSnapshot();
    EXPECT_FALSE(player->isWaitingForData());
    engine().seeking = false;
    engine().buffering = false;
    engine().phaseValue = halvex::PlaybackPhase::playing();
    engine().time = 20;
    showSnapshot();
    EXPECT_EQ(player->currentPositionMilliseconds(), 20000);

    // A press during a wait is the member's pause, as the button showed.
    engine().buffering = true;
    engine().phaseValue = halvex::PlaybackPhase::rebuffering();
    showSnapshot();
    engine().calls.clear();
    player->togglePlayback();
    EXPECT_EQ(engine().calls, (std::vector<std::string>{"pause"}));
    // A member's pause is no wait.
    engine().buffering = false;
    engine().stateValue = halvex::PlaybackState::paused();
    engine().phaseValue = halvex::PlaybackPhase::stalled(true);
    showSnapshot();
    EXPECT_FALSE(player->isWaitingForData());
    EXPECT_FALSE(player->wantsPlayback());
}

// ---- in Chromium ----------------------------------------------------------------------------

class PlayerChromeInBrowser : public PlayerChromeScreen {
protected:
    void SetUp() override {
        PlayerChromeScreen::SetUp();
        host = std::make_unique<platform::ui::WindowHost>(*window,
                                                          platform::ui::WindowHost::Options{.title = "Player"});
        host->start();
        firstFrame();
    }
    void TearDown() override {
        host->stop();
        host.reset();
        PlayerChromeScreen::TearDown();
    }
    // Runs `person` in Chromium (a landscape window, unless `width` × `height` says otherwise)
    // while this thread runs the executors.
    template <class Person>
    void browse(Person person, int width = 900, int height = 500) {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        std::atomic<bool> done{false};
        std::string failure;
        std::thread thread([&] {
            try {
                HeadlessChromium browser(width, height);
                browser.open(host->url());
                // The page's markup can show before its script runs: both, before the person acts.
                if (!browser.waitFor("document.querySelector('[data-testid=\"player.controls\"]')!==null&&"
                                     "window.varnuWindow!==undefined")) {
                    throw std::runtime_error("the controls never showed");
                }
                person(browser);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done = true;
        });
        while (!done) {
            platform::mainExecutor().runUntil([&] { return done.load(); }, std::chrono::milliseconds(20));
            executor.runUntilIdle();
        }
        thread.join();
        settle();
        ASSERT_TRUE(failure.empty()) << failure;
    }
    // Runs `job` on the window's executor from the browser's thread and waits for it.
    void onWindow(std::function<void()> job) {
        std::atomic<bool> ran{false};
        platform::mainExecutor().enqueue(platform::Job([&] {
            job();
            ran = true;
        }));
        while (!ran) std::this_thread::yield();
    }
    // Waits until everything the person did has reached the window and what it started (tasks
    // spawned by the events) has begun: the page has nothing unsent, then two rounds on the window.
    void quiet(HeadlessChromium& browser) {
        see(browser, "window.varnuWindow.unsent===0", "the page's events sent");
        onWindow([] {});
        onWindow([] {});
    }
    // Moves the screen's clock once the window has heard everything.
    void advanceLater(HeadlessChromium& browser, std::chrono::milliseconds by) {
        quiet(browser);
        onWindow([&] { clock.advance(by); });
    }
    static void see(HeadlessChromium& browser, const std::string& condition, const std::string& what) {
        if (!browser.waitFor(condition)) throw std::runtime_error("never saw " + what);
    }
    // The timeline's track in the page: a point at a fraction of it, on its middle line.
    struct Track {
        double left = 0, length = 0, y = 0;
        Point at(double fraction) const { return {left + fraction * length, y}; }
    };
    Track timeline(HeadlessChromium& browser) {
        see(browser, present("player.timeline"), "the timeline");
        // The window has heard the page's size and the page shows the layout made for it. The first
        // body is laid out for the window's size before any report (a phone's width: a short
        // timeline, centred in its room), and the page reports its size after its first layout,
        // which on a busy machine can come after the first body shows with nothing left unsent.
        const std::string rootSize =
            "(function(){const r=document.getElementById('root').getBoundingClientRect();"
            "return [Math.round(r.width),Math.round(r.height)];})()";
        std::string seen;
        const bool heard = varnu::testing::eventually(
            [&] {
                const auto size = browser.evaluate(rootSize);
                bool same = false;
                onWindow([&] {
                    const auto& metrics = window->metrics();
                    same = window->metricsMeasured() && metrics.width == size[0].get<double>() &&
                           metrics.height == size[1].get<double>();
                    seen = size.dump() + " against the window's " + std::to_string(metrics.width) + "x" +
                           std::to_string(metrics.height);
                });
                return same;
            },
            20s);
        if (!heard) throw std::runtime_error("the window never heard the page's size: the page is " + seen);
        quiet(browser);
        see(browser, "window.varnuWindow.version>=" + std::to_string(host->version()), "the window's last update");
        // In one look: the parts of a box read apart can come from two layouts.
        const auto box = browser.evaluate(
            "(function(){const r=document.querySelector('[data-testid=\"player.timeline\"]').getBoundingClientRect();"
            "return [r.left,r.width,r.top+r.height/2];})()");
        return {box[0].get<double>() + 8, box[1].get<double>() - 16, box[2].get<double>()};
    }
    static std::string elapsedNear(const std::string& a, const std::string& b) {
        const std::string text = "document.querySelector('[data-testid=\"player.elapsed\"]').textContent";
        return text + ".startsWith('" + a + "')||" + text + ".startsWith('" + b + "')";
    }
    // What the screen's snapshot handler does while playback runs: the controller reads the engine
    // and the screen shows it (this screen stands in for the real one, without its handler).
    void showSnapshotFrom(HeadlessChromium& browser) {
        quiet(browser);
        onWindow([&] {
            player->activeController()->refreshSnapshot();
            player->handlePlaybackSnapshot(player->activeController()->snapshot.get());
        });
    }
    static std::string present(const std::string& id) {
        return "document.querySelector('[data-testid=\"" + id + "\"]')!==null";
    }
    static std::string absent(const std::string& id) {
        return "document.querySelector('[data-testid=\"" + id + "\"]')===null";
    }

    std::unique_ptr<platform::ui::WindowHost> host;
};

TEST_F(PlayerChromeInBrowser, MouseMovementShowsTheControlsAndTheyHideAfterFiveSecondsWithThePointer) {
    browse([&](HeadlessChromium& browser) {
        Point middle{450, 230};
        browser.mouseMove(middle);
        browser.mouseMove({middle.x + 20, middle.y + 5});
        // The movement armed the hide; five seconds on the screen's clock later the controls go.
        see(browser, "true", "the page");
        // The person keeps moving, a point further every 200 ms, until the hide is armed.
        auto nextMove = std::chrono::steady_clock::now() + 200ms;
        double drift = 0;
        const bool armed = varnu::testing::eventually(
            [&] {
                bool now = false;
                onWindow([&] { now = player->autoHideTask.get().has_value(); });
                return now;
            },
            16s,
            [&] {
                if (std::chrono::steady_clock::now() < nextMove) return;
                nextMove += 200ms;
                browser.mouseMove({middle.x + 20 + ++drift, middle.y + 5});
            });
        if (!armed) {
            throw std::runtime_error("the mouse movement armed no hide; pointer reports " +
                                     browser.evaluateString("String(window.varnuWindow.pointer.sent)") +
                                     "; under the pointer: " +
                                     browser.evaluateString("(function(){let e=document.elementFromPoint(470,235);"
                                                            "let s='';for(;e&&s.length<900;e=e.parentElement)"
                                                            "s+=e.tagName+'.'+e.className+'['+(e.dataset.testid||'')+"
                                                            "(e.dataset.pointer?' pointer':'')+'] ';return s})()"));
        }
        // The pointer goes with them: a member's mouse leaves no arrow over the film (what the
        // browser draws at a point is the cursor of what takes the pointer there).
        const auto pointerAt = [](Point at) {
            return "getComputedStyle(document.elementFromPoint(" + std::to_string(at.x) + "," + std::to_string(at.y) +
                   ")).cursor";
        };
        advanceLater(browser, 4900ms);
        see(browser, present("player.controls"), "the controls still there at 4.9 s");
        see(browser, pointerAt(middle) + "!=='none'", "the pointer shown with the controls");
        advanceLater(browser, 100ms);
        see(browser, absent("player.controls"), "the controls hidden");
        see(browser, pointerAt(middle) + "==='none'", "the pointer hidden with the controls");
        browser.mouseMove({middle.x - 40, middle.y});
        see(browser, present("player.controls"), "the controls back on movement");
        see(browser, pointerAt(middle) + "!=='none'", "the pointer back with the controls");
    });
}

// A mouse resting on the controls keeps them: the play button and the timeline in the bottom bar,
// a button of the top bar. Moving on over the picture arms the five seconds again.
TEST_F(PlayerChromeInBrowser, ControlsStayWhileTheMouseRestsOnThemAndHideFiveSecondsAfterItMovesOverThePicture) {
    browse([&](HeadlessChromium& browser) {
        const Point picture{450, 230};
        const auto heard = [&](const std::string& what, const std::function<bool()>& holds) {
            if (!varnu::testing::eventually(
                    [&] {
                        bool now = false;
                        onWindow([&] { now = holds(); });
                        return now;
                    },
                    10s))
                throw std::runtime_error("the window never heard " + what);
        };
        for (const std::string control : {"player.playPause", "player.timeline", "player.info"}) {
            browser.mouseMove(picture);
            browser.mouseMove({picture.x + 3, picture.y});
            see(browser, present("player.controls") + "&&" + present(control), control + " shown");
            const auto box = browser.evaluate(
                "(function(){const r=document.querySelector('[data-testid=\"" + control +
                "\"]').getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()");
            const Point on{box[0].get<double>(), box[1].get<double>()};
            browser.mouseMove({on.x - 3, on.y});
            browser.mouseMove(on);
            heard("the pointer over " + control, [&] { return player->pointerOverControls.get(); });
            // Resting there well past the five seconds, the controls stay.
            advanceLater(browser, 6s);
            advanceLater(browser, 6s);
            see(browser, "window.varnuWindow.version>=" + std::to_string(host->version()), "the window's last update");
            bool shown = false;
            onWindow([&] { shown = player->showControls.get(); });
            if (!shown || !browser.evaluateBool(present("player.controls")))
                throw std::runtime_error("the controls hid under the pointer resting on " + control);
            // Moved over the picture, the hide is armed again and comes five seconds later.
            browser.mouseMove(picture);
            browser.mouseMove({picture.x + 3, picture.y});
            heard("the pointer leave " + control,
                  [&] { return !player->pointerOverControls.get() && player->autoHideTask.get().has_value(); });
            advanceLater(browser, 4900ms);
            see(browser, present("player.controls"), "the controls still there at 4.9 s after leaving " + control);
            advanceLater(browser, 100ms);
            see(browser, absent("player.controls"), "the controls hidden after leaving " + control);
        }
        // Out of the window from over a control: the five seconds run again from there.
        browser.mouseMove(picture);
        browser.mouseMove({picture.x + 3, picture.y});
        see(browser, present("player.playPause"), "the play button shown");
        const Point play = browser.centreOf("[data-testid=\"player.playPause\"]");
        browser.mouseMove({play.x - 3, play.y});
        browser.mouseMove(play);
        heard("the pointer over the play button", [&] { return player->pointerOverControls.get(); });
        browser.mouseMove({-40, -40});
        heard("the pointer leave the window",
              [&] { return !player->pointerOverControls.get() && player->autoHideTask.get().has_value(); });
        advanceLater(browser, 5s);
        see(browser, absent("player.controls"), "the controls hidden 5 s after the pointer left the window");
    });
}

TEST_F(PlayerChromeInBrowser, TheTitleStaysClearOfTheButtonsAndTheTimelineSitsInItsRow) {
    browse([&](HeadlessChromium& browser) {
        browser.mouseMove({450, 230});
        browser.mouseMove({470, 235});
        see(browser, present("player.controls") + "&&" + present("player.title"), "the controls");
        // In the phone-wide column the bar's buttons leave no room for a title between them.
        const std::string overlaps = browser.evaluateString(
            "(function(){const box=id=>{const e=document.querySelector('[data-testid=\"'+id+'\"]');"
            "return e?e.getBoundingClientRect():null;};const t=box('player.title');let out=[];"
            "for(const id of ['player.close','player.lockButton','player.airplay','player.pip','player.route',"
            "'player.info']){const b=box(id);if(b&&b.width>0&&t.left<b.right&&b.left<t.right&&t.top<b.bottom&&"
            "b.top<t.bottom)out.push(id);}return out.join(',');})()");
        EXPECT_EQ(overlaps, "") << "the title runs under these buttons";
        // The timeline is in the row of the play button and the times, not above it.
        const auto middle = [&](const std::string& id) {
            const std::string box = "document.querySelector('[data-testid=\"" + id + "\"]').getBoundingClientRect()";
            return browser.evaluateNumber(box + ".top+" + box + ".height/2");
        };
        see(browser, present("player.timeline") + "&&" + present("player.playPause"), "the bottom bar");
        EXPECT_NEAR(middle("player.timeline"), middle("player.playPause"), 4);
        EXPECT_NEAR(middle("player.elapsed"), middle("player.playPause"), 4);
    });
}

TEST_F(PlayerChromeInBrowser, DraggingTheTimelineToSixtyPercentSeeksThereOnRelease) {
    browse([&](HeadlessChromium& browser) {
        const Track track = timeline(browser);
        browser.drag(track.at(0.2), track.at(0.6), 10);
        quiet(browser);
        showSnapshotFrom(browser);
        if (!browser.waitFor(elapsedNear("06:0", "05:5"))) {
            throw std::runtime_error(
                "never saw the elapsed time at 60 % of the track measured at " + std::to_string(track.left) + "+" +
                std::to_string(track.length) + "; the page shows " +
                browser
                    .evaluate("(function(){const r=document.querySelector('[data-testid=\"player.timeline\"]')"
                              ".getBoundingClientRect();return {left:r.left,width:r.width,elapsed:document."
                              "querySelector('[data-testid=\"player.elapsed\"]').textContent};})()")
                    .dump());
        }
    });
    EXPECT_NEAR(static_cast<double>(player->playbackPositionMilliseconds.get()), 360'000, 6'000);
    EXPECT_FALSE(player->timelineEditing.get());
}

// The same by a finger on a phone on its side: the thumb follows it along the track and the film
// seeks where it is lifted, once.
TEST_F(PlayerChromeInBrowser, AFingerDraggingTheTimelineToSixtyPercentSeeksThereWhenLifted) {
    browse(
        [&](HeadlessChromium& browser) {
            const Track track = timeline(browser);
            browser.swipe(track.at(0.2), track.at(0.6), 12);
            quiet(browser);
            showSnapshotFrom(browser);
            see(browser, elapsedNear("06:0", "05:5"), "the elapsed time at 60 % of the track");
            varnu::testing::page::screenshot(browser, "player-finger-timeline");
        },
        932, 430);
    EXPECT_NEAR(static_cast<double>(player->playbackPositionMilliseconds.get()), 360'000, 6'000);
    EXPECT_FALSE(player->timelineEditing.get());
    EXPECT_EQ(engine().calls.size(), 1u);  // one seek, when the finger lifted
}

// A person who drags slowly: the page redraws the timeline (its bubble appears, the played bar and
// the elapsed time follow the preview) between the moves, and the drag ends where it was released.
TEST_F(PlayerChromeInBrowser, ASlowDragWithRedrawsBetweenItsMovesSeeksWhereItEnds) {
    browse([&](HeadlessChromium& browser) {
        const Track track = timeline(browser);
        browser.mouseDown(track.at(0.2));
        see(browser, present("player.timeline.bubble"), "the time bubble of the drag");
        for (double f : {0.3, 0.4, 0.5, 0.6}) {
            browser.mouseMoveHeld(track.at(f));
            quiet(browser);
        }
        see(browser, elapsedNear("06:0", "05:5"), "the preview at 60 % while dragging");
        browser.mouseUp(track.at(0.6));
        quiet(browser);
        see(browser, absent("player.timeline.bubble"), "the bubble gone after the release");
    });
    EXPECT_NEAR(static_cast<double>(player->playbackPositionMilliseconds.get()), 360'000, 6'000);
    EXPECT_FALSE(player->timelineEditing.get());
    EXPECT_EQ(engine().calls.size(), 1u);  // one seek, when the drag ended
}

// What the member sees under the held pointer: the thumb and the end of the played bar stand where
// the pointer is, at every point of the track, and the drawn track ends inside the timeline's box.
TEST_F(PlayerChromeInBrowser, TheThumbStaysUnderTheDraggingPointerAlongTheWholeTrack) {
    browse([&](HeadlessChromium& browser) {
        const Track track = timeline(browser);
        const std::string drawn =
            "(function(){const box=id=>document.querySelector('[data-testid=\"'+id+'\"]').getBoundingClientRect();"
            "const t=box('player.timeline.thumb'),p=box('player.timeline.played'),s=box('player.timeline');"
            "return [(t.left+t.right)/2,p.right,s.right];})()";
        browser.mouseDown(track.at(0.1));
        see(browser, present("player.timeline.bubble"), "the time bubble of the drag");
        for (double f : {0.1, 0.5, 1.0, 0.9}) {
            const Point at = track.at(f);
            browser.mouseMoveHeld(at);
            quiet(browser);
            // The move's redraw reaches the page after the window has heard it: wait for the thumb
            // under the pointer (a thumb that stands elsewhere waits out the limit and the checks
            // below say where it stands), then read.
            browser.waitFor("Math.abs(" + drawn + "[0]-" + std::to_string(at.x) + ")<1.5", 5s);
            varnu::testing::page::settle(browser);
            const auto seen = browser.evaluate(drawn);
            EXPECT_NEAR(seen[0].get<double>(), at.x, 1.5) << "the thumb's centre at " << f << " of the track";
            EXPECT_NEAR(seen[1].get<double>(), at.x, 1.5) << "the played bar's end at " << f << " of the track";
            EXPECT_LE(seen[1].get<double>(), seen[2].get<double>() + 0.5) << "the track inside the timeline";
        }
        browser.mouseUp(track.at(0.9));
        quiet(browser);
    });
    EXPECT_NEAR(static_cast<double>(player->playbackPositionMilliseconds.get()), 540'000, 6'000);
}

TEST_F(PlayerChromeInBrowser, TheSpaceBarPlaysAndPauses) {
    browse([&](HeadlessChromium& browser) {
        // Each press toggles: the engine hears the opposite of what it is doing.
        auto pressAndHear = [&](const char* expected, halvex::PlaybackState after) {
            browser.pressKey(" ");
            const bool heard = varnu::testing::eventually(
                [&] {
                    bool now = false;
                    onWindow([&] {
                        now = !engine().calls.empty() && engine().calls.back() == expected;
                        if (now) {
                            engine().stateValue = after;
                            player->activeController()->refreshSnapshot();
                            player->handlePlaybackSnapshot(player->activeController()->snapshot.get());
                        }
                    });
                    return now;
                },
                20s);
            if (!heard) {
                std::string calls;
                onWindow([&] {
                    for (const auto& c : engine().calls) calls += c + ";";
                });
                throw std::runtime_error(std::string("space did not ") + expected + "; the engine heard: " + calls);
            }
            quiet(browser);
        };
        // The page has the node that takes the keys and has handed over what it had to say.
        see(browser, "document.querySelector('[data-keys~=\"Space\"]')!==null", "the node that takes the keys");
        quiet(browser);
        pressAndHear("pause", halvex::PlaybackState::paused());
        pressAndHear("play", halvex::PlaybackState::playing());
        pressAndHear("pause", halvex::PlaybackState::paused());
    });
}

// The mouse's double click on the picture is a double tap: it jumps ten seconds back on the left
// half and forward on the right, with the bubble saying so, and asks for no fullscreen (the F key
// and the fullscreen button do; Esc then leaves it, as a browser does, and the player hears so).
TEST_F(PlayerChromeInBrowser, AMouseDoubleClickJumpsTenSecondsAndAsksForNoFullscreen) {
    const std::string hud = "(document.querySelector('[data-testid=\"player.hud\"]')||{}).textContent";
    browse([&](HeadlessChromium& browser) {
        onWindow([&] {
            player->showControls = false;
            engine().time = 120;
            player->activeController()->refreshSnapshot();
            player->handlePlaybackSnapshot(player->activeController()->snapshot.get());
        });
        see(browser, absent("player.controls"), "the picture alone");
        const struct {
            double x;
            const char* said;
            std::int64_t to;
        } jumps[] = {{200, "快退 10 秒", 110'000}, {700, "快进 10 秒", 130'000}};  // (the engine stands at 120 s)
        for (const auto& jump : jumps) {
            browser.doubleClick({jump.x, 250});
            see(browser, hud + "==='" + jump.said + "'", std::string("the bubble of ") + jump.said);
            quiet(browser);
            std::int64_t at = 0;
            onWindow([&] { at = player->playbackPositionMilliseconds.get(); });
            if (at != jump.to) throw std::runtime_error(std::string(jump.said) + " went to " + std::to_string(at));
            if (!browser.evaluateBool("document.fullscreenElement===null&&!window.varnuWindow.fullscreen.requested"))
                throw std::runtime_error(std::string("the double click of ") + jump.said + " asked for fullscreen");
        }
        browser.pressKey("f");
        see(browser, "document.fullscreenElement!==null", "fullscreen");
        browser.pressKey("Escape");
        see(browser, "document.fullscreenElement===null&&!window.varnuWindow.fullscreen.requested", "fullscreen left");
        quiet(browser);
    });
    EXPECT_FALSE(player->playerFullscreen.get());
    // The double clicks were no single clicks: they did not toggle the controls on.
    EXPECT_FALSE(player->showControls.get() && player->autoHideTask.get() == std::nullopt);
}

// The mouse's double click is the one the browser counts, by the system's double-click time: a
// slow one, 450 ms from press to press, jumps too (also heard after its first click's single tap
// has shown the controls), and two clicks it counts as two are two single ones.
TEST_F(PlayerChromeInBrowser, ASlowDoubleClickJumpsAndTwoSlowClicksToggleTheControls) {
    struct Case {
        const char* what;
        int secondClickCount;
        bool heardAfterTheFirstTap;  // the page hears the second click once the first one's tap has gone
        bool jumps;
    };
    const Case cases[] = {
        {"a slow double click", 2, false, true},
        {"a slow double click heard after its first click's tap", 2, true, true},
        {"two slow clicks of their own", 1, false, false},
    };
    browse([&](HeadlessChromium& browser) {
        for (const Case& c : cases) {
            onWindow([&] {
                player->showControls = false;
                player->showToast(std::nullopt);
                engine().time = 120;
                player->activeController()->refreshSnapshot();
                player->handlePlaybackSnapshot(player->activeController()->snapshot.get());
            });
            see(browser, absent("player.controls") + "&&" + absent("player.hud"),
                std::string("the picture alone before ") + c.what);
            const std::string taps = "window.varnuWindow.pointer.taps";
            const int before = static_cast<int>(browser.evaluateNumber(taps));
            std::function<void()> between;
            if (c.heardAfterTheFirstTap) {
                between = [&] {
                    see(browser, taps + "===" + std::to_string(before + 1) + "&&" + present("player.controls"),
                        std::string("the controls shown by the first click of ") + c.what);
                };
            }
            browser.clickTwice({700, 250}, 450ms, c.secondClickCount, between);
            if (c.jumps) {
                see(browser, "(document.querySelector('[data-testid=\"player.hud\"]')||{}).textContent==='快进 10 秒'",
                    std::string("the jump of ") + c.what);
            } else {
                see(browser, taps + "===" + std::to_string(before + 2), std::string("the two taps of ") + c.what);
            }
            quiet(browser);
            bool full = true, shown = true;
            std::int64_t at = 0;
            onWindow([&] {
                full = player->playerFullscreen.get();
                shown = player->showControls.get();
                at = player->playbackPositionMilliseconds.get();
            });
            if (full) throw std::runtime_error(std::string("the player full screen after ") + c.what);
            if (!browser.evaluateBool("document.fullscreenElement===null&&!window.varnuWindow.fullscreen.requested"))
                throw std::runtime_error(std::string("fullscreen asked for by ") + c.what);
            if (at != (c.jumps ? 130'000 : 120'000))
                throw std::runtime_error(std::string("the player stood at ") + std::to_string(at) + " ms after " +
                                         c.what);
            if (c.jumps) continue;
            // Shown by the first click, hidden by the second.
            if (shown) throw std::runtime_error(std::string("the controls shown after ") + c.what);
        }
    });
}

// On the phone, a finger on the picture: a double tap jumps ten seconds back on the left half and
// forward on the right with the bubble saying so (and enters no fullscreen), a sideways drag scrubs and seeks where it is lifted, an upward drag on the right
// half raises the volume and a downward one on the left lowers the brightness; a single tap shows
// or hides the controls.
TEST_F(PlayerChromeInBrowser, AFingersDoubleTapJumpsTenSecondsAndItsDragsScrubAndChangeTheVolume) {
    browse(
        [&](HeadlessChromium& browser) {
            onWindow([&] {
                playerScreenBrightness() = 1.0f;
                player->showControls = false;
                engine().time = 120;
                player->activeController()->refreshSnapshot();
                player->handlePlaybackSnapshot(player->activeController()->snapshot.get());
            });
            see(browser, absent("player.controls"), "the picture alone");
            const std::string hud = "(document.querySelector('[data-testid=\"player.hud\"]')||{}).textContent";
            browser.doubleTap({100, 466});
            see(browser, hud + "==='快退 10 秒'", "the bubble of the jump back");
            quiet(browser);
            std::int64_t at = 0;
            onWindow([&] { at = player->playbackPositionMilliseconds.get(); });
            if (at != 110'000) throw std::runtime_error("the jump back went to " + std::to_string(at));
            browser.doubleTap({330, 466});
            see(browser, hud + "==='快进 10 秒'", "the bubble of the jump forward");
            quiet(browser);
            onWindow([&] { at = player->playbackPositionMilliseconds.get(); });
            if (at != 130'000) throw std::runtime_error("the jump forward went to " + std::to_string(at));
            if (browser.evaluateBool("document.fullscreenElement!==null"))
                throw std::runtime_error("a finger's double tap entered fullscreen");
            onWindow([&] { engine().time = 130; });
            // A quarter of the picture's width forward: a quarter of ten minutes. The bubble follows
            // the finger; what it says once the finger is at rest is the whole drag's (a look at it
            // while the finger is still on its way catches a shorter one, and a busy page shows
            // each of those for only a moment).
            const double wide = browser
                                    .evaluate(
                                        "document.querySelector('[data-testid=\"player.gestures\"]')."
                                        "getBoundingClientRect().width")
                                    .get<double>();
            browser.swipe({100, 600}, {100 + wide / 4, 600}, 10);
            see(browser, "/^快进 02:(29|30) · 04:[34]/.test(" + hud + ")", "the scrub's bubble");
            quiet(browser);
            onWindow([&] { at = player->playbackPositionMilliseconds.get(); });
            if (at < 270'000 || at > 290'000) throw std::runtime_error("the scrub went to " + std::to_string(at));
            browser.swipe({330, 700}, {330, 500}, 10);
            see(browser, hud + ".startsWith('音量 ')", "the volume's bubble");
            quiet(browser);
            // Down on the left half: the brightness falls by the share of the height travelled.
            browser.swipe({100, 300}, {100, 300 + 932 / 4.0}, 10);
            see(browser, hud + ".startsWith('亮度 ')", "the brightness's bubble");
            quiet(browser);
            float level = 1;
            onWindow([&] { level = playerScreenBrightness().get(); });
            if (level > 0.85f || level < 0.65f)
                throw std::runtime_error("the drag left the brightness at " + std::to_string(level));
            // A single tap shows or hides the controls, once the double tap's interval has passed.
            for (int i = 0; i < 2; ++i) {
                const bool shown = browser.evaluateBool(present("player.controls"));
                browser.tap(Point{215, 160});
                see(browser, shown ? absent("player.controls") : present("player.controls"),
                    shown ? "the controls hidden by a tap" : "the controls shown by a tap");
                quiet(browser);
            }
            varnu::testing::page::screenshot(browser, "player-finger-volume");
            quiet(browser);
        },
        430, 932);
    EXPECT_FALSE(player->playerFullscreen.get());
    bool volume = false;
    for (const auto& call : engine().calls) volume = volume || call.starts_with("volume ");
    EXPECT_TRUE(volume) << "the drag set no volume";
}

// The F key enters the browser's fullscreen and leaves it again, typed with the shift key or caps
// lock too, and the fullscreen button's label follows.
TEST_F(PlayerChromeInBrowser, TheFKeyEntersAndLeavesFullscreen) {
    browse([&](HeadlessChromium& browser) {
        const std::string label =
            "document.querySelector('[data-testid=\"player.fullscreen\"]').getAttribute('aria-label')";
        see(browser, "document.querySelector('[data-keys~=\"f\"]')!==null", "the node that takes the keys");
        for (const char* key : {"f", "F"}) {
            browser.pressKey(key);
            see(browser, "document.fullscreenElement!==null&&" + label + "==='退出全屏'",
                std::string("fullscreen entered by ") + key);
            browser.pressKey(key);
            see(browser,
                "document.fullscreenElement===null&&!window.varnuWindow.fullscreen.requested&&" + label + "==='全屏'",
                std::string("fullscreen left by ") + key);
            quiet(browser);
            bool out = false;
            onWindow([&] { out = !player->playerFullscreen.get() && !player->closing.get(); });
            if (!out) throw std::runtime_error(std::string("the player still full screen after ") + key);
        }
    });
    EXPECT_TRUE(engine().calls.empty());
}

// Esc pressed as the player goes full screen, before the browser has entered it (a window takes a
// moment to fill the screen): the member means "not full screen", not "close the film".
TEST_F(PlayerChromeInBrowser, EscBeforeTheBrowserEntersFullscreenLeavesItAndKeepsThePlayer) {
    browse([&](HeadlessChromium& browser) {
        onWindow([&] { player->showControls = false; });
        see(browser, absent("player.controls"), "the picture alone");
        varnu::testing::page::holdFullscreenRequests(browser);
        browser.pressKey("f");
        see(browser, varnu::testing::page::fullscreenRequestsHeld(1), "the page asking for fullscreen");
        browser.pressKey("Escape");
        quiet(browser);
        bool heard = false;
        onWindow([&] { heard = !player->playerFullscreen.get() && !player->closing.get(); });
        if (!heard) throw std::runtime_error("the player did not hear that fullscreen was left, or closed");
        varnu::testing::page::answerFullscreenRequests(browser, true);
        see(browser,
            "window.__varnuHeldFullscreen.answered===1&&document.fullscreenElement===null&&"
            "!window.varnuWindow.fullscreen.requested",
            "the page out of fullscreen once the browser entered it");
        quiet(browser);
        varnu::testing::page::screenshot(browser, "player-esc-before-fullscreen");
    });
    EXPECT_FALSE(player->playerFullscreen.get());
    EXPECT_FALSE(player->closing.get());
    EXPECT_TRUE(engine().calls.empty());  // nor paused nor stopped
}

TEST_F(PlayerChromeInBrowser, TheLockOverlaySwallowsClicksAndKeysUntilUnlocked) {
    browse([&](HeadlessChromium& browser) {
        const Point play = browser.centreOf("[data-testid=\"player.playPause\"]");
        browser.click("[data-testid=\"player.lockButton\"]");
        see(browser, present("player.lock") + "&&" + absent("player.controls"), "the lock overlay");
        browser.click(play);  // where play/pause was
        browser.pressKey(" ");
        browser.click(Point{450, 250});
        advanceLater(browser, 5s);
        see(browser, absent("player.unlock"), "the unlock button gone after 5 s");
        browser.click(Point{300, 200});
        see(browser, present("player.unlock"), "the unlock button revealed by a click");
        quiet(browser);
        bool untouched = false;
        onWindow([&] { untouched = engine().calls.empty() && player->controlsLocked.get(); });
        if (!untouched) throw std::runtime_error("a click or key reached the player while locked");
        browser.click("[data-testid=\"player.unlock\"]");
        see(browser, absent("player.lock") + "&&" + present("player.controls"), "the player unlocked");
        quiet(browser);
    });
    EXPECT_FALSE(player->controlsLocked.get());
    EXPECT_TRUE(engine().calls.empty());
}

// A mouse's click on the picture: the movement to its point brings the controls up, and the click
// that follows keeps them (it does not hide what the movement just showed); a click on controls the
// member has seen for a while, or a second click, hides them; with the controls hidden and no
// movement, a click shows them.
TEST_F(PlayerChromeInBrowser, AClickRightAfterTheMouseBroughtTheControlsUpKeepsThem) {
    browse([&](HeadlessChromium& browser) {
        const Point picture{450, 240};
        // Clicks at the mouse's place and waits until the window has heard its tap (the page sends
        // the tap once the double-click interval has passed).
        auto clickHeard = [&](const std::string& when) {
            const int taps = static_cast<int>(browser.evaluateNumber("window.varnuWindow.pointer.taps"));
            browser.click(picture);
            see(browser, "window.varnuWindow.pointer.taps>=" + std::to_string(taps + 1), "the click's tap " + when);
            quiet(browser);
        };
        auto controlsShown = [&] {
            bool shown = false;
            onWindow([&] { shown = player->showControls.get(); });
            return shown;
        };
        struct Case {
            const char* what;
            std::chrono::milliseconds seenFor;  // between the movement that showed them and the click
            bool kept;
        };
        for (const Case& c : {Case{"a click at once", 0ms, true}, Case{"a click 0.6 s later", 600ms, true},
                              Case{"a click 2 s later", 2000ms, false}}) {
            onWindow([&] { player->showControls = false; });
            see(browser, absent("player.controls"), std::string("the picture alone before ") + c.what);
            browser.mouseMove({picture.x - 30, picture.y});
            browser.mouseMove(picture);
            see(browser, present("player.controls"), std::string("the controls on movement before ") + c.what);
            if (c.seenFor > 0ms) advanceLater(browser, c.seenFor);
            clickHeard(c.what);
            if (controlsShown() != c.kept)
                throw std::runtime_error(std::string(c.what) + (c.kept ? " hid" : " kept") + " the controls");
        }
        // Shown and clicked again: the click toggles them off, and the next one on.
        onWindow([&] { player->showControls = true; });
        clickHeard("on shown controls");
        if (controlsShown()) throw std::runtime_error("a click on controls shown a while did not hide them");
        see(browser, absent("player.controls"), "the controls hidden by the click");
        clickHeard("on hidden controls");
        if (!controlsShown()) throw std::runtime_error("a click without movement did not show the controls");
        see(browser, present("player.controls"), "the controls shown by the click");
    });
}

// A mouse moving over the controls themselves (the bar's buttons, the timeline, the top bar) moves
// over the picture they float on: the controls stay up while it moves, and hide five seconds after
// it stopped.
TEST_F(PlayerChromeInBrowser, MovingOverTheControlsKeepsThemUp) {
    browse([&](HeadlessChromium& browser) {
        onWindow([&] {
            player->showControls = true;
            player->restartControlsAutoHide();
        });
        for (const char* control : {"player.option.subtitle", "player.timeline", "player.close", "player.playPause"}) {
            see(browser, present(control), std::string("the control ") + control);
            const Point at = browser.centreOf("[data-testid=\"" + std::string(control) + "\"]");
            browser.mouseMove({at.x - 3, at.y});
            browser.mouseMove(at);
            advanceLater(browser, 3s);
            varnu::testing::page::settle(browser);
            quiet(browser);
            if (!browser.evaluateBool(present("player.controls")))
                throw std::runtime_error(std::string("the controls hid under the mouse moving over ") + control);
        }
        // Resting on the last of them, they stay; moved on over the picture, they hide 5 s later.
        advanceLater(browser, 6s);
        varnu::testing::page::settle(browser);
        quiet(browser);
        if (!browser.evaluateBool(present("player.controls")))
            throw std::runtime_error("the controls hid under the mouse resting on the play button");
        browser.mouseMove({450, 230});
        browser.mouseMove({453, 230});
        advanceLater(browser, 4900ms);
        see(browser, present("player.controls"), "the controls 4.9 s after the mouse moved over the picture");
        advanceLater(browser, 100ms);
        see(browser, absent("player.controls"), "the controls hidden 5 s after the mouse moved over the picture");
    });
}

// The sleep-timer menu hangs from the controls: they stay while it is open, however long, and hide
// after their delay once it closes (by Esc, by a choice, or by a click on the picture, which closes
// only the menu).
TEST_F(PlayerChromeInBrowser, TheSleepTimerMenuKeepsTheControlsWhileItIsOpen) {
    browse([&](HeadlessChromium& browser) {
        const std::string menuOpen = "document.querySelector('.ctxmenu:not([hidden])')!==null";
        enum class Close { escape, choice, clickOnThePicture };
        for (Close close : {Close::escape, Close::choice, Close::clickOnThePicture}) {
            const std::string how = close == Close::escape   ? "Esc"
                                    : close == Close::choice ? "a choice"
                                                             : "a click on the picture";
            onWindow([&] {
                player->showControls = true;
                player->restartControlsAutoHide();
            });
            see(browser, present("player.option.sleepTimer"), "the sleep-timer button");
            browser.click("[data-testid=\"player.option.sleepTimer\"]");
            see(browser, menuOpen, "the sleep-timer menu before " + how);
            varnu::testing::page::settle(browser);
            advanceLater(browser, 6s);
            varnu::testing::page::settle(browser);
            quiet(browser);
            if (!browser.evaluateBool(menuOpen + "&&" + present("player.controls")))
                throw std::runtime_error("the controls hid under the open menu (closed next by " + how + ")");
            const int taps = static_cast<int>(browser.evaluateNumber("window.varnuWindow.pointer.taps"));
            if (close == Close::escape) {
                browser.pressKey("Escape");
            } else if (close == Close::choice) {
                browser.click(".ctxmenu:not([hidden]) button:nth-child(3)");  // 30 分钟
            } else {
                browser.click(Point{450, 200});
            }
            see(browser, "!(" + menuOpen + ")", "the menu closed by " + how);
            // The click's tap reaches the window once the double-click interval has passed.
            if (close == Close::clickOnThePicture)
                see(browser, "window.varnuWindow.pointer.taps>=" + std::to_string(taps + 1), "the click's tap");
            varnu::testing::page::settle(browser);
            quiet(browser);
            if (!browser.evaluateBool(present("player.controls")))
                throw std::runtime_error("closing the menu by " + how + " hid the controls");
            if (close != Close::clickOnThePicture) {
                // The mouse rests where it pressed (the menu's button, or its choice over the
                // controls): they stay until it moves on over the picture.
                advanceLater(browser, 6s);
                varnu::testing::page::settle(browser);
                quiet(browser);
                if (!browser.evaluateBool(present("player.controls")))
                    throw std::runtime_error("the controls hid under the mouse resting after " + how);
                browser.mouseMove({450, 200});
                browser.mouseMove({453, 200});
            }
            advanceLater(browser, 5s);
            see(browser, absent("player.controls"), "the controls hidden 5 s after the menu closed by " + how);
        }
        quiet(browser);
    });
    EXPECT_EQ(player->sleepTimerMinutes.get(), 30);
    EXPECT_FALSE(player->sleepTimerMenuShown.get());
}

// The player asked for fullscreen as it opened and the browser has not answered (nor entered it):
// Esc then means "not fullscreen", as in a fullscreen the browser entered: the first press takes
// back the request and leaves what stands open, the next one closes it; the player stays.
TEST_F(PlayerChromeInBrowser, AnEscBeforeTheBrowserAnswersTheFullscreenLeavesItAndTheNextClosesWhatIsOpen) {
    browse([&](HeadlessChromium& browser) {
        varnu::testing::page::holdFullscreenRequests(browser);
        struct Case {
            const char* what;
            const char* control;
            std::string open;
        };
        const Case cases[] = {
            {"the media information", "player.info", "document.querySelector('.layer.Popover')!==null"},
            {"the sleep-timer menu", "player.option.sleepTimer",
             "document.querySelector('.ctxmenu:not([hidden])')!==null"},
        };
        int asked = 0;
        for (const Case& c : cases) {
            onWindow([&] {
                player->playerFullscreen = true;  // as the player's presentation asks when it opens
                player->showControls = true;
            });
            see(browser, varnu::testing::page::fullscreenRequestsHeld(++asked), "the page asking for fullscreen");
            see(browser, present(c.control), std::string("the control of ") + c.what);
            browser.click("[data-testid=\"" + std::string(c.control) + "\"]");
            see(browser, c.open, std::string(c.what) + " open");
            varnu::testing::page::screenshot(browser, std::string("player-esc-pending-open-") + c.control);
            browser.pressKey("Escape");
            quiet(browser);
            bool heard = false;
            onWindow([&] { heard = !player->playerFullscreen.get() && !player->closing.get(); });
            if (!heard)
                throw std::runtime_error(std::string("with ") + c.what +
                                         " open, the player did not hear "
                                         "the fullscreen left, or closed");
            // The browser answers late: the page does not stay in the fullscreen taken back.
            varnu::testing::page::answerFullscreenRequests(browser, true);
            see(browser,
                "document.fullscreenElement===null&&!window.varnuWindow.fullscreen.requested&&"
                "!window.varnuWindow.fullscreen.pending",
                std::string("the page out of fullscreen after ") + c.what);
            quiet(browser);
            if (!browser.evaluateBool(c.open))
                throw std::runtime_error(std::string("the Esc for fullscreen closed ") + c.what);
            browser.pressKey("Escape");
            see(browser, "!(" + c.open + ")", std::string(c.what) + " closed by the next Esc");
            quiet(browser);
        }
        varnu::testing::page::screenshot(browser, "player-esc-pending-closed");
    });
    EXPECT_FALSE(player->playerFullscreen.get());
    EXPECT_FALSE(player->closing.get());
    EXPECT_TRUE(engine().calls.empty());
}

}  // namespace

namespace {

// Picture in picture that cannot start: the person clicks the button and reads why over the
// player; the model's notice carries the same text.
class PlayerPictureInPictureInBrowser : public PlayerChromeInBrowser {
protected:
    void SetUp() override {
        platform::AVPictureInPictureController::setPresenter(nullptr);
        platform::AVPictureInPictureController::setHeadlessSupported(true);  // the button is shown
        PlayerChromeInBrowser::SetUp();
    }
    void TearDown() override {
        PlayerChromeInBrowser::TearDown();
        SystemPlayerHost::outputOf = [](HalvexPlaybackController&) { return SystemPlayerHost::Output{}; };
        platform::AVPictureInPictureController::setHeadlessSupported(false);
    }
    static std::string hudReads(const std::string& text) {
        return "(function(){const e=document.querySelector('[data-testid=\"player.hud\"]');"
               "return e!==null&&e.textContent.includes('" +
               text + "');})()";
    }
};

TEST_F(PlayerPictureInPictureInBrowser, ARefusedStartIsShownOverThePlayer) {
    const std::string notReady = "HalvexEngine 当前输出尚未准备好画中画";
    const std::string unavailable = "当前 HalvexEngine 输出暂不可用画中画";
    browse([&](HeadlessChromium& browser) {
        // The engine offers no output yet: no window can be prepared.
        browser.click("[data-testid=\"player.pip\"]");
        see(browser, hudReads(notReady), "the notice that the output is not ready");
        quiet(browser);
        std::optional<std::string> notice;
        onWindow([&] { notice = *model->noticeMessage; });
        if (notice != notReady) throw std::runtime_error("the model's notice is " + notice.value_or("(none)"));

        // A window over a layer exists, but it cannot start now.
        onWindow([&] {
            auto layer = platform::AVPlayerLayer::make();
            SystemPlayerHost::outputOf = [layer](HalvexPlaybackController&) {
                return SystemPlayerHost::Output{{}, layer};
            };
            player->preparePictureInPicture();
            // The presenter lost its support for a moment: the window is no longer possible.
            platform::AVPictureInPictureController::setHeadlessSupported(false);
            platform::AVPictureInPictureController::supportChanged();
            platform::AVPictureInPictureController::setHeadlessSupported(true);
            player->showCasting = true;
        });
        browser.click("[data-testid=\"player.pip\"]");
        see(browser, hudReads(unavailable), "the notice that picture in picture is unavailable");
        quiet(browser);
    });
    EXPECT_EQ(*model->noticeMessage, std::optional<std::string>(unavailable));
    EXPECT_FALSE(player->systemPlayerHost->isPictureInPictureActive.get());
    EXPECT_TRUE(player->showCasting.get());  // the AirPlay sheet keeps its presentation
}

TEST_F(PlayerChromeInBrowser, AnOptionPageOpensAboveItsButtonAndAPressOutsideClosesIt) {
    browse([&](HeadlessChromium& browser) {
        browser.click("[data-testid=\"player.option.audio\"]");
        see(browser, present("player.optionPopover"), "the audio page");
        quiet(browser);
        bool held = false;
        onWindow([&] { held = player->optionPage.get() == PlayerOptionPage::audio && !player->autoHideTask.get(); });
        if (!held) throw std::runtime_error("the open page did not hold the controls");
        browser.click(Point{450, 150});
        see(browser, absent("player.optionPopover"), "the page closed");
        quiet(browser);
    });
    EXPECT_FALSE(player->optionPage.get());
    EXPECT_TRUE(player->autoHideTask.get());
    EXPECT_TRUE(player->showControls.get());
}

// Esc over an open option page closes the page alone: the player stays, as with any popover.
TEST_F(PlayerChromeInBrowser, EscOverAnOpenOptionPageClosesThePageAndKeepsThePlayer) {
    browse([&](HeadlessChromium& browser) {
        for (const char* control : {"player.option.rate", "player.option.audio", "player.option.subtitle"}) {
            SCOPED_TRACE(control);
            onWindow([&] { player->showControls = true; });
            see(browser, present(control), std::string("the button ") + control);
            browser.click("[data-testid=\"" + std::string(control) + "\"]");
            see(browser, present("player.optionPopover"), std::string("the page of ") + control);
            quiet(browser);
            browser.pressKey("Escape");
            see(browser, absent("player.optionPopover"), std::string("the page of ") + control + " closed by Esc");
            quiet(browser);
            bool stayed = false;
            onWindow([&] { stayed = !player->closing.get() && !player->optionPage.get(); });
            if (!stayed)
                throw std::runtime_error(std::string("Esc over the page of ") + control + " closed the player");
        }
    });
    EXPECT_FALSE(player->closing.get());
}

}  // namespace

}  // namespace player_chrome_screen_tests
