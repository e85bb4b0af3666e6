/*
 * Matches submitted requests with registered launch handlers and starts the runs. A request waits
 * in pending_ until launch() takes it out, makes a BackgroundTask for it and queues the handler on
 * its executor; submitting again replaces it and cancelling drops it. Registration has to come
 * before launch, though not before submit. One mutex guards all the state, and it is released
 * before anything is queued.
 */
#include "Platform/System/BackgroundTaskScheduler.h"

#include <algorithm>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/System/detail/BoundedHistory.h"

namespace platform {

namespace {
using detail::appendBounded;
}  // namespace

SystemError BackgroundTaskScheduler::error(ErrorCode code) {
    const char* text = "The operation couldn't be completed.";
    switch (code) {
        case ErrorCode::unavailable: text = "Background tasks are unavailable."; break;
        case ErrorCode::tooManyPendingTaskRequests: text = "Too many pending task requests."; break;
        case ErrorCode::notPermitted: text = "The task identifier is not permitted."; break;
    }
    // The enumerator's number becomes the error's code, so notPermitted gives code 3 in
    // errorDomain.
    return SystemError(std::string(errorDomain), static_cast<int>(code), text);
}

BackgroundTaskScheduler::BackgroundTaskScheduler(Clock& clock) : clock_(&clock) {}

BackgroundTaskScheduler& BackgroundTaskScheduler::shared() {
    // Allocated and never deleted, so code that still runs during static destruction can use it.
    static auto* scheduler = new BackgroundTaskScheduler(systemClock());
    return *scheduler;
}

bool BackgroundTaskScheduler::registerForTask(std::string identifier, Executor* queue, LaunchHandler launchHandler) {
    std::lock_guard lock(mutex_);
    if (registrations_.count(identifier)) return false;
    // Copied before the next line moves the identifier away. The separate vector is needed because
    // the map iterates in key order, not in registration order.
    registrationOrder_.push_back(identifier);
    registrations_.emplace(std::move(identifier), Registration{queue, std::move(launchHandler)});
    return true;
}

void BackgroundTaskScheduler::submit(const AppRefreshTaskRequest& request) {
    std::lock_guard lock(mutex_);
    appendBounded(submitted_, request);
    // Thrown after the attempt is recorded but before pending_ is touched, so a refused
    // resubmission leaves the earlier request for that identifier pending.
    if (submitError_) throw *submitError_;
    // Keeps at most one pending request per identifier. The replacement goes to the end:
    // submitting A, B and then A again leaves B, A.
    std::erase_if(pending_, [&](const AppRefreshTaskRequest& r) { return r.identifier == request.identifier; });
    pending_.push_back(request);
}

void BackgroundTaskScheduler::cancel(std::string_view identifier) {
    std::lock_guard lock(mutex_);
    appendBounded(cancelled_, std::string(identifier));
    std::erase_if(pending_, [&](const AppRefreshTaskRequest& r) { return r.identifier == identifier; });
}

void BackgroundTaskScheduler::cancelAllTaskRequests() {
    std::lock_guard lock(mutex_);
    ++cancelAll_;
    pending_.clear();
}

void BackgroundTaskScheduler::setSubmitError(std::optional<SystemError> error) {
    std::lock_guard lock(mutex_);
    submitError_ = std::move(error);
}

std::vector<AppRefreshTaskRequest> BackgroundTaskScheduler::pendingTaskRequests() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::vector<std::string> BackgroundTaskScheduler::registeredIdentifiers() const {
    std::lock_guard lock(mutex_);
    return registrationOrder_;
}

std::vector<AppRefreshTaskRequest> BackgroundTaskScheduler::submittedRequests() const {
    std::lock_guard lock(mutex_);
    return submitted_;
}

std::vector<std::string> BackgroundTaskScheduler::cancelledIdentifiers() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::size_t BackgroundTaskScheduler::cancelAllCount() const {
    std::lock_guard lock(mutex_);
    return cancelAll_;
}

std::shared_ptr<BackgroundTask> BackgroundTaskScheduler::launch(std::string_view identifier) {
    std::shared_ptr<BackgroundTask> task;
    Executor* queue;
    LaunchHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto registration = registrations_.find(identifier);
        if (registration == registrations_.end()) return nullptr;
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const AppRefreshTaskRequest& r) { return r.identifier == identifier; });
        if (it == pending_.end()) return nullptr;
        // Taken out under the same lock as the lookup, so two concurrent launches cannot both
        // start a run from one request.
        pending_.erase(it);
        task = std::make_shared<BackgroundTask>(std::string(identifier), BackgroundTask::Kind::appRefresh);
        appendBounded(launched_, task);
        queue = registration->second.queue ? registration->second.queue : &sharedPool();
        // Copied, not moved: the registration stays and serves later launches of the same
        // identifier.
        handler = registration->second.handler;
    }
    // Queued without the lock, so a handler that submits its next request does not deadlock, even
    // on an executor that runs work at once. The closure owns the handler and shares the task, so
    // a reset() in between does not invalidate either.
    queue->enqueue([handler = std::move(handler), task] { handler(task); });
    return task;
}

std::vector<std::shared_ptr<BackgroundTask>> BackgroundTaskScheduler::launchDueTasks() {
    // Only identifiers are collected here, because launch() locks mutex_ itself and erases from
    // pending_, which would upset this loop.
    std::vector<std::string> due;
    {
        std::lock_guard lock(mutex_);
        Date now = Date::fromSystemClock(clock_->now());
        for (auto& request : pending_) {
            // A request without a date is due at once, and the bound is inclusive: with now at
            // 100, a begin date of 100 launches and 101 stays pending.
            if (!request.earliestBeginDate || *request.earliestBeginDate <= now) due.push_back(request.identifier);
        }
    }
    std::vector<std::shared_ptr<BackgroundTask>> tasks;
    for (auto& identifier : due) {
        // Null when the identifier is not registered, in which case its request stays pending, or
        // when the request was cancelled or launched after the lock above was released.
        if (auto task = launch(identifier)) tasks.push_back(std::move(task));
    }
    return tasks;
}

std::vector<std::shared_ptr<BackgroundTask>> BackgroundTaskScheduler::launchedTasks() const {
    std::lock_guard lock(mutex_);
    return launched_;
}

void BackgroundTaskScheduler::setClock(Clock& clock) {
    std::lock_guard lock(mutex_);
    // Only the address is kept, so the clock must outlive its use here or be replaced first.
    clock_ = &clock;
}

void BackgroundTaskScheduler::reset() {
    // Runs that were already launched are not stopped; just the record of them is dropped.
    std::lock_guard lock(mutex_);
    clock_ = &systemClock();
    registrations_.clear();
    registrationOrder_.clear();
    pending_.clear();
    submitted_.clear();
    cancelled_.clear();
    cancelAll_ = 0;
    submitError_.reset();
    launched_.clear();
}

}  // namespace platform
