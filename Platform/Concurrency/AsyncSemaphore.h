#pragma once
// AsyncSemaphore: a fixed number of slots that tasks wait for without blocking a thread. A gate in
// front of a scarce resource (one OCR engine, N origin connections, one writer of a file):
//
//     AsyncSemaphore::Permit permit = co_await gate.acquire();   // CancellationError when cancelled
//     ... use the resource; the slot is given back when `permit` goes away ...
//
// - First come, first served: a freed slot goes to the oldest task still waiting, never to a task
//   that asks later; a free slot is taken at once only when nobody waits.
// - A waiter whose task is cancelled (before it asks, or while it waits) leaves the queue at once
//   and its acquire() throws CancellationError; it never holds a slot then, and the others keep
//   their places. A waiter that was handed a slot just as it was cancelled keeps the slot (the
//   task sees its cancellation at its next check).
// - A waiter always continues on its own executor (the one its task ran on when it asked), queued
//   there, never on the thread that released the slot.
// Thread-safe: acquire, release and the observers may be used from any task or thread. The
// semaphore must outlive its waiters and permits (it is usually a member of the object whose
// resource it guards, or process-wide).
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/detail/TaskPromiseBase.h"

namespace platform {

class AsyncSemaphore {
public:
    // A held slot; gives it back when destroyed (or at release()). Move-only; an empty permit
    // (default-made, moved from, released) holds nothing.
    class [[nodiscard]] Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = other.owner_;
                other.owner_ = nullptr;
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

        // Gives the slot back now (to the oldest waiter, or frees it). Idempotent.
        void release() {
            if (auto* owner = owner_) {
                owner_ = nullptr;
                owner->release();
            }
        }
        bool holdsSlot() const { return owner_ != nullptr; }
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        friend class AsyncSemaphore;
        explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
        AsyncSemaphore* owner_ = nullptr;
    };

    explicit AsyncSemaphore(std::size_t slots) : available_(slots) {}
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    class AcquireAwaiter;
    // `co_await acquire()`: a Permit once the calling task holds a slot; throws CancellationError
    // when the task is cancelled before it holds one. Does not suspend when a slot is free and
    // nobody waits.
    AcquireAwaiter acquire();

    // A Permit at once when a slot is free and nobody waits; an empty Permit otherwise.
    Permit tryAcquire();

    // Gives one slot back: to the oldest live waiter, which then continues on its executor, or to
    // the free count. For code that holds slots without a Permit (Permit::release calls it).
    void release();

    // Free slots now, and tasks waiting now. For diagnostics and tests: both may change at once.
    std::size_t availableCount() const;
    std::size_t waitingCount() const;

private:
    struct Waiter {
        explicit Waiter(detail::PromiseBase& frame) : latch(frame) {}
        detail::ResumeLatch latch;
        bool granted = false;  // written by whoever takes it out of the queue, read after resume
        bool queued = true;    // under the semaphore's lock
        std::list<std::shared_ptr<Waiter>>::iterator position;
    };

    Permit permit() { return Permit(this); }
    // Takes a free slot when nobody waits; otherwise queues `waiter`. True when the slot was taken.
    bool takeOrQueue(const std::shared_ptr<Waiter>& waiter);
    // Takes `waiter` out of the queue and resumes it empty-handed (its task was cancelled);
    // nothing when it is no longer queued.
    void withdraw(const std::shared_ptr<Waiter>& waiter);

    mutable std::mutex mutex_;
    std::size_t available_;
    std::list<std::shared_ptr<Waiter>> waiting_;
};

class AsyncSemaphore::AcquireAwaiter {
public:
    explicit AcquireAwaiter(AsyncSemaphore& semaphore) : semaphore_(&semaphore) {}

    bool await_ready() const noexcept { return false; }

    template <detail::TaskPromiseType P>
    bool await_suspend(std::coroutine_handle<P> h) {
        auto& promise = h.promise();
        cancellation_ = promise.cancellation;
        if (cancellation_ && cancellation_->isCancelled()) {
            outcome_ = Outcome::cancelled;
            return false;
        }
        auto waiter = std::make_shared<Waiter>(promise);
        if (semaphore_->takeOrQueue(waiter)) {
            outcome_ = Outcome::granted;
            return false;
        }
        waiter_ = waiter;
        if (cancellation_) {
            AsyncSemaphore* semaphore = semaphore_;
            std::weak_ptr<Waiter> weak = waiter;
            handler_ = cancellation_->addHandler([semaphore, weak] {
                if (auto w = weak.lock()) semaphore->withdraw(w);
            });
        }
        waiter->latch.arrive();  // nothing of `this` is touched after this line
        return true;
    }

    Permit await_resume() {
        if (waiter_) {
            if (cancellation_) cancellation_->removeHandler(handler_);
            outcome_ = waiter_->granted ? Outcome::granted : Outcome::cancelled;
        }
        if (outcome_ != Outcome::granted) throw CancellationError();
        return semaphore_->permit();
    }

private:
    enum class Outcome { pending, granted, cancelled };
    AsyncSemaphore* semaphore_;
    std::shared_ptr<detail::CancellationState> cancellation_;
    std::shared_ptr<Waiter> waiter_;
    std::uint64_t handler_ = 0;
    Outcome outcome_ = Outcome::pending;
};

inline AsyncSemaphore::AcquireAwaiter AsyncSemaphore::acquire() { return AcquireAwaiter(*this); }

}  // namespace platform
