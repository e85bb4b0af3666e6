#pragma once
// A serial dispatch queue: jobs run one at a time in the order they were queued, on the queue's own
// named thread, or on a target executor (the main queue runs on the main executor). It is also an
// Executor, so tasks can `co_await resumeOn(queue)`. Delayed jobs wait on the queue's Clock (a
// ManualClock in tests). Owned by its creator; the destructor runs the jobs already queued, drops
// delayed ones that have not come due, and joins its thread.
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <type_traits>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Dispatch/QualityOfService.h"

namespace platform {

class DispatchQueue : public Executor {
public:
    // A queue with its own thread named `label`.
    explicit DispatchQueue(std::string label, QualityOfService qos = QualityOfService::defaultQoS);
    DispatchQueue(std::string label, QualityOfService qos, Clock& clock);
    // A queue whose jobs run, one at a time, on `target`.
    DispatchQueue(std::string label, Executor& target, Clock& clock);
    ~DispatchQueue() override;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // The queue of the main executor (mainExecutor(), system clock).
    static DispatchQueue& main();

    void async(Job job) { enqueue(std::move(job)); }
    void enqueue(Job job) override;

    // Runs `fn` on the queue and waits for it; returns its value or rethrows its exception. Calling
    // it from a job of this same queue would wait for ever: it throws std::logic_error instead.
    template <class F>
    auto sync(F fn) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            syncImpl([&] { fn(); });
        } else {
            std::optional<R> value;
            syncImpl([&] { value.emplace(fn()); });
            return std::move(*value);
        }
    }

    // Queues `job` once `delay` has passed on the queue's clock.
    void asyncAfter(Clock::Duration delay, Job job);

    bool isCurrent() const { return Executor::current() == this; }
    const std::string& label() const { return label_; }
    QualityOfService qualityOfService() const { return qos_; }
    Clock& clock() const { return *clock_; }

private:
    void syncImpl(const std::function<void()>& fn);
    struct Impl;
    std::string label_;
    QualityOfService qos_;
    Clock* clock_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
