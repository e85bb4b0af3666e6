// The refreshes of DownloaderClient: the state of a qBittorrent server from five concurrent
// WebUI reads, of a Transmission server from three RPC calls, the readers of one task of each,
// the tracker host, the rates per category and the free-space queries.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSONScanner.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UTF8Validation.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderFormat.h"
#include "VarnuIOS/downloaders/private/DownloaderJSON.h"

namespace varnu {

using namespace platform;
using namespace varnu::downloader;

namespace {

constexpr std::string_view uncategorised = "未分类";
constexpr std::string_view refreshUntagged = "无标签";
constexpr std::string_view untitled = "未命名任务";

bool refreshContains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The "server_state" member of qBittorrent's main data, an empty object when there is none. A
// full main data lists every task again (as the task list does, dozens of fields each): the text
// is checked as the platform's reader would take it, and only that member is built.
JSON qbServerState(const Data& body) {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (!isJSON(text)) return JSON::object();
    const JSON main = JSON::parse(
        text.begin(), text.end(),
        [](int depth, JSON::parse_event_t event, JSON& parsed) {
            return depth != 1 || event != JSON::parse_event_t::key || parsed == "server_state";
        },
        /*allow_exceptions=*/false);
    return objectOrEmpty(member(main, "server_state"));
}

// The hosts of the tracker texts of one reply: thousands of tasks share a handful of trackers.
class TrackerHosts {
public:
    const std::string& operator()(const std::string& tracker) {
        auto found = hosts_.find(tracker);
        if (found == hosts_.end()) found = hosts_.emplace(tracker, DownloaderClient::trackerHost(tracker)).first;
        return found->second;
    }

private:
    std::unordered_map<std::string, std::string> hosts_;
};

DownloadTaskStatus qbStatus(std::string_view state, double progress, std::int64_t uploadSpeed) {
    const std::string s = asciiLowercased(state);
    if (refreshContains(s, "error") || refreshContains(s, "missing")) return DownloadTaskStatus::error;
    if (refreshContains(s, "checking") || refreshContains(s, "allocating")) return DownloadTaskStatus::checking;
    // qBittorrent 5 names its paused states "stoppedDL" and "stoppedUP" (and its endpoints stop and
    // start): a stopped task is paused, so its card offers to start it.
    if (refreshContains(s, "paused") || refreshContains(s, "stopped")) return DownloadTaskStatus::paused;
    if (refreshContains(s, "queued")) return DownloadTaskStatus::queued;
    if (s == "uploading") return DownloadTaskStatus::uploading;
    if (s == "stalledup") return DownloadTaskStatus::seeding;
    if (s == "downloading" || s == "stalleddl" || s == "metadl") return DownloadTaskStatus::downloading;
    if (progress >= 0.999) return uploadSpeed <= 0 ? DownloadTaskStatus::completed : DownloadTaskStatus::uploading;
    return DownloadTaskStatus::other;
}

DownloadTaskStatus transmissionStatus(std::int64_t code) {
    switch (code) {
    case 0: return DownloadTaskStatus::paused;
    case 1:
    case 2: return DownloadTaskStatus::checking;
    case 3:
    case 5: return DownloadTaskStatus::queued;
    case 4: return DownloadTaskStatus::downloading;
    case 6: return DownloadTaskStatus::seeding;
    default: return DownloadTaskStatus::other;
    }
}

std::int64_t nonNegative(std::int64_t value) { return value < 0 ? 0 : value; }

std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// What the tasks moved, as floors of the all-time totals: the larger of completed and
// downloaded bytes of each, and their uploaded bytes.
std::pair<std::int64_t, std::int64_t> transferredByTasks(const std::vector<DownloadTask>& tasks) {
    std::int64_t downloaded = 0, uploaded = 0;
    for (const auto& task : tasks) {
        downloaded = saturatingSum(downloaded, std::max(task.completedSize, task.downloadedSize));
        uploaded = saturatingSum(uploaded, task.uploadedSize);
    }
    return {downloaded, uploaded};
}

}  // namespace

std::string DownloaderClient::trackerHost(std::string_view tracker) {
    if (auto url = URL::parse(tracker)) {
        if (auto host = url->host(); host && !host->empty()) return *host;
    }
    std::size_t start = 0;
    while (start < tracker.size()) {
        std::size_t end = tracker.find('/', start);
        if (end == std::string_view::npos) end = tracker.size();
        if (end > start) return std::string(tracker.substr(start, end - start));
        start = end + 1;
    }
    return {};
}

std::vector<DownloaderCategoryStat> DownloaderClient::categoryStats(const std::vector<DownloadTask>& tasks) {
    std::vector<DownloaderCategoryStat> stats;
    std::map<std::string, std::size_t, std::less<>> index;
    for (const DownloadTask& task : tasks) {
        const std::string label = task.category.empty() ? std::string(uncategorised) : task.category;
        auto [found, inserted] = index.try_emplace(label, stats.size());
        if (inserted) stats.push_back({label, 0, 0});
        auto& stat = stats[found->second];
        stat.downloadRate = saturatingSum(stat.downloadRate, task.downloadSpeed);
        stat.uploadRate = saturatingSum(stat.uploadRate, task.uploadSpeed);
    }
    std::stable_sort(stats.begin(), stats.end(), [](const auto& a, const auto& b) {
        return saturatingSum(a.downloadRate, a.uploadRate) > saturatingSum(b.downloadRate, b.uploadRate);
    });
    if (stats.size() > 12) stats.resize(12);
    return stats;
}

namespace {

DownloadTask readQBTask(const JSON& entry, TrackerHosts& hosts) {
    DownloadTask task;
    task.id = text(entry, "hash");
    task.title = text(entry, "name", std::string(untitled));
    task.rawStatus = text(entry, "state");
    const double rawProgress = real(entry, "progress", 0);
    task.uploadSpeed = integer(entry, "upspeed", 0);
    task.status = qbStatus(task.rawStatus, rawProgress, task.uploadSpeed);
    task.progress = clamped(rawProgress, 0, 1);
    task.addedAtSeconds = integer(entry, "added_on", 0);
    task.totalSize = integer(entry, "size", 0);
    task.completedSize = integer(entry, "completed", 0);
    task.downloadedSize = integer(entry, "downloaded", 0);
    task.uploadedSize = integer(entry, "uploaded", 0);
    task.downloadSpeed = integer(entry, "dlspeed", 0);
    task.ratio = nonNegativeRatio(real(entry, "ratio", 0));
    task.category = text(entry, "category", std::string(uncategorised));
    task.tags = text(entry, "tags", std::string(refreshUntagged));
    task.savePath = text(entry, "save_path");
    task.trackerAddress = hosts(text(entry, "tracker"));
    task.peers = DownloaderFormat::count(integer(entry, "num_seeds", 0)) + " / " +
                 DownloaderFormat::count(integer(entry, "num_leechs", 0));
    // qBittorrent answers 8640000 (100 days) for a task it cannot estimate, a stalled download or a
    // seed without end; shown as a time it would read "100天0小时", so it counts as no estimate.
    constexpr std::int64_t qbNoEstimate = 8'640'000;
    task.etaSeconds = integer(entry, "eta", -1);
    if (task.etaSeconds == qbNoEstimate) task.etaSeconds = -1;
    return task;
}

}  // namespace

DownloadTask DownloaderClient::parseQBTask(const JSON& entry) {
    TrackerHosts hosts;
    return readQBTask(entry, hosts);
}

namespace {

DownloadTask readTransmissionTask(const JSON& torrent, const JSON& session, TrackerHosts& hosts) {
    DownloadTask task;
    task.id = std::to_string(integer(torrent, "id", 0));
    task.title = text(torrent, "name", std::string(untitled));
    const std::int64_t status = integer(torrent, "status", 0);
    task.status = transmissionStatus(status);
    task.rawStatus = std::to_string(status);
    task.progress = clamped(real(torrent, "percentDone", 0), 0, 1);
    task.addedAtSeconds = integer(torrent, "addedDate", 0);
    task.totalSize = integer(torrent, "totalSize", 0);
    // Bytes of the wanted content that are present: what is wanted less what is still missing.
    // The reply's numbers are held to their sense first (no negative size, no more missing than
    // wanted), so no value a server sends can overflow the difference.
    auto wanted = integer(member(torrent, "sizeWhenDone"));
    auto left = integer(member(torrent, "leftUntilDone"));
    if (wanted && left) {
        const std::int64_t wantedBytes = nonNegative(*wanted);
        task.completedSize = wantedBytes - std::clamp<std::int64_t>(*left, 0, wantedBytes);
    }
    task.downloadedSize = integer(torrent, "downloadedEver", 0);
    task.uploadedSize = integer(torrent, "uploadedEver", 0);
    task.downloadSpeed = integer(torrent, "rateDownload", 0);
    task.uploadSpeed = integer(torrent, "rateUpload", 0);
    task.ratio = nonNegativeRatio(real(torrent, "uploadRatio", 0));
    std::vector<std::string> labels;
    if (const JSON* list = member(torrent, "labels"); list && list->is_array()) {
        for (const auto& label : *list) {
            if (!label.is_string()) {
                labels.clear();
                break;
            }
            labels.push_back(label.get<std::string>());
        }
    }
    task.category = labels.empty() ? std::string(uncategorised) : labels.front();
    if (labels.empty()) {
        task.tags = std::string(refreshUntagged);
    } else {
        for (const auto& label : labels) task.tags += (task.tags.empty() ? "" : ", ") + label;
    }
    if (auto dir = text(member(torrent, "downloadDir"))) {
        task.savePath = std::move(*dir);
    } else {
        task.savePath = text(session, "download-dir");
    }
    for (const JSON* stat : objectList(member(torrent, "trackerStats"))) {
        const std::string& host = hosts(text(*stat, "announce"));
        if (host.empty()) continue;
        if (!task.trackerAddress.empty()) task.trackerAddress += ", ";
        task.trackerAddress += host;
    }
    task.peers = DownloaderFormat::count(integer(torrent, "peersSendingToUs", 0)) + " / " +
                 DownloaderFormat::count(integer(torrent, "peersGettingFromUs", 0));
    task.etaSeconds = integer(torrent, "eta", -1);
    return task;
}

}  // namespace

DownloadTask DownloaderClient::parseTransmissionTask(const JSON& torrent, const JSON& session) {
    TrackerHosts hosts;
    return readTransmissionTask(torrent, session, hosts);
}

Task<DownloaderServer> DownloaderClient::refresh(DownloaderConfig config, std::string password) {
    if (config.kind == DownloaderKind::qbittorrent) co_return co_await qbRefresh(std::move(config), std::move(password));
    co_return co_await transmissionRefresh(std::move(config), std::move(password));
}

Task<DownloaderServer> DownloaderClient::qbRefresh(DownloaderConfig config, std::string password) {
    co_await resumeOn(executor_);
    co_await qbLogin(config, password);

    // A: version, B: transfer info, C: main data, D: task list, E: preferences. A, B and D are
    // required; the first of them to fail, in that order, cancels the reads still running. One that
    // fails while a required read before it still runs waits for that one: were it cancelled, its
    // own failure (the one reads awaited one after another would give) would be lost.
    static constexpr std::array<const char*, 5> paths = {"/api/v2/app/version", "/api/v2/transfer/info", "/api/v2/sync/maindata?rid=0",
                                                         "/api/v2/torrents/info?sort=added_on&reverse=true", "/api/v2/app/preferences"};
    static constexpr std::array<bool, 5> required = {true, true, false, true, false};
    std::array<std::optional<Data>, 5> bodies;
    std::array<std::exception_ptr, 5> errors;
    bool cancelledReads = false;
    co_await withTaskGroup<void>(unboundedTaskGroup, [&](TaskGroup<void>& group) -> Task<void> {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            group.addTask([this, i, &config, &password, &bodies, &errors]() -> Task<void> {
                try {
                    bodies[i] = co_await qbRequest(paths[i], "GET", std::nullopt, std::nullopt, true, config, password);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
        }
        while (co_await group.next()) {
            for (std::size_t i = 0; i < paths.size() && !cancelledReads; ++i) {
                if (!required[i]) continue;
                if (errors[i]) {
                    cancelledReads = true;
                    group.cancelAll();
                } else if (!bodies[i]) {
                    break;  // still running: a failure after it waits
                }
            }
        }
    });
    checkCancellation();
    // Outcomes in read order, as if awaited one after another: a read we cancelled ourselves
    // after another one failed is passed over, so the real failure decides.
    auto failure = [&](std::size_t i) {
        if (!errors[i]) return false;
        return !(cancelledReads && platform::isCancellation(errors[i]));
    };
    if (failure(0)) std::rethrow_exception(errors[0]);
    if (failure(1)) std::rethrow_exception(errors[1]);
    JSON transfer = bodies[1] ? parseReply(*bodies[1]) : JSON::object();
    if (!transfer.is_object()) transfer = JSON::object();
    if (failure(3)) std::rethrow_exception(errors[3]);
    JSON list = bodies[3] ? parseReply(*bodies[3]) : JSON::array();
    for (std::size_t i : {0, 1, 3}) {
        if (errors[i]) std::rethrow_exception(errors[i]);  // only cancellations are left
    }
    const JSON serverState = bodies[2] ? qbServerState(*bodies[2]) : JSON::object();
    JSON preferences = JSON::object();
    if (bodies[4]) {
        if (auto parsed = parseJSON(*bodies[4]); parsed && parsed->is_object()) preferences = std::move(*parsed);
    }

    DownloaderServer server;
    server.config = config;
    server.connected = true;
    const std::string version = stringFromData(*bodies[0]);
    server.version = platform::detail::isValidUTF8(version) ? version : "Web API";
    server.defaultSavePath = text(preferences, "save_path");

    std::vector<DownloadTask> tasks;
    const auto entries = objectList(&list);
    tasks.reserve(entries.size());
    TrackerHosts hosts;
    for (const JSON* entry : entries) tasks.push_back(readQBTask(*entry, hosts));

    std::int64_t freeSpace = integer(member(serverState, "free_space_on_disk"))
                                 .value_or(integer(member(transfer, "free_space_on_disk")).value_or(0));
    if (freeSpace < 1) freeSpace = co_await qbFreeSpace(server.defaultSavePath, config, password);

    const std::int64_t uploadSpeed = integer(transfer, "up_info_speed", 0);
    const std::int64_t downloadSpeed = integer(transfer, "dl_info_speed", 0);
    const std::int64_t uploadLimit = integer(member(transfer, "up_rate_limit")).value_or(integer(transfer, "up_limit", 0));
    const std::int64_t downloadLimit = integer(member(transfer, "dl_rate_limit")).value_or(integer(transfer, "dl_limit", 0));
    server.stats = DownloaderStats::counting(tasks, uploadSpeed, downloadSpeed, freeSpace, uploadLimit, downloadLimit);

    const auto [downloadedSum, uploadedSum] = transferredByTasks(tasks);
    auto& analytics = server.analytics;
    // qBittorrent's server state names its all-time counts "alltime_dl" and "alltime_ul"; the other
    // names are kept for servers that spell them so.
    analytics.allTimeDownload = std::max({integer(serverState, "alltime_dl", 0), integer(serverState, "all_time_dl", 0),
                                          integer(serverState, "all_time_downloaded", 0), downloadedSum});
    analytics.allTimeUpload = std::max({integer(serverState, "alltime_ul", 0), integer(serverState, "all_time_ul", 0),
                                        integer(serverState, "all_time_uploaded", 0), uploadedSum});
    analytics.sessionDownload = nonNegative(integer(transfer, "dl_info_data", 0));
    analytics.sessionUpload = nonNegative(integer(transfer, "up_info_data", 0));
    analytics.categoryStats = categoryStats(tasks);
    analytics.speedSamples = {DownloaderSpeedSample{now(), downloadSpeed, uploadSpeed}};
    server.tasks = std::move(tasks);
    co_return server;
}

Task<DownloaderServer> DownloaderClient::transmissionRefresh(DownloaderConfig config, std::string password) {
    co_await resumeOn(executor_);
    JSON session = co_await transmissionCall("session-get", JSON::object(), config, password);
    JSON statistics = co_await transmissionCall("session-stats", JSON::object(), config, password);
    JSON fields = JSON::array({"id", "name", "status", "percentDone", "addedDate", "totalSize", "sizeWhenDone", "leftUntilDone",
                               "downloadedEver", "uploadedEver", "rateDownload", "rateUpload", "uploadRatio", "labels", "downloadDir",
                               "peersSendingToUs", "peersGettingFromUs", "eta", "trackerStats"});
    JSON arguments = JSON::object();
    arguments["fields"] = std::move(fields);
    JSON reply = co_await transmissionCall("torrent-get", std::move(arguments), config, password);

    DownloaderServer server;
    server.config = config;
    server.connected = true;
    server.version = text(session, "version", "RPC");
    server.defaultSavePath = text(session, "download-dir");

    std::vector<DownloadTask> tasks;
    const auto torrents = objectList(member(reply, "torrents"));
    tasks.reserve(torrents.size());
    TrackerHosts hosts;
    for (const JSON* torrent : torrents) tasks.push_back(readTransmissionTask(*torrent, session, hosts));

    const std::int64_t queried = co_await transmissionFreeSpace(server.defaultSavePath, config, password);
    const std::int64_t reported = integer(member(session, "free-space")).value_or(integer(statistics, "free-space", 0));
    const std::int64_t freeSpace = std::max(queried, reported);

    const std::int64_t uploadSpeed = integer(statistics, "uploadSpeed", 0);
    const std::int64_t downloadSpeed = integer(statistics, "downloadSpeed", 0);
    // The session holds its limits in its speed unit (kB/s) and applies them only while they are enabled; while its
    // alternative speed mode is on (the web UI's turtle, or its schedule) the alternative limits are
    // the ones in force, as qBittorrent's transfer info reports its own. A limit in force at 0 holds
    // that direction stopped (it is not "none", as qBittorrent's 0 is): the stats keep 0 and mark it.
    const bool alternative = flag(session, "alt-speed-enabled", false);
    const std::int64_t unit = transmissionSpeedBytes(session);
    transmissionSpeedUnits_[config.id] = unit;
    struct InForce {
        std::int64_t bytes = 0;
        bool heldAtZero = false;
    };
    auto limit = [&](const char* value, const char* enabled, const char* alternativeValue) -> InForce {
        if (!alternative && !flag(session, enabled, true)) return {};
        const std::optional<std::int64_t> figure = integer(member(session, alternative ? alternativeValue : value));
        if (!figure) return {};
        std::int64_t bytes = 0;
        if (*figure <= 0) return {0, *figure == 0};
        return {__builtin_mul_overflow(*figure, unit, &bytes) ? 0 : bytes, false};
    };
    const InForce up = limit("speed-limit-up", "speed-limit-up-enabled", "alt-speed-up");
    const InForce down = limit("speed-limit-down", "speed-limit-down-enabled", "alt-speed-down");
    server.stats = DownloaderStats::counting(tasks, uploadSpeed, downloadSpeed, freeSpace, up.bytes, down.bytes);
    server.stats.uploadHeldAtZero = up.heldAtZero;
    server.stats.downloadHeldAtZero = down.heldAtZero;

    const JSON cumulative = objectOrEmpty(member(statistics, "cumulative-stats"));
    const JSON current = objectOrEmpty(member(statistics, "current-stats"));
    const auto [downloadedSum, uploadedSum] = transferredByTasks(tasks);
    auto& analytics = server.analytics;
    analytics.allTimeDownload = std::max(integer(cumulative, "downloadedBytes", 0), downloadedSum);
    analytics.allTimeUpload = std::max(integer(cumulative, "uploadedBytes", 0), uploadedSum);
    analytics.sessionDownload = nonNegative(integer(current, "downloadedBytes", 0));
    analytics.sessionUpload = nonNegative(integer(current, "uploadedBytes", 0));
    analytics.categoryStats = categoryStats(tasks);
    analytics.speedSamples = {DownloaderSpeedSample{now(), downloadSpeed, uploadSpeed}};
    server.tasks = std::move(tasks);
    co_return server;
}

std::int64_t DownloaderClient::transmissionSpeedBytes(const JSON& session) {
    const std::optional<std::int64_t> bytes = integer(member(objectOrEmpty(member(session, "units")), "speed-bytes"));
    return bytes && *bytes >= 1 ? *bytes : 1000;
}

std::int64_t DownloaderClient::transmissionSpeedFigure(std::int64_t bytesPerSecond, std::int64_t unit) {
    if (bytesPerSecond <= 0 || unit < 1) return 0;
    const std::int64_t figure = bytesPerSecond / unit + (bytesPerSecond % unit >= unit - bytesPerSecond % unit ? 1 : 0);
    return std::max<std::int64_t>(figure, 1);
}

std::int64_t DownloaderClient::transmissionSpeedUnit(const DownloaderConfig& config) const {
    const auto unit = transmissionSpeedUnits_.find(config.id);
    return unit == transmissionSpeedUnits_.end() ? 1000 : unit->second;
}

// --- Free space ----------------------------------------------------------------------------

std::optional<std::int64_t> DownloaderClient::parseQBFreeSpace(const Data& body) {
    const std::string plain = trimmingWhitespaceAndNewlines(stringFromData(body));
    if (auto value = strictDecimal(plain); value && *value >= 0) return value;
    auto parsed = parseJSON(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    for (const char* key : {"free_space_on_disk", "free_space", "size-bytes", "size_bytes"}) {
        if (auto value = integer(member(*parsed, key)); value && *value >= 0) return value;
    }
    return std::nullopt;
}

Task<std::int64_t> DownloaderClient::qbFreeSpace(std::string path, DownloaderConfig config, std::string password) {
    co_await resumeOn(executor_);
    if (path.empty()) co_return 0;
    std::optional<Data> reply;
    try {
        FormFields fields = {{"path", path}};
        std::optional<Data> body = formBody(fields);
        std::optional<std::string> type = std::string("application/x-www-form-urlencoded");
        reply = co_await qbRequest("/api/v2/app/getFreeSpaceAtPathAction", "POST", std::move(body), std::move(type), true, config, password);
    } catch (...) {
        checkCancellation();
        co_return 0;
    }
    co_return parseQBFreeSpace(*reply).value_or(0);
}

Task<std::int64_t> DownloaderClient::transmissionFreeSpace(std::string path, DownloaderConfig config, std::string password) {
    co_await resumeOn(executor_);
    if (path.empty()) co_return 0;
    JSON reply;
    try {
        JSON arguments = JSON::object();
        arguments["path"] = path;
        reply = co_await transmissionCall("free-space", std::move(arguments), config, password);
    } catch (...) {
        checkCancellation();
        co_return 0;
    }
    if (auto size = integer(member(reply, "size-bytes"))) co_return *size;
    co_return integer(reply, "free-space", 0);
}

}  // namespace varnu
