#pragma once
// The loopback tap reader's reads of a remux session's segment cache, shared by the facade's tap
// and the tap probe: the init segment that governs a segment and a stored segment's bytes. Both
// hold the cache weakly and answer nothing once it is gone. Any thread (the cache locks itself).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace halvex {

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

}  // namespace halvex
