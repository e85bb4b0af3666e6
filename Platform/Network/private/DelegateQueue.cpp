/*
 * Runs posted jobs one after another on one thread: post() and stop() change the shared state
 * under its mutex and wake run(), which ends only when stopping is set and no job is left.
 */
#include "Platform/Network/private/DelegateQueue.h"

#include <pthread.h>

namespace platform::detail {

DelegateQueue::DelegateQueue(std::string name) {
    thread_ = std::thread([state = state_, name = std::move(name)] {
        // Linux refuses thread names over 15 characters, so a longer one is cut.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        run(state);
    });
}

DelegateQueue::~DelegateQueue() { stop(); }

void DelegateQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
    }
    state_->ready.notify_one();
}

void DelegateQueue::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_one();
    if (!thread_.joinable()) return;
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void DelegateQueue::run(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state->mutex);
            state->ready.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->jobs.empty()) return;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        // Runs with the mutex released, so a job may itself call post() or stop().
        job();
    }
}

}  // namespace platform::detail
