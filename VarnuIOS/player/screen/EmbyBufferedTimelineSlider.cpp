#include "VarnuIOS/player/screen/EmbyBufferedTimelineSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"

namespace varnu {

using namespace platform::ui;

double EmbyBufferedTimelineSlider::trackLength(double width) { return std::max(width - 2 * inset, 1.0); }

double EmbyBufferedTimelineSlider::fraction(double value, Range range) {
    const auto [lower, upper] = range;
    if (!(lower < upper) || std::isnan(value)) return 0;
    return std::clamp((value - lower) / (upper - lower), 0.0, 1.0);
}

double EmbyBufferedTimelineSlider::valueAt(double x, double width, Range range) {
    const double f = std::clamp((x - inset) / trackLength(width), 0.0, 1.0);
    return range.first + (range.second - range.first) * f;
}

double EmbyBufferedTimelineSlider::shownFraction(double value, Range range, bool known) {
    // The position of an item whose length is not known yet is not a share of it: the range stands
    // in as 0 ... 1, which a position in milliseconds would fill at once (the thumb at the far end
    // until the length came).
    return known ? fraction(value, range) : 0;
}

std::pair<double, double> EmbyBufferedTimelineSlider::segmentFrame(Range segment, double track) {
    const double lo = std::clamp(segment.first, 0.0, 1.0);
    const double hi = std::min(std::max(segment.second, lo), 1.0);
    return {inset + lo * track, std::max(track * (hi - lo), 2.0)};
}

double EmbyBufferedTimelineSlider::gridSteps(double displayScale) {
    return std::isfinite(displayScale) ? std::clamp(displayScale, 1.0, 2.0) : 2.0;
}

double EmbyBufferedTimelineSlider::playedLength(double f, double track, double displayScale) {
    const double steps = gridSteps(displayScale);
    return std::max(std::round(track * f * steps) / steps, 0.0);
}

std::string EmbyBufferedTimelineSlider::accessibilityValue(double f) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(std::llround(100 * f)));
    return text;
}

void EmbyBufferedTimelineSlider::dragChanged(double x, double w) {
    if (!enabled) return;
    if (!dragging.get()) {
        dragging = true;
        if (onEditingChanged) onEditingChanged(true);
    }
    value.set(valueAt(x, w, range));
}

void EmbyBufferedTimelineSlider::dragEnded() {
    if (!dragging.get()) return;
    dragging = false;
    if (onEditingChanged) onEditingChanged(false);
}

void EmbyBufferedTimelineSlider::adjust(bool increment) { adjustBy(increment ? 0.01 : -0.01); }

void EmbyBufferedTimelineSlider::adjustBy(double share) {
    adjustTo(value.get() + (range.second - range.first) * share);
}

void EmbyBufferedTimelineSlider::adjustTo(double target) {
    if (!enabled) return;
    if (onEditingChanged) onEditingChanged(true);
    const double lo = std::min(range.first, range.second), hi = std::max(range.first, range.second);
    value.set(std::clamp(target, lo, hi));
    if (onEditingChanged) onEditingChanged(false);
}

Node EmbyBufferedTimelineSlider::body() {
    const double track = trackLength(width);
    const double f = shownFraction(value.get(), range, enabled);
    auto bar = [](ShapeStyle style, double barWidth, double x) {
        Node capsule = Capsule(RoundedCornerStyle::continuous);
        capsule.fill(style).frame(barWidth, 3).offset(x, 0);
        return capsule;
    };
    std::vector<Node> layers;
    // The slider's room, as wide as the bar gave it: the bars are drawn by offsets, which take no
    // room, so without it the slider would be only the track's length wide and a press would be
    // scaled to that, not to the track drawn (the thumb ran up to 16 points ahead of the pointer).
    Node room = Rectangle();
    room.fill(Color::clear()).frame(std::max(width, 2 * inset), 16);
    layers.push_back(room);
    layers.push_back(bar(Color::white().opacity(0.16), track, inset));
    if (bufferedFraction && *bufferedFraction > 0) {
        // The buffered end on the played part's grid: while the engine reads ahead it moves with
        // every snapshot, by less than a pixel most of them.
        const double steps = gridSteps(displayScale);
        const auto [x, w] = segmentFrame({0, std::round(*bufferedFraction * track * steps) / (track * steps)}, track);
        layers.push_back(bar(Color::white().opacity(0.26), w, x).accessibilityIdentifier("player.timeline.buffered"));
    }
    for (std::size_t i = 0; i < cachedSegments.size(); ++i) {
        const auto [x, w] = segmentFrame(cachedSegments[i], track);
        Node segment = bar(Color::white().opacity(0.46), w, x);
        segment.id("cached-" + std::to_string(i)).accessibilityIdentifier("player.timeline.cached");
        layers.push_back(segment);
    }
    const double played = playedLength(f, track, displayScale);
    // The played part is a capsule as long as the track, moved to end where the played part ends,
    // inside a clip of the track's shape: as the film plays only its offset changes, which the page
    // draws without laying the screen out again (a width did, up to ten times a second).
    Node playedBar = bar(Color::white(), track, played - track);
    playedBar.accessibilityIdentifier("player.timeline.played");
    Node playedClip = ZStack(Alignment::leading(), {playedBar});
    playedClip.frame(track, 3).clipShape(Shape::capsule(RoundedCornerStyle::continuous)).offset(inset, 0);
    layers.push_back(playedClip);
    Node thumb = Circle();
    thumb.fill(Color::white())
        .frame(16, 16)
        .shadow(Color::black().opacity(0.35), 2)
        .offset(played, 0)
        .accessibilityIdentifier("player.timeline.thumb");
    layers.push_back(thumb);
    if (dragging.get() && bubbleText) {
        // The time alone, or the still over the time; centred on the thumb (it may reach past the
        // slider's ends, over the time labels beside it) and standing above the track.
        constexpr double timeHeight = 16, timeWidth = 64, spacing = 4, pad = 4;
        const bool withStill = bubbleStill && bubbleStill->pixelWidth > 0 && bubbleStill->pixelHeight > 0;
        const double stillHeight = withStill ? stillWidth * bubbleStill->pixelHeight / bubbleStill->pixelWidth : 0;
        const double bubbleWidth = (withStill ? std::max(stillWidth, timeWidth) : timeWidth) + 2 * pad;
        const double bubbleHeight = timeHeight + 2 * pad + (withStill ? stillHeight + spacing : 0);
        std::vector<Node> rows;
        if (withStill) {
            Node still = Image(bubbleStill);
            still.frame(stillWidth, stillHeight)
                .clipShape(Shape::roundedRectangle(4, RoundedCornerStyle::continuous))
                .accessibilityIdentifier("player.timeline.still");
            rows.push_back(still);
        }
        Node time = Text(bubbleText(value.get()));
        time.font(Font::caption().monospacedDigit()).foregroundStyle(Color::white()).lineLimit(1);
        rows.push_back(time);
        Node bubble = VStack(HorizontalAlignment::center, spacing, std::move(rows));
        bubble.padding(pad)
            .frame(bubbleWidth, bubbleHeight)
            .background(Color::black().opacity(0.72), Shape::roundedRectangle(6, RoundedCornerStyle::continuous))
            .offset(inset + track * f - bubbleWidth / 2, -bubbleHeight - 12)
            .allowsHitTesting(false)
            .accessibilityIdentifier("player.timeline.bubble");
        // Hung from a point on the track's line: the bubble takes no room, so the slider keeps its
        // width (and the drag its scale) whatever the bubble's size.
        Node anchor = ZStack(Alignment::topLeading(), {bubble});
        anchor.frame(0, 0, Alignment::topLeading()).allowsHitTesting(false);
        layers.push_back(anchor);
    }

    Node slider = ZStack(Alignment::leading(), std::move(layers));
    slider.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::leading()})
        .contentShape(Shape::rectangle())
        .onPointer([this](const PointerEvent& event) {
            switch (event.phase) {
                case PointerEvent::Phase::down:
                case PointerEvent::Phase::move:
                case PointerEvent::Phase::up:
                    dragChanged(event.x, event.width);
                    if (event.phase == PointerEvent::Phase::up) dragEnded();
                    break;
                case PointerEvent::Phase::cancel: dragEnded(); break;
                case PointerEvent::Phase::hover:
                    if (onHover) onHover();
                    break;
                default: break;
            }
        })
        .allowsHitTesting(enabled)
        .opacity(enabled ? 1.0 : 0.45)
        .accessibilityLabel("播放进度")
        .attribute("accessibilityValue", accessibilityValue(f))
        .accessibilityAction("increment", [this] { adjust(true); })
        .accessibilityAction("decrement", [this] { adjust(false); })
        // A keyboard's larger steps and the two ends, each a whole edit too.
        .accessibilityAction("pageIncrement", [this] { adjustBy(0.1); })
        .accessibilityAction("pageDecrement", [this] { adjustBy(-0.1); })
        .accessibilityAction("minimum", [this] { adjustTo(range.first); })
        .accessibilityAction("maximum", [this] { adjustTo(range.second); })
        .accessibilityIdentifier("player.timeline");
    return slider;
}

}  // namespace varnu
