#pragma once
// A playback host's bounded seek: Demuxer::reposition() run on the host's seek queue (so that it
// never overlaps the host's other work on the demuxer there) and awaited from the blocking pool,
// the caller's executor free meanwhile. The demuxer is held until it answers; the queue must
// outlive the wait.
#include <functional>
#include <memory>

#include "HalvexEngine/decode/Demuxer.h"
#include "Platform/Concurrency/Task.h"

namespace platform {
class DispatchQueue;
}

namespace halvex {

platform::Task<Demuxer::RepositionOutcome> repositionOnQueue(platform::DispatchQueue& queue,
                                                             std::shared_ptr<Demuxer> demuxer, int streamIndex,
                                                             double seconds, double timeout,
                                                             std::function<bool()> isSuperseded);

}  // namespace halvex
