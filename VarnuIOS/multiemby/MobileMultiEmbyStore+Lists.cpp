// The lists that span all servers: favourites, continue-watching rows, the recent and watched
// episodes, and the follow-up reminders, each item tagged with its server, the community's first.
#include "VarnuIOS/multiemby/MobileEmbyMerges.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"

namespace varnu {

// Joins the community model's live favourites with those in each account's snapshot. The builders
// below share this walk: no account (nullopt) marks the community's items, then the accounts
// follow in stored order, looked up in snapshots by id. Favourites and resume rows are also kept
// in merged_ and handed out as shared lists, which watchMergedOf ties to one model.
// followReminders draws on those two lists and on the uncached recent and watched ones.
std::vector<MobileEmbySource> MobileMultiEmbyStore::favoriteSources(EmbyModel& nativeModel) const {
    std::vector<MobileEmbySource> result;
    for (const auto& item : *nativeModel.favorites) result.push_back(MobileEmbySource{std::nullopt, item});
    for (const auto& account : *accounts) {
        auto snapshot = snapshots->find(account.id);
        // An account not loaded yet, or whose snapshot was dropped, adds nothing: with accounts A,
        // B, C and snapshots for A and C, the order is community, A, C.
        if (snapshot == snapshots->end()) continue;
        for (const auto& item : snapshot->second.favorites) result.push_back(MobileEmbySource{account, item});
    }
    return result;
}

std::vector<MobileEmbyResume> MobileMultiEmbyStore::resumeRows(EmbyModel& nativeModel) const {
    std::vector<MobileEmbyResume> raw;
    for (const auto& entry : *nativeModel.history)
        raw.push_back(MobileEmbyResume{MobileEmbySource{std::nullopt, entry.item}, entry, {}});
    for (const auto& account : *accounts) {
        auto snapshot = snapshots->find(account.id);
        if (snapshot == snapshots->end()) continue;
        for (const auto& entry : snapshot->second.history)
            raw.push_back(MobileEmbyResume{MobileEmbySource{account, entry.item}, entry, {}});
    }
    // The raw rows can hold the same title from several servers, so they go through the merge
    // before anyone sees them.
    return mergedEmbyResumeRows(raw);
}

bool MobileMultiEmbyStore::watchMergedOf(EmbyModel& nativeModel) const {
    // Locking first means a model that has died gives null, so a new model at the same address is
    // not taken for the old one.
    const auto held = mergedOf_.lock();
    if (held && held.get() == &nativeModel) return true;
    // Both lists and both subscriptions belong to the earlier model, so they go together before
    // the new one is watched.
    merged_ = MergedLists{};
    mergedWatchers_.clear();
    mergedOf_ = nativeModel.weak_from_this();
    if (mergedOf_.expired()) return false;  // a model no one shares: nothing tells that it lives on
    // Each watcher clears just the list built from its field; changes of accounts and snapshots
    // are handled by the watchers set up in the constructor.
    mergedWatchers_.push_back(nativeModel.favorites.sink([this](const auto&) { merged_.favorites.reset(); }));
    mergedWatchers_.push_back(nativeModel.history.sink([this](const auto&) { merged_.resume.reset(); }));
    return true;
}

namespace {

// The list `slot` keeps while `kept` (made by `make` when it holds none), or a list of its own when
// nothing would tell the slot that its list went stale.
template <class T, class Make>
std::shared_ptr<const std::vector<T>> keptList(std::shared_ptr<const std::vector<T>>& slot, bool kept, Make make) {
    if (!kept) return std::make_shared<const std::vector<T>>(make());
    // Runs make once, then returns the same pointer until a watcher resets the slot. A page still
    // holding the earlier pointer keeps its list alive.
    if (!slot) slot = std::make_shared<const std::vector<T>>(make());
    return slot;
}

}  // namespace

std::shared_ptr<const std::vector<MobileEmbySource>> MobileMultiEmbyStore::sharedFavoriteSources(
    EmbyModel& nativeModel) const {
    // The slot is passed by reference, so a reset made inside watchMergedOf is seen whichever
    // argument is evaluated first.
    return keptList(merged_.favorites, watchMergedOf(nativeModel), [&] { return favoriteSources(nativeModel); });
}

std::shared_ptr<const std::vector<MobileEmbyResume>> MobileMultiEmbyStore::sharedResumeRows(
    EmbyModel& nativeModel) const {
    return keptList(merged_.resume, watchMergedOf(nativeModel), [&] { return resumeRows(nativeModel); });
}

// One walk for any item list of a Snapshot, chosen by member pointer. Unlike favoriteSources, it
// reads the community's items from the native snapshot, not from the live model.
std::vector<MobileEmbySource> MobileMultiEmbyStore::sources(std::vector<EmbyMediaItem> Snapshot::*list) const {
    std::vector<MobileEmbySource> result;
    for (const auto& item : (*native).*list) result.push_back(MobileEmbySource{std::nullopt, item});
    for (const auto& account : *accounts) {
        auto snapshot = snapshots->find(account.id);
        if (snapshot == snapshots->end()) continue;
        for (const auto& item : snapshot->second.*list) result.push_back(MobileEmbySource{account, item});
    }
    return result;
}

std::vector<std::pair<MobileEmbySource, std::int64_t>> MobileMultiEmbyStore::watchedSources() const {
    std::vector<std::pair<MobileEmbySource, std::int64_t>> result;
    auto add = [&](const Snapshot& snapshot, const std::optional<MobileEmbyAccount>& account) {
        for (const auto& item : snapshot.watchedEpisodes) {
            auto at = snapshot.watchedDates.find(item.id);
            // An episode without a recorded date is still listed, with 0 as its time.
            result.emplace_back(MobileEmbySource{account, item}, at == snapshot.watchedDates.end() ? 0 : at->second);
        }
    };
    add(*native, std::nullopt);
    for (const auto& account : *accounts) {
        auto snapshot = snapshots->find(account.id);
        if (snapshot != snapshots->end()) add(snapshot->second, account);
    }
    return result;
}

std::vector<MobileEmbyUpdate> MobileMultiEmbyStore::followReminders(EmbyModel& nativeModel) const {
    // The merged lists as the pages share them, not made again for the reminders.
    std::vector<std::pair<MobileEmbySource, std::int64_t>> resumed;
    for (const auto& row : *sharedResumeRows(nativeModel)) resumed.emplace_back(row.source, row.entry.lastPlayedAt);
    return embyFollowReminders(sources(&Snapshot::recentEpisodes), watchedSources(), resumed,
                               *sharedFavoriteSources(nativeModel));
}

}  // namespace varnu
