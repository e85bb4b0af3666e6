#pragma once
// The background task scheduler (the platform's shared scheduler): the app registers a launch
// handler per task identifier and submits app-refresh requests; the system (here: tests and the
// app shell's host) launches a registered task whose request is pending. Records registrations,
// submissions (refused ones too), cancellations and launches. Thread-safe.
//
// submit() replaces a pending request with the same identifier and can be scripted to refuse
// (SystemError of errorDomain). launch() takes the pending request away and queues the launch
// handler on the executor given at registration (none: the shared worker pool), with a new
// BackgroundTask. launchDueTasks() launches every pending request whose earliest begin date has
// come on the scheduler's clock.
//
// One process-wide instance, shared(), never destroyed, on the system clock; reset() returns it
// to its first state for tests. create() makes private instances for tests.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/System/AppRefreshTaskRequest.h"
#include "Platform/System/BackgroundTask.h"
#include "Platform/System/SystemError.h"

namespace platform {

class BackgroundTaskScheduler {
public:
    using LaunchHandler = std::function<void(std::shared_ptr<BackgroundTask>)>;

    static constexpr std::string_view errorDomain = "BGTaskSchedulerErrorDomain";
    enum class ErrorCode { unavailable = 1, tooManyPendingTaskRequests = 2, notPermitted = 3 };
    // The platform's error for `code`, for scripting refusals.
    static SystemError error(ErrorCode code);

    explicit BackgroundTaskScheduler(Clock& clock);
    BackgroundTaskScheduler(const BackgroundTaskScheduler&) = delete;
    BackgroundTaskScheduler& operator=(const BackgroundTaskScheduler&) = delete;

    static BackgroundTaskScheduler& shared();

    // Registers `launchHandler` for `identifier`, to run on `queue` (null: the shared worker pool,
    // which must outlive the launch). False, and nothing changes, when the identifier is already
    // registered.
    bool registerForTask(std::string identifier, Executor* queue, LaunchHandler launchHandler);
    // Throws the scripted SystemError (recorded, nothing else changes); otherwise the request
    // becomes the pending one for its identifier.
    void submit(const AppRefreshTaskRequest& request);
    void cancel(std::string_view identifier);
    void cancelAllTaskRequests();
    void setSubmitError(std::optional<SystemError> error);

    std::vector<AppRefreshTaskRequest> pendingTaskRequests() const;  // in submission order
    std::vector<std::string> registeredIdentifiers() const;
    std::vector<AppRefreshTaskRequest> submittedRequests() const;    // every attempt
    std::vector<std::string> cancelledIdentifiers() const;           // cancel() calls, in order
    std::size_t cancelAllCount() const;

    // Launches the registered task `identifier` when a request for it is pending; nullptr (and
    // nothing happens) when it is not registered or nothing is pending.
    std::shared_ptr<BackgroundTask> launch(std::string_view identifier);
    std::vector<std::shared_ptr<BackgroundTask>> launchDueTasks();
    std::vector<std::shared_ptr<BackgroundTask>> launchedTasks() const;

    void setClock(Clock& clock);
    void reset();

private:
    struct Registration {
        Executor* queue;
        LaunchHandler handler;
    };

    mutable std::mutex mutex_;
    Clock* clock_;
    std::map<std::string, Registration, std::less<>> registrations_;
    std::vector<std::string> registrationOrder_;
    std::vector<AppRefreshTaskRequest> pending_;
    std::vector<AppRefreshTaskRequest> submitted_;
    std::vector<std::string> cancelled_;
    std::size_t cancelAll_ = 0;
    std::optional<SystemError> submitError_;
    std::vector<std::shared_ptr<BackgroundTask>> launched_;
};

}  // namespace platform
