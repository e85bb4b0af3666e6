#pragma once
// PlayerGestureSurface: the transparent surface over the picture that turns pointer input into
// player actions. One tap shows or hides the controls, a double tap jumps ten seconds back (left
// half) or forward (right half), a horizontal drag scrubs and a vertical drag changes the screen
// brightness (left half) or the media volume (right half). It acts on nothing itself: every
// decision goes out through the callbacks the screen gives it. In the browser window the mouse's
// double click is a double tap (it jumps as a finger's does) and hovering goes to `onHover`;
// where a hovering pointer rests (over a control floating above the surface or not) goes to
// `onPointerOverControls`, also while the surface takes no gestures.
//
// A view made by the player screen at each of its renders; its drag state lives with its identity.
// Main executor only; every callback runs synchronously inside the pointer handler.
#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/Combine/Published.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/player/screen/PlayerGestureHUD.h"
#include "VarnuIOS/player/screen/PlayerGestureState.h"

namespace varnu {

// The main screen's brightness (0 … 1). The browser cannot reach the display's brightness, so the
// player dims its own picture by it (black over the picture at (1 − level) × 0.8).
platform::Published<float>& playerScreenBrightness();

class PlayerGestureSurface : public platform::ui::View {
    template <class T>
    using State = platform::ui::State<T>;

public:
    // Inputs, given by the screen at every redraw.
    std::int64_t positionMilliseconds = 0;
    std::int64_t durationMilliseconds = 0;  // below 1: missing
    // The position now, when given (read as a jump or a scrub begins): a playing film moves on
    // between the screen's redraws.
    std::function<std::int64_t()> positionProvider;
    bool isEnabled = true;
    std::function<float()> brightnessProvider;
    std::function<float()> volumeProvider;
    std::function<void()> onToggleControls;
    std::function<void(std::optional<std::int64_t>)> onSeekPreview;
    std::function<void(std::int64_t)> onSeek;
    std::function<void(float)> onBrightnessChange;
    std::function<void(float)> onVolumeChange;
    std::function<void(std::optional<PlayerGestureHUD>)> onHUD;
    std::function<void()> onGestureBegan;
    std::function<void()> onGestureEnded;
    // The window's own: hovering.
    std::function<void()> onHover;
    std::function<void(bool)> onPointerOverControls;
    // Drawn over the picture under the surface (the brightness dimming).
    double dimming = 0;
    // The mouse's pointer is hidden over the picture (while the controls are hidden, as a film's
    // picture stands clear of everything else).
    bool hidesPointer = false;

    // View-local state.
    State<std::optional<PlayerGestureMode>> mode{this, std::nullopt};
    State<std::int64_t> startPositionMilliseconds{this, 0};
    State<float> startBrightness{this, 0.5f};
    State<float> startVolume{this, 0.5f};
    State<std::optional<std::int64_t>> seekPreview{this, std::nullopt};
    State<bool> dragIsActive{this, false};  // from the first drag change to the drag's end
    // Where the pointer went down (the drag's start location), while it is held.
    State<std::optional<std::pair<double, double>>> pressLocation{this, std::nullopt};

    static constexpr double minimumDragDistance = 12;

    platform::ui::Node body() override;

    // The gesture algorithms, in the surface's own points (W × H its size).
    void tapEnded(bool doubleTap, double x, double width);
    void dragChanged(double dx, double dy, double startX, double width, double height);
    void dragEnded();
    void dragCancelled();
    // One pointer report of the window, turned into the gestures above.
    void handlePointer(const platform::ui::PointerEvent& event);
    // The position a jump or a scrub starts from.
    std::int64_t currentPositionMilliseconds() const {
        return positionProvider ? positionProvider() : positionMilliseconds;
    }
};

}  // namespace varnu
