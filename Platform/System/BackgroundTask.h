#pragma once
// One background task run that the scheduler launched and handed to the app's launch handler. The
// app sets an expiration handler (the system calls it when the run's time is up; here tests fire
// it with expire()) and must call setTaskCompleted once when its work ends. Only the first
// setTaskCompleted counts; later calls are counted as misuse and change nothing. Thread-safe: the
// app, the expiration and tests may call from any thread. Shared by the scheduler and the app.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class BackgroundTask {
public:
    enum class Kind { appRefresh, processing };

    BackgroundTask(std::string identifier, Kind kind) : identifier_(std::move(identifier)), kind_(kind) {}
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    const std::string& identifier() const { return identifier_; }
    Kind kind() const { return kind_; }
    bool isAppRefreshTask() const { return kind_ == Kind::appRefresh; }

    // Replaces the expiration handler (an empty function removes it).
    void setExpirationHandler(std::function<void()> handler);
    // Ends the run. The first call is recorded; later ones only raise extraCompletionCount().
    void setTaskCompleted(bool success);

    // Test side: the system expires the run. Calls the current expiration handler once, on the
    // calling thread, outside any lock. False (nothing called) when the run already completed or
    // expired.
    bool expire();
    bool isExpired() const;
    // The success flag of the first setTaskCompleted, none while the run has not completed.
    std::optional<bool> completionResult() const;
    std::size_t extraCompletionCount() const;
    bool hasExpirationHandler() const;
    // Waits (real time) until the run completes; false when `limit` passes first.
    bool waitForCompletion(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    const std::string identifier_;
    const Kind kind_;
    mutable std::mutex mutex_;
    mutable std::condition_variable completed_;
    std::function<void()> expirationHandler_;
    bool expired_ = false;
    std::optional<bool> result_;
    std::size_t extraCompletions_ = 0;
};

}  // namespace platform
