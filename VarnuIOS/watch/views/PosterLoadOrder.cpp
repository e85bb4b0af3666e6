/*
 * Limits how many loads run at once and hands their places out as coroutine results. turn() either
 * counts itself in at once or parks a continuation in the Queue. A freed place passes to a waiter
 * under the lock, so `running` already includes that waiter when it wakes. The Turn's State gives
 * the place back through Queue::release(), which picks the next waiter. The order and its States
 * share the Queue, so a Turn may outlive its PosterLoadOrder.
 */
#include "VarnuIOS/watch/views/PosterLoadOrder.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Concurrency/CancellableContinuation.h"

namespace varnu {

struct PosterLoadOrder::Queue {
    struct Waiter {
        std::uint64_t number = 0;
        std::shared_ptr<Place> place;
        platform::CheckedContinuation<bool> continuation;
    };

    // Zero would leave every load waiting for good, so it counts as one.
    explicit Queue(std::size_t concurrent) : concurrent(concurrent == 0 ? 1 : concurrent) {}

    // Gives the freed place to the best waiter (locked); the waiter to resume, if any.
    std::optional<Waiter> nextLocked() {
        // With waiters A (offScreen, rank 0), B (onScreen, rank 5), then C and D (onScreen, rank
        // 2), the pick moves A, B, C and stays at C: standing outweighs rank, and the strict
        // comparison leaves a tie with the earlier one.
        auto best = waiters.end();
        // The list is in arrival order, so the first of the best standing and rank is the oldest.
        for (auto it = waiters.begin(); it != waiters.end(); ++it) {
            if (best == waiters.end()) {
                best = it;
                continue;
            }
            const auto standing = it->place->standing(), bestStanding = best->place->standing();
            if (standing < bestStanding || (standing == bestStanding && it->place->rank() < best->place->rank()))
                best = it;
        }
        if (best == waiters.end()) return std::nullopt;
        Waiter chosen = std::move(*best);
        waiters.erase(best);
        ++running;
        return chosen;
    }

    void release() {
        std::optional<Waiter> next;
        {
            std::lock_guard guard(lock);
            --running;
            next = nextLocked();
        }
        // Resumed after the lock is dropped, so the woken code can take this non-recursive mutex
        // itself.
        if (next) next->continuation.resume(true);
    }

    const std::size_t concurrent;
    mutable std::mutex lock;
    std::size_t running = 0;       // guarded by lock
    std::list<Waiter> waiters;     // guarded by lock; arrival order
    std::uint64_t nextNumber = 0;  // guarded by lock
};

struct PosterLoadOrder::Turn::State {
    explicit State(std::shared_ptr<Queue> queue) : queue(std::move(queue)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { release(); }
    // Once, whoever comes first: the turn's end or its task's cancellation.
    void release() {
        // exchange() returns the old value, so only the first caller sees false and `running`
        // drops once per turn.
        if (!released.exchange(true)) queue->release();
    }
    std::shared_ptr<Queue> queue;
    std::atomic<bool> released{false};
};

void PosterLoadOrder::Place::setVisible(bool visible) {
    standing_ = static_cast<int>(visible ? Standing::onScreen : Standing::offScreen);
}

PosterLoadOrder::Standing PosterLoadOrder::Place::standing() const { return static_cast<Standing>(standing_.load()); }

void PosterLoadOrder::Place::setRank(int rank) { rank_ = rank; }

int PosterLoadOrder::Place::rank() const { return rank_.load(); }

PosterLoadOrder::Turn::Turn(Turn&& other) noexcept : state_(std::move(other.state_)) {}

PosterLoadOrder::Turn& PosterLoadOrder::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) state_ = std::move(other.state_);
    return *this;
}

PosterLoadOrder::Turn::~Turn() = default;

void PosterLoadOrder::Turn::release() {
    if (state_) state_->release();
    state_.reset();
}

std::function<void()> PosterLoadOrder::Turn::releaser() const {
    // The function shares the State, so while it is kept the Turn's destruction alone does not
    // free the place; an explicit release() does.
    return [state = state_] {
        if (state) state->release();
    };
}

PosterLoadOrder::PosterLoadOrder(std::size_t concurrent) : queue_(std::make_shared<Queue>(concurrent)) {}

PosterLoadOrder::~PosterLoadOrder() = default;

PosterLoadOrder& PosterLoadOrder::shared() {
    static auto* order = new PosterLoadOrder();
    return *order;
}

platform::Task<PosterLoadOrder::Turn> PosterLoadOrder::turn(std::shared_ptr<Place> place) {
    auto queue = queue_;
    {
        std::lock_guard guard(queue->lock);
        if (queue->running < queue->concurrent && queue->waiters.empty()) {
            ++queue->running;
            co_return Turn(std::make_shared<Turn::State>(queue));
        }
    }
    std::uint64_t number = 0;
    auto waiting = platform::withCancellableContinuation<bool>(
        [&](platform::CheckedContinuation<bool> continuation) {
            std::optional<Queue::Waiter> next;
            {
                // If the last running load ended between the two locks, its release found no
                // waiter, and without the second look nothing would wake this one.
                std::lock_guard guard(queue->lock);
                // Numbers start at 1, so the initial 0 matches no waiter.
                number = ++queue->nextNumber;
                queue->waiters.push_back(Queue::Waiter{number, place, std::move(continuation)});
                // A place may have been freed since the first look.
                if (queue->running < queue->concurrent) next = queue->nextLocked();
            }
            if (next) next->continuation.resume(true);
        },
        [&] {
            std::optional<Queue::Waiter> gone;
            {
                std::lock_guard guard(queue->lock);
                // Grant and cancellation both take the waiter out under the lock, so just one of
                // them resumes its continuation; finding nothing here after queueing means the
                // place was already granted.
                for (auto it = queue->waiters.begin(); it != queue->waiters.end(); ++it) {
                    if (it->number != number) continue;
                    gone = std::move(*it);
                    queue->waiters.erase(it);
                    break;
                }
            }
            if (gone) gone->continuation.resume(false);
        });
    const bool granted = co_await std::move(waiting);
    if (!granted) co_return Turn();
    // nextLocked() has already counted this place; adding to `running` here would count it twice.
    co_return Turn(std::make_shared<Turn::State>(queue));
}

std::size_t PosterLoadOrder::running() const {
    std::lock_guard guard(queue_->lock);
    return queue_->running;
}

std::size_t PosterLoadOrder::waiting() const {
    std::lock_guard guard(queue_->lock);
    return queue_->waiters.size();
}

}  // namespace varnu
