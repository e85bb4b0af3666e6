// The pure rules of the player's chrome: the time text, the gesture surface's taps and drags (mode
// decided once, clamps, the 12-point threshold, cancel and disabled surfaces), the timeline slider's
// geometry and edits, the dismissal guard's throttle on a ManualClock, the volume's clamp, the
// delivery text, and the picture-in-picture host over a headless presenter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/model/SoftwarePiPSource.h"
#include "Platform/AVFoundation/AVPictureInPictureController.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/player/screen/EmbyBufferedTimelineSlider.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/player/screen/PlayerGestureSurface.h"
#include "VarnuIOS/player/screen/PlayerLockOverlay.h"
#include "VarnuIOS/player/screen/SystemPlayerHost.h"
#include "VarnuIOS/player/screen/SystemVolumeController.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"
#include "tests/support/core/Eventually.h"

namespace player_chrome_rules_tests {

using namespace varnu;
using platform::ui::PointerEvent;

namespace {

// Seconds are cut off, not rounded, so 59,999 ms is still 00:59 and 3,599,999 ms still 59:59. The
// hour field appears from 3,600,000 ms on and has at least two digits: 36,061,000 ms is ten hours,
// one minute and one second. A negative time of whatever size reads 00:00.
TEST(PlaybackTimeText, FormatsMinutesBelowAnHourAndHoursFromOneHourUp) {
    struct Case {
        std::int64_t ms;
        const char* text;
    } cases[] = {{0, "00:00"},           {59'999, "00:59"},       {60'000, "01:00"},
                 {3'599'999, "59:59"},   {3'600'000, "01:00:00"}, {36'061'000, "10:01:01"},
                 {-500, "00:00"},        {-999, "00:00"},         {-5'000, "00:00"},
                 {-999'999'999, "00:00"}};
    for (const auto& c : cases) EXPECT_EQ(playbackTimeText(c.ms), c.text) << c.ms;
}

// A surface with every callback recorded.
struct GestureProbe {
    std::shared_ptr<PlayerGestureSurface> surface = std::make_shared<PlayerGestureSurface>();
    // Toggles, begins and ends share one list, so their order can be compared. Seeks, previews and
    // bubbles have lists of their own, and how they interleave with these calls is not recorded.
    std::vector<std::string> calls;
    std::vector<std::int64_t> seeks;
    std::vector<std::optional<std::int64_t>> previews;
    std::vector<std::optional<PlayerGestureHUD>> huds;
    // Real levels lie between 0 and 1, so -1 means that the callback has not run.
    float volume = -1, brightness = -1;

    // The callbacks capture this, so a probe has to stay where it was built; a copy or a move
    // would go on recording into the old object. The two providers return a fixed level whatever
    // the drag reports, so expected levels are counted from the start level.
    GestureProbe(std::int64_t position, std::int64_t duration, float startBrightness = 0.5f, float startVolume = 0.5f) {
        auto& s = *surface;
        s.positionMilliseconds = position;
        s.durationMilliseconds = duration;
        s.brightnessProvider = [startBrightness] { return startBrightness; };
        s.volumeProvider = [startVolume] { return startVolume; };
        s.onToggleControls = [this] { calls.push_back("toggle"); };
        s.onSeekPreview = [this](std::optional<std::int64_t> p) { previews.push_back(p); };
        s.onSeek = [this](std::int64_t t) { seeks.push_back(t); };
        s.onBrightnessChange = [this](float b) { brightness = b; };
        s.onVolumeChange = [this](float v) { volume = v; };
        s.onHUD = [this](std::optional<PlayerGestureHUD> h) { huds.push_back(h); };
        s.onGestureBegan = [this] { calls.push_back("began"); };
        s.onGestureEnded = [this] { calls.push_back("ended"); };
    }
    // A drag as the window reports it: press at (x, y), moves by the given steps, release.
    void drag(double x, double y, std::vector<std::pair<double, double>> moves, bool cancel = false) {
        // The last two numbers are the surface's width and height, 400 by 200. Horizontal drags
        // are measured against the 400 and vertical ones against the 200.
        surface->handlePointer({PointerEvent::Phase::down, x, y, 400, 200});
        // Each step is an offset from the press, not from the step before, so the last entry alone
        // gives the drag's final distance.
        for (auto [dx, dy] : moves) surface->handlePointer({PointerEvent::Phase::move, x + dx, y + dy, 400, 200});
        // The release is reported at the press point, not where the last move ended. A committed
        // scrub therefore has to come from the last move; one computed from the release would show
        // no movement at all.
        surface->handlePointer({cancel ? PointerEvent::Phase::cancel : PointerEvent::Phase::up, x, y, 400, 200});
    }
};

TEST(PlayerGestureSurface, SmallDragsDoNothingAndTheModeIsDecidedOnce) {
    GestureProbe still(0, 100'000);
    // The threshold applies to each axis and has to be exceeded. The last step is about 17 points
    // from the press in a straight line, yet neither axis passes 12, so no gesture begins and no
    // bubble is shown.
    still.drag(100, 100, {{12, 0}, {0, 12}, {-12, 12}});
    EXPECT_TRUE(still.calls.empty());
    EXPECT_TRUE(still.huds.empty());

    // Exactly diagonal is vertical; started on the left it is brightness, and stays so.
    GestureProbe diagonal(0, 100'000);
    // The first step has equal parts and settles the mode as vertical. The second is mostly
    // horizontal, 150 against 40, and would be a scrub if the mode were decided again; only its 40
    // points upwards count.
    diagonal.drag(100, 100, {{20, -20}, {150, -40}});
    EXPECT_EQ(diagonal.calls, (std::vector<std::string>{"began", "ended"}));
    // A normal release leaves the last bubble as the final entry, which is why it can be read
    // after the drag. The assertion stops the test before back() is called on an empty vector.
    ASSERT_FALSE(diagonal.huds.empty());
    EXPECT_EQ(diagonal.huds.back()->symbol, "sun.max.fill");
    EXPECT_FLOAT_EQ(diagonal.brightness, 0.7f);  // 0.5 + 40 / 200
    EXPECT_TRUE(diagonal.seeks.empty());

    // At exactly the middle of the width a vertical drag is the volume.
    GestureProbe middle(0, 100'000);
    // The press at 200 is exactly half of 400. Moving 50 of 200 points down takes a quarter off
    // the level: 0.5 - 0.25 = 0.25.
    middle.drag(200, 100, {{0, 50}});
    EXPECT_FLOAT_EQ(middle.volume, 0.25f);
    EXPECT_EQ(middle.huds.back(), (PlayerGestureHUD{"speaker.wave.2.fill", "音量 25%"}));
}

TEST(PlayerGestureSurface, BrightnessStopsAtOnePercentAndVolumeMutesAtZero) {
    GestureProbe dim(0, 100'000, 0.3f, 0.3f);
    // 500 points down is two and a half heights, which would take 0.3 to -2.2 without the clamp.
    // Brightness stops at 0.01, while the same drag on the right half reaches a true zero.
    dim.drag(10, 10, {{0, 500}});
    EXPECT_FLOAT_EQ(dim.brightness, 0.01f);
    EXPECT_EQ(dim.huds.back(), (PlayerGestureHUD{"sun.max.fill", "亮度 1%"}));
    GestureProbe mute(0, 100'000, 0.3f, 0.3f);
    mute.drag(390, 10, {{0, 500}});
    EXPECT_FLOAT_EQ(mute.volume, 0.0f);
    // The symbol changes to the crossed-out speaker when the level is zero; at 25% above it was
    // the one with waves.
    EXPECT_EQ(mute.huds.back(), (PlayerGestureHUD{"speaker.slash.fill", "音量 0%"}));
}

TEST(PlayerGestureSurface, HorizontalDragsScrubWithinTheDurationAndSeekOnceOnRelease) {
    // A 5-minute item: a full-width drag moves 5 minutes at most, clamped to the end.
    GestureProbe shortItem(60'000, 300'000);
    // The item is shorter than ten minutes, so the full width stands for its 300 s. The first step
    // is a quarter of that, 75 s; the second is the whole of it, and 60 s + 300 s is held to the
    // end at 300 s.
    shortItem.drag(0, 100, {{100, 0}, {400, 0}});
    ASSERT_EQ(shortItem.seeks.size(), 1u);
    EXPECT_EQ(shortItem.seeks[0], 300'000);
    // The first time is the distance dragged, before the clamp, and the second is the clamped
    // target. The position really moves only from 01:00 to 05:00, but the bubble still says 05:00
    // forward.
    EXPECT_EQ(shortItem.huds.back(), (PlayerGestureHUD{"goforward", "快进 05:00 · 05:00"}));
    EXPECT_EQ(shortItem.previews.front(), std::nullopt);  // cleared when recognised
    EXPECT_EQ(shortItem.previews.back(), std::nullopt);   // and after the end
    // A long item: the span is ten minutes, backwards from the start position.
    GestureProbe longItem(3'600'000, 7'200'000);
    longItem.drag(300, 100, {{-100, 0}});
    ASSERT_EQ(longItem.seeks.size(), 1u);
    EXPECT_EQ(longItem.seeks[0], 3'600'000 - 150'000);  // 100 / 400 of 600 s
    // The distance is written without a sign, since the word and the symbol give the direction.
    // The target is 3,450 s, or 57:30, so the hour field is gone although the drag began at one
    // hour.
    EXPECT_EQ(longItem.huds.back()->text, "快退 02:30 · 57:30");
    EXPECT_EQ(longItem.huds.back()->symbol, "gobackward");
}

// A duration of zero leaves nothing to scale a drag by or clamp it to. The gesture is still
// recognised, so whoever listens gets a matched begin and end.
TEST(PlayerGestureSurface, WithoutADurationAScrubBeginsAndEndsButNeverSeeks) {
    GestureProbe probe(5'000, 0);
    probe.drag(100, 100, {{80, 0}, {160, 0}});
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"began", "ended"}));
    EXPECT_TRUE(probe.seeks.empty());
    // Clearing calls are allowed here, but none of them may carry a position.
    for (const auto& p : probe.previews) EXPECT_EQ(p, std::nullopt);
}

// The move alone would have led to 210 s: 60 s plus a quarter of ten minutes. Cancelling drops
// that target but still reports the end, so each begin stays paired.
TEST(PlayerGestureSurface, ACancelledDragClearsTheBubbleAndDoesNotSeek) {
    GestureProbe probe(60'000, 600'000);
    probe.drag(100, 100, {{100, 0}}, /*cancel=*/true);
    EXPECT_TRUE(probe.seeks.empty());
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"began", "ended"}));
    // Unlike a normal release, a cancel sends an empty bubble last.
    EXPECT_EQ(probe.huds.back(), std::nullopt);
}

TEST(PlayerGestureSurface, DisablingDuringADragIgnoresChangesButStillCommitsTheScrub) {
    GestureProbe probe(60'000, 600'000);
    auto& s = *probe.surface;
    s.handlePointer({PointerEvent::Phase::down, 100, 100, 400, 200});
    s.handlePointer({PointerEvent::Phase::move, 140, 100, 400, 200});  // +40 of 400: +60 s
    s.isEnabled = false;
    // Had this move counted, the drag would be 200 points, or 300 s, and the seek would land on
    // 360,000. The expected 120,000 shows that the target from before the disabling was kept.
    s.handlePointer({PointerEvent::Phase::move, 300, 100, 400, 200});
    s.handlePointer({PointerEvent::Phase::up, 300, 100, 400, 200});
    ASSERT_EQ(probe.seeks.size(), 1u);
    EXPECT_EQ(probe.seeks[0], 120'000);
}

TEST(PlayerGestureSurface, TapsToggleAndDoubleTapsJumpTenSecondsWithinTheMedia) {
    GestureProbe probe(4'000, 60'000);
    auto& s = *probe.surface;
    s.handlePointer({PointerEvent::Phase::tap, 10, 10, 400, 200});
    EXPECT_EQ(probe.calls, std::vector<std::string>{"toggle"});
    // 4 s minus 10 s is held at 0, and further down 55 s plus 10 s is held at the duration of 60
    // s. The bubble names the ten-second step even when the clamp makes the jump shorter.
    s.handlePointer({PointerEvent::Phase::doubleTap, 10, 10, 400, 200});  // left: back, to 0
    // The position is set from outside, so the test moves it by hand before the next jump.
    s.positionMilliseconds = 55'000;
    s.handlePointer({PointerEvent::Phase::doubleTap, 390, 10, 400, 200});  // right: to the end
    EXPECT_EQ(probe.seeks, (std::vector<std::int64_t>{0, 60'000}));
    EXPECT_EQ(probe.huds[0], (PlayerGestureHUD{"gobackward.10", "快退 10 秒"}));
    EXPECT_EQ(probe.huds[1], (PlayerGestureHUD{"goforward.10", "快进 10 秒"}));
    // (The events above were the mouse's double clicks.) A finger's double tap jumps all the same.
    s.positionMilliseconds = 30'000;
    PointerEvent finger{PointerEvent::Phase::doubleTap, 10, 10, 400, 200};
    finger.touch = true;
    s.handlePointer(finger);
    EXPECT_EQ(probe.seeks, (std::vector<std::int64_t>{0, 60'000, 20'000}));
    EXPECT_EQ(probe.huds.back(), (PlayerGestureHUD{"gobackward.10", "快退 10 秒"}));
    s.isEnabled = false;
    s.handlePointer({PointerEvent::Phase::tap, 10, 10, 400, 200});
    s.handlePointer(finger);
    // Both counts are those reached before the surface was disabled, so neither the tap nor the
    // finger's double tap got through.
    EXPECT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.seeks.size(), 3u);
}

TEST(EmbyBufferedTimelineSlider, GeometryClampsFractionsAndSegments) {
    using S = EmbyBufferedTimelineSlider;
    // The track is inset by 8 points at each end, so 216 leaves 200. A width of 10 would leave -6;
    // the floor of 1 keeps the length positive.
    EXPECT_DOUBLE_EQ(S::trackLength(216), 200);
    EXPECT_DOUBLE_EQ(S::trackLength(10), 1);
    EXPECT_DOUBLE_EQ(S::fraction(50, {0, 100}), 0.5);
    EXPECT_DOUBLE_EQ(S::fraction(150, {0, 100}), 1);
    // An empty range gives 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(S::fraction(5, {0, 0}), 0);
    EXPECT_DOUBLE_EQ(S::valueAt(8 + 120, 216, {0, 1000}), 600);  // 60 % of the track
    EXPECT_DOUBLE_EQ(S::valueAt(-50, 216, {0, 1000}), 0);
    EXPECT_DOUBLE_EQ(S::valueAt(900, 216, {0, 1000}), 1000);
    // Both ends are held to 0..1 and x includes the 8-point inset: {0.9, 3} becomes 0.9 to 1,
    // which is 20 of 200 points. An empty or reversed segment keeps its start and gets the minimum
    // width of 2, so it can still be seen.
    struct Case {
        std::pair<double, double> segment;
        double x, width;
    } cases[] = {{{0.25, 0.5}, 8 + 50, 50},
                 {{-1, 0.1}, 8, 20},
                 {{0.9, 3}, 8 + 180, 20},
                 {{0.6, 0.2}, 8 + 120, 2},
                 {{0.3, 0.3}, 8 + 60, 2}};
    for (const auto& c : cases) {
        auto [x, w] = S::segmentFrame(c.segment, 200);
        EXPECT_DOUBLE_EQ(x, c.x) << c.segment.first;
        EXPECT_DOUBLE_EQ(w, c.width) << c.segment.first;
    }
    // The played length lies on a half-point grid: a position that moves by less draws the same.
    struct Played {
        // The rounding goes to the nearest half point: 0.5012 of 200 is 100.24 and gives 100,
        // while 0.5013 is 100.26 and gives 100.5.
        double fraction, length;
    } played[] = {{0, 0}, {0.5, 100}, {0.5012, 100}, {0.5013, 100.5}, {1, 200}, {-0.1, 0}};
    for (const auto& p : played) EXPECT_DOUBLE_EQ(S::playedLength(p.fraction, 200), p.length) << p.fraction;
    // On the grid of the screen's device pixels: a whole point on a screen of one pixel a point, a
    // pixel on one of one and a half, never finer than half a point (a screen of three).
    struct OnScreen {
        // At 1.5 pixels a point, 100.66 points are 150.99 pixels, rounded to 151 and turned back
        // into 100 2/3 points. At 3 a pixel grid would give 100 1/3, but the half-point limit
        // gives 100.5. A scale that is not a number falls back to the half-point grid.
        double fraction, scale, length;
    } onScreens[] = {{0.5013, 1, 100},
                     {0.5024, 1, 100},
                     {0.5026, 1, 101},
                     {0.5033, 1.5, 100 + 2.0 / 3},
                     {0.5013, 3, 100.5},
                     {0.5013, 0.5, 100},
                     {0.5013, std::nan(""), 100.5}};
    for (const auto& p : onScreens)
        EXPECT_NEAR(S::playedLength(p.fraction, 200, p.scale), p.length, 1e-9) << p.fraction << " at " << p.scale;
    // A two-hour film on a 560-point track: ten positions a second move the bar every 6.4 s.
    int changes = 0;
    // The 600 tenths are the film's first minute, and 72,000 tenths make its two hours. The track
    // has 1,120 half points, one for about 6.4 s, so a minute crosses nine or ten of them.
    for (int tenth = 1; tenth <= 600; ++tenth) {
        changes += S::playedLength(tenth / 72000.0, 560) != S::playedLength((tenth - 1) / 72000.0, 560);
    }
    EXPECT_LE(changes, 10);
    EXPECT_EQ(S::accessibilityValue(0), "0%");
    EXPECT_EQ(S::accessibilityValue(0.456), "46%");
    EXPECT_EQ(S::accessibilityValue(1), "100%");
}

TEST(EmbyBufferedTimelineSlider, APressIsAnEditAndEveryBeginHasOneEnd) {
    double value = 0;
    std::vector<bool> edits;
    EmbyBufferedTimelineSlider slider({[&] { return value; }, [&](double v) { value = v; }}, {0, 6'000'000}, {}, true,
                                      [&](bool e) { edits.push_back(e); });
    // The first press opens the edit and the next change only moves the value, so a single true is
    // recorded. The final value is 150 of 200 points, or three quarters of 6,000,000.
    slider.dragChanged(8 + 100, 216);
    slider.dragChanged(8 + 150, 216);
    slider.dragEnded();
    slider.dragEnded();  // a second end without a begin changes nothing
    EXPECT_EQ(edits, (std::vector<bool>{true, false}));
    EXPECT_DOUBLE_EQ(value, 4'500'000);
    // One accessibility step on a 100-minute item moves one minute, as a whole edit.
    slider.adjust(true);
    EXPECT_DOUBLE_EQ(value, 4'560'000);
    EXPECT_EQ(edits.size(), 4u);
    // A disabled slider ignores presses and adjustments.
    EmbyBufferedTimelineSlider off({[&] { return value; }, [&](double v) { value = v; }}, {0, 1}, {}, false,
                                   [&](bool e) { edits.push_back(e); });
    off.dragChanged(50, 216);
    off.adjust(false);
    off.dragEnded();
    EXPECT_EQ(edits.size(), 4u);
}

// A keyboard's larger steps are a tenth of the item, its ends the item's; each a whole edit,
// held inside the item however far it would go.
TEST(EmbyBufferedTimelineSlider, AKeyboardsLargerStepsAndEndsAreWholeEditsInsideTheItem) {
    struct Step {
        const char* action;
        double from, to;
    };
    // A tenth of the range is 600,000. From 5,700,000 a step up would reach 6,300,000 and is held
    // at 6,000,000; from 200,000 a step down would reach -400,000 and is held at 0.
    for (const Step& step : std::vector<Step>{{"pageIncrement", 3'000'000, 3'600'000},
                                              {"pageDecrement", 3'000'000, 2'400'000},
                                              {"pageIncrement", 5'700'000, 6'000'000},
                                              {"pageDecrement", 200'000, 0},
                                              {"maximum", 1'000'000, 6'000'000},
                                              {"minimum", 1'000'000, 0}}) {
        double value = step.from;
        std::vector<bool> edits;
        EmbyBufferedTimelineSlider slider({[&] { return value; }, [&](double v) { value = v; }}, {0, 6'000'000}, {},
                                          true, [&](bool e) { edits.push_back(e); });
        // The action becomes a std::string because == between two C strings would compare
        // addresses, not text.
        const std::string action = step.action;
        if (action == "pageIncrement") slider.adjustBy(0.1);
        else if (action == "pageDecrement") slider.adjustBy(-0.1);
        else if (action == "maximum") slider.adjustTo(slider.range.second);
        else slider.adjustTo(slider.range.first);
        EXPECT_DOUBLE_EQ(value, step.to) << action << " from " << step.from;
        EXPECT_EQ(edits, (std::vector<bool>{true, false})) << action;
    }
    double value = 10;
    int edits = 0;
    EmbyBufferedTimelineSlider off({[&] { return value; }, [&](double v) { value = v; }}, {0, 100}, {}, false,
                                   [&](bool) { ++edits; });
    // If the slider were enabled, this call would move the value to 100. Neither the value nor the
    // edit count may change.
    off.adjustTo(100);
    off.adjustBy(0.1);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(edits, 0);
}

TEST(PlayerDismissInterceptor, RefusesWhileLockedAndReportsAtMostOneAttemptEveryQuarterSecond) {
    // Time stands still until the test advances it, so the limits of the throttle can be hit to
    // the millisecond.
    platform::ManualClock clock;
    int attempts = 0;
    PlayerDismissInterceptor::Coordinator coordinator(
        true, [&] { ++attempts; }, clock);
    // Refusing is itself the report of an attempt. The notice that follows for the same swipe
    // falls inside the throttle and adds nothing.
    EXPECT_FALSE(coordinator.shouldDismiss());
    coordinator.didAttemptToDismiss();  // the same swipe, told after: one call
    EXPECT_EQ(attempts, 1);
    // Exactly 250 ms after the last report is still too soon; one millisecond more is enough. The
    // attempt swallowed at 250 ms does not restart the wait, or the one at 251 ms would be
    // swallowed too.
    clock.advance(std::chrono::milliseconds(250));
    coordinator.didAttemptToDismiss();
    EXPECT_EQ(attempts, 1);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(coordinator.shouldDismiss());
    EXPECT_EQ(attempts, 2);
    PlayerDismissInterceptor unlocked(false, [&] { ++attempts; });
    // Updating hands the new lock state to the existing coordinator, which then lets the screen
    // close without reporting an attempt.
    unlocked.update(coordinator);
    EXPECT_TRUE(coordinator.shouldDismiss());
    coordinator.didAttemptToDismiss();
    EXPECT_EQ(attempts, 2);
}

TEST(SystemVolumeController, ClampsLevelsBeforeTheyReachTheOutput) {
    SystemVolumeController volume;
    std::vector<float> out;
    // The output sees each level after the clamp, so -0.5 arrives as 0 and 7 as 1. The level read
    // back afterwards is the clamped one as well.
    volume.output = [&](float v) { out.push_back(v); };
    volume.setVolume(-0.5f);
    volume.setVolume(0.4f);
    volume.setVolume(7);
    EXPECT_EQ(out, (std::vector<float>{0, 0.4f, 1}));
    EXPECT_FLOAT_EQ(volume.outputVolume(), 1);
}

TEST(EmbyPlayerViewChrome, DeliveryLabelsFollowTheMethodInAnyCase) {
    EXPECT_EQ(EmbyPlayerView::deliveryLabel("DirectPlay"), "原画");
    EXPECT_EQ(EmbyPlayerView::deliveryLabel("DirectStream"), "直接串流");
    EXPECT_EQ(EmbyPlayerView::deliveryLabel("TRANSCODE"), "服务器转码");
    // An empty or unknown method falls back to the automatic label, so a new method name still
    // yields a text.
    EXPECT_EQ(EmbyPlayerView::deliveryLabel(""), "自动");
    EXPECT_EQ(EmbyPlayerView::deliveryLabel("Remux"), "自动");
}

// ---- picture in picture ----------------------------------------------------------------------

class SystemPlayerHostTest : public ::testing::Test {
protected:
    // The presenter, the support flag, the engine factory and the two host hooks are static and
    // outlive a single test. Each test sets them again here, so one that switches support off does
    // not affect the next.
    void SetUp() override {
        platform::AVPictureInPictureController::setPresenter(nullptr);
        platform::AVPictureInPictureController::setHeadlessSupported(true);
        HalvexPlaybackController::setEngineFactory(
            [] { return std::make_unique<varnu::testing::FakePlaybackEngine>(); });
        // The hook reads the fixture's output when it is called, so a test can swap the layer
        // between two prepare calls. A fresh output has no layer, which stands for nothing to
        // show.
        SystemPlayerHost::outputOf = [this](HalvexPlaybackController&) { return output; };
        SystemPlayerHost::setEngineActive = [this](HalvexPlaybackController&, bool active) {
            engineFlags.push_back(active);
        };
        // The controller is made only after the factory is in place, so that it can be given the
        // fake engine.
        controller = HalvexPlaybackController::make();
        host = std::make_shared<SystemPlayerHost>();
    }
    void TearDown() override {
        // The host and the controller go first, then the executor runs what they left queued while
        // the hooks still point to this fixture. The hooks are replaced last, because they capture
        // this and would dangle once the fixture is destroyed.
        host.reset();
        controller.reset();
        platform::mainExecutor().runUntilIdle();
        HalvexPlaybackController::setEngineFactory(nullptr);
        SystemPlayerHost::outputOf = [](HalvexPlaybackController&) { return SystemPlayerHost::Output{}; };
        SystemPlayerHost::setEngineActive = [](HalvexPlaybackController&, bool) {};
    }
    // Runs the main executor (where the window's answers come back) until `condition` holds.
    static bool until(const std::function<bool()>& condition) { return platform::mainExecutor().runUntil(condition); }

    SystemPlayerHost::Output output;
    std::vector<bool> engineFlags;
    std::shared_ptr<HalvexPlaybackController> controller;
    std::shared_ptr<SystemPlayerHost> host;
};

TEST_F(SystemPlayerHostTest, LaterSnapshotsKeepTheWindowAndOnlyReplaceTheStopAction) {
    output.layer = platform::AVPlayerLayer::make();
    int firstStops = 0, secondStops = 0;
    host->preparePictureInPicture(controller, [&] { ++firstStops; });
    auto built = host->pictureInPictureController;
    ASSERT_TRUE(built);
    EXPECT_FALSE(built->requiresLinearPlayback());
    // The layer is the same as before, so the running window is kept and only the action is
    // exchanged.
    host->preparePictureInPicture(controller, [&] { ++secondStops; });
    EXPECT_EQ(host->pictureInPictureController, built);
    built->startPictureInPicture();
    // Starting is confirmed through the main executor, so the flag has to be waited for and not
    // read straight after the call.
    ASSERT_TRUE(until([&] { return host->isPictureInPictureActive.get(); }));
    EXPECT_EQ(engineFlags, std::vector<bool>{true});
    // The member closes the window from the system's own control: the action runs once.
    built->systemStopped();
    ASSERT_TRUE(until([&] { return !host->pictureInPictureController; }));
    EXPECT_EQ(firstStops, 0);
    EXPECT_EQ(secondStops, 1);
    EXPECT_FALSE(host->isPictureInPictureActive.get());
    EXPECT_FALSE(host->pictureInPictureController);
    EXPECT_EQ(engineFlags.back(), false);
}

TEST_F(SystemPlayerHostTest, ANewOutputOrClosingTheScreenTearsDownWithoutTheStopAction) {
    output.layer = platform::AVPlayerLayer::make();
    int stops = 0;
    host->preparePictureInPicture(controller, [&] { ++stops; });
    auto first = host->pictureInPictureController;
    output.layer = platform::AVPlayerLayer::make();  // a route switch: another layer
    // The controller is the same but the layer differs, which is enough to build a new window. The
    // old one closes without the stop action, since the member did not stop it.
    host->preparePictureInPicture(controller, [&] { ++stops; });
    EXPECT_NE(host->pictureInPictureController, first);
    EXPECT_EQ(stops, 0);
    // The flag has to be set before the teardown, which uses it up: it is false again afterwards,
    // so a later stop is not silenced by mistake.
    host->suppressStopCallback = true;  // the screen closes
    host->tearDownPictureInPicture(true);
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(host->suppressStopCallback);
}

TEST_F(SystemPlayerHostTest, NothingToShowOrNoSupportLeavesTheHostIdle) {
    host->preparePictureInPicture(controller, [] {});
    EXPECT_FALSE(host->pictureInPictureController);
    output.layer = platform::AVPlayerLayer::make();
    // The layer is present now, so missing support is the only reason left for the host to build
    // nothing.
    platform::AVPictureInPictureController::setHeadlessSupported(false);
    host->preparePictureInPicture(controller, [] {});
    EXPECT_FALSE(host->pictureInPictureController);
    // Without a software source the window's questions have empty answers, and a skip completes.
    platform::AVPictureInPictureController& any = *platform::AVPictureInPictureController::make(output.layer);
    EXPECT_TRUE(host->isPlaybackPaused(any));
    auto range = host->timeRangeForPlayback(any);
    EXPECT_EQ(range.start, platform::kCMTimeZero);
    EXPECT_EQ(range.duration, platform::kCMTimeZero);
    bool completed = false;
    // Even with an invalid interval and nothing to seek, the completion has to run, because the
    // caller waits for it to finish the skip.
    host->skipByInterval(any, platform::kCMTimeInvalid, [&] { completed = true; });
    EXPECT_TRUE(completed);
}

}  // namespace

}  // namespace player_chrome_rules_tests
