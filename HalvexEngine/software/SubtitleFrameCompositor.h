#pragma once
// Burns subtitle cues into the software path's pictures, so they appear wherever the pictures go
// (the view, picture in picture, an external screen). The host hands it the current cue list and
// an enabled flag; the sample-buffer renderer passes every picture through composite() just before
// it becomes a sample buffer. When enabled and some cue is active at the picture's time, every
// active cue is drawn into a transparent overlay the size of the picture (text with FreeType in
// boxes, bitmap cues scaled onto it), which is kept while the same cue ids stay active, and blended
// over a copy of the picture in a pixel buffer from the compositor's own pool (the picture's own
// format: the overlay is converted to Y'CbCr with the picture's matrix and range). Any failure
// leaves the picture untouched and is logged once per reset.
//
// Owned by the renderer. composite() runs on the renderer's hand-off thread; setCues() and reset()
// come from the host's threads. `lock_` guards the cues, the flag, the cache, the log guard and the
// pool; drawing and blending run outside it with the references taken under it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "Platform/Media/CGImage.h"
#include "Platform/Media/CVPixelBufferPool.h"

namespace halvex {

class SubtitleFrameCompositor {
public:
    struct PoolFormat {
        std::size_t width = 0;
        std::size_t height = 0;
        platform::OSType pixelFormat = 0;
        bool operator==(const PoolFormat&) const = default;
    };

    SubtitleFrameCompositor();
    ~SubtitleFrameCompositor();
    SubtitleFrameCompositor(const SubtitleFrameCompositor&) = delete;
    SubtitleFrameCompositor& operator=(const SubtitleFrameCompositor&) = delete;

    // Stores the cues and the flag together; the cache stays (it is keyed by cue ids alone).
    void setCues(std::vector<SubtitleCue> cues, bool enabled);
    // The same picture, or a new one from the pool with the active cues drawn in.
    platform::CVPixelBufferRef composite(const platform::CVPixelBufferRef& frame, double seconds);
    // Empties the cues, disables, forgets the cache, the pool and its format, re-arms the log line.
    void reset();

    // The overlay for `cues` at a picture size, premultiplied RGBA; none when it cannot be drawn.
    // (What composite() draws; tests read it.)
    static std::shared_ptr<const platform::CGImage> renderOverlay(const std::vector<SubtitleCue>& cues,
                                                                  std::size_t width, std::size_t height);

    // State for tests and diagnostics.
    bool enabled() const;
    std::optional<std::vector<long>> cachedCueIDs() const;
    std::optional<PoolFormat> poolFormat() const;
    // Overlays drawn since construction (cache misses).
    long overlaysDrawn() const;

private:
    void degrade(const std::string& reason);

    mutable std::mutex lock_;
    std::vector<SubtitleCue> cues_;
    bool enabled_ = false;
    std::optional<std::vector<long>> cachedCueIDs_;
    std::shared_ptr<const platform::CGImage> cachedOverlay_;
    bool loggedFailure_ = false;
    platform::CVPixelBufferPoolRef pool_;
    std::optional<PoolFormat> poolFormat_;
    long overlaysDrawn_ = 0;
};

}  // namespace halvex
