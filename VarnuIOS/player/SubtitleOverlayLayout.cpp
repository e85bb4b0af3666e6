/*
 * Works out subtitle geometry with y growing downwards from the top left, while the two bottom
 * offsets are measured upwards from the lower edge. Those two share one clamp and differ in their
 * estimate of the line height. Nothing is stored between calls, so each result depends on the
 * arguments alone.
 */
#include "VarnuIOS/player/SubtitleOverlayLayout.h"

#include <algorithm>
#include <cmath>

namespace varnu {

std::vector<halvex::SubtitleCue> SubtitleOverlayLayout::activeCues(const std::vector<halvex::SubtitleCue>& cues,
                                                                   double position) {
    std::vector<halvex::SubtitleCue> active;
    for (const auto& cue : cues) {
        // The end is exclusive, so of two cues that meet at 5.0 only the later one is active at
        // 5.0.
        if (cue.startTime <= position && position < cue.endTime) active.push_back(cue);
    }
    return active;
}

bool SubtitleOverlayLayout::usesHDRCanvas(VarnuVideoFormat format) {
    return format == VarnuVideoFormat::hdr10 || format == VarnuVideoFormat::hdr10Plus ||
           format == VarnuVideoFormat::hlg || format == VarnuVideoFormat::dolbyVision;
}

platform::CGRect SubtitleOverlayLayout::pictureRect(double width, double height, double aspect, bool fillsView) {
    // Written as !(aspect > 0) so that NaN is caught along with zero and negative shapes, before
    // the division below.
    if (fillsView || !(aspect > 0) || !std::isfinite(aspect) || width <= 0 || height <= 0)
        return platform::CGRect{{0, 0}, {width, height}};
    double w = width, h = width / aspect;
    // The full width is tried first. For an 800 x 400 view and aspect 1.5 the height would be 533,
    // so the height becomes 400, the width 600 and the left edge 100.
    if (h > height) {
        h = height;
        w = height * aspect;
    }
    return platform::CGRect{{(width - w) / 2, (height - h) / 2}, {w, h}};
}

double SubtitleOverlayLayout::bottomPadding(double height, double topInset, double bottomInset, int scale, int margin,
                                            bool background) {
    const double line = scale + (background ? 20 : 8);
    const double lower = std::max(bottomInset + 8, 8.0);
    // Keeps the estimated line and 8 points below the top inset, but never drops under the lower
    // bound, so a very short view resolves to that bound. With height 400, bottom inset 34, scale
    // 24, margin 10, no top inset and no background, the bounds are 42 and 360 and the result is
    // 108.
    const double upper = std::max(lower, height - topInset - std::max(line, 1.0) - 8);
    return std::min(std::max(lower, bottomInset + 64 + margin), upper);
}

double SubtitleOverlayLayout::canvasBottomOffset(double height, double topInset, double bottomInset, int scale,
                                                 int margin) {
    const double lower = std::max(bottomInset + 8, 8.0);
    return std::min(std::max(lower, bottomInset + 64 + margin),
                    std::max(lower, height - topInset - std::max(scale + 18.0, 1.0) - 8));
}

platform::CGRect SubtitleOverlayLayout::imageFrame(const platform::CGRect& fraction, double width, double height,
                                                   double topInset, double bottomInset, int margin) {
    const double w = std::max(width * fraction.size.width, 1.0);
    const double h = std::max(height * fraction.size.height, 1.0);
    const double centreX = width * (fraction.origin.x + fraction.size.width / 2);
    // The centre is clamped rather than the edges, so a tall bitmap can still reach past an inset
    // by up to half its height.
    const double centreY = std::min(std::max(height * (fraction.origin.y + fraction.size.height / 2) - margin,
                                             topInset),
                                    height - bottomInset);
    return platform::CGRect{{centreX - w / 2, centreY - h / 2}, {w, h}};
}

platform::CGRect SubtitleOverlayLayout::imageFraction(const halvex::SubtitleImage& image) {
    // The engine's bitmap conversion already states the rectangle in fractions of its canvas.
    return image.position;
}

double SubtitleOverlayLayout::gain(double headroom, VarnuVideoFormat format) {
    return usesHDRCanvas(format) ? std::min(std::max(headroom, 1.0), 1.45) : 1.0;
}

platform::CGPoint SubtitleOverlayLayout::placedOrigin(const std::optional<halvex::SubtitleTextPlacement>& placement,
                                                      double w, double h, double width, double height, double topInset,
                                                      double offset) {
    if (!placement) return {(width - w) / 2, height - offset - h};
    // Keypad numbering: 1 to 3 are the bottom row, 4 to 6 the middle, 7 to 9 the top. The default
    // 2 gives column 1, row 0, and 9 gives column 2, row 2.
    const long a = placement->alignment.value_or(2);
    const long column = (a - 1) % 3, row = (a - 1) / 3;
    double x = 0, y = 0;
    if (placement->position) {
        x = placement->position->x * width;
        y = placement->position->y * height;
    } else {
        x = column == 0 ? 14 : column == 1 ? width / 2 : width - 14;
        y = row == 0 ? height - 64 : row == 1 ? height / 2 : topInset + 14;
    }
    // So far x and y name the anchor point, which the alignment puts on the label's matching edge
    // or centre. These steps turn it into the top left corner; column 0 and row 2 already are that
    // corner.
    if (column == 1) x -= w / 2;
    if (column == 2) x -= w;
    if (row == 1) y -= h / 2;
    if (row == 0) y -= h;
    // The upper bound is applied last and may be negative. A label 500 wide on a canvas 400 wide
    // gets x = -100, which overflows on the left. std::clamp would not allow such crossed bounds.
    x = std::min(std::max(x, 0.0), width - w);
    y = std::min(std::max(y, 0.0), height - h);
    return {x, y};
}

}  // namespace varnu
