// Segment muxing and capture: the producer gets the muxer for the segment a packet belongs to
// (reusing the open one, cutting it over to a later segment, rotating to a fresh muxer with a
// versioned init segment when the video's parameter sets change, or creating the first one), adopts
// every finished segment file into the cache with where video decoding can start in it, stores init
// segments, and finalises or discards the run's last segment.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "HalvexEngine/audio/RemuxAudioBridge.h"
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

using producer::format;
using producer::log;
using producer::text;

namespace {

// A muxer that could not be set up: its output when the staging file or a context could not be
// made, else its audio when the muxer takes the video on its own, else its video.
HLSSegmentProducer::MuxerFailureCause setupFailureCause(const MP4SegmentMuxer::MuxerError& error,
                                                        const MP4SegmentMuxer::VideoConfig& video,
                                                        const std::optional<MP4SegmentMuxer::AudioDescription>& audio) {
    using Cause = HLSSegmentProducer::MuxerFailureCause;
    using Kind = MP4SegmentMuxer::MuxerError::Kind;
    // These kinds arise before either track matters, so they are ruled out before a track is
    // blamed.
    if (error.kind() == Kind::openStagingFileFailed || error.kind() == Kind::avioAllocFailed ||
        error.kind() == Kind::allocFailed) {
        return Cause::output;
    }
    if (!audio) return Cause::video;
    // The probe repeats the setup with the video alone; a result of 0 means it was accepted, which
    // leaves the audio as the cause.
    return MP4SegmentMuxer::probeAcceptance(video, std::nullopt) == 0 ? Cause::audio : Cause::video;
}

}  // namespace

// Returns the muxer a packet of this segment must be written to, or null when the pump cannot go
// on with it. The pointer is borrowed: the producer owns the muxer, and a later call may replace
// it.
MP4SegmentMuxer* HLSSegmentProducer::muxerForSegment(std::int64_t segment) {
    const std::int64_t current = currentMuxerSegmentIndex_;
    // Never goes backwards: with segment 7 open, a packet meant for 6 is written to 7, since the
    // file for 6 is already closed.
    const std::int64_t target = isSetTimestamp(current) ? std::max(segment, current) : segment;
    if (currentMuxer_) {
        if (target == currentMuxer_->currentSegmentIndex()) return currentMuxer_.get();
        // A pending parameter change waits for a later segment, because packets of the open one
        // still belong to the old init segment.
        if (current < segment && pendingVideoProgramSwitch_) return rotateMuxer(target);
        return advanceMuxer(target);
    }
    // Taking the config out clears it, so only the muxer made here gets it. This one is not
    // versioned, so its init segment is stored as the run's plain one.
    auto joinConfig = std::exchange(pendingJoinVideoConfig_, std::nullopt);
    return makeMuxer(target, std::move(joinConfig), false, false);
}

// Builds a new muxer and makes it the current one. On failure the current muxer is not touched, so
// a caller replacing one must have finalised it before, as rotateMuxer does.
MP4SegmentMuxer* HLSSegmentProducer::makeMuxer(std::int64_t segment, std::optional<VideoOverride> videoOverride,
                                               bool isVersioned, bool isAdCreative) {
    // Holds the run back when it is too far ahead of playback: with 4 segments allowed ahead,
    // segment 12 waits on 8. The run's first segment is exempt, as is a live run.
    if (!isLive_ && segment != baseIndex_ && !waitForConsumer(segment - bufferAheadSegments_, segment, "alloc")) {
        return nullptr;
    }
    // Tested after the wait, during which a stop may have been requested.
    if (stopRequested()) return nullptr;

    // Owns the replacement parameters. It is declared outside the block below because
    // video.codecpar points into it until the muxer has been constructed.
    platform::ffmpeg::CodecParameters overrideParameters;
    MP4SegmentMuxer::VideoConfig video;
    video.codecpar = videoConfig_.codecpar;
    if (videoOverride) {
        overrideParameters.reset(avcodec_parameters_alloc());
        if (!overrideParameters) return muxerFailed(MuxerFailureCause::video);
        overrideParameters->codec_type = AVMEDIA_TYPE_VIDEO;
        overrideParameters->codec_id = AV_CODEC_ID_H264;
        overrideParameters->width = videoOverride->width;
        overrideParameters->height = videoOverride->height;
        const auto& bytes = videoOverride->extradata;
        // FFmpeg expects zeroed padding after extradata and releases the buffer with its own
        // allocator, hence av_mallocz. The padding is not counted in extradata_size.
        overrideParameters->extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!overrideParameters->extradata) return muxerFailed(MuxerFailureCause::video);
        if (!bytes.empty()) std::memcpy(overrideParameters->extradata, bytes.data(), bytes.size());
        overrideParameters->extradata_size = static_cast<int>(bytes.size());
        video.codecpar = overrideParameters.get();
    }
    video.timeBase = videoConfig_.timeBase;
    video.codecTagOverride = videoConfig_.codecTagOverride;
    // These settings describe the main programme's picture and would be wrong for an ad. A
    // same-stream parameter change keeps them.
    if (!isAdCreative) {
        video.doviConfig = videoConfig_.doviConfig;
        video.colorOverride = videoConfig_.colorOverride;
        video.extradataOverride = videoConfig_.extradataOverride;
        video.doviRecord = videoConfig_.doviRecord;
    }
    std::optional<MP4SegmentMuxer::AudioDescription> audio;
    if (audioConfig_) audio = MP4SegmentMuxer::AudioDescription{audioConfig_->codecpar, audioConfig_->inputTimeBase, audioConfig_->language};

    // The callback holds the producer weakly: the producer owns the muxer, so a strong reference
    // inside the muxer would keep both alive for good.
    InitSegmentContext context{weak_from_this(), isVersioned, segment, isAdCreative};
    std::unique_ptr<MP4SegmentMuxer> muxer;
    try {
        // The duration passed here is twice the target but at least 8 seconds: a 3-second target
        // gives 8, a 6-second one gives 12.
        muxer = std::make_unique<MP4SegmentMuxer>(
            segment, cache_->sessionDirectory(), video, audio, audioMoovPrimeFrame_,
            std::max(2 * targetSegmentDurationSeconds_, 8.0), audioDelaySeconds_,
            [context](std::vector<std::uint8_t> data) { handleInitSegment(std::move(data), context); });
    } catch (const MP4SegmentMuxer::MuxerError& error) {
        log("[HLSSegmentProducer] muxer alloc for seg-" + text(segment) + " failed: " + error.what());
        return muxerFailed(setupFailureCause(error, video, audio));
    } catch (const std::exception& error) {
        log("[HLSSegmentProducer] muxer alloc for seg-" + text(segment) + " failed: " + error.what());
        return muxerFailed(MuxerFailureCause::unknown);
    }
    // The raw pointer must be taken before ownership moves to the producer.
    MP4SegmentMuxer* raw = muxer.get();
    setCurrentMuxer(std::move(muxer));
    currentMuxerSegmentIndex_ = segment;
    return raw;
}

// Closes the open segment on its old init segment, then starts a fresh muxer for the next one. If
// that cannot be made, the old muxer is already gone and the finished segment stays adopted.
MP4SegmentMuxer* HLSSegmentProducer::rotateMuxer(std::int64_t segment) {
    // Saved for the log, because finalizing resets the current index.
    const std::int64_t old = currentMuxerSegmentIndex_;
    finalizeCurrentSegment();
    const bool isAdCreative = pendingReinitIsAdCreative_;
    // From here checkSamePIDParameterSetChange may record a new change, and muxerForSegment goes
    // back to plain cuts.
    pendingVideoProgramSwitch_ = false;
    if (!pendingAdVideoConfig_) {
        log("[HLSSegmentProducer] program switch: no parsed ad video config; cannot re-init muxer");
        return muxerFailed(MuxerFailureCause::video);
    }
    VideoOverride config = std::move(*pendingAdVideoConfig_);
    // Moving out of an optional leaves it engaged, so it must be reset or the used config would
    // look like a new one.
    pendingAdVideoConfig_.reset();
    log("[HLSSegmentProducer] muxer rotation (" +
        std::string(isAdCreative ? "SSAI program switch" : "same-PID parameter-set change") + "): seg-" + text(old) +
        " finalized on old init, fresh versioned init for seg-" + text(segment) + " (" + std::to_string(config.width) +
        "x" + std::to_string(config.height) + ")");
    return makeMuxer(segment, std::move(config), true, isAdCreative);
}

// Call it once per segment: videoReach removes the segment's sync record as it reads it.
void HLSSegmentProducer::adoptSegment(std::int64_t segment, const std::filesystem::path& path, std::int64_t bytes) {
    log("[HLSSegmentProducer] seg-" + text(segment) + ".m4s captured (" + text(bytes) + " B)", EngineLog::Level::verbose);
    cache_->adopt(segment, path, bytes, videoReach(segment));
}

// Closes the current file and goes on with the same muxer in the next one. The finished segment is
// adopted and reported before any wait below, because a consumer can only catch up by reading
// segments it already has.
MP4SegmentMuxer* HLSSegmentProducer::advanceMuxer(std::int64_t segment) {
    const std::int64_t finished = currentMuxerSegmentIndex_;
    MP4SegmentMuxer& muxer = *currentMuxer_;
    const auto outcome = muxer.cutSegment(segment);
    if (outcome.kind == MP4SegmentMuxer::CutOutcome::Kind::failed) {
        log("[HLSSegmentProducer] seg-" + text(finished) + ".m4s cut FAILED (" + muxer.lastFailureDescription() +
            "); muxer is wedged, ending pump");
        return muxerFailed(MuxerFailureCause::output);
    }
    // No segment was finished here, so nothing is adopted. The flag sets this case apart from
    // other audio failures; the two branches differ only in what they log.
    if (outcome.kind == MP4SegmentMuxer::CutOutcome::Kind::deferredAwaitingAudioSampleEntry) {
        cutDeferredAwaitingAudioSampleEntry_ = true;
        if (audioConfig_ && audioConfig_->bridge) {
            log("[HLSSegmentProducer] HV#396 seg-" + text(finished) +
                ".m4s cut deferred: the audio sample entry is built from a BRIDGED packet and the bridge has muxed "
                "none. Bridge: " + audioConfig_->bridge->feedStatsDescription());
        } else {
            log("[HLSSegmentProducer] HV#222 seg-" + text(finished) +
                ".m4s cut deferred: audio sample entry needs a parsed packet and none has been muxed; scanning "
                "forward for a prime frame");
        }
        return muxerFailed(MuxerFailureCause::audio);
    }
    adoptSegment(finished, outcome.path, outcome.bytesWritten);
    if (!isSetTimestamp(pumpEpochHighestStored_) || finished > pumpEpochHighestStored_) pumpEpochHighestStored_ = finished;
    if (isLive_) {
        // The next segment's index is passed along because the duration is the distance between
        // the two recorded starts.
        finalizeLiveSegment(finished, segment, false);
    } else if (onSequentialSegmentFinalized_) {
        // False means a later segment exists, so a duration not known yet is waited for instead of
        // being estimated.
        noteSequentialSegmentCaptured(finished, false);
    }
    // Tested after the adoption, since the cut itself succeeded and the finished file is complete;
    // only the file for the next segment could not be opened.
    if (muxer.isWedged()) {
        log("[HLSSegmentProducer] muxer wedged after seg-" + text(finished) + " cut (next staging fd open failed), ending pump");
        return muxerFailed(MuxerFailureCause::output);
    }
    if (isLive_) {
        currentMuxerSegmentIndex_ = segment;
        if (!parkForLiveHeadroom(segment)) return nullptr;
        return stopRequested() ? nullptr : &muxer;
    }
    const std::int64_t first = finished + 1;
    // A packet may skip planned segments that had no keyframe of their own. Going from 4 to 7,
    // indices 5 and 6 get no file and are recorded as folded into 7.
    if (first < segment) {
        cache_->noteFolded(first, segment);
        if (segment - first > 64) {
            log("[HLSSegmentProducer] #369 cut leap of " + text(segment - first) +
                " plan indices (discontinuity-scale; a timeline jump escaped the rebase)");
        }
        log("[HLSSegmentProducer] #358 plan indices " + text(first) + "..." + text(segment - 1) + " folded into seg-" +
            text(segment) + " (no IRAP reached their boundary)");
    }
    currentMuxerSegmentIndex_ = segment;
    // The segment the consumer should have reached before this one is filled. On a sequential run
    // it can only ask for advertised segments: with 10 next and 4 allowed ahead, the target is 6,
    // and if only 5 is advertised, waiting would block the very pump that has to advertise 6. The
    // disk budget is respected in both branches.
    const std::int64_t target = segment - bufferAheadSegments_;
    if (onSequentialSegmentFinalized_ && target >= 0 &&
        (!isSetTimestamp(seqHighestAdvertisedIndex_) || seqHighestAdvertisedIndex_ < target)) {
        if (!loggedSequentialParkSkip_) {
            loggedSequentialParkSkip_ = true;
            log("[HLSSegmentProducer] #369 backpressure park skipped: target=" + text(target) +
                " is beyond the advertisable frontier=" + text(seqHighestAdvertisedIndex_) +
                "; the frontier only advances while this pump runs");
        }
        if (!parkForPrefetchDiskBudget(segment, "advance", true)) return nullptr;
    } else {
        if (!waitForConsumer(target, segment, "advance")) return nullptr;
        if (!parkForPrefetchDiskBudget(segment, "advance", false)) return nullptr;
    }
    // Any of the waits above may have ended while a stop was requested.
    return stopRequested() ? nullptr : &muxer;
}

// Ends the run's open segment, or the last one before a rotation. The muxer is released whether or
// not it could be finalised, and a failed segment is neither adopted nor reported.
void HLSSegmentProducer::finalizeCurrentSegment() {
    if (!currentMuxer_) return;
    const std::int64_t segment = currentMuxerSegmentIndex_;
    if (auto finished = currentMuxer_->finalize()) {
        adoptSegment(segment, finished->first, finished->second);
        if (isLive_) {
            // The last argument marks it as final, so the live duration is the target duration
            // instead of the distance to a next start.
            finalizeLiveSegment(segment, segment + 1, true);
        } else if (onSequentialSegmentFinalized_) {
            // As the final segment it may never get a duration from a successor, so one is worked
            // out from the last muxed time.
            noteSequentialSegmentCaptured(segment, true);
        }
    } else {
        log("[HLSSegmentProducer] seg-" + text(segment) + ".m4s final finalize failed (" +
            currentMuxer_->lastFailureDescription() + "); not adopted");
    }
    // Only now, since the log above still reads the muxer's failure text. The index goes back to
    // unset along with it, so the next segment is not held to the old one.
    setCurrentMuxer(nullptr);
    currentMuxerSegmentIndex_ = noTimestamp;
}

// Counterpart of finalizeCurrentSegment for a segment that is cut short: it is finalised only to
// close the file and learn its path, then deleted, and neither the cache nor a provider hears of
// it.
void HLSSegmentProducer::discardPartialSegment() {
    if (!currentMuxer_) return;
    const std::int64_t segment = currentMuxerSegmentIndex_;
    if (auto partial = currentMuxer_->finalize()) {
        std::error_code ec;
        // With an error code, a failed delete does not throw and the teardown goes on.
        std::filesystem::remove(partial->first, ec);
        log("[HLSSegmentProducer] seg-" + text(segment) + ".m4s partial at teardown (" + text(partial->second) +
            " B) discarded, not adopted");
    }
    setCurrentMuxer(nullptr);
    currentMuxerSegmentIndex_ = noTimestamp;
}

// Receives init segments from muxers. If the producer is already gone, the data is dropped. A
// versioned one is stored for its first segment onward, while of the plain ones only the first is
// kept.
void HLSSegmentProducer::handleInitSegment(std::vector<std::uint8_t> data, const InitSegmentContext& context) {
    auto self = context.producer.lock();
    if (!self) return;
    // Read first, because the data is moved into the cache before the size is logged.
    const auto size = static_cast<std::int64_t>(data.size());
    if (context.isVersioned) {
        self->cache_->storeInitSegment(SegmentData(std::move(data)), context.fromSegment);
        log("[HLSSegmentProducer] versioned init captured for seg-" + text(context.fromSegment) + " (" + text(size) +
            " B, " + (context.isAdCreative ? "SSAI program switch" : "same-PID parameter-set change") + ")");
        return;
    }
    if (self->initCaptured_) return;
    self->initCaptured_ = true;
    self->cache_->storeInitSegment(SegmentData(std::move(data)));
    log("[HLSSegmentProducer] init.mp4 captured (" + text(size) + " B)");
}

// Tells the cache how far into a segment decoding can start. An empty result means unknown,
// whereas none() says that the segment has no place to start from.
std::optional<SegmentCache::VideoReach> HLSSegmentProducer::videoReach(std::int64_t segment) {
    std::optional<std::int64_t> firstSync;
    if (const auto found = firstSyncItemPtsBySegment_.find(segment); found != firstSyncItemPtsBySegment_.end()) {
        firstSync = found->second;
        // Removed even when the result ends up empty, as in a live run, so that the map does not
        // grow with the run.
        firstSyncItemPtsBySegment_.erase(found);
    }
    const std::int64_t offset = segment - baseIndex_;
    if (isLive_ || !sourceVideoTimeBase_.isValid() || offset < 0 ||
        offset > static_cast<std::int64_t>(segmentBoundaries_.size()) - 1) {
        return std::nullopt;
    }
    const double tick = videoTickSeconds();
    const std::int64_t boundary = segmentBoundaries_[static_cast<std::size_t>(offset)];
    // Adding the shift brings the output time back to the source's axis, where the boundaries are.
    // A sync sample at 954000 with a shift of 126000 and a boundary at 900000 gives 180000 ticks,
    // or 2 seconds at 90 kHz.
    if (firstSync) {
        const std::int64_t shift = isSetTimestamp(videoShiftPts_) ? videoShiftPts_ : 0;
        const double reach = static_cast<double>(*firstSync + shift - boundary) * tick;
        if (reach > 0) {
            log("[HLSSegmentProducer] #412 seg-" + text(segment) + " opens " + format("%.3f", reach) +
                    "s below its first random-access point; a cold arrival below that lands late",
                EngineLog::Level::verbose);
        }
        return SegmentCache::VideoReach::syncAt(reach);
    }
    log("[HLSSegmentProducer] #412 seg-" + text(segment) + " carries no random-access point (advertised " +
        format("%.3f", static_cast<double>(boundary) * tick) + "s); a cold arrival cannot start a decode run in it");
    return SegmentCache::VideoReach::none();
}

// The boundaries must be in ascending order. The last one is the end of the plan, so n boundaries
// make n - 1 segments; with fewer than two, or without a time, the run's first segment is the
// answer.
std::int64_t HLSSegmentProducer::planSegmentIndex(std::int64_t pts) const {
    const auto n = static_cast<std::int64_t>(segmentBoundaries_.size());
    if (n <= 1 || !isSetTimestamp(pts)) return baseIndex_;
    const std::int64_t position = pts + planAnchorVideoPts_;
    // A time exactly on a boundary belongs to the segment that starts there. With boundaries 0,
    // 540000 and 1080000 and base 3, position 540000 gives segment 4. One past the end also stays
    // in 4, and one below 0 goes to 3.
    const auto u = static_cast<std::int64_t>(std::upper_bound(segmentBoundaries_.begin(), segmentBoundaries_.end(), position) -
                                             segmentBoundaries_.begin());
    return baseIndex_ + std::min(std::max<std::int64_t>(u - 1, 0), n - 2);
}

}  // namespace halvex
