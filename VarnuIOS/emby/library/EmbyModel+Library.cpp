// The Emby model's libraries: the load of all libraries of a session, one library's items, the
// favourite and played toggles of the detail page, and the library selection of the watch tab.
#include <algorithm>
#include <unordered_set>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Yield.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/WallElapsed.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"

namespace varnu {

using platform::Task;

namespace {

constexpr const char* favoriteTypes = "Movie,Series,Episode,Video,BoxSet";

}  // namespace

void EmbyModel::takeFavorites(std::vector<EmbyMediaItem> list, std::uint64_t askedAt) {
    if (askedAt <= favoritesTakenTick) return;
    favoritesTakenTick = askedAt;
    setFavorites(std::move(list));
}

Task<std::vector<EmbyMediaItem>> EmbyModel::fetchFavorites(EmbySession forSession) {
    return client_->fetchItems(std::move(forSession), "", "", favoriteTypes, std::nullopt, true, std::nullopt);
}

Task<void> EmbyModel::loadLibraries(EmbySession forSession) {
    auto self = shared_from_this();
    const bool catalogServes = co_await bootstrapHybridCatalog(forSession);
    if (catalogServes) co_return;
    std::vector<EmbyLibrary> fetched = co_await client_->libraries(forSession);
    if (!isCurrent(forSession) || platform::isCancelled()) throw platform::CancellationError();
    // Every library that is not hidden is read in full and its watch checkpoint recorded as a
    // full load, so the watch refresh that follows only probes for changes.
    auto lists = co_await refreshLibraryItems(forSession, fetched);
    if (!isCurrent(forSession) || platform::isCancelled()) throw platform::CancellationError();
    setLibraries(std::move(fetched));
    setLibraryItemsByID(std::move(lists));
    lastDirectLibraryRefresh = now();

    std::string selected;
    const auto stored = defaults_->stringForKey(libraryIDKey);
    if (stored &&
        std::any_of(libraries->begin(), libraries->end(), [&](const EmbyLibrary& l) { return l.id == *stored; })) {
        selected = *stored;
    } else if (!libraries->empty()) {
        selected = libraries->front().id;
    }
    selectedLibraryID = selected;
    co_await fillItems(selected);
    if (!isCurrent(forSession) || platform::isCancelled()) throw platform::CancellationError();

    std::optional<std::vector<EmbyMediaItem>> favoriteList;
    const std::uint64_t favoritesAsked = askFavorites();
    try {
        favoriteList = co_await fetchFavorites(forSession);
    } catch (...) {
        // the favourites keep their last value
    }
    if (!isCurrent(forSession) || platform::isCancelled()) throw platform::CancellationError();
    if (favoriteList) takeFavorites(std::move(*favoriteList), favoritesAsked);
    co_await refreshResumeHistory();
    persistLibrarySnapshot(forSession);
}

Task<void> EmbyModel::loadLibraryItems(EmbySession forSession, std::string libraryID) {
    auto self = shared_from_this();
    if (hybridCatalog.snapshot && libraryItemsByID->contains(libraryID)) {
        co_await fillItems(libraryID, true);
        co_return;
    }
    if (libraryID.empty()) {
        setItems({});
        co_return;
    }
    if (libraryItemsByID->contains(libraryID)) {
        co_await fillItems(libraryID);
        auto checked = libraryCheckedAt.find(libraryID);
        if (checked != libraryCheckedAt.end() && platform::wallSecondsElapsed(checked->second, now()) <
                                                     static_cast<double>(libraryRefreshInterval.count())) {
            co_return;
        }
    }
    std::vector<EmbyMediaItem> fetched = co_await client_->items(forSession, libraryID);
    if (!isCurrent(forSession) || *selectedLibraryID != libraryID || platform::isCancelled()) co_return;
    libraryCheckedAt[libraryID] = now();
    libraryItemsByID.modify([&](auto& lists) { lists[libraryID] = std::move(fetched); });
    ++libraryContentGeneration;
    invalidateAllDerivedLists();
    co_await fillItems(libraryID);
    if (!isCurrent(forSession) || platform::isCancelled()) co_return;
    persistLibrarySnapshot(forSession);
}

void EmbyModel::carryPersonalMarks(const EmbyMediaItem& updated) {
    // The catalog's next summary is decoded with the kept marks: left as they were, the work came
    // back with its old mark until the next reading of the member's marks (up to ten minutes).
    // The toggle's answer is newer than every reading asked before it lands, which then leave it.
    const MobileHybridUserFlags marks{updated.isFavorite, updated.isPlayed};
    hybridCatalog.markTicks[updated.id] = askCatalogMarks();
    if (hybridCatalog.snapshot || hybridCatalog.flags.contains(updated.id)) hybridCatalog.flags[updated.id] = marks;
    carryMarksIntoHeldLists([&](const EmbyMediaItem& item) { return item.id == updated.id ? &marks : nullptr; });
}

void EmbyModel::carryMarksIntoHeldLists(
    const std::function<const MobileHybridUserFlags*(const EmbyMediaItem&)>& marksOf) {
    // A copy of `list` with the marks carried, or nothing when every item already has its marks.
    auto carried = [&](const std::vector<EmbyMediaItem>& list) -> std::optional<std::vector<EmbyMediaItem>> {
        const auto stale = [&](const EmbyMediaItem& item) {
            const MobileHybridUserFlags* marks = marksOf(item);
            return marks && (item.isFavorite != marks->favorite || item.isPlayed != marks->played ||
                             item.personalStateKnown != true);
        };
        if (std::none_of(list.begin(), list.end(), stale)) return std::nullopt;
        std::vector<EmbyMediaItem> out = list;
        for (auto& item : out) {
            const MobileHybridUserFlags* marks = marksOf(item);
            if (!marks) continue;
            item.isFavorite = marks->favorite;
            item.isPlayed = marks->played;
            item.personalStateKnown = true;
        }
        return out;
    };
    EmbyItemLists lists = *libraryItemsByID;
    bool listsChanged = false;
    for (auto& [id, list] : lists) {
        if (auto changed = carried(list.items())) {
            list = EmbyItemList(std::move(*changed));
            listsChanged = true;
        }
    }
    if (listsChanged) setLibraryItemsByID(std::move(lists));
    if (auto changed = carried(items->items())) {
        // Not setItems(): a fill on its way stays the fill of the current choice.
        items = EmbyItemList(std::move(*changed));
        invalidateGridLists();
    }
    if (auto changed = carried(*searchResults)) setSearchResults(std::move(*changed));
}

Task<void> EmbyModel::toggleFavorite(EmbyMediaItem item) {
    auto self = shared_from_this();
    auto active = activeSession();
    if (!active) {
        noticeMessage = std::string("演示：收藏状态已切换");
        co_return;
    }
    const EmbySession asked = *active;
    detailBusy = true;
    // A result lands only on the page and account that asked: the detail item still shows the
    // toggled item and the active session is unchanged.
    auto stillAsked = [&] {
        return isCurrent(asked) && *detailItem && (*detailItem)->id == item.id && !platform::isCancelled();
    };
    std::exception_ptr failure;
    try {
        co_await client_->setFavorite(asked, item.id, !item.isFavorite);
        EmbyMediaItem updated = co_await client_->item(asked, item.id);
        if (isCurrent(asked) && !platform::isCancelled()) carryPersonalMarks(updated);
        if (stillAsked()) setDetailItem(std::move(updated));
        const std::uint64_t favoritesAsked = askFavorites();
        std::vector<EmbyMediaItem> favoriteList = co_await fetchFavorites(asked);
        if (isCurrent(asked) && !platform::isCancelled()) {
            takeFavorites(std::move(favoriteList), favoritesAsked);
            persistLibrarySnapshot(asked);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) showFailure(failure);
    detailBusy = false;
}

Task<void> EmbyModel::togglePlayed(EmbyMediaItem item) {
    auto self = shared_from_this();
    auto active = activeSession();
    if (!active) {
        noticeMessage = std::string("演示：已看状态已切换");
        co_return;
    }
    const EmbySession asked = *active;
    detailBusy = true;
    std::exception_ptr failure;
    try {
        co_await client_->setPlayed(asked, item.id, !item.isPlayed);
        EmbyMediaItem updated = co_await client_->item(asked, item.id);
        if (isCurrent(asked) && !platform::isCancelled()) carryPersonalMarks(updated);
        if (isCurrent(asked) && *detailItem && (*detailItem)->id == item.id && !platform::isCancelled()) {
            setDetailItem(std::move(updated));
            persistLibrarySnapshot(asked);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) showFailure(failure);
    detailBusy = false;
}

Task<void> EmbyModel::selectLibrary(std::string id) {
    auto self = shared_from_this();
    cancelSearch();
    setSearchQuery(std::string());
    cancelWatchRefresh();
    ++itemsFill_;  // a fill of an earlier choice still gathering publishes nothing now
    if (id == recentlyAddedLibraryID) {
        co_await fillItems(id);
        invalidateGridLists();
        busy = false;
        co_return;
    }
    auto active = activeSession();
    if (!active) co_return;
    selectedLibraryID = id;
    if (id == classifiedSeriesLibraryID) {
        setSearchResults({});
        defaults_->setString(libraryIDKey, id);
        co_await fillItems(id);
        invalidateGridLists();
        invalidateDerivedLists("grid");
        busy = false;
        co_return;
    }
    setItems({});
    invalidateGridLists();
    setSearchResults({});
    invalidateDerivedLists("grid");
    defaults_->setString(libraryIDKey, id);
    busy = true;
    errorMessage = std::nullopt;
    std::exception_ptr failure;
    try {
        co_await loadLibraryItems(*active, id);
        persistLibrarySnapshot(*active);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) showFailure(failure);  // a cancelled load stays silent
    busy = false;
}

namespace {

// Whether the item's type is `lower` (ASCII letters), in any case.
bool typeIs(std::string_view type, std::string_view lower) {
    if (type.size() != lower.size()) return false;
    for (std::size_t i = 0; i < type.size(); ++i) {
        const char c = type[i] >= 'A' && type[i] <= 'Z' ? static_cast<char>(type[i] - 'A' + 'a') : type[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// Whether the catalog shows the item in a TV library (one of the "tvshows" kind or whose name
// holds "剧集"): such an item is no loose episode even when its name reads like one.
bool displayedInTVLibrary(const EmbyMediaItem& item, const std::vector<EmbyLibrary>& libraries) {
    if (!item.catalogIdentity || !item.catalogIdentity->displayLibraryID) return false;
    for (const auto& library : libraries) {
        if (library.id != *item.catalogIdentity->displayLibraryID) continue;
        return library.collectionType == "tvshows" || library.name.find("剧集") != std::string::npos;
    }
    return false;
}

// A loose episode: a film or video that reads as an episode and that no TV library shows. It
// belongs to the classified-series library and to no other.
bool isClassifiedCandidate(const EmbyMediaItem& item, const std::vector<EmbyLibrary>& libraries) {
    if (!typeIs(item.type, "movie") && !typeIs(item.type, "video")) return false;
    return EmbyEpisodeClassifier::identity(item) && !displayedInTVLibrary(item, libraries);
}

// What the classified series are found from, read once per held item (the model keeps them where
// they are while this lives): the loose episodes and the series entries no TV library shows, in
// the order they are held, and per library whether each item is a loose episode.
struct ClassifiedSeriesGathering {
    struct Kept {
        const EmbyMediaItem* item;
        bool loose;
    };
    std::vector<Kept> kept;
    std::unordered_set<std::string_view> seenIDs, candidateIDs;
    std::unordered_set<std::string> candidateKeys;
    std::map<std::string, std::vector<bool>> looseEpisodes;

    void add(const std::string& libraryID, const EmbyMediaItem& item, const std::vector<EmbyLibrary>& libraries) {
        const bool loose = isClassifiedCandidate(item, libraries);
        looseEpisodes[libraryID].push_back(loose);
        if (!seenIDs.insert(item.id).second) return;
        if (loose) {
            candidateKeys.insert(item.groupKey());
            candidateIDs.insert(item.id);
            kept.push_back({&item, true});
        } else if (typeIs(item.type, "series") && !displayedInTVLibrary(item, libraries)) {
            kept.push_back({&item, false});
        }
    }

    // The loose episodes and the series entries of their works that no TV library shows, whole
    // groups at a time, each group holding at least one loose episode.
    std::vector<EmbyMediaItem> series() const {
        std::vector<EmbyMediaItem> members;
        for (const Kept& entry : kept) {
            if (entry.loose || candidateKeys.contains(entry.item->groupKey())) members.push_back(*entry.item);
        }
        std::vector<EmbyMediaItem> result;
        for (const auto& group : EmbyMediaGroup::groups(members)) {
            const bool holdsCandidate = std::any_of(group.items.begin(), group.items.end(),
                                                    [&](const EmbyMediaItem& item) {
                                                        return candidateIDs.contains(item.id);
                                                    });
            if (holdsCandidate) result.insert(result.end(), group.items.begin(), group.items.end());
        }
        return result;
    }
};

}  // namespace

std::optional<std::size_t> EmbyModel::appendLibraryItems(const std::string& libraryID, std::size_t from,
                                                         std::size_t count, std::vector<EmbyMediaItem>& into) {
    // A grid invalidation between two slices empties the cache; the series found stay valid.
    if (libraryID == classifiedSeriesLibraryID && !classifiedSeriesCache) reuseClassifiedSeries();
    if (libraryID == classifiedSeriesLibraryID && classifiedSeriesCache) {
        const auto& found = *classifiedSeriesCache;
        const std::size_t end = std::min(found.size(), from + count);
        if (from < end)
            into.insert(into.end(), found.begin() + static_cast<std::ptrdiff_t>(from),
                        found.begin() + static_cast<std::ptrdiff_t>(end));
        if (end >= found.size()) return std::nullopt;
        return end;
    }
    if (libraryID == recentlyAddedLibraryID || libraryID == classifiedSeriesLibraryID) {
        // Lists of lists the model keeps whole: taken at once.
        if (from > 0) return std::nullopt;
        std::vector<EmbyMediaItem> all = libraryItems(libraryID);
        into.insert(into.end(), std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
        return std::nullopt;
    }
    auto found = libraryItemsByID->find(libraryID);
    if (found == libraryItemsByID->end()) return std::nullopt;
    const auto& held = found->second;
    const std::size_t end = std::min(held.size(), from + count);
    const std::vector<bool>* loose = looseEpisodeMarks(libraryID);
    if (loose && loose->size() != held.size()) loose = nullptr;
    for (std::size_t i = from; i < end; ++i) {
        if (!(loose ? (*loose)[i] : isClassifiedCandidate(held[i], *libraries))) into.push_back(held[i]);
    }
    if (end >= held.size()) return std::nullopt;
    return end;
}

Task<void> EmbyModel::fillItems(std::string libraryID, bool everyItem) {
    constexpr std::size_t slice = 1000;
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    const std::uint64_t fill = ++itemsFill_;
    auto stillWanted = [&](const std::shared_ptr<EmbyModel>& model) { return model && model->itemsFill_ == fill; };
    for (;;) {
        // The recently added list is every home library's items but its own, in home order, the
        // classified series among them: those are found (in slices) before anything is gathered.
        const bool classified = libraryID == recentlyAddedLibraryID || libraryID == classifiedSeriesLibraryID;
        for (bool found = !classified; !found;) {
            auto model = weak.lock();
            if (!stillWanted(model)) co_return;
            model->prepareClassifiedSeries();  // at once when the series found stay valid
            found = model->classifiedSeriesCache.has_value();
            if (found) break;
            model.reset();
            co_await platform::yieldToExecutor();
        }
        std::size_t generation = 0;
        std::vector<std::string> sources;
        {
            auto model = weak.lock();
            if (!stillWanted(model)) co_return;
            generation = model->browserDerived.catalogGeneration;
            sources = model->sourceLibraryIDs(libraryID);
        }
        std::vector<EmbyMediaItem> gathered;
        if (auto model = weak.lock()) gathered.reserve(model->heldItemCount(sources));
        bool current = true;
        for (const auto& source : sources) {
            std::optional<std::size_t> next = 0;
            while (next && current) {
                {
                    auto model = weak.lock();
                    if (!stillWanted(model)) co_return;
                    if (model->browserDerived.catalogGeneration != generation) {
                        current = false;
                        break;
                    }
                    if (everyItem) {
                        auto held = model->libraryItemsByID->find(source);
                        if (held == model->libraryItemsByID->end()) break;
                        const auto& list = held->second;
                        const std::size_t end = std::min(list.size(), *next + slice);
                        gathered.insert(gathered.end(), list.begin() + static_cast<std::ptrdiff_t>(*next),
                                        list.begin() + static_cast<std::ptrdiff_t>(end));
                        next = end < list.size() ? std::optional<std::size_t>(end) : std::nullopt;
                    } else {
                        next = model->appendLibraryItems(source, *next, slice, gathered);
                    }
                }
                co_await platform::yieldToExecutor();
            }
            if (!current) break;
        }
        auto model = weak.lock();
        if (!stillWanted(model)) co_return;
        if (current && model->browserDerived.catalogGeneration == generation) {
            model->setItems(std::move(gathered));
            co_return;
        }
        // The held lists changed meanwhile: gathered again from the new ones.
    }
}

std::size_t EmbyModel::heldItemCount(const std::vector<std::string>& libraryIDs) const {
    std::size_t count = 0;
    for (const auto& id : libraryIDs) {
        if (auto held = libraryItemsByID->find(id); held != libraryItemsByID->end()) count += held->second.size();
    }
    return count;
}

std::vector<EmbyMediaItem> EmbyModel::libraryItems(const std::string& libraryID) {
    if (libraryID == recentlyAddedLibraryID) return recentlyAddedItems();
    if (libraryID == classifiedSeriesLibraryID) return EmbyEpisodeClassifier::classifyLibrary(*this);
    auto found = libraryItemsByID->find(libraryID);
    if (found == libraryItemsByID->end()) return {};
    const auto& held = found->second;
    const std::vector<bool>* loose = looseEpisodeMarks(libraryID);
    if (loose && loose->size() != held.size()) loose = nullptr;
    std::vector<EmbyMediaItem> items;
    items.reserve(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (!(loose ? (*loose)[i] : isClassifiedCandidate(held[i], *libraries))) items.push_back(held[i]);
    }
    return items;
}

void EmbyModel::prepareClassifiedSeries() {
    if (classifiedSeriesCache || classifyingSeries_ || reuseClassifiedSeries()) return;
    classifyingSeries_ = true;
    platform::spawn(*executor_, classifySeriesInSlices(weak_from_this()));
}

// classifyLibrary() a slice of the items at a time: the candidates are recognised between other
// jobs of the main executor; the items stay where the model holds them (a change of the libraries
// moves the derived lists' generation, and the search starts again).
Task<void> EmbyModel::classifySeriesInSlices(std::weak_ptr<EmbyModel> weak) {
    constexpr std::size_t slice = 500;
    for (;;) {
        std::size_t generation = 0;
        std::vector<std::string> ids;
        {
            auto model = weak.lock();
            if (!model) co_return;
            if (model->classifiedSeriesCache || model->reuseClassifiedSeries()) {
                model->classifyingSeries_ = false;
                co_return;
            }
            generation = model->browserDerived.catalogGeneration;
            for (const auto& library : *model->libraries) {
                if (!model->libraryPreferences->hidden.contains(library.id)) ids.push_back(library.id);
            }
        }
        ClassifiedSeriesGathering gathering;
        bool current = true;
        // The executor's other jobs run after each slice's worth of items, not after each library:
        // forty small libraries would otherwise wait forty turns of a busy executor.
        std::size_t sinceYield = 0;
        for (const auto& id : ids) {
            for (std::size_t from = 0; current;) {
                auto model = weak.lock();
                if (!model) co_return;
                if (model->browserDerived.catalogGeneration != generation) {
                    current = false;
                    break;
                }
                auto found = model->libraryItemsByID->find(id);
                if (found == model->libraryItemsByID->end()) break;
                const auto& held = found->second;
                const std::size_t end = std::min(held.size(), from + slice);
                for (std::size_t i = from; i < end; ++i) gathering.add(id, held[i], *model->libraries);
                sinceYield += std::max<std::size_t>(1, end - from);
                from = end;
                const bool more = end < held.size();
                model.reset();
                if (sinceYield >= slice) {
                    sinceYield = 0;
                    co_await platform::yieldToExecutor();
                }
                if (!more) break;
            }
            if (!current) break;
        }
        auto model = weak.lock();
        if (!model) co_return;
        if (!current || model->browserDerived.catalogGeneration != generation) continue;
        if (model->classifiedSeriesCache) {
            model->classifyingSeries_ = false;
            co_return;
        }
        model->keepClassifiedSeries(gathering.series(), std::move(gathering.looseEpisodes));
        model->classifyingSeries_ = false;
        model->preparedLists = *model->preparedLists + 1;
        co_return;
    }
}

std::vector<EmbyMediaItem> EmbyEpisodeClassifier::classifyLibrary(EmbyModel& model) {
    if (model.classifiedSeriesCache || model.reuseClassifiedSeries()) return *model.classifiedSeriesCache;
    const std::vector<EmbyLibrary>& libraries = *model.libraries;
    ClassifiedSeriesGathering gathering;
    for (const auto& library : libraries) {
        if (model.libraryPreferences->hidden.contains(library.id)) continue;
        auto found = model.libraryItemsByID->find(library.id);
        if (found == model.libraryItemsByID->end()) continue;
        for (const auto& item : found->second) gathering.add(library.id, item, libraries);
    }
    model.keepClassifiedSeries(gathering.series(), std::move(gathering.looseEpisodes));
    return *model.classifiedSeriesCache;
}

bool EmbyModel::reuseClassifiedSeries() {
    if (!classifiedSeriesFound_ || classifiedSeriesFound_->catalogGeneration != browserDerived.catalogGeneration)
        return false;
    classifiedSeriesCache = classifiedSeriesFound_->series;
    return true;
}

void EmbyModel::keepClassifiedSeries(std::vector<EmbyMediaItem> found,
                                     std::map<std::string, std::vector<bool>> looseEpisodes) {
    classifiedSeriesFound_ = ClassifiedSeriesFound{browserDerived.catalogGeneration, found, std::move(looseEpisodes)};
    classifiedSeriesCache = std::move(found);
}

const std::vector<bool>* EmbyModel::looseEpisodeMarks(const std::string& libraryID) const {
    if (!classifiedSeriesFound_ || classifiedSeriesFound_->catalogGeneration != browserDerived.catalogGeneration)
        return nullptr;
    auto found = classifiedSeriesFound_->looseEpisodes.find(libraryID);
    return found == classifiedSeriesFound_->looseEpisodes.end() ? nullptr : &found->second;
}

}  // namespace varnu
