#pragma once
// Private: the delegate behind a URLSessionByteStream. Collects body bytes from the delegate queue
// and hands them to the one waiting next(). The bytes stay counted in the task's delivery window
// until next() takes them, so the engine stops reading the socket once `window` bytes are unread.
// Redirect decisions and trust challenges go on to the session's delegate, as for the session's
// other tasks.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "Platform/Network/URLSessionDelegate.h"
#include "Platform/Network/private/DeliveryBuffer.h"

namespace platform::detail {

struct ByteStreamState : URLSessionDelegate {
    using HeadResult = std::variant<HTTPURLResponse, URLError>;
    using NextResult = std::variant<std::monostate, Data, URLError>;  // monostate: the end
    static constexpr std::size_t window = 1 << 20;

    void attach(const std::shared_ptr<URLSessionDataTask>& task, std::shared_ptr<DeliveryBuffer> delivery);
    void didReceiveResponse(URLSessionDataTask& task, const HTTPURLResponse& response,
                            std::function<void(ResponseDisposition)> handler) override;
    void didReceiveData(URLSessionDataTask& task, const Data& data) override;
    void didCompleteWithError(URLSessionTask& task, const std::optional<URLError>& error) override;
    void willPerformHTTPRedirection(URLSessionTask& task, const HTTPURLResponse& response, URLRequest newRequest,
                                    std::function<void(std::optional<URLRequest>)> completionHandler) override;
    std::optional<AuthChallengeDisposition> didReceiveChallenge(URLSessionTask& task,
                                                                const URLAuthenticationChallenge& challenge) override;
    // Takes every unread byte (locks itself) and releases them from the delivery window.
    NextResult takeUnread();

    std::shared_ptr<URLSessionDelegate> sessionDelegate;  // set before the task starts; null: the defaults
    std::mutex mutex;
    std::weak_ptr<URLSessionDataTask> task;
    std::shared_ptr<DeliveryBuffer> delivery;
    std::optional<HTTPURLResponse> response;
    Data unread;
    bool finished = false;
    std::optional<URLError> failure;
    std::function<void(HeadResult)> headWaiter;
    std::function<void(NextResult)> nextWaiter;
};

}  // namespace platform::detail
