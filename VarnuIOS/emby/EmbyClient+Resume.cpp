// The server's resume list, and the time-boxed search for the pure copy of an episode.
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <unordered_set>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyPureEpisodeMatching.h"
#include "VarnuIOS/emby/private/EmbyRequests.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {

using namespace platform;

namespace {

// Reads long lists in pages of 200 and, for pureEpisode, races a search against a timer. The
// search goes from cheap to costly: the item itself, then the history, then the libraries, where
// childItems walks series, seasons and episodes through jsonObject. One deadline, set when the
// search begins, is handed down to each of its requests. A failed request in the search leads on
// to the next library or back to the item that was given, but a cancellation is passed on to the
// caller.
constexpr std::int64_t resumePageSize = 200;

Clock::Duration seconds(double value) {
    // Written as a negated comparison so that NaN gives zero too, along with zero and negative
    // values.
    if (!(value > 0)) return Clock::Duration::zero();
    // The cap keeps huge or infinite values from overflowing the cast below: 1e9 seconds is 1e18
    // nanoseconds, which still fits a signed 64-bit count.
    if (value > 1e9) return Clock::Duration(std::chrono::seconds(1'000'000'000));
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

}  // namespace

// --- Resume list ---------------------------------------------------------------------------------------

Task<std::vector<EmbyHistoryEntry>> EmbyClient::resumeItems(EmbySession session) {
    co_await resumeOn(executor_);
    std::vector<EmbyHistoryEntry> kept;
    std::int64_t start = 0;
    for (int page = 0;; ++page) {
        checkCancellation();
        URL url = urlWithQuery(makeURL(session.serverURL,
                                       "Users/" + emby::pathSegment(session.userID) + "/Items/Resume"),
                               {{"Recursive", "true"},
                                {"IncludeItemTypes", "Movie,Episode,Video"},
                                {"SortBy", "DatePlayed"},
                                {"SortOrder", "Descending"},
                                {"Fields", std::string(itemFields)},
                                {"EnableUserData", "true"},
                                {"EnableImages", "true"},
                                {"Limit", std::to_string(resumePageSize)},
                                {"StartIndex", std::to_string(start)}});
        auto reply = co_await transfer(standardRequest(session, url, "GET", emby::requestTimeout), EmbyURLSession::main);
        // The returned value is dropped: a status outside 200 to 299 goes to readAnswer for the
        // error it raises, before the body is read as a list.
        if (reply.second < 200 || reply.second > 299) emby::readAnswer(reply.first, reply.second);
        auto read = emby::readItemsAnswer<EmbyHistoryEntry>(reply.first, [&](const JSON& object) -> std::optional<EmbyHistoryEntry> {
            EmbyMediaItem item = mediaItem(object, session);
            // The namespace is spelled out because inside this class the plain name finds the
            // member function jsonObject, which sends a request.
            const JSON& userData = varnu::jsonObject(jsonValue(object, "UserData"));
            const std::int64_t ticks = jsonInt64(jsonValue(userData, "PlaybackPositionTicks"), 0);
            // 100,000,000 ticks are ten seconds. Anything watched for less is not offered for
            // resuming.
            if (item.id.empty() || ticks < 100'000'000) return std::nullopt;
            const std::int64_t position = ticks / 10'000;
            const std::int64_t duration = item.runtimeTicks / 10'000;
            // At 95 percent an item counts as finished: 57 minutes of 60 is dropped. The runtime
            // test comes first, since under 10,000 ticks the duration rounds to 0 and would be
            // divided by. An item of unknown length is therefore kept.
            if (item.runtimeTicks >= 10'000 && static_cast<double>(position) / static_cast<double>(duration) >= 0.95) return std::nullopt;
            std::string lastPlayed = jsonString(jsonValue(userData, "LastPlayedDate"), "");
            if (lastPlayed.empty()) lastPlayed = jsonString(jsonValue(object, "DatePlayed"), "");
            EmbyHistoryEntry entry;
            entry.item = std::move(item);
            entry.positionMilliseconds = position;
            entry.durationMilliseconds = duration;
            entry.lastPlayedAt = std::max<std::int64_t>(milliseconds(lastPlayed), 0);
            return entry;
        });
        for (auto& entry : read.values) kept.push_back(std::move(entry));
        const JSON& answer = read.answer;
        // Counts the objects read, not the entries kept, so items filtered out above still move
        // the start index and do not make a full page look short.
        const std::int64_t count = static_cast<std::int64_t>(read.objectCount);
        const std::int64_t next = start + count;
        // A missing total takes the value of next, which ends the loop after this page.
        const std::int64_t total = jsonInt64(jsonValue(answer, "TotalRecordCount"), next);
        // With 450 entries the pages start at 0, 200 and 400, and the third, with 50, is the last.
        // Page index 9 is the tenth, so at most ten pages are asked for.
        if (count < resumePageSize || next >= total || page == 9) break;
        start = next;
    }
    // Pages are fetched one after another, so an entry can turn up twice if the list shifts in
    // between. The first occurrence stays, and the order is kept.
    std::unordered_set<std::string> seen;
    std::vector<EmbyHistoryEntry> unique;
    for (auto& entry : kept) {
        if (seen.insert(entry.item.id).second) unique.push_back(std::move(entry));
    }
    co_return unique;
}

// --- Pure copy of an episode ----------------------------------------------------------------------------

Task<JSON> EmbyClient::jsonObject(EmbySession session, std::string path, std::vector<URLQueryItem> queryItems, Clock::Duration deadline) {
    co_await resumeOn(executor_);
    checkCancellation();
    const Clock::Duration remaining = deadline - clock_->continuous();
    // Once the deadline has passed, this throws without sending anything, which ends a walk of
    // many requests promptly.
    if (remaining <= Clock::Duration::zero()) throw URLError(URLError::timedOut);
    URL url = urlWithQuery(makeURL(session.serverURL, path), queryItems);
    // A request gets the time that is left, but no more than three seconds: with 8 seconds left it
    // gets 3, with 1.2 left it gets 1.2. One slow answer thus cannot use up a longer search.
    const double timeout = std::min(std::chrono::duration<double>(remaining).count(), 3.0);
    co_return co_await send(standardRequest(session, url, "GET", timeout), EmbyURLSession::routePlayback);
}

Task<std::vector<EmbyMediaItem>> EmbyClient::childItems(EmbySession session, std::string parentID, std::string includeItemTypes,
                                                        std::string searchTerm, Clock::Duration deadline) {
    co_await resumeOn(executor_);
    std::vector<EmbyMediaItem> result;
    const std::string path = "Users/" + emby::pathSegment(session.userID) + "/Items";
    // Twenty pages of 200 bound the walk at 4,000 items.
    for (int page = 0; page < 20; ++page) {
        // Without a search term only direct children are asked for, which is how seasons and
        // episodes are listed; with one, the search goes through the whole tree below the parent.
        std::vector<URLQueryItem> query{{"ParentId", parentID},
                                        {"IncludeItemTypes", includeItemTypes},
                                        {"Recursive", searchTerm.empty() ? "false" : "true"},
                                        {"SearchTerm", searchTerm},
                                        {"Fields", std::string(itemFields)},
                                        {"SortBy", "SortName"},
                                        {"SortOrder", "Ascending"},
                                        {"StartIndex", std::to_string(page * resumePageSize)},
                                        {"Limit", std::to_string(resumePageSize)}};
        JSON answer = co_await jsonObject(session, path, std::move(query), deadline);
        std::size_t keptThisPage = 0;
        for (const JSON* object : emby::items(answer)) {
            EmbyMediaItem item = mediaItem(*object, session);
            if (item.id.empty()) continue;
            result.push_back(std::move(item));
            ++keptThisPage;
        }
        // A page that keeps fewer than 200 items is taken as the last.
        if (static_cast<std::int64_t>(keptThisPage) < resumePageSize) break;
    }
    co_return result;
}

Task<EmbyMediaItem> EmbyClient::findPureEpisode(EmbySession session, EmbyMediaItem item,
                                                std::vector<EmbyHistoryEntry> history,
                                                std::vector<EmbyLibrary> libraries, EmbyItemLists libraryItemsByID,
                                                double timeout) {
    co_await resumeOn(executor_);
    const std::string seriesTitle = item.seriesDisplayName().value_or("");
    if (!item.isEpisode() || seriesTitle.empty()) co_return item;
    // Fixed once here, so that every request below draws on the same time budget.
    const Clock::Duration deadline = clock_->deadlineAfter(seconds(timeout));

    EmbyMediaItem candidate = item;
    // Matching needs both a season and an episode number. When either is missing, the item is
    // fetched again in full before the search goes on.
    if (!item.parentIndexNumber || item.indexNumber < 1) {
        bool fetched = false;
        try {
            std::vector<URLQueryItem> fields{{"Fields", std::string(itemFields)}};
            std::string itemPath = "Users/" + emby::pathSegment(session.userID) + "/Items/" + emby::pathSegment(item.id);
            JSON object = co_await jsonObject(session, std::move(itemPath), std::move(fields), deadline);
            candidate = mediaItem(object, session);
            fetched = true;
        } catch (...) {
            // An ordinary failure is dropped and leads to the return below, while a cancellation
            // is thrown on.
            checkCancellation();
        }
        if (!fetched) co_return item;
        // Season 0 is accepted and only negative seasons are refused, but episode numbers start at
        // 1. From here on the candidate has a season number, which the comparison with the seasons
        // relies on.
        if (!candidate.parentIndexNumber || *candidate.parentIndexNumber < 0 || candidate.indexNumber < 1) co_return item;
    } else if (*item.parentIndexNumber < 0) {
        co_return item;
    }

    if (isPureRelease(candidate)) co_return candidate;
    // The history is tried before the libraries because it costs no request.
    if (auto remembered = pureHistoryItem(candidate, history)) co_return *remembered;

    const std::string candidateTitle = candidate.seriesDisplayName().value_or("");
    std::set<std::string> examined;
    for (const auto& library : libraries) {
        if (library.name.find("纯净") == std::string::npos) continue;
        checkCancellation();
        if (clock_->continuous() >= deadline) break;
        try {
            std::vector<EmbyMediaItem> series;
            // Items already loaded for the library are used first; the server is searched by title
            // only when none of them matches the series.
            if (auto loaded = libraryItemsByID.find(library.id); loaded != libraryItemsByID.end()) {
                for (const auto& entry : loaded->second) {
                    if (isSeries(entry, candidate)) series.push_back(entry);
                }
            }
            if (series.empty()) {
                auto found = co_await childItems(session, library.id, "Series", candidateTitle, deadline);
                for (auto& entry : found) {
                    if (isSeries(entry, candidate)) series.push_back(std::move(entry));
                }
            }
            for (const auto& show : series) {
                // The set spans all libraries, so a series found in two of them is walked once.
                if (!examined.insert(show.id).second) continue;
                auto seasonList = co_await childItems(session, show.id, "Season", "", deadline);
                for (const auto& season : seasonList) {
                    if (season.indexNumber != *candidate.parentIndexNumber) continue;
                    auto episodes = co_await childItems(session, season.id, "Episode", "", deadline);
                    for (auto& episode : episodes) {
                        // An episode without a season number takes that of the season it was
                        // listed under. This must come before the comparison, which looks at the
                        // numbering.
                        if (!episode.parentIndexNumber) episode.parentIndexNumber = candidate.parentIndexNumber;
                        if (sameNumberedEpisode(candidate, episode)) co_return episode;
                    }
                }
            }
        } catch (...) {
            // A failure gives up this library only and the loop goes on to the next, unless the
            // task was cancelled.
            checkCancellation();
        }
    }
    co_return item;
}

// The other side of the race in pureEpisode: it waits out the timeout and then answers with the
// unchanged item.
Task<EmbyMediaItem> EmbyClient::pureEpisodeTimer(EmbyMediaItem item, double timeout) {
    co_await sleepFor(*clock_, seconds(timeout));
    co_return item;
}

// Runs the search and the timer side by side and takes whichever finishes first. With a timeout of
// 5, a search still busy after five seconds loses to the timer, and the caller gets its own item
// back.
Task<EmbyMediaItem> EmbyClient::pureEpisode(EmbySession session, EmbyMediaItem item,
                                            std::vector<EmbyHistoryEntry> history, std::vector<EmbyLibrary> libraries,
                                            EmbyItemLists libraryItemsByID, double timeout) {
    co_await resumeOn(executor_);
    co_return co_await withTaskGroup<EmbyMediaItem>(unboundedTaskGroup, [&](TaskGroup<EmbyMediaItem>& group) -> Task<EmbyMediaItem> {
        group.addTask([this, session, item, history, libraries, libraryItemsByID, timeout]() -> Task<EmbyMediaItem> {
            co_return co_await findPureEpisode(session, item, history, libraries, libraryItemsByID, timeout);
        });
        group.addTask([this, item, timeout]() -> Task<EmbyMediaItem> { co_return co_await pureEpisodeTimer(item, timeout); });
        std::optional<EmbyMediaItem> first;
        try {
            first = co_await group.next();
        } catch (...) {
            group.cancelAll();
            throw;
        }
        // The loser is cancelled as soon as there is a result, so that the group does not sit out
        // the rest of the timer or the search.
        group.cancelAll();
        // Checked after the race so that a cancelled caller gets the cancellation and not the
        // fallback item as if it were an answer.
        checkCancellation();
        co_return first ? std::move(*first) : item;
    });
}

}  // namespace varnu
