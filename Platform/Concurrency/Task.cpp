#include "Platform/Concurrency/Task.h"

#include <cstddef>

namespace platform {

namespace {
thread_local Executor* tCurrentExecutor = nullptr;
thread_local detail::PromiseBase* tCurrentPromise = nullptr;
thread_local const char* tStackBase = nullptr;
constexpr std::ptrdiff_t kDeepStack = 256 * 1024;
}  // namespace

Executor* Executor::current() { return tCurrentExecutor; }

void Executor::runJob(Executor* self, Job& job) {
    Executor* savedExecutor = tCurrentExecutor;
    detail::PromiseBase* savedPromise = tCurrentPromise;
    const char* savedBase = tStackBase;
    char marker = 0;
    if (!tStackBase) tStackBase = &marker;  // the outermost job on this thread measures from here
    tCurrentExecutor = self;
    tCurrentPromise = nullptr;
    try {
        job();
    } catch (...) {
        tCurrentExecutor = savedExecutor;
        tCurrentPromise = savedPromise;
        tStackBase = savedBase;
        throw;
    }
    tCurrentExecutor = savedExecutor;
    tCurrentPromise = savedPromise;
    tStackBase = savedBase;
}

namespace detail {

PromiseBase* currentPromise() { return tCurrentPromise; }

bool stackIsDeep() {
    if (!tStackBase) return false;
    char marker = 0;
    std::ptrdiff_t used = tStackBase - &marker;
    return used > kDeepStack || used < -kDeepStack;
}
void setCurrentPromise(PromiseBase* promise) { tCurrentPromise = promise; }

void resumeOn(Executor* executor, std::coroutine_handle<> h) {
    executor->enqueue([h] { h.resume(); });
}

}  // namespace detail

bool isCancelled() {
    auto* p = tCurrentPromise;
    return p && p->cancellation && p->cancellation->isCancelled();
}

void checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

Executor* currentTaskExecutor() {
    auto* p = tCurrentPromise;
    return p ? p->executor : nullptr;
}

}  // namespace platform
