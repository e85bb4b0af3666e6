#pragma once
// Awaits one URLSession data task from a task: `co_await loadData(session, request)` starts the
// load and continues the awaiting task on its own executor with the body, the HTTP reply and the
// error, exactly one of reply or error being present. A bounded load (a maximum body length given)
// is refused as `oversized` when its reply announces a longer body, before any byte of it is
// read, or as soon as more bytes than the limit arrive. Cancelling the awaiting task cancels the
// load, which then ends with URLError::cancelled; a task already cancelled sends nothing.
// Private to the portal client.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Concurrency/CancellableContinuation.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"

namespace varnu::detail {

struct DataTaskResult {
    platform::Data body;
    std::optional<platform::HTTPURLResponse> response;
    std::optional<platform::URLError> error;
    bool oversized = false;  // a bounded load refused a body above its limit (error is then "cancelled")
};

// Gathers the body of a bounded load on the session's delegate queue and hands the result over
// when the load ends.
class BoundedDataTaskBody : public platform::URLSessionDelegate {
public:
    BoundedDataTaskBody(platform::CheckedContinuation<DataTaskResult> done, std::size_t limit)
        : done_(std::move(done)), limit_(limit) {}
    void didReceiveResponse(platform::URLSessionDataTask&, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> completionHandler) override {
        result_.response = response;
        if (response.expectedContentLength() > static_cast<std::int64_t>(limit_)) {
            result_.oversized = true;
            completionHandler(platform::ResponseDisposition::cancel);
            return;
        }
        completionHandler(platform::ResponseDisposition::allow);
    }
    void didReceiveData(platform::URLSessionDataTask& task, const platform::Data& data) override {
        if (result_.oversized) return;
        if (result_.body.size() + data.size() > limit_) {
            result_.oversized = true;
            task.cancel();
            return;
        }
        result_.body.insert(result_.body.end(), data.begin(), data.end());
    }
    // What a request carries in its body (a sign-in code, the downloaders' passwords of a backup)
    // is for the origin it was sent to: a 307 or 308 that would send the body on to another origin
    // is not followed, and its 3xx is the answer. A redirect without a body is followed.
    void willPerformHTTPRedirection(
        platform::URLSessionTask&, const platform::HTTPURLResponse& response, platform::URLRequest newRequest,
        std::function<void(std::optional<platform::URLRequest>)> completionHandler) override {
        if (newRequest.httpBody && !newRequest.httpBody->empty() && !newRequest.url.isSameOrigin(response.url())) {
            completionHandler(std::nullopt);
            return;
        }
        completionHandler(std::move(newRequest));
    }
    void didCompleteWithError(platform::URLSessionTask&, const std::optional<platform::URLError>& error) override {
        result_.error = error;
        if (error) result_.response.reset();
        done_.resume(std::move(result_));
    }

private:
    platform::CheckedContinuation<DataTaskResult> done_;
    std::size_t limit_;
    DataTaskResult result_;
};

inline platform::Task<DataTaskResult> loadData(std::shared_ptr<platform::URLSession> session,
                                               platform::URLRequest request,
                                               std::optional<std::size_t> maximumBodyLength = std::nullopt) {
    if (platform::isCancelled()) {
        DataTaskResult early;
        early.error = platform::URLError(platform::URLError::cancelled, request.url);
        co_return early;
    }
    std::shared_ptr<platform::URLSessionDataTask> task;
    auto start = [&](platform::CheckedContinuation<DataTaskResult> done) {
        if (maximumBodyLength) {
            task = session->dataTask(std::move(request));
            task->setDelegate(std::make_shared<BoundedDataTaskBody>(std::move(done), *maximumBodyLength));
        } else {
            task = session->dataTask(std::move(request),
                                     [done](platform::Data body, std::optional<platform::HTTPURLResponse> response,
                                            std::optional<platform::URLError> error) {
                                         DataTaskResult result;
                                         result.body = std::move(body);
                                         result.response = std::move(response);
                                         result.error = std::move(error);
                                         done.resume(std::move(result));
                                     });
        }
        task->resume();
    };
    auto cancel = [&task] {
        if (task) task->cancel();
    };
    auto loading = platform::withCancellableContinuation<DataTaskResult>(start, cancel);  // a named local (g++ 12)
    co_return co_await loading;
}

}  // namespace varnu::detail
