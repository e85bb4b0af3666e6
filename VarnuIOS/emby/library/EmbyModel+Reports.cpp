// The resume merge rules, the playback report chain with its Stopped retry queue, and the resume
// history refresh that resends undelivered Stops, merges the server's resume list and applies the
// portal's play times.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

// Playback reports go out one after another, each task waiting for the one before it, and a Stop
// is also written to UserDefaults before it is sent. That record is cleared when exactly the
// stored body has been delivered, so a failed Stop is still there for the next refresh.
// refreshResumeHistory sends those leftovers first, then reads the server's list, keeps local
// entries whose Stop is still waiting, and last adjusts play times from the portal. Each refresh
// takes a new run number and checks it after its requests, so an overtaken run does not publish
// its result.
bool isTooShort(const EmbyHistoryEntry& e) { return e.positionMilliseconds < 10'000; }

// An unknown duration of 0 never counts as finished. The casts avoid integer division, which would
// give 0 for any unfinished item; 5,700,000 ms of 6,000,000 ms is 0.95 and does count.
bool isFinished(const EmbyHistoryEntry& e) {
    return e.durationMilliseconds > 0 &&
           static_cast<double>(e.positionMilliseconds) / static_cast<double>(e.durationMilliseconds) >= 0.95;
}

// A removal hides plays up to and including its own time. Removed at 200, an entry played at 200
// stays hidden and one played at 201 comes back.
bool isRemoved(const EmbyHistoryEntry& e, const std::map<std::string, std::int64_t>& removals) {
    auto it = removals.find(e.item.id);
    return it != removals.end() && it->second >= e.lastPlayedAt;
}

}  // namespace

// --- Merge rules ------------------------------------------------------------------------------------

std::vector<EmbyHistoryEntry> EmbyModel::orderedResumeHistory(std::vector<EmbyHistoryEntry> entries) {
    // The sort is stable, so entries with equal times keep the order the caller gave them. It has
    // to come before the cut, which then drops the oldest entries.
    std::stable_sort(entries.begin(), entries.end(), [](const EmbyHistoryEntry& a, const EmbyHistoryEntry& b) {
        return a.lastPlayedAt > b.lastPlayedAt;
    });
    if (entries.size() > orderedHistoryLimit) entries.resize(orderedHistoryLimit);
    return entries;
}

std::vector<EmbyHistoryEntry> EmbyModel::mergeResumeEntries(const std::vector<EmbyHistoryEntry>& first,
                                                            const std::vector<EmbyHistoryEntry>& second,
                                                            const std::map<std::string, std::int64_t>& removals) {
    std::vector<std::string> order;
    // These pointers lead into the two argument vectors, which are not changed during the call, so
    // entries are copied once, for the result.
    std::map<std::string, const EmbyHistoryEntry*> candidates;
    auto walk = [&](const EmbyHistoryEntry& entry) {
        const auto& id = entry.item.id;
        // The id takes its place before the entry is judged, so a rejected first entry still fixes
        // where a later one stands among equal play times.
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
        if (isRemoved(entry, removals) || isTooShort(entry) || isFinished(entry)) return;
        auto held = candidates.find(id);
        // Only a strictly later play replaces the held entry; at equal times the one from the
        // first list wins.
        if (held != candidates.end() && held->second->lastPlayedAt >= entry.lastPlayedAt) return;
        candidates[id] = &entry;
    };
    for (const auto& entry : first) walk(entry);
    for (const auto& entry : second) walk(entry);
    std::vector<EmbyHistoryEntry> merged;
    for (const auto& id : order) {
        if (auto it = candidates.find(id); it != candidates.end()) merged.push_back(*it->second);
    }
    return orderedResumeHistory(std::move(merged));
}

std::vector<EmbyHistoryEntry> EmbyModel::mergeServerResume(const std::vector<EmbyHistoryEntry>& local,
                                                           const std::vector<EmbyHistoryEntry>& server,
                                                           const std::map<std::string, std::int64_t>& removals,
                                                           const std::set<std::string>& pendingItemIDs) {
    std::vector<EmbyHistoryEntry> pendingLocal;
    // The server's list replaces local history except where a Stop is undelivered, because there
    // the server does not yet know the newest position. Other local entries vanish unless the
    // server lists them too.
    for (const auto& entry : local) {
        if (pendingItemIDs.contains(entry.item.id)) pendingLocal.push_back(entry);
    }
    auto merged = mergeResumeEntries(pendingLocal, {}, removals);
    std::set<std::string> seen;
    for (const auto& entry : merged) seen.insert(entry.item.id);
    for (const auto& entry : server) {
        // The id is marked as seen before the checks below, so a repeated server id is judged by
        // its first entry alone.
        if (!seen.insert(entry.item.id).second) continue;
        auto removed = removals.find(entry.item.id);
        // Without a removal only a negative play time is refused, as if the item had been removed
        // at -1; a time of 0 passes.
        if (removed != removals.end() ? removed->second >= entry.lastPlayedAt : entry.lastPlayedAt < 0) continue;
        if (isTooShort(entry)) continue;
        if (entry.durationMilliseconds >= 1 && isFinished(entry)) continue;
        merged.push_back(entry);
    }
    return orderedResumeHistory(std::move(merged));
}

std::vector<EmbyHistoryEntry> EmbyModel::applyCloudResumeDates(const std::map<std::string, CloudResumeDate>& dates,
                                                               std::vector<EmbyHistoryEntry> history) {
    for (auto& entry : history) {
        auto it = dates.find(entry.item.id);
        // The portal's time is taken only when it describes the same stopping point and does not
        // move the entry back. At position 60,000 played at 500, a record for 60,000 at 700 sets
        // 700; one for 59,000, or one at 400, changes nothing.
        if (it != dates.end() && it->second.position == entry.positionMilliseconds &&
            it->second.playedAt >= entry.lastPlayedAt) {
            entry.lastPlayedAt = it->second.playedAt;
        }
    }
    return history;
}

// --- Stopped reports ----------------------------------------------------------------------------

std::string EmbyModel::stopKey(const EmbySession& forSession, const std::string& playSessionID,
                               const std::string& itemID) {
    return resumeHistoryKey(forSession, playSessionID + "|" + itemID);
}

platform::Data EmbyModel::stoppedReportBody(const EmbyMediaItem& item, const EmbyPlaybackSource& source,
                                            std::int64_t positionMilliseconds, bool isPaused,
                                            std::int64_t audioStreamIndex, std::int64_t subtitleStreamIndex,
                                            float playbackRate) {
    JSON body = JSON::object();
    body["ItemId"] = item.id;
    body["MediaSourceId"] = source.mediaSourceID;
    body["PlaySessionId"] = source.playSessionID;
    // A tick is 100 ns, so 1,500 ms become 15,000,000 ticks. The upper bound is the largest
    // millisecond count whose product still fits in 64 signed bits; one more would overflow.
    // Negative positions become 0.
    body["PositionTicks"] = std::clamp<std::int64_t>(positionMilliseconds, 0, 922'337'203'685'477) * 10'000;
    body["IsPaused"] = isPaused;
    body["CanSeek"] = true;
    body["PlayMethod"] = source.method;
    body["AudioStreamIndex"] = audioStreamIndex;
    body["SubtitleStreamIndex"] = subtitleStreamIndex;
    body["PlaybackRate"] = static_cast<double>(playbackRate);
    return platform::JSONEncoder().encode(body);
}

std::map<std::string, platform::Data> EmbyModel::pendingStops(const EmbySession& forSession) const {
    std::map<std::string, platform::Data> stops;
    auto record = defaults_->dictionaryForKey(resumeHistoryKey(forSession, "pending-stops"));
    if (!record) return stops;
    for (auto it = record->begin(); it != record->end(); ++it) {
        // One unreadable entry makes the whole record read as empty, so callers never work on part
        // of it.
        if (!it.value().is_string()) return {};
        auto data = platform::base64Decode(it.value().template get<std::string>());
        if (!data) return {};
        stops[it.key()] = std::move(*data);
    }
    return stops;
}

void EmbyModel::updatePendingStop(std::optional<platform::Data> body, const std::string& key,
                                  const EmbySession& forSession) {
    // The whole record is read, changed and written back. No body means removal, and a body under
    // an existing key replaces the older one.
    auto stops = pendingStops(forSession);
    if (body) stops[key] = std::move(*body);
    else stops.erase(key);
    JSON record = JSON::object();
    for (const auto& [stop, data] : stops) record[stop] = platform::base64Encode(data);
    defaults_->setDictionary(resumeHistoryKey(forSession, "pending-stops"), record);
}

void EmbyModel::movePendingStops(const EmbySession& from, const EmbySession& to) {
    const std::string fromKey = resumeHistoryKey(from, "pending-stops");
    const std::string toKey = resumeHistoryKey(to, "pending-stops");
    // Two sessions can share one record. Going on would write it and then delete it in the last
    // step.
    if (fromKey == toKey) return;
    // An unreadable record reads as empty and stays where it is.
    const auto moving = pendingStops(from);
    if (moving.empty()) return;
    auto stops = pendingStops(to);
    // An entry already held by the destination wins over the moved one with the same key.
    for (const auto& [stop, data] : moving) stops.try_emplace(stop, data);
    JSON record = JSON::object();
    for (const auto& [stop, data] : stops) record[stop] = platform::base64Encode(data);
    defaults_->setDictionary(toKey, record);
    // The source goes last, so an interruption between the two steps leaves a Stop twice rather
    // than not at all.
    defaults_->removeObject(fromKey);
}

// Gives the session itself first, then the same account under each known route and under the
// published session's address. Addresses that lead to the same record are listed once, so a Stop
// is not sent twice in one retry.
std::vector<EmbySession> EmbyModel::pendingStopHolders(const EmbySession& forSession) const {
    std::vector<EmbySession> holders{forSession};
    std::set<std::string> records{resumeHistoryKey(forSession, "pending-stops")};
    auto add = [&](const std::string& serverURL) {
        EmbySession other = forSession;
        other.serverURL = serverURL;
        if (records.insert(resumeHistoryKey(other, "pending-stops")).second) holders.push_back(std::move(other));
    };
    for (const auto& route : *routes) add(route.url);
    if (*session) add((*session)->serverURL);
    return holders;
}

void EmbyModel::clearDeliveredStop(const std::string& key, const platform::Data& body, const EmbySession& forSession) {
    auto clear = [&](const EmbySession& holder) {
        auto stops = pendingStops(holder);
        auto it = stops.find(key);
        if (it != stops.end() && it->second == body) updatePendingStop(std::nullopt, key, holder);
    };
    clear(forSession);
    const auto active = activeSession();
    // movePendingStops may have carried the entry to the active session's record while the report
    // was under way, so that record is cleared as well when it is a different one.
    if (active && resumeHistoryKey(*active, "pending-stops") != resumeHistoryKey(forSession, "pending-stops"))
        clear(*active);
}

Task<void> EmbyModel::sendChainedReport(std::optional<platform::TaskHandle<void>> previous, PlaybackReport report) {
    // Waiting for the previous report keeps the server from seeing progress after a later Stop.
    // Its failure is ignored, or one lost report would break the chain for those behind it.
    if (previous) {
        try {
            co_await previous->value();
        } catch (...) {
        }
    }
    // A Stop gets a second attempt at once. Other reports get one and are then dropped, as they
    // are not stored.
    const int attempts = report.isStop ? 2 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool sent = false;
        try {
            co_await client_->reportPlayback(report.session, report.item, report.source, report.event,
                                             report.positionMilliseconds, report.isPaused, report.audioStreamIndex,
                                             report.subtitleStreamIndex, report.playbackRate);
            sent = true;
        } catch (...) {
        }
        if (sent) {
            // Only the very body this task sent: a newer Stop stored under the key stays.
            if (report.isStop) clearDeliveredStop(report.stopKey, report.stopBody, report.session);
            co_return;
        }
    }
    if (report.isStop) {
        std::printf("[VarnuPlayback] Stop queued for retry\n");
        std::fflush(stdout);
    }
}

Task<void> EmbyModel::retryPendingStops(EmbySession forSession) {
    // A second caller returns at once without waiting for the running retry. Both awaits below sit
    // in a try, so a failed request cannot leave the flag set.
    if (pendingStopRetryRunning) co_return;
    pendingStopRetryRunning = true;
    auto self = shared_from_this();
    // A Stop still travelling in the chain is also in the pending record; waiting for the tail
    // keeps it from being sent a second time here.
    if (playbackReportTail) {
        try {
            co_await playbackReportTail->value();
        } catch (...) {
        }
    }
    // Every record of the account, each entry sent to this session's address: the same server
    // under another route takes a Stop made on any of them.
    for (const auto& holder : pendingStopHolders(forSession)) {
        // pendingStops returns a copy, so clearing a delivered entry does not disturb this loop.
        for (const auto& [key, data] : pendingStops(holder)) {
            JSON object = JSON::parse(data.begin(), data.end(), nullptr, false);
            if (!object.is_object()) continue;
            bool accepted = false;
            try {
                co_await client_->sendStoppedReport(forSession, object);
                accepted = true;
            } catch (...) {
            }
            if (accepted) clearDeliveredStop(key, data, holder);
        }
    }
    pendingStopRetryRunning = false;
}

std::optional<platform::TaskHandle<void>> EmbyModel::queuePlaybackReport(PlaybackReport report) {
    // Once a Stop is queued, later reports under its key are refused, a second Stop included. This
    // keeps a late progress report from reopening a finished session.
    if (stoppedPlaybackSessions.contains(report.stopKey)) return std::nullopt;
    if (report.isStop) {
        stoppedPlaybackSessions.insert(report.stopKey);
        // Stored before the task is started, so the Stop survives if the app ends before the
        // server answers.
        updatePendingStop(report.stopBody, report.stopKey, report.session);
    }
    auto previous = playbackReportTail;
    auto task = platform::spawn(*executor_, sendChainedReport(std::move(previous), std::move(report)));
    playbackReportTail = task;
    return task;
}

// Returns after this report has had its turn in the chain. The refresh follows a Stop whether or
// not it was delivered, and its first step gives an undelivered one another try.
Task<void> EmbyModel::issuePlaybackReport(PlaybackReport report) {
    auto self = shared_from_this();
    const bool isStop = report.isStop;
    auto task = queuePlaybackReport(std::move(report));
    if (!task) co_return;
    co_await task->value();
    if (isStop) co_await refreshResumeHistory();
}

// --- Refresh ----------------------------------------------------------------------------------

bool EmbyModel::isCurrentResumeRefresh(std::uint64_t runID, std::int64_t uid,
                                       const std::optional<EmbySession>& publishedSession,
                                       const std::optional<EmbySession>& activeAtStart) const {
    return !platform::isCancelled() && resumeRefreshID == runID && portalUID == uid && *session == publishedSession &&
           activeSession() == activeAtStart;
}

Task<void> EmbyModel::refreshResumeHistory() {
    auto self = shared_from_this();
    const auto active = activeSession();
    if (!active) co_return;
    const std::int64_t uid = portalUID;
    const std::optional<EmbySession> published = *session;
    // Raising the number overtakes a refresh that is still waiting; it fails
    // isCurrentResumeRefresh at its next check.
    const std::uint64_t runID = ++resumeRefreshID;

    // Has to finish before the list is requested, or the server would answer with positions from
    // before those Stops.
    co_await retryPendingStops(*active);

    // The portal's records are asked for beside the server's list.
    const EmbySession cloudSession = published ? *published : *active;
    auto cloud = platform::spawn(*executor_, syncResumeToCloud(cloudSession));
    std::vector<EmbyHistoryEntry> server;
    bool failed = false;
    try {
        server = co_await client_->resumeItems(*active);
    } catch (...) {
        failed = true;
    }
    // The portal request is cancelled and awaited before leaving, so it does not outlive this run.
    // After a failed list the history counts as ready with what it holds; a run that is no longer
    // current leaves readiness alone.
    if (failed || !isCurrentResumeRefresh(runID, uid, published, active)) {
        cloud.cancel();
        try {
            (void)co_await cloud.value();
        } catch (...) {
        }
        if (failed && isCurrentResumeRefresh(runID, uid, published, active)) markResumeReady();
        co_return;
    }
    // Read after the server's answer, so a Stop queued during the request also protects its local
    // entry.
    std::set<std::string> pendingItemIDs;
    for (const auto& holder : pendingStopHolders(*active)) {
        for (const auto& [key, data] : pendingStops(holder)) {
            JSON body = JSON::parse(data.begin(), data.end(), nullptr, false);
            if (body.is_object() && body.contains("ItemId") && body["ItemId"].is_string())
                pendingItemIDs.insert(body["ItemId"].get<std::string>());
        }
    }
    applyHistory(mergeServerResume(*history, server, resumeRemovals(*active), pendingItemIDs));
    JSON list = JSON::array();
    for (const auto& entry : *history) list.push_back(entry.toJSON());
    defaults_->setData(historyKey(*active), platform::dataFromString(list.dump()));
    // The list is shown without waiting for the portal, whose answer only corrects play times. If
    // it fails, dates stays empty and the merged history stands.
    markResumeReady();

    std::map<std::string, CloudResumeDate> dates;
    try {
        dates = co_await cloud.value();
    } catch (...) {
    }
    if (isCurrentResumeRefresh(runID, uid, published, active) && !dates.empty()) {
        // New times can change the order, so the list is sorted again before it is published and
        // saved.
        applyHistory(orderedResumeHistory(applyCloudResumeDates(dates, *history)));
        saveHistory();
    }
    if (isCurrentResumeRefresh(runID, uid, published, active)) markResumeReady();
}

void EmbyModel::markResumeReady() {
    if (hybridCatalog.resumeReady) return;
    // Set before the installation is requested, because readiness is one of the things that
    // installation waits for.
    hybridCatalog.resumeReady = true;
    // A summary that changed over an installed directory asked for its installation as it came
    // in; at a start that is before the resume history (the summary is checked first), and the
    // readiness alone refused it. It is asked for again now, not at the watch tab's next round;
    // the installation's own gates decide as ever.
    const auto& catalog = hybridCatalog;
    if (catalog.snapshot && !catalog.directorySummaryVersion.empty() &&
        catalog.snapshot->version != catalog.directorySummaryVersion)
        scheduleDirectoryInstall(false);
}

}  // namespace varnu
