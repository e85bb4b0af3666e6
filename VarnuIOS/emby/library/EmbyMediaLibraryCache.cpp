// The per-account library snapshot files: debounced writes, background reads.
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/emby/EmbyImageToken.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/EmbyText.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

// Starts from an explicit empty array because a default JSON value is null: an empty list must be
// stored as [], since readArray() refuses anything that is not an array.
template <class T>
JSON array(const std::vector<T>& values) {
    JSON out = JSON::array();
    for (const auto& value : values) out.push_back(value.toJSON());
    return out;
}

// The records of a stored list; with a session, their image addresses with its token.
template <class T>
std::optional<std::vector<T>> readArray(const JSON& value, const EmbySession* session = nullptr) {
    // All or nothing: one element that does not read refuses the whole list, and fromJSON() then
    // refuses the whole snapshot, so a screen never shows a silently shortened list.
    if (!value.is_array()) return std::nullopt;
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto read = T::fromJSON(element);
        if (!read) return std::nullopt;
        // Decided at compile time, so the call is not even instantiated for EmbyLibrary; libraries
        // are read without a session.
        if constexpr (std::is_same_v<T, EmbyMediaItem> || std::is_same_v<T, EmbySeason>) {
            if (session) *read = addingAccessTokens(std::move(*read), *session);
        }
        out.push_back(std::move(*read));
    }
    return out;
}

}  // namespace

JSON EmbyMediaLibraryCacheSnapshot::toJSON() const {
    JSON object = {{"schemaVersion", schemaVersion},       {"savedAt", savedAt.timeIntervalSinceReferenceDate()},
                   {"libraries", array(libraries)},        {"selectedLibraryID", selectedLibraryID},
                   {"items", array(items.items())},        {"favorites", array(favorites)},
                   {"detailSeasons", array(detailSeasons)}};
    if (libraryItemsByID) {
        // Begins as an empty object so that a present but empty map is stored as {}. Left null, it
        // would be read back as absent.
        JSON byID = JSON::object();
        for (const auto& [id, list] : *libraryItemsByID) byID[id] = array(list.items());
        object["libraryItemsByID"] = std::move(byID);
    }
    if (detailItem) object["detailItem"] = detailItem->toJSON();
    return object;
}

std::optional<EmbyMediaLibraryCacheSnapshot> EmbyMediaLibraryCacheSnapshot::fromJSON(const JSON& object,
                                                                                     const EmbySession* session) {
    // Also catches text that was not JSON: the parse in loadInBackground() does not throw but
    // yields a discarded value, which is no object.
    if (!object.is_object()) return std::nullopt;
    // Presence is checked before any access because operator[] on a const nlohmann object requires
    // the key to exist.
    for (const char* key :
         {"schemaVersion", "savedAt", "libraries", "selectedLibraryID", "items", "favorites", "detailSeasons"}) {
        if (!object.contains(key)) return std::nullopt;
    }
    EmbyMediaLibraryCacheSnapshot snapshot;
    const JSON& version = object["schemaVersion"];
    const JSON& saved = object["savedAt"];
    const JSON& selected = object["selectedLibraryID"];
    if (!version.is_number_integer() || !saved.is_number() || !selected.is_string()) return std::nullopt;
    // The version is only carried over here; refusing versions other than 1 is left to
    // loadInBackground().
    snapshot.schemaVersion = version.get<std::int64_t>();
    snapshot.savedAt = platform::Date(saved.get<double>());
    snapshot.selectedLibraryID = selected.get<std::string>();
    auto libraries = readArray<EmbyLibrary>(object["libraries"]);
    auto items = readArray<EmbyMediaItem>(object["items"], session);
    auto favorites = readArray<EmbyMediaItem>(object["favorites"], session);
    auto seasons = readArray<EmbySeason>(object["detailSeasons"], session);
    if (!libraries || !items || !favorites || !seasons) return std::nullopt;
    snapshot.libraries = std::move(*libraries);
    snapshot.items = std::move(*items);
    snapshot.favorites = std::move(*favorites);
    snapshot.detailSeasons = std::move(*seasons);
    // A missing key and a null both mean "no lists by library". A value of another type, or one
    // list that does not read, refuses the whole snapshot.
    if (auto found = object.find("libraryItemsByID"); found != object.end() && !found->is_null()) {
        if (!found->is_object()) return std::nullopt;
        EmbyItemLists byID;
        for (auto it = found->begin(); it != found->end(); ++it) {
            auto list = readArray<EmbyMediaItem>(it.value(), session);
            if (!list) return std::nullopt;
            byID.emplace(it.key(), std::move(*list));
        }
        snapshot.libraryItemsByID = std::move(byID);
    }
    if (auto found = object.find("detailItem"); found != object.end() && !found->is_null()) {
        auto item = EmbyMediaItem::fromJSON(*found);
        if (!item) return std::nullopt;
        snapshot.detailItem = session ? addingAccessTokens(std::move(*item), *session) : std::move(*item);
    }
    return snapshot;
}

// Everything the queued jobs need, held through a shared_ptr that each job copies. File access
// goes through `io` once the folder is made; `pending` is also touched by the threads that call
// save() and remove(), so it needs `lock`.
struct EmbyMediaLibraryCache::State {
    // The newest save of a file that is not written yet, kept here so that drain() can write it
    // before its delay ends; shared with the job that waits for the delay.
    struct Pending {
        // Identifies one save() call. Two saves of the same file differ only by it, which is how a
        // job tells whether it has been overtaken.
        platform::UUID token;
        // Shared and const: the copies in the map, in the waiting job and in drain() all refer to
        // one snapshot.
        std::shared_ptr<const EmbyMediaLibraryCacheSnapshot> snapshot;
    };

    std::filesystem::path directory;
    // Not owned: a clock passed to the constructor must outlive the jobs still waiting on it, not
    // just the cache object.
    platform::Clock* clock;
    platform::SerialExecutor io{"varnu.mobile.media-cache"};
    std::mutex lock;
    std::unordered_map<std::string, Pending> pending;  // file path -> newest save

    bool isCurrent(const std::string& file, const platform::UUID& token) {
        std::lock_guard guard(lock);
        auto found = pending.find(file);
        return found != pending.end() && found->second.token == token;
    }

    // On `io`: writes the save `token` of `file` unless a newer save or a removal came after it, or
    // it was written already; then it is no longer pending.
    void write(const std::string& file, const Pending& save) {
        // The lock is taken for this check and again after the write, but not during it, so save()
        // on another thread never waits for the disk.
        if (!isCurrent(file, save.token)) return;
        try {
            // The JSON text is built here, on `io`, and not in save(). An exception from building
            // it or from writing drops this save; it is not tried again.
            platform::writeFileAtomically(file, platform::dataFromString(save.snapshot->toJSON().dump()));
        } catch (...) {
            // the previous file stays
        }
        // The token is compared a second time because a newer save may have replaced the entry
        // while the file was being written. Erasing by path alone would drop that newer save, and
        // its job would then find nothing to write.
        std::lock_guard guard(lock);
        if (auto found = pending.find(file); found != pending.end() && found->second.token == save.token)
            pending.erase(found);
    }
};

EmbyMediaLibraryCache::EmbyMediaLibraryCache(std::optional<std::filesystem::path> directory, platform::Clock* clock)
    : state_(std::make_shared<State>()) {
    state_->directory = directory ? *directory
                                  : platform::FileLocations::applicationSupportDirectory() / "Varnu" /
                                        "emby-direct-media-cache";
    state_->clock = clock ? clock : &platform::systemClock();
    try {
        platform::FileLocations::createPrivateDirectory(state_->directory);
    } catch (const std::filesystem::filesystem_error&) {
        // Snapshots are then not kept; the library still loads from the server.
    }
}

EmbyMediaLibraryCache::~EmbyMediaLibraryCache() = default;

EmbyMediaLibraryCache& EmbyMediaLibraryCache::shared() {
    static EmbyMediaLibraryCache cache;
    return cache;
}

const std::filesystem::path& EmbyMediaLibraryCache::directory() const { return state_->directory; }

std::filesystem::path EmbyMediaLibraryCache::fileURL(const EmbySession& session) const {
    // The same server entered with or without a final "/" or in other letter case leads to one
    // file. The user id is used exactly as given.
    const std::string server = text::lower(text::trimmingCharacter(session.serverURL, '/'));
    return state_->directory / (platform::SHA256::hexDigest(server + "|" + session.userID) + ".json");
}

void EmbyMediaLibraryCache::save(EmbyMediaLibraryCacheSnapshot snapshot, const EmbySession& session) {
    const std::string file = fileURL(session).string();
    const State::Pending save{platform::UUID(),
                              std::make_shared<const EmbyMediaLibraryCacheSnapshot>(std::move(snapshot))};
    {
        // Replacing the entry is what cancels an earlier save; its job still wakes but no longer
        // finds its token. With saves at 0 ms and 300 ms, the first job wakes at 400 ms and writes
        // nothing, and the second writes at 700 ms.
        std::lock_guard guard(state_->lock);
        state_->pending[file] = save;
    }
    auto state = state_;
    const auto due = state->clock->deadlineAfter(saveDelay);  // from the request, not from when the job starts
    platform::spawn(state->io, [state, file, save, due]() -> Task<void> {
        // If the wait ends with an exception the save is not lost: the write below simply happens
        // earlier.
        try {
            co_await platform::sleepUntil(*state->clock, due);
        } catch (...) {
        }
        state->write(file, save);
    });
}

Task<std::optional<EmbyMediaLibraryCacheSnapshot>> EmbyMediaLibraryCache::loadInBackground(EmbySession session) {
    // State and path are taken before the hop, so nothing after it touches `this` and the cache
    // object may be gone by then.
    auto state = state_;
    const std::filesystem::path file = fileURL(session);
    // Queues behind the writes and removals already on the executor. A save still inside its delay
    // is not seen: the read gives the file as it was before that save.
    co_await platform::resumeOn(state->io);
    std::optional<platform::Data> bytes;
    try {
        bytes = platform::readFile(file);
    } catch (...) {
    }
    if (!bytes) co_return std::nullopt;
    // The last argument turns exceptions off, so a damaged file ends as "no snapshot" in
    // fromJSON().
    JSON object = JSON::parse(bytes->begin(), bytes->end(), nullptr, false);
    auto snapshot = EmbyMediaLibraryCacheSnapshot::fromJSON(object, &session);
    if (!snapshot || snapshot->schemaVersion != 1) co_return std::nullopt;
    co_return snapshot;
}

void EmbyMediaLibraryCache::remove(const EmbySession& session) {
    const std::string file = fileURL(session).string();
    {
        // Erasing the entry first makes the waiting job of an earlier save do nothing when it
        // wakes. A write already running on `io` finishes before the removal below, which then
        // deletes its file. A save() made after this call gets a new entry and is written as
        // usual.
        std::lock_guard guard(state_->lock);
        state_->pending.erase(file);
    }
    auto state = state_;
    platform::spawn(state->io, [file]() -> Task<void> {
        // The error_code overload does not throw, so an account without a file is no special case.
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        co_return;
    });
}

Task<void> EmbyMediaLibraryCache::drain() {
    auto state = state_;
    co_await platform::resumeOn(state->io);
    // Every job queued before this one has run; the saves still waiting for their delay are written
    // now (the newest of each file: one file per account, a few hundred KB at most), and their
    // jobs find nothing left to write when the delay ends.
    std::vector<std::pair<std::string, State::Pending>> waiting;
    {
        // Copied out because write() takes the same non-recursive mutex and erases from the map,
        // which would deadlock or break the loop if it ran over `pending` itself.
        std::lock_guard guard(state->lock);
        waiting.assign(state->pending.begin(), state->pending.end());
    }
    // A save replaced or removed since the copy is skipped by the token check in write(); its
    // newer successor keeps its own delay.
    for (const auto& [file, save] : waiting) state->write(file, save);
}

}  // namespace varnu
