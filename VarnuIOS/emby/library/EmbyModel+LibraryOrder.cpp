// The member's library layout: stored per portal uid, kept in step with the portal's copy by a
// debounced background sync that merges an unsent local edit into the portal's layout and never
// drops an edit before a write that carried it succeeded.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/portal/PortalProfile.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

// Two records per uid live in UserDefaults: the layout this device shows and a pending edit that
// waits for the portal. saveLibraryOrderEdit writes both and restarts the sync task, while
// loadLibraryOrder switches the member and starts the same task. The task fetches the portal's
// layout, then adopts it when nothing is pending, or posts a merge and goes round again. Ids take
// their wire form when an edit is stored and their local form when a portal layout is adopted, so
// the merge compares wire ids on both sides.
constexpr const char* legacyOwnerKey = "varnu.library-order.legacy-owner";
constexpr const char* wireRecentlyAdded = "varnu.virtual.recently-added";

struct OrderEntry {
    std::string id;
    bool visible = true;
};

// One id differs between this device and the portal; the rest pass unchanged. fromWire has to stay
// the exact inverse, or an adopted layout would name a library the device does not know.
std::string toWire(const std::string& id) { return id == EmbyModel::recentlyAddedLibraryID ? wireRecentlyAdded : id; }
std::string fromWire(const std::string& id) { return id == wireRecentlyAdded ? EmbyModel::recentlyAddedLibraryID : id; }

JSON entriesJSON(const std::vector<OrderEntry>& entries) {
    JSON list = JSON::array();
    for (const auto& entry : entries) list.push_back({{"id", entry.id}, {"visible", entry.visible}});
    return list;
}

// One malformed element refuses the whole list, because a shortened list would pass for a complete
// layout. An empty array is valid and gives an empty vector, which is not the same as nullopt.
std::optional<std::vector<OrderEntry>> readEntries(const JSON& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<OrderEntry> entries;
    for (const auto& element : list) {
        if (!element.is_object()) return std::nullopt;
        auto id = element.find("id");
        auto visible = element.find("visible");
        if (id == element.end() || !id->is_string() || visible == element.end() || !visible->is_boolean())
            return std::nullopt;
        entries.push_back(OrderEntry{id->get<std::string>(), visible->get<bool>()});
    }
    return entries;
}

struct Pending {
    std::string generation;
    std::vector<OrderEntry> entries;
};

std::optional<Pending> readPending(platform::UserDefaults& defaults, const std::string& key) {
    auto data = defaults.dataForKey(key);
    if (!data) return std::nullopt;
    // The last argument turns exceptions off: bad bytes give a discarded value, which fails
    // is_object and reads as no pending edit.
    JSON object = JSON::parse(data->begin(), data->end(), nullptr, false);
    if (!object.is_object() || !object.contains("generation") || !object["generation"].is_string()) return std::nullopt;
    auto entries = readEntries(object.value("entries", JSON()));
    if (!entries) return std::nullopt;
    return Pending{object["generation"].get<std::string>(), std::move(*entries)};
}

// The portal's layout of `uid` (fetch) or a write of `entries` based on `revision`. The session
// must belong to `uid`: the layout of one member is never written under another's session.
Task<JSON> syncMediaLibraryOrder(PortalClient& portal, std::int64_t uid, std::int64_t revision, bool fetch,
                                 std::vector<OrderEntry> entries) {
    PortalProfile profile = co_await portal.fetchSession();
    if (platform::isCancelled()) throw platform::CancellationError();
    if (profile.account.varnuUID != uid) throw PortalError::invalidResponse();
    auto url = platform::URL::parse("/api/portal/media-library-order", portal.baseURL());
    if (!url) throw PortalError::invalidResponse();
    PortalRequestFlags flags;
    std::optional<JSON> body;
    if (!fetch) {
        // Repeating a write is left to runLibraryOrderSync, which fetches the revision again and
        // merges anew before it posts.
        flags.retriesOnCSRFExpiry = false;
        flags.clearsSessionOn401 = false;
        body = JSON{{"revision", revision}, {"entries", entriesJSON(entries)}};
    }
    const std::string method = fetch ? "GET" : "POST";
    JSON reply = co_await portal.request(*url, method, std::move(body), flags);
    co_return reply;
}

// After a failed pass: false when the task is cancelled or this was the fourth failure since the
// last successful write; otherwise waits 1, 5 or 15 s and gives true.
Task<bool> backOff(int& failures, platform::Clock& clock) {
    if (platform::isCancelled()) co_return false;
    // The counter belongs to the caller and covers failed fetches and failed writes together, so
    // three failures in a row sleep 21 s in all before the fourth gives up.
    if (++failures >= 4) co_return false;
    const int seconds = failures == 1 ? 1 : failures == 2 ? 5 : 15;
    co_await platform::sleepFor(clock, std::chrono::seconds(seconds));
    co_return true;
}

}  // namespace

std::string EmbyModel::libraryOrderKey(std::int64_t uid, std::string_view suffix) {
    return "varnu.library-order." + std::to_string(uid) + "." + std::string(suffix);
}

void EmbyModel::saveLibraryLayout(std::int64_t uid) {
    defaults_->setData(libraryOrderKey(uid, "layout"), platform::dataFromString(libraryPreferences->toJSON().dump()));
}

void EmbyModel::loadLibraryOrder(std::int64_t uid) {
    if (uid == libraryOrderOwner) return;
    if (libraryOrderTask) libraryOrderTask->cancel();
    libraryOrderTask.reset();
    libraryOrderOwner = uid;
    // Reset before anything is read, so that a uid below 1 or a member with no stored layout does
    // not show the previous member's order.
    setLibraryPreferences(EmbyLibraryPreferences{});
    if (uid < 1) return;
    std::optional<EmbyLibraryPreferences> stored;
    if (auto data = defaults_->dataForKey(libraryOrderKey(uid, "layout"))) {
        stored = EmbyLibraryPreferences::fromJSON(JSON::parse(data->begin(), data->end(), nullptr, false));
    }
    if (stored) {
        setLibraryPreferences(std::move(*stored));
    } else if (!defaults_->contains(legacyOwnerKey)) {
        // Preferences saved without a uid go to the first member who has no layout of their own.
        // The owner key then blocks the next: if uid 7 takes them, uid 9 starts from the defaults.
        setLibraryPreferences(EmbyLibraryPreferences::load(defaults_));
        defaults_->setInteger(legacyOwnerKey, uid);
        saveLibraryLayout(uid);
    }
    scheduleLibraryOrderSync();
}

// Cancelling the earlier task turns the 700 ms wait in runLibraryOrderSync into a debounce: of
// three edits in quick succession, the last one's task reaches the portal. The task holds a weak
// pointer, so a waiting sync does not keep the model alive.
void EmbyModel::scheduleLibraryOrderSync() {
    if (libraryOrderTask) libraryOrderTask->cancel();
    libraryOrderTask.reset();
    if (libraryOrderOwner < 1 || libraryOrderOwner != portalUID || !portalClient_) return;
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    const std::int64_t owner = libraryOrderOwner;
    auto portal = portalClient_;
    platform::Clock* clock = clock_;
    libraryOrderTask = platform::spawn(*executor_, [weak, owner, portal, clock]() -> Task<void> {
        if (weak.expired()) co_return;
        co_await runLibraryOrderSync(weak, owner, portal, clock);
    });
}

void EmbyModel::saveLibraryOrderEdit() {
    if (libraryOrderOwner < 1 || libraryOrderOwner != portalUID) return;
    std::vector<OrderEntry> entries;
    // The position in this list is the order that is sent; hiding travels in the visible flag, not
    // by leaving an entry out.
    for (const auto& library : visibleLibraries()) {
        entries.push_back(OrderEntry{toWire(library.id), !libraryPreferences->hidden.contains(library.id)});
    }
    saveLibraryLayout(libraryOrderOwner);
    JSON pending = {{"generation", platform::UUID().uuidString()}, {"entries", entriesJSON(entries)}};
    // Stored before the sync is scheduled, because the task reads the edit from here. A later edit
    // replaces the record under a new generation.
    defaults_->setData(libraryOrderKey(libraryOrderOwner, "pending"), platform::dataFromString(pending.dump()));
    scheduleLibraryOrderSync();
}

Task<void> EmbyModel::runLibraryOrderSync(std::weak_ptr<EmbyModel> weak, std::int64_t owner,
                                          std::shared_ptr<PortalClient> portal, platform::Clock* clock) {
    co_await platform::sleepFor(*clock, std::chrono::milliseconds(700));
    auto stillOwner = [&] {
        auto model = weak.lock();
        return model && !platform::isCancelled() && model->libraryOrderOwner == owner && model->portalUID == owner;
    };
    int failures = 0;
    const std::string pendingKey = libraryOrderKey(owner, "pending");
    while (true) {
        if (!stillOwner()) co_return;
        std::optional<JSON> reply;
        // Fetched on every pass, so a write is based on a revision read just before it. An error
        // leaves reply empty and is then handled like a malformed answer.
        try {
            reply = co_await syncMediaLibraryOrder(*portal, owner, 0, true, {});
        } catch (...) {
        }
        std::optional<std::int64_t> revision;
        std::optional<std::vector<OrderEntry>> server;
        if (reply && reply->is_object()) {
            auto found = reply->find("revision");
            if (found != reply->end() && found->is_number_integer()) revision = found->get<std::int64_t>();
            server = readEntries(reply->value("entries", JSON()));
        }
        if (!revision || !server) {
            const bool again = co_await backOff(failures, *clock);
            if (!again) co_return;
            continue;
        }
        if (!stillOwner()) co_return;
        auto model = weak.lock();
        auto pending = readPending(*model->defaults_, pendingKey);
        if (!pending) {
            // A revision below 1 is not adopted, and this device's layout stays as it is.
            if (*revision < 1) co_return;
            EmbyLibraryPreferences applied;
            for (const auto& entry : *server) {
                applied.order.push_back(fromWire(entry.id));
                if (!entry.visible) applied.hidden.insert(fromWire(entry.id));
            }
            model->setLibraryPreferences(std::move(applied));
            model->saveLibraryLayout(owner);
            co_return;
        }
        // The edit decides order and visibility for the ids it names, and ids known to the portal
        // alone follow at the end. With A, B pending and B, C, A on the portal, the result is A,
        // B, C.
        std::vector<OrderEntry> merged = pending->entries;
        for (const auto& entry : *server) {
            if (std::none_of(pending->entries.begin(), pending->entries.end(),
                             [&](const OrderEntry& e) { return e.id == entry.id; })) {
                merged.push_back(entry);
            }
        }
        const bool anyVisible = std::any_of(merged.begin(), merged.end(),
                                            [](const OrderEntry& e) { return e.visible; });
        // 200 entries still go out and 201 do not; an empty list is allowed. The pending record
        // stays, but the task ends, since another pass would meet the same limit.
        if (merged.size() > 200 || (!merged.empty() && !anyVisible)) {
            model->noticeMessage = std::string("媒体库布局同步未完成：条目过多或全部隐藏，本机编辑已保留");
            co_return;
        }
        // The strong reference is dropped before the request, so a slow write does not keep the
        // model alive.
        model.reset();
        bool written = false;
        try {
            (void)co_await syncMediaLibraryOrder(*portal, owner, *revision, false, merged);
            written = true;
        } catch (...) {
        }
        if (!written) {
            const bool again = co_await backOff(failures, *clock);
            if (!again) co_return;
            continue;
        }
        if (!stillOwner()) co_return;
        model = weak.lock();
        auto now = readPending(*model->defaults_, pendingKey);
        // An edit stored while the write was running has another generation and must stay for the
        // next pass; removing it here would lose it.
        if (now && now->generation == pending->generation) model->defaults_->removeObject(pendingKey);
        // The loop goes on after a success: the next pass either sends a newer edit or finds none,
        // adopts the layout the portal now holds and ends.
        failures = 0;
    }
}

}  // namespace varnu
