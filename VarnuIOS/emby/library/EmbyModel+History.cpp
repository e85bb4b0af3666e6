// The Emby model's playback source and watch history: recording positions, the stored history
// and removal times of an account, removing a work from the history and the continue-watching
// selection.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbyImageToken.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using platform::JSON;
using platform::Task;

// Picks the source a title plays from and keeps the watch history in step with the defaults store.
// A recorded position moves its title to the front of the history, which is saved and then queued
// for the cloud. Finished and removed titles leave a removal time instead, which is handed to the
// merge when the history is next loaded. History and removal times are stored apart, so a change
// to a title's place usually touches both. Coroutines hold the model while suspended, and
// continuePlaybackSelection rechecks the session before it answers.
std::string EmbyModel::historyKey(const EmbySession& forSession) {
    return "varnu.emby.resume-history." + platform::lowercased(forSession.serverURL) + "|" + forSession.userID;
}

// Adds the device ID and a suffix to the account's key, so the removal times are kept per device
// while the history list itself is keyed by server and user only.
std::string EmbyModel::resumeHistoryKey(const EmbySession& forSession, std::string_view suffix) {
    return historyKey(forSession) + "." + forSession.deviceID + "." + std::string(suffix);
}

Task<EmbyPlaybackSource> EmbyModel::playbackSource(EmbyMediaItem item, bool withoutDirectPlay, bool fullProfile) {
    // Keeps the model alive across the suspensions below, since the coroutine goes on using its
    // members after each one.
    auto self = shared_from_this();
    auto active = activeSession();
    if (!active) throw ZeroRerid::message("请先连接 Emby");
    // The form in which the item is played: a film, video or series that classification places in
    // a series, or an item of an inferred series, as an episode of that series.
    EmbyMediaItem played = EmbyEpisodeClassifier::seriesTarget(item);
    // An episode's series is known before its source is chosen, so the player opened on it (from
    // a continue-watching card as from a detail page) has its episodes and next episode at once.
    if (played.isEpisode()) co_await extensions_->loadInferredSeriesCatalog(*this, played, *active);
    EmbyPlaybackSource source = co_await client_->playbackSource(*active, played, withoutDirectPlay, fullProfile,
                                                                 std::nullopt, true);
    // The remembered version is looked up for the form being played, so a film read as an episode
    // uses the memory of that episode.
    source = applyRememberedVersion(source, played);
    discIndexStatus = std::string("原盘使用 Emby 直链");
    source = source.applyingDiscIndex(std::nullopt);
    const EmbyPlayerPreferences normalized = preferences->normalized();
    // Without local precaching, or when the remote side does not allow it, the player gets the
    // server's source directly and no gateway is involved.
    if (!normalized.localPrecacheEnabled || !localPrecacheState->remoteAllowed) co_return source;
    std::map<std::string, std::string> headers{{"User-Agent", std::string(EmbyClient::userAgent)}};
    // The member's credentials belong to the server: a stream the server's answer places on
    // another origin is fetched without them, as its address carries no token either.
    const auto streamURL = platform::URL::parse(source.url);
    const auto serverURL = platform::URL::parse(active->serverURL);
    // Both addresses must parse and share an origin before the token is attached. Otherwise the
    // gateway fetches with the user agent alone.
    if (*session && streamURL && serverURL && streamURL->isSameOrigin(*serverURL)) {
        const EmbySession& s = **session;
        headers["Accept"] = "*/*";
        headers["X-Emby-Token"] = s.accessToken;
        headers["X-Emby-Authorization"] = client_->embyAuthorizationHeader(&s);
    }
    EmbyPlaybackSource routed = co_await extensions_->gatewaySource(*this, source, played,
                                                                    normalized.localPrecacheSizeMB, std::move(headers),
                                                                    20.0);
    co_return routed;
}

// Routes a source through the gateway without looking at the precache preferences or building any
// headers. The caller decides both, including whether credentials may go along.
Task<EmbyPlaybackSource> EmbyModel::localGatewaySource(EmbyPlaybackSource source, EmbyMediaItem item,
                                                       std::int64_t capacityMB,
                                                       std::map<std::string, std::string> headers,
                                                       double probeTimeout) {
    auto self = shared_from_this();
    EmbyPlaybackSource routed = co_await extensions_->gatewaySource(*this, std::move(source), std::move(item),
                                                                    capacityMB, std::move(headers), probeTimeout);
    co_return routed;
}

void EmbyModel::prefetchLocalGatewayStream(const std::string& gatewayURL, std::int64_t megabytes) {
    extensions_->prefetchLocalPlaybackStream(*this, gatewayURL, megabytes);
}

std::vector<std::pair<double, double>> EmbyModel::localCachedSegments(const std::string& url,
                                                                      std::optional<double> progress) {
    return extensions_->cachedPlaybackSegments(*this, url, progress);
}

void EmbyModel::refreshLocalPrecacheCounters() {
    // The counts come in a fixed order: stored, served from the cache, fetched from upstream. When
    // there are none, all three counters go back to zero.
    const auto counts = extensions_->localPlaybackCacheCounts(*this);
    const std::int64_t stored = counts ? (*counts)[0] : 0;
    const std::int64_t served = counts ? (*counts)[1] : 0;
    const std::int64_t fetched = counts ? (*counts)[2] : 0;
    localPrecacheState.modify([&](EmbyLocalPrecacheState& state) { state.storedBytes = stored; });
    localPrecacheState.modify([&](EmbyLocalPrecacheState& state) { state.cacheReadBytes = served; });
    localPrecacheState.modify([&](EmbyLocalPrecacheState& state) { state.upstreamReadBytes = fetched; });
}

Task<void> EmbyModel::loadInferredSeriesCatalog(EmbyMediaItem item) {
    auto self = shared_from_this();
    const auto active = activeSession();
    // Without a session this quietly does nothing, where playbackSource throws a message.
    if (!active) co_return;
    co_await extensions_->loadInferredSeriesCatalog(*this, std::move(item), *active);
}

// Replaces the title's entry instead of updating it, so a title is listed once and the most
// recently watched one stands first. The removal time is set or cleared in the same call, so that
// it agrees with the list.
void EmbyModel::recordPlaybackPosition(const EmbyMediaItem& item, std::int64_t positionMilliseconds,
                                       std::int64_t durationMilliseconds) {
    // Less than ten seconds of playback leaves the history as it was, including an older entry of
    // the same title. A duration of zero is accepted.
    if (positionMilliseconds < 10000 || durationMilliseconds < 0) return;
    const std::int64_t time = static_cast<std::int64_t>(now().timeIntervalSince1970() * 1000.0);
    history.modify(
        [&](auto& list) { std::erase_if(list, [&](const EmbyHistoryEntry& e) { return e.item.id == item.id; }); });
    historyDidChange();
    // At 95 percent a title counts as watched: 5,700,000 of 6,000,000 ms is finished, 5,690,000 is
    // not. A zero duration never counts as finished, and testing it first avoids dividing by zero.
    const bool finished = durationMilliseconds > 0 &&
                          static_cast<double>(positionMilliseconds) / static_cast<double>(durationMilliseconds) >= 0.95;
    if (finished) {
        // The entry is already out of the list; the stored time records that it left, so a later
        // load can weigh older copies against it.
        updateResumeRemoval(item.id, time);
        saveHistory();
        return;
    }
    // Watching a title again cancels its earlier removal, which would otherwise still be on record
    // at the next load.
    updateResumeRemoval(item.id, std::nullopt);
    EmbyHistoryEntry entry{item, positionMilliseconds, durationMilliseconds, time, true};
    history.modify([&](auto& list) { list.insert(list.begin(), entry); });
    historyDidChange();
    // New entries go in at the front, so shrinking the list drops those at the back.
    if (history->size() > historyLimit) {
        history.modify([&](auto& list) { list.resize(historyLimit); });
        historyDidChange();
    }
    // Saving comes before the session check, so positions recorded without a session are stored
    // too, under the key saveHistory uses for that case.
    saveHistory();
    if (!*session) return;
    const EmbySession published = **session;
    queueCloudResume(entry, published);
    // The job holds only a weak reference, so waiting for its turn does not keep the model alive.
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    const std::int64_t uid = portalUID;
    platform::spawn(*executor_, [weak, published, uid]() -> Task<void> {
        auto model = weak.lock();
        // The portal account may have changed between queueing and running; the job then leaves
        // without syncing.
        if (!model || model->portalUID != uid) co_return;
        (void)co_await model->syncResumeToCloud(published);
    });
}

// Rewrites the whole list each time, in its current order. Callers therefore finish their changes
// to the history first.
void EmbyModel::saveHistory() {
    auto active = activeSession();
    const std::string key = active ? historyKey(*active) : std::string(historyKeyWithoutSession);
    JSON list = JSON::array();
    for (const auto& entry : *history) list.push_back(entry.toJSON());
    defaults_->setData(key, platform::dataFromString(list.dump()));
}

void EmbyModel::applyHistory(std::vector<EmbyHistoryEntry> entries) {
    // Each entry shows its item as the catalog does (a loose episode as an episode of its series).
    for (auto& entry : entries) entry = normalizedHistoryEntry(entry);
    setHistory(std::move(entries));
}

void EmbyModel::loadResumeHistory(const EmbySession& forSession) {
    std::vector<EmbyHistoryEntry> entries;
    if (auto data = defaults_->dataForKey(historyKey(forSession))) {
        // Parsing with exceptions turned off gives a discarded value for malformed text. That is
        // not an array, so the history comes out empty and nothing is thrown.
        JSON list = JSON::parse(data->begin(), data->end(), nullptr, false);
        if (list.is_array()) {
            for (const auto& element : list) {
                auto entry = EmbyHistoryEntry::fromJSON(element);
                // One unreadable entry discards the whole list, including the entries already
                // read, so a partial history is never applied.
                if (!entry) {
                    entries.clear();
                    break;
                }
                // Stored without the access token: the images of its own server get it back.
                entry->item = addingAccessTokens(std::move(entry->item), forSession);
                entries.push_back(std::move(*entry));
            }
        }
    }
    // Runs even when nothing was stored, so the history on show is replaced and does not linger
    // from another account.
    applyHistory(mergeResumeEntries(entries, {}, resumeRemovals(forSession)));
}

std::map<std::string, std::int64_t> EmbyModel::resumeRemovals(const EmbySession& forSession) const {
    std::map<std::string, std::int64_t> removals;
    auto data = defaults_->dataForKey(resumeHistoryKey(forSession, "removals"));
    if (!data) return removals;
    JSON object = JSON::parse(data->begin(), data->end(), nullptr, false);
    if (!object.is_object()) return removals;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Here a value that is not an integer is skipped on its own and the other removal times
        // survive, unlike the all-or-nothing reading of the history.
        if (it.value().is_number_integer()) removals[it.key()] = it.value().get<std::int64_t>();
    }
    return removals;
}

// A given time records the removal and nullopt erases it. The whole map is read, changed and
// written back, and without an active session nothing happens.
void EmbyModel::updateResumeRemoval(const std::string& itemID, std::optional<std::int64_t> removedAt) {
    auto active = activeSession();
    if (!active) return;
    auto removals = resumeRemovals(*active);
    if (removedAt) removals[itemID] = *removedAt;
    else removals.erase(itemID);
    JSON object = JSON::object();
    for (const auto& [id, time] : removals) object[id] = time;
    defaults_->setData(resumeHistoryKey(*active, "removals"), platform::dataFromString(object.dump()));
}

// Removes the entry's whole work, not just the one item: if episodes "e1" and "e2" fall into one
// group, removing either takes both out of the history.
void EmbyModel::removeHistory(const EmbyHistoryEntry& entry) {
    std::vector<EmbyMediaItem> historyItems;
    for (const auto& e : *history) historyItems.push_back(e.item);
    std::vector<std::string> ids;
    for (const auto& group : EmbyMediaGroup::groups(historyItems)) {
        if (std::none_of(group.items.begin(), group.items.end(),
                         [&](const EmbyMediaItem& i) { return i.id == entry.item.id; }))
            continue;
        for (const auto& member : group.items) {
            // The same ID can occur more than once in a group; each is collected once, so its
            // removal time is written once.
            if (std::find(ids.begin(), ids.end(), member.id) == ids.end()) ids.push_back(member.id);
        }
        break;
    }
    // An entry that is no longer in the history matches no group. Its own ID is still used, so the
    // removal gets recorded.
    if (ids.empty()) ids.push_back(entry.item.id);
    // Taken once, so every member of the work carries the same removal time.
    const std::int64_t time = static_cast<std::int64_t>(now().timeIntervalSince1970() * 1000.0);
    if (*session) {
        for (const auto& id : ids) updateResumeRemoval(id, time);
    }
    std::vector<EmbyHistoryEntry> kept;
    for (const auto& e : *history) {
        if (std::find(ids.begin(), ids.end(), e.item.id) == ids.end()) kept.push_back(e);
    }
    applyHistory(std::move(kept));
    saveHistory();
}

// Tries the remembered version first, then the client's pick of an episode, and finally the item
// itself. Once a session exists, a failed pick alone does not leave the caller without something
// to play.
Task<std::optional<EmbyContinuePlaybackSelection>> EmbyModel::continuePlaybackSelection(EmbyHistoryEntry entry) {
    auto self = shared_from_this();
    auto asked = activeSession();
    if (!asked) co_return std::nullopt;
    // The entry as the watch screens show it: its item the loaded copy, in episode form when it
    // belongs to a series, whatever the libraries held when the entry was published.
    const EmbyHistoryEntry shown = normalizedHistoryEntry(entry);
    const EmbyMediaItem target = shown.item;
    std::optional<EmbyMediaItem> resolved;
    // The remembered version of the title first, when it still resolves to that version.
    if (*session) {
        if (auto remembered = EmbyRememberedVersion::load(target, **session, *defaults_)) {
            EmbyMediaItem playable = co_await playableItem(target);
            // The playable item counts if it is the remembered item or belongs to the same series.
            // The check for an empty series ID keeps two items without a series from matching each
            // other.
            if (playable.id == remembered->itemID ||
                (!remembered->seriesID.empty() && remembered->seriesID == playable.seriesID))
                resolved = std::move(playable);
        }
    }
    if (!resolved) {
        try {
            resolved = co_await client_->pureEpisode(*asked, target, *history, *libraries, *libraryItemsByID, 8.0);
        } catch (...) {
            // Every failure falls back to the shown item, a cancellation among them, which is why
            // cancellation is tested separately below.
            resolved = target;
        }
    }
    if (platform::isCancelled()) co_return std::nullopt;
    // The account may have changed during the waits above, and a selection made for the earlier
    // one must not be played.
    if (!isCurrent(*asked)) co_return std::nullopt;
    // A negative stored position starts from the beginning: -500 becomes 0, while 90000 stays as
    // it is.
    co_return EmbyContinuePlaybackSelection{*resolved, std::max<std::int64_t>(0, shown.positionMilliseconds)};
}

}  // namespace varnu
