#pragma once
// EmbyModel: the app-side state of one Emby account context, which every watching screen reads:
// the login fields, the signed-in session, the saved addresses of the server (routes) with their
// health and the automatic switch to a working one, the libraries with their items, the
// favourites, the item of the detail page, the watch history, the player preferences, the cloud
// backup of the configuration through the portal, the on-disk library snapshot and the memo of
// derived browser lists. On that state it resolves items for the watching screens: a detail
// page's load, the copies of a work across libraries, the item the player opens and its playable
// copies, the history entry standing for an item, version labels and the remembered version, and
// the known seasons counted on poster cards (posterBadges(group, knownSeasonRecords)).
//
// Two kinds exist. The community server's model (made once by the root view, `persistsRoutes`
// true) stores its routes and restores its keychain session at creation. The multi-server store's
// models (`persistsRoutes` false) keep routes in memory and are given session, routes and history;
// they hold no keychain item (EmbySessionStore::none()) and keep the stored pre-cache setting out
// of their preferences (EmbyModelServices::localPrecacheStaysOff).
//
// Main executor only: every field is read and written there and every operation runs there,
// awaiting the EmbyClient (a serial-executor object) or the PortalClient. An operation that awaits
// the network checks, when it resumes, that the active session is still the one it started with
// (all five fields) and that it was not cancelled before it publishes, so a sign-out or a route
// switch drops a late answer. Cancellations are never shown; other failures go to `errorMessage`.
//
// Published fields with an observer (libraries, libraryItemsByID, favorites, libraryPreferences,
// items, searchResults, searchQuery, detailItem, detailSeasons, detailRelatedItems, history) are
// written through their set... operations, which run the observer after every assignment (equal
// values too): it drops the memoized lists that derive from the field.
//
// Owned through std::shared_ptr (make()); the tasks it starts for itself hold it weakly. Calls into
// subsystems that extend the model and are built apart go through EmbyModelExtensions.
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/catalog/MobileHybridCatalogState.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyCloudBackup.h"
#include "VarnuIOS/emby/library/EmbyDetailSnapshot.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/MobileWatchRefresh.h"
#include "VarnuIOS/emby/library/WatchBrowserDerivedCache.h"
#include "VarnuIOS/model/emby/EmbyContinuePlaybackSelection.h"
#include "VarnuIOS/model/emby/EmbyDetailChoice.h"
#include "VarnuIOS/model/emby/EmbyFavoriteGroup.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyItemList.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyLibraryPreferences.h"
#include "VarnuIOS/model/emby/EmbyLocalPrecacheState.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyMediaSort.h"
#include "VarnuIOS/model/emby/EmbyMobileSeriesCatalog.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbyPlaybackVariant.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"
#include "VarnuIOS/model/emby/EmbyRouteHealth.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace platform {
class Clock;
class Executor;
class UserDefaults;
}  // namespace platform

namespace varnu {

class EmbyClient;
class EmbyModelExtensions;
class EmbyPlayerFeatureConfigClient;
class MobileDirectoryDatabase;
class MobileDirectoryMetrics;
class MobileHybridCatalogDelta;
class MobileHybridCatalogStore;
class MobileHybridDetailStore;
class PortalClient;

struct EmbyModelServices {
    platform::Executor* executor = nullptr;           // the main executor; mainExecutor() when null
    platform::Clock* clock = nullptr;                 // wall time, sleeps, latency; the system clock when null
    platform::UserDefaults* defaults = nullptr;       // the settings store; the standard one when null
    EmbyMediaLibraryCache* libraryCache = nullptr;    // snapshot files; EmbyMediaLibraryCache::shared() when null
    std::shared_ptr<EmbyModelExtensions> extensions;  // the extending subsystems; the base class when null
    // A model lent to one of the member's own servers: local pre-caching stays off in its
    // preferences, and that never reaches the stored preferences, whose pre-cache setting is the
    // member's own (its other changes, subtitle size and the rest, are stored as any model's).
    bool localPrecacheStaysOff = false;
    // Where the home's lists are grouped and sorted (preparedRecentItems, preparedLibraryItems):
    // a worker pool in the app, so the main executor never waits for a large library; the
    // model's executor, as jobs of their own, when null.
    platform::Executor* worker = nullptr;
    // The hybrid catalog's stores, delta merger and directory metrics; the app-wide ones when null.
    MobileHybridCatalogStore* catalogStore = nullptr;
    MobileDirectoryDatabase* directoryDatabase = nullptr;
    MobileHybridDetailStore* detailStore = nullptr;
    MobileHybridCatalogDelta* catalogDelta = nullptr;
    MobileDirectoryMetrics* directoryMetrics = nullptr;
    // The catalog summary shipped with the app, which the bootstrap weighs against the stored one;
    // none: the app ships none.
    std::optional<std::string> catalogSeedFile;
};

// The outcome of one verified failover candidate: the route as probed and its latency (>= 1 ms).
struct RouteProbeResult {
    EmbyRoute route;
    std::int64_t latencyMilliseconds = 1;
    bool operator==(const RouteProbeResult&) const = default;
};

// Whether an error means the route itself is down: a URL-loading error timed out, host not
// found, connection refused or lost, DNS failure or no internet; or a ZeroRerid message holding
// "HTTP" and a 5xx status ("HTTP\s*5\d\d").
bool isRouteConnectionFailure(const std::exception_ptr& error);

// The name of a route made without one: the first non-empty dot-separated label of the URL's host;
// "线路" when there is none.
std::string defaultRouteName(const std::string& url);

class EmbyModel : public std::enable_shared_from_this<EmbyModel> {
public:
    static constexpr const char* routesKey = "varnu.emby.routes";
    static constexpr const char* activeRouteKey = "varnu.emby.active-route";
    static constexpr const char* recentSearchesKey = "varnu.emby.recent-searches";
    static constexpr const char* libraryIDKey = "varnu.emby.library-id";
    static constexpr const char* historyKeyWithoutSession = "varnu.emby.history";
    static constexpr const char* cloudOwnerKey = "varnu.emby.cloud.owner";
    static constexpr const char* cloudSuppressedKey = "varnu.emby.cloud.suppressed";
    static constexpr const char* recentlyAddedLibraryID = "varnu.mobile.recently-added";
    static constexpr const char* classifiedSeriesLibraryID = "varnu.virtual.classified-series";
    static constexpr std::size_t historyLimit = 50;
    static constexpr std::chrono::seconds automaticRouteInterval{30};
    static constexpr std::chrono::seconds libraryRefreshInterval{600};

    // Creation: the fields at their initial values; preferences, recent searches and library
    // preferences read from the settings. With `persistsRoutes`: the stored routes read (refused
    // addresses dropped, the list written back then) and the keychain restore started as a task
    // kept in `sessionRestoreTask`.
    static std::shared_ptr<EmbyModel> make(std::shared_ptr<EmbyClient> client, EmbySessionStore sessionStore,
                                           std::shared_ptr<PortalClient> portalClient, bool persistsRoutes,
                                           EmbyModelServices services = {});
    ~EmbyModel();
    EmbyModel(const EmbyModel&) = delete;
    EmbyModel& operator=(const EmbyModel&) = delete;

    // --- Published state --------------------------------------------------------------------
    platform::Published<std::string> serverURLInput;
    platform::Published<std::string> usernameInput;
    platform::Published<std::string> passwordInput;
    platform::Published<std::optional<EmbySession>> session;
    platform::Published<std::vector<EmbyLibrary>> libraries;
    platform::Published<std::string> selectedLibraryID;
    platform::Published<EmbyItemList> items;              // shared: the snapshot saved takes it without a copy
    platform::Published<EmbyItemLists> libraryItemsByID;  // shared lists: a copy copies no items
    platform::Published<std::vector<EmbyMediaItem>> favorites;
    platform::Published<std::string> searchQuery;
    platform::Published<std::string> submittedSearch;
    platform::Published<std::string> searchState{std::string("idle")};
    platform::Published<std::vector<EmbyMediaItem>> searchResults;
    platform::Published<std::map<std::string, std::vector<std::int64_t>>> knownSeasonRecords;
    platform::Published<std::optional<EmbyMediaItem>> detailItem;
    platform::Published<std::vector<EmbySeason>> detailSeasons;
    platform::Published<std::vector<EmbyMediaItem>> detailRelatedItems;
    platform::Published<std::vector<EmbyHistoryEntry>> history;
    platform::Published<std::vector<EmbyRoute>> routes;
    platform::Published<std::string> activeRouteID;
    platform::Published<EmbyLibraryPreferences> libraryPreferences;
    platform::Published<std::map<std::string, EmbyRouteHealth>> routeHealth;
    platform::Published<std::vector<std::string>> recentSearches;
    platform::Published<bool> busy{false};
    platform::Published<bool> detailBusy{false};
    platform::Published<std::optional<std::string>> errorMessage;
    platform::Published<std::optional<std::string>> noticeMessage;
    // The screens on view that show `errorMessage` in an alert of their own (the sign-in sheet and
    // the routes dialog, whichever page presented them): while one is, the watch page's alert leaves
    // the message to it rather than drawing a second alert over it.
    platform::Published<int> screensAlertingErrors{0};
    platform::Published<bool> cloudBackupAvailable{false};
    platform::Published<std::int64_t> cloudBackupUpdatedAtMilliseconds{0};
    platform::Published<bool> cloudBackupLoading{false};
    platform::Published<std::string> discIndexStatus{std::string("内置服务已启用")};
    platform::Published<EmbyPlayerPreferences> preferences;
    platform::Published<EmbyLocalPrecacheState> localPrecacheState;
    // Counts the lists prepared off the main executor that reached the memo (preparedRecentItems,
    // preparedLibraryItems): the screens that showed a list still being prepared observe it.
    platform::Published<std::uint64_t> preparedLists{0};

    // --- Plain state ------------------------------------------------------------------------------
    WatchBrowserDerivedCache browserDerived;
    // Moves on every write of what a library snapshot holds (the libraries, their items, the
    // favourites), and on nothing else: the snapshot's restore compares it to see whether a fresher
    // answer reached the model while the file was read. The catalog generation is no such mark: it
    // also moves for the library layout (order and hidden libraries), which the member's account
    // loads at each start, often while the file is still being read.
    std::size_t libraryContentGeneration = 0;
    // The favourites' age: each request of the favourites list takes the next tick as it asks, and
    // only an answer asked after the one last taken replaces `favorites` (an older answer that
    // lands later, of a reading overtaken by a toggle or by the next reading, is dropped).
    std::uint64_t favoritesAskTick = 0;
    std::uint64_t favoritesTakenTick = 0;
    std::uint64_t askFavorites() { return ++favoritesAskTick; }
    // Sets `favorites` to `list` when its request, asked at `askedAt`, is newer than the list shown.
    void takeFavorites(std::vector<EmbyMediaItem> list, std::uint64_t askedAt);
    std::optional<std::vector<EmbyMediaItem>> classifiedSeriesCache;
    // Sets classifiedSeriesCache to the classified series last found when they were found from the
    // held lists, libraries and preferences of this catalog generation: a grid invalidation (a new
    // `items`) empties the cache without changing what the series are made of. True when it did.
    bool reuseClassifiedSeries();
    // Stores `found` in classifiedSeriesCache and keeps it for reuseClassifiedSeries(), with
    // `looseEpisodes`: per library looked at, whether each of its held items (in list order) is a
    // loose episode, which the library's own list leaves out (read so, not worked out again).
    void keepClassifiedSeries(std::vector<EmbyMediaItem> found,
                              std::map<std::string, std::vector<bool>> looseEpisodes = {});
    platform::UUID searchRequestID;
    std::optional<platform::TaskHandle<void>> searchTask;
    std::optional<platform::UUID> detailRequestID;
    // The detail pages shown lately, by "<server URL>|<user id>|<item id>"; at most 12.
    std::map<std::string, EmbyDetailSnapshot> detailSnapshots;
    std::map<std::string, std::string> serverCatalogLibraryNames;
    MobileHybridCatalogState hybridCatalog;
    std::optional<platform::Date> lastDirectLibraryRefresh;
    std::map<std::string, double> watchScrollOffsets;
    // When each library's item list was last fetched from the server for the current account: a
    // library chosen again within 600 s shows its held items without a fetch.
    std::map<std::string, platform::Date> libraryCheckedAt;
    bool automaticRouteBusy = false;
    platform::Date automaticRouteCheckedAt = platform::Date::distantPast();
    std::int64_t libraryOrderOwner = 0;
    std::optional<platform::TaskHandle<void>> libraryOrderTask;
    std::int64_t portalUID = 0;
    std::optional<platform::TaskHandle<void>> sessionRestoreTask;
    std::int64_t automaticCloudRestoreAttemptedUID = 0;

    const std::shared_ptr<EmbyClient>& client() const { return client_; }
    const std::shared_ptr<PortalClient>& portalClient() const { return portalClient_; }
    // The player's feature-configuration client, made with the model.
    const std::shared_ptr<EmbyPlayerFeatureConfigClient>& playerFeatureConfigClient() const {
        return playerFeatureConfigClient_;
    }
    const EmbySessionStore& sessionStore() const { return sessionStore_; }
    bool persistsRoutes() const { return persistsRoutes_; }
    platform::UserDefaults& defaults() const { return *defaults_; }
    platform::Executor& executor() const { return *executor_; }
    platform::Clock& clock() const { return *clock_; }
    EmbyMediaLibraryCache& libraryCache() const { return *libraryCache_; }

    // --- Observed writes -------------------------------------------------------------------------
    void setLibraries(std::vector<EmbyLibrary> value);
    void setLibraryItemsByID(EmbyItemLists value);
    void setFavorites(std::vector<EmbyMediaItem> value);
    void setLibraryPreferences(EmbyLibraryPreferences value);
    void setItems(EmbyItemList value);
    void setSearchResults(std::vector<EmbyMediaItem> value);
    void setSearchQuery(std::string value);  // a different text cancels the search
    void setDetailItem(std::optional<EmbyMediaItem> value);
    void setDetailSeasons(std::vector<EmbySeason> value);
    void setDetailRelatedItems(std::vector<EmbyMediaItem> value);
    void setHistory(std::vector<EmbyHistoryEntry> value);

    // --- Invalidation ------------------------------------------------------------------------------
    void invalidateDerivedLists(std::string_view prefix);
    void invalidateDerivedLists(std::string_view first, std::string_view second);
    void invalidateAllDerivedLists();  // full: both counters, every memo, the series caches
    void invalidateGridLists();        // "grid", then the classified-series and catalog caches
    void dropGridLists();              // "grid" only
    void invalidateResumeLists();
    void invalidateDetailAndResumeLists();
    void historyDidChange();
    void detailSeasonsDidChange();

    // --- Preferences -------------------------------------------------------------------------------
    EmbyPlayerPreferences loadPlayerPreferences() const;
    // Stores `preferences`; a lent model (localPrecacheStaysOff) keeps the stored pre-cache fields.
    void savePlayerPreferences();

    // --- Session (sign-in, restore, sign-out) -------------------------------------------------------
    // The session with the active route's address; the session itself when no route is active.
    std::optional<EmbySession> activeSession() const;
    bool hasSession() const { return session->has_value(); }
    // Adopts a session: the catalog state reset unless equal; another user or server empties the
    // session-bound state; the account's known seasons loaded.
    void applySession(const EmbySession& newSession);
    void replaceRoutes(std::vector<EmbyRoute> newRoutes);  // non-persisting models only
    bool ensureRoute(const std::string& serverURL);        // true when it added a route
    platform::Task<void> login();
    platform::Task<void> restoreStoredSession();
    void clearDetail();
    // Keeps routes, history, known seasons, preferences and cloud fields; deletes the keychain
    // session and the account's snapshot files.
    void signOut();
    // Forgets a previous member's account: session, login fields, routes, history and their
    // stored keys (history, removal times, known seasons) and the snapshot files.
    void clearAccount();
    // Clears the watch catalog state of a scope: the hybrid catalog's, the refresh run and the
    // loaded ledger (reloaded from the settings by the next restore), the search, the detail
    // snapshots, the library names of the server catalog and the remembered scroll offsets.
    void resetMobileCatalogState();
    void cancelSearch();
    // The watch tab's search for the trimmed `searchQuery` (nothing but a cancel when it is
    // blank; nothing at all without a session): "loading", then the server's items and "success",
    // or, when the server search fails, the held items whose name holds the query and "failed".
    // A newer search, a cancel or another active session drops a late answer.
    platform::Task<void> submitSearch();
    // The same as recordRecentSearch.
    void rememberRecentSearch(const std::string& query);
    // Signed in to Emby (a stored session).
    bool isConnected() const { return session->has_value(); }
    // The watch tab's library rows: homeLibraries().
    std::vector<EmbyLibrary> libraryHomeRows() { return homeLibraries(); }

    // --- Watch catalog refresh -------------------------------------------------------------------
    // The background loop of the watch tab: 3 s after it starts, then every 30 s, one run when
    // the gate is open (available, not scrolling or playing, no library or detail load, no search
    // loading, a session), then the route check and the directory schedule. Returns when its task
    // is cancelled.
    platform::Task<void> runWatchRefreshLoop();
    // One run for `forSession` under `revision`, `interval` seconds for the library checkpoints.
    // Never throws; records its outcome in the checkpoints; publishes nothing once it is no longer
    // current.
    platform::Task<void> refreshWatchCatalog(EmbySession forSession, platform::UUID revision, double interval);
    // Throws CancellationError unless the task goes on, the gate is open, the revision is current
    // and `forSession` is the active session.
    void ensureWatchRefreshCurrent(const EmbySession& forSession, const platform::UUID& revision) const;
    bool isWatchRefreshCurrent(const EmbySession& forSession, const platform::UUID& revision) const;

    // --- Libraries ----------------------------------------------------------------------------------
    platform::Task<void> loadLibraries(EmbySession forSession);
    platform::Task<void> loadLibraryItems(EmbySession forSession, std::string libraryID);
    platform::Task<void> toggleFavorite(EmbyMediaItem item);
    platform::Task<void> togglePlayed(EmbyMediaItem item);
    // The favourite and played marks of `updated` (as the server now reports them) on its copies
    // in the libraries' lists, the shown items and the search results, which the posters' badges
    // and the grid's filters read: without it a toggled item kept its old marks there until the
    // next library load. In the catalog the marks kept for the summary's decoding take them too.
    void carryPersonalMarks(const EmbyMediaItem& updated);
    // The tick a reading of the member's marks takes as it asks (the catalog's `markTick`).
    std::uint64_t askCatalogMarks() { return ++hybridCatalog.markTick; }
    // Awaited, when set, once a new summary is decoded and before it is shown: a test holds the
    // decoding there, the marks it was given already copied, to land a toggle meanwhile.
    std::function<platform::Task<void>()> summaryDecodedHold;
    // Of the marks a reading asked at `askedAt` answered, those no newer writing of the same item has
    // overtaken: kept (with that tick) for the summary's next decoding, and returned.
    std::unordered_map<std::string, MobileHybridUserFlags> takeCatalogMarks(
        const std::unordered_map<std::string, MobileHybridUserFlags>& marks, std::uint64_t askedAt);
    // The member's marks read from the server for the catalog's works: taken as above and carried
    // into every held list.
    void carryCatalogMarks(const std::unordered_map<std::string, MobileHybridUserFlags>& marks, std::uint64_t askedAt);
    platform::Task<void> selectLibrary(std::string id);
    // The items shown for a library id: the recently added shelf for its virtual id, the
    // classified series for theirs, else the held list.
    std::vector<EmbyMediaItem> libraryItems(const std::string& libraryID);
    // The libraries the library views show, in display order: the recently added library, the
    // server's libraries and, while classification finds series, the classified series; playlists
    // (by collection type or the name "播放列表") left out; ordered by the member's order, a
    // library missing from it last (the recently added one first), those by localized name.
    // Hidden libraries included.
    std::vector<EmbyLibrary> visibleLibraries();
    // visibleLibraries() less the hidden ones: the rows of the library home.
    std::vector<EmbyLibrary> homeLibraries();
    // The libraries whose held items make up `libraryID`'s list: the recently added list is every
    // home library's but its own, in home order; any other library is its own.
    std::vector<std::string> sourceLibraryIDs(const std::string& libraryID);
    // How many items the libraries hold together: the room a list gathered from them takes, made
    // once (growing it slice by slice would move the whole list in one turn of the executor).
    std::size_t heldItemCount(const std::vector<std::string>& libraryIDs) const;
    // Reloads the items of every library that is not hidden, one request at a time, for
    // `forSession`: a failed library keeps its items; a session change or cancellation after any
    // request abandons the refresh with an empty map and nothing recorded. Once every library is
    // handled, the succeeded ones are marked checked (their "library|<id>" watch checkpoints as
    // full loads) and up to 12 poster and backdrop addresses are prefetched. Never throws; the
    // model's library load calls it.
    platform::Task<EmbyItemLists> refreshLibraryItems(EmbySession forSession, std::vector<EmbyLibrary> forLibraries);
    // Puts the query first (an equal one, ignoring case, removed), keeps 10, stores the list.
    void recordRecentSearch(const std::string& query);
    // Library settings: the id in or out of the hidden set; the id moved by `offset` places
    // among the visible libraries (the whole visible order stored). Each change is published and
    // handed to the layout sync; a move that changes nothing does nothing.
    void toggleLibraryHidden(const std::string& id);
    void moveLibrary(const std::string& id, int offset);

    // --- Playback source and history ----------------------------------------------------------------
    platform::Task<EmbyPlaybackSource> playbackSource(EmbyMediaItem item, bool withoutDirectPlay, bool fullProfile);
    void recordPlaybackPosition(const EmbyMediaItem& item, std::int64_t positionMilliseconds,
                                std::int64_t durationMilliseconds);
    void saveHistory();
    void applyHistory(std::vector<EmbyHistoryEntry> entries);
    void loadResumeHistory(const EmbySession& forSession);
    platform::Task<void> refreshResumeHistory();
    // The local cache's gateway for a stream the player is about to try (the switches of a running
    // playback), and the warm-up of a prepared stream's start, through the extending subsystems.
    platform::Task<EmbyPlaybackSource> localGatewaySource(EmbyPlaybackSource source, EmbyMediaItem item,
                                                          std::int64_t capacityMB,
                                                          std::map<std::string, std::string> headers,
                                                          double probeTimeout);
    void prefetchLocalGatewayStream(const std::string& gatewayURL, std::int64_t megabytes);
    std::vector<std::pair<double, double>> localCachedSegments(const std::string& url, std::optional<double> progress);
    // Copies the cache's stored, served and fetched byte counts into `localPrecacheState`.
    void refreshLocalPrecacheCounters();
    // The catalog of an episode's series, for the player's episode list. Never throws.
    platform::Task<void> loadInferredSeriesCatalog(EmbyMediaItem item);
    // True while the refresh of `runID` started with these values is still the one to publish.
    bool isCurrentResumeRefresh(std::uint64_t runID, std::int64_t uid,
                                const std::optional<EmbySession>& publishedSession,
                                const std::optional<EmbySession>& activeAtStart) const;

    // --- Resume synchronisation with the portal ---------------------------------------------------
    // "varnu.emby.resume.pending." + owner + "." + the account scope (SHA-256 of the server URL
    // without edge "/" + "|" + user id).
    static std::string pendingCloudResumeKey(const EmbySession& forSession, std::int64_t owner);
    // Queues an unfinished checkpoint for the portal (one element per item, the newest).
    void queueCloudResume(const EmbyHistoryEntry& entry, const EmbySession& forSession);
    // Posts the 50 newest queued entries, returns the portal's records of the account and drops the
    // queued entries they cover; an empty map on any failure. Never throws.

    // --- Resume merge rules (pure) -------------------------------------------------------------------
    // One item's record of the portal: its position and when it was played (ms since 1970).
    struct CloudResumeDate {
        std::int64_t position = 0;
        std::int64_t playedAt = 0;
        bool operator==(const CloudResumeDate&) const = default;
    };
    static constexpr std::size_t orderedHistoryLimit = 200;
    // Newest `lastPlayedAt` first (input order on ties), at most 200.
    static std::vector<EmbyHistoryEntry> orderedResumeHistory(std::vector<EmbyHistoryEntry> entries);
    // One entry per item from both lists (first list first; the later play wins, the earlier entry
    // on equal times), without removed, too short or finished entries; ordered.
    static std::vector<EmbyHistoryEntry> mergeResumeEntries(const std::vector<EmbyHistoryEntry>& first,
                                                            const std::vector<EmbyHistoryEntry>& second,
                                                            const std::map<std::string, std::int64_t>& removals);
    // The server's list replaces the local one except for the items with an undelivered Stop.
    static std::vector<EmbyHistoryEntry> mergeServerResume(const std::vector<EmbyHistoryEntry>& local,
                                                           const std::vector<EmbyHistoryEntry>& server,
                                                           const std::map<std::string, std::int64_t>& removals,
                                                           const std::set<std::string>& pendingItemIDs);
    // Raises `lastPlayedAt` to the portal's play time where the positions agree exactly.
    static std::vector<EmbyHistoryEntry> applyCloudResumeDates(const std::map<std::string, CloudResumeDate>& dates,
                                                               std::vector<EmbyHistoryEntry> history);

    platform::Task<std::map<std::string, CloudResumeDate>> syncResumeToCloud(EmbySession forSession);

    // --- Playback reports and the Stopped retry queue ---------------------------------------------
    // One report of the chain. A Stop carries its stop key and the body stored for it.
    struct PlaybackReport {
        bool isStop = false;
        EmbySession session;
        EmbyMediaItem item;
        EmbyPlaybackSource source;
        std::string event;
        std::int64_t positionMilliseconds = 0;
        bool isPaused = false;
        std::int64_t audioStreamIndex = -1;
        std::int64_t subtitleStreamIndex = -1;
        float playbackRate = 1;
        std::string stopKey;
        platform::Data stopBody;
    };
    // The stop key of one play of one item under the active session.
    static std::string stopKey(const EmbySession& forSession, const std::string& playSessionID,
                               const std::string& itemID);
    // The ten-member Stopped body a reporter stores and the retry sends unchanged.
    static platform::Data stoppedReportBody(const EmbyMediaItem& item, const EmbyPlaybackSource& source,
                                            std::int64_t positionMilliseconds, bool isPaused,
                                            std::int64_t audioStreamIndex, std::int64_t subtitleStreamIndex,
                                            float playbackRate);
    // Undelivered Stopped reports of the session's account: stop key -> body (unreadable: empty).
    std::map<std::string, platform::Data> pendingStops(const EmbySession& forSession) const;
    void updatePendingStop(std::optional<platform::Data> body, const std::string& key, const EmbySession& forSession);
    // A route change carries the stored Stops of the old address over to the new one (entries the
    // new address holds under the same key stay); the old record is removed.
    void movePendingStops(const EmbySession& from, const EmbySession& to);
    // The sessions whose records may hold the account's stored Stops: `forSession` first, then the
    // account on each other saved route and on its sign-in address (a Stop issued for the old route
    // of a committed switch is stored there after the route changed).
    std::vector<EmbySession> pendingStopHolders(const EmbySession& forSession) const;
    // The server took `body`: removes it under `key` from the session's record and, when the route
    // changed meanwhile (the record moved), from the active route's; a different stored body stays.
    void clearDeliveredStop(const std::string& key, const platform::Data& body, const EmbySession& forSession);
    // The body of one report task: waits for `previous`, sends, and for a Stop clears its stored
    // body once the server took exactly that body (a Stop is tried twice). Never throws.
    platform::Task<void> sendChainedReport(std::optional<platform::TaskHandle<void>> previous, PlaybackReport report);
    // One pass over the stored Stopped reports of the session's account, those stored under its
    // other routes included, each sent to the session's address (none while one runs).
    platform::Task<void> retryPendingStops(EmbySession forSession);
    // What a reporter does: nothing more once the play's Stop was issued; a Stop is stored first;
    // the report joins the chain and is awaited; after a Stop the resume history is refreshed.
    platform::Task<void> issuePlaybackReport(PlaybackReport report);
    // The same steps up to joining the chain, done at once (none for a stopped play session): the
    // caller awaits the delivery, and refreshes the resume history after a Stop, itself.
    std::optional<platform::TaskHandle<void>> queuePlaybackReport(PlaybackReport report);
    std::optional<platform::TaskHandle<void>> playbackReportTail;
    std::set<std::string> stoppedPlaybackSessions;
    bool pendingStopRetryRunning = false;
    std::uint64_t resumeRefreshID = 0;
    std::map<std::string, std::int64_t> resumeRemovals(const EmbySession& forSession) const;
    void updateResumeRemoval(const std::string& itemID, std::optional<std::int64_t> removedAt);
    void removeHistory(const EmbyHistoryEntry& entry);
    platform::Task<std::optional<EmbyContinuePlaybackSelection>> continuePlaybackSelection(EmbyHistoryEntry entry);
    // "varnu.emby.resume-history." + lower-cased server URL + "|" + user id.
    static std::string historyKey(const EmbySession& forSession);
    // The per-device key: history key + "." + device id + "." + suffix ("removals", ...).
    static std::string resumeHistoryKey(const EmbySession& forSession, std::string_view suffix);

    // --- Versions ------------------------------------------------------------------------------------
    // The server's source switched to the version remembered for the item's title when it offers
    // it (disc images keep theirs; nothing applies without a session).
    EmbyPlaybackSource applyRememberedVersion(const EmbyPlaybackSource& source, const EmbyMediaItem& item) const;
    // The label of an item; a series, season or folder is labelled from the first episode of the
    // open detail page's seasons that carries stream details. Through the label memo when signed in.
    std::string versionLabel(const EmbyMediaItem& item) const;
    // The label of the version that `source` plays.
    std::string versionLabel(const EmbyMediaItem& item, const EmbyPlaybackSource& source) const;
    // The versions of `source` for the player's choice, each named by its label.
    std::vector<EmbyPlaybackVariant> playbackVariants(const EmbyPlaybackSource& source,
                                                      const EmbyMediaItem& item) const;

    // --- Playable items, groups and seasons -----------------------------------------------------------
    // Everything held: the detail's related items, every library list, the current items and the
    // favourites, concatenated (an item held twice is listed twice).
    std::vector<EmbyMediaItem> allLoadedItems() const;
    // The members of the item's group among the item and everything held; the item alone when
    // no group holds it.
    std::vector<EmbyMediaItem> mediaGroup(const EmbyMediaItem& item) const;
    // The seasons of a series from the server, numbered and ordered, each labelled by its first
    // episode with stream details (else by the series). Throws the client's error.
    platform::Task<std::vector<EmbySeason>> loadSeasons(EmbyMediaItem series, EmbySession forSession);
    // The same numbered episode of the same work in the copy of the series `seriesID`.
    static std::optional<EmbyMediaItem> matchingEpisode(const EmbyMediaItem& episode, const std::string& seriesID,
                                                        const std::vector<EmbySeason>& seasons);
    // The item the player opens: the remembered copy of a film, or the same episode in the
    // remembered copy of a series; the item (as the series catalog presents it) on any failure,
    // change of session or cancellation. Never throws.
    platform::Task<EmbyMediaItem> playableItem(EmbyMediaItem item);

    // --- Related items across libraries ---------------------------------------------------------------
    // The copies of the item's work (of its series for an episode or season) among the loaded items
    // and a title search of the whole server and of each library. Throws only the error of reading
    // an episode's series from the server.
    platform::Task<std::vector<EmbyMediaItem>> relatedItems(EmbyMediaItem item, EmbySession forSession);
    // The title search: the whole server, then each library (ids ascending, once each), at most 3
    // requests at a time with an 8 s time-out each; failed scopes count as empty. The hits grouped
    // and flattened; a cancelled caller gets what had arrived. Never throws.
    platform::Task<std::vector<EmbyMediaItem>> searchLibraries(EmbyMediaItem item, EmbySession forSession);

    // --- Series catalog of an item ------------------------------------------------------------------
    // Finished catalogs by "<server URL>|<user id>|<group key>|<item id>" with the time they were
    // stored; fresh for 60 s; emptied with the other derived lists.
    std::map<std::string, std::pair<platform::Date, EmbyMobileSeriesCatalog>> mobileSeriesCatalogs;
    using SeriesCatalogUpdate =
        std::function<void(const std::vector<EmbyMediaItem>& related, const std::vector<EmbySeason>& seasons)>;
    // The related items of the item (its group among the item, everything held and a title search
    // of the server) and the seasons of its series: inferred from the loose episodes, then the
    // server seasons of each real series among them, merged by number. `onUpdate` hears the lists
    // as they grow. A cancellation or a change of session gives the item-only catalog, not kept.
    // Never throws.
    platform::Task<EmbyMobileSeriesCatalog> loadMobileSeriesCatalog(EmbyMediaItem item, EmbySession forSession,
                                                                    SeriesCatalogUpdate onUpdate = {});
    // The title search of the series catalog: the whole server and each library (ids ascending,
    // once each), at most 3 requests at a time, 8 s each, 12 s in all; hits in the order their
    // requests finished. Never throws.
    platform::Task<std::vector<EmbyMediaItem>> searchRelatedItems(EmbyMediaItem item, EmbySession forSession);
    // Makes the detail seasons hold the series of the episode the player plays (the catalog of
    // its series published as the detail's related items and seasons), unless they already do.
    platform::Task<void> loadInferredSeriesCatalog(EmbyMediaItem item, EmbySession forSession);
    // The detail of a series or of a loose episode for request `requestID`, published in stages:
    // a fresh snapshot or the local relatives first, then the server seasons, then the series
    // catalog as it grows.
    platform::Task<void> loadClassifiedSeriesDetail(EmbyMediaItem item, platform::UUID requestID);
    // The history entry with its item in episode form, taken from the richest copy held.
    EmbyHistoryEntry normalizedHistoryEntry(const EmbyHistoryEntry& entry) const;
    // The session is still `forSession` (every field) and the task not cancelled.
    bool seriesCatalogStillCurrent(const EmbySession& forSession) const;

    // --- Detail page ------------------------------------------------------------------------------
    // Opens the detail of an item: the catalog directory, a cached work detail, the series loader,
    // a snapshot younger than 1800 s, else the server (item, related items, the seasons of each
    // related series, merged by number). A newer request, a session change or a cancellation
    // drops what arrives late; failures go to `errorMessage`, cancellations nowhere.
    platform::Task<void> loadDetail(EmbyMediaItem item);
    // The server path of a detail load for request `requestID` (its steps from the first publish
    // on), used by loadDetail and by the default series loader.
    platform::Task<void> loadServerDetail(EmbyMediaItem item, platform::UUID requestID, EmbySession forSession);
    // Clears `detailBusy` when `requestID` is the current request.
    void finishDetailRequest(const platform::UUID& requestID);
    bool isCurrentDetailRequest(const platform::UUID& requestID) const;
    // Publishes a stored snapshot of the item's detail for the session when it is younger than
    // 1800 s and gives its date; none (and nothing changed) otherwise.
    std::optional<platform::Date> restoreDetailSnapshot(const std::string& itemID, const EmbySession& forSession);
    // Stores the shown detail as the item's snapshot when the shown item is this item.
    void storeDetailSnapshot(const std::string& itemID, const EmbySession& forSession);
    static std::string detailSnapshotKey(const std::string& itemID, const EmbySession& forSession);

    // --- Resume entry and playable copies -------------------------------------------------------------
    // The history entry standing for the item (memoized under "history|resume|<id>|<type>").
    std::optional<EmbyHistoryEntry> resumeEntry(const EmbyMediaItem& item);
    // The same, uncached: the latest entry of the series, of the episode, or of the work.
    std::optional<EmbyHistoryEntry> latestHistoryEntry(const EmbyMediaItem& item) const;
    // The items that stand for the same film or episode (for an episode, the item first). Throws
    // the related-items and item-fetch failures and a cancellation.
    platform::Task<std::vector<EmbyMediaItem>> playableCopies(EmbyMediaItem item, EmbySession forSession);

    // --- Known seasons ----------------------------------------------------------------------------
    // "varnu.emby.known-seasons.v2|" + server URL + "|" + user id.
    static std::string knownSeasonsKey(const EmbySession& forSession);
    // Replaces `knownSeasonRecords` with the account's stored record (empty when absent or when any
    // entry is not a list of integers).
    void loadKnownSeasonRecords(const EmbySession& forSession);
    // Learns the season numbers of the open detail page for the active session.
    void recordKnownSeasons();
    // Sets the entry of the item and of each related item to the seasons' numbers in 1...1899;
    // stores the whole record for the session when it changed. Nothing without such a number.
    void recordKnownSeasons(const EmbyMediaItem& item, const std::vector<EmbyMediaItem>& relatedItems,
                            const std::vector<EmbySeason>& seasons, const EmbySession& forSession);

    // --- Route health -----------------------------------------------------------------------------
    // Measures every saved route at once and publishes each health as it arrives (routes marked
    // "测速中" first); without a session every route reads "请先连接 Emby", without routes the map
    // empties. Results of a cancelled run, and of routes removed meanwhile, are dropped.
    platform::Task<void> refreshRouteHealth();
    // One probe of the route `routeSession` names: reachable with its latency (at least 1 ms) and
    // "在线", or not reachable with routeFailureMessage(). Never throws.
    static platform::Task<EmbyRouteHealth> measureEmbyRoute(EmbySession routeSession,
                                                            std::shared_ptr<EmbyClient> client, platform::Clock* clock);
    // "鉴权失败" for a refused authorization, "接口不可用" for a missing interface, "网络不可达" for a
    // transport failure and anything else.
    static std::string routeFailureMessage(const std::exception_ptr& error);

    // --- Routes and failover ------------------------------------------------------------------------
    // The routes dialog's paste: every line checked by the client's address rule first (one bad
    // line adds nothing). A model with a route adder hands each address to it, one after another,
    // instead of adding it itself; a model on a client restricted to the request's origin without
    // one adds none (an address it has not seen vouched for would get the session's token).
    // `saved` runs once every address of the paste is saved: at once for the model's own routes,
    // after the adder's checks otherwise; never for a refused paste, whose text the dialog keeps
    // for the member to correct.
    void addRoutes(const std::string& name, const std::string& text, std::function<void()> saved = {});
    // Adds one normalised address (with the typed name, maybe empty) to the routes of a lent
    // model's account once the account's server has been found to own it, and fails otherwise.
    using RouteAdder = std::function<platform::Task<void>(std::string address, std::string name)>;
    void setRouteAdder(RouteAdder adder) { routeAdder_ = std::move(adder); }
    // Forgets the address of a route the member deleted in a lent model's routes dialog in the
    // account's own stored routes, which the model does not keep itself.
    using RouteRemover = std::function<void(const std::string& url)>;
    void setRouteRemover(RouteRemover remover) { routeRemover_ = std::move(remover); }
    static constexpr const char* unverifiedRouteMessage = "该线路未被这台 Emby 服务器登记为自己的地址，无法安全添加";
    void activateRoute(const std::string& id);
    platform::Task<void> switchRoute(std::string id);
    void deleteRoute(const std::string& id);
    void applyRestoredConfiguration(const EmbySession& restored, const std::vector<EmbyRoute>& restoredRoutes);
    void persistRoutes();
    void loadStoredRoutes();
    // The route to move to when the active one cannot be reached: nothing while another search
    // runs, within 30 s of a probe of the active route that failed, or when no verified route of
    // the same server and scope answers; else the fastest one verified. `takes`, asked as the
    // search ends with a route, tells whether the caller still moves (the member may have begun a
    // film, the route changed meanwhile): a route left untaken does not hold the next search off.
    // `heldScope` (heldCatalogScope, taken before the caller's load) stands in for a scope that the
    // load's catalog retry dropped and could not prove again on the dead route.
    platform::Task<std::optional<EmbyRoute>> automaticFailoverRoute(
        std::function<bool()> takes = nullptr, std::optional<MobileHybridScope> heldScope = std::nullopt);
    platform::Task<bool> runAutomaticRouteCheck(std::optional<MobileHybridScope> heldScope = std::nullopt);
    platform::Task<void> reloadLibrariesWithFailover();

    // --- Cloud backup -------------------------------------------------------------------------------
    platform::Task<void> portalAccountChanged(std::int64_t uid);
    void resetCloudBackupState(std::int64_t uid);
    // Both do nothing while the same press is on its way: the dialogs' buttons are drawn disabled
    // only once the press has been answered, and a double click's second press would restore (and
    // sign in) or upload the backup a second time.
    platform::Task<void> restoreCloudBackup();
    platform::Task<void> overwriteCloudBackup();
    platform::Task<bool> uploadCloudBackup(std::int64_t uid, std::string password);
    void suppressAutomaticCloudRestore();
    void applyStoredCloudMarker(std::int64_t uid);
    platform::Task<EmbySession> recoverCloudSession(PortalEmbyCloudConfig config);
    static std::string cloudUpdatedKey(std::int64_t uid);

    // --- Library layout sync ------------------------------------------------------------------------
    void loadLibraryOrder(std::int64_t uid);
    void scheduleLibraryOrderSync();
    void saveLibraryOrderEdit();
    void saveLibraryLayout(std::int64_t uid);
    static std::string libraryOrderKey(std::int64_t uid, std::string_view suffix);
    // The sync task's body; it holds the model weakly and ends when the model goes.
    static platform::Task<void> runLibraryOrderSync(std::weak_ptr<EmbyModel> weak, std::int64_t owner,
                                                    std::shared_ptr<PortalClient> portal, platform::Clock* clock);

    // --- What the screens tell the background work ----------------------------------------------------
    // The detail page, its scrolling and the player keep the watch refresh and the catalog
    // installation still through these.
    MobileWatchRefresh mobileRefresh;
    // A new refresh revision and the running refresh run cancelled.
    void cancelWatchRefresh();
    // Starts the directory download and installation when its gates allow (force: also before its
    // retry date and within 1,800 s of the last check of the same summary); never doubles a run.
    void scheduleDirectoryInstall(bool force);
    // Stops a running installation at its next step (its run id renewed, the overlay "paused").
    void pauseDirectoryInstall();
    // refreshCatalogSummary(activeSession(), force, false) with its answer dropped.
    platform::Task<void> refreshCatalogSummary(bool force);
    // Cancels the running catalog summary refresh and renews its run id.
    void cancelSummaryRefresh();
    // Asks the Emby server for the member's favourite and played marks of the items on the open
    // catalog page (for a series, of one season: the one picked, else the one the member last
    // watched, else the first) and marks them; nothing without a session or a detail item. Only
    // the page, session, catalog and season of its start take the answer.
    void startDetailSupplement(const std::optional<std::string>& seasonID);

    // --- Hybrid catalog (EmbyModel+CatalogSummary.cpp, +CatalogBootstrap.cpp, +CatalogDirectory.cpp) ---
    // The catalog runs of the community server: the portal's summary of the server's catalog kept on
    // the device and shown in place of direct library reads, refreshed by digest, and the on-device
    // directory database installed beside it. Every run captures the session and the catalog
    // identity of its start and re-checks them after each await; a late result is dropped.
    // Lower-case hex SHA-256 of "<server URL>|<user id>|<access token>".
    static std::string catalogIdentity(const EmbySession& forSession);
    // One summary refresh at a time: later callers join the running one. false when `forSession`
    // is no longer the active session or there is no snapshot; true when the gate skips the call
    // (not forced: the watch tab unavailable, scrolling or playing, before the retry date, within
    // 30 s (updating), 60 s (eager) or 300 s of the last check); else the run's answer.
    platform::Task<bool> refreshCatalogSummary(std::optional<EmbySession> forSession, bool force, bool eager);
    // Writes both checkpoints of the current snapshot (nothing without one or for another session).
    platform::Task<void> saveCatalogSyncRecord(std::optional<EmbySession> forSession);
    // The body of a summary refresh: the scope proven again after 600 s, the "summary" request,
    // then unchanged, rebuilt from the changed entries, withdrawn or failed (with back-off). True
    // when the catalog still serves (or nothing was done); false when it no longer does.
    platform::Task<bool> syncCatalogSummary(EmbySession forSession);
    // Makes the catalog serve the account: the scope proven (or a stored proof under 7 days old
    // when offline), the directory opened, the newest stored summary or seed applied. false means:
    // read the libraries directly. An identity that failed is not retried for 600 s.
    platform::Task<bool> bootstrapHybridCatalog(std::optional<EmbySession> forSession);
    platform::Task<bool> runCatalogBootstrap(EmbySession forSession, std::string identity);
    // Shows a decoded summary: libraries, known seasons, the selection kept or repaired, then the
    // selected library's items (fillItems: the earlier list stays until the new one is whole);
    // starts the directory presence check. Nothing for a session that is no longer active. A summary
    // decoded with a copy of the kept marks (`decodedWithKeptMarks`) shows the marks kept now, which
    // a toggle or a reading landing while it was decoded wrote after the copy.
    platform::Task<void> applyHybridSnapshot(MobileHybridSnapshot snapshot, std::optional<EmbySession> forSession,
                                             bool decodedWithKeptMarks = false);
    platform::Task<void> checkDirectoryPresence(EmbySession forSession, std::string identity);
    // The member's favourites and resume history while the catalog serves.
    platform::Task<void> refreshCatalogUserFlags(std::optional<EmbySession> forSession);
    // A detail page from the installed directory: true when it was shown, or when the answer was
    // dropped because the session, catalog or request changed; false when the directory cannot
    // serve the item now (a record of another version schedules a forced installation).
    platform::Task<bool> loadDirectoryDetail(EmbyMediaItem item, std::optional<platform::UUID> requestID);
    // The unified work detail kept on the device, else fetched from the portal (and kept): true
    // when shown, obsolete, or a failure was shown for a catalog item; false: ask the server.
    platform::Task<bool> loadCachedWorkDetail(EmbyMediaItem item, platform::UUID requestID);
    bool isWorkDetailRequestCurrent(const EmbySession& forSession, const platform::UUID& requestID,
                                    const std::vector<std::string>& ids, const std::string& workSetKey) const;
    void applyWorkDetail(const EmbyMediaItem& requested, std::vector<EmbyMediaItem> related,
                         std::vector<EmbySeason> seasons, std::map<std::string, std::string> libraryNames);
    // The one way a work's detail reaches the page (the directory's, the cached or the fetched one):
    // `shown` as the detail item, the related items, the seasons merged by number, the libraries'
    // names; the page is no longer busy.
    void publishWorkDetail(const EmbyMediaItem& requested, EmbyMediaItem shown, std::vector<EmbyMediaItem> related,
                           std::vector<EmbySeason> seasons, std::map<std::string, std::string> libraryNames);
    // Throws CancellationError unless the install run `run` is still wanted.
    void ensureDirectoryRunCurrent(const EmbySession& forSession, const std::string& identity,
                                   const platform::UUID& run, const MobileHybridSnapshot& runSnapshot) const;
    // The directory download, activation and outcome; never throws.
    platform::Task<void> runDirectoryInstall(platform::UUID run, EmbySession forSession, std::string identity,
                                             MobileHybridSnapshot runSnapshot, std::shared_ptr<PortalClient> portal);
    MobileHybridCatalogStore& catalogStore() const { return *catalogStore_; }
    MobileDirectoryDatabase& directoryDatabase() const { return *directoryDatabase_; }
    MobileDirectoryMetrics& directoryMetrics() const { return *directoryMetrics_; }

    // --- Library snapshot ---------------------------------------------------------------------------
    void persistLibrarySnapshot(const EmbySession& forSession);
    void restoreSessionState(const EmbySession& forSession);
    // The stored snapshot applied unless the session changed, or the library content
    // (libraryContentGeneration) or the selection moved from the values given, taken when the
    // read began.
    platform::Task<void> restoreLibrarySnapshot(EmbySession forSession, std::size_t contentGeneration,
                                                std::string selectedID);
    // The stored libraries, lists and favourites shown, then the selected library's items
    // (fillItems).
    platform::Task<void> applyLibrarySnapshot(EmbyMediaLibraryCacheSnapshot snapshot, EmbySession forSession);

    // --- Memoized browser lists ----------------------------------------------------------------------
    // References stay valid until the memo changes next (any invalidation or store).
    template <class T, class Build>
    const T& memoizedValue(const std::string& key, Build&& build) {
        return browserDerived.value<T>(key, std::forward<Build>(build));
    }
    // The grouped lists of the browser in the order `sortedBy`, reversed as a whole when asked
    // ("recent|<sort>|<reversed>", "library|<id>|<sort>|<reversed>", "grid|<searching>|<sort>|<reversed>").
    const std::vector<EmbyMediaGroup>& recentItems(EmbyMediaSort sortedBy, bool reversed);
    const std::vector<EmbyMediaGroup>& libraryItems(const std::string& libraryID, EmbyMediaSort sortedBy,
                                                    bool reversed);
    const std::vector<EmbyMediaGroup>& gridItems(bool searching, EmbyMediaSort sortedBy, bool reversed);
    // The lists of recentItems() and libraryItems() when they are in the memo, else null: they are
    // then prepared without holding the main executor (the items gathered a slice at a time
    // between its other jobs, grouped and sorted on the worker), stored in the memo and counted
    // in `preparedLists`. A list whose inputs changed meanwhile is prepared again from the new ones.
    // visibleLibraries() and homeLibraries() without waiting for the classified series: while they
    // are being found (a slice of the items at a time between the main executor's other jobs) their
    // library is left out, and `preparedLists` counts their arrival.
    std::vector<EmbyLibrary> preparedVisibleLibraries();
    std::vector<EmbyLibrary> preparedHomeLibraries();
    // Starts finding the classified series a slice at a time, unless they are known or being found.
    void prepareClassifiedSeries();
    const std::vector<EmbyMediaGroup>* preparedRecentItems(EmbyMediaSort sortedBy, bool reversed);
    const std::vector<EmbyMediaGroup>* preparedLibraryItems(const std::string& libraryID, EmbyMediaSort sortedBy,
                                                            bool reversed);
    // The list preparedLibraryItems() gives when the memo holds it, else null, and never starts
    // preparing one: a screen that only measures a list it has not shown yet leaves it unprepared.
    const std::vector<EmbyMediaGroup>* heldLibraryItems(const std::string& libraryID, EmbyMediaSort sortedBy,
                                                        bool reversed) const;
    // "recent|items": the items of every home library but the recently added one, in home order
    // (classified series for their library). recentlyAddedItems() is the same list.
    const std::vector<EmbyMediaItem>& cachedRecentItems();
    const std::vector<EmbyMediaItem>& recentlyAddedItems() { return cachedRecentItems(); }
    // "history|home": the newest entry per series or work, newest first, at most 20.
    // homeHistory() is the same list.
    const std::vector<EmbyHistoryEntry>& homeContinueWatching();
    const std::vector<EmbyHistoryEntry>& homeHistory() { return homeContinueWatching(); }
    // "favorites": the favourites grouped by work, each group's representative first.
    const std::vector<EmbyFavoriteGroup>& favoriteGroups();
    // "detail|movie-choices": the versions of the related items that are no container, in
    // version order, each once.
    const std::vector<EmbyDetailChoice>& movieVersionChoices();
    // The film's version choices as the detail page lists them: movieVersionChoices().
    const std::vector<EmbyDetailChoice>& movieChoices() { return movieVersionChoices(); }
    // The versions of a season's episodes ("detail|choices|<season id>"); empty without a season
    // (nothing stored then).
    std::vector<EmbyDetailChoice> seasonVersionChoices(const std::optional<EmbySeason>& season);
    const std::vector<EmbyDetailChoice>& memoizedVersionChoices(const EmbySeason& season);
    // The versions of one item: one per resource version, else one for the whole item.
    std::vector<EmbyDetailChoice> itemVersionChoices(const EmbyMediaItem& item) const;
    // The detail seasons merged by number, memoized under `cacheKey`.
    const std::vector<EmbySeason>& mergedDetailSeasons(const std::string& cacheKey = "detail|seasons");
    // The episodes a season shows for a chosen version (detailEpisodesKey()): one per number,
    // the chosen version's series first, then the resume episode, then the better version label.
    const std::vector<EmbyMediaItem>& detailEpisodes(const std::optional<EmbySeason>& season,
                                                     const std::optional<EmbyDetailChoice>& choice);
    std::vector<EmbyMediaItem> resolveDetailEpisodes(const std::optional<EmbySeason>& season,
                                                     const std::optional<EmbyDetailChoice>& choice);
    // "detail|episodes|" + season id + "|" + parentID|sourceID + "|" + lastPlayedAt of the newest
    // history entry (0 without history).
    std::string detailEpisodesKey(const std::optional<EmbySeason>& season,
                                  const std::optional<EmbyDetailChoice>& choice) const;
    // "hero|candidates": per hero category ("纯净国语剧", "纯净欧美剧", "纯净日韩剧", "纯净动漫") the
    // newest 12 works of the libraries whose name holds the word.
    const std::vector<std::vector<EmbyMediaGroup>>& memoizedHeroCandidates();
    std::vector<std::vector<EmbyMediaGroup>> heroCandidateGroups() const;
    // The hero categories' words, in category order.
    static const std::array<std::string_view, 4>& heroCategoryWords();
    // The account key of the hero selection: empty without a session, else the session's server
    // URL without leading or trailing "/", "|", and the user id.
    std::string heroOwnerKey() const;
    // The groups of `source` ordered by `sort` (recent: newest `latestAdded`; name: localized
    // standard order; year: newest year; ties of recent and year by descending title), reversed
    // as a whole when asked.
    static std::vector<EmbyMediaGroup> sortedGroups(const std::vector<EmbyMediaItem>& source, EmbyMediaSort sort,
                                                    bool reversed);
    // The derivations behind the recent, library and grid lists (not memoized): the recently
    // added items, the items the model shows for a library id, or the search results (searching)
    // else `items`, grouped and ordered by sortedGroups().
    std::vector<EmbyMediaGroup> computeRecentItems(EmbyMediaSort sortedBy, bool reversed);
    std::vector<EmbyMediaGroup> computeLibraryItems(const std::string& libraryID, EmbyMediaSort sortedBy,
                                                    bool reversed);
    std::vector<EmbyMediaGroup> computeGridItems(bool searching, EmbyMediaSort sortedBy, bool reversed) const;

private:
    // The marks `marksOf` gives an item (none where it keeps its own) on its copies in the
    // libraries' lists, the shown items and the search results; a list none of whose items takes a
    // change is left as it is.
    void carryMarksIntoHeldLists(const std::function<const MobileHybridUserFlags*(const EmbyMediaItem&)>& marksOf);
    EmbyModel(std::shared_ptr<EmbyClient> client, EmbySessionStore sessionStore,
              std::shared_ptr<PortalClient> portalClient, bool persistsRoutes, EmbyModelServices services);
    void start();
    void emptySessionBoundState();
    void forgetAccountFiles(const EmbySession& forSession);
    bool isCurrent(const EmbySession& forSession) const;
    // The resume history is in: the directory installation may start, and starts now when the
    // summary moved on from the installed directory's.
    void markResumeReady();
    // One call of the version-label memo, shared by the three label operations.
    std::string memoLabel(const EmbyMediaItem& subject, std::string_view ownerID, std::string_view versionID,
                          const std::vector<EmbyPlaybackStream>& streams, std::string_view path, std::string_view name,
                          std::string_view container, std::string_view filePath, std::string_view fileContainer,
                          bool containerItem) const;
    platform::Task<std::vector<EmbyMediaItem>> searchScope(EmbySession forSession, std::string scope, std::string term,
                                                           std::string types);
    platform::Task<std::vector<EmbyMediaItem>> fetchFavorites(EmbySession forSession);
    platform::Task<void> runLibraryLoad(EmbySession forSession, std::exception_ptr& failure);
    // The catalog scope held for `forSession` (its identity's), if any: what the route search
    // matches candidates with when the load it follows tried the catalog again and lost it.
    std::optional<MobileHybridScope> heldCatalogScope(const std::optional<EmbySession>& forSession) const;
    // A fetched backup snapshot still for the member `uid` and a running task: its availability
    // published, true. Otherwise the loading flag cleared, false.
    bool publishSnapshot(std::int64_t uid, const PortalEmbyCloudSnapshot& snapshot);
    platform::Task<void> recoverAndApply(std::int64_t uid, PortalEmbyCloudSnapshot snapshot, std::string notice,
                                         bool automatic);
    platform::Task<void> applyRestore(EmbySession restored, PortalEmbyCloudConfig config,
                                      PortalEmbyCloudSnapshot snapshot, std::string notice);
    const EmbyPartnerDomains& partnerDomains() const;
    // Hands the pasted addresses to the route adder one after another; the first refusal stops
    // and is published in errorMessage, all of them added publish the notice and run `saved`.
    static void addVouchedRoutes(std::weak_ptr<EmbyModel> weak, RouteAdder adder, std::vector<std::string> urls,
                                 std::string name, std::function<void()> saved);
    // Clears a previous member's Emby configuration and backup state.
    void forgetCloudOwner(std::int64_t owner);
    void showFailure(const std::exception_ptr& error);
    platform::Date now() const;
    void recordWatchRefreshFailure(const std::string& key, const EmbySession& forSession,
                                   const platform::UUID& revision, const std::exception_ptr& error);
    // The summary delta application of a summary run: true when completed, false when the run is
    // no longer current; errors go to the run's failure handling.
    platform::Task<bool> applySummaryDelta(MobileHybridSnapshot runSnapshot, platform::Data reply,
                                           std::string serverKey, EmbySession forSession, std::string identity);
    // Deletes the scope proof and empties the catalog and the lists (rejecting: the identity is
    // refused for 600 s).
    platform::Task<void> withdrawCatalog(EmbySession forSession, std::string identity, bool rejecting);
    platform::Task<void> removeScopeProofQuietly(EmbySession forSession);
    platform::Task<void> finishDirectoryRun(platform::UUID run, EmbySession forSession, std::exception_ptr failure);
    void emptyCatalogLists();

    std::shared_ptr<EmbyClient> client_;
    std::shared_ptr<PortalClient> portalClient_;
    EmbySessionStore sessionStore_;
    bool persistsRoutes_;
    RouteAdder routeAdder_;
    RouteRemover routeRemover_;
    platform::Executor* executor_;
    platform::Executor* worker_;
    // The memo keys of the lists being prepared (see preparedRecentItems).
    std::set<std::string> preparing_;
    bool classifyingSeries_ = false;
    // A sign-in on its way: a second press of the sheet's button meanwhile does nothing.
    bool signingIn_ = false;
    // A restore or an overwrite of the cloud backup pressed by the member, on its way.
    bool restoringCloud_ = false;
    bool overwritingCloud_ = false;
    // Marks a member's press on its way (one of the flags above) for as long as it lives.
    struct PressOnItsWay {
        bool& flag;
        explicit PressOnItsWay(bool& on) : flag(on) { flag = true; }
        ~PressOnItsWay() { flag = false; }
        PressOnItsWay(const PressOnItsWay&) = delete;
        PressOnItsWay& operator=(const PressOnItsWay&) = delete;
    };
    // Both run on their own turns of the executor and take the model as `weak`, made when they
    // are spawned: the model may be gone before their first step.
    platform::Task<void> classifySeriesInSlices(std::weak_ptr<EmbyModel> weak);
    std::vector<EmbyLibrary> listLibraries(bool classifyNow);
    const std::vector<EmbyMediaGroup>* preparedList(const std::string& key, std::string libraryID,
                                                    EmbyMediaSort sortedBy, bool reversed);
    platform::Task<void> prepareList(std::weak_ptr<EmbyModel> weak, std::string key, std::string libraryID,
                                     EmbyMediaSort sortedBy, bool reversed);
    // Appends the items libraryItems(libraryID) holds from `from` on, at most `count` of the held
    // list's entries read; answers where the next slice begins, or nullopt once the list is read.
    std::optional<std::size_t> appendLibraryItems(const std::string& libraryID, std::size_t from, std::size_t count,
                                                  std::vector<EmbyMediaItem>& into);
    // Publishes in `items` what libraryItems(libraryID) holds (every held item of the library with
    // `everyItem`), gathered a slice at a time between the main executor's other jobs, the
    // classified series found in slices first: a library of tens of thousands of works is never
    // copied in one job. Gathered again when the held lists change meanwhile; nothing published
    // once another fill began (a newer library choice) or the model went.
    platform::Task<void> fillItems(std::string libraryID, bool everyItem = false);
    std::uint64_t itemsFill_ = 0;
    struct ClassifiedSeriesFound {
        std::size_t catalogGeneration = 0;
        std::vector<EmbyMediaItem> series;
        std::map<std::string, std::vector<bool>> looseEpisodes;
    };
    std::optional<ClassifiedSeriesFound> classifiedSeriesFound_;
    // The loose-episode marks of the library's held items, found with the classified series of this
    // catalog generation; null when there are none.
    const std::vector<bool>* looseEpisodeMarks(const std::string& libraryID) const;
    platform::Clock* clock_;
    platform::UserDefaults* defaults_;
    EmbyMediaLibraryCache* libraryCache_;
    std::shared_ptr<EmbyModelExtensions> extensions_;
    MobileHybridCatalogStore* catalogStore_;
    MobileDirectoryDatabase* directoryDatabase_;
    MobileHybridDetailStore* detailStore_;
    MobileHybridCatalogDelta* catalogDelta_;
    MobileDirectoryMetrics* directoryMetrics_;
    std::optional<std::string> catalogSeedFile_;
    bool localPrecacheStaysOff_;
    std::shared_ptr<EmbyPlayerFeatureConfigClient> playerFeatureConfigClient_;
};

}  // namespace varnu
