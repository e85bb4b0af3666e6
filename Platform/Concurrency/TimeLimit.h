#pragma once
// A task's work held to a time limit on an injected clock:
//
//     auto fetched = co_await withinTimeLimit<Fetched>(clock, 30s, [&] { return fetch(session, request); });
//     if (!fetched) ...  // the limit came first
//
// The work (the task `make()` gives, started at once) races a sleep to the limit; whichever ends
// first cancels the other, and the call returns once both have ended: the work's value, or nothing
// when the limit came first. The work's errors pass through; a cancelled caller cancels both. A transfer
// that is to fail as a time-out past its limit takes withinTransferLimit (Platform/Network).
#include <optional>
#include <utility>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskGroup.h"

namespace platform {

template <typename T, typename Make>
Task<std::optional<T>> withinTimeLimit(Clock& clock, Clock::Duration limit, Make make) {
    using Outcome = std::optional<T>;
    auto race = [&](TaskGroup<Outcome>& group) -> Task<Outcome> {
        group.addTask([&]() -> Task<Outcome> { co_return co_await make(); });
        group.addTask([&]() -> Task<Outcome> {
            co_await sleepFor(clock, limit);
            co_return std::nullopt;
        });
        auto first = co_await group.next();
        group.cancelAll();
        co_return first ? std::move(*first) : std::nullopt;
    };
    co_return co_await withTaskGroup<Outcome>(2, race);
}

}  // namespace platform
