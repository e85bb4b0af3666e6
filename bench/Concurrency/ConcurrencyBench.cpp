// Costs of the task machinery: awaiting a finished child, hopping between executors, a stream
// hand-over and a sleep on the manual clock.
#include <benchmark/benchmark.h>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"

using namespace platform;

namespace {
// Awaits nothing itself, so the loop below measures the making, awaiting and ending of a child
// rather than any work in it.
Task<int> immediate(int i) { co_return i; }
}  // namespace

static void AwaitFinishedChild(benchmark::State& state) {
    MainExecutor main;
    for (auto _ : state) {
        auto h = spawn(main, []() -> Task<long> {
            long sum = 0;
            for (int i = 0; i < 1000; ++i) sum += co_await immediate(i);
            co_return sum;
        });
        // The task must have finished before its result is read; the sum, 499,500, is used so that
        // the loop cannot be optimized away.
        main.runUntilIdle();
        benchmark::DoNotOptimize(h.result());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(AwaitFinishedChild);

static void HopToSerialExecutorAndBack(benchmark::State& state) {
    MainExecutor main;
    SerialExecutor serial("bench.serial");
    for (auto _ : state) {
        auto h = spawn(main, [&]() -> Task<void> {
            for (int i = 0; i < 100; ++i) {
                co_await resumeOn(serial);
                co_await resumeOn(main);
            }
        });
        // Waits for the handle, since main can run out of work while the task is still on the
        // serial executor.
        main.runUntil([&] { return h.isFinished(); });
    }
    // An item is a round trip, so 100 items stand for 200 hops.
    state.SetItemsProcessed(state.iterations() * 100);
}
// Wall time, because the benchmark thread's CPU time would leave out work done on another thread.
BENCHMARK(HopToSerialExecutorAndBack)->UseRealTime();

static void StreamHandOver(benchmark::State& state) {
    MainExecutor main;
    for (auto _ : state) {
        auto [stream, cont] = AsyncStream<int>::makeStream();
        auto h = spawn(main, [&stream]() -> Task<long> {
            long sum = 0;
            while (auto v = co_await stream.next()) sum += *v;
            co_return sum;
        });
        for (int i = 0; i < 1000; ++i) {
            cont.yield(i);
            // Draining after each yield keeps a backlog from forming, so values are handed over
            // one at a time.
            main.runUntilIdle();
        }
        // Ends the consumer's loop, which tests for the presence of a value; the first value, 0,
        // does not stop it.
        cont.finish();
        main.runUntilIdle();
        benchmark::DoNotOptimize(h.result());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(StreamHandOver);

static void SleepOnManualClock(benchmark::State& state) {
    MainExecutor main;
    ManualClock clock;
    for (auto _ : state) {
        auto h = spawn(main, [&]() -> Task<void> {
            for (int i = 0; i < 100; ++i) co_await sleepFor(clock, std::chrono::seconds(1));
        });
        // Brings the task to its first sleep before the clock moves. Each advance then covers
        // exactly one sleep of a second.
        main.runUntilIdle();
        while (!h.isFinished()) {
            clock.advance(std::chrono::seconds(1));
            main.runUntilIdle();
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(SleepOnManualClock);

BENCHMARK_MAIN();
