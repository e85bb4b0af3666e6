/*
 * Turns the delegate events of one transfer into a body that a coroutine pulls piece by piece.
 * Events append to `unread` or record the end, and next() either takes what is there or leaves a
 * waiter for the next event to answer. Both sides meet in ByteStreamState under its mutex. Waiters
 * are moved out under the lock and called after it is released, because the code they run may lock
 * the same mutex again.
 */
#include "Platform/Network/URLSessionByteStream.h"

#include <functional>
#include <mutex>
#include <variant>

#include "Platform/Network/URLSessionDataTask.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "Platform/Network/private/ByteStreamState.h"
#include "Platform/Network/private/CallbackAwaiter.h"

namespace platform {
namespace detail {

void ByteStreamState::attach(const std::shared_ptr<URLSessionDataTask>& t, std::shared_ptr<DeliveryBuffer> buffer) {
    {
        std::lock_guard lock(buffer->mutex);
        buffer->window = window;
        // From here on bytes are given back by takeUnread() as the reader takes them, which ties
        // the transfer's pace to next(). The buffer's lock is dropped before the state's is taken,
        // so the two are not nested.
        buffer->releasedByReader = true;
    }
    std::lock_guard lock(mutex);
    task = t;
    delivery = std::move(buffer);
}

void ByteStreamState::didReceiveResponse(URLSessionDataTask&, const HTTPURLResponse& received,
                                         std::function<void(ResponseDisposition)> handler) {
    std::function<void(HeadResult)> waiter;
    {
        std::lock_guard lock(mutex);
        response = received;
        // Taking the waiter out means a later didCompleteWithError() finds none and cannot answer
        // the head twice.
        waiter = std::move(headWaiter);
        headWaiter = nullptr;
    }
    handler(ResponseDisposition::allow);
    if (waiter) waiter(HeadResult{received});
}

void ByteStreamState::didReceiveData(URLSessionDataTask&, const Data& data) {
    std::function<void(NextResult)> waiter;
    {
        std::lock_guard lock(mutex);
        // Pieces merge while nobody waits: 300 and then 500 bytes reach the following next() as
        // one piece of 800.
        unread.insert(unread.end(), data.begin(), data.end());
        if (nextWaiter) {
            waiter = std::move(nextWaiter);
            nextWaiter = nullptr;
        }
    }
    // takeUnread() locks the mutex itself, so calling it inside the block above would deadlock.
    if (waiter) waiter(takeUnread());
}

void ByteStreamState::willPerformHTTPRedirection(URLSessionTask& task, const HTTPURLResponse& response, URLRequest newRequest,
                                                 std::function<void(std::optional<URLRequest>)> completionHandler) {
    if (sessionDelegate) {
        sessionDelegate->willPerformHTTPRedirection(task, response, std::move(newRequest), std::move(completionHandler));
    } else {
        // Without a session delegate the redirect is followed, as in the URLSessionDelegate
        // default.
        completionHandler(std::move(newRequest));
    }
}

std::optional<AuthChallengeDisposition> ByteStreamState::didReceiveChallenge(URLSessionTask& task,
                                                                             const URLAuthenticationChallenge& challenge) {
    return sessionDelegate ? sessionDelegate->didReceiveChallenge(task, challenge) : std::nullopt;
}

// Empties `unread` and reports its size to the delivery buffer, making room for more of the body.
// The caller must not hold the mutex.
ByteStreamState::NextResult ByteStreamState::takeUnread() {
    Data taken;
    std::shared_ptr<DeliveryBuffer> buffer;
    {
        std::lock_guard lock(mutex);
        taken.swap(unread);
        buffer = delivery;
    }
    if (buffer) buffer->release(taken.size());
    return NextResult{std::move(taken)};
}

void ByteStreamState::didCompleteWithError(URLSessionTask&, const std::optional<URLError>& error) {
    std::function<void(HeadResult)> head;
    std::function<void(NextResult)> next;
    {
        std::lock_guard lock(mutex);
        finished = true;
        failure = error;
        head = std::move(headWaiter);
        headWaiter = nullptr;
        next = std::move(nextWaiter);
        nextWaiter = nullptr;
    }
    // A head waiter still set here means no response came, so even an end without error is
    // reported to it as a failure.
    if (head) head(error ? HeadResult{*error} : HeadResult{URLError(URLError::badServerResponse)});
    // A waiting next() implies that `unread` was empty, so ending it here drops no bytes.
    // std::monostate marks the normal end of the body.
    if (next) next(error ? NextResult{*error} : NextResult{std::monostate{}});
}

}  // namespace detail

URLSessionByteStream::URLSessionByteStream(std::shared_ptr<detail::ByteStreamState> state, HTTPURLResponse response)
    : state_(std::move(state)), response_(std::move(response)) {}

URLSessionByteStream::~URLSessionByteStream() { cancel(); }

void URLSessionByteStream::cancel() {
    std::shared_ptr<URLSessionDataTask> task;
    {
        std::lock_guard lock(state_->mutex);
        // The state refers to its task weakly, since the task holds the state as its delegate and
        // a strong pointer back would form a cycle. When the task is gone there is nothing to
        // cancel.
        task = state_->task.lock();
    }
    if (task) task->cancel();
}

Task<std::optional<Data>> URLSessionByteStream::next() {
    // A copy in the coroutine frame, so the wait does not depend on the stream object itself.
    auto state = state_;
    using Result = detail::ByteStreamState::NextResult;
    // The awaiter is a named local: g++ 12 destroys non-trivial temporaries of a co_await
    // expression twice.
    auto awaiter = detail::awaitCallback<Result>(
        [state](std::function<void(Result)> deliver) {
            bool haveBytes = false;
            std::optional<Result> now;
            {
                std::lock_guard lock(state->mutex);
                // Unread bytes go before the outcome: with 300 bytes left and a time-out recorded,
                // the first next() returns the 300 and the second throws. `finished` stays set, so
                // later calls get the same outcome.
                if (!state->unread.empty()) {
                    haveBytes = true;
                } else if (state->finished) {
                    now = state->failure ? Result{*state->failure} : Result{std::monostate{}};
                } else {
                    // Stored under the same lock as the checks above, so no event can slip in
                    // between and leave the waiter unanswered.
                    state->nextWaiter = std::move(deliver);
                }
            }
            if (haveBytes) {
                deliver(state->takeUnread());
            } else if (now) {
                deliver(std::move(*now));
            }
        },
        [state] {
            std::shared_ptr<URLSessionDataTask> task;
            {
                std::lock_guard lock(state->mutex);
                task = state->task.lock();
            }
            // This does not answer the waiter; the completion event that follows the cancel does.
            if (task) task->cancel();
        });
    Result result = co_await awaiter;
    if (auto* error = std::get_if<URLError>(&result)) throw *error;
    if (auto* data = std::get_if<Data>(&result)) co_return std::move(*data);
    co_return std::nullopt;
}

}  // namespace platform
