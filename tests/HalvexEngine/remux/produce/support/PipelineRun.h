#pragma once
// What the remux session will do before it starts a producer, done the simple way for the suites and
// the benchmark: open a file with the engine's Demuxer (DemuxerPacketSource), pick the best video and the first audio stream,
// build the segment plan from the container's keyframe index (keyframe-aligned and coalesced, as the
// session does; a uniform 4 s plan without a usable index), and fill a producer's Inputs for a run
// from a given segment. Then run a producer to its end while a consumer declares each segment it
// fetches, and read the produced segments back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"

namespace varnu::testing {

struct PipelineSource {
    std::filesystem::path file;
    std::shared_ptr<halvex::RemuxDemuxer> demuxer;
    int videoStream = -1;
    int audioStream = -1;
    halvex::TimeBase videoTimeBase;
    halvex::TimeBase audioTimeBase;
    std::vector<std::int64_t> keyframes;  // the index's keyframe timestamps, ascending
    std::int64_t anchorPts = 0;
    halvex::PlanBoundaryAxis axis = halvex::PlanBoundaryAxis::decode;
    bool keyframeAligned = false;
    double durationSeconds = 0;
    std::vector<halvex::HLSVideoEngine::Segment> plan;
};

// Opens `file` and builds its plan. `withAudio` false runs video alone.
PipelineSource openPipelineSource(const std::filesystem::path& file, bool withAudio = true);

// The Inputs of a VOD run over `source` from plan segment `startIndex` with stream-copied audio and a
// forward window large enough that the run never waits for its consumer (unless changed after).
halvex::HLSSegmentProducer::Inputs producerInputs(const PipelineSource& source, std::shared_ptr<halvex::SegmentCache> cache,
                                                  std::int64_t startIndex);

// Starts the producer and, as a player would, declares each stored segment the next target so the
// backpressure park moves on; returns when the pump has finished (or after `timeoutSeconds`).
halvex::HLSSegmentProducer::PumpExitReason runToEnd(halvex::HLSSegmentProducer& producer, halvex::SegmentCache& cache,
                                                    double timeoutSeconds = 120);

// A plan on a 1/1000 time base: segments starting at `startsMs`, the last ending at `endMs`.
std::vector<halvex::HLSVideoEngine::Segment> millisecondPlan(const std::vector<std::int64_t>& startsMs,
                                                             std::int64_t endMs);

// The resident segment files from `first` on, in index order, until the first missing index.
std::vector<std::filesystem::path> residentSegments(halvex::SegmentCache& cache, std::int64_t first);

}  // namespace varnu::testing
