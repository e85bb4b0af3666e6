#pragma once
// URLSessionDataTask: an HTTP(S) load through the session's libcurl engine: redirects decided by
// this layer (libcurl never follows), the response head and body handed to a delegate or
// gathered for a completion handler. Created by URLSession; the engine thread drives it.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Foundation/Data.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSessionTask.h"

namespace platform {

class URLSessionDelegate;
class URLSession;
namespace detail {
class CurlEngine;
struct DeliveryBuffer;
struct EngineCallbacks;
struct TransferState;
}  // namespace detail

class URLSessionDataTask final : public URLSessionTask {
public:
    using CompletionHandler = std::function<void(Data, std::optional<HTTPURLResponse>, std::optional<URLError>)>;

    ~URLSessionDataTask() override;

    const URLRequest& originalRequest() const { return originalRequest_; }
    // The request of the hop now running (after redirects).
    URLRequest currentRequest() const;
    // The final response once it arrived.
    std::optional<HTTPURLResponse> response() const;
    std::int64_t countOfBytesReceived() const { return bytesReceived_.load(); }

    // Before resume(): this task's own delegate (its events go there instead of the session's).
    void setDelegate(std::shared_ptr<URLSessionDelegate> delegate);
    // The task's own delegate until the task has completed (then none).
    std::shared_ptr<URLSessionDelegate> delegate() const;
    // Before resume(): the largest body taken. Once reached, the task stops reading and completes
    // without error with exactly `limit` bytes; bodyWasTruncated() then answers true.
    void setMaximumBodyLength(std::optional<std::size_t> limit);
    bool bodyWasTruncated() const { return truncated_.load(); }

    void resume() override;
    void suspend() override;
    void cancel() override;

private:
    friend class URLSession;
    friend class detail::CurlEngine;
    friend struct detail::EngineCallbacks;
    URLSessionDataTask(std::weak_ptr<detail::CurlEngine> engine, URLRequest request, CompletionHandler handler);

    std::weak_ptr<detail::CurlEngine> engine_;
    const URLRequest originalRequest_;
    CompletionHandler completionHandler_;
    std::shared_ptr<URLSessionDelegate> delegate_;
    std::optional<std::size_t> maximumBodyLength_;
    URLRequest currentRequest_;
    std::optional<HTTPURLResponse> response_;
    bool started_ = false;
    std::atomic<std::int64_t> bytesReceived_{0};
    std::atomic<bool> truncated_{false};
    // suspend() asked for a pause: the engine reads no more body from its next write on, without
    // waiting for the posted command.
    std::atomic<bool> pauseRequested_{false};
    std::shared_ptr<detail::DeliveryBuffer> delivery_;  // body bytes on their way to the delegate
    std::unique_ptr<detail::TransferState> transfer_;   // engine thread only
};

}  // namespace platform
