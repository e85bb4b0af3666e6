#pragma once
// Where the subtitle overlays put their cues: the cues active at a position, the bottom padding of
// the standard layout and of the HDR canvas, the frame of a bitmap cue, the HDR brightness gain
// and the placement of a positioned text cue. Pure functions of sizes in points; any thread. The
// views (the standard overlay and the HDR canvas) draw at these places.
#include <optional>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "Platform/Media/CGGeometry.h"
#include "VarnuIOS/player/VarnuPlaybackSnapshot.h"

namespace varnu {

struct SubtitleOverlayLayout {
    // The cues with startTime <= position < endTime, in list order.
    static std::vector<halvex::SubtitleCue> activeCues(const std::vector<halvex::SubtitleCue>& cues, double position);
    // Whether the picture's format hands the cues to the HDR canvas.
    static bool usesHDRCanvas(VarnuVideoFormat format);
    // The picture's own rectangle in a width x height view: the whole view for a picture that
    // fills it or whose shape is unknown (aspect 0), else the picture fitted and centred.
    static platform::CGRect pictureRect(double width, double height, double aspect, bool fillsView);
    // The standard layout's distance of a text cue's bottom from the overlay's bottom.
    static double bottomPadding(double height, double topInset, double bottomInset, int scale, int margin,
                                bool background);
    // The HDR canvas's first bottom offset (its line estimate is always scale + 18).
    static double canvasBottomOffset(double height, double topInset, double bottomInset, int scale, int margin);
    // The frame of a bitmap cue whose rectangle is `fraction` of the overlay (standard layout):
    // at least 1 x 1, centred on the rectangle's centre, raised by the margin, kept between the
    // insets.
    static platform::CGRect imageFrame(const platform::CGRect& fraction, double width, double height, double topInset,
                                       double bottomInset, int margin);
    // A bitmap cue's rectangle in fractions of the picture (the engine's bitmap conversion states
    // `position` in fractions of the canvas).
    static platform::CGRect imageFraction(const halvex::SubtitleImage& image);
    // 1 for SDR pictures, else the screen's headroom limited to 1...1.45.
    static double gain(double headroom, VarnuVideoFormat format);
    // The origin of a w x h label on a width x height canvas: centred at `offset` above the bottom
    // without a placement, else by the keypad alignment (2 when absent) and the anchor or position,
    // clamped into the canvas.
    static platform::CGPoint placedOrigin(const std::optional<halvex::SubtitleTextPlacement>& placement, double w,
                                          double h, double width, double height, double topInset, double offset);
};

}  // namespace varnu
