// Task editing, the qBittorrent switch builder, the qBittorrent task details and the export of a
// task's .torrent file.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderError.h"
#include "VarnuIOS/downloaders/private/DownloaderJSON.h"

namespace varnu {

using namespace platform;
using namespace varnu::downloader;

namespace {

// The first two texts go out in DownloaderInputError, thrown by both edit methods before a request
// is sent. The third goes out in DownloaderError, for an empty hash and also when the server lists
// no task for the hash asked.
constexpr std::string_view emptyPath = "保存路径不能为空";
constexpr std::string_view noTaskSelected = "没有选中的任务";
constexpr std::string_view torrentNotFound = "找不到对应的 qBittorrent 种子";

// The separator is added only once `out` holds text, so {"a", "b"} with "|" gives "a|b", and an
// empty list gives an empty text.
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += separator;
        out += text;
    }
    return out;
}

// For a URL query, where the "|" between hashes must be percent-encoded as %7C. Each hash is
// escaped on its own, so the separator is not escaped twice: "aa" and "bb" give "aa%7Cbb". Form
// bodies use joined() with a plain "|" instead.
std::string hashQuery(const std::vector<std::string>& hashes) {
    std::string out;
    for (const auto& hash : hashes) out += (out.empty() ? "" : "%7C") + queryValue(hash);
    return out;
}

}  // namespace

// Gives the API method's name and its form fields without sending anything. The two "toggle..."
// methods carry no value: they flip whatever state the task has, so `enabled` has no effect there
// and a caller must ask only when the wanted state differs from the current one.
std::pair<std::string, DownloaderClient::FormFields> DownloaderClient::qbToggleRequest(QBTaskToggle toggle, bool enabled,
                                                                                       const std::string& hash) {
    const std::string value = enabled ? "true" : "false";
    switch (toggle) {
    case QBTaskToggle::forceStart: return {"setForceStart", {{"hashes", hash}, {"value", value}}};
    // This method names its value field "enable", unlike the other two setters, which take
    // "value".
    case QBTaskToggle::autoManagement: return {"setAutoManagement", {{"hashes", hash}, {"enable", value}}};
    case QBTaskToggle::firstLastPiecePriority: return {"toggleFirstLastPiecePrio", {{"hashes", hash}}};
    case QBTaskToggle::sequentialDownload: return {"toggleSequentialDownload", {{"hashes", hash}}};
    case QBTaskToggle::superSeeding: return {"setSuperSeeding", {{"hashes", hash}, {"value", value}}};
    }
    // Reached only by a toggle value that no case above names; it lets every path return a
    // request.
    return {"setForceStart", {{"hashes", hash}, {"value", value}}};
}

// Applies one kind of edit to all the given tasks; only the fields belonging to `edit.kind` are
// read. The arguments are taken by value so that they live in the coroutine across its
// suspensions.
Task<void> DownloaderClient::qbApplyEdit(DownloaderTaskEdit edit, std::vector<std::string> hashes, DownloaderConfig config,
                                         std::string password) {
    co_await resumeOn(executor_);
    if (edit.kind == DownloaderTaskEditKind::path && edit.path.empty())
        throw DownloaderInputError(std::string(emptyPath));
    // Must stand before the switch: with no hashes, the tags case would ask for the info of every
    // torrent and collect all their tags.
    if (hashes.empty()) throw DownloaderInputError(std::string(noTaskSelected));
    const std::string joinedHashes = joined(hashes, "|");
    switch (edit.kind) {
    case DownloaderTaskEditKind::path: {
        FormFields fields = {{"hashes", joinedHashes}, {"location", edit.path}};
        co_await qbPost("/api/v2/torrents/setLocation", std::move(fields), config, password);
        break;
    }
    case DownloaderTaskEditKind::category: {
        // qBittorrent assigns only categories it already knows, so a named one is created first.
        // An empty name skips that step, and setCategory then takes the tasks out of their
        // category.
        if (!edit.category.empty()) {
            // Any failure to create is passed over, not only the answer for an existing category.
            // If the category is really missing, the setCategory call below is the one that fails
            // and reports it.
            try {
                FormFields create = {{"category", edit.category}};
                co_await qbPost("/api/v2/torrents/createCategory", std::move(create), config, password);
            } catch (...) {
                checkCancellation();  // an existing category answers 409; the edit goes on
            }
        }
        FormFields fields = {{"hashes", joinedHashes}, {"category", edit.category}};
        co_await qbPost("/api/v2/torrents/setCategory", std::move(fields), config, password);
        break;
    }
    // qBittorrent's calls here add and remove tags, so replacing them takes three steps: read the
    // tasks' present tags, remove their union, add the new ones. With tasks tagged "a,b" and "b,c"
    // and an edit to c and d, "a,b,c" is removed from both, then "c,d" is added. Adding first
    // would lose c again in the removal.
    case DownloaderTaskEditKind::tags: {
        Data reply = co_await qbRequest("/api/v2/torrents/info?hashes=" + hashQuery(hashes), "GET", std::nullopt, std::nullopt, true,
                                        config, password);
        JSON list = parseReply(reply);
        std::vector<std::string> old;
        for (const JSON* entry : objectList(&list)) {
            if (auto tags = text(member(*entry, "tags"))) {
                for (auto& piece : commaSeparatedPieces(*tags)) old.push_back(std::move(piece));
            }
        }
        if (!old.empty()) {
            FormFields fields = {{"hashes", joinedHashes}, {"tags", joined(orderedUnique(std::move(old)), ",")}};
            co_await qbPost("/api/v2/torrents/removeTags", std::move(fields), config, password);
        }
        // An edit without tags ends after the removal, which leaves the tasks untagged.
        if (!edit.tags.empty()) {
            FormFields fields = {{"hashes", joinedHashes}, {"tags", joined(edit.tags, ",")}};
            co_await qbPost("/api/v2/torrents/addTags", std::move(fields), config, password);
        }
        break;
    }
    case DownloaderTaskEditKind::limits: {
        // A limit of zero or less is sent as -1, no limit; a positive one goes out unchanged, so 0
        // becomes "-1" and 1024 stays "1024". Download and upload have separate methods, and the
        // upload limit is sent only after the download call has succeeded.
        FormFields download = {{"hashes", joinedHashes}, {"limit", std::to_string(edit.downloadLimit > 0 ? edit.downloadLimit : -1)}};
        co_await qbPost("/api/v2/torrents/setDownloadLimit", std::move(download), config, password);
        FormFields upload = {{"hashes", joinedHashes}, {"limit", std::to_string(edit.uploadLimit > 0 ? edit.uploadLimit : -1)}};
        co_await qbPost("/api/v2/torrents/setUploadLimit", std::move(upload), config, password);
        break;
    }
    }
}

// The Transmission counterpart of qbApplyEdit. Category, tags and limits fill one argument object
// for a single "torrent-set" call at the end, while a path edit has its own call and returns
// early.
Task<void> DownloaderClient::transmissionApplyEdit(DownloaderTaskEdit edit, std::vector<std::string> ids, DownloaderConfig config,
                                                   std::string password) {
    co_await resumeOn(executor_);
    if (edit.kind == DownloaderTaskEditKind::path && edit.path.empty())
        throw DownloaderInputError(std::string(emptyPath));
    JSON idList = JSON::array();
    for (const auto& id : ids) {
        // Transmission takes a number as a torrent id, since a JSON string would be read as a
        // hash. Texts that are not decimal are dropped and the edit goes on with the others: "12",
        // "x", "7" gives [12, 7].
        if (auto value = strictDecimal(id)) idList.push_back(*value);
    }
    // Without torrent ids there is nothing to edit; an absent "ids" would mean every torrent.
    if (idList.empty()) throw DownloaderInputError(std::string(noTaskSelected));
    JSON arguments = JSON::object();
    arguments["ids"] = std::move(idList);
    if (edit.kind == DownloaderTaskEditKind::path) {
        // "torrent-set" has no download directory (the server ignores one silently): moving the
        // data is its own method.
        arguments["location"] = edit.path;
        // With `move` the server carries the data to the new place; without it, it would only look
        // for the files there.
        arguments["move"] = true;
        co_await transmissionCall("torrent-set-location", std::move(arguments), config, password);
        co_return;
    }
    switch (edit.kind) {
    // Already handled above; the case is listed only so that the switch names every kind.
    case DownloaderTaskEditKind::path: break;
    case DownloaderTaskEditKind::category:
        // Transmission's labels stand for both the category and the tags. "torrent-set" replaces
        // the whole list, so either edit overwrites what the other wrote, and an empty category
        // clears the labels. No reading of old labels is needed, unlike in qbApplyEdit.
        arguments["labels"] = edit.category.empty() ? JSON::array() : JSON::array({edit.category});
        break;
    case DownloaderTaskEditKind::tags: arguments["labels"] = edit.tags; break;
    case DownloaderTaskEditKind::limits: {
        // The figures are converted with the unit found for this downloader, so the same limit can
        // give different numbers on two servers. For a limit of zero or less the "Limited" flag is
        // false, and the figure sent beside it does not take effect.
        const std::int64_t unit = transmissionSpeedUnit(config);
        arguments["downloadLimited"] = edit.downloadLimit > 0;
        arguments["downloadLimit"] = transmissionSpeedFigure(edit.downloadLimit, unit);
        arguments["uploadLimited"] = edit.uploadLimit > 0;
        arguments["uploadLimit"] = transmissionSpeedFigure(edit.uploadLimit, unit);
        break;
    }
    }
    co_await transmissionCall("torrent-set", std::move(arguments), config, password);
}

// --- Details -------------------------------------------------------------------------------

QBTaskProperties DownloaderClient::parseQBProperties(const JSON& properties, const JSON& info) {
    // Takes the first source that holds an integer, in the order given. A zero counts as found:
    // with `dl_limit` 0 in `info` and 500 in `properties`, the result is 0. The fallback is used
    // only when no source has one.
    auto firstInteger = [](std::initializer_list<std::pair<const JSON*, const char*>> sources, std::int64_t fallback) {
        for (const auto& [object, key] : sources) {
            if (auto value = integer(member(*object, key))) return *value;
        }
        return fallback;
    };
    QBTaskProperties p;
    // `info` is the task's entry in the torrent list and `properties` the answer of the separate
    // properties call. Where both may carry a value, the list entry comes first.
    p.savePath = text(member(info, "save_path")).value_or(text(properties, "save_path"));
    p.creationDate = integer(properties, "creation_date", 0);
    p.pieceSize = integer(properties, "piece_size", 0);
    p.piecesHave = integer(properties, "pieces_have", 0);
    p.piecesTotal = integer(properties, "pieces_num", 0);
    p.totalWasted = integer(properties, "total_wasted", 0);
    p.timeElapsed = integer(properties, "time_elapsed", 0);
    p.seedingTime = integer(properties, "seeding_time", 0);
    p.connections = integer(properties, "nb_connections", 0);
    p.connectionsLimit = integer(properties, "nb_connections_limit", 0);
    p.shareRatioLimit = number(member(info, "ratio_limit"))
                            .value_or(number(member(info, "max_ratio")).value_or(real(properties, "share_ratio_limit", -2)));
    // qBittorrent lists the seeding-time limits in minutes, as it takes them.
    p.seedingTimeLimitMinutes = firstInteger({{&info, "seeding_time_limit"}, {&info, "max_seeding_time"}}, -2);
    p.inactiveSeedingTimeLimitMinutes = integer(info, "inactive_seeding_time_limit", -2);
    p.downloadLimit = firstInteger({{&info, "dl_limit"}, {&properties, "dl_limit"}}, 0);
    p.uploadLimit = firstInteger({{&info, "up_limit"}, {&properties, "up_limit"}}, 0);
    p.autoManagement = flag(info, "auto_tmm", false);
    p.forceStart = flag(info, "force_start", false);
    p.sequentialDownload = flag(info, "seq_dl", false);
    p.firstLastPiecePriority = flag(info, "f_l_piece_prio", false);
    p.superSeeding = flag(info, "super_seeding", false);
    // qBittorrent counts queue places from 1 and answers 0 for a task outside its queue (one that
    // seeds, or any while queueing is off): that task has no place.
    const std::int64_t place = integer(info, "priority", -1);
    // An absent priority has already been read as -1 and joins the 0 case; place 3 stays 3.
    p.queuePosition = place < 1 ? -1 : place;
    p.magnetURI = text(info, "magnet_uri");
    p.comment = text(properties, "comment");
    return p;
}

std::vector<QBTaskFile> DownloaderClient::parseQBFiles(const JSON& reply) {
    std::vector<QBTaskFile> files;
    for (const JSON* element : objectList(&reply)) {
        files.push_back(QBTaskFile{integer(*element, "index", 0), text(*element, "name"), integer(*element, "size", 0),
                                   real(*element, "progress", 0), integer(*element, "priority", 0)});
    }
    return files;
}

std::vector<QBTracker> DownloaderClient::parseQBTrackers(const JSON& reply) {
    std::vector<QBTracker> trackers;
    for (const JSON* element : objectList(&reply)) {
        std::string url = text(*element, "url");
        // The "http" prefix also lets "https" addresses through.
        if (url.rfind("http", 0) != 0 && url.rfind("udp", 0) != 0) continue;  // "** [DHT] **" and the like
        trackers.push_back(QBTracker{std::move(url), integer(*element, "status", 0), text(*element, "msg"), integer(*element, "num_seeds", 0),
                                     integer(*element, "num_peers", 0), integer(*element, "num_leeches", 0)});
    }
    return trackers;
}

std::vector<QBPeer> DownloaderClient::parseQBPeers(const JSON& reply) {
    std::vector<QBPeer> peers;
    // "peers" is an object, not an array: each key identifies the peer and becomes the first field
    // of its QBPeer. A reply without such an object gives an empty list.
    const JSON* list = member(reply, "peers");
    if (!list || !list->is_object()) return peers;
    for (auto it = list->begin(); it != list->end(); ++it) {
        const JSON& fields = it.value();
        peers.push_back(QBPeer{it.key(), text(fields, "client", "未知客户端"), real(fields, "progress", 0), integer(fields, "dl_speed", 0),
                               integer(fields, "up_speed", 0), text(fields, "flags")});
    }
    // Fastest download first; the stable sort leaves peers of equal speed in the order of the
    // reply.
    std::stable_sort(peers.begin(), peers.end(), [](const QBPeer& a, const QBPeer& b) { return a.downloadSpeed > b.downloadSpeed; });
    return peers;
}

// Collects the folders to offer for a task, the current one first, then the default, the temporary
// one and the watched folders. Blank ones are dropped and repeats removed after trimming: current
// "/data", default "/data ", no temporary folder and watched "/in" give "/data", "/in".
std::vector<std::string> DownloaderClient::qbAvailablePaths(const JSON& preferences, std::string_view currentPath) {
    // Preferences of any other shape count as empty, which leaves just the current path.
    const JSON object = preferences.is_object() ? preferences : JSON::object();
    std::vector<std::string> candidates = {std::string(currentPath), text(object, "save_path"), text(object, "temp_path")};
    if (const JSON* scan = member(object, "scan_dirs"); scan && scan->is_object()) {
        for (auto it = scan->begin(); it != scan->end(); ++it) candidates.push_back(it.key());
    }
    std::vector<std::string> paths;
    for (auto& candidate : candidates) {
        std::string trimmed = trimmingWhitespaceAndNewlines(candidate);
        if (!trimmed.empty()) paths.push_back(std::move(trimmed));
    }
    return orderedUnique(std::move(paths));
}

Task<QBTaskDetails> DownloaderClient::qbTaskDetails(DownloadTask task, DownloaderConfig config, std::string password) {
    co_await resumeOn(executor_);
    if (config.kind != DownloaderKind::qbittorrent) throw DownloaderInputError("此高级详情仅适用于 qBittorrent");
    // An empty hash would list every torrent and show the first one's details.
    if (task.id.empty()) throw DownloaderError(std::string(torrentNotFound));
    const std::string hash = queryValue(task.id);
    // Captures by reference, which holds because `config` and `password` live in this coroutine
    // and each call is awaited before it ends.
    auto get = [&](std::string path) { return qbRequest(std::move(path), "GET", std::nullopt, std::nullopt, true, config, password); };
    Data infoBody = co_await get("/api/v2/torrents/info?hashes=" + hash);
    // Read before the other calls: for a hash the server does not know they answer 404, which
    // would hide what went wrong.
    JSON infoList = parseReply(infoBody);
    const auto entries = objectList(&infoList);
    if (entries.empty()) throw DownloaderError(std::string(torrentNotFound));
    // `info` and `entries` point into `infoList`, so that value must stay alive and unchanged
    // until the last use of `info` below.
    const JSON& info = *entries.front();
    Data propertiesBody = co_await get("/api/v2/torrents/properties?hash=" + hash);
    Data filesBody = co_await get("/api/v2/torrents/files?hash=" + hash);
    Data trackersBody = co_await get("/api/v2/torrents/trackers?hash=" + hash);
    // With `rid=0` the server answers with the full peer list instead of the changes since an
    // earlier answer, and parseQBPeers needs the full list.
    Data peersBody = co_await get("/api/v2/sync/torrentPeers?hash=" + hash + "&rid=0");

    QBTaskDetails details;
    // The task as the server lists it now: a rename or a new category shows with the details that
    // follow it, not only once the task list is read again.
    details.task = parseQBTask(info);
    // Keeps the id the caller passed, the key it knows the task by. `hash` was copied from it
    // earlier, so moving it out here is fine.
    details.task.id = std::move(task.id);
    details.properties = parseQBProperties(parseReply(propertiesBody), info);
    details.files = parseQBFiles(parseReply(filesBody));
    details.trackers = parseQBTrackers(parseReply(trackersBody));
    details.peers = parseQBPeers(parseReply(peersBody));

    // These three replies only fill the choices offered for editing. A body that cannot be parsed
    // leaves its list empty, but a request that throws still ends the whole call.
    Data categoriesBody = co_await get("/api/v2/torrents/categories");
    Data tagsBody = co_await get("/api/v2/torrents/tags");
    Data preferencesBody = co_await get("/api/v2/app/preferences");
    if (auto categories = parseJSON(categoriesBody); categories && categories->is_object()) {
        for (auto it = categories->begin(); it != categories->end(); ++it) details.categories.push_back(it.key());
        std::sort(details.categories.begin(), details.categories.end());
    }
    // One entry that is not text leaves the whole tag list empty, since get<std::string>() would
    // throw on it.
    if (auto tags = parseJSON(tagsBody); tags && tags->is_array() &&
                                         std::all_of(tags->begin(), tags->end(), [](const JSON& t) { return t.is_string(); })) {
        for (const auto& tag : *tags) details.tags.push_back(tag.get<std::string>());
        std::sort(details.tags.begin(), details.tags.end());
    }
    // Needs `details.properties`, filled above, for the current path. When the preferences cannot
    // be parsed, that path is the only one offered, if it is not empty.
    if (auto preferences = parseJSON(preferencesBody)) {
        details.availablePaths = qbAvailablePaths(*preferences, details.properties.savePath);
    } else if (!details.properties.savePath.empty()) {
        details.availablePaths = {details.properties.savePath};
    }
    co_return details;
}

// Returns the reply's bytes as received, without parsing them.
Task<Data> DownloaderClient::qbExportTorrent(std::string hash, DownloaderConfig config, std::string password) {
    co_await resumeOn(executor_);
    if (hash.empty()) throw DownloaderError(std::string(torrentNotFound));
    co_return co_await qbRequest("/api/v2/torrents/export?hash=" + queryValue(hash), "GET", std::nullopt, std::nullopt, true, config,
                                 password);
}

}  // namespace varnu
