#pragma once
// URLSession: loads http and https URLs with one libcurl multi engine on its own thread and
// delivers delegate events and completion handlers on its own serial delegate queue. Owned by its
// creator through std::shared_ptr; dropping the last reference cancels what still runs.
// libcurl never follows redirects by itself: each hop is decided here (the delegate may refuse,
// making the 3xx the final answer). Custom headers go to a redirect target only within the same
// origin; only http and https load, on every hop.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLSessionByteStream.h"
#include "Platform/Network/URLSessionConfiguration.h"
#include "Platform/Network/URLSessionDataTask.h"
#include "Platform/Network/URLSessionStreamTask.h"

namespace platform {

class URLSessionDelegate;
namespace detail {
class CurlEngine;
}

// What a capped load gives: the body (at most the cap), the response, and whether more was sent.
struct URLSessionDataResult {
    Data data;
    HTTPURLResponse response;
    bool truncated = false;
};

class URLSession {
public:
    static std::shared_ptr<URLSession> create(URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration(),
                                              std::shared_ptr<URLSessionDelegate> delegate = nullptr);
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    const URLSessionConfiguration& configuration() const;
    const std::shared_ptr<URLSessionDelegate>& delegate() const;

    // A task whose events go to the delegate (the task's own, set before resume(), else the
    // session's). Starts suspended.
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request);
    // A task that gathers the body and calls `completionHandler` once on the delegate queue with
    // (body, response, error): the body and the response on success, an error otherwise.
    // Redirects, trust challenges and metrics still go to the session's delegate.
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, URLSessionDataTask::CompletionHandler completionHandler);
    // Loads the request and gives the body with the final response; the awaiting task continues
    // on its own executor. Throws URLError; cancelling the awaiting task cancels the load, which
    // then throws URLError::cancelled.
    Task<std::pair<Data, HTTPURLResponse>> data(URLRequest request);
    // The same with the body cut at `maximumBodyLength` (the load stops there).
    Task<URLSessionDataResult> data(URLRequest request, std::size_t maximumBodyLength);

    // Starts the load and gives its body as a stream once the response head is there (any
    // status). Throws URLError when no response arrives; cancelling the awaiting task cancels it.
    Task<std::unique_ptr<URLSessionByteStream>> bytes(URLRequest request);

    // A raw TCP (and, after startSecureConnection(), TLS) stream to host:port. Starts suspended.
    std::shared_ptr<URLSessionStreamTask> streamTask(std::string host, int port);

    // Cancels every running task; the session takes no new ones. Returns at once: the tasks'
    // completions as cancelled may still come on the delegate queue.
    void invalidateAndCancel();
    // Lets running tasks finish; the session takes no new ones.
    void finishTasksAndInvalidate();

private:
    explicit URLSession(std::shared_ptr<detail::CurlEngine> engine);
    std::shared_ptr<detail::CurlEngine> engine_;
};

}  // namespace platform
