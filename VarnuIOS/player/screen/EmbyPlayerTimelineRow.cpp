/*
 * Builds the elapsed label, the seek slider and the total label, and limits how often they are
 * rebuilt during playback. The body subscribes to the snapshots, reduces each to a `Shown` value
 * and drops those equal to the one before. That comparison needs the slider's track length, which
 * is known only at layout, so the geometry closure stores it in the shared `laidOutTrack` for
 * later snapshots to read.
 */
#include "VarnuIOS/player/screen/EmbyPlayerTimelineRow.h"

#include <algorithm>
#include <cmath>

#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "VarnuIOS/player/screen/EmbyBufferedTimelineSlider.h"
#include "VarnuIOS/player/screen/PlayerGestureHUD.h"

namespace varnu {

using namespace platform::ui;

// A view of another type fails the cast and counts as different. The still is compared by pointer,
// so a new bitmap object is a change even with the same pixels.
bool EmbyPlayerTimelineRow::sameInputs(const View& previous) const {
    auto other = dynamic_cast<const EmbyPlayerTimelineRow*>(&previous);
    return other && other->inputs == inputs;
}

// Repeats the body's choice of position and range, and the two must stay in step: something drawn
// but not reflected here would not refresh when a snapshot changes it. While `shownMilliseconds`
// is set, the playing position has no effect, and only the buffered end can differ.
EmbyPlayerTimelineRow::Shown EmbyPlayerTimelineRow::shownOf(const Inputs& inputs, const Progress& progress,
                                                            double track, double displayScale) {
    Shown seen;
    // The slider's value is the label's time: a dragged preview or the held time, else the position.
    const std::int64_t shown = inputs.shownMilliseconds.value_or(progress.positionMilliseconds);
    seen.elapsed = playbackTimeText(shown);
    const auto value = static_cast<double>(shown);
    const std::int64_t duration = inputs.durationMilliseconds;
    // The range is at least 0 to 1, so an unknown length of 0 does not give an empty range to
    // divide by.
    const EmbyBufferedTimelineSlider::Range range{0, duration < 2 ? 1.0 : static_cast<double>(duration)};
    const double fraction = EmbyBufferedTimelineSlider::shownFraction(value, range, duration > 0);
    seen.read = EmbyBufferedTimelineSlider::accessibilityValue(fraction);
    // Written as a negation so that a NaN length also lands here. Raw milliseconds then make every
    // change of position count until a layout supplies the length.
    if (!(track > 0)) {
        seen.played = value;
        seen.buffered = progress.bufferedFraction.value_or(-1);
        return seen;
    }
    seen.played = EmbyBufferedTimelineSlider::playedLength(fraction, track, displayScale);
    // Rounding to grid steps hides small moves. On a track of 301 points with 2 steps a point, 0.5
    // and 0.5004 both give 301, so no rebuild follows. A missing or zero fraction keeps -1.
    if (progress.bufferedFraction && *progress.bufferedFraction > 0)
        seen.buffered = std::round(*progress.bufferedFraction * track *
                                   EmbyBufferedTimelineSlider::gridSteps(displayScale));
    return seen;
}

Node EmbyPlayerTimelineRow::body() {
    const double displayScale = environment().displayScale;
    // A snapshot remakes the body only when it changes what the row shows (without `progressOf`,
    // every snapshot does).
    if (actions.progressOf) {
        // The closure copies the inputs and shares the track pointer instead of holding the row.
        // The length is read anew for each snapshot, so a later layout takes effect without a new
        // subscription.
        observe(moves
                    .map([inputs = inputs, progressOf = actions.progressOf, track = actions.laidOutTrack,
                          displayScale](const VarnuPlaybackSnapshot& snapshot) {
                        return shownOf(inputs, progressOf(snapshot), track ? *track : 0, displayScale);
                    })
                    .removeDuplicates());
    } else {
        observe(moves);
    }
    const auto track = actions.laidOutTrack;
    const Progress progress = actions.progress ? actions.progress() : Progress{};
    const std::int64_t duration = inputs.durationMilliseconds;
    // If this or the duration reaches 3,600,000 ms, one hour, both labels grow from 46 to 64
    // points, and the slider gives up the difference.
    const std::int64_t shown = inputs.shownMilliseconds.value_or(progress.positionMilliseconds);
    // The labels take fixed widths, so the slider knows the width it is drawn in.
    const double labelWidth = std::max(shown, duration) > 3'599'999 ? 64 : 46;
    Node elapsed = Text(playbackTimeText(shown));
    elapsed.font(Font::caption().monospacedDigit())
        .foregroundStyle(Color::white())
        .frame(labelWidth, std::nullopt)
        .accessibilityIdentifier("player.elapsed");

    // The slider's width: what the window leaves it beside the bar's other items and the labels.
    const double fixedWidth = inputs.fixedWidth + 2 * labelWidth;
    EmbyBufferedTimelineSlider::Range range{0, duration < 2 ? 1.0 : static_cast<double>(duration)};
    const std::optional<double> bufferedFraction = progress.bufferedFraction;
    // Members are copied to locals because naming one inside the [=] closure would capture `this`,
    // tying the closure to the row's lifetime.
    const auto segments = inputs.cachedSegments;
    const auto still = inputs.still;
    const double stillWidth = inputs.stillWidth;
    const auto value = actions.value;
    const auto editing = actions.editingChanged;
    const auto hover = actions.hover;
    Node timeline = GeometryReader([=](const GeometryProxy& proxy) {
        auto slider = std::make_shared<EmbyBufferedTimelineSlider>(value, range, segments, duration > 0, editing);
        // In a window of 800 points without insets, 200 points of other items and two 46-point
        // labels leave 508. The floor of 40 keeps the width positive in a very narrow window.
        slider->width = std::max(proxy.width - proxy.safeAreaInsets.leading - proxy.safeAreaInsets.trailing -
                                     fixedWidth,
                                 40.0);
        slider->bufferedFraction = bufferedFraction;
        slider->bubbleText = [](double at) { return playbackTimeText(static_cast<std::int64_t>(at)); };
        slider->bubbleStill = still;
        slider->onHover = hover;
        slider->stillWidth = stillWidth;
        slider->displayScale = displayScale;
        // Stores the length through the shared pointer, so the comparison of the next snapshot
        // uses the track as it is now drawn.
        if (track) *track = EmbyBufferedTimelineSlider::trackLength(slider->width);
        Node made = ViewNode(slider, "EmbyBufferedTimelineSlider");
        made.frame(slider->width, 44);
        return made;
    });
    timeline.frame(FrameLimits{.maxWidth = infinity, .minHeight = 44, .maxHeight = 44});

    // A length of 0 means not known yet, so dashes stand in for a misleading zero time.
    Node total = Text(duration < 1 ? "--:--" : playbackTimeText(duration));
    total.font(Font::caption().monospacedDigit())
        .foregroundStyle(Color::white().opacity(0.72))
        .frame(labelWidth, std::nullopt)
        .accessibilityIdentifier("player.duration");
    // A group: the three stand in the bar's own row, as its items.
    return Group({elapsed, timeline, total});
}

}  // namespace varnu
