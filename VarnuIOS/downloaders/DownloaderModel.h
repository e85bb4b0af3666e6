#pragma once
// DownloaderModel: the app-wide model of the member's download clients. The root view makes the
// one instance at start-up and hands it to every downloader screen (and to the site's push
// sheets). It keeps the configured downloaders with what their last refresh learnt, the
// selection, the task-list filters and sort, the speed history, the qBittorrent details of one
// task, the cloud-copy sheet's state, a busy flag and two message lines, and the passwords in
// memory (stored in the keychain through DownloaderStore, never in settings).
//
// Main executor only: every published field is read and written there and every operation runs
// there, awaiting the DownloaderClient (a serial-executor object) or the PortalClient. Operations
// that talk to a download client run through one ModelAction (busy up while they run, the
// failure's text in errorMessage, silence when cancelled) and report success in noticeMessage;
// refreshes run through one of their own (`refreshing`), so that none holds `busy`;
// they do not refuse to overlap, but the same press of an add, a removal or a tracker change is
// dropped while the first one is on its way. A refresh stores its result only while it is still current:
// the downloader still exists under the same id, and no newer refresh of it or change of its
// configuration has been stored since it started, so a late answer never lands on another entry
// or undoes a newer one.
//
// Owned through std::shared_ptr (make()); tasks it starts for itself hold it weakly. Its
// operations and refreshLoop() must finish, or be cancelled, before it goes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Combine/ModelAction.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "VarnuIOS/downloaders/DownloadFilterStatus.h"
#include "VarnuIOS/downloaders/DownloadSort.h"
#include "VarnuIOS/downloaders/DownloadTask.h"
#include "VarnuIOS/downloaders/DownloaderServer.h"
#include "VarnuIOS/downloaders/DownloaderSpeedSample.h"
#include "VarnuIOS/downloaders/DownloaderStore.h"
#include "VarnuIOS/downloaders/DownloaderTaskAction.h"
#include "VarnuIOS/downloaders/DownloaderTaskEdit.h"
#include "VarnuIOS/downloaders/QBTaskDetails.h"
#include "VarnuIOS/downloaders/QBTaskToggle.h"
#include "VarnuIOS/downloaders/TaskDeleteOptions.h"
#include "VarnuIOS/portal/CloudDownloaderConfig.h"

namespace platform {
class Clock;
class Executor;
class UserDefaults;
}  // namespace platform

namespace varnu {

class DownloaderClient;
class PortalClient;

struct DownloaderModelServices {
    platform::Executor* executor = nullptr;  // the main executor; mainExecutor() when null
    platform::Clock* clock = nullptr;        // refresh pauses and sample dates; the system clock when null
};

class DownloaderModel : public std::enable_shared_from_this<DownloaderModel> {
public:
    static constexpr std::size_t speedHistoryLimit = 120;
    static constexpr std::size_t serverSampleLimit = 24;
    static constexpr std::chrono::seconds refreshPause{3};
    // How long after an add its task may still be missing from the list (see submitTask): the
    // list is read again after pauses of the clock that double from the first to the longest,
    // until the task shows or the wait has passed (the refresh loop's passes show it then).
    static constexpr std::chrono::milliseconds addedTaskFirstPause{100};
    static constexpr std::chrono::seconds addedTaskLongestPause{1};
    static constexpr std::chrono::seconds addedTaskWait{10};

    // Loads the stored downloaders (fresh, not yet refreshed), selects the default one (else the
    // first) and, when one is selected, starts one refresh of it without waiting for it.
    static std::shared_ptr<DownloaderModel> make(std::shared_ptr<DownloaderClient> client, platform::UserDefaults& defaults,
                                                 std::string service, std::string key, std::shared_ptr<PortalClient> portalClient,
                                                 DownloaderModelServices services = {});
    DownloaderModel(const DownloaderModel&) = delete;
    DownloaderModel& operator=(const DownloaderModel&) = delete;

    // --- Published state -------------------------------------------------------------------
    platform::Published<std::vector<DownloaderServer>> servers;
    platform::Published<std::string> selectedServerID;  // empty: none
    platform::Published<std::string> query;
    platform::Published<DownloadFilterStatus> statusFilter{DownloadFilterStatus::all};
    platform::Published<std::string> categoryFilter;
    platform::Published<std::string> tagFilter;
    platform::Published<std::string> pathFilter;
    platform::Published<std::string> trackerFilter;
    platform::Published<DownloadSort> sort{DownloadSort::added};
    platform::Published<bool> sortReversed{false};
    platform::Published<bool> showAnalytics{false};
    platform::Published<std::set<std::string>> selectedTaskIDs;
    platform::Published<std::vector<DownloaderSpeedSample>> speedHistory;  // the selected downloader's, oldest first, at most 120
    platform::Published<std::optional<QBTaskDetails>> qbDetails;
    platform::Published<bool> detailsLoading{false};
    // An operation of the member's (an add, an action, an edit, a removal, adding a downloader) is
    // on its way, its follow-up refresh included: the screens disable what would send another.
    // Refreshes alone never hold it: a downloader that keeps the client waiting for its whole
    // time-out (or the member's refresh of every downloader waiting on it) would hold every add
    // and push disabled meanwhile, though none of them waits on that refresh.
    platform::Published<bool> busy{false};
    // A refresh the screens show as going on (the member's own, the one after creation, and the
    // loops' refreshes of the selected downloader): the refresh buttons turn to a spinner.
    platform::Published<bool> refreshing{false};
    platform::Published<std::optional<std::string>> errorMessage;
    platform::Published<std::optional<std::string>> noticeMessage;
    platform::Published<std::vector<CloudDownloaderConfig>> cloudConfigs;
    platform::Published<std::set<std::int64_t>> cloudSelectedIDs;
    platform::Published<bool> cloudLoading{false};
    platform::Published<bool> showCloudManager{false};

    // The password of each downloader by configuration id (the empty text when none). The push
    // sheets read it to submit torrents with the client themselves.
    std::map<std::string, std::string> passwords;

    const std::shared_ptr<DownloaderClient>& client() const { return client_; }
    // Where the model runs: the screens start its operations there.
    platform::Executor& executor() const { return *executor_; }
    const std::shared_ptr<PortalClient>& portalClient() const { return portalClient_; }
    const DownloaderStore& store() const { return store_; }

    // What the error line says of a failure of a call to the downloader `config`: "<name>：<what
    // went wrong>" (the bare text for a downloader without a name), so the member reads which of
    // their downloaders refused, as its refreshes say it. Its card and the push sheets' result
    // lines, which stand under its name, keep the bare text.
    static std::string failureLine(const DownloaderConfig& config, const std::string& message);

    // The first entry of `servers` with the id `selectedServerID`; null when none. Valid until
    // `servers` changes next.
    const DownloaderServer* selectedServer() const;

    // --- The downloader list -------------------------------------------------------------
    // Adds a downloader from what the member typed: the address in canonical form ("请输入包含
    // http:// 或 https:// 的下载器地址" when refused), the trimmed name ("请输入服务器名称" when
    // empty); selects it, stores the list, refreshes it and then backs it up to the portal (a
    // failure is dropped; see backupWorthy). False, with the message, when refused or when storing
    // failed (the add is undone, its keychain item too).
    platform::Task<bool> addServer(DownloaderKind kind, std::string name, std::string url, std::string username, std::string password,
                                   std::string group, bool hideURL);
    // Removes the downloader from this device (its tasks on the server stay), its password from
    // the keychain, selects the first remaining one and stores the list (a failure is dropped).
    void deleteServer(const DownloaderServer& server);
    // Stores the list and the passwords; throws the store's error.
    void saveServers();
    // A community member signed in (their site uid). The stored downloaders are the member's who
    // added them, named under "<key>.owner": another member's sign-in forgets the list, their
    // passwords and all that was read with them (the cloud copies stay the first member's, who can
    // download them again), so the next member neither sees nor drives them, nor backs them up
    // as their own. A list stored without an owner is taken as the first member's to sign in.
    void memberSignedIn(std::int64_t uid);

    // --- Refresh ---------------------------------------------------------------------------
    // The selected downloader. Success stores the result (with its per-downloader samples, the
    // last 24) and appends to the speed history; failure marks it disconnected with the error.
    // A failure that reaches errorMessage names the downloader: "<name>：<what went wrong>" (its
    // card shows the bare text under its name).
    platform::Task<void> refreshSelectedServer();
    // Every downloader, all at once, each result stored as it comes (a downloader that keeps the
    // client waiting holds back no other's list); it ends when the last one has answered or
    // failed. Only the selected one's failure reaches errorMessage. One sample of the selected
    // downloader goes to the speed history at the end.
    platform::Task<void> refreshAll();
    // The member's own refreshes (the refresh buttons, the pull on the resources tab): the client
    // may first log in again with credentials a server refused, which the pane's 3 s passes never
    // retry (the member may have mended the server's side; qBittorrent bans an address that keeps
    // failing). Then refreshAll() or refreshSelectedServer().
    platform::Task<void> refreshAllByHand();
    platform::Task<void> refreshSelectedServerByHand();
    // What the downloader pane runs while it is on screen: nothing without a selected downloader;
    // otherwise every downloader in a lane of its own: refreshed at once, then again 3 s (of the
    // injected clock) after its own refresh ended, until cancelled. One that takes the client's
    // whole time-out to fail (a daemon that took the connection and sends nothing) stretches its
    // own rhythm only, is never asked twice at once, and holds no other's list back. Downloaders
    // the list gains meanwhile get lanes too. Only the selected downloader's refreshes show `refreshing`,
    // reach errorMessage and sample the speed history. Cancellation is looked at before and after
    // each pause; a refresh that began ends. A later refresh reports a failure only when it is new
    // (the downloader was reachable, or failed otherwise): one that stays away is said once, then
    // shown on its card and list. The loop leaves the error line as it stands, from its start on
    // (it starts again whenever the pane comes back: a failure shown before stays to be read).
    // `leftToItsList` names a downloader whose task list is open and runs refreshServerLoop() for
    // it: that one gets no lane (it would be asked twice each pause and sample its speed twice),
    // the others' cards go on following their clients beside the list.
    platform::Task<void> refreshLoop(std::string leftToItsList = {});
    // What one downloader's task list runs while it is on screen: selects `serverID`, refreshes the
    // selected downloader, then again 3 s (of the injected clock) after each refresh ended, until
    // cancelled (the pause ends at once then). Each later refresh works on whatever downloader is
    // selected at that moment, and reports a failure and keeps the error line as refreshLoop() does.
    platform::Task<void> refreshServerLoop(std::string serverID);

    // --- Task list -------------------------------------------------------------------------
    // The tasks of the downloader `serverID` that pass the search text and filters (substring
    // tests ignoring case), in the sort order; empty for an unknown id.
    std::vector<DownloadTask> visibleTasks(const std::string& serverID) const;
    // The same tasks without a copy of any: pointers into the stored list, which `list` keeps
    // alive for as long as the caller holds it (a newer refresh stores a list of its own).
    struct VisibleTasks {
        std::shared_ptr<const std::vector<DownloadTask>> list;
        std::vector<const DownloadTask*> tasks;
    };
    VisibleTasks visibleTaskView(const std::string& serverID) const;
    // Whether `a` comes before `b`: by `sort` (newest, A to Z, largest, most advanced first;
    // turned round by sortReversed), equal keys in ascending id order either way.
    bool taskPrecedes(const DownloadTask& a, const DownloadTask& b) const;
    // Choices of the filter sheet, from the selected downloader's tasks, sorted, without repeats
    // and empty texts (tags without the "无标签" placeholder).
    std::vector<std::string> categoryFilterOptions() const;
    std::vector<std::string> tagFilterOptions() const;
    std::vector<std::string> pathFilterOptions() const;
    void resetFilters();
    void toggleSelection(const std::string& taskID);

    // --- Adding and acting on tasks ----------------------------------------------------------
    // "请输入磁力链接" without a selected downloader or with a blank link; the link is sent as typed.
    platform::Task<bool> addMagnet(std::string magnet, std::string savePath, bool paused);
    // "种子文件为空或无效" for fewer than 8 bytes, then "请先添加下载器" without a selected downloader.
    platform::Task<bool> addTorrentFile(platform::Data torrent, std::string fileName, std::string savePath, bool paused);
    // The action on `ids` (none: the selection) of the selected downloader; nothing without one.
    // Success empties the selection, says "操作已完成" and refreshes.
    platform::Task<void> perform(DownloaderTaskAction action, std::optional<std::vector<std::string>> ids = std::nullopt,
                                 bool deleteFiles = false);

    // --- Batch edit and deletion -------------------------------------------------------------
    // The edit on every selected task: "请先选择任务" without a downloader or a selection; success
    // empties the selection, says "批量编辑已完成" and refreshes.
    platform::Task<bool> applyEdit(DownloaderTaskEdit edit);
    // Removes the tasks of `ids` (none: the selection) that belong to the selected downloader,
    // sparing seeding ones unless `includeSeedingTasks`; reannounces first when asked (its failure
    // is ignored); keeps their data unless `deleteFiles`, or, with `deleteFilesWithoutSeeds`,
    // deletes the data of those no other task of the downloader shares (same save path and name)
    // outside the removal. "未选择需要删除的任务" when nothing is left; "已删除 N 个种子" after.
    platform::Task<void> deleteTasks(std::optional<std::vector<std::string>> ids, TaskDeleteOptions options);
    // Whether another task of `tasks` than `task` holds its data: the same save path (a final "/"
    // aside) and the same name.
    static bool sharesData(const DownloadTask& task, const std::vector<DownloadTask>& tasks);

    // --- qBittorrent task details (silent no-ops without a selected qBittorrent downloader) ---
    platform::Task<void> loadQBDetails(DownloadTask task);
    platform::Task<bool> qbRename(DownloadTask task, std::string name);
    platform::Task<void> renameTask(DownloadTask task, std::string name);  // "名称不能为空" when blank
    // "add" adds `url` (one or several trackers), "edit" replaces `url` by `newURL`, "remove"
    // removes `url`; any other action is refused ("Tracker 操作无效") rather than removing.
    platform::Task<bool> changeTracker(DownloadTask task, std::string action, std::string url, std::string newURL);
    platform::Task<bool> setFilePriority(std::int64_t priority, std::vector<std::int64_t> files, DownloadTask task);
    // The two switches the server can only flip are sent only when the loaded details of the task
    // show the other state, so a request never turns them the wrong way. qBittorrent lists some
    // switches (super seeding) only at its next round of status updates, after it took them: while
    // the reload after the change still shows the old setting, the details are read again
    // (readQBDetailsUntil), so the switch does not spring back while the server holds it as asked.
    platform::Task<bool> toggleQBOption(QBTaskToggle option, bool enabled, DownloadTask task);
    platform::Task<bool> updateTask(DownloadTask task, DownloaderTaskEdit edit);
    // Ratio sent as its shortest decimal with a fraction ("2.0"); minutes as they are, the unit
    // qBittorrent takes (the special -1 and -2 too). A ratio that is not finite, or minutes whose
    // seconds do not fit 64 bits, are refused ("分享限制无效").
    platform::Task<bool> setShareLimits(DownloadTask task, double ratio, std::int64_t seedingMinutes, std::int64_t inactiveMinutes);
    // "topPrio", "increasePrio", "decreasePrio" or "bottomPrio"; else "队列操作无效". The details
    // show the new place once the change ends, read again while the server lists the old one.
    platform::Task<bool> moveInQueue(DownloadTask task, std::string action);
    platform::Task<std::optional<platform::Data>> exportTorrent(DownloadTask task);

    // --- Cloud copies ----------------------------------------------------------------------
    // Opens the sheet, backs the local list up (a failure is dropped; see backupWorthy) and lists
    // the copies.
    platform::Task<void> loadCloudConfigs();
    // "请选择要下载的云端配置" without a selection; merges the copies, stores the list, says
    // "已下载 N 个下载器配置", closes the sheet and refreshes.
    platform::Task<void> downloadSelectedCloudConfigs();
    // "请选择要删除的云端配置" without a selection; "已删除 N 个云端配置".
    platform::Task<void> deleteSelectedCloudConfigs();
    // Copies into the list: one with the kind, name and canonical address of a local downloader
    // replaces it in place (keeping its id and default mark), others are appended; addresses that
    // do not normalise are skipped. Afterwards one downloader is default and one selected.
    void mergeCloudConfigs(const std::vector<CloudDownloaderConfig>& configs);

private:
    using BackupPair = std::pair<DownloaderConfig, std::string>;
    // What of `pairs` a backup may carry. The portal keeps one copy per kind, address and user, so
    // a backup of a downloader stands in for the copy the portal holds of it: one whose daemon
    // answered its last refresh goes as it is; one that did not (a refused password, a daemon away,
    // one not asked yet) goes only where neither the portal nor a pair that goes holds a copy of
    // it, so a password typed wrong never replaces the one that works. When the portal's list
    // cannot be read, they go as well.
    platform::Task<std::vector<BackupPair>> backupWorthy(std::vector<BackupPair> pairs);

    DownloaderModel(std::shared_ptr<DownloaderClient> client, DownloaderStore store, std::shared_ptr<PortalClient> portalClient,
                    DownloaderModelServices services);
    static platform::Task<void> refreshAfterCreation(std::weak_ptr<DownloaderModel> model);

    // Refresh bookkeeping: each refresh takes a new stamp; an entry's stamp moves when a result
    // is stored or its configuration is replaced; a result is stored only over an older stamp.
    std::uint64_t beginRefresh() { return ++stampCounter_; }
    void renewEntry(const std::string& id) { storedStamps_[id] = ++stampCounter_; }
    // Stores `result` over the entry of its id when current; false when it was dropped.
    bool storeRefresh(std::uint64_t stamp, DownloaderServer result);
    // The position of the entry `id` when a result of `stamp` may still land on it (then the
    // stamp is taken as its newest); none when it is gone or a newer outcome is stored.
    std::optional<std::size_t> takeCurrentEntry(std::uint64_t stamp, const std::string& id);
    bool recordRefreshFailure(std::uint64_t stamp, const std::string& id, const std::string& message);
    // A pause or start the downloader took but may not list yet: qBittorrent reports a task's new
    // state only after its next status round, so the refresh that follows the action can still read
    // the old one. Until a refresh lists the task as the action left it, at most `refreshes` more
    // times, the task is shown so (paused, or running as its progress says); then the list is the
    // downloader's again.
    struct PendingRunState {
        bool paused = false;
        int refreshes = 2;
    };
    void expectRunState(const std::string& serverID, const std::vector<std::string>& taskIDs, bool paused);
    void applyPendingRunStates(DownloaderServer& result);
    // `repeatFailures` false (the loops' later passes): a failure that repeats the one the entry
    // already shows is marked on it but not thrown, so a downloader that stays away is said once,
    // not every 3 s; the list and the card keep saying it. The loops also leave the error line as
    // it stands (an operation's failure stays until the member puts it away).
    platform::Task<bool> refreshOne(const std::string& id, bool reportFailure, bool repeatFailures = true);
    platform::Task<void> refreshSelected(bool repeatFailures, platform::ModelAction::ErrorLine errorLine);
    // One downloader's part of refreshAll(): its failure reaches errorMessage while it is selected.
    platform::Task<void> refreshInPass(const std::string& id);
    // One downloader's lane of refreshLoop(): refreshes it, then again 3 s after each refresh ended,
    // until cancelled or the downloader is gone; it also ends after a pause when a downloader of
    // the list has no lane in `laned` (the loop then starts that one's lane and this one's again);
    // `leftToItsList` is the downloader that gets none.
    platform::Task<void> refreshLane(std::string id, const std::set<std::string>& laned,
                                     const std::string& leftToItsList, bool first);
    platform::Task<void> refreshInLane(const std::string& id, bool first);
    void appendSpeedSample(const DownloaderServer& server);
    void appendServer(DownloaderConfig config);
    // Submits a magnet link or .torrent bytes to the selected downloader (`server`), then says
    // `notice` followed by its name and refreshes. qBittorrent answers an add before it lists the
    // task (it takes it in on its next round of session events), so the refresh that follows can
    // miss it; while no task beyond those listed before the add shows up, it refreshes again after
    // a pause of the clock, for up to `addedTaskWait`, so the list holds the new task once the add
    // has ended.
    platform::Task<bool> submitTask(const DownloaderServer& server, std::string magnet, std::optional<platform::Data> torrent,
                                    std::string fileName, std::string savePath, bool paused, std::string notice);
    std::string passwordFor(const std::string& id) const;
    // Inside a catch of a failed call to the downloader `config`: throws it again named by
    // failureLine() (a cancellation as it is).
    [[noreturn]] static void rethrowNamed(const DownloaderConfig& config);

    // The change pattern of the qBittorrent detail operations: `send` runs against the selected
    // qBittorrent downloader; success says "任务设置已更新", reloads the details and refreshes.
    template <class Send>
    platform::Task<bool> changeQBTask(DownloadTask task, Send& send);
    // Reads the task's details; `showingLoad` shows the loading state meanwhile and, on a failure,
    // the error in place of the details. Only the newest read publishes.
    platform::Task<void> readQBDetails(DownloadTask task, bool showingLoad);
    // While the loaded details of the task do not `show` what a change asked for (a server that
    // lists it late), reads them again without the loading state (readAgainUntil).
    platform::Task<void> readQBDetailsUntil(DownloadTask task, std::function<bool(const QBTaskProperties&)> shows);
    // What the model does while qBittorrent lists a change late: while `shows()` is false, `read()`
    // again after pauses of the clock that double from `addedTaskFirstPause` to
    // `addedTaskLongestPause`, for up to `addedTaskWait` in all. A wait of time on the clock, not a
    // count of reads: back to back, a handful of reads on loopback take a few milliseconds, which a
    // loaded daemon (or a slow NAS) easily outlasts.
    platform::Task<void> readAgainUntil(std::function<bool()> shows, std::function<platform::Task<void>()> read);

    std::shared_ptr<DownloaderClient> client_;
    DownloaderStore store_;
    std::shared_ptr<PortalClient> portalClient_;
    platform::Executor* executor_;
    platform::Clock* clock_;
    std::uint64_t stampCounter_ = 0;
    std::map<std::string, std::uint64_t> storedStamps_;
    std::map<std::string, std::map<std::string, PendingRunState>> pendingRunStates_;  // by downloader, then task
    std::uint64_t detailsGeneration_ = 0;
    // Collation keys of task titles for the name order, kept between screen updates.
    mutable std::map<std::string, std::string, std::less<>> titleKeys_;
    mutable std::string titleKeysLocale_;
    // Empties the keys when they are of another locale than `locale` (or too many).
    void keepTitleKeysOf(const std::string& locale) const;
    // Makes the keys of the titles that have none yet, `titleKeysSlice` at a time in jobs of their
    // own on the executor, so that the first name order of thousands of tasks does not make them
    // all in one job (a refresh that stored tasks starts it).
    void prepareTitleKeys();
    static constexpr std::size_t titleKeysSlice = 250;
    bool preparingTitleKeys_ = false;
    platform::ModelAction action_{busy, errorMessage};
    platform::ModelAction refreshAction_{refreshing, errorMessage};
    platform::ModelAction cloudAction_{cloudLoading, errorMessage};

    // The member's presses on their way, each by what was pressed (the operation and its
    // arguments). A double click's second press comes before the window draws the button
    // disabled; sent again it gives a second downloader, or an add, removal or tracker change that
    // the client refuses after the first one's success. The same press while the first is on its
    // way is dropped; any other goes as ever.
    std::set<std::string> pressesOnTheirWay_;
    // Marks `key` on its way for as long as it lives; `taken` is false (and nothing is marked) when
    // the same press is on its way already.
    struct PressOnItsWay {
        PressOnItsWay(std::set<std::string>& presses, std::string key)
            : presses(&presses), key(std::move(key)), taken(presses.insert(this->key).second) {}
        ~PressOnItsWay() {
            if (taken) presses->erase(key);
        }
        PressOnItsWay(const PressOnItsWay&) = delete;
        PressOnItsWay& operator=(const PressOnItsWay&) = delete;
        std::set<std::string>* presses;
        std::string key;
        bool taken;
    };
};

}  // namespace varnu
