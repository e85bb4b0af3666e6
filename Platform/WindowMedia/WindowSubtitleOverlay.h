#pragma once
// The subtitle overlay of one media surface of the window: the page draws the cues it is sent as
// its own text layer over the surface (styled runs placed by keypad alignment or position) and
// bitmap subtitles as positioned pictures, each while the surface's media time lies in
// [start, end).
//
// The page opens the media channel "subtitles-<surface>" (optional: empty when no overlay exists)
// when the surface appears. The overlay sends, per layer, the cues within a window around the
// playhead it was last given (one minute ahead), again when the playhead leaves the part of the
// window it was sent for, when the cues change and whenever a page attaches; a picture's pixels
// travel once per page (the page keeps them by key). Times are on the surface's media axis.
// Thread-safe; the cue lists are copied.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {
class WindowHost;
}

namespace platform {

struct SubtitleOverlayRun {
    std::string text;
    std::optional<std::array<std::uint8_t, 3>> color;  // r, g, b
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    std::optional<int> size;  // relative: 16 is the normal size
    bool operator==(const SubtitleOverlayRun&) const = default;
};

struct SubtitleOverlayImage {
    std::string key;  // stable per picture; the pixels are sent once per key
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;     // straight alpha, width × height × 4
    double x = 0, y = 0, w = 0, h = 0;  // fractions of the surface, origin top-left
    bool operator==(const SubtitleOverlayImage&) const = default;
};

struct SubtitleOverlayCue {
    double start = 0;
    double end = 0;
    std::vector<SubtitleOverlayRun> runs;               // text cues
    std::optional<int> alignment;                       // 1-9 as on a keypad; none: the layer's default
    std::optional<std::pair<double, double>> position;  // anchor in fractions of the surface
    std::optional<SubtitleOverlayImage> image;          // bitmap cues
    bool operator==(const SubtitleOverlayCue&) const = default;
};

class WindowSubtitleOverlay {
public:
    enum class Layer { primary, secondary };

    static std::string channelName(const std::string& surface) { return "subtitles-" + surface; }
    // `host` must outlive the overlay.
    static std::shared_ptr<WindowSubtitleOverlay> make(ui::WindowHost& host, const std::string& surface);
    ~WindowSubtitleOverlay();

    // The layer's cues (sorted or not), on the surface's media axis.
    void show(Layer layer, std::vector<SubtitleOverlayCue> cues);
    // Where playback is on the surface's media axis.
    void setPlayhead(double seconds);
    void clear();

    // What the last message for each layer carried (tests and diagnostics).
    std::size_t sentCueCount(Layer layer) const;

    struct Impl;

private:
    WindowSubtitleOverlay() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
