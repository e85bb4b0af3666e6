#pragma once
// The one way a test waits for something that happens on another thread: poll a condition until it
// holds or a real-time limit passes. Never a bare sleep; time-heavy rules run on ManualClock and
// `whileWaiting` is where a test advances it (or drains the main executor).
//
//     ASSERT_TRUE(eventually([&] { return server.requestCount() == 2; }));
//     ASSERT_TRUE(eventually([&] { return handle.isFinished(); }, 5s, [&] { mainExecutor().runUntilIdle(); }));
#include <chrono>
#include <functional>

namespace varnu::testing {

// True as soon as `condition` returns true; false when `timeout` passed first. `condition` and
// `whileWaiting` run on the calling thread, between short pauses of at most a millisecond.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                const std::function<void()>& whileWaiting = {});

// Holds for the whole of `duration` (a negative check: "no second request arrives"). Use sparingly,
// with short durations; prefer waiting for a positive event that follows.
bool stillTrueAfter(const std::function<bool()>& condition, std::chrono::milliseconds duration,
                    const std::function<void()>& whileWaiting = {});

}  // namespace varnu::testing
