// Task submission and task actions of DownloaderClient, on both protocols.
#include <nlohmann/json.hpp>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderError.h"
#include "VarnuIOS/downloaders/private/DownloaderJSON.h"

namespace varnu {

using namespace platform;
using namespace varnu::downloader;

namespace {

constexpr std::string_view tasksNoTaskSelected = "没有选中的任务";
// The refusals of an add say what happened, not which client said it: every line that shows them
// already stands under the downloader's name (DownloaderModel::failureLine, the push sheets).
constexpr std::string_view trAlreadyHeld = "未添加任务：任务已存在";
constexpr std::string_view qbTookNothing = "未添加任务：种子无效或已在下载器中";

// The decimal torrent ids among `ids`, in order; the others are left out.
JSON transmissionIDs(const std::vector<std::string>& ids) {
    JSON list = JSON::array();
    for (const auto& id : ids) {
        if (auto value = strictDecimal(id)) list.push_back(*value);
    }
    return list;
}

// A file name inside a quoted multipart header parameter: quotes and line breaks escaped as the
// HTML form encoding does, so a picked or downloaded name cannot end the header or add one.
std::string quotedParameter(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

void append(Data& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

}  // namespace

Task<void> DownloaderClient::addTask(std::string magnet, std::optional<Data> torrent, std::string fileName, std::string savePath, bool paused,
                                     std::string category, std::vector<std::string> tags, std::int64_t downloadLimit,
                                     std::int64_t uploadLimit, DownloaderConfig config, std::string password) {
    co_await resumeOn(executor_);
    if (config.kind == DownloaderKind::transmission) {
        co_await transmissionAddTask(std::move(magnet), std::move(torrent), std::move(savePath), paused, std::move(category),
                                     std::move(tags), downloadLimit, uploadLimit, std::move(config), std::move(password));
    } else {
        co_await qbAddTask(std::move(magnet), std::move(torrent), std::move(fileName), std::move(savePath), paused, std::move(category),
                           std::move(tags), downloadLimit, uploadLimit, std::move(config), std::move(password));
    }
}

Task<void> DownloaderClient::transmissionAddTask(std::string magnet, std::optional<Data> torrent, std::string savePath, bool paused,
                                                 std::string category, std::vector<std::string> tags, std::int64_t downloadLimit,
                                                 std::int64_t uploadLimit, DownloaderConfig config, std::string password) {
    JSON arguments = JSON::object();
    arguments["paused"] = paused;
    if (!savePath.empty()) arguments["download-dir"] = savePath;
    std::vector<std::string> labels;
    if (!category.empty()) labels.push_back(category);
    for (auto& tag : tags) {
        if (!tag.empty()) labels.push_back(std::move(tag));
    }
    labels = orderedUnique(std::move(labels));
    if (!labels.empty()) arguments["labels"] = labels;
    if (torrent) {
        arguments["metainfo"] = base64(*torrent);
    } else {
        arguments["filename"] = magnet;
    }
    JSON reply = co_await transmissionCall("torrent-add", std::move(arguments), config, password);
    // Transmission answers "success" for a torrent it already holds, naming it "torrent-duplicate"
    // in place of "torrent-added": nothing was added, which the member is told (once the limits
    // and labels asked for are on that torrent).
    const JSON* added = member(reply, "torrent-added");
    const bool duplicate = !added && member(reply, "torrent-duplicate");
    if (!added) added = member(reply, "torrent-duplicate");
    std::optional<std::int64_t> id;
    if (added && added->is_object() && !(added->contains("id") && added->at("id").is_boolean()))
        id = integer(member(*added, "id"));
    const bool limited = downloadLimit >= 1 || uploadLimit >= 1;
    if (id && (limited || !labels.empty())) {
        JSON changes = JSON::object();
        changes["ids"] = JSON::array({*id});
        if (limited) {
            const std::int64_t unit = transmissionSpeedUnit(config);
            changes["downloadLimited"] = downloadLimit >= 1;
            changes["downloadLimit"] = transmissionSpeedFigure(downloadLimit, unit);
            changes["uploadLimited"] = uploadLimit >= 1;
            changes["uploadLimit"] = transmissionSpeedFigure(uploadLimit, unit);
        }
        // Transmission before 4.0 (Debian's 3.00) ignores "labels" in torrent-add; torrent-set takes
        // them in every version, so the category and tags are not lost on an older daemon.
        if (!labels.empty()) changes["labels"] = labels;
        co_await transmissionCall("torrent-set", std::move(changes), config, password);
    }
    if (duplicate) throw DownloaderError(std::string(trAlreadyHeld));
}

Task<void> DownloaderClient::qbAddTask(std::string magnet, std::optional<Data> torrent, std::string fileName, std::string savePath, bool paused,
                                       std::string category, std::vector<std::string> tags, std::int64_t downloadLimit,
                                       std::int64_t uploadLimit, DownloaderConfig config, std::string password) {
    co_await qbLogin(config, password);
    const std::string boundary = UUID().uuidString();
    Data body;
    if (torrent) {
        append(body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"torrents\"; filename=\"" + quotedParameter(fileName) +
                         "\"\r\nContent-Type: application/x-bittorrent\r\n\r\n");
        body.insert(body.end(), torrent->begin(), torrent->end());
        append(body, "\r\n");
    } else {
        append(body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"urls\"\r\n\r\n" + magnet + "\r\n");
    }
    std::string joinedTags;
    for (const auto& tag : tags) joinedTags += (joinedTags.empty() ? "" : ",") + tag;
    const FormFields fields = {{"paused", paused ? "true" : "false"},
                               {"savepath", savePath},
                               {"category", category},
                               {"tags", joinedTags},
                               {"dlLimit", std::to_string(downloadLimit < 0 ? 0 : downloadLimit)},
                               {"upLimit", std::to_string(uploadLimit < 0 ? 0 : uploadLimit)}};
    for (const auto& [name, value] : fields) {
        if (value.empty()) continue;
        if ((name == "dlLimit" || name == "upLimit") && value == "0") continue;
        append(body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n");
    }
    append(body, "--" + boundary + "--\r\n");
    std::optional<Data> payload = std::move(body);
    std::optional<std::string> type = "multipart/form-data; boundary=" + boundary;
    const Data reply = co_await qbRequest("/api/v2/torrents/add", "POST", std::move(payload), std::move(type), true,
                                          config, password);
    // qBittorrent answers 200 either way: "Fails." when it took nothing (a torrent it already
    // holds, or one it cannot read), which is no task submitted.
    if (platform::trimmingWhitespaceAndNewlines(std::string(reply.begin(), reply.end())) == "Fails.")
        throw DownloaderError(std::string(qbTookNothing));
}

Task<void> DownloaderClient::perform(DownloaderTaskAction action, std::vector<std::string> ids, bool deleteFiles, DownloaderConfig config,
                                     std::string password) {
    co_await resumeOn(executor_);
    if (ids.empty()) throw DownloaderInputError(std::string(tasksNoTaskSelected));
    if (config.kind == DownloaderKind::transmission) {
        JSON arguments = JSON::object();
        // "ids" is always an array: without it Transmission acts on every torrent. Ids that are
        // no torrent id leave nothing to act on, which is refused rather than reported done.
        arguments["ids"] = transmissionIDs(ids);
        if (arguments["ids"].empty()) throw DownloaderInputError(std::string(tasksNoTaskSelected));
        const char* method = "torrent-start";
        switch (action) {
        case DownloaderTaskAction::start: method = "torrent-start"; break;
        case DownloaderTaskAction::pause: method = "torrent-stop"; break;
        case DownloaderTaskAction::reannounce: method = "torrent-reannounce"; break;
        case DownloaderTaskAction::recheck: method = "torrent-verify"; break;
        case DownloaderTaskAction::remove:
            method = "torrent-remove";
            arguments["delete-local-data"] = deleteFiles;
            break;
        }
        co_await transmissionCall(method, std::move(arguments), config, password);
        co_return;
    }
    std::string hashes;
    for (const auto& id : ids) hashes += (hashes.empty() ? "" : "|") + id;
    FormFields fields = {{"hashes", hashes}};
    std::string first, second;
    switch (action) {
    case DownloaderTaskAction::start: first = "/api/v2/torrents/start", second = "/api/v2/torrents/resume"; break;
    case DownloaderTaskAction::pause: first = "/api/v2/torrents/stop", second = "/api/v2/torrents/pause"; break;
    case DownloaderTaskAction::reannounce: first = "/api/v2/torrents/reannounce"; break;
    case DownloaderTaskAction::recheck: first = "/api/v2/torrents/recheck"; break;
    case DownloaderTaskAction::remove:
        first = "/api/v2/torrents/delete";
        fields.emplace_back("deleteFiles", deleteFiles ? "true" : "false");
        break;
    }
    if (second.empty()) {
        co_await qbPost(first, fields, config, password);
        co_return;
    }
    bool firstFailed = false;
    try {
        co_await qbPost(first, fields, config, password);
    } catch (...) {
        checkCancellation();
        if (platform::isCancellation(std::current_exception())) throw;
        firstFailed = true;
    }
    // Servers before 5.0 lack start/stop: the same form goes to resume/pause.
    if (firstFailed) co_await qbPost(second, fields, config, password);
}

}  // namespace varnu
