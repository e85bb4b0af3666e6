#pragma once
// EmbyMediaLibraryCache: one JSON snapshot file per Emby account of what the library screens last
// showed (libraries, selection, items, favourites, the detail page), so that a session that
// becomes active again shows its libraries before the server answers. Files live in
// "Varnu/emby-direct-media-cache" under Application Support, named by the SHA-256 of the account
// (server address without "/" at its ends, lower-cased, "|", user id). A save is written 0.4 s
// later unless a newer save of the same file comes first, or at once by drain() (the app's end and
// its going to the background, where the system may end it before the delay has passed); reads,
// writes and removals run one at a time on the cache's own serial executor, so a read never sees a
// half-written file. Every file or coding error is swallowed: a failed write keeps the previous
// file, a failed read gives nothing.
//
// Thread-safe: save() and remove() may be called from any thread; loadInBackground() resumes its
// caller on the caller's executor. Pending writes keep the cache's state alive, so the object may
// go while a write waits (the write still happens). The process shares one instance, shared().
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/emby/EmbyItemList.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySeason.h"

namespace platform {
class Clock;
}

namespace varnu {

struct EmbySession;

// The stored state of one account's library screens. JSON keys are the field names; `savedAt`
// is a number of seconds since 2001-01-01 UTC; the two optionals are left out when absent.
struct EmbyMediaLibraryCacheSnapshot {
    std::int64_t schemaVersion = 1;
    platform::Date savedAt;
    std::vector<EmbyLibrary> libraries;
    std::string selectedLibraryID;
    EmbyItemList items;
    std::optional<EmbyItemLists> libraryItemsByID;  // shared with the model: saving copies no items
    std::vector<EmbyMediaItem> favorites;
    std::optional<EmbyMediaItem> detailItem;
    std::vector<EmbySeason> detailSeasons;

    bool operator==(const EmbyMediaLibraryCacheSnapshot&) const = default;

    platform::JSON toJSON() const;
    // None when a required key is missing or a value does not read. The file holds image
    // addresses without the access token; with `session` they get its token back (addresses of its
    // own origin only).
    static std::optional<EmbyMediaLibraryCacheSnapshot> fromJSON(const platform::JSON& object,
                                                                 const EmbySession* session = nullptr);
};

class EmbyMediaLibraryCache {
public:
    static constexpr std::chrono::milliseconds saveDelay{400};

    // `directory`: the folder (made with its parents; a failure is ignored); none: the default
    // folder. `clock`: the debounce's clock; null: the system clock.
    explicit EmbyMediaLibraryCache(std::optional<std::filesystem::path> directory = std::nullopt,
                                   platform::Clock* clock = nullptr);
    ~EmbyMediaLibraryCache();
    EmbyMediaLibraryCache(const EmbyMediaLibraryCache&) = delete;
    EmbyMediaLibraryCache& operator=(const EmbyMediaLibraryCache&) = delete;

    static EmbyMediaLibraryCache& shared();

    const std::filesystem::path& directory() const;
    std::filesystem::path fileURL(const EmbySession& session) const;

    // Returns at once; writes the file 0.4 s later unless a newer save of the same file comes first.
    void save(EmbyMediaLibraryCacheSnapshot snapshot, const EmbySession& session);
    // The stored snapshot (schema 1 only), its image addresses with the session's token, or none.
    // Never throws.
    platform::Task<std::optional<EmbyMediaLibraryCacheSnapshot>> loadInBackground(EmbySession session);
    // Deletes the account's file after every write already due, and drops a save still waiting.
    void remove(const EmbySession& session);
    // Writes the saves still waiting for their delay at once, on the cache's executor (the newest of
    // each file; none is written again when its delay ends), and resumes when every write and
    // removal requested so far has run. For the app's end and its going to the background, and tests.
    platform::Task<void> drain();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace varnu
