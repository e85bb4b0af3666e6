/*
 * Turns a blocking round trip through the queue into something a coroutine can await: a closure
 * posts the reposition, waits on a future for the outcome, and itself runs under
 * platform::blocking.
 */
#include "HalvexEngine/decode/DemuxerReposition.h"

#include <future>
#include <utility>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace halvex {

platform::Task<Demuxer::RepositionOutcome> repositionOnQueue(platform::DispatchQueue& queue,
                                                             std::shared_ptr<Demuxer> demuxer, int streamIndex,
                                                             double seconds, double timeout,
                                                             std::function<bool()> isSuperseded) {
    platform::DispatchQueue* on = &queue;
    auto work = [demuxer, on, streamIndex, seconds, timeout, isSuperseded] {
        std::promise<Demuxer::RepositionOutcome> promise;
        auto future = promise.get_future();
        // The promise is a local of the posting thread and is captured by reference, so this block
        // relies on future.get() below to keep that frame alive until a value is set.
        on->async([&promise, demuxer, streamIndex, seconds, timeout, isSuperseded] {
            promise.set_value(demuxer->reposition(streamIndex, seconds, timeout, isSuperseded));
        });
        return future.get();
    };
    const Demuxer::RepositionOutcome outcome = co_await platform::blocking(std::move(work));
    co_return outcome;
}

}  // namespace halvex
