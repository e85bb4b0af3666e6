#pragma once
// MobileWatchRefresh: when the app may read the Emby server again behind the watch tab, and, per
// Emby session, when each part of the catalog was last checked.
//
// The gate: four flags the screens set (`available`: the watch tab is on screen in the active
// scene; `scrolling`: a watched list is being scrolled; `playing`: a player is on screen or being
// prepared; `detailVisible`: a detail page is on screen), the revision that a running refresh run
// must still hold to publish anything, and the handle of the one running run. A run starts only
// while `available` is true and neither `scrolling` nor `playing` is; the catalog installation
// reads the same flags.
//
// The ledger: checkpoints keyed "libraries", "library|<library id>" and "detail|<item id>" (when
// last checked, last loaded in full, the last content signature, consecutive failures, the retry
// date, a detected change not yet reloaded), stored per session as one JSON object in the settings
// under "varnu.mobile-watch-refresh|<server URL>|<user id>"; dates as seconds since 2001. Saved
// after every recorded success, failure and pending mark; a blob that does not read gives an empty
// ledger and stays until the next save overwrites it.
//
// Held by the Emby model as `mobileRefresh` for its life; main executor only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"

namespace platform {
class Clock;
class UserDefaults;
}  // namespace platform

namespace varnu {

struct EmbySession;

class MobileWatchRefresh {
public:
    struct Checkpoint {
        std::optional<platform::Date> checked;  // last successful check
        std::optional<platform::Date> full;     // last full load of the content
        std::optional<std::string> signature;   // last content signature seen
        std::int64_t failures = 0;              // consecutive failures since the last success
        std::optional<platform::Date> retry;    // not before this date after a failure
        bool pending = false;                   // a change seen and not yet reloaded
        bool operator==(const Checkpoint&) const = default;

        // A retry date decides alone (due from it on, or at once when it lies further ahead than
        // the longest back-off); else a pending change or no check is due; else the check is due
        // `interval` seconds after the last one, or at once when the last one lies ahead of now.
        bool isDue(double interval, platform::Date now) const;
    };

    static constexpr const char* ownerKeyPrefix = "varnu.mobile-watch-refresh|";
    // The retry delay after the n-th consecutive failure: 60, 300, 900, then 1800 s.
    static double retryDelay(std::int64_t failures);
    static std::string ownerKey(const EmbySession& session);

    std::string owner;
    std::map<std::string, Checkpoint> checkpoints;
    std::optional<platform::TaskHandle<void>> task;
    platform::UUID revision;
    bool detailVisible = false;
    bool scrolling = false;
    bool playing = false;
    bool available = false;

    // The clock and settings store the ledger uses (the model's); the system ones until set.
    void configure(platform::Clock* clock, platform::UserDefaults* defaults);

    bool isDue(const std::string& key, double interval) const;
    Checkpoint checkpoint(const std::string& key) const;
    // Loads the session's ledger unless it is the one loaded (then nothing happens); cancels first.
    void restore(const EmbySession& session);
    // A new revision and the running task cancelled; the ledger and the flags stay.
    void cancel();
    void recordSuccess(const std::string& key, const std::optional<std::string>& signature, bool full);
    void recordFailure(const std::string& key);
    void markPending(const std::string& key);
    // Writes the ledger under `owner` (nothing without one).
    void save();
    // Whether a run may start or go on: available, not scrolling, not playing.
    bool gateOpen() const { return available && !scrolling && !playing; }

    // The ledger's stored form, and its reading (none when it does not read).
    static std::string encode(const std::map<std::string, Checkpoint>& checkpoints);
    static std::optional<std::map<std::string, Checkpoint>> decode(std::string_view text);

private:
    platform::Date now() const;
    platform::Clock* clock_ = nullptr;
    platform::UserDefaults* defaults_ = nullptr;
};

}  // namespace varnu
