#pragma once
// The page that the pull and gesture suites drive: a line of counts above a list that scrolls, the
// whole refreshable, with a refresh that lasts ten seconds of an injected clock.
#include <chrono>
#include <utility>
#include <vector>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu::testing {

// A refresh counted at its start and at its end, ten seconds of `clock` apart. A coroutine of its own
// (not the lambda's body), so what it counts into stays in its frame while it waits.
inline platform::Task<void> countedRefresh(platform::ui::State<int>* started, platform::ui::State<int>* done,
                                           platform::ManualClock* clock) {
    *started = started->get() + 1;
    co_await platform::sleepFor(*clock, std::chrono::seconds(10));
    *done = done->get() + 1;
}

// `counts` above a 300-point-wide list of `rows`, `listHeight` high; the whole padded, refreshable
// with `countedRefresh`, and named "page" (the list "list", the counts "counts").
inline platform::ui::Node refreshableListPage(platform::ui::Node counts, std::vector<platform::ui::Node> rows,
                                              double listHeight, platform::ui::State<int>& started,
                                              platform::ui::State<int>& done, platform::ManualClock& clock) {
    using namespace platform::ui;
    Node list = ScrollView(VStack(HorizontalAlignment::leading, 0, std::move(rows)));
    list.frame(300, listHeight).accessibilityIdentifier("list");
    counts.accessibilityIdentifier("counts");
    Node page = VStack(HorizontalAlignment::leading, 10, {counts, list});
    page.padding(20).accessibilityIdentifier("page");
    page.refreshable(
        [started = &started, done = &done, clock = &clock] { return countedRefresh(started, done, clock); });
    return page;
}

}  // namespace varnu::testing
