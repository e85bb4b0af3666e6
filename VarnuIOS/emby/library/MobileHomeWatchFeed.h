#pragma once
// MobileHomeWatchFeed: the Home page's episode updates, the episodes added most recently to the
// member's Emby server, one per series (at most 8). The app shell makes one for its life and hands
// it to the Home page's watch block, which decides when to refresh it. A refresh that is not
// forced waits 300 s after a success and 60 s after a failure; a change of the active session
// (another route's address counts) empties the feed and fetches at once. Only the newest fetch
// publishes, and only for the session it started with.
//
// MobileHomeWatchDestination and MobileHomeWatchRoute: what the Home page asks the watch tab to
// open, and one such request (a fresh id per request, with the session active when it was made;
// the watch tab acts on it only while that session is still the active one).
//
// Main executor only; the fetch itself runs on the Emby client's executor.
#include <optional>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

class EmbyModel;

struct MobileHomeWatchDestination {
    enum class Kind { details, resume, browser, connect };
    Kind kind = Kind::browser;
    std::optional<EmbyMediaItem> item;      // details
    std::optional<EmbyHistoryEntry> entry;  // resume

    static MobileHomeWatchDestination details(EmbyMediaItem item) { return {Kind::details, std::move(item), {}}; }
    static MobileHomeWatchDestination resume(EmbyHistoryEntry entry) { return {Kind::resume, {}, std::move(entry)}; }
    static MobileHomeWatchDestination browser() { return {Kind::browser, {}, {}}; }
    static MobileHomeWatchDestination connect() { return {Kind::connect, {}, {}}; }
};

struct MobileHomeWatchRoute {
    platform::UUID id;
    MobileHomeWatchDestination destination;
    std::optional<EmbySession> session;
    // Routes compare by identity: the watch tab consumes each one once.
    bool operator==(const MobileHomeWatchRoute& other) const { return id == other.id; }
};

class MobileHomeWatchFeed {
public:
    static constexpr std::size_t cardLimit = 8;

    platform::Published<std::vector<EmbyMediaItem>> updates;
    platform::Published<bool> loading{false};
    platform::Published<bool> failed{false};
    std::optional<EmbySession> session;
    platform::Date nextCheck = platform::Date::distantPast();
    platform::UUID requestID;

    // Fetches the episode updates of the model's active session when due (at once when forced);
    // never throws, its outcome is the published fields.
    platform::Task<void> refresh(std::shared_ptr<EmbyModel> model, bool force);

    // One item per series (or per episode without a series), in the order each first occurs; a
    // series keeps its highest season, then highest episode (the earlier on a tie); the first 8.
    static std::vector<EmbyMediaItem> newestPerSeries(const std::vector<EmbyMediaItem>& items);
};

}  // namespace varnu
