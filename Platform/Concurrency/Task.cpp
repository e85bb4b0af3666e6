#include "Platform/Concurrency/Task.h"

namespace platform {

namespace {
thread_local Executor* tCurrentExecutor = nullptr;
thread_local detail::PromiseBase* tCurrentPromise = nullptr;
}  // namespace

Executor* Executor::current() { return tCurrentExecutor; }

void Executor::runJob(Executor* self, Job& job) {
    Executor* savedExecutor = tCurrentExecutor;
    detail::PromiseBase* savedPromise = tCurrentPromise;
    tCurrentExecutor = self;
    tCurrentPromise = nullptr;
    try {
        job();
    } catch (...) {
        tCurrentExecutor = savedExecutor;
        tCurrentPromise = savedPromise;
        throw;
    }
    tCurrentExecutor = savedExecutor;
    tCurrentPromise = savedPromise;
}

namespace detail {

PromiseBase* currentPromise() { return tCurrentPromise; }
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
