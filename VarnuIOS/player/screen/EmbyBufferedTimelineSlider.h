#pragma once
// EmbyBufferedTimelineSlider: the seek bar of the player's bottom bar. It draws the position on a
// thin track, the stretches the local playback cache already holds and what the engine has
// buffered ahead, and lets the member press, drag, use the accessibility adjust actions or, once it
// has the focus, the keyboard's arrows, Page Up and Down, Home and End to choose a new position.
// The value is bound to a preview; the screen seeks once, when the edit ends. While dragging, a
// bubble over the thumb shows the time under the finger and, once the engine has one, a still of
// the picture there.
//
// A plain value view with one piece of view-local state (`dragging`); main executor only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/UI/Binding.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class EmbyBufferedTimelineSlider : public platform::ui::View {
public:
    using Range = std::pair<double, double>;  // a closed range lower ... upper

    EmbyBufferedTimelineSlider(platform::ui::Binding<double> value, Range range, std::vector<Range> cachedSegments,
                               bool enabled, std::function<void(bool)> onEditingChanged)
        : value(std::move(value)),
          range(range),
          cachedSegments(std::move(cachedSegments)),
          enabled(enabled),
          onEditingChanged(std::move(onEditingChanged)) {}

    platform::ui::Binding<double> value;
    Range range;
    std::vector<Range> cachedSegments;  // fractions of the whole media
    bool enabled;
    std::function<void(bool)> onEditingChanged;
    platform::ui::State<bool> dragging{this, false};

    // The window's own: the width the bar gives the slider (points), the engine's buffered end as a
    // fraction of the media, and the text of the bubble over the thumb while dragging.
    double width = 200;
    std::optional<double> bufferedFraction;
    std::function<std::string(double value)> bubbleText;
    // The scrub still of the dragged position, shown in the bubble above its time (none: the time
    // alone), `stillWidth` points wide.
    std::shared_ptr<const platform::ui::Bitmap> bubbleStill;
    double stillWidth = 160;
    // A mouse moving over the slider without a press (the window's hover).
    std::function<void()> onHover;
    // Device pixels a point on the screen it is drawn on (the environment's displayScale).
    double displayScale = 2;

    static constexpr double inset = 8;
    // T = max(W − 16, 1).
    static double trackLength(double width);
    // (value − lower) / (upper − lower) clamped to 0 … 1; 0 for an empty range.
    static double fraction(double value, Range range);
    // The fraction the slider draws and reads out: 0 while the item's length is not `known` (the
    // slider disabled), whatever the value.
    static double shownFraction(double value, Range range, bool known);
    // The value under horizontal position x of a slider W wide.
    static double valueAt(double x, double width, Range range);
    // Where a cached entry is drawn: (offset from the leading edge, width).
    static std::pair<double, double> segmentFrame(Range segment, double trackLength);
    // The played part's length (and the thumb's offset) on a track of `trackLength` points, on a
    // grid of one device pixel of a screen of `displayScale` device pixels a point, at most two a
    // point and at least one: a playing film's position changes ten times a second while a
    // feature-length film moves the bar by a point every ten seconds or so, and the window sends
    // the page an update of the bar only when it moves on the grid (on a screen of one device pixel
    // a point, half a point would be a move the page could not draw).
    static double playedLength(double fraction, double trackLength, double displayScale = 2);
    // The steps a point of the played length and the buffered end take on that grid.
    static double gridSteps(double displayScale);
    // "NN%" of the position, rounded.
    static std::string accessibilityValue(double fraction);

    platform::ui::Node body() override;
    // A change of the drag at x (a press counts as one), and its end.
    void dragChanged(double x, double width);
    void dragEnded();
    // The accessibility adjust actions: one hundredth of the range, a whole edit each.
    void adjust(bool increment);
    // A whole edit by `share` of the range (a keyboard's Page Up and Down: a tenth), and one to
    // `target` (Home and End: the range's ends); clamped to the range.
    void adjustBy(double share);
    void adjustTo(double target);
};

}  // namespace varnu
