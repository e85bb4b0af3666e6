// The Emby model's library snapshot: building and saving it, the per-session restore that applies
// it only when nothing fresher reached the model meanwhile, and the memoized browser lists.
#include <algorithm>
#include <any>

#include "Platform/Concurrency/Yield.h"
#include "Platform/Foundation/TextCompare.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"

namespace varnu {

using platform::Task;

// Copies the model's current state, so it must be called after the setters whose results it should
// hold. The copy is then moved into the cache's save, and later changes to the model do not reach
// it.
void EmbyModel::persistLibrarySnapshot(const EmbySession& forSession) {
    EmbyMediaLibraryCacheSnapshot snapshot;
    snapshot.savedAt = now();
    snapshot.libraries = *libraries;
    snapshot.selectedLibraryID = *selectedLibraryID;
    snapshot.items = *items;
    snapshot.libraryItemsByID = *libraryItemsByID;
    snapshot.favorites = *favorites;
    snapshot.detailItem = *detailItem;
    snapshot.detailSeasons = *detailSeasons;
    libraryCache_->save(std::move(snapshot), forSession);
}

// Known seasons and resume history are loaded before this returns; the hybrid catalog and the
// library snapshot follow in two separate tasks. Those capture the model weakly, so a task still
// waiting to start does not keep it alive.
void EmbyModel::restoreSessionState(const EmbySession& forSession) {
    loadKnownSeasonRecords(forSession);
    loadResumeHistory(forSession);
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    platform::spawn(*executor_, [weak]() -> Task<void> {
        auto model = weak.lock();
        if (!model) co_return;
        (void)co_await model->bootstrapHybridCatalog(model->activeSession());
    });
    // Taken now and compared after the cache has loaded: they record what the model held when the
    // restore was asked for.
    const std::size_t generation = libraryContentGeneration;
    const std::string selected = *selectedLibraryID;
    platform::spawn(*executor_, [weak, forSession, generation, selected]() -> Task<void> {
        auto model = weak.lock();
        if (!model) co_return;
        co_await model->restoreLibrarySnapshot(forSession, generation, selected);
    });
}

Task<void> EmbyModel::restoreLibrarySnapshot(EmbySession forSession, std::size_t contentGeneration,
                                             std::string selectedID) {
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    EmbyMediaLibraryCache* cache = libraryCache_;
    std::optional<EmbyMediaLibraryCacheSnapshot> snapshot = co_await cache->loadInBackground(forSession);
    auto model = weak.lock();
    if (!model || !model->isCurrent(forSession)) co_return;
    // If the generation was 4 when the restore began and is 5 now, newer content has arrived and
    // the snapshot is dropped. The same goes for a library selected in the meantime.
    if (model->libraryContentGeneration != contentGeneration || *model->selectedLibraryID != selectedID) co_return;
    if (!snapshot) co_return;
    co_await model->applyLibrarySnapshot(std::move(*snapshot), forSession);
}

Task<void> EmbyModel::applyLibrarySnapshot(EmbyMediaLibraryCacheSnapshot snapshot, EmbySession forSession) {
    std::vector<EmbyLibrary> shown;
    // Playlists are left out of the shown libraries, though the fallback below still gives them an
    // entry in the item lists.
    for (const auto& library : snapshot.libraries) {
        if (!library.isPlaylist()) shown.push_back(library);
    }
    setLibraries(shown);
    // A selected id that is gone or belongs to a playlist matches nothing here, and the selection
    // is cleared.
    const bool selectable = std::any_of(shown.begin(), shown.end(),
                                        [&](const EmbyLibrary& l) { return l.id == snapshot.selectedLibraryID; });
    selectedLibraryID = selectable ? snapshot.selectedLibraryID : std::string();
    // A snapshot without lists per library has the items of the selected one alone. With libraries
    // A and B and B selected, B gets those items and A an empty list.
    if (snapshot.libraryItemsByID) {
        setLibraryItemsByID(std::move(*snapshot.libraryItemsByID));
    } else {
        EmbyItemLists rebuilt;
        for (const auto& library : snapshot.libraries) {
            // A repeated id keeps its first entry.
            rebuilt.emplace(library.id, library.id == snapshot.selectedLibraryID ? snapshot.items : EmbyItemList());
        }
        setLibraryItemsByID(std::move(rebuilt));
    }
    setFavorites(std::move(snapshot.favorites));
    // No related items are passed, so the seasons are recorded for the detail item alone. Its
    // relatives keep the records they have.
    if (snapshot.detailItem) recordKnownSeasons(*snapshot.detailItem, {}, snapshot.detailSeasons, forSession);
    applyHistory(*history);
    // Reads the selection from the model and not from the snapshot, because it may have been
    // cleared above.
    co_await fillItems(*selectedLibraryID);
}

// --- Memoized browser lists ----------------------------------------------------------------------

std::vector<EmbyMediaGroup> EmbyModel::sortedGroups(const std::vector<EmbyMediaItem>& source, EmbyMediaSort sort, bool reversed) {
    std::vector<EmbyMediaGroup> groups = EmbyMediaGroup::groups(source);
    // Indexes are sorted, not the groups themselves (a group carries whole items).
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Groups that compare equal keep the order of the grouping. The reversal below turns the whole
    // list, ties included: equal groups x, y come out as y, x.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return EmbyMediaGroup::browserOrderedBefore(groups[a], groups[b], sort);
    });
    if (reversed) std::reverse(order.begin(), order.end());
    std::vector<EmbyMediaGroup> sorted;
    sorted.reserve(groups.size());
    // Each index occurs once in the order, so no group is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(groups[i]));
    return sorted;
}

std::vector<EmbyMediaGroup> EmbyModel::computeRecentItems(EmbyMediaSort sortedBy, bool reversed) {
    return sortedGroups(recentlyAddedItems(), sortedBy, reversed);
}

std::vector<EmbyMediaGroup> EmbyModel::computeLibraryItems(const std::string& libraryID, EmbyMediaSort sortedBy,
                                                           bool reversed) {
    return sortedGroups(libraryItems(libraryID), sortedBy, reversed);
}

// Unlike the two lists above, this one has two sources: the search results while searching, else
// the items of the model.
std::vector<EmbyMediaGroup> EmbyModel::computeGridItems(bool searching, EmbyMediaSort sortedBy, bool reversed) const {
    return sortedGroups(searching ? *searchResults : items->items(), sortedBy, reversed);
}

namespace {

std::string sortKey(EmbyMediaSort sort, bool reversed) {
    return std::string(rawValue(sort)) + "|" + (reversed ? "true" : "false");
}

// The memo's keys of the recently added list and of a library's list in an order: the lists
// computed, prepared and looked up are one entry each.
std::string recentKey(EmbyMediaSort sort, bool reversed) { return "recent|" + sortKey(sort, reversed); }
// The library's id is part of the key, and so is the order: one library sorted both ways takes two
// entries.
std::string libraryKey(const std::string& libraryID, EmbyMediaSort sort, bool reversed) {
    return "library|" + libraryID + "|" + sortKey(sort, reversed);
}

}  // namespace

// Computes the list within the call if the memo lacks it, whereas preparedRecentItems returns
// nullptr and leaves the work to a task. The reference points into the memo, so it must not
// outlive the entry.
const std::vector<EmbyMediaGroup>& EmbyModel::recentItems(EmbyMediaSort sortedBy, bool reversed) {
    const std::string key = recentKey(sortedBy, reversed);
    if (auto found = browserDerived.values.find(key); found != browserDerived.values.end()) {
        // The pointer form of any_cast gives null instead of throwing when the entry holds another
        // type; the call then goes on to memoizedValue.
        if (auto* stored = std::any_cast<std::vector<EmbyMediaGroup>>(&found->second)) return *stored;
    }
    return memoizedValue<std::vector<EmbyMediaGroup>>(key, [&] { return computeRecentItems(sortedBy, reversed); });
}

const std::vector<EmbyMediaGroup>& EmbyModel::libraryItems(const std::string& libraryID, EmbyMediaSort sortedBy,
                                                           bool reversed) {
    const std::string key = libraryKey(libraryID, sortedBy, reversed);
    if (auto found = browserDerived.values.find(key); found != browserDerived.values.end()) {
        if (auto* stored = std::any_cast<std::vector<EmbyMediaGroup>>(&found->second)) return *stored;
    }
    return memoizedValue<std::vector<EmbyMediaGroup>>(key, [&] {
        return computeLibraryItems(libraryID, sortedBy, reversed);
    });
}

// The recently added id is no ordinary library here: it tells prepareList to gather from several
// libraries.
const std::vector<EmbyMediaGroup>* EmbyModel::preparedRecentItems(EmbyMediaSort sortedBy, bool reversed) {
    return preparedList(recentKey(sortedBy, reversed), recentlyAddedLibraryID, sortedBy, reversed);
}

const std::vector<EmbyMediaGroup>* EmbyModel::preparedLibraryItems(const std::string& libraryID, EmbyMediaSort sortedBy,
                                                                   bool reversed) {
    // Sends the recently added list to its own key; otherwise it would be prepared and held twice,
    // once under a library key.
    if (libraryID == recentlyAddedLibraryID) return preparedRecentItems(sortedBy, reversed);
    return preparedList(libraryKey(libraryID, sortedBy, reversed), libraryID, sortedBy, reversed);
}

// Just looks: a missing list gives nullptr and starts no task, which is why this one can be const.
const std::vector<EmbyMediaGroup>* EmbyModel::heldLibraryItems(const std::string& libraryID, EmbyMediaSort sortedBy,
                                                               bool reversed) const {
    const std::string key = libraryID == recentlyAddedLibraryID ? recentKey(sortedBy, reversed)
                                                                : libraryKey(libraryID, sortedBy, reversed);
    if (auto found = browserDerived.values.find(key); found != browserDerived.values.end())
        return std::any_cast<std::vector<EmbyMediaGroup>>(&found->second);
    return nullptr;
}

const std::vector<EmbyMediaGroup>* EmbyModel::preparedList(const std::string& key, std::string libraryID,
                                                           EmbyMediaSort sortedBy, bool reversed) {
    if (auto found = browserDerived.values.find(key); found != browserDerived.values.end()) {
        if (auto* stored = std::any_cast<std::vector<EmbyMediaGroup>>(&found->second)) return stored;
    }
    // The insert succeeds for the first caller alone, so repeated calls while a list is being
    // prepared start no second task. The key stays in the set until prepareList has its result.
    if (preparing_.insert(key).second) {
        platform::spawn(*executor_, prepareList(weak_from_this(), key, std::move(libraryID), sortedBy, reversed));
    }
    return nullptr;
}

// Takes a weak pointer and locks it anew for each step, so a long preparation does not keep the
// model alive; once the model is gone, the task simply ends.
Task<void> EmbyModel::prepareList(std::weak_ptr<EmbyModel> weak, std::string key, std::string libraryID,
                                  EmbyMediaSort sortedBy, bool reversed) {
    // Slices of the held lists small enough that gathering one never holds the main executor long.
    constexpr std::size_t slice = 1000;
    platform::Executor* homeExecutor = nullptr;
    platform::Executor* workerExecutor = nullptr;
    {
        // Nothing of the model is read before it is known to be there.
        auto model = weak.lock();
        if (!model) co_return;
        homeExecutor = model->executor_;
        // Without a worker the sort runs on the model's own executor.
        workerExecutor = model->worker_ ? model->worker_ : model->executor_;
    }
    platform::Executor& home = *homeExecutor;
    platform::Executor& worker = *workerExecutor;
    // Each round starts with empty lists and a new generation, so nothing gathered from outdated
    // inputs reaches the next one.
    for (;;) {
        std::size_t generation = 0;
        std::vector<EmbyMediaItem> items;
        bool current = true;
        // The recently added list is every home library's items but its own, in home order, the
        // classified series among them once they are known.
        std::vector<std::string> sources;
        if (libraryID == recentlyAddedLibraryID) {
            for (;;) {
                auto model = weak.lock();
                if (!model) co_return;
                model->prepareClassifiedSeries();  // at once when the series found stay valid
                if (model->classifiedSeriesCache) break;
                // Released before the yield, as the strong reference would otherwise keep the
                // model alive while this task waits.
                model.reset();
                co_await platform::yieldToExecutor();
            }
        }
        {
            auto model = weak.lock();
            if (!model) co_return;
            // Generation and sources are read without a suspension between them, so they belong
            // together. Each later comparison with this number tells whether the items gathered so
            // far still fit.
            generation = model->browserDerived.catalogGeneration;
            sources = model->sourceLibraryIDs(libraryID);
            items.reserve(model->heldItemCount(sources));
        }
        // A slice is counted in items whatever libraries they come from, so the recently added
        // list of many small libraries takes as few turns of the executor as one library of as
        // many items.
        std::size_t sinceYield = 0;
        for (const auto& source : sources) {
            // The position to go on from in this source; it becomes empty when the source is
            // exhausted.
            std::optional<std::size_t> next = 0;
            while (next && current) {
                {
                    auto model = weak.lock();
                    if (!model) co_return;
                    // Checked before each slice, because the catalog may have changed during the
                    // yield before it.
                    if (model->browserDerived.catalogGeneration != generation) {
                        current = false;
                        break;
                    }
                    // What this call looked at: up to where it stopped, else to the list's end.
                    const std::size_t from = *next, appended = items.size();
                    // Asks for what is left of the slice: after 400 items counted, 600 more. The
                    // remainder cannot be zero, since the count is reset as soon as it reaches
                    // 1000.
                    next = model->appendLibraryItems(source, from, slice - sinceYield, items);
                    // Counts items looked at, not just those appended. A list of 300 read from its
                    // start to its end with none taken still counts 300.
                    std::size_t looked = items.size() - appended;
                    if (next) {
                        looked = *next - from;
                    } else if (auto held = model->libraryItemsByID->find(source);
                               held != model->libraryItemsByID->end() && held->second.size() > from) {
                        looked = std::max(looked, held->second.size() - from);
                    }
                    // At least 1 per call, so a long run of empty libraries also comes to a yield.
                    sinceYield += std::max<std::size_t>(1, looked);
                }
                // Lets the executor's other jobs run between two slices.
                if (sinceYield >= slice) {
                    sinceYield = 0;
                    co_await platform::yieldToExecutor();
                }
            }
            // The break above leaves just the inner loop; this one also skips the remaining
            // sources.
            if (!current) break;
        }
        if (current) {
            // The sort works on local items alone. The model is touched again only after the
            // return to its home executor.
            co_await platform::resumeOn(worker);
            std::vector<EmbyMediaGroup> groups = sortedGroups(items, sortedBy, reversed);
            co_await platform::resumeOn(home);
            auto model = weak.lock();
            if (!model) co_return;
            // The catalog may also have changed during the sort, and a list of the old items must
            // not enter the memo.
            if (model->browserDerived.catalogGeneration == generation) {
                // Once the key is out of the set, preparedList can start a new task if the entry
                // is later dropped from the memo.
                model->preparing_.erase(key);
                model->browserDerived.value<std::vector<EmbyMediaGroup>>(key, [&] { return std::move(groups); });
                // Raised after the list is stored, so whoever reads the new count already finds
                // the list.
                model->preparedLists = *model->preparedLists + 1;
                co_return;
            }
        }
        // The inputs changed meanwhile: prepared again from the new ones.
    }
}

const std::vector<EmbyMediaGroup>& EmbyModel::gridItems(bool searching, EmbyMediaSort sortedBy, bool reversed) {
    // Searching is part of the key, so the search results and the plain grid in the same order do
    // not take each other's place.
    const std::string key = std::string("grid|") + (searching ? "true" : "false") + "|" + sortKey(sortedBy, reversed);
    return memoizedValue<std::vector<EmbyMediaGroup>>(key,
                                                      [&] { return computeGridItems(searching, sortedBy, reversed); });
}

}  // namespace varnu
