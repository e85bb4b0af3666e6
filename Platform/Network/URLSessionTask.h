#pragma once
// URLSessionTask: one unit of loading work of a URLSession. Tasks start suspended; resume()
// starts them. Every call may come from any thread. A running task keeps itself alive until it
// completes; its last event is the completion (delegate or handler).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Network/URLError.h"

namespace platform {

class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
public:
    enum class State { running, suspended, canceling, completed };

    virtual ~URLSessionTask() = default;
    URLSessionTask(const URLSessionTask&) = delete;
    URLSessionTask& operator=(const URLSessionTask&) = delete;

    std::uint64_t taskIdentifier() const { return identifier_; }
    State state() const;
    // The error the task completed with (nothing while running or after success).
    std::optional<URLError> error() const;

    // Starts the task, or lets a suspended one go on.
    virtual void resume() = 0;
    // Stops reading (a transfer keeps its connection; the server is held back by TCP).
    virtual void suspend() = 0;
    // Ends the task with URLError::cancelled, waking whatever it waits for.
    virtual void cancel() = 0;

protected:
    URLSessionTask();

    mutable std::mutex mutex_;
    State state_ = State::suspended;
    std::optional<URLError> error_;

private:
    std::uint64_t identifier_;
};

}  // namespace platform
