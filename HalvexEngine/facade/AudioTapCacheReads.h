#pragma once
// The loopback tap reader's reads of a remux session's segment cache, shared by the facade's tap
// and the tap probe: the init segment that governs a segment and a stored segment's bytes. Both
// hold the cache weakly and answer nothing once it is gone. Any thread (the cache locks itself).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "HalvexEngine/audio/LoopbackAudioReader.h"

namespace halvex {

class HLSVideoEngine;
class SegmentCache;

// The bytes of the init version governing `segment` (the base one when no later version covers
// it); when those are absent and `baseWaitSeconds` is positive, the base init segment once it
// arrives within that time.
std::optional<std::vector<std::uint8_t>> audioTapInitData(const std::weak_ptr<SegmentCache>& cache,
                                                          std::int64_t segment, double baseWaitSeconds);

// The stored segment's file read memory-mapped. A read failure is logged ("[SegmentCache] mmap
// read failed ...") and the entry re-validated (a vanished file drops it); the answer is then
// nothing, as for a segment that is not stored.
std::optional<std::vector<std::uint8_t>> audioTapSegmentData(const std::weak_ptr<SegmentCache>& cache,
                                                             std::int64_t segment);

// Points the reader's reads at `session` and its `cache`, both held weakly: the session's playlist
// shift (0 once it is gone), the init segments (audioTapInitData with `baseWaitSeconds`), the
// stored segments (audioTapSegmentData), the highest stored index (-1 once the cache is gone), and
// each segment's audio decoded by AudioTapSegmentDecoder. The playhead, the anchor segment and
// where the buffers go stay the caller's.
void readSessionCache(LoopbackAudioReader::Dependencies& deps, const std::shared_ptr<HLSVideoEngine>& session,
                      const std::shared_ptr<SegmentCache>& cache, double baseWaitSeconds);

}  // namespace halvex
