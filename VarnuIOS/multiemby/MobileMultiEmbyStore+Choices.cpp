// Where to browse, whether a browse target is still current, the same work on the other servers,
// the prepared copies of it that the player offers, and the end of the play sessions the member
// does not use.
#include <algorithm>
#include <set>

#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextCompare.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"
#include "VarnuIOS/model/emby/MobileEmbyPage.h"
#include "VarnuIOS/multiemby/MobileEmbyWorkIdentity.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"

namespace varnu {

using platform::Task;

namespace {

constexpr std::int64_t alternativeSearchLimit = 48;
constexpr std::size_t preparedAlternativeLimit = 10;
constexpr double preparationTimeout = 8;

using PreparedChoice = std::pair<MobileEmbyPlaybackChoice, MobileEmbyBrowseTarget>;

// Equal labels give false both ways, as the sorts need; being stable, they then keep such elements
// in the order they came.
bool labelOrder(const std::string& a, const std::string& b) {
    return platform::localizedStandardCompare(a, b) == platform::ComparisonResult::orderedAscending;
}

}  // namespace

// A shelf of an external account gives that account's target, or nothing when it has no session. A
// shelf without an account gives just the native server. No shelf at all gives the native server
// first, then the external accounts in the order of the account list.
std::vector<MobileEmbyBrowseTarget> MobileMultiEmbyStore::browseTargets(const std::optional<MobileEmbyShelf>& shelf,
                                                                        EmbyModel& nativeModel) const {
    // The recently-added shelf has a made-up library id that no server knows, so its targets carry
    // no library and cover the whole server.
    const std::optional<std::string> library = shelf && !shelf->recent ? std::optional<std::string>(shelf->library.id)
                                                                       : std::nullopt;
    std::vector<MobileEmbyBrowseTarget> external;
    for (const auto& account : *accounts) {
        // An account without a current session is left out, so each external target carries a
        // session to send requests with.
        if (auto session = currentSession(account.id))
            external.push_back(MobileEmbyBrowseTarget{account, *session, client_, library});
    }
    if (shelf && shelf->account) {
        std::vector<MobileEmbyBrowseTarget> own;
        for (auto& target : external) {
            if (target.account->id == shelf->account->id) own.push_back(std::move(target));
        }
        return own;
    }
    std::vector<MobileEmbyBrowseTarget> targets;
    if (auto active = nativeModel.activeSession())
        targets.push_back(MobileEmbyBrowseTarget{std::nullopt, *active, nativeModel.client(), library});
    if (shelf) return targets;
    for (auto& target : external) targets.push_back(std::move(target));
    return targets;
}

// The sessions are compared as a whole, not just the account's id: after a sign-in that yields a
// different session, a target made before it no longer matches, and results asked with it can be
// told apart.
bool MobileMultiEmbyStore::matches(const MobileEmbyBrowseTarget& target, EmbyModel& nativeModel) const {
    if (!target.account) {
        auto active = nativeModel.activeSession();
        return active && *active == target.session;
    }
    auto session = currentSession(target.account->id);
    return session && *session == target.session;
}

// Asks every other connected server at once for the title and keeps at most one match from each.
// The source's own server is left out by account, so a second copy on that server is not reported.
Task<std::vector<MobileEmbySource>> MobileMultiEmbyStore::alternatives(MobileEmbySource source,
                                                                       EmbyModel& nativeModel) {
    auto self = shared_from_this();
    std::string title = source.item.groupingTitle();
    // A film carries no series name, so its grouping title is empty unless the catalog knows the
    // work: it is looked for by its own name (an episode still needs its series' name).
    if (title.empty() && !source.item.isEpisode()) title = platform::trimmingWhitespaceAndNewlines(source.item.name);
    if (title.empty()) co_return std::vector<MobileEmbySource>{};
    std::vector<MobileEmbyBrowseTarget> targets;
    for (auto& target : browseTargets(std::nullopt, nativeModel)) {
        if (!isSameMobileEmbyServer(target.account, source.account)) targets.push_back(std::move(target));
    }
    std::vector<MobileEmbySource> found;
    co_await platform::withTaskGroup<std::optional<MobileEmbySource>>(
        platform::unboundedTaskGroup, [&](platform::TaskGroup<std::optional<MobileEmbySource>>& group) -> Task<void> {
            for (const auto& target : targets) {
                // The source and title are captured by reference, which holds because this
                // coroutine waits for the group before its frame ends. The target is copied into
                // each task.
                group.addTask([&source, &title, target]() -> Task<std::optional<MobileEmbySource>> {
                    try {
                        // One page from the start is all that is asked for: a match that the
                        // server ranks after the first 48 results is not found.
                        MobileEmbyPage page = co_await target.client->itemsPage(target.session, std::nullopt, title, 0,
                                                                                alternativeSearchLimit, false, false,
                                                                                false);
                        for (auto& item : page.items) {
                            MobileEmbySource candidate{target.account, std::move(item)};
                            if (isSameEmbyWork(source, candidate)) co_return candidate;
                        }
                    } catch (...) {
                    }
                    co_return std::nullopt;
                });
            }
            // Two optionals are nested here: an empty outer one means that all tasks are done and
            // ends the loop, an empty inner one is a server without a match and is passed over.
            while (auto result = co_await group.next()) {
                if (*result) found.push_back(std::move(**result));
            }
        });
    // Results arrive in the order the servers answer, so they are sorted by server label to give a
    // steady list. preparedChoices later cuts this list, which makes the order decide who is kept.
    std::stable_sort(found.begin(), found.end(), [](const MobileEmbySource& a, const MobileEmbySource& b) {
        return labelOrder(mobileEmbyServerLabel(a.account), mobileEmbyServerLabel(b.account));
    });
    co_return found;
}

// Turns one matching work into the versions its server can play. Each failure, from missing
// episode numbers to a refused playback request, gives an empty list and not an exception, so
// preparedChoices can run many of these side by side.
Task<std::vector<MobileEmbyPlaybackChoice>> MobileMultiEmbyStore::choicesOf(MobileEmbySource asked,
                                                                            MobileEmbySource alternative,
                                                                            MobileEmbyBrowseTarget target) {
    EmbyMediaItem toPlay = alternative.item;
    if (asked.item.isEpisode() && alternative.item.isContainerType()) {
        // An episode was asked for and the other server matched its series: its episode of the
        // same season and number.
        const auto wanted = embyEpisodeNumbers(asked.item);
        if (!wanted) co_return std::vector<MobileEmbyPlaybackChoice>{};
        std::vector<EmbySeason> seasons;
        try {
            seasons = co_await target.client->seasons(target.session, alternative.item.id);
        } catch (...) {
            co_return std::vector<MobileEmbyPlaybackChoice>{};
        }
        std::optional<EmbyMediaItem> episode;
        for (const auto& season : seasons) {
            for (const auto& candidate : season.episodes) {
                // Since wanted holds a value here, a candidate without readable numbers compares
                // unequal. For season 2, episode 5, the first listed candidate with those numbers
                // is taken and both loops stop.
                if (embyEpisodeNumbers(candidate) == wanted) {
                    episode = candidate;
                    break;
                }
            }
            if (episode) break;
        }
        if (!episode) co_return std::vector<MobileEmbyPlaybackChoice>{};
        toPlay = std::move(*episode);
    } else if (alternative.item.isContainerType()) {
        // A container that matched something other than an episode has no single item to play.
        co_return std::vector<MobileEmbyPlaybackChoice>{};
    }
    // Covers what the branches above let through: an episode entry found in a season could itself
    // be of a container type.
    if (toPlay.isContainerType()) co_return std::vector<MobileEmbyPlaybackChoice>{};

    std::optional<EmbyPlaybackSource> answer;
    try {
        answer = co_await target.client->playbackSource(target.session, toPlay, false, false, preparationTimeout);
    } catch (...) {
    }
    // An answer without a play session id or a media source id is not offered as a choice.
    if (!answer || answer->playSessionID.empty() || answer->mediaSourceID.empty())
        co_return std::vector<MobileEmbyPlaybackChoice>{};

    const MobileEmbySource media{target.account, toPlay};
    const std::string server = mobileEmbyServerLabel(target.account);
    std::vector<MobileEmbyPlaybackChoice> choices;
    // All variants come from the one answer, so several choices can rest on a single playback
    // request. A server labelled "Home" with variants "1080p" and "4K" gives "Home · 1080p" and
    // "Home · 4K"; without variants the label comes from the item's version.
    if (!answer->variants.empty()) {
        for (const auto& variant : answer->variants)
            choices.push_back(
                MobileEmbyPlaybackChoice{media, variant.playbackSource(*answer), server + " · " + variant.name});
    } else {
        choices.push_back(
            MobileEmbyPlaybackChoice{media, *answer, server + " · " + EmbyVersionLabelCache::versionLabel(toPlay)});
    }
    co_return choices;
}

// Each choice is returned with the target it was prepared on, so that playbackChoices can end an
// unwanted one with the same session and client, even if the account has gone by then.
Task<std::vector<PreparedChoice>> MobileMultiEmbyStore::preparedChoices(MobileEmbySource source,
                                                                        EmbyModel& nativeModel) {
    auto self = shared_from_this();
    std::vector<MobileEmbySource> found = co_await alternatives(source, nativeModel);
    // Stopping here costs nothing, as no playback has been requested yet. After the group below
    // has run, prepared choices must be returned so that the caller can end them.
    if (platform::isCancelled()) co_return std::vector<PreparedChoice>{};
    // The list is already sorted by label, so of 14 matching servers the first 10 by name are
    // prepared and the other 4 are not asked.
    if (found.size() > preparedAlternativeLimit) found.resize(preparedAlternativeLimit);
    std::vector<std::pair<MobileEmbySource, MobileEmbyBrowseTarget>> work;
    for (auto& alternative : found) {
        // The session and client come from the model lent for that account, not from the search
        // target. A server without a model or an active session is skipped, but still counted
        // towards the limit above.
        auto lent = model(alternative.account, nativeModel);
        if (!lent) continue;
        auto active = lent->activeSession();
        if (!active) continue;
        MobileEmbyBrowseTarget target{alternative.account, *active, lent->client(), std::nullopt};
        work.emplace_back(std::move(alternative), std::move(target));
    }
    std::vector<PreparedChoice> prepared;
    co_await platform::withTaskGroup<std::vector<PreparedChoice>>(
        platform::unboundedTaskGroup, [&](platform::TaskGroup<std::vector<PreparedChoice>>& group) -> Task<void> {
            for (const auto& entry : work) {
                group.addTask([self, &source, alternative = entry.first,
                               target = entry.second]() -> Task<std::vector<PreparedChoice>> {
                    std::vector<MobileEmbyPlaybackChoice> choices = co_await self->choicesOf(source, alternative,
                                                                                             target);
                    std::vector<PreparedChoice> paired;
                    for (auto& choice : choices) paired.emplace_back(std::move(choice), target);
                    co_return paired;
                });
            }
            while (auto list = co_await group.next()) {
                for (auto& entry : *list) prepared.push_back(std::move(entry));
            }
        });
    co_return prepared;
}

Task<std::vector<MobileEmbyPlaybackChoice>> MobileMultiEmbyStore::playbackChoices(MobileEmbySource source,
                                                                                  EmbyModel& nativeModel) {
    auto self = shared_from_this();
    std::vector<PreparedChoice> prepared = co_await preparedChoices(std::move(source), nativeModel);

    std::vector<MobileEmbyPlaybackChoice> kept;
    std::vector<std::pair<EmbyPlaybackSource, MobileEmbyBrowseTarget>> dropped;
    std::set<std::string> ids;
    // Read once, before the loop, so that one call either drops every choice for cancellation or
    // none. A cancelled call returns an empty list but still ends what it prepared.
    const bool cancelled = platform::isCancelled();
    for (auto& [choice, target] : prepared) {
        bool connected = false;
        // An account may have been removed, or the native session closed, while the servers were
        // preparing, so the connection is looked up again here.
        if (!choice.media.account) {
            connected = nativeModel.session->has_value();
        } else {
            connected = std::any_of(accounts->begin(), accounts->end(),
                                    [&](const MobileEmbyAccount& a) { return a.id == choice.media.account->id; });
        }
        // The insertion stands last on purpose: a choice dropped for another reason does not take
        // up its id. Of two choices with the same id the first is kept and the second is dropped.
        if (cancelled || !connected || !ids.insert(choice.id()).second) {
            dropped.emplace_back(choice.prepared, target);
            continue;
        }
        kept.push_back(std::move(choice));
    }
    // What was prepared and is not handed on is ended at once, on the server it was prepared on.
    endPlaySessions(dropped, kept);
    // This order is the one the player gets; the list came in the order the servers finished.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const MobileEmbyPlaybackChoice& a, const MobileEmbyPlaybackChoice& b) {
                         return labelOrder(a.label, b.label);
                     });
    co_return kept;
}

// Ends the play sessions of the choices not taken; kept is the id of the one being played, and
// without it all of them are ended. The kept choice is still passed on as held, because others may
// share its play session.
void MobileMultiEmbyStore::releasePlaybackChoices(const std::vector<MobileEmbyPlaybackChoice>& choices,
                                                  const std::optional<std::string>& kept, EmbyModel& nativeModel) {
    std::vector<MobileEmbyPlaybackChoice> held;
    std::vector<std::pair<EmbyPlaybackSource, MobileEmbyBrowseTarget>> ended;
    for (const auto& choice : choices) {
        if (kept && choice.id() == *kept) {
            held.push_back(choice);
            continue;
        }
        auto lent = model(choice.media.account, nativeModel);
        auto active = lent ? lent->activeSession() : std::nullopt;
        if (!active) continue;  // the server went; its sessions end with it
        ended.emplace_back(choice.prepared,
                           MobileEmbyBrowseTarget{choice.media.account, *active, lent->client(), std::nullopt});
    }
    endPlaySessions(ended, held);
}

// Releases each play session and live stream once, and none that a held choice still uses. Both
// callers pass the choices they keep in held; leaving one out could end the session that it plays
// from.
void MobileMultiEmbyStore::endPlaySessions(
    const std::vector<std::pair<EmbyPlaybackSource, MobileEmbyBrowseTarget>>& ended,
    const std::vector<MobileEmbyPlaybackChoice>& held) {
    std::set<std::string> heldSessions, heldStreams, doneSessions, doneStreams;
    for (const auto& choice : held) {
        // The server key is part of each entry because ids are compared across servers: the same
        // session id on two servers must count as two sessions.
        const std::string server = mobileEmbyServerKey(choice.media.account) + "|";
        if (!choice.prepared.playSessionID.empty()) heldSessions.insert(server + choice.prepared.playSessionID);
        if (!choice.prepared.liveStreamID.empty()) heldStreams.insert(server + choice.prepared.liveStreamID);
    }
    for (const auto& [source, target] : ended) {
        const std::string server = mobileEmbyServerKey(target.account) + "|";
        std::string playSession = source.playSessionID;
        std::string liveStream = source.liveStreamID;
        // Say three ended choices share one play session. If none is held, the first passes and
        // the other two are cleared here, so one request goes out; if a held choice shares it as
        // well, all three are cleared.
        if (playSession.empty() || heldSessions.contains(server + playSession) ||
            !doneSessions.insert(server + playSession).second)
            playSession.clear();
        // Streams are judged apart from sessions: a choice whose session is held can still have
        // its own live stream released, and the request then carries an empty session id.
        if (liveStream.empty() || heldStreams.contains(server + liveStream) ||
            !doneStreams.insert(server + liveStream).second)
            liveStream.clear();
        if (playSession.empty() && liveStream.empty()) continue;
        std::shared_ptr<EmbyClient> client = target.client;
        EmbySession session = target.session;
        // The release runs on its own and the caller does not wait for it. Its values are copied
        // because the arguments of this method may be gone before it starts.
        platform::spawn(*executor_, [client, session, playSession, liveStream]() -> Task<void> {
            co_await client->releasePlaybackSession(session, playSession, liveStream);
        });
    }
}

}  // namespace varnu
