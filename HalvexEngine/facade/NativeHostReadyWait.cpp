/*
 * Suspends the caller until the host reports ready or the task is cancelled. The sink and the
 * cancel handler share one finish step, which takes the continuation out under the lock, so
 * whichever comes second finds none and does nothing.
 */
#include "HalvexEngine/facade/NativeHostReadyWait.h"

#include <mutex>
#include <optional>

#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/Concurrency/CancellableContinuation.h"

namespace halvex {

platform::Task<void> awaitNativeHostReady(std::shared_ptr<NativeAVPlayerHost> host) {
    if (host->isReady.get()) co_return;
    struct Wait {
        std::mutex lock;
        std::optional<platform::CheckedContinuation<void>> continuation;
        platform::AnyCancellable token;
    };
    auto wait = std::make_shared<Wait>();
    auto finish = [wait] {
        std::optional<platform::CheckedContinuation<void>> continuation;
        {
            std::lock_guard guard(wait->lock);
            continuation = std::move(wait->continuation);
            wait->continuation.reset();
        }
        // Resumed outside the lock: the woken coroutine locks the same non-recursive mutex below.
        if (continuation) continuation->resume();
    };
    auto start = [wait, host, finish](platform::CheckedContinuation<void> continuation) {
        {
            std::lock_guard guard(wait->lock);
            // Stored before the subscription is made, because a sink called at once with a true
            // value must find something to resume.
            wait->continuation = std::move(continuation);
        }
        auto token = host->isReady.sink([finish](bool ready) {
            if (ready) finish();
        });
        std::lock_guard guard(wait->lock);
        wait->token = std::move(token);
    };
    auto waiting = platform::withCancellableContinuation<void>(start, finish);
    co_await waiting;
    platform::AnyCancellable token;
    {
        std::lock_guard guard(wait->lock);
        token = std::move(wait->token);
    }
    token.cancel();
}

}  // namespace halvex
