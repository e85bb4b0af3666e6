#pragma once
// Private: the libcurl multi engine of one URLSession. One thread runs curl_multi_poll and is
// woken by curl_multi_wakeup when a command arrives; every CURL handle and every TransferState is
// touched only there. Delegate events leave through the session's DelegateQueue.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/Network/URLSessionConfiguration.h"
#include "Platform/Network/URLSessionDataTask.h"
#include "Platform/Network/private/CurlHandles.h"
#include "Platform/Network/private/DelegateQueue.h"

namespace platform {
class URLSessionDelegate;
}

namespace platform::detail {

class CurlEngine : public std::enable_shared_from_this<CurlEngine> {
public:
    CurlEngine(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate);
    ~CurlEngine();

    void launch();
    const URLSessionConfiguration& configuration() const { return configuration_; }
    const std::shared_ptr<URLSessionDelegate>& sessionDelegate() const { return sessionDelegate_; }
    DelegateQueue& delegateQueue() { return delegateQueue_; }

    std::shared_ptr<URLSessionDataTask> makeDataTask(URLRequest request, URLSessionDataTask::CompletionHandler handler);

    // Runs `command` on the engine thread (dropped after shutdown).
    void post(std::function<void()> command);

    // Engine-thread entry points used by the task's public calls.
    void startTask(const std::shared_ptr<URLSessionDataTask>& task);
    void cancelTask(const std::shared_ptr<URLSessionDataTask>& task);
    void updatePause(const std::shared_ptr<URLSessionDataTask>& task, bool userPaused);

    // Stops taking tasks; `cancelRunning`: cancels what runs, else lets it finish. Then the thread
    // ends. Called by the session; it does not wait: the cancelled tasks' last events (their
    // completions as cancelled) may still come on the delegate queue after it returns. What those
    // events reach stays alive for them, as the engine holds the session's delegate and each task
    // its own delegate and completion handler. The engine's destructor is what waits: for the
    // engine thread and for the delegate queue's last jobs (each unless called on that thread).
    void invalidate(bool cancelRunning);
    bool isInvalidated() const { return invalidated_.load(); }

private:
    friend struct EngineCallbacks;
    using Clock = std::chrono::steady_clock;

    void run();
    void drainCommands();
    void processMessages();
    void checkTimers();
    int pollTimeoutMs() const;

    void startHop(URLSessionDataTask& task);
    void onHeadComplete(URLSessionDataTask& task);
    void onHopDone(URLSessionDataTask& task, int curlResult);
    void finishHopHandle(URLSessionDataTask& task);
    void askRedirect(URLSessionDataTask& task);
    void followRedirect(URLSessionDataTask& task, std::optional<URLRequest> next);
    void askResponse(URLSessionDataTask& task);
    void onResponseDecision(URLSessionDataTask& task, bool allow);
    void deliver(URLSessionDataTask& task, const char* bytes, std::size_t size);
    void maybeUnpause(URLSessionDataTask& task);
    // The move of a body from its connection into the delegate's file (TransferState::BodySplice):
    // true when the session takes the rest of the body from libcurl.
    bool maybeSpliceBody(URLSessionDataTask& task);
    void pumpSplice(URLSessionDataTask& task);
    void pumpSplices();
    void complete(URLSessionDataTask& task, std::optional<URLError> error);
    std::shared_ptr<URLSessionDelegate> delegateFor(const URLSessionDataTask& task) const;
    bool deliversToDelegate(const URLSessionDataTask& task) const;

    URLSessionConfiguration configuration_;
    std::shared_ptr<URLSessionDelegate> sessionDelegate_;
    DelegateQueue delegateQueue_;
    CurlMultiHandle multi_;
    std::thread thread_;
    std::mutex commandsMutex_;
    std::vector<std::function<void()>> commands_;
    std::atomic<bool> invalidated_{false};
    bool stopWhenIdle_ = false;
    bool stopNow_ = false;
    std::unordered_map<URLSessionDataTask*, std::shared_ptr<URLSessionDataTask>> active_;
    // The tasks whose engine-thread delegate took body bytes in the current read, told of the
    // pause once it ends (didPauseBodyBytes).
    std::vector<std::shared_ptr<URLSessionDataTask>> bodyReadThisTurn_;
    void notifyBodyPauses();
};

}  // namespace platform::detail
