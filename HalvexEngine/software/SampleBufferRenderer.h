#pragma once
// Presents the software playback path's decoded video: every picture the video decoder's frame
// callback hands over goes through a reorder window of four pictures (back into presentation
// order), a skip target (pictures before a start or seek position are dropped), the subtitle
// compositor, and becomes a ready sample buffer (its format description reused while the picture
// format stays the same) enqueued on the video renderer of the display layer the renderer makes.
// The renderer keeps no clock: the host attaches `videoRenderer` to its audio output's render
// synchronizer, whose timebase shows each picture at its time. Observers hear of every picture
// handed on (time and flush generation) and of every change of the picture's display size.
//
// Owned by the software host for its lifetime (std::shared_ptr; the facade reads the layer). Any
// thread: `reorderLock_` guards every mutable field and is never held while the compositor runs, a sample
// buffer is enqueued or flushed, or an observer runs. A picture leaves the window under the lock
// before it is handed on, so a concurrent flush never hands it on twice.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/model/SoftwareVideoFrameTime.h"
#include "HalvexEngine/software/SubtitleFrameCompositor.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"
#include "Platform/Media/CGGeometry.h"
#include "Platform/Media/CMFormatDescription.h"
#include "Platform/Media/CMTime.h"
#include "Platform/Media/CVPixelBuffer.h"

namespace halvex {

// A process-wide (or session-wide) counter whose one operation returns the next value, 1 first.
class FrameTimeSequence {
public:
    std::uint64_t next();
    // The instance every renderer draws its flush generations from.
    static FrameTimeSequence& shared();

private:
    std::mutex lock_;
    std::uint64_t value_ = 0;
};

// Identifies a picture format: the format description is rebuilt when any field changes.
struct FormatDescriptionKey {
    std::size_t width = 0;
    std::size_t height = 0;
    std::uint32_t pixelFormat = 0;
    std::optional<std::string> primaries;
    std::optional<std::string> transfer;
    std::optional<std::string> matrix;
    std::optional<std::int64_t> parH;
    std::optional<std::int64_t> parV;
    bool operator==(const FormatDescriptionKey&) const = default;

    static FormatDescriptionKey of(const platform::CVPixelBuffer& buffer);
};

// The video renderer's own performance figures.
struct RenderMetrics {
    std::int64_t total = 0;
    std::int64_t dropped = 0;
    std::int64_t corrupted = 0;
    double accumulatedDelay = 0;
    bool operator==(const RenderMetrics&) const = default;
};

class SampleBufferRenderer {
public:
    struct HandedCadence {
        std::int64_t handed = 0;
        std::int64_t lost = 0;
        std::optional<double> smallestStep;
        std::optional<double> largestStep;
    };

    static constexpr std::size_t reorderDepth = 4;

    // Creates the display layer with `videoGravity`, preventing display sleep, in standard dynamic
    // range.
    explicit SampleBufferRenderer(std::string_view videoGravity);
    ~SampleBufferRenderer();
    SampleBufferRenderer(const SampleBufferRenderer&) = delete;
    SampleBufferRenderer& operator=(const SampleBufferRenderer&) = delete;

    const std::shared_ptr<platform::AVSampleBufferDisplayLayer> displayLayer;
    const std::shared_ptr<platform::AVSampleBufferVideoRenderer> videoRenderer;
    SubtitleFrameCompositor& subtitleCompositor() { return subtitleCompositor_; }

    // One decoded picture (time invalid when unknown).
    void enqueue(platform::CVPixelBufferRef pixelBuffer, platform::CMTime pts,
                 std::optional<std::vector<std::uint8_t>> hdr10Plus);
    // Hands every held picture on at once, in order (the last with an invalid duration).
    void drainReorderBuffer();
    // Drops held and cached state and flushes the video renderer; opens a new flush generation.
    void flush(bool removingDisplayedImage);

    std::optional<platform::CMTime> skipUntilPTS() const;
    void setSkipUntilPTS(std::optional<platform::CMTime> time);
    void setFrameEnqueuedObserver(std::function<void(const SoftwareVideoFrameTime&)> observer);
    // Installs the size observer; a size already known is delivered to it once, outside the lock.
    void setDisplaySizeObserver(std::function<void(platform::CGSize)> observer);

    std::optional<double> newestEnqueuedPtsSeconds() const;
    HandedCadence takeHandedCadence();
    // The video renderer's metrics (the stand-in answers on the calling thread; main thread).
    std::optional<RenderMetrics> loadRenderMetrics() const;

    // Counters and state (diagnostics, tests).
    std::int64_t enqueueCount() const;
    std::int64_t hdr10PlusAttachedCount() const;
    std::int64_t sampleBuildFailures() const;
    std::int64_t untimedFramesDropped() const;
    std::optional<platform::CGSize> displaySize() const;
    std::uint64_t flushGeneration() const;
    std::size_t heldFrameCount() const;
    long formatDescriptionsMade() const;

    // "unknown", "rendering", "failed" or "?".
    static std::string statusText(platform::AVQueuedSampleBufferRenderingStatus status);

private:
    struct Held {
        platform::CVPixelBufferRef pixelBuffer;
        platform::CMTime pts;
        std::optional<std::vector<std::uint8_t>> hdr10Plus;
    };
    void handOff(Held frame, std::optional<platform::CMTime> next);
    platform::CMSampleBufferRef makeSampleBuffer(const platform::CVPixelBufferRef& buffer, platform::CMTime pts,
                                                 platform::CMTime duration);

    SubtitleFrameCompositor subtitleCompositor_;
    mutable std::mutex reorderLock_;
    std::vector<Held> reorderBuffer_;
    std::optional<platform::CMTime> skipUntilPTS_;
    std::function<void(const SoftwareVideoFrameTime&)> frameEnqueuedObserver_;
    std::uint64_t flushGeneration_ = 0;
    platform::CMFormatDescriptionRef cachedFormatDesc_;
    std::optional<FormatDescriptionKey> cachedFormatKey_;
    bool loggedLayerFailed_ = false;
    bool loggedNotReady_ = false;
    std::int64_t enqueueCount_ = 0;
    std::int64_t hdr10PlusAttachedCount_ = 0;
    std::int64_t sampleBuildFailures_ = 0;
    std::optional<double> lastHandedPtsSeconds_;
    double minHandedDeltaSeconds_;
    double maxHandedDeltaSeconds_;
    std::int64_t untimedFramesDropped_ = 0;
    std::optional<double> newestEnqueuedPtsSeconds_;
    std::optional<platform::CGSize> displaySize_;
    std::function<void(platform::CGSize)> displaySizeObserver_;
    long formatDescriptionsMade_ = 0;
};

}  // namespace halvex
