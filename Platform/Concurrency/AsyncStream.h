#pragma once
// AsyncStream<T>: a sequence of values that producers push (from any thread) and one consumer task
// pulls with `while (auto v = co_await stream.next()) ...`.
// - Values yielded while the consumer is not waiting are buffered by the policy: unbounded,
//   bufferingNewest(n) (keeps the n newest, dropping the oldest) or bufferingOldest(n) (keeps the
//   n oldest, dropping new values). n == 0 keeps nothing unless the consumer is waiting.
// - finish() ends the stream: buffered values are still delivered, then next() gives nullopt.
//   finish(error) ends it with a failure (a byte stream whose transfer failed): after the buffered
//   values next() rethrows the error once, then gives nullopt.
// - Cancelling the consumer's task while it waits in next() (or calling next() in a cancelled
//   task) gives nullopt at once and ends the stream with the buffer dropped. Destroying the stream
//   ends it the same way; destroying the last continuation finishes it.
// - The termination handler runs once, on the thread that ended the stream, with the reason; set
//   after the end, it runs at once.
// The stream is move-only and has one consumer; its continuation is copyable and thread-safe.
#include <atomic>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Concurrency/detail/TaskPromiseBase.h"

namespace platform {

struct BufferingPolicy {
    enum class Kind { unbounded, bufferingNewest, bufferingOldest };
    Kind kind = Kind::unbounded;
    std::size_t limit = 0;
    static BufferingPolicy unbounded() { return {Kind::unbounded, 0}; }
    static BufferingPolicy bufferingNewest(std::size_t n) { return {Kind::bufferingNewest, n}; }
    static BufferingPolicy bufferingOldest(std::size_t n) { return {Kind::bufferingOldest, n}; }
};

enum class YieldResult { enqueued, dropped, terminated };
enum class StreamTermination { finished, cancelled };

namespace detail {
template <class T>
struct StreamState {
    struct Waiter {
        explicit Waiter(PromiseBase& frame) : latch(frame) {}
        ResumeLatch latch;
        std::optional<T> value;
        std::uint64_t cancelHandler = 0;
    };

    std::mutex mutex;
    BufferingPolicy policy;
    std::deque<T> buffer;
    bool terminated = false;
    std::shared_ptr<Waiter> waiter;
    std::function<void(StreamTermination)> onTermination;
    std::exception_ptr failure;  // given to finish(error), thrown once by next()

    // The end of the stream as next() reports it: the failure once, then nothing.
    std::optional<T> endOfStream() {
        std::exception_ptr error;
        {
            std::lock_guard lock(mutex);
            error = std::exchange(failure, nullptr);
        }
        if (error) std::rethrow_exception(error);
        return std::nullopt;
    }

    YieldResult yield(T value) {
        std::shared_ptr<Waiter> w;
        {
            std::lock_guard lock(mutex);
            if (terminated) return YieldResult::terminated;
            if (waiter) {
                w = std::move(waiter);
                w->value.emplace(std::move(value));
            } else {
                switch (policy.kind) {
                case BufferingPolicy::Kind::unbounded:
                    buffer.push_back(std::move(value));
                    break;
                case BufferingPolicy::Kind::bufferingNewest:
                    if (policy.limit == 0) return YieldResult::dropped;
                    buffer.push_back(std::move(value));
                    if (buffer.size() > policy.limit) {
                        buffer.pop_front();
                        return YieldResult::dropped;
                    }
                    break;
                case BufferingPolicy::Kind::bufferingOldest:
                    if (buffer.size() >= policy.limit) return YieldResult::dropped;
                    buffer.push_back(std::move(value));
                    break;
                }
                return YieldResult::enqueued;
            }
        }
        w->latch.arrive();
        return YieldResult::enqueued;
    }

    // Ends the stream; `cancelled` also drops the buffer. `only` limits a cancel to that waiter.
    void terminate(StreamTermination reason, const std::shared_ptr<Waiter>* only = nullptr,
                   std::exception_ptr error = nullptr) {
        std::shared_ptr<Waiter> w;
        std::function<void(StreamTermination)> handler;
        {
            std::lock_guard lock(mutex);
            if (only && waiter != *only) return;
            if (!terminated && error) failure = std::move(error);
            if (reason == StreamTermination::cancelled) {
                buffer.clear();
                failure = nullptr;
            }
            w = std::move(waiter);
            if (terminated) {
                if (!w) return;
            } else {
                terminated = true;
                endReason = reason;
                handler = std::move(onTermination);
            }
        }
        if (w) w->latch.arrive();
        if (handler) handler(reason);
    }

    void setOnTermination(std::function<void(StreamTermination)> handler) {
        StreamTermination reason;
        {
            std::lock_guard lock(mutex);
            if (!terminated) {
                onTermination = std::move(handler);
                return;
            }
            reason = endReason;
        }
        if (handler) handler(reason);
    }
    StreamTermination endReason = StreamTermination::finished;
};

template <class T>
struct StreamAnchor {
    std::shared_ptr<StreamState<T>> state;
    ~StreamAnchor() { state->terminate(StreamTermination::finished); }
};
}  // namespace detail

template <class T>
class AsyncStream {
public:
    // The producer side. Copies share the stream; the last copy destroyed finishes it.
    class Continuation {
    public:
        Continuation() = default;
        explicit Continuation(std::shared_ptr<detail::StreamAnchor<T>> anchor) : anchor_(std::move(anchor)) {}
        YieldResult yield(T value) const { return anchor_->state->yield(std::move(value)); }
        void finish() const { anchor_->state->terminate(StreamTermination::finished); }
        void finish(std::exception_ptr error) const {
            anchor_->state->terminate(StreamTermination::finished, nullptr, std::move(error));
        }
        void setOnTermination(std::function<void(StreamTermination)> handler) const {
            anchor_->state->setOnTermination(std::move(handler));
        }

    private:
        std::shared_ptr<detail::StreamAnchor<T>> anchor_;
    };

    static std::pair<AsyncStream, Continuation> makeStream(BufferingPolicy policy = BufferingPolicy::unbounded()) {
        auto state = std::make_shared<detail::StreamState<T>>();
        state->policy = policy;
        auto anchor = std::make_shared<detail::StreamAnchor<T>>();
        anchor->state = state;
        return {AsyncStream(state), Continuation(anchor)};
    }

    // Calls `build` with the continuation at once (the producer keeps a copy to feed the stream).
    explicit AsyncStream(const std::function<void(Continuation)>& build,
                         BufferingPolicy policy = BufferingPolicy::unbounded()) {
        auto [stream, continuation] = makeStream(policy);
        state_ = std::move(stream.state_);
        build(std::move(continuation));
    }

    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            end();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~AsyncStream() { end(); }

    struct NextAwaiter {
        std::shared_ptr<detail::StreamState<T>> state;
        std::shared_ptr<detail::CancellationState> cancellation;
        std::shared_ptr<typename detail::StreamState<T>::Waiter> waiter;
        std::optional<T> ready;

        bool await_ready() const noexcept { return false; }
        template <detail::TaskPromiseType P>
        bool await_suspend(std::coroutine_handle<P> h) {
            cancellation = h.promise().cancellation;
            bool cancelNow = false;
            {
                std::lock_guard lock(state->mutex);
                if (!state->buffer.empty() && !(cancellation && cancellation->isCancelled())) {
                    ready.emplace(std::move(state->buffer.front()));
                    state->buffer.pop_front();
                    return false;
                }
                if (state->terminated) return false;
                if (cancellation && cancellation->isCancelled()) {
                    cancelNow = true;
                } else {
                    waiter = std::make_shared<typename detail::StreamState<T>::Waiter>(h.promise());
                    state->waiter = waiter;
                }
            }
            if (cancelNow) {
                state->terminate(StreamTermination::cancelled);
                return false;
            }
            auto w = waiter;  // `this` may be gone once the latch opens
            if (cancellation) {
                auto s = state;
                w->cancelHandler = cancellation->addHandler([s, w] { cancelWaiter(s, w); });
            }
            w->latch.arrive();
            return true;
        }
        std::optional<T> await_resume() {
            if (!waiter) return ready ? std::move(ready) : state->endOfStream();
            if (cancellation) cancellation->removeHandler(waiter->cancelHandler);
            return waiter->value ? std::move(waiter->value) : state->endOfStream();
        }

        static void cancelWaiter(const std::shared_ptr<detail::StreamState<T>>& s,
                                 const std::shared_ptr<typename detail::StreamState<T>::Waiter>& w) {
            s->terminate(StreamTermination::cancelled, &w);
        }
    };

    // `co_await stream.next()`: the next value, or nullopt once the stream has ended.
    NextAwaiter next() { return NextAwaiter{state_, nullptr, nullptr, std::nullopt}; }

private:
    explicit AsyncStream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
    void end() {
        if (!state_) return;
        state_->terminate(StreamTermination::cancelled);
        state_.reset();
    }
    std::shared_ptr<detail::StreamState<T>> state_;
};

}  // namespace platform
