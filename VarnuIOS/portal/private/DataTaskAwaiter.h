#pragma once
// Awaits one URLSession data task from a task: `co_await loadData(session, request)` starts the
// load and resumes the awaiting task on its own executor with the body, the HTTP reply and the
// error, exactly one of reply or error being present. A bounded load (a maximum body length given)
// is refused as `oversized` when its reply announces a longer body, before any byte of it is
// read, or as soon as more bytes than the limit arrive. Cancelling the awaiting task cancels the
// load, which then ends with URLError::cancelled; a task already cancelled sends nothing.
// Private to the portal client.
#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>

#include "Platform/Concurrency/detail/TaskPromiseBase.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"

namespace varnu::detail {

struct DataTaskResult {
    platform::Data body;
    std::optional<platform::HTTPURLResponse> response;
    std::optional<platform::URLError> error;
    bool oversized = false;  // a bounded load refused a body above its limit (error is then "cancelled")
};

class DataTaskAwaiter {
public:
    DataTaskAwaiter(std::shared_ptr<platform::URLSession> session, platform::URLRequest request, std::optional<std::size_t> maximumBodyLength)
        : session_(std::move(session)), request_(std::move(request)), maximumBodyLength_(maximumBodyLength) {}

    bool await_ready() const noexcept { return false; }

    template <platform::detail::TaskPromiseType P>
    bool await_suspend(std::coroutine_handle<P> h) {
        auto& promise = h.promise();
        cancellation_ = promise.cancellation;
        if (cancellation_ && cancellation_->isCancelled()) {
            early_.error = platform::URLError(platform::URLError::cancelled, request_.url);
            return false;
        }
        state_ = std::make_shared<State>(h, promise.executor);
        auto state = state_;
        std::shared_ptr<platform::URLSessionDataTask> task;
        if (maximumBodyLength_) {
            task = session_->dataTask(std::move(request_));
            task->setDelegate(std::make_shared<BoundedBody>(state, *maximumBodyLength_));
        } else {
            task = session_->dataTask(std::move(request_), [state](platform::Data body, std::optional<platform::HTTPURLResponse> response,
                                                                 std::optional<platform::URLError> error) {
                state->result.body = std::move(body);
                state->result.response = std::move(response);
                state->result.error = std::move(error);
                state->latch.arrive();
            });
        }
        if (cancellation_) {
            std::weak_ptr<platform::URLSessionDataTask> weak = task;
            handler_ = cancellation_->addHandler([weak] {
                if (auto t = weak.lock()) t->cancel();
            });
        }
        task->resume();
        state->latch.arrive();
        return true;
    }

    DataTaskResult await_resume() {
        if (!state_) return std::move(early_);
        if (cancellation_) cancellation_->removeHandler(handler_);
        return std::move(state_->result);
    }

private:
    struct State {
        State(std::coroutine_handle<> h, platform::Executor* executor) : latch(h, executor) {}
        platform::detail::ResumeLatch latch;
        DataTaskResult result;
    };

    // Gathers the body of a bounded load on the session's delegate queue.
    class BoundedBody : public platform::URLSessionDelegate {
    public:
        BoundedBody(std::shared_ptr<State> state, std::size_t limit) : state_(std::move(state)), limit_(limit) {}
        void didReceiveResponse(platform::URLSessionDataTask&, const platform::HTTPURLResponse& response,
                                std::function<void(platform::ResponseDisposition)> completionHandler) override {
            state_->result.response = response;
            if (response.expectedContentLength() > static_cast<std::int64_t>(limit_)) {
                state_->result.oversized = true;
                completionHandler(platform::ResponseDisposition::cancel);
                return;
            }
            completionHandler(platform::ResponseDisposition::allow);
        }
        void didReceiveData(platform::URLSessionDataTask& task, const platform::Data& data) override {
            if (state_->result.oversized) return;
            if (state_->result.body.size() + data.size() > limit_) {
                state_->result.oversized = true;
                task.cancel();
                return;
            }
            state_->result.body.insert(state_->result.body.end(), data.begin(), data.end());
        }
        void didCompleteWithError(platform::URLSessionTask&, const std::optional<platform::URLError>& error) override {
            state_->result.error = error;
            if (error) state_->result.response.reset();
            state_->latch.arrive();
        }

    private:
        std::shared_ptr<State> state_;
        std::size_t limit_;
    };

    std::shared_ptr<platform::URLSession> session_;
    platform::URLRequest request_;
    std::optional<std::size_t> maximumBodyLength_;
    std::shared_ptr<platform::detail::CancellationState> cancellation_;
    std::uint64_t handler_ = 0;
    std::shared_ptr<State> state_;
    DataTaskResult early_;
};

inline DataTaskAwaiter loadData(std::shared_ptr<platform::URLSession> session, platform::URLRequest request,
                                std::optional<std::size_t> maximumBodyLength = std::nullopt) {
    return DataTaskAwaiter(std::move(session), std::move(request), maximumBodyLength);
}

}  // namespace varnu::detail
