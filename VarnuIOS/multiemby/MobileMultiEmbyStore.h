#pragma once
// MobileMultiEmbyStore: the app-wide model of multi-server watching. Beside the community's server
// (whose state is the app-wide EmbyModel) the member may connect up to 30 Emby accounts of their
// own. For the signed-in member the store keeps the accounts and their sessions (the vault: a
// local part of the accounts connected on this device and the portal's copy, both in the
// keychain), an EmbyModel lent to each account on first use, the last snapshot of every server
// (shelves, resume list, favourites, recent and watched episodes), the shelf layout (order and
// hidden shelves, stored per member and synced with the portal's library-order document), and it
// answers the merged lists, browse targets, copies on other servers and playback choices that the
// multi-server screens show.
//
// Made once by the main shell and kept for the life of the process; a change of member empties it
// in place. Main executor only: every field is read and written there and every operation runs
// there between its awaits on the Emby clients, the portal client and the lent models. Work that
// outlives an await remembers the member period (`generation`), the layout edit (`edit`) and the
// session it used, and publishes nothing once any of them changed; it never writes a log line.
//
// Credentials: an account's token goes only to its own server, through the store's client, which
// speaks HTTPS only and follows no redirect off the request's origin; a new route gets it only
// after the address answered with the account's server id and the server itself names the
// address as its own. The vault's sessions live in the keychain stand-in, nowhere else.
//
// Owned through std::shared_ptr; the tasks it starts for itself hold it weakly.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/keychain/SecureTextStore.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/MobileEmbyPlaybackChoice.h"
#include "VarnuIOS/model/emby/MobileEmbySource.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyRecords.h"

namespace platform {
class Clock;
class Executor;
class UserDefaults;
}  // namespace platform

namespace varnu {

class MobileEmbyShelfGroups;

class EmbyClient;
class PortalClient;

struct MobileMultiEmbyStoreServices {
    platform::Executor* executor = nullptr;      // the main executor; mainExecutor() when null
    platform::Clock* clock = nullptr;            // the layout upload's waits; the system clock when null
    platform::UserDefaults* defaults = nullptr;  // layout and routes; the standard defaults when null
    // The client of every external account; when null an ephemeral client restricted to the
    // request's HTTPS origin (tests give one that also trusts their loopback certificate).
    std::shared_ptr<EmbyClient> client;
    // What the lent models are made with (executor, clock and defaults default to the store's).
    EmbyModelServices modelServices;
};

class MobileMultiEmbyStore : public std::enable_shared_from_this<MobileMultiEmbyStore> {
public:
    static constexpr std::size_t accountLimit = 30;
    static constexpr const char* keychainService = "com.varnu.ios.external-emby";
    static constexpr const char* vaultPath = "/api/portal/external-emby-vault";
    static constexpr const char* libraryOrderPath = "/api/portal/media-library-order";
    static constexpr const char* layoutEntryPrefix = "mac-multi/";
    static constexpr const char* vaultSyncFailedMessage = "外服账号暂时无法同步";
    static constexpr const char* layoutSyncFailedMessage = "媒体库布局暂未同步";
    static constexpr const char* unverifiedRouteMessage = EmbyModel::unverifiedRouteMessage;
    // What a screen shows when a connection or route check ends by cancellation (the signed-in
    // member changed meanwhile, or its requests were cancelled), in place of any system text.
    static constexpr const char* connectionCancelledMessage = "连接已取消：Varnu 登录状态已变化，请重新连接";

    // What one server showed at its last load.
    struct Snapshot {
        std::vector<MobileEmbyShelf> shelves;   // the recently-added shelf first, then one per library
        std::vector<EmbyHistoryEntry> history;  // the resume list; always empty for the community's server
        std::vector<EmbyMediaItem> favorites;
        std::vector<EmbyMediaItem> recentEpisodes;
        std::vector<EmbyMediaItem> watchedEpisodes;
        std::map<std::string, std::int64_t> watchedDates;  // item id -> last played, ms since 1970
    };

    // The member's vault: format version, the accounts in order, and each account's session.
    // Stored as JSON {"schema", "preferences": {"accounts": [...]}, "sessions": [id, session, ...]};
    // every key is required and a wrong type makes the whole document unreadable.
    struct Vault {
        struct Preferences {
            std::vector<MobileEmbyAccount> accounts;
        };
        std::int64_t schema = 1;
        Preferences preferences;
        std::map<platform::UUID, EmbySession> sessions;

        platform::JSON toJSON() const;
        static std::optional<Vault> fromJSON(const platform::JSON& object);
    };

    MobileMultiEmbyStore();
    explicit MobileMultiEmbyStore(MobileMultiEmbyStoreServices services);
    ~MobileMultiEmbyStore();
    MobileMultiEmbyStore(const MobileMultiEmbyStore&) = delete;
    MobileMultiEmbyStore& operator=(const MobileMultiEmbyStore&) = delete;

    // --- Published state (written only by the store's operations) ----------------------------------
    platform::Published<std::vector<MobileEmbyAccount>> accounts;
    platform::Published<std::map<platform::UUID, Snapshot>> snapshots;
    platform::Published<Snapshot> native;
    platform::Published<std::set<platform::UUID>> unavailable;
    platform::Published<std::vector<std::string>> order;
    platform::Published<std::set<std::string>> hidden;
    platform::Published<std::string> error;

    // --- Plain state --------------------------------------------------------------------------------
    SecureTextStore keychain{keychainService};
    std::int64_t owner = 0;
    platform::UUID generation;
    std::optional<Vault> remoteVault;
    std::map<platform::UUID, EmbySession> sessions;
    std::map<platform::UUID, std::shared_ptr<EmbyModel>> models;
    std::shared_ptr<PortalClient> portal;
    platform::UUID edit;
    std::optional<platform::TaskHandle<void>> layoutTask;

    const std::shared_ptr<EmbyClient>& client() const { return client_; }
    platform::Executor& executor() const { return *executor_; }
    platform::Clock& clock() const { return *clock_; }
    platform::UserDefaults& defaults() const { return *defaults_; }

    // --- Loading and the vault ------------------------------------------------------------------------
    // Each time the scene becomes active: the member's uid (0 when nobody is signed in), the
    // member's portal client (may be null) and the community's model. A new member empties the
    // store first; then the cached portal vault and the local vault are merged, the portal's vault
    // is fetched and merged, and, with accounts, the pending layout is flushed while every server
    // is refreshed. Never fails.
    platform::Task<void> load(std::int64_t owner, std::shared_ptr<PortalClient> portal, EmbyModel& native);
    // Merges `vault` with the local vault into `accounts` and `sessions`, checking every account
    // and session; drops the models and snapshots of accounts whose session changed or went.
    void applyVault(const Vault& vault);
    // Keychain items of the member: "vault." + uid (the cached portal copy), "local." + uid.
    static std::string remoteVaultKey(std::int64_t uid);
    static std::string localVaultKey(std::int64_t uid);
    std::optional<Vault> readVault(const std::string& key) const;

    // --- Layout -----------------------------------------------------------------------------------
    // "varnu.ios.multi-emby.layout." + uid + suffix (".order", ".hidden", ".pending").
    static std::string layoutKey(std::int64_t uid, std::string_view suffix);
    void saveLayout();
    void readLayout();
    // Reconciles the layout with the portal's document: uploads local edits (`upload`), or adopts
    // the portal's layout. Never fails; failures set `error` to "媒体库布局暂未同步".
    platform::Task<void> syncLayout(platform::UUID generation, bool upload);
    platform::Task<void> flushPendingLayout(platform::UUID generation);
    // The merged, ordered shelves of all servers (hidden ones only with `includeHidden`). Each of
    // the two lists is built on the first ask after `accounts`, `snapshots`, `native`, `order` or
    // `hidden` notified, and the same list is handed out until the next notification: a page of
    // several large libraries renders without copying every shelf's items each time. A list handed
    // out never changes; holding it keeps it alive past a rebuild. Not to be asked from inside a
    // subscriber of those fields while one of them is being set (the field still holds its old
    // value then, and the list built from it would be kept).
    std::shared_ptr<const std::vector<MobileEmbyShelf>> arrangedShelves(bool includeHidden) const;
    // The posters of arrangedShelves(false): each shelf's items grouped one card per work, each shelf
    // once per list (a shelf unchanged since the list before keeps its groups). With the models'
    // worker, every shelf is grouped there as soon as the list is built. The same object until
    // the list is rebuilt.
    std::shared_ptr<const MobileEmbyShelfGroups> shelfGroups() const;
    // A copy of arrangedShelves(includeHidden).
    std::vector<MobileEmbyShelf> shelves(bool includeHidden) const { return *arrangedShelves(includeHidden); }
    // Shows or hides a shelf, then stores the order on screen (setShelfOrder).
    void setShelf(const std::string& id, bool visible);
    // The given ids, then the old order's others; stored, marked pending, and uploaded 0.35 s
    // after the last of a burst of edits (up to two more tries 2 s apart).
    void setShelfOrder(const std::vector<std::string>& ids);

    // --- Accounts and routes ------------------------------------------------------------------------
    // Signs in on the typed HTTPS address, reads the server's id, stores the account in the local
    // vault (reusing the id of the same server and user; at most 30) and refreshes the community's
    // server and the account. Throws ZeroRerid ("请先登录 Varnu", "外服账号数量已达上限"), the client's
    // failures, a keychain failure, or CancellationError when the member changed meanwhile.
    platform::Task<void> connect(std::string address, std::string username, std::string password, std::string label,
                                 EmbyModel& native);
    // Adds a further address to an account: HTTPS only, answering with the account's server id
    // (asked without any token), and named by the server itself (over the account's own address)
    // as one of its addresses, before the token ever goes there. An address already known changes
    // nothing. Throws ZeroRerid ("请重新连接服务器", "该线路属于其他 Emby 服务器",
    // unverifiedRouteMessage), the client's failures, or CancellationError.
    platform::Task<void> addRoute(std::string address, std::string label, MobileEmbyAccount account, EmbyModel& native);
    // Removes an address from the account's stored routes (the account's own address is no
    // stored route and stays).
    void forgetRoute(const MobileEmbyAccount& account, const std::string& url);
    // The account's main route ("主线路", its address) followed by its stored routes.
    std::vector<EmbyRoute> routes(const MobileEmbyAccount& account) const;
    // "varnu.ios.external.routes." + uid + "." + account id.
    std::string routesKey(const platform::UUID& accountID) const;

    // --- Snapshots ------------------------------------------------------------------------------------
    // Reads one server in one pass (libraries unless given, then the shelves four libraries at a
    // time beside the favourites, recently added, recent and watched episodes and, with
    // `includeResume`, the resume list). Fails only with the library list's failure.
    platform::Task<Snapshot> loadSnapshot(EmbySession session, std::optional<MobileEmbyAccount> account,
                                          std::shared_ptr<EmbyClient> client, std::vector<EmbyLibrary> libraries,
                                          bool includeResume);
    // Refreshes the community's server and every account with a session, at once; each publishes
    // as it ends. Never fails.
    platform::Task<void> refresh(EmbyModel& native);
    platform::Task<void> refreshNative(EmbyModel& native, platform::UUID generation);
    platform::Task<void> refreshAccount(MobileEmbyAccount account, EmbySession session, platform::UUID generation);

    // --- Lent models and resume -----------------------------------------------------------------------
    // The community's model (when signed in) for no account; else the account's lent model, made
    // on first use from its session, routes and snapshot; none without a session.
    std::shared_ptr<EmbyModel> model(const std::optional<MobileEmbyAccount>& account, EmbyModel& native);
    // With accounts: the community's resume history and every account's resume list, at once.
    platform::Task<void> refreshResume(EmbyModel& native);

    // --- Browsing, copies elsewhere and playback choices ---------------------------------------------
    std::vector<MobileEmbyBrowseTarget> browseTargets(const std::optional<MobileEmbyShelf>& shelf,
                                                      EmbyModel& native) const;
    // Whether the target's session is still its server's current one.
    bool matches(const MobileEmbyBrowseTarget& target, EmbyModel& native) const;
    // The same work on the other servers (at most one per server), by server label, searched by
    // the grouping title (by the name for a film the catalog does not know).
    platform::Task<std::vector<MobileEmbySource>> alternatives(MobileEmbySource source, EmbyModel& native);
    // The prepared copies of the first ten alternatives, one per version, by label. The play
    // sessions prepared for copies that are not returned are ended at once; those returned are
    // the caller's to end (releasePlaybackChoices) when the member does not play them.
    platform::Task<std::vector<MobileEmbyPlaybackChoice>> playbackChoices(MobileEmbySource source, EmbyModel& native);
    // Ends, on their servers, the play sessions of `choices` (each once), except the one of the
    // choice whose id is `kept`. Starts the requests and returns; never fails.
    void releasePlaybackChoices(const std::vector<MobileEmbyPlaybackChoice>& choices,
                                const std::optional<std::string>& kept, EmbyModel& native);

    // --- Merged lists ---------------------------------------------------------------------------------
    std::vector<MobileEmbySource> favoriteSources(EmbyModel& native) const;
    std::vector<MobileEmbyResume> resumeRows(EmbyModel& native) const;
    // The same two lists, each built on the first ask after what it is made of notified (the
    // store's accounts or snapshots, the community model's favourites or history; another model
    // than the last one asked about) and the same list handed out until then: a page renders them
    // without making or copying them each time. A list handed out never changes. Not to be asked
    // from inside a subscriber of those fields while one of them is being set.
    std::shared_ptr<const std::vector<MobileEmbySource>> sharedFavoriteSources(EmbyModel& native) const;
    std::shared_ptr<const std::vector<MobileEmbyResume>> sharedResumeRows(EmbyModel& native) const;
    // One list of every server's snapshot, the community's first.
    std::vector<MobileEmbySource> sources(std::vector<EmbyMediaItem> Snapshot::*list) const;
    // The watched episodes of all servers with their watched times (0 when none was recorded).
    std::vector<std::pair<MobileEmbySource, std::int64_t>> watchedSources() const;
    // The follow-up reminders of the home.
    std::vector<MobileEmbyUpdate> followReminders(EmbyModel& native) const;

private:
    void emptyForNewOwner(std::int64_t newOwner);
    // The session of the account as it stands now (none when it went).
    std::optional<EmbySession> currentSession(const platform::UUID& accountID) const;
    platform::Task<void> fetchVault(platform::UUID generation, bool& proceed);
    platform::Task<void> refreshBoth(EmbyModel& native, MobileEmbyAccount account, EmbySession session,
                                     platform::UUID generation);
    platform::Task<std::vector<MobileEmbyPlaybackChoice>> choicesOf(MobileEmbySource asked,
                                                                    MobileEmbySource alternative,
                                                                    MobileEmbyBrowseTarget target);
    platform::Task<std::vector<std::pair<MobileEmbyPlaybackChoice, MobileEmbyBrowseTarget>>> preparedChoices(
        MobileEmbySource source, EmbyModel& native);
    // Ends the play sessions (and live streams) of the sources on the servers of the targets they
    // were prepared through, except those that a choice of `held` on the same server still holds.
    void endPlaySessions(const std::vector<std::pair<EmbyPlaybackSource, MobileEmbyBrowseTarget>>& ended,
                         const std::vector<MobileEmbyPlaybackChoice>& held);
    void scheduleLayoutUpload();
    static platform::Task<void> runLayoutUpload(std::weak_ptr<MobileMultiEmbyStore> weak, platform::UUID generation);

    std::vector<MobileEmbyShelf> buildShelves(bool includeHidden) const;
    // The groups of `shelves` (the visible list just built) from now on, grouped on the worker.
    void groupShelves(std::shared_ptr<const std::vector<MobileEmbyShelf>> shelves) const;

    // The built lists (all, visible only), dropped whenever a field they are made of notifies.
    mutable std::shared_ptr<const std::vector<MobileEmbyShelf>> arranged_[2];
    // The groups of the visible list (kept past its rebuild: the next one takes its unchanged shelves').
    mutable std::shared_ptr<const MobileEmbyShelfGroups> grouped_;
    // The shared merged lists of the community's model `mergedOf_` (whose fields are watched).
    struct MergedLists {
        std::shared_ptr<const std::vector<MobileEmbySource>> favorites;
        std::shared_ptr<const std::vector<MobileEmbyResume>> resume;
    };
    // Watches the model's favourites and history for the merged lists, unless it is the one
    // watched; false for a model not held by a shared pointer (its lists are then made each time).
    bool watchMergedOf(EmbyModel& native) const;
    mutable MergedLists merged_;
    mutable std::weak_ptr<const EmbyModel> mergedOf_;
    mutable std::vector<platform::AnyCancellable> mergedWatchers_;
    std::vector<platform::AnyCancellable> arrangedWatchers_;

    platform::Executor* executor_;
    platform::Clock* clock_;
    platform::UserDefaults* defaults_;
    std::shared_ptr<EmbyClient> client_;
    EmbyModelServices modelServices_;
};

}  // namespace varnu
