#pragma once
// A transfer held to a whole-transfer limit on an injected clock, failing as a time-out:
//
//     auto answer = co_await withinTransferLimit<Fetched>(clock, 30s, url, [&] { return fetch(session, request); });
//
// For transfers whose session bounds only the gap between two bytes: a peer that trickles its
// answer a byte at a time would otherwise hold them for ever. The transfer (the task `make()`
// gives) races the limit (withinTimeLimit); past it the transfer is cancelled and URLError
// timedOut for `url` is thrown. The transfer's own errors pass through.
#include <utility>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TimeLimit.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLError.h"

namespace platform {

template <typename T, typename Make>
Task<T> withinTransferLimit(Clock& clock, Clock::Duration limit, const URL& url, Make make) {
    auto outcome = co_await withinTimeLimit<T>(clock, limit, std::move(make));
    if (!outcome) throw URLError(URLError::timedOut, url);
    co_return std::move(*outcome);
}

}  // namespace platform
