/*
 * Queues jobs and keeps at most one drain posted to the target, which is what makes them run one
 * at a time. The first job into an idle queue posts the drain; later ones only join the queue.
 * Each posted drain shares ownership of the state, so queued jobs outlive the executor object.
 */
#include "Platform/Concurrency/SerialExecutor.h"

#include <deque>
#include <mutex>

#include "Platform/Concurrency/ThreadPool.h"

namespace platform {

struct SerialExecutor::State : std::enable_shared_from_this<State> {
    Executor* target = nullptr;
    Executor* owner = nullptr;
    std::string label;
    std::mutex mutex;
    std::deque<Job> jobs;
    bool scheduled = false;

    // Runs a batch of jobs, then hands the rest back to the target so one busy serial executor
    // cannot hold a pool thread for ever.
    void drain(const std::shared_ptr<State>& self) {
        for (int i = 0; i < 64; ++i) {
            Job job;
            {
                std::lock_guard lock(mutex);
                if (jobs.empty()) {
                    // Cleared under the same lock that saw the queue empty, so a job pushed next
                    // posts a new drain.
                    scheduled = false;
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            Executor::runJob(owner, job);
        }
        // The flag stays true, so enqueue() posts no second drain: 100 queued jobs run as 64, then
        // 36.
        target->enqueue([self] { self->drain(self); });
    }
};

SerialExecutor::SerialExecutor(std::string label) : SerialExecutor(sharedPool(), std::move(label)) {}

SerialExecutor::SerialExecutor(Executor& target, std::string label) : state_(std::make_shared<State>()) {
    state_->target = &target;
    state_->owner = this;
    state_->label = std::move(label);
}

SerialExecutor::~SerialExecutor() { retire(); }

void SerialExecutor::enqueue(Job job) {
    bool schedule = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(std::move(job));
        if (!state_->scheduled) state_->scheduled = schedule = true;
    }
    if (schedule) {
        auto self = state_;
        state_->target->enqueue([self] { self->drain(self); });
    }
}

const std::string& SerialExecutor::label() const { return state_->label; }

}  // namespace platform
