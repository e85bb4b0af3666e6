/*
 * Puts decoded pixel buffers into presentation order and feeds them to an AVFoundation display
 * layer. enqueue() filters frames and holds them in a small sorted buffer; the earliest leaves
 * through handOff(), which composites subtitles, wraps the picture as a sample and passes it to
 * the video renderer. drainReorderBuffer() sends out what is held, while flush() throws it away
 * and starts a new generation. reorderLock_ guards the buffer, counters, cached format and
 * observers, and it is released before compositing, renderer calls and callbacks.
 */
#include "HalvexEngine/software/SampleBufferRenderer.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/Media/CMSampleBuffer.h"

namespace halvex {

using namespace platform;

namespace {

constexpr EngineLogEmitter rendererLog{EngineLog::Category::swPlayback};

std::string errorText(const std::optional<NSError>& error) {
    return error ? error->localizedDescription : std::string("nil");
}

}  // namespace

// Increment and read happen under one lock, so two callers cannot receive the same number.
std::uint64_t FrameTimeSequence::next() {
    std::lock_guard guard(lock_);
    return ++value_;
}

// Never deleted, so it stays usable during static destruction. Renderers share it, which keeps the
// generation of one distinct from that of another.
FrameTimeSequence& FrameTimeSequence::shared() {
    static FrameTimeSequence* instance = new FrameTimeSequence();
    return *instance;
}

// The key makeSampleBuffer() compares to decide whether the cached format description still fits a
// buffer. Without an aspect attachment parH and parV keep their initial values.
FormatDescriptionKey FormatDescriptionKey::of(const CVPixelBuffer& buffer) {
    FormatDescriptionKey key;
    key.width = buffer.width();
    key.height = buffer.height();
    key.pixelFormat = buffer.pixelFormatType();
    key.primaries = buffer.stringAttachment(kCVImageBufferColorPrimariesKey);
    key.transfer = buffer.stringAttachment(kCVImageBufferTransferFunctionKey);
    key.matrix = buffer.stringAttachment(kCVImageBufferYCbCrMatrixKey);
    if (auto aspect = buffer.attachment(kCVImageBufferPixelAspectRatioKey)) {
        if (const MediaDictionary* spacing = aspect->asDictionary()) {
            key.parH = spacing->integer(kCVImageBufferPixelAspectRatioHorizontalSpacingKey);
            key.parV = spacing->integer(kCVImageBufferPixelAspectRatioVerticalSpacingKey);
        }
    }
    return key;
}

std::string SampleBufferRenderer::statusText(AVQueuedSampleBufferRenderingStatus status) {
    switch (status) {
        case AVQueuedSampleBufferRenderingStatus::unknown: return "unknown";
        case AVQueuedSampleBufferRenderingStatus::rendering: return "rendering";
        case AVQueuedSampleBufferRenderingStatus::failed: return "failed";
    }
    return "?";
}

// videoRenderer is obtained from displayLayer, so displayLayer must be declared first in the
// class. The infinities are neutral starts for a minimum and a maximum: the first finite step
// replaces both, and takeHandedCadence() reads them as no step yet.
SampleBufferRenderer::SampleBufferRenderer(std::string_view videoGravity)
    : displayLayer(AVSampleBufferDisplayLayer::make()),
      videoRenderer(displayLayer->sampleBufferRenderer()),
      flushGeneration_(FrameTimeSequence::shared().next()),
      minHandedDeltaSeconds_(std::numeric_limits<double>::infinity()),
      maxHandedDeltaSeconds_(-std::numeric_limits<double>::infinity()) {
    displayLayer->setVideoGravity(videoGravity);
    displayLayer->setPreventsDisplaySleepDuringVideoPlayback(true);
    displayLayer->setPreferredDynamicRange(CADynamicRangeStandard);
    displayLayer->setWantsExtendedDynamicRangeContent(false);
}

SampleBufferRenderer::~SampleBufferRenderer() = default;

void SampleBufferRenderer::enqueue(CVPixelBufferRef pixelBuffer, CMTime pts,
                                   std::optional<std::vector<std::uint8_t>> hdr10Plus) {
    std::unique_lock guard(reorderLock_);
    // Without a numeric time a frame can be neither sorted nor scheduled. The log reports the 1st
    // drop and then each 250th.
    if (!pts.isNumeric()) {
        const std::int64_t count = ++untimedFramesDropped_;
        guard.unlock();
        if (count == 1 || count % 250 == 0) {
            rendererLog("[Renderer] dropped " + std::to_string(count) +
                        " frame(s) with no usable timestamp (unschedulable)");
        }
        return;
    }
    // The first frame at or after the target clears it, and later frames are no longer tested.
    // With a target of 10.0, 9.96 is dropped and 10.0 kept, and a 9.98 arriving after that passes.
    if (skipUntilPTS_) {
        if (CMTimeCompare(pts, *skipUntilPTS_) < 0) return;
        skipUntilPTS_.reset();
    }
    const double seconds = CMTimeGetSeconds(pts);
    // A maximum, not the latest arrival: 1.00, 1.08, 1.04 leaves 1.08.
    if (!newestEnqueuedPtsSeconds_ || seconds > *newestEnqueuedPtsSeconds_) newestEnqueuedPtsSeconds_ = seconds;
    // Equal timestamps are passed over, so duplicates keep their order of arrival.
    auto place = reorderBuffer_.begin();
    while (place != reorderBuffer_.end() && CMTimeGetSeconds(place->pts) <= seconds) ++place;
    reorderBuffer_.insert(place, Held{std::move(pixelBuffer), pts, std::move(hdr10Plus)});
    // The new front is the successor in presentation order, and its time lets handOff() derive a
    // duration. handOff() takes the lock itself, so it is released around the call; the size is
    // read again on each pass because another thread may have changed the buffer.
    while (reorderBuffer_.size() > reorderDepth) {
        Held earliest = std::move(reorderBuffer_.front());
        reorderBuffer_.erase(reorderBuffer_.begin());
        std::optional<CMTime> next;
        if (!reorderBuffer_.empty()) next = reorderBuffer_.front().pts;
        guard.unlock();
        handOff(std::move(earliest), next);
        guard.lock();
    }
}

// Swapping the whole buffer out lets the hand-offs run unlocked, still in ascending order. The
// last frame has no successor and goes out without a duration.
void SampleBufferRenderer::drainReorderBuffer() {
    std::vector<Held> taken;
    {
        std::lock_guard guard(reorderLock_);
        taken.swap(reorderBuffer_);
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
        std::optional<CMTime> next;
        if (i + 1 < taken.size()) next = taken[i + 1].pts;
        handOff(std::move(taken[i]), next);
    }
}

// Forgetting the last handed time keeps a jump across the flush from being measured as a frame
// step. The skip target, the counters and the known display size survive.
void SampleBufferRenderer::flush(bool removingDisplayedImage) {
    {
        std::lock_guard guard(reorderLock_);
        reorderBuffer_.clear();
        lastHandedPtsSeconds_.reset();
        newestEnqueuedPtsSeconds_.reset();
        flushGeneration_ = FrameTimeSequence::shared().next();
        cachedFormatDesc_.reset();
        cachedFormatKey_.reset();
    }
    videoRenderer->flushWithRemovalOfDisplayedImage(removingDisplayedImage, [] {});
}

// Must be called without reorderLock_ held, as it takes the lock in several short sections.
void SampleBufferRenderer::handOff(Held frame, std::optional<CMTime> next) {
    const double seconds = CMTimeGetSeconds(frame.pts);
    CVPixelBufferRef buffer = subtitleCompositor_.composite(frame.pixelBuffer, seconds);
    CMTime duration = kCMTimeInvalid;
    if (next && next->isNumeric() && frame.pts.isNumeric()) {
        const CMTime difference = CMTimeSubtract(*next, frame.pts);
        const double step = CMTimeGetSeconds(difference);
        // Times 1.00 and 1.04 give a duration of 0.04 s. Equal times, or a gap of 5 s, leave it
        // invalid, so a long hole does not become one very long frame.
        if (step > 0 && step <= 1.0) duration = difference;
    }
    CMSampleBufferRef sample = makeSampleBuffer(buffer, frame.pts, duration);
    // The frame ends here: it is counted as lost, and the frame observer is not told.
    if (!sample) {
        std::lock_guard guard(reorderLock_);
        ++sampleBuildFailures_;
        return;
    }
    // The payload travelled through the reorder buffer with its picture, so sorting cannot attach
    // it to another frame.
    if (frame.hdr10Plus) {
        sample->setAttachment(kCMSampleAttachmentKey_HDR10PlusPerFrameData, MediaValue(*frame.hdr10Plus),
                              kCMAttachmentMode_ShouldPropagate);
        std::int64_t count = 0;
        {
            std::lock_guard guard(reorderLock_);
            count = ++hdr10PlusAttachedCount_;
        }
        if (count == 1 || count == 30 || count % 600 == 0) {
            rendererLog("[Renderer] HDR10+ attachment count: " + std::to_string(count) + " (last payload " +
                        std::to_string(frame.hdr10Plus->size()) + " bytes)");
        }
    }
    std::int64_t nextIndex = 0;
    bool logFailed = false;
    bool logNotReady = false;
    const auto status = videoRenderer->status();
    const bool ready = videoRenderer->isReadyForMoreMediaData();
    {
        std::lock_guard guard(reorderLock_);
        // The counter rises after the enqueue, so this frame's number in the messages is one
        // higher.
        nextIndex = enqueueCount_ + 1;
        if (status == AVQueuedSampleBufferRenderingStatus::failed && !loggedLayerFailed_) {
            loggedLayerFailed_ = true;
            logFailed = true;
        }
        if (!ready && !loggedNotReady_) {
            loggedNotReady_ = true;
            logNotReady = true;
        }
    }
    // The flag limits the message, not the recovery: each hand-off that finds the renderer failed
    // flushes it, since a failed renderer needs a flush before it can take samples again.
    if (status == AVQueuedSampleBufferRenderingStatus::failed) {
        if (logFailed) {
            rendererLog("[Renderer] queue target failed at enqueue #" + std::to_string(nextIndex) + ": " +
                        errorText(videoRenderer->error()) + ", attempting recovery via flush()");
        }
        videoRenderer->flush();
    }
    // Not being ready is just logged; the sample is enqueued all the same.
    if (logNotReady) {
        rendererLog("[Renderer] isReadyForMoreMediaData=false at enqueue #" + std::to_string(nextIndex) +
                    " status=" + statusText(videoRenderer->status()));
    }
    videoRenderer->enqueueSampleBuffer(sample);
    std::function<void(const SoftwareVideoFrameTime&)> observer;
    std::uint64_t generation = 0;
    {
        // Copied under the lock and called outside it, so the observer may call back into this
        // object.
        std::lock_guard guard(reorderLock_);
        observer = frameEnqueuedObserver_;
        generation = flushGeneration_;
    }
    if (observer) observer(SoftwareVideoFrameTime{frame.pts, generation});
    std::int64_t count = 0;
    {
        std::lock_guard guard(reorderLock_);
        count = ++enqueueCount_;
        // The first frame after construction or a flush has no predecessor and gives no step.
        // Steps may be negative: 1.00 followed by 0.96 records -0.04, the sign of a frame that
        // came too late for the reorder buffer to sort.
        if (lastHandedPtsSeconds_) {
            const double step = seconds - *lastHandedPtsSeconds_;
            if (std::isfinite(step)) {
                minHandedDeltaSeconds_ = std::min(minHandedDeltaSeconds_, step);
                maxHandedDeltaSeconds_ = std::max(maxHandedDeltaSeconds_, step);
            }
        }
        lastHandedPtsSeconds_ = seconds;
    }
    if (count == 1 || count == 30 || count == 100 || count == 1000 || count == 5000) {
        rendererLog("[Renderer] enqueue #" + std::to_string(count) + ": status=" + statusText(videoRenderer->status()) +
                    " ready=" + (videoRenderer->isReadyForMoreMediaData() ? "true" : "false") +
                    " error=" + errorText(videoRenderer->error()));
    }
}

// Builds a new format description when the key changes or flush() has emptied the cache. Returns
// null for a missing buffer or a failed Core Media call, which handOff() counts.
CMSampleBufferRef SampleBufferRenderer::makeSampleBuffer(const CVPixelBufferRef& buffer, CMTime pts, CMTime duration) {
    if (!buffer) return nullptr;
    const FormatDescriptionKey key = FormatDescriptionKey::of(*buffer);
    CMFormatDescriptionRef description;
    {
        std::lock_guard guard(reorderLock_);
        if (cachedFormatKey_ && *cachedFormatKey_ == key && cachedFormatDesc_) description = cachedFormatDesc_;
    }
    if (!description) {
        if (CMVideoFormatDescriptionCreateForImageBuffer(*buffer, description) != 0 || !description) return nullptr;
        const CGSize size = description->presentationDimensions(true, true);
        std::function<void(CGSize)> observer;
        {
            std::lock_guard guard(reorderLock_);
            cachedFormatDesc_ = description;
            cachedFormatKey_ = key;
            ++formatDescriptionsMade_;
            // The observer is picked up just when the size differs, so a new description caused by
            // a colour change or a flush does not report the same size twice.
            if (!displaySize_ || *displaySize_ != size) {
                displaySize_ = size;
                observer = displaySizeObserver_;
            }
        }
        if (observer) observer(size);
    }
    CMSampleTimingInfo timing;
    timing.duration = duration;
    timing.presentationTimeStamp = pts;
    // The picture is already decoded, so there is no decode time to give.
    timing.decodeTimeStamp = kCMTimeInvalid;
    CMSampleBufferRef sample;
    if (CMSampleBufferCreateReadyWithImageBuffer(buffer, description, timing, sample) != 0) return nullptr;
    return sample;
}

std::optional<CMTime> SampleBufferRenderer::skipUntilPTS() const {
    std::lock_guard guard(reorderLock_);
    return skipUntilPTS_;
}

// Frames already held are not removed; the target applies from the next enqueue().
void SampleBufferRenderer::setSkipUntilPTS(std::optional<CMTime> time) {
    std::lock_guard guard(reorderLock_);
    skipUntilPTS_ = time;
}

void SampleBufferRenderer::setFrameEnqueuedObserver(std::function<void(const SoftwareVideoFrameTime&)> observer) {
    std::lock_guard guard(reorderLock_);
    frameEnqueuedObserver_ = std::move(observer);
}

void SampleBufferRenderer::setDisplaySizeObserver(std::function<void(CGSize)> observer) {
    std::optional<CGSize> known;
    {
        std::lock_guard guard(reorderLock_);
        displaySizeObserver_ = observer;
        known = displaySize_;
    }
    // Reports a size that is already known, so an observer set after the first frame does not have
    // to wait for a change.
    if (known && observer) observer(*known);
}

std::optional<double> SampleBufferRenderer::newestEnqueuedPtsSeconds() const {
    std::lock_guard guard(reorderLock_);
    return newestEnqueuedPtsSeconds_;
}

// The handed and lost counts are running totals, while the steps cover the time since the previous
// call, because reading resets them. Frames discarded by the skip target are not part of the lost
// count.
SampleBufferRenderer::HandedCadence SampleBufferRenderer::takeHandedCadence() {
    std::lock_guard guard(reorderLock_);
    HandedCadence cadence;
    cadence.handed = enqueueCount_;
    cadence.lost = untimedFramesDropped_ + sampleBuildFailures_;
    if (std::isfinite(minHandedDeltaSeconds_)) cadence.smallestStep = minHandedDeltaSeconds_;
    if (std::isfinite(maxHandedDeltaSeconds_)) cadence.largestStep = maxHandedDeltaSeconds_;
    minHandedDeltaSeconds_ = std::numeric_limits<double>::infinity();
    maxHandedDeltaSeconds_ = -std::numeric_limits<double>::infinity();
    return cadence;
}

std::optional<RenderMetrics> SampleBufferRenderer::loadRenderMetrics() const {
    std::optional<RenderMetrics> result;
    videoRenderer->loadVideoPerformanceMetrics([&](std::optional<AVVideoPerformanceMetrics> metrics) {
        // Without metrics from the renderer the result stays empty, which differs from metrics
        // that are all zero.
        if (!metrics) return;
        result = RenderMetrics{metrics->totalNumberOfFrames, metrics->numberOfDroppedFrames,
                               metrics->numberOfCorruptedFrames, metrics->totalAccumulatedFrameDelay};
    });
    return result;
}

// Counts frames passed to the video renderer; those still held or dropped are not included.
std::int64_t SampleBufferRenderer::enqueueCount() const {
    std::lock_guard guard(reorderLock_);
    return enqueueCount_;
}

std::int64_t SampleBufferRenderer::hdr10PlusAttachedCount() const {
    std::lock_guard guard(reorderLock_);
    return hdr10PlusAttachedCount_;
}

std::int64_t SampleBufferRenderer::sampleBuildFailures() const {
    std::lock_guard guard(reorderLock_);
    return sampleBuildFailures_;
}

std::int64_t SampleBufferRenderer::untimedFramesDropped() const {
    std::lock_guard guard(reorderLock_);
    return untimedFramesDropped_;
}

std::optional<CGSize> SampleBufferRenderer::displaySize() const {
    std::lock_guard guard(reorderLock_);
    return displaySize_;
}

std::uint64_t SampleBufferRenderer::flushGeneration() const {
    std::lock_guard guard(reorderLock_);
    return flushGeneration_;
}

std::size_t SampleBufferRenderer::heldFrameCount() const {
    std::lock_guard guard(reorderLock_);
    return reorderBuffer_.size();
}

// Growth while the format is steady points to repeated flushes, as each one empties the cache.
long SampleBufferRenderer::formatDescriptionsMade() const {
    std::lock_guard guard(reorderLock_);
    return formatDescriptionsMade_;
}

}  // namespace halvex
