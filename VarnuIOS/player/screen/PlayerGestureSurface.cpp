/*
 * Turns raw pointer reports into taps and drags and passes the resulting actions out through
 * callbacks. handlePointer() remembers where the press began and hands dragChanged() the total
 * travel since then. The first dragChanged() past the threshold fixes the mode and records the
 * starting position, brightness and volume; later calls compute from those values, so rounding
 * does not build up. dragEnded() commits a scrub and dragCancelled() drops it; both reset the
 * mode, which marks a drag as recognised.
 */
#include "VarnuIOS/player/screen/PlayerGestureSurface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Platform/UI/Color.h"

namespace varnu {

using platform::ui::PointerEvent;

platform::Published<float>& playerScreenBrightness() {
    static platform::Published<float> level{1.0f};
    return level;
}

namespace {

// The cast drops the fraction: 0.758 shows as 75%.
std::string gesturePercentText(const char* prefix, float fraction) {
    return std::string(prefix) + std::to_string(static_cast<int>(fraction * 100.0f)) + "%";
}

}  // namespace

void PlayerGestureSurface::tapEnded(bool doubleTap, double x, double width) {
    if (!isEnabled) return;
    if (!doubleTap) {
        if (onToggleControls) onToggleControls();
        return;
    }
    // Without a duration there is no upper bound for the jump, and without a width no half to
    // choose by.
    if (durationMilliseconds < 1 || width <= 0) return;
    const bool left = x < width * 0.5;
    // Clamped to the film: at 4,000 ms a left double tap goes to 0, not to -6,000.
    const std::int64_t target = std::clamp<std::int64_t>(currentPositionMilliseconds() + (left ? -10'000 : 10'000), 0,
                                                         durationMilliseconds);
    if (onSeek) onSeek(target);
    if (onHUD) {
        onHUD(left ? PlayerGestureHUD{"gobackward.10", "快退 10 秒"} : PlayerGestureHUD{"goforward.10", "快进 10 秒"});
    }
}

void PlayerGestureSurface::dragChanged(double dx, double dy, double startX, double width, double height) {
    if (!isEnabled) return;
    if (!mode.get()) {
        // One axis alone must pass 12 points. handlePointer() tests the straight-line distance
        // instead, so a travel of (9, 9), about 12.7, starts the drag there but leaves the mode
        // open here until one axis grows.
        if (!(std::abs(dx) > minimumDragDistance) && !(std::abs(dy) > minimumDragDistance)) return;
        // The larger axis wins and a tie counts as vertical. The side is taken from where the
        // press began, so crossing the middle later changes nothing.
        const PlayerGestureMode recognised = std::abs(dy) < std::abs(dx) ? PlayerGestureMode::seeking
                                             : startX < width * 0.5      ? PlayerGestureMode::brightness
                                                                         : PlayerGestureMode::volume;
        // Set once per drag: later calls skip this block, so a scrub cannot turn into a volume
        // change halfway. The switch below reads the mode back in this same call.
        mode = recognised;
        startPositionMilliseconds = currentPositionMilliseconds();
        startBrightness = std::clamp(brightnessProvider ? brightnessProvider() : 0.5f, 0.01f, 1.0f);
        startVolume = std::clamp(volumeProvider ? volumeProvider() : 0.5f, 0.0f, 1.0f);
        seekPreview = std::nullopt;
        if (onSeekPreview) onSeekPreview(std::nullopt);
        if (onGestureBegan) onGestureBegan();
    }
    // Keeps the divisions below away from a zero height.
    const double h = std::max(height, 1.0);
    switch (*mode.get()) {
        case PlayerGestureMode::volume: {
            // Upward travel has a negative dy and so raises the level. A full height covers the
            // whole range: from 0.5, dragging up 100 of 400 points gives 0.75.
            const float v = std::clamp(startVolume.get() - static_cast<float>(dy / h), 0.0f, 1.0f);
            if (onVolumeChange) onVolumeChange(v);
            if (onHUD)
                onHUD(PlayerGestureHUD{v == 0.0f ? "speaker.slash.fill" : "speaker.wave.2.fill",
                                       gesturePercentText("音量 ", v)});
            break;
        }
        case PlayerGestureMode::brightness: {
            const float b = std::clamp(startBrightness.get() - static_cast<float>(dy / h), 0.01f, 1.0f);
            if (onBrightnessChange) onBrightnessChange(b);
            if (onHUD) onHUD(PlayerGestureHUD{"sun.max.fill", gesturePercentText("亮度 ", b)});
            break;
        }
        case PlayerGestureMode::seeking: {
            if (durationMilliseconds < 1 || width <= 0) break;
            // A full width scrubs at most ten minutes, or the whole film if shorter. In a two-hour
            // film 200 of 800 points is 150,000 ms; in a four-minute one it is 60,000 ms.
            const std::int64_t span = std::min<std::int64_t>(durationMilliseconds, 600'000);
            const auto delta = static_cast<std::int64_t>(std::trunc(dx / width * static_cast<double>(span)));
            const std::int64_t target = std::clamp<std::int64_t>(startPositionMilliseconds.get() + delta, 0,
                                                                 durationMilliseconds);
            // Kept for dragEnded(), which seeks to this value on release; the drag itself only
            // previews.
            seekPreview = target;
            if (onSeekPreview) onSeekPreview(target);
            if (onHUD) {
                onHUD(PlayerGestureHUD{delta >= 0 ? "goforward" : "gobackward",
                                       std::string(delta >= 0 ? "快进 " : "快退 ") +
                                           playbackTimeText(delta >= 0 ? delta : -delta) + " · " +
                                           playbackTimeText(target)});
            }
            break;
        }
    }
}

void PlayerGestureSurface::dragEnded() {
    if (!mode.get()) return;
    // Seek before the preview is cleared, as the target lives there. With no duration no preview
    // was set, so the release seeks nowhere.
    if (*mode.get() == PlayerGestureMode::seeking && seekPreview.get() && onSeek) onSeek(*seekPreview.get());
    mode = std::nullopt;
    seekPreview = std::nullopt;
    if (onSeekPreview) onSeekPreview(std::nullopt);
    if (onGestureEnded) onGestureEnded();
}

void PlayerGestureSurface::dragCancelled() {
    // isEnabled is not asked here or in dragEnded(), so a drag begun before the surface was
    // disabled still resets its mode and reports its end.
    if (!mode.get()) return;
    mode = std::nullopt;
    seekPreview = std::nullopt;
    if (onSeekPreview) onSeekPreview(std::nullopt);
    if (onHUD) onHUD(std::nullopt);
    if (onGestureEnded) onGestureEnded();
}

void PlayerGestureSurface::handlePointer(const PointerEvent& event) {
    switch (event.phase) {
        case PointerEvent::Phase::down:
            pressLocation = std::make_pair(event.x, event.y);
            dragIsActive = false;
            break;
        case PointerEvent::Phase::move: {
            const auto start = pressLocation.get();
            if (!start) break;
            const double dx = event.x - start->first, dy = event.y - start->second;
            if (!dragIsActive.get()) {
                // The drag gesture begins only once the pointer travelled its minimum distance.
                if (std::hypot(dx, dy) < minimumDragDistance) break;
                dragIsActive = true;
            }
            // These are totals since the press, not steps since the last move; dragChanged() adds
            // them to the starting values.
            dragChanged(dx, dy, start->first, event.width, event.height);
            break;
        }
        case PointerEvent::Phase::up:
            pressLocation = std::nullopt;
            if (dragIsActive.get()) {
                dragIsActive = false;
                dragEnded();
            }
            break;
        case PointerEvent::Phase::cancel:
            pressLocation = std::nullopt;
            if (dragIsActive.get()) {
                dragIsActive = false;
                dragCancelled();
            }
            break;
        case PointerEvent::Phase::tap: tapEnded(false, event.x, event.width); break;
        // (The mouse's double click too: it jumps as a finger's double tap does.)
        case PointerEvent::Phase::doubleTap: tapEnded(true, event.x, event.width); break;
        case PointerEvent::Phase::hover:
            if (onPointerOverControls) onPointerOverControls(event.overControl);
            if (onHover && isEnabled) onHover();
            break;
    }
}

platform::ui::Node PlayerGestureSurface::body() {
    using namespace platform::ui;
    Node surface = Fill(Color::black().opacity(std::clamp(dimming, 0.0, 0.8)));
    surface.contentShape(Shape::rectangle())
        .onPointer([this](const PointerEvent& event) { handlePointer(event); })
        .ignoresSafeArea()
        .attribute("pointerVisibility", hidesPointer ? "hidden" : "automatic")
        .accessibilityIdentifier("player.gestures");
    return surface;
}

}  // namespace varnu
