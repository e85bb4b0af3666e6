#pragma once
// What every coroutine frame of our tasks carries: the executor it runs on, the cancellation state
// of the task it belongs to, and the awaiting coroutine to resume when it ends. Internal to the
// concurrency layer; awaitables read it through the typed coroutine handle.
#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/detail/CancellationState.h"

namespace platform::detail {

// One binding of a task-local value; bindings form an immutable list shared by the frames of a
// task and inherited by the tasks it starts.
struct TaskLocalNode {
    const void* key;
    std::shared_ptr<const void> value;
    std::shared_ptr<const TaskLocalNode> next;
};

struct PromiseBase;

// What keeps the task of a frame from being abandoned while other tasks still use that frame's
// locals (a task group's children). Asked when the task is abandoned, it either lets the frames go
// now (false) or takes the abandonment over (true): it then calls abandonTask(frame) again once
// nothing uses them any more, so the frames are not leaked.
class AbandonDeferral {
public:
    virtual bool deferAbandon(PromiseBase& frame) = 0;

protected:
    ~AbandonDeferral() = default;
};

struct PromiseBase {
    Executor* executor = nullptr;                       // where this frame runs now
    std::shared_ptr<CancellationState> cancellation;    // the task this frame belongs to
    std::shared_ptr<const TaskLocalNode> locals;        // task-local bindings in effect
    std::coroutine_handle<> continuation;               // the awaiting frame, if any
    Executor* continuationExecutor = nullptr;           // where the awaiting frame runs
    std::shared_ptr<ExecutorLifetime> continuationLifetime;  // the same, held: it may go meanwhile
    PromiseBase* awaiter = nullptr;                          // the awaiting frame's promise, if any
    std::coroutine_handle<> frame;                           // this frame
    bool ownsItself = false;                                 // a root frame that frees itself (spawned work)
    AbandonDeferral* pin = nullptr;                          // asked before the task's frames are abandoned
};

template <class P>
concept TaskPromiseType = std::derived_from<P, PromiseBase>;

// The frame whose code the calling thread runs now (nullptr outside tasks).
PromiseBase* currentPromise();
void setCurrentPromise(PromiseBase* promise);

// The task-local bindings of the calling task (empty outside tasks).
inline std::shared_ptr<const TaskLocalNode> currentLocals() {
    auto* p = currentPromise();
    return p ? p->locals : nullptr;
}

// Whether the calling thread has used much stack since its executor job began. Handing control
// straight from a finished task to its awaiter nests calls unless the compiler turns them into
// tail calls, which g++ does only when optimising (not at -O0 nor under ThreadSanitizer); a loop
// that awaits many tasks finishing at once would then overflow the stack.
bool stackIsDeep();

// Queues the resumption of the suspended frame `frame` on an executor. When the executor has
// retired (it is being destroyed or gone), or drops the job without running it, the task can never
// continue: it is abandoned, its frames destroyed from the outermost one down so that what they
// hold (sessions, files, threads) is released, on the thread that learnt of it. A pinned task (see
// FramePin) is left as it is while others still use its frames, and abandoned once they stopped.
void resumeOn(Executor* executor, PromiseBase& frame);
void resumeOn(const std::shared_ptr<ExecutorLifetime>& executor, PromiseBase& frame);

// Destroys the frames of the suspended task that `frame` belongs to, as described above.
void abandonTask(PromiseBase& frame);

// Lets `deferral` put off the abandonment of the task of a frame while the pin lives: for a frame
// whose locals other tasks use until it has waited for them (a task group's children). One pin a
// frame.
class FramePin {
public:
    FramePin(PromiseBase& frame, AbandonDeferral& deferral) : frame_(&frame) { frame_->pin = &deferral; }
    ~FramePin() { frame_->pin = nullptr; }
    FramePin(const FramePin&) = delete;
    FramePin& operator=(const FramePin&) = delete;

private:
    PromiseBase* frame_;
};

// Resumes a suspended frame once two parties have arrived: the await_suspend that finished its
// set-up, and the event (timer, callback, cancellation) that completes the wait. Whoever arrives
// second queues the resume on the frame's executor, so an event that fires while await_suspend is
// still registering never resumes the frame too early. The executor is held by its lifetime: an
// event that comes after it went abandons the task instead.
class ResumeLatch {
public:
    explicit ResumeLatch(PromiseBase& frame) : frame_(&frame), executor_(frame.executor->lifetime()) {}
    void arrive() {
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) resumeOn(executor_, *frame_);
    }

private:
    PromiseBase* frame_;
    std::shared_ptr<ExecutorLifetime> executor_;
    std::atomic<int> pending_{2};
};

template <class A>
decltype(auto) getAwaiter(A&& a) {
    // (returns a reference for awaiter objects, a value for operator co_await results)
    if constexpr (requires { std::forward<A>(a).operator co_await(); }) {
        return std::forward<A>(a).operator co_await();
    } else if constexpr (requires { operator co_await(std::forward<A>(a)); }) {
        return operator co_await(std::forward<A>(a));
    } else {
        return std::forward<A>(a);
    }
}

// Wraps every awaiter a task awaits, so that after each resumption the thread knows which task it
// runs (for isCancelled() and checkCancellation()). Awaiters given as temporaries are moved into
// the wrapper (held by value), lvalue awaiters are referenced.
template <class Inner, class P>
struct TrackedAwaiter {
    Inner inner;
    P* promise;
    bool await_ready() { return inner.await_ready(); }
    auto await_suspend(std::coroutine_handle<P> h) { return inner.await_suspend(h); }
    decltype(auto) await_resume() {
        setCurrentPromise(promise);
        return inner.await_resume();
    }
};

template <class P>
struct InitialAwaiter {
    P* promise;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept { setCurrentPromise(promise); }
};

// At the end of a frame: hand control straight to the awaiting frame when both run on the same
// executor; otherwise queue the awaiting frame on its own executor.
struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <TaskPromiseType P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        auto& p = h.promise();
        auto next = p.continuation;
        if (!next) return std::noop_coroutine();
        bool sameExecutor = p.continuationExecutor == p.executor || p.continuationExecutor == nullptr;
        if (sameExecutor && (p.continuationExecutor == nullptr || !stackIsDeep())) return next;
        // Another executor, or a deep stack: queue the awaiter so this thread's stack unwinds.
        resumeOn(p.continuationLifetime, *p.awaiter);
        return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

template <class A>
using StoredAwaiter = std::conditional_t<std::is_rvalue_reference_v<decltype(getAwaiter(std::declval<A>()))>,
                                         std::remove_reference_t<decltype(getAwaiter(std::declval<A>()))>,
                                         decltype(getAwaiter(std::declval<A>()))>;

}  // namespace platform::detail
