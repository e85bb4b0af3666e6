// DownloaderModel: the qBittorrent details of one task and the changes the detail screen makes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderError.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"

namespace varnu {

using platform::Task;
using FormFields = DownloaderClient::FormFields;

namespace {

const char* formType = "application/x-www-form-urlencoded";

// The shortest decimal that reads back as `value`, with a fraction also for whole numbers.
std::string ratioText(double value) {
    char buffer[64];
    // to_chars writes a point whatever the locale, which the search for '.' relies on. 2 becomes
    // "2" and then "2.0", while 0.1 stays "0.1".
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// qBittorrent takes a seeding-time limit in minutes (and lists it so): the member's figure goes as
// typed. A count whose seconds would not fit 64 bits is no time anyone means, and is refused.
bool seedingMinutesInRange(std::int64_t minutes) {
    // The product is computed only to see whether it fits; the largest count accepted is
    // 153,722,867,280,912,930. Negative figures pass without the test.
    std::int64_t seconds = 0;
    return minutes < 0 || !__builtin_mul_overflow(minutes, 60, &seconds);
}

}  // namespace

// The common path of the changes below: check the server, run send under action_, then reread the
// task and the server. The result says whether the change itself went through, not what the
// rereads found. send is held by reference, so the caller must keep it alive until this coroutine
// ends; the callers here do so by awaiting it with send as a local.
template <class Send>
Task<bool> DownloaderModel::changeQBTask(DownloadTask task, Send& send) {
    const DownloaderServer* server = selectedServer();
    if (!server || server->config.kind != DownloaderKind::qbittorrent) co_return false;
    // Copied because server points into the list, which may change while the request is suspended.
    // Nothing after the first await uses the pointer.
    const DownloaderConfig config = server->config;
    const std::string password = passwordFor(config.id);
    const bool done = co_await action_.run(
        [&]() -> Task<void> {
            try {
                // The notice below is set only if this returns normally. A failure goes through
                // rethrowNamed with the configuration the request was made for, not the one
                // selected by then.
                co_await send(config, password);
            } catch (...) {
                rethrowNamed(config);
            }
            noticeMessage = std::string("任务设置已更新");
        },
        platform::ModelAction::ErrorLine::kept);
    if (!done) co_return false;
    // The details are read before the server's task list, and each read looks up the selected
    // server afresh.
    co_await loadQBDetails(task);
    co_await refreshSelectedServer();
    co_return true;
}

Task<void> DownloaderModel::loadQBDetails(DownloadTask task) { co_await readQBDetails(std::move(task), true); }

// Reads the details in one of two ways. With showingLoad the loading flag is raised, the old error
// is cleared, and a failure empties the details and sets the error line. Without it the read is
// quiet: a success replaces the details, a failure leaves them and the error line untouched.
Task<void> DownloaderModel::readQBDetails(DownloadTask task, bool showingLoad) {
    const DownloaderServer* server = selectedServer();
    if (!server || server->config.kind != DownloaderKind::qbittorrent) {
        if (showingLoad) qbDetails = std::nullopt;
        co_return;
    }
    const DownloaderConfig config = server->config;
    const std::string password = passwordFor(config.id);
    // Only the newest load publishes: an older one that answers late does not replace it.
    const std::uint64_t generation = ++detailsGeneration_;
    if (showingLoad) {
        detailsLoading = true;
        errorMessage = std::nullopt;
    }
    std::optional<QBTaskDetails> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await client_->qbTaskDetails(task, config, password);
    } catch (...) {
        // Kept rather than handled at once, so that the generation check below comes first and an
        // outdated read cannot put up its error either.
        failure = std::current_exception();
    }
    // Suppose read 5 is waiting when read 6 begins. When 5 answers it finds 6 here and leaves
    // without touching the details, the error or the loading flag; read 6 settles all three.
    if (generation != detailsGeneration_) co_return;
    if (loaded) {
        qbDetails = std::move(loaded);
    } else if (showingLoad && !platform::isCancelled() && !platform::isCancellation(failure)) {
        errorMessage = failureLine(config, platform::localizedDescription(failure));
        qbDetails = std::nullopt;
    }
    // Newest, it ends whatever load an older read showed.
    detailsLoading = false;
}

// Rereads quietly until the details satisfy shows, for changes the server accepts before it lists
// them. The wait also ends when the details are gone or belong to another task.
Task<void> DownloaderModel::readQBDetailsUntil(DownloadTask task, std::function<bool(const QBTaskProperties&)> shows) {
    // Details no longer this task's are left alone: another read would not tell.
    std::function<bool()> shown = [&] {
        const auto& details = qbDetails.get();
        return !details || details->task.id != task.id || shows(details->properties);
    };
    // Both lambdas refer to this coroutine's parameters, which stay alive because readAgainUntil
    // is awaited here. Started without awaiting, they would be left with dangling references.
    std::function<Task<void>()> read = [&] { return readQBDetails(task, false); };
    co_await readAgainUntil(std::move(shown), std::move(read));
}

// The name goes out exactly as given; the test for a blank one is in renameTask, so a direct
// caller has to make it itself.
Task<bool> DownloaderModel::qbRename(DownloadTask task, std::string name) {
    auto send = [&](const DownloaderConfig& config, const std::string& password) -> Task<void> {
        FormFields fields = {{"hash", task.id}, {"name", name}};
        co_await client_->qbRequest("/api/v2/torrents/rename", "POST", DownloaderClient::formBody(fields), std::string(formType), true, config,
                                    password);
    };
    co_return co_await changeQBTask(task, send);
}

Task<void> DownloaderModel::renameTask(DownloadTask task, std::string name) {
    // Trimming serves the test only. A name of spaces alone is refused, while one with spaces
    // around it is passed on with them.
    if (platform::trimmingWhitespaceAndNewlines(name).empty()) {
        errorMessage = std::string("名称不能为空");
        co_return;
    }
    co_await qbRename(std::move(task), std::move(name));
}

// Adds, edits or removes a tracker by the word in action. newURL is sent for "edit" only. The word
// is checked inside send, so an unknown one is reported through the same path as a failed request,
// and nothing is sent.
Task<bool> DownloaderModel::changeTracker(DownloadTask task, std::string action, std::string url, std::string newURL) {
    auto send = [&](const DownloaderConfig& config, const std::string& password) -> Task<void> {
        std::string path;
        FormFields fields;
        if (action == "add") {
            path = "/api/v2/torrents/addTrackers";
            fields = {{"hash", task.id}, {"urls", url}};
        } else if (action == "edit") {
            path = "/api/v2/torrents/editTracker";
            fields = {{"hash", task.id}, {"origUrl", url}, {"newUrl", newURL}};
        } else if (action == "remove") {
            path = "/api/v2/torrents/removeTrackers";
            fields = {{"hash", task.id}, {"urls", url}};
        } else {
            throw DownloaderInputError("Tracker 操作无效");  // never a removal by default
        }
        co_await client_->qbRequest(path, "POST", DownloaderClient::formBody(fields), std::string(formType), true, config, password);
    };
    // The key holds the task, the action and both addresses, so only an exact repeat counts as the
    // same press; work on another tracker of the task has a different key. A press not taken
    // returns false with no message.
    const PressOnItsWay press(pressesOnTheirWay_, "tracker|" + task.id + "|" + action + "|" + url + "|" + newURL);
    if (!press.taken) co_return false;
    co_return co_await changeQBTask(task, send);
}

Task<bool> DownloaderModel::setFilePriority(std::int64_t priority, std::vector<std::int64_t> files, DownloadTask task) {
    auto send = [&](const DownloaderConfig& config, const std::string& password) -> Task<void> {
        std::string indexes;
        // Joins the file indexes with a bar: 0, 2 and 5 become "0|2|5". The separator is chosen
        // before the append, so the first index gets none.
        for (std::int64_t index : files) indexes += (indexes.empty() ? "" : "|") + std::to_string(index);
        FormFields fields = {{"hash", task.id}, {"id", indexes}, {"priority", std::to_string(priority)}};
        co_await client_->qbRequest("/api/v2/torrents/filePrio", "POST", DownloaderClient::formBody(fields), std::string(formType), true,
                                    config, password);
    };
    co_return co_await changeQBTask(task, send);
}

Task<bool> DownloaderModel::toggleQBOption(QBTaskToggle option, bool enabled, DownloadTask task) {
    // The server flips these two whatever is asked; with the task's state known and already the
    // wanted one, a request would turn it the wrong way.
    if (option == QBTaskToggle::sequentialDownload || option == QBTaskToggle::firstLastPiecePriority) {
        const auto& details = qbDetails.get();
        // Details of another task say nothing about this one, so the request then goes out without
        // the check.
        if (details && details->task.id == task.id) {
            const bool current = option == QBTaskToggle::sequentialDownload ? details->properties.sequentialDownload
                                                                           : details->properties.firstLastPiecePriority;
            // Already as wanted counts as success, though no request is made and no notice is set.
            if (current == enabled) co_return true;
        }
    }
    auto send = [&](const DownloaderConfig& config, const std::string& password) -> Task<void> {
        auto [action, fields] = DownloaderClient::qbToggleRequest(option, enabled, task.id);
        co_await client_->qbRequest("/api/v2/torrents/" + action, "POST", DownloaderClient::formBody(fields), std::string(formType), true,
                                    config, password);
    };
    if (!co_await changeQBTask(task, send)) co_return false;
    // changeQBTask has read the details once already, but that answer may still show the old
    // state. These reads affect only what is shown: the result stays true even if the option never
    // appears as asked.
    co_await readQBDetailsUntil(task, [option, enabled](const QBTaskProperties& p) {
        switch (option) {
            case QBTaskToggle::forceStart: return p.forceStart == enabled;
            case QBTaskToggle::autoManagement: return p.autoManagement == enabled;
            case QBTaskToggle::firstLastPiecePriority: return p.firstLastPiecePriority == enabled;
            case QBTaskToggle::sequentialDownload: return p.sequentialDownload == enabled;
            case QBTaskToggle::superSeeding: return p.superSeeding == enabled;
        }
        // Reached for an option the switch does not name; true ends the wait, since there is
        // nothing to compare.
        return true;
    });
    co_return true;
}

Task<bool> DownloaderModel::updateTask(DownloadTask task, DownloaderTaskEdit edit) {
    auto send = [&](const DownloaderConfig& config, const std::string& password) -> Task<void> {
        // The edit call takes a list of hashes; here it holds this one task.
        std::vector<std::string> hashes = {task.id};
        co_await client_->qbApplyEdit(edit, std::move(hashes), config, password);
    };
    co_return co_await changeQBTask(task, send);
}

Task<bool> DownloaderModel::setShareLimits(DownloadTask task, double ratio, std::int64_t seedingMinutes, std::int64_t inactiveMinutes) {
    auto send = [&](const DownloaderConfig& config, const std::string& password) -> Task<void> {
        // Checked before the form is built, so a refused value sends nothing. The finite test
        // keeps out NaN and the infinities, which have no decimal form. Negative figures pass all
        // three tests and go to the server as they are.
        if (!std::isfinite(ratio) || !seedingMinutesInRange(seedingMinutes) || !seedingMinutesInRange(inactiveMinutes))
            throw DownloaderInputError("分享限制无效");
        FormFields fields = {{"hashes", task.id},
                             {"ratioLimit", ratioText(ratio)},
                             {"seedingTimeLimit", std::to_string(seedingMinutes)},
                             {"inactiveSeedingTimeLimit", std::to_string(inactiveMinutes)}};
        co_await client_->qbRequest("/api/v2/torrents/setShareLimits", "POST", DownloaderClient::formBody(fields), std::string(formType), true,
                                    config, password);
    };
    co_return co_await changeQBTask(task, send);
}

Task<bool> DownloaderModel::moveInQueue(DownloadTask task, std::string action) {
    // The place shown before the move (0 when unknown or outside the queue).
    std::int64_t before = 0;
    // Read before the change is sent, because changeQBTask reloads the details and the old place
    // would be lost. A negative position becomes 0, the value that also stands for details of
    // another task.
    if (const auto& details = qbDetails.get(); details && details->task.id == task.id)
        before = std::max<std::int64_t>(details->properties.queuePosition, 0);
    auto send = [&](const DownloaderConfig& config, const std::string& password) -> Task<void> {
        // The word becomes the last part of the request path, so only these four are let through.
        if (action != "topPrio" && action != "increasePrio" && action != "decreasePrio" && action != "bottomPrio") {
            throw DownloaderInputError("队列操作无效");
        }
        FormFields fields = {{"hashes", task.id}};
        co_await client_->qbRequest("/api/v2/torrents/" + action, "POST", DownloaderClient::formBody(fields), std::string(formType), true,
                                    config, password);
    };
    if (!co_await changeQBTask(task, send)) co_return false;
    // qBittorrent lists a task's new place at its next round of status updates; a move toward the
    // top from the first place changes nothing to wait for.
    const bool upward = action == "topPrio" || action == "increasePrio";
    // From place 3, "increasePrio" waits until the listed place is no longer 3. From place 1 the
    // same action skips the wait, as does a place of 0, which gives nothing to compare with.
    if (before > 0 && !(upward && before == 1))
        co_await readQBDetailsUntil(task, [before](const QBTaskProperties& p) { return p.queuePosition != before; });
    co_return true;
}

// Returns the exported data, or nullopt when no qBittorrent server is selected or the request
// fails. It does not run under action_, so it sets the error line itself.
Task<std::optional<platform::Data>> DownloaderModel::exportTorrent(DownloadTask task) {
    const DownloaderServer* server = selectedServer();
    if (!server || server->config.kind != DownloaderKind::qbittorrent) co_return std::nullopt;
    const DownloaderConfig config = server->config;
    std::optional<platform::Data> bytes;
    try {
        bytes = co_await client_->qbExportTorrent(task.id, config, passwordFor(config.id));
    } catch (...) {
        auto error = std::current_exception();
        // A cancelled export ends quietly: the result is nullopt but the error line is not
        // touched.
        if (!platform::isCancelled() && !platform::isCancellation(error))
            errorMessage = failureLine(config, platform::localizedDescription(error));
    }
    co_return bytes;
}

}  // namespace varnu
