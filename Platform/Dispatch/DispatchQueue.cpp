#include "Platform/Dispatch/DispatchQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/NamedThread.h"

namespace platform {

struct DispatchQueue::Impl {
    DispatchQueue* owner = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool closing = false;
    std::unique_ptr<SerialExecutor> serial;  // target form
    std::unique_ptr<NamedThread> thread;     // own-thread form

    // Queues a job that reports `owner` as the current executor; the caller holds `mutex`.
    void pushLocked(Job job);

    void loop();
};

namespace {
// Runs a job with the queue reported as the current executor.
struct QueueJobRunner : Executor {
    static void run(Executor* queue, Job& job) { runJob(queue, job); }
};
}  // namespace

DispatchQueue::DispatchQueue(std::string label, QualityOfService qos)
    : DispatchQueue(std::move(label), qos, systemClock()) {}

DispatchQueue::DispatchQueue(std::string label, QualityOfService qos, Clock& clock)
    : label_(std::move(label)), qos_(qos), clock_(&clock), impl_(std::make_shared<Impl>()) {
    impl_->owner = this;
    // The loop holds its state: the queue may be let go by one of its own jobs (the last owner of
    // something that owns the queue), and the loop still drains and returns after that.
    impl_->thread = std::make_unique<NamedThread>(label_, qos_, [impl = impl_](std::stop_token) { impl->loop(); });
}

DispatchQueue::DispatchQueue(std::string label, Executor& target, Clock& clock)
    : label_(std::move(label)), qos_(QualityOfService::userInteractive), clock_(&clock), impl_(std::make_shared<Impl>()) {
    impl_->owner = this;
    impl_->serial = std::make_unique<SerialExecutor>(target, label_);
}

DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->closing = true;
        // Jobs drained while another thread waits below still run on this (still whole) queue;
        // from its own thread nothing waits, so they must not see it.
        if (!impl_->thread || impl_->thread->id() == std::this_thread::get_id()) impl_->owner = nullptr;
        impl_->wake.notify_all();
    }
    if (!impl_->thread || impl_->thread->id() == std::this_thread::get_id()) {
        // A task's resumption that arrives from now on is refused (the task abandoned): it would
        // name this queue.
        retire();
        if (!impl_->thread) return;
        // Let go from inside one of its own jobs: nothing can wait for this thread; it ends by itself
        // once the job returns, and the last reference to its state goes with it.
        impl_->thread->detach();
        return;
    }
    impl_->thread->join();
    retire();
    std::lock_guard lock(impl_->mutex);
    impl_->owner = nullptr;
}

DispatchQueue& DispatchQueue::main() {
    static auto* queue = new DispatchQueue("main", mainExecutor(), systemClock());
    return *queue;
}

void DispatchQueue::Impl::loop() {
    for (;;) {
        Job job;
        Executor* queue = nullptr;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return closing || !jobs.empty(); });
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
            // Read per job: once the queue was let go from its own thread, the jobs it still
            // drains run with no queue as their executor rather than a dangling one.
            queue = owner;
        }
        QueueJobRunner::run(queue, job);
    }
}

void DispatchQueue::Impl::pushLocked(Job job) {
    if (serial) {
        Executor* self = owner;
        serial->enqueue([self, job = std::move(job)]() mutable { QueueJobRunner::run(self, job); });
        return;
    }
    jobs.push_back(std::move(job));
    wake.notify_all();
}

void DispatchQueue::enqueue(Job job) {
    std::lock_guard lock(impl_->mutex);
    impl_->pushLocked(std::move(job));
}

void DispatchQueue::asyncAfter(Clock::Duration delay, Job job) {
    std::weak_ptr<Impl> weak = impl_;
    auto shared = std::make_shared<Job>(std::move(job));
    clock_->schedule(clock_->deadlineAfter(delay), [weak, shared] {
        auto impl = weak.lock();
        if (!impl) return;
        std::lock_guard lock(impl->mutex);
        if (!impl->owner || impl->closing) return;
        impl->pushLocked(std::move(*shared));
    });
}

void DispatchQueue::syncImpl(const std::function<void()>& fn) {
    if (isCurrent()) throw std::logic_error("DispatchQueue::sync called on its own queue");
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    enqueue([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    lock.unlock();
    if (error) std::rethrow_exception(error);
}

}  // namespace platform
