#include "Platform/Concurrency/Task.h"

#include <cstddef>
#include <utility>

#include "Platform/Concurrency/detail/CancellationState.h"

namespace platform {

namespace {
thread_local Executor* tCurrentExecutor = nullptr;
thread_local detail::PromiseBase* tCurrentPromise = nullptr;
thread_local const char* tStackBase = nullptr;
constexpr std::ptrdiff_t kDeepStack = 256 * 1024;

// The calling function's frame on this thread's stack.
[[gnu::always_inline]] inline const char* frameAddress() {
    return static_cast<const char*>(__builtin_frame_address(0));
}
}  // namespace

Executor* Executor::current() { return tCurrentExecutor; }

void Executor::runJob(Executor* self, Job& job) {
    Executor* savedExecutor = tCurrentExecutor;
    detail::PromiseBase* savedPromise = tCurrentPromise;
    const char* savedBase = tStackBase;
    // Frame addresses, not a local's: AddressSanitizer's fake stacks (use after return) move the
    // locals whose address is taken to the heap, where two of them are any distance apart.
    if (!tStackBase) tStackBase = frameAddress();  // the outermost job on this thread measures from here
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
    std::ptrdiff_t used = tStackBase - frameAddress();
    return used > kDeepStack || used < -kDeepStack;
}
void setCurrentPromise(PromiseBase* promise) { tCurrentPromise = promise; }

namespace {

// The job that continues a suspended frame. Dropped without having run (its executor refused it,
// or went with it still queued), it abandons the frame's task: nothing else will ever resume it.
class FrameResumption {
public:
    explicit FrameResumption(PromiseBase& frame) : frame_(&frame) {}
    FrameResumption(FrameResumption&& other) noexcept : frame_(std::exchange(other.frame_, nullptr)) {}
    FrameResumption& operator=(FrameResumption&&) = delete;
    ~FrameResumption() {
        if (frame_) abandonTask(*frame_);
    }
    void operator()() { std::exchange(frame_, nullptr)->frame.resume(); }

private:
    PromiseBase* frame_;
};

}  // namespace

void resumeOn(Executor* executor, PromiseBase& frame) { resumeOn(executor->lifetime(), frame); }

void resumeOn(const std::shared_ptr<ExecutorLifetime>& executor, PromiseBase& frame) {
    Job job{FrameResumption(frame)};
    executor->enqueue(job);  // refused: `job` is dropped here, unrun
}

void abandonTask(PromiseBase& frame) {
    // The frame and those awaiting it are suspended and nothing else will resume them, so this
    // thread may walk and destroy them. Destroying the outermost frame destroys each awaited Task
    // it holds, and so every frame down to `frame`. A pin that defers it calls here again later.
    PromiseBase* root = &frame;
    for (;;) {
        if (root->pin && root->pin->deferAbandon(frame)) return;
        if (!root->awaiter) break;
        root = root->awaiter;
    }
    if (root->ownsItself) root->frame.destroy();
}

}  // namespace detail

bool detail::ExecutorLifetime::enqueue(Job& job) {
    std::lock_guard lock(mutex_);
    if (!executor_) return false;
    executor_->enqueue(std::move(job));
    return true;
}

void detail::ExecutorLifetime::retire() {
    std::lock_guard lock(mutex_);
    executor_ = nullptr;
}

void detail::ExecutorLifetime::rootStarted(const void* root, std::weak_ptr<CancellationState> cancellation) {
    std::lock_guard lock(rootsMutex_);
    roots_[root] = std::move(cancellation);
}

void detail::ExecutorLifetime::rootEnded(const void* root) {
    std::lock_guard lock(rootsMutex_);
    roots_.erase(root);
    rootsChanged_.notify_all();
}

std::size_t detail::ExecutorLifetime::liveRoots() {
    std::lock_guard lock(rootsMutex_);
    return roots_.size();
}

bool detail::ExecutorLifetime::waitForCancelledRoots(std::chrono::milliseconds limit) {
    std::unique_lock lock(rootsMutex_);
    return rootsChanged_.wait_for(lock, limit, [&] {
        for (const auto& [root, weak] : roots_) {
            auto cancellation = weak.lock();
            if (cancellation && cancellation->isCancelled()) return false;
        }
        return true;
    });
}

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
