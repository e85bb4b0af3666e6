#pragma once
// Helpers shared by the network suites: a blocking load through a completion handler and a
// delegate that records every event and lets the test script the decisions.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Network/NetworkPath.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "tests/support/core/Eventually.h"

namespace varnu::testing {

inline platform::URL url(std::string_view text) {
    auto parsed = platform::URL::parse(text);
    if (!parsed) throw std::invalid_argument("not a URL: " + std::string(text));
    return *parsed;
}

inline platform::URLRequest request(std::string_view text) { return platform::URLRequest(url(text)); }

struct LoadResult {
    platform::Data body;
    std::optional<platform::HTTPURLResponse> response;
    std::optional<platform::URLError> error;
    std::string text() const { return std::string(body.begin(), body.end()); }
};

inline LoadResult load(platform::URLSession& session, platform::URLRequest request,
                       std::function<void(platform::URLSessionDataTask&)> configure = nullptr) {
    // Shared with the handler, so a completion that comes after the test gave up lands safely.
    auto promise = std::make_shared<std::promise<LoadResult>>();
    auto task = session.dataTask(std::move(request), [promise](platform::Data body, std::optional<platform::HTTPURLResponse> response,
                                                               std::optional<platform::URLError> error) {
        promise->set_value(LoadResult{std::move(body), std::move(response), std::move(error)});
    });
    if (configure) configure(*task);
    task->resume();
    auto future = promise->get_future();
    if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
        task->cancel();
        throw std::runtime_error("load did not complete");
    }
    return future.get();
}

inline LoadResult load(platform::URLSession& session, const std::string& text) { return load(session, request(text)); }

// Records events; decisions are scripted through the std::function members (defaults: allow,
// follow, not handled).
class RecordingDelegate : public platform::URLSessionDelegate {
public:
    std::function<std::optional<platform::AuthChallengeDisposition>(const platform::URLAuthenticationChallenge&)> onChallenge;
    std::function<void(const platform::HTTPURLResponse&, platform::URLRequest, std::function<void(std::optional<platform::URLRequest>)>)>
        onRedirect;
    std::function<void(const platform::HTTPURLResponse&, std::function<void(platform::ResponseDisposition)>)> onResponse;
    std::function<void(platform::URLSessionDataTask&, const platform::Data&)> onData;

    std::optional<platform::AuthChallengeDisposition> didReceiveChallenge(platform::URLSessionTask&,
                                                                          const platform::URLAuthenticationChallenge& challenge) override {
        {
            std::lock_guard lock(mutex);
            challenges.push_back(challenge);
        }
        return onChallenge ? onChallenge(challenge) : std::nullopt;
    }
    void willPerformHTTPRedirection(platform::URLSessionTask&, const platform::HTTPURLResponse& response, platform::URLRequest next,
                                    std::function<void(std::optional<platform::URLRequest>)> handler) override {
        record([&] { redirects.emplace_back(response, next); });
        if (onRedirect) {
            onRedirect(response, std::move(next), std::move(handler));
        } else {
            handler(std::move(next));
        }
    }
    void didReceiveResponse(platform::URLSessionDataTask&, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> handler) override {
        record([&] { responses.push_back(response); });
        if (onResponse) {
            onResponse(response, std::move(handler));
        } else {
            handler(platform::ResponseDisposition::allow);
        }
    }
    void didReceiveData(platform::URLSessionDataTask& task, const platform::Data& data) override {
        if (onData) onData(task, data);
        record([&] {
            if (keepBody) body.insert(body.end(), data.begin(), data.end());
            ++dataEvents;
        });
    }
    void taskIsWaitingForConnectivity(platform::URLSessionTask&) override { record([&] { ++waitingEvents; }); }
    void didFinishCollectingMetrics(platform::URLSessionTask&, const platform::URLSessionTaskMetrics& m) override {
        record([&] { metrics = m; });
    }
    void didCompleteWithError(platform::URLSessionTask&, const std::optional<platform::URLError>& e) override {
        record([&] {
            completed = true;
            error = e;
        });
    }

    // Waits for a condition on recorded events or on anything else the test watches; the
    // condition runs with the record locked.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return eventually(
            [&] {
                std::lock_guard lock(mutex);
                return condition();
            },
            timeout);
    }
    bool waitForCompletion() { return waitUntil([&] { return completed; }); }
    std::string bodyText() {
        std::lock_guard lock(mutex);
        return std::string(body.begin(), body.end());
    }

    std::mutex mutex;
    std::vector<platform::URLAuthenticationChallenge> challenges;
    std::vector<std::pair<platform::HTTPURLResponse, platform::URLRequest>> redirects;
    std::vector<platform::HTTPURLResponse> responses;
    platform::Data body;
    bool keepBody = true;
    int dataEvents = 0;
    int waitingEvents = 0;
    std::optional<platform::URLSessionTaskMetrics> metrics;
    bool completed = false;
    std::optional<platform::URLError> error;

private:
    void record(const std::function<void()>& change) {
        std::lock_guard lock(mutex);
        change();
    }
};

// The machine has no network path (for every host) while this lives.
class WithoutNetworkPath {
public:
    WithoutNetworkPath() { platform::NetworkPath::simulate(platform::NetworkPath::Status::unsatisfied); }
    ~WithoutNetworkPath() { platform::NetworkPath::simulate(std::nullopt); }
    WithoutNetworkPath(const WithoutNetworkPath&) = delete;
    WithoutNetworkPath& operator=(const WithoutNetworkPath&) = delete;
};

// Waits until `counter` stays unchanged for `window` (the sender is held back); false when it
// still moves after `limit`.
inline bool waitForStall(const std::atomic<std::size_t>& counter, std::chrono::milliseconds window = std::chrono::milliseconds(200),
                         std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    auto last = counter.load();
    auto since = std::chrono::steady_clock::now();
    return eventually(
        [&] {
            const auto now = counter.load();
            const auto at = std::chrono::steady_clock::now();
            if (now != last) {
                last = now;
                since = at;
                return false;
            }
            return at - since >= window;
        },
        limit);
}

// Waits until a spawned task has finished.
template <class T>
bool finishes(const platform::TaskHandle<T>& handle, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return eventually([&] { return handle.isFinished(); }, limit);
}

}  // namespace varnu::testing
