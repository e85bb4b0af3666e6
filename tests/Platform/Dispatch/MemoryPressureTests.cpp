// The memory-pressure source: each resumed source hears the events it asked for on its own queue, a
// source not yet resumed or cancelled hears nothing, cancel() waits for a handler that is running,
// and on a kernel with pressure information the system's triggers are watched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MemoryPressureSource.h"
#include "tests/support/core/Eventually.h"

namespace memory_pressure_tests {

using namespace std::chrono_literals;
using namespace platform;
using varnu::testing::eventually;

// Handlers write here on the queue's thread while the test polls through copy(), so both go
// through the lock. Entry i of onQueue belongs to entry i of events.
struct Heard {
    std::mutex lock;
    std::vector<MemoryPressureEvent> events;
    std::vector<bool> onQueue;
    std::vector<MemoryPressureEvent> copy() {
        std::lock_guard guard(lock);
        return events;
    }
};

TEST(MemoryPressureSource, EachSourceHearsTheEventsItAskedForOnItsQueue) {
    DispatchQueue queue("memory-pressure-tests");
    Heard both, criticalOnly, idle;
    // The returned handler keeps references to the queue and to its Heard. These are declared
    // before the sources, so they are destroyed after them.
    auto listener = [&queue](Heard& heard) {
        return [&heard, &queue](MemoryPressureEvent event) {
            std::lock_guard guard(heard.lock);
            heard.events.push_back(event);
            heard.onQueue.push_back(queue.isCurrent());
        };
    };
    MemoryPressureSource any({MemoryPressureEvent::warning, MemoryPressureEvent::critical}, queue, listener(both));
    MemoryPressureSource severe({MemoryPressureEvent::critical}, queue, listener(criticalOnly));
    MemoryPressureSource notResumed({MemoryPressureEvent::warning}, queue, listener(idle));
    any.resume();
    severe.resume();

    // The warning is for `any` alone and the critical event for `any` and `severe`, which gives
    // the counts 2 and 1 awaited below.
    MemoryPressureSource::simulate(MemoryPressureEvent::warning);
    MemoryPressureSource::simulate(MemoryPressureEvent::critical);
    ASSERT_TRUE(eventually([&] { return both.copy().size() == 2 && criticalOnly.copy().size() == 1; }, 5s));
    // An empty sync job runs behind the handlers already queued, so a surplus call would be
    // recorded before the vectors are compared. It also lets onQueue be read below without the
    // lock.
    queue.sync([] {});
    EXPECT_EQ(both.copy(),
              (std::vector<MemoryPressureEvent>{MemoryPressureEvent::warning, MemoryPressureEvent::critical}));
    EXPECT_EQ(criticalOnly.copy(), std::vector<MemoryPressureEvent>{MemoryPressureEvent::critical});
    EXPECT_EQ(both.onQueue, (std::vector<bool>{true, true}));
    EXPECT_TRUE(idle.copy().empty());

    // Cancelled, a source hears nothing more; the others still do.
    any.cancel();
    MemoryPressureSource::simulate(MemoryPressureEvent::critical);
    // The earlier critical event plus this one make 2. This arrival shows that the event was
    // delivered, so the unchanged count of the cancelled source means something.
    ASSERT_TRUE(eventually([&] { return criticalOnly.copy().size() == 2; }, 5s));
    queue.sync([] {});
    EXPECT_EQ(both.copy().size(), 2u);
    EXPECT_TRUE(idle.copy().empty());
}

TEST(MemoryPressureSource, CancelWaitsForARunningHandlerAndAHandlerMayCancelItsOwnSource) {
    DispatchQueue queue("memory-pressure-cancel");
    // The handler sets `entered`, spins until the test sets `release`, and sets `finished` as its
    // last step. That holds it in a known place while another thread cancels.
    std::atomic<bool> entered{false}, release{false}, finished{false};
    MemoryPressureSource source({MemoryPressureEvent::warning}, queue, [&](MemoryPressureEvent) {
        entered = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    source.resume();
    MemoryPressureSource::simulate(MemoryPressureEvent::warning);
    ASSERT_TRUE(eventually([&] { return entered.load(); }, 5s));
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        source.cancel();
        cancelled = true;
    });
    // For 20ms cancel() must not return, as the handler is still spinning.
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return !cancelled.load(); }, 20ms));
    release = true;
    canceller.join();
    // The canceller was joined first, so cancel() has returned. `finished` is then true only if
    // cancel() waited for the handler's last step.
    EXPECT_TRUE(finished.load());

    std::atomic<int> calls{0};
    std::unique_ptr<MemoryPressureSource> self;
    // The handler captures `self` by reference because the pointer is still null while the source
    // is being built. resume() follows the assignment, so no event reaches the handler before
    // `self` is set.
    self = std::make_unique<MemoryPressureSource>(
        std::initializer_list<MemoryPressureEvent>{MemoryPressureEvent::warning}, queue, [&](MemoryPressureEvent) {
            ++calls;
            self->cancel();
        });
    self->resume();
    MemoryPressureSource::simulate(MemoryPressureEvent::warning);
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }, 5s));
    MemoryPressureSource::simulate(MemoryPressureEvent::warning);
    // Flushes the queue, so a handler call caused by the second warning would already be counted
    // in the check below.
    queue.sync([] {});
    EXPECT_EQ(calls.load(), 1);
}

TEST(MemoryPressureSource, WatchesTheKernelsMemoryTriggersWhereItHasThem) {
    // Tries by hand what the source needs from the kernel, opening the file and registering a
    // trigger. Where either is refused the test is skipped instead of failing, as in a container
    // without access.
    const int probe = ::open("/proc/pressure/memory", O_RDWR | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "this kernel offers no memory pressure information";
    const char trigger[] = "some 150000 2000000";
    // sizeof counts the terminating zero, so 20 bytes are written for 19 characters, and a shorter
    // write counts as refused.
    const bool accepted = ::write(probe, trigger, sizeof trigger) == static_cast<ssize_t>(sizeof trigger);
    ::close(probe);
    if (!accepted) GTEST_SKIP() << "this kernel refuses memory pressure triggers to this process";
    DispatchQueue queue("memory-pressure-system");
    MemoryPressureSource source({MemoryPressureEvent::warning}, queue, [](MemoryPressureEvent) {});
    source.resume();
    // No real pressure is produced: the test only asks whether a watch is in place once a source
    // has been resumed.
    EXPECT_TRUE(MemoryPressureSource::watchesSystem());
}

}  // namespace memory_pressure_tests
