#pragma once
// EmbyMetadataFallback: outside metadata (poster, backdrop, overview, title) from the community
// portal for items the Emby server describes poorly: release-named episodes, items without a
// poster or an overview. It decides whether an item qualifies, turns it into a MetadataQuery and
// answers from memory, from a disk cache ("<sha256>.json" under "Varnu/vps-metadata-v3" in
// application support) or from one GET of "/api/portal/media-metadata", with at most two portal
// requests at a time (first come, first served). Concurrent lookups of one key share one request;
// a usable stale answer is given at once while it is refreshed; a failure is remembered for 60 s
// per key. Nothing is reported to the member. The settings "varnu.emby.metadata.enabled" (a stored
// false turns it off) and "varnu.emby.metadata.revision" (mixed into every key) are read on every
// call.
//
// Thread-safe: the maps are guarded by one lock, so an answer from memory or disk comes on the
// caller's thread; the portal lookups and their limiter run on the object's serial executor.
// needsSupplement() is pure. The process shares one object, shared(); tests install their own
// with setShared().
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace platform {
class Clock;
class UserDefaults;
}  // namespace platform

namespace varnu {

class PortalClient;

struct EmbySupplement {
    std::string poster;
    std::string backdrop;
    std::string overview;
    std::optional<std::string> title;
    std::optional<std::string> source;
    platform::Date expires;
    bool operator==(const EmbySupplement&) const = default;

    // Keys as the field names; "expires" in seconds since 2001-01-01. "title" and "source" may be
    // missing; the others are required.
    platform::JSON toJSON() const;
    static std::optional<EmbySupplement> fromJSON(const platform::JSON& object);
    // A poster or an overview (a backdrop alone does not count).
    bool isUsable() const { return !poster.empty() || !overview.empty(); }
};

struct MetadataQuery {
    std::string kind;  // "movie" or "tv"
    std::string title;
    std::int64_t year = 0;
    std::string tmdb;
    std::string imdb;
    bool operator==(const MetadataQuery&) const = default;

    // The query of an item, or none (an unsupported type, an episode or season without a series
    // name, a title that cleans to nothing).
    static std::optional<MetadataQuery> make(const EmbyMediaItem& item);
    // Lower-case hex SHA-256 of "kind|title|year|tmdb|imdb|revision".
    std::string cacheKey(std::int64_t revision) const;
};

// At most two holders at once; waiters served first in, first out. Lives on its owner's executor.
class MetadataRequestLimiter {
public:
    static constexpr int slots = 2;
    platform::Task<void> acquire();
    void release();
    int active() const { return active_; }
    std::size_t waiting() const { return waiters_.size(); }

private:
    struct Waiter;
    int active_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

class EmbyMetadataFallback : public std::enable_shared_from_this<EmbyMetadataFallback> {
public:
    struct Services {
        std::optional<std::filesystem::path> directory;  // default: application support/Varnu/vps-metadata-v3
        platform::UserDefaults* defaults = nullptr;       // default: the standard store
        platform::Clock* clock = nullptr;                 // default: the system clock
        // The portal client of a request; default: one on the portal base URL with the shared
        // cookie store and the portal session's keychain cookies.
        std::function<std::shared_ptr<PortalClient>()> makePortalClient;
    };
    static constexpr double failureBackoffSeconds = 60;
    static constexpr double matchedLifetimeSeconds = 604800;
    static constexpr double unmatchedLifetimeSeconds = 300;

    EmbyMetadataFallback();
    explicit EmbyMetadataFallback(Services services);
    virtual ~EmbyMetadataFallback();

    // Whether the item needs outside metadata: an episode identity, no poster, no overview, or a
    // release-like name.
    virtual bool needsSupplement(const EmbyMediaItem& item) const;
    // The item's supplement, or none when switched off, failed or nothing was found.
    virtual platform::Task<std::optional<EmbySupplement>> supplement(EmbyMediaItem item);
    // One portal request for the query. Throws the portal routine's failures.
    platform::Task<EmbySupplement> fetch(MetadataQuery query);
    // The reply's artwork field as an absolute URL on the portal's origin, or "" unless it is
    // "/api/portal/media-artwork/" followed by 64 lower-case hex digits.
    static std::string artworkURL(std::string_view field, const platform::JSON& reply, const platform::URL& base);

    static std::shared_ptr<EmbyMetadataFallback> shared();
    static void setShared(std::shared_ptr<EmbyMetadataFallback> fallback);

    // The figures of the maps (tests).
    std::size_t memoryCount() const;
    std::size_t failureCount() const;

private:
    platform::Task<std::optional<EmbySupplement>> lookup(MetadataQuery query, std::string key, std::filesystem::path file,
                                                          std::optional<EmbySupplement> cached, bool usable);
    platform::Date now() const;
    struct Shared;

    Services services_;
    std::filesystem::path directory_;
    platform::SerialExecutor executor_{"varnu.emby.metadata"};  // the lookups and the limiter
    MetadataRequestLimiter limiter_;
    mutable std::mutex lock_;  // the three maps
    std::map<std::string, std::shared_ptr<Shared>> tasks_;
    std::map<std::string, EmbySupplement> memory_;
    std::map<std::string, platform::Date> failures_;
};

}  // namespace varnu
