/*
 * Turns a media file into a PipelineSource, the Inputs of a producer and a finished run over them.
 * The opening step settles the segment plan, the anchor and the boundary axis together, because
 * producerInputs passes all three on unchanged and they must describe the same timeline. The
 * producer reads through the same demuxer object that the source holds. runToEnd then works from
 * the calling thread and feeds the cache's highest stored index back as the target, after which
 * residentSegments can list the files. millisecondPlan is independent of the rest and needs no
 * file.
 */
#include "tests/HalvexEngine/remux/produce/support/PipelineRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "HalvexEngine/remux/produce/PlanBoundaryAxis.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace varnu::testing {
PipelineSource openPipelineSource(const std::filesystem::path& file, bool withAudio) {
    PipelineSource source;
    source.file = file;
    halvex::PacketSourceOpenRequest request;
    request.url = file.string();
    request.profile = halvex::DemuxerOpenProfile{};
    source.demuxer = std::shared_ptr<halvex::RemuxDemuxer>(halvex::DemuxerPacketSource::open(request));
    source.videoStream = source.demuxer->bestVideoStreamIndex();
    if (source.videoStream < 0) throw std::runtime_error("no video stream in " + file.string());
    // With withAudio false the loop never runs and audioStream stays -1, which is the value
    // producerInputs tests before it fills an audio config.
    for (int i = 0; withAudio && i < source.demuxer->streamCount(); ++i) {
        if (source.demuxer->stream(i)->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            source.audioStream = i;
            break;
        }
    }
    const AVStream* video = source.demuxer->stream(source.videoStream);
    source.videoTimeBase = {video->time_base.num, video->time_base.den};
    if (source.audioStream >= 0) {
        const AVStream* audio = source.demuxer->stream(source.audioStream);
        source.audioTimeBase = {audio->time_base.num, audio->time_base.den};
    }
    // Matroska reads its cues (the keyframe index) at the end of the file only at the first seek.
    source.demuxer->seek(0.0);
    // avformat_index_get_entry takes a non-const stream, hence the cast; the loop only reads
    // through it.
    auto* indexed = const_cast<AVStream*>(video);
    for (int i = 0; i < avformat_index_get_entries_count(indexed); ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(indexed, i);
        // AV_NOPTS_VALUE is the smallest 64-bit integer, so an entry without a timestamp would
        // sort to the front and become the anchor.
        if (entry && (entry->flags & AVINDEX_KEYFRAME) && entry->timestamp != AV_NOPTS_VALUE) {
            source.keyframes.push_back(entry->timestamp);
        }
    }
    std::sort(source.keyframes.begin(), source.keyframes.end());
    source.durationSeconds = source.demuxer->durationSeconds();
    const std::string format = source.demuxer->formatName();
    // FFmpeg's Matroska index holds presentation times, while an MP4 index holds decode times. The
    // plan's boundaries come from those entries, so the axis has to follow the container.
    source.axis = halvex::isMatroskaFamily(format) ? halvex::PlanBoundaryAxis::presentation : halvex::PlanBoundaryAxis::decode;
    // The smallest keyframe timestamp wins, then a positive stream start time. With neither, for
    // example no index and a start time of -1024, the anchor stays 0.
    if (!source.keyframes.empty()) {
        source.anchorPts = source.keyframes.front();
    } else if (video->start_time != AV_NOPTS_VALUE && video->start_time > 0) {
        source.anchorPts = video->start_time;
    }
    std::vector<halvex::HLSVideoEngine::Segment> plan;
    // An unusable index and a planner that returns nothing both end in the uniform plan below,
    // with keyframeAligned still false. producerInputs passes that flag on as
    // boundaryClaimsRandomAccess, so it must not be set for a uniform plan.
    if (halvex::HLSVideoEngine::keyframeIndexUsable(source.keyframes, source.videoTimeBase, source.durationSeconds,
                                                    halvex::HLSVideoEngine::planMaxGapSeconds,
                                                    halvex::HLSVideoEngine::planMinSpanSeconds)) {
        plan = halvex::HLSVideoEngine::keyframeAlignedPlan(source.keyframes, source.videoTimeBase, source.durationSeconds);
        source.keyframeAligned = !plan.empty();
    }
    if (plan.empty()) {
        plan = halvex::HLSVideoEngine::uniformStridePlan(source.videoTimeBase, source.anchorPts, source.durationSeconds, 4);
    }
    // Coalescing runs on either kind of plan, so a startIndex given to producerInputs counts
    // segments after merging.
    source.plan = halvex::HLSVideoEngine::coalescingShortSegments(plan, 1.0);
    return source;
}

halvex::HLSSegmentProducer::Inputs producerInputs(const PipelineSource& source, std::shared_ptr<halvex::SegmentCache> cache,
                                                  std::int64_t startIndex) {
    halvex::HLSSegmentProducer::Inputs inputs;
    inputs.demuxer = source.demuxer;
    inputs.cache = std::move(cache);
    inputs.videoStreamIndex = source.videoStream;
    const AVStream* video = source.demuxer->stream(source.videoStream);
    inputs.videoConfig.codecpar = video->codecpar;
    inputs.videoConfig.timeBase = source.videoTimeBase;
    // HEVC in MP4 may be tagged hvc1 or hev1, and Apple's players expect hvc1.
    if (video->codecpar->codec_id == AV_CODEC_ID_HEVC) inputs.videoConfig.codecTagOverride = "hvc1";
    const AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    // One frame in stream ticks: 25 fps on a 1/1000 time base gives 40, and 24000/1001 fps gives
    // 41.7, rounded to 42. The lower bound of 1 keeps a coarse time base from giving a zero
    // duration, and an unknown rate also gives 1.
    inputs.videoFallbackDurationPts =
        rate.num > 0 ? std::max<std::int64_t>(av_rescale_q(1, AVRational{rate.den, rate.num}, video->time_base), 1) : 1;
    if (source.audioStream >= 0) {
        const AVStream* audio = source.demuxer->stream(source.audioStream);
        halvex::HLSSegmentProducer::AudioConfig config;
        config.codecpar = audio->codecpar;
        config.timeBase = source.audioTimeBase;
        config.sourceStreamIndex = source.audioStream;
        config.inputTimeBase = source.audioTimeBase;
        config.sourceTimeBase = source.audioTimeBase;
        config.language = "eng";
        inputs.audioConfig = config;
        // When the stream does not state them, 1024 samples at 48000 Hz are assumed, which on a
        // 1/1000 time base is 21 ticks.
        const int frameSize = audio->codecpar->frame_size > 0 ? audio->codecpar->frame_size : 1024;
        const int rateHz = audio->codecpar->sample_rate > 0 ? audio->codecpar->sample_rate : 48000;
        inputs.audioFallbackDurationPts = std::max<std::int64_t>(
            av_rescale_q(frameSize, AVRational{1, rateHz}, audio->time_base), 1);
    }
    inputs.startSegmentIndex = startIndex;
    inputs.plan = source.plan;
    inputs.planAnchorVideoPts = source.anchorPts;
    inputs.boundaryClaimsRandomAccess = source.keyframeAligned;
    inputs.planBoundaryAxis = source.axis;
    inputs.targetSegmentDurationSeconds = 4;
    // 2700 segments of 4 s cover 10800 s, or three hours of media.
    inputs.bufferAheadSegments = 2700;
    inputs.prefetchDiskBudgetBytes = 0;
    return inputs;
}

halvex::HLSSegmentProducer::PumpExitReason runToEnd(halvex::HLSSegmentProducer& producer, halvex::SegmentCache& cache,
                                                    double timeoutSeconds) {
    producer.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // Starts below the first possible index, so that storing segment 0 already counts as progress.
    std::int64_t declared = -1;
    while (!producer.didFinish() && std::chrono::steady_clock::now() < deadline) {
        std::int64_t highest = -1;
        {
            // The wait is bounded so that the loop gets back to didFinish and the deadline even
            // when no more segments are stored. The index is read again afterwards because a store
            // may have ended the wait. The monitor goes out of scope before declareTarget is
            // called on the same cache.
            halvex::SegmentCache::Monitor monitor(cache);
            highest = monitor.highestStoredIndex();
            if (highest <= declared) monitor.waitFor(0.05);
            highest = monitor.highestStoredIndex();
        }
        // Targets only rise, and only the newest index is declared: if the cache goes from 3 to 7
        // between two passes, 4 to 6 are skipped.
        if (highest > declared) {
            declared = highest;
            cache.declareTarget(declared);
        }
    }
    // Reached without a finish only on timeout. If the producer still has no exit reason after the
    // further wait, the result below is stopRequested.
    if (!producer.didFinish()) {
        producer.requestStop();
        producer.waitUntilFinished(10);
    }
    return producer.exitReason().value_or(halvex::HLSSegmentProducer::PumpExitReason::of(
        halvex::HLSSegmentProducer::PumpExitReason::Kind::stopRequested));
}

// Each segment ends where the next begins, so the starts must ascend. Starts 0, 4000 and 6000 with
// end 9000 give durations of 4, 2 and 3 s; no starts give an empty plan.
std::vector<halvex::HLSVideoEngine::Segment> millisecondPlan(const std::vector<std::int64_t>& startsMs,
                                                             std::int64_t endMs) {
    std::vector<halvex::HLSVideoEngine::Segment> plan;
    for (std::size_t i = 0; i < startsMs.size(); ++i) {
        halvex::HLSVideoEngine::Segment segment;
        segment.startPts = startsMs[i];
        segment.endPts = i + 1 < startsMs.size() ? startsMs[i + 1] : endMs;
        segment.startSeconds = static_cast<double>(startsMs[i]) / 1000;
        segment.durationSeconds = static_cast<double>(segment.endPts - segment.startPts) / 1000;
        plan.push_back(segment);
    }
    return plan;
}

// With 3, 4 and 6 in the cache and first at 3, the result holds the files of 3 and 4. If first
// itself is absent the result is empty, whatever follows it.
std::vector<std::filesystem::path> residentSegments(halvex::SegmentCache& cache, std::int64_t first) {
    std::vector<std::filesystem::path> files;
    for (auto index = first;; ++index) {
        auto file = cache.fileURL(index);
        if (!file) break;
        files.push_back(*file);
    }
    return files;
}

}  // namespace varnu::testing
