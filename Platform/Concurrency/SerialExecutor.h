#pragma once
// Runs its jobs one at a time, in queue order, on a target executor (the shared pool by default):
// the executor of actor-like objects (network clients, stores). A task's job ends at each of its
// suspensions, so two operations of the same object interleave only at their awaits, never run at
// once. Owned by the object it serialises; it must outlive the tasks that run on it (jobs already
// queued still run after it is destroyed).
#include <cstddef>
#include <memory>
#include <string>

#include "Platform/Concurrency/Executor.h"

namespace platform {

class SerialExecutor : public Executor {
public:
    explicit SerialExecutor(std::string label = {});
    SerialExecutor(Executor& target, std::string label);
    // Refuses resumptions that arrive after it (their tasks are abandoned); jobs already queued
    // still run.
    ~SerialExecutor() override;
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void enqueue(Job job) override;

    // Whether the calling thread runs a job of this executor now.
    bool isCurrent() const { return Executor::current() == this; }
    const std::string& label() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
