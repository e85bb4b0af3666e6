#pragma once
// The system's memory-pressure signal as a dispatch source: a handler, run on an executor, told that
// the system is short of memory (warning) or very short of it (critical). A cache that can be
// refilled listens to it and lets its memory go.
//
// On Linux the signal is the kernel's pressure stall information: triggers on /proc/pressure/memory
// fire when some tasks waited on memory for 150 ms of a 2 s window (warning) or all of them did
// (critical). One process-wide thread, started by the first resume(), watches the triggers and
// hands every event to each resumed source that asked for its kind. A kernel without pressure
// information (or one that refuses the trigger) leaves the sources silent; simulate() delivers an
// event the same way the kernel's does, as the platform's memory-warning simulation does.
//
// Thread-safe. After cancel() returns the handler is not running and never runs again; the
// destructor cancels.
#include <functional>
#include <initializer_list>
#include <memory>

#include "Platform/Concurrency/Executor.h"

namespace platform {

enum class MemoryPressureEvent : unsigned { warning = 2, critical = 4 };

class MemoryPressureSource {
public:
    using Handler = std::function<void(MemoryPressureEvent)>;

    // Listens to `events` once resumed; the handler runs on `target` (which must outlive the source).
    MemoryPressureSource(std::initializer_list<MemoryPressureEvent> events, Executor& target, Handler handler);
    ~MemoryPressureSource();
    MemoryPressureSource(const MemoryPressureSource&) = delete;
    MemoryPressureSource& operator=(const MemoryPressureSource&) = delete;

    void resume();
    void cancel();

    // Hands `event` to every resumed source that listens to it.
    static void simulate(MemoryPressureEvent event);
    // True once the kernel's memory triggers are being watched for this process.
    static bool watchesSystem();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
