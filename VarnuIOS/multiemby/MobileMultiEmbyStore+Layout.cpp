// The member's shelf layout: its stored form, its entries of the portal's library-order document
// and their exchange, the merged and ordered shelves, and the edits with their debounced upload.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Job.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/multiemby/MobileEmbyShelfGroups.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/portal/PortalClient.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

constexpr auto layoutDebounce = std::chrono::milliseconds(350);
constexpr auto layoutRetryDelay = std::chrono::seconds(2);
// Retries come after the first attempt, so one edit leads to at most three uploads.
constexpr int layoutRetries = 2;

struct LayoutEntry {
    // The shelf's id without the layout prefix, in the same form as MobileEmbyShelf::id() and the
    // entries of order and hidden.
    std::string id;
    bool visible = true;
};

// An entry of this layout: a text "id" with the prefix and a boolean "visible".
std::optional<LayoutEntry> layoutEntry(const JSON& entry) {
    auto id = entry.find("id");
    auto visible = entry.find("visible");
    // A prefixed entry without a boolean "visible" is not read as part of this layout, and
    // isForeignEntry does not claim it either, so an upload does not copy it from the document.
    if (id == entry.end() || !id->is_string() || visible == entry.end() || !visible->is_boolean()) return std::nullopt;
    const std::string text = id->get<std::string>();
    if (!text.starts_with(MobileMultiEmbyStore::layoutEntryPrefix)) return std::nullopt;
    return LayoutEntry{text.substr(std::string_view(MobileMultiEmbyStore::layoutEntryPrefix).size()),
                       visible->get<bool>()};
}

// An entry that belongs to another layout (no text id with the prefix).
bool isForeignEntry(const JSON& entry) {
    auto id = entry.find("id");
    return id == entry.end() || !id->is_string() ||
           !id->get<std::string>().starts_with(MobileMultiEmbyStore::layoutEntryPrefix);
}

PortalRequestFlags layoutFlags() {
    PortalRequestFlags flags;
    // With this flag off, a 401 on the layout exchange is not meant to end the member's portal
    // session; it shows up as a failed sync.
    flags.clearsSessionOn401 = false;
    return flags;
}

}  // namespace

void MobileMultiEmbyStore::saveLayout() {
    defaults_->setStringArray(layoutKey(owner, ".order"), *order);
    defaults_->setStringArray(layoutKey(owner, ".hidden"), std::vector<std::string>(hidden->begin(), hidden->end()));
}

// The keys include the owner, so each member has a separate layout. Missing values read as an
// empty order and nothing hidden.
void MobileMultiEmbyStore::readLayout() {
    order = defaults_->stringArrayForKey(layoutKey(owner, ".order")).value_or(std::vector<std::string>{});
    auto stored = defaults_->stringArrayForKey(layoutKey(owner, ".hidden")).value_or(std::vector<std::string>{});
    hidden = std::set<std::string>(stored.begin(), stored.end());
}

Task<void> MobileMultiEmbyStore::flushPendingLayout(platform::UUID started) {
    // An edit that was stored but not yet uploaded, for instance because an earlier upload failed,
    // is sent now; without one the portal's layout is fetched instead.
    const bool pending = defaults_->boolForKey(layoutKey(owner, ".pending"));
    co_await syncLayout(started, pending);
}

// Both directions start by reading the document. Without upload, its entries replace the local
// layout; with upload, the local layout is merged into it and posted. The pending mark is cleared
// only after a post that no newer edit has overtaken.
Task<void> MobileMultiEmbyStore::syncLayout(platform::UUID started, bool upload) {
    auto self = shared_from_this();
    std::shared_ptr<PortalClient> client = portal;
    if (!client) co_return;
    // setShelfOrder gives each edit a new id, so a difference after a call shows that the member
    // changed the layout meanwhile.
    const platform::UUID editAtStart = edit;
    auto url = platform::URL::parse(libraryOrderPath, client->baseURL());
    std::optional<JSON> reply;
    bool failed = !url;
    if (url) {
        try {
            reply = co_await client->request(*url, "GET", std::nullopt, layoutFlags());
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        if (generation == started && !platform::isCancelled()) error = std::string(layoutSyncFailedMessage);
        co_return;
    }
    // A reply that a newer edit has overtaken is dropped, as that edit schedules its own upload.
    // An empty or malformed reply also ends here without an error message, and the pending mark
    // stays as it was.
    if (generation != started || edit != editAtStart || platform::isCancelled() || !reply || !reply->is_object() ||
        reply->empty())
        co_return;
    auto entries = reply->find("entries");
    auto revision = reply->find("revision");
    if (entries == reply->end() || !entries->is_array() || revision == reply->end() || !revision->is_number_integer())
        co_return;
    if (!std::all_of(entries->begin(), entries->end(), [](const JSON& e) { return e.is_object(); })) co_return;

    std::vector<LayoutEntry> remote;
    for (const JSON& entry : *entries) {
        if (auto mine = layoutEntry(entry)) remote.push_back(std::move(*mine));
    }

    if (!upload) {
        // An edit waiting for upload wins over the portal's copy. A document without entries of
        // this layout leaves the local one alone and does not wipe it.
        if (defaults_->boolForKey(layoutKey(owner, ".pending")) || remote.empty()) co_return;
        std::vector<std::string> ids;
        std::set<std::string> hiddenIDs;
        // Entries a (visible) and b (not visible) give the order a, b and the hidden set with b
        // alone.
        for (const auto& entry : remote) {
            ids.push_back(entry.id);
            if (!entry.visible) hiddenIDs.insert(entry.id);
        }
        order = std::move(ids);
        hidden = std::move(hiddenIDs);
        saveLayout();
        co_return;
    }

    // The new document holds the other layouts' entries first, then the local order, then entries
    // only the portal had. With foreign x, local order b, a and portal entries a, c, it becomes x,
    // b, a, c. Leaving out x or c would erase another layout's data or a shelf placed elsewhere.
    const std::set<std::string> placed(order->begin(), order->end());
    JSON written = JSON::array();
    for (const JSON& entry : *entries) {
        if (isForeignEntry(entry)) written.push_back(entry);
    }
    for (const auto& id : *order)
        written.push_back(JSON{{"id", layoutEntryPrefix + id}, {"visible", !hidden->contains(id)}});
    std::vector<LayoutEntry> remoteOnly;
    for (const auto& entry : remote) {
        if (placed.contains(entry.id)) continue;
        written.push_back(JSON{{"id", layoutEntryPrefix + entry.id}, {"visible", entry.visible}});
        remoteOnly.push_back(entry);
    }
    // The revision is the one read at the start of this call. A retry calls the whole method
    // again, so it posts with a freshly read revision and a new merge.
    JSON body{{"revision", revision->get<std::int64_t>()}, {"entries", std::move(written)}};
    bool posted = false;
    try {
        (void)co_await client->request(*url, "POST", std::move(body), layoutFlags());
        posted = true;
    } catch (...) {
    }
    // The pending mark is still set, so runLayoutUpload can try again, and flushPendingLayout can
    // do so later.
    if (!posted) {
        if (generation == started && !platform::isCancelled()) error = std::string(layoutSyncFailedMessage);
        co_return;
    }
    // The post went through, but an edit made meanwhile is not in it, so the pending mark must
    // stay for that edit's own upload.
    if (generation != started || edit != editAtStart || platform::isCancelled()) co_return;
    defaults_->removeObject(layoutKey(owner, ".pending"));
    // The portal's extra entries join the local order and hidden set too, so that the local layout
    // matches what was just posted.
    if (!remoteOnly.empty()) {
        order.modify([&](auto& ids) {
            for (const auto& entry : remoteOnly) ids.push_back(entry.id);
        });
        hidden.modify([&](auto& ids) {
            for (const auto& entry : remoteOnly) {
                if (!entry.visible) ids.insert(entry.id);
            }
        });
    }
    saveLayout();
}

std::shared_ptr<const std::vector<MobileEmbyShelf>> MobileMultiEmbyStore::arrangedShelves(bool includeHidden) const {
    // Two cached lists: slot 0 with the hidden shelves, slot 1 without. A list is built only when
    // its slot is empty, so whatever changes the shelves or the layout has to empty the slots.
    auto& kept = arranged_[includeHidden ? 0 : 1];
    if (!kept) {
        kept = std::make_shared<const std::vector<MobileEmbyShelf>>(buildShelves(includeHidden));
        // The visible shelves' posters are grouped from now on, before a page asks for them.
        if (!includeHidden) groupShelves(kept);
    }
    return kept;
}

std::shared_ptr<const MobileEmbyShelfGroups> MobileMultiEmbyStore::shelfGroups() const {
    auto shelves = arrangedShelves(false);
    // The test compares pointers, not contents: a newly built list needs new groups even if its
    // shelves are equal. When arrangedShelves has just built the list, it has grouped it already
    // and nothing is done here.
    if (!grouped_ || grouped_->shelves() != shelves) groupShelves(std::move(shelves));
    return grouped_;
}

void MobileMultiEmbyStore::groupShelves(std::shared_ptr<const std::vector<MobileEmbyShelf>> shelves) const {
    // The previous groups are passed to the new ones; they stay alive through the constructor
    // because grouped_ is assigned only after it returns.
    grouped_ = std::make_shared<const MobileEmbyShelfGroups>(std::move(shelves), grouped_.get());
    if (modelServices_.worker) {
        // The queued job holds a weak reference, so groups replaced before the worker reaches them
        // are not kept alive for it.
        std::weak_ptr<const MobileEmbyShelfGroups> list = grouped_;
        modelServices_.worker->enqueue(platform::Job([list] { MobileEmbyShelfGroups::groupAll(list); }));
    }
}

// Works on pointers into the native snapshot and the account snapshots, and copies shelves only
// into the result. The method does not suspend, so the pointers hold throughout.
std::vector<MobileEmbyShelf> MobileMultiEmbyStore::buildShelves(bool includeHidden) const {
    std::vector<const MobileEmbyShelf*> all;
    for (const auto& shelf : native->shelves) all.push_back(&shelf);
    for (const auto& account : *accounts) {
        auto found = snapshots->find(account.id);
        if (found == snapshots->end()) continue;
        for (const auto& shelf : found->second.shelves) all.push_back(&shelf);
    }
    std::map<std::string, const MobileEmbyShelf*> byID;
    // emplace keeps the first shelf for an id, so with duplicates the order refers to the one met
    // first, native shelves before external ones.
    for (const auto* shelf : all) byID.emplace(shelf->id(), shelf);
    const std::set<std::string> placed(order->begin(), order->end());

    std::vector<const MobileEmbyShelf*> ordered;
    // An id whose shelf is not there now, such as one of a server that has not loaded, is passed
    // over here but stays in order, so the shelf returns to its place later.
    for (const auto& id : *order) {
        if (auto found = byID.find(id); found != byID.end()) ordered.push_back(found->second);
    }
    std::vector<const MobileEmbyShelf*> unordered;
    for (const auto* shelf : all) {
        if (!placed.contains(shelf->id())) unordered.push_back(shelf);
    }
    // Counts the recently-added shelves at the very top of the member's order. New recently-added
    // shelves are put right after them, not at the end. With order R1, A, R2 and the unplaced R3
    // and B, the result is R1, R3, A, R2, B.
    std::size_t leading = 0;
    while (leading < ordered.size() && ordered[leading]->recent) ++leading;

    std::vector<const MobileEmbyShelf*> arranged(ordered.begin(),
                                                 ordered.begin() + static_cast<std::ptrdiff_t>(leading));
    for (const auto* shelf : unordered) {
        if (shelf->recent) arranged.push_back(shelf);
    }
    arranged.insert(arranged.end(), ordered.begin() + static_cast<std::ptrdiff_t>(leading), ordered.end());
    for (const auto* shelf : unordered) {
        if (!shelf->recent) arranged.push_back(shelf);
    }
    std::vector<MobileEmbyShelf> result;
    result.reserve(arranged.size());
    for (const auto* shelf : arranged) {
        if (!includeHidden && hidden->contains(shelf->id())) continue;
        result.push_back(*shelf);
    }
    return result;
}

void MobileMultiEmbyStore::setShelf(const std::string& id, bool visible) {
    hidden.modify([&](auto& ids) {
        if (visible) {
            ids.erase(id);
        } else {
            ids.insert(id);
        }
    });
    // The full list, hidden shelves included, becomes the order. An upload writes entries only for
    // ids in order, so a hidden shelf that had no place there would not reach the portal.
    std::vector<std::string> ids;
    for (const auto& shelf : *arrangedShelves(true)) ids.push_back(shelf.id());
    setShelfOrder(ids);
}

void MobileMultiEmbyStore::setShelfOrder(const std::vector<std::string>& ids) {
    std::vector<std::string> changed = ids;
    const std::set<std::string> given(ids.begin(), ids.end());
    // Ids the caller did not name are kept behind the given ones: order a, b, c with c, a given
    // becomes c, a, b. Shelves of servers that are absent now thus keep their entries.
    for (const auto& id : *order) {
        if (!given.contains(id)) changed.push_back(id);
    }
    order = std::move(changed);
    saveLayout();
    // The mark is stored before any upload starts, so the edit is still known as unsent if the
    // upload fails or does not get to run.
    defaults_->setBool(layoutKey(owner, ".pending"), true);
    // The new id makes a sync already under way discard its result, which was based on the layout
    // before this edit.
    edit = platform::UUID();
    scheduleLayoutUpload();
}

void MobileMultiEmbyStore::scheduleLayoutUpload() {
    // Cancelling the earlier task restarts the wait, so a quick series of edits ends in one upload
    // of the last state.
    if (layoutTask) layoutTask->cancel();
    const platform::UUID started = generation;
    std::weak_ptr<MobileMultiEmbyStore> weak = weak_from_this();
    layoutTask = platform::spawn(*executor_,
                                 [weak, started]() -> Task<void> { co_await runLayoutUpload(weak, started); });
}

// Holds the store weakly while it sleeps and strongly only during a sync, so a waiting upload does
// not keep a discarded store alive.
Task<void> MobileMultiEmbyStore::runLayoutUpload(std::weak_ptr<MobileMultiEmbyStore> weak, platform::UUID started) {
    platform::Clock* clock = nullptr;
    if (auto store = weak.lock()) clock = store->clock_;
    if (!clock) co_return;
    try {
        co_await platform::sleepFor(*clock, layoutDebounce);
    } catch (const platform::CancellationError&) {
        co_return;
    }
    int retries = 0;
    while (true) {
        {
            auto store = weak.lock();
            if (!store) co_return;
            co_await store->syncLayout(started, true);
            // A cleared pending mark means the upload succeeded. With lasting failures the loop
            // syncs at retries 0, 1 and 2 and then gives up, leaving the mark for a later flush.
            if (store->generation != started || !store->defaults_->boolForKey(layoutKey(store->owner, ".pending")) ||
                platform::isCancelled() || retries >= layoutRetries)
                co_return;
        }
        try {
            co_await platform::sleepFor(*clock, layoutRetryDelay);
        } catch (const platform::CancellationError&) {
            co_return;
        }
        ++retries;
    }
}

}  // namespace varnu
