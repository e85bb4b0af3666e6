/*
 * Decides whether a fetch of episode updates is due, runs it and publishes the result cut down to
 * one item per series. Refreshes can overlap at the single co_await, so each marks itself with a
 * request id beforehand and checks that id and the session again afterwards, before it publishes.
 */
#include "VarnuIOS/emby/library/MobileHomeWatchFeed.h"

#include <algorithm>
#include <exception>
#include <map>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"

namespace varnu {

namespace {

constexpr double successWait = 300, failureWait = 60;

// A season stated on the item wins over the classifier's; with neither it counts as 0 and loses to
// season 1.
std::int64_t seasonOf(const EmbyMediaItem& item) {
    if (item.parentIndexNumber) return *item.parentIndexNumber;
    if (auto identity = EmbyEpisodeClassifier::identity(item)) return identity->season;
    return 0;
}

}  // namespace

platform::Task<void> MobileHomeWatchFeed::refresh(std::shared_ptr<EmbyModel> model, bool force) {
    const auto active = model->activeSession();
    if (!active) co_return;
    if (platform::isCancelled()) co_return;
    if (session != active) {
        session = active;
        updates = std::vector<EmbyMediaItem>{};
        // Clearing this lets the new session fetch while the old session's download still runs;
        // that older run then finds a different request id and leaves.
        loading = false;
        failed = false;
        nextCheck = platform::Date::distantPast();
    }
    if (*loading) co_return;
    const auto clockNow = [&] { return platform::Date::fromSystemClock(model->clock().now()); };
    // The next check waits out its pause, but no longer than the longest pause: one further ahead
    // was set before the wall clock went back, and waited for as long as the clock was moved.
    const double wait = nextCheck.timeIntervalSince(clockNow());
    // With 200 s left an unforced call returns; with 3900 s left, after the clock was put back an
    // hour, it fetches.
    if (!force && wait > 0 && wait <= std::max(successWait, failureWait)) co_return;
    const platform::UUID run;
    requestID = run;
    loading = true;
    std::vector<EmbyMediaItem> fetched;
    std::exception_ptr failure;
    try {
        fetched = co_await model->client()->episodeUpdates(*active);
    } catch (...) {
        // Kept rather than handled here, so a failed run passes the same checks below and an
        // outdated or cancelled one is not published as failed.
        failure = std::current_exception();
    }
    // A newer run owns the loading flag by now, so this one must leave it alone.
    if (requestID != run) co_return;
    const auto now = model->activeSession();
    if (!now || *now != *active || platform::isCancelled()) {
        // This run still owns the flag; left set, it would stop later refreshes for the same
        // session.
        loading = false;
        co_return;
    }
    if (!failure) {
        updates = newestPerSeries(fetched);
        failed = false;
        nextCheck = clockNow().addingTimeInterval(successWait);
    } else {
        // The updates stay as they were, so a failure does not empty the feed.
        failed = true;
        nextCheck = clockNow().addingTimeInterval(failureWait);
    }
    loading = false;
}

std::vector<EmbyMediaItem> MobileHomeWatchFeed::newestPerSeries(const std::vector<EmbyMediaItem>& items) {
    std::vector<std::string> order;
    std::map<std::string, EmbyMediaItem> kept;
    for (const auto& item : items) {
        if (item.id.empty()) continue;
        // The prefixes keep an episode and a series with equal ids apart.
        std::string key = item.seriesID.empty() ? "episode:" + item.id : "series:" + item.seriesID;
        auto found = kept.find(key);
        if (found == kept.end()) {
            order.push_back(key);
            kept.emplace(std::move(key), item);
            continue;
        }
        const std::int64_t newSeason = seasonOf(item), oldSeason = seasonOf(found->second);
        // Season 2 episode 1 replaces season 1 episode 9, yet keeps the place in the order where
        // its series first occurred.
        if (newSeason > oldSeason || (newSeason == oldSeason && item.indexNumber > found->second.indexNumber))
            found->second = item;
    }
    std::vector<EmbyMediaItem> result;
    for (const auto& key : order) {
        // The limit applies only after the full scan, since a late item may still replace one
        // among the first series.
        if (result.size() == cardLimit) break;
        result.push_back(kept.at(key));
    }
    return result;
}

}  // namespace varnu
