// The Emby model's creation, observers, preferences and session: sign-in, the keychain restore,
// adoption of a session, sign-out and the forgetting of a previous member's account.
#include "VarnuIOS/emby/library/EmbyModel.h"

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/catalog/MobileDirectoryDatabase.h"
#include "VarnuIOS/catalog/MobileDirectoryMetrics.h"
#include "VarnuIOS/catalog/MobileHybridCatalogDelta.h"
#include "VarnuIOS/catalog/MobileHybridCatalogStore.h"
#include "VarnuIOS/catalog/MobileHybridDetailStore.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/emby/library/EmbyPlayerFeatureConfigClient.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

using platform::Task;

namespace {

std::shared_ptr<EmbyModelExtensions> defaultExtensions() {
    static auto shared = std::make_shared<EmbyModelExtensions>();
    return shared;
}

}  // namespace

EmbyModel::EmbyModel(std::shared_ptr<EmbyClient> client, EmbySessionStore sessionStore,
                     std::shared_ptr<PortalClient> portalClient, bool persistsRoutes, EmbyModelServices services)
    : hybridCatalog(services.directoryMetrics),
      client_(std::move(client)),
      portalClient_(std::move(portalClient)),
      sessionStore_(std::move(sessionStore)),
      persistsRoutes_(persistsRoutes),
      executor_(services.executor ? services.executor : &platform::mainExecutor()),
      worker_(services.worker),
      clock_(services.clock ? services.clock : &platform::systemClock()),
      defaults_(services.defaults ? services.defaults : &platform::UserDefaults::standard()),
      libraryCache_(services.libraryCache ? services.libraryCache : &EmbyMediaLibraryCache::shared()),
      extensions_(services.extensions ? std::move(services.extensions) : defaultExtensions()),
      catalogStore_(services.catalogStore ? services.catalogStore : &MobileHybridCatalogStore::shared()),
      directoryDatabase_(services.directoryDatabase ? services.directoryDatabase : &MobileDirectoryDatabase::shared()),
      detailStore_(services.detailStore ? services.detailStore : &MobileHybridDetailStore::shared()),
      catalogDelta_(services.catalogDelta ? services.catalogDelta : &MobileHybridCatalogDelta::shared()),
      directoryMetrics_(services.directoryMetrics ? services.directoryMetrics : &MobileDirectoryMetrics::shared()),
      catalogSeedFile_(std::move(services.catalogSeedFile)),
      localPrecacheStaysOff_(services.localPrecacheStaysOff),
      playerFeatureConfigClient_(std::make_shared<EmbyPlayerFeatureConfigClient>()) {
    mobileRefresh.configure(clock_, defaults_);
    libraryPreferences = EmbyLibraryPreferences::load(defaults_);
    recentSearches = defaults_->stringArrayForKey(recentSearchesKey).value_or(std::vector<std::string>{});
    preferences = loadPlayerPreferences();
    localPrecacheState = EmbyLocalPrecacheState{true, "本机磁盘 Range 缓存已启用", 0, 0, 0};
}

EmbyModel::~EmbyModel() {
    if (sessionRestoreTask) sessionRestoreTask->cancel();
    if (libraryOrderTask) libraryOrderTask->cancel();
    if (searchTask) searchTask->cancel();
}

std::shared_ptr<EmbyModel> EmbyModel::make(std::shared_ptr<EmbyClient> client, EmbySessionStore sessionStore,
                                           std::shared_ptr<PortalClient> portalClient, bool persistsRoutes,
                                           EmbyModelServices services) {
    std::shared_ptr<EmbyModel> model(new EmbyModel(std::move(client), std::move(sessionStore), std::move(portalClient),
                                                   persistsRoutes, std::move(services)));
    model->start();
    return model;
}

void EmbyModel::start() {
    if (!persistsRoutes_) return;
    loadStoredRoutes();
    std::weak_ptr<EmbyModel> weak = weak_from_this();
    sessionRestoreTask = platform::spawn(*executor_, [weak]() -> Task<void> {
        auto model = weak.lock();
        if (!model) co_return;
        co_await model->restoreStoredSession();
    });
}

platform::Date EmbyModel::now() const { return platform::Date::fromSystemClock(clock_->now()); }

const EmbyPartnerDomains& EmbyModel::partnerDomains() const { return client_->partnerDomains(); }

// --- Observed writes ------------------------------------------------------------------------------

namespace {

// A held input written again unchanged (a reload that found what the model holds) leaves the lists
// derived from it as they are: a grid showing one keeps its cells, and nothing is grouped again.
// The generations still move, as for any write, so work begun before it (a list being prepared)
// sees that the model was written.
template <class Field, class Value>
void writeHeldInput(EmbyModel& model, Field& field, Value value) {
    const bool same = value == *field;
    field = std::move(value);
    if (same) {
        ++model.browserDerived.generation;
        ++model.browserDerived.catalogGeneration;
    } else {
        model.invalidateAllDerivedLists();
    }
}

}  // namespace

void EmbyModel::setLibraries(std::vector<EmbyLibrary> value) {
    ++libraryContentGeneration;
    writeHeldInput(*this, libraries, std::move(value));
}

void EmbyModel::setLibraryItemsByID(EmbyItemLists value) {
    ++libraryContentGeneration;
    writeHeldInput(*this, libraryItemsByID, std::move(value));
}

void EmbyModel::setFavorites(std::vector<EmbyMediaItem> value) {
    ++libraryContentGeneration;
    writeHeldInput(*this, favorites, std::move(value));
}

void EmbyModel::setLibraryPreferences(EmbyLibraryPreferences value) {
    writeHeldInput(*this, libraryPreferences, std::move(value));
}

void EmbyModel::setItems(EmbyItemList value) {
    ++itemsFill_;  // a fill still gathering would publish an older list over this one
    items = std::move(value);
    invalidateGridLists();
}

void EmbyModel::setSearchResults(std::vector<EmbyMediaItem> value) {
    searchResults = std::move(value);
    dropGridLists();
}

void EmbyModel::setSearchQuery(std::string value) {
    const bool changed = value != *searchQuery;
    searchQuery = std::move(value);
    if (changed) cancelSearch();
}

void EmbyModel::setDetailItem(std::optional<EmbyMediaItem> value) {
    detailItem = std::move(value);
    invalidateResumeLists();
}

void EmbyModel::setDetailSeasons(std::vector<EmbySeason> value) {
    detailSeasons = std::move(value);
    detailSeasonsDidChange();
}

void EmbyModel::setDetailRelatedItems(std::vector<EmbyMediaItem> value) {
    detailRelatedItems = std::move(value);
    invalidateDetailAndResumeLists();
}

void EmbyModel::setHistory(std::vector<EmbyHistoryEntry> value) {
    history = std::move(value);
    historyDidChange();
}

// --- Invalidation ---------------------------------------------------------------------------------

void EmbyModel::invalidateDerivedLists(std::string_view prefix) { browserDerived.invalidate(prefix); }

void EmbyModel::invalidateDerivedLists(std::string_view first, std::string_view second) {
    invalidateDerivedLists(first);
    invalidateDerivedLists(second);
}

void EmbyModel::invalidateAllDerivedLists() {
    browserDerived.invalidate();
    classifiedSeriesCache.reset();
    mobileSeriesCatalogs.clear();
}

void EmbyModel::invalidateGridLists() {
    dropGridLists();
    // The series catalogs were gathered with the grid's items: a catalog kept from before would
    // miss an episode the new items brought for up to its minute.
    classifiedSeriesCache.reset();
    mobileSeriesCatalogs.clear();
}

void EmbyModel::dropGridLists() { invalidateDerivedLists("grid"); }
void EmbyModel::invalidateResumeLists() { invalidateDerivedLists("history|resume"); }
void EmbyModel::invalidateDetailAndResumeLists() { invalidateDerivedLists("detail", "history|resume"); }
void EmbyModel::historyDidChange() { invalidateDerivedLists("history", "detail|episodes"); }

void EmbyModel::detailSeasonsDidChange() {
    invalidateDerivedLists("detail", "history|resume");
    recordKnownSeasons();
}

// --- Preferences ------------------------------------------------------------------------------------

EmbyPlayerPreferences EmbyModel::loadPlayerPreferences() const {
    EmbyPlayerPreferences loaded = EmbyPlayerPreferences::load(defaults_);
    if (localPrecacheStaysOff_) loaded.localPrecacheEnabled = false;
    return loaded;
}

void EmbyModel::savePlayerPreferences() {
    if (!localPrecacheStaysOff_) {
        preferences->save(*defaults_);
        return;
    }
    // The pre-cache setting stored is the member's own; a lent model's is always off.
    EmbyPlayerPreferences stored = EmbyPlayerPreferences::load(defaults_);
    EmbyPlayerPreferences changed = *preferences;
    changed.localPrecacheEnabled = stored.localPrecacheEnabled;
    changed.localPrecacheSizeMB = stored.localPrecacheSizeMB;
    changed.save(*defaults_);
}

// --- Session --------------------------------------------------------------------------------------

std::optional<EmbySession> EmbyModel::activeSession() const {
    if (!*session) return std::nullopt;
    EmbySession active = **session;
    for (const auto& route : *routes) {
        if (route.id == *activeRouteID) {
            active.serverURL = route.url;
            break;
        }
    }
    return active;
}

bool EmbyModel::isCurrent(const EmbySession& forSession) const {
    auto active = activeSession();
    return active && *active == forSession;
}

void EmbyModel::emptySessionBoundState() {
    setLibraries({});
    setLibraryItemsByID({});
    selectedLibraryID = std::string();
    setItems({});
    setFavorites({});
    setSearchResults({});
    dropGridLists();
}

void EmbyModel::applySession(const EmbySession& newSession) {
    const std::optional<EmbySession> previous = *session;
    if (previous != newSession) resetMobileCatalogState();
    if (!previous || previous->userID != newSession.userID || previous->serverURL != newSession.serverURL) {
        emptySessionBoundState();
        setHistory({});
        clearDetail();
    }
    session = newSession;
    loadKnownSeasonRecords(newSession);
}

void EmbyModel::replaceRoutes(std::vector<EmbyRoute> newRoutes) {
    if (persistsRoutes_) return;
    routes = std::move(newRoutes);
    for (const auto& route : *routes) {
        if (route.id == *activeRouteID) return;
    }
    activeRouteID = routes->empty() ? std::string() : routes->front().id;
}

bool EmbyModel::ensureRoute(const std::string& serverURL) {
    for (const auto& route : *routes) {
        if (route.url == serverURL) {
            if (activeRouteID->empty()) activeRouteID = route.id;
            persistRoutes();
            return false;
        }
    }
    EmbyRoute route{routes->empty() ? std::string("primary") : serverURL, "主线路", serverURL};
    const std::string id = route.id;
    routes.modify([&](std::vector<EmbyRoute>& list) { list.insert(list.begin(), std::move(route)); });
    activeRouteID = id;
    persistRoutes();
    return true;
}

void EmbyModel::showFailure(const std::exception_ptr& error) {
    if (platform::isCancelled() || platform::isCancellation(error)) return;
    errorMessage = platform::localizedDescription(error);
}

Task<void> EmbyModel::login() {
    // The sheet's button is disabled while the model is busy, but the window draws it so only once
    // the first press has been answered: a double click's second press arrives while the first
    // sign-in is on its way and would authenticate, load the libraries and back up again.
    if (signingIn_) co_return;
    const std::string serverURL = platform::trimmingWhitespaceAndNewlines(*serverURLInput);
    const std::string username = platform::trimmingWhitespaceAndNewlines(*usernameInput);
    if (username.empty()) {
        errorMessage = std::string("请输入 Emby 用户名");
        co_return;
    }
    if (passwordInput->empty()) {
        errorMessage = std::string("请输入 Emby 密码");
        co_return;
    }
    auto self = shared_from_this();
    const PressOnItsWay signingIn(signingIn_);
    busy = true;
    errorMessage = std::nullopt;
    const std::string password = *passwordInput;
    std::exception_ptr failure;
    try {
        EmbySession signedIn = co_await client_->authenticate(serverURL, username, password);
        extensions_->clearLocalPlaybackCache(*this);
        sessionStore_.save(signedIn);
        applySession(signedIn);
        serverURLInput = signedIn.serverURL;
        usernameInput = signedIn.userName;
        passwordInput = std::string();
        const bool added = ensureRoute(signedIn.serverURL);
        const EmbySession active = activeSession().value_or(signedIn);
        restoreSessionState(active);
        co_await loadLibraries(active);
        if (added) co_await uploadCloudBackup(portalUID, password);
        noticeMessage = std::string("Emby 已连接");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) showFailure(failure);
    busy = false;
}

Task<void> EmbyModel::restoreStoredSession() {
    auto self = shared_from_this();
    auto stored = sessionStore_.load();
    if (!stored) co_return;
    try {
        (void)client_->normalizeEmbyServerURL(stored->serverURL);
    } catch (...) {
        sessionStore_.clear();
        co_return;
    }
    applySession(*stored);
    serverURLInput = stored->serverURL;
    usernameInput = stored->userName;
    ensureRoute(stored->serverURL);
    restoreSessionState(activeSession().value_or(*stored));
    busy = true;
    std::exception_ptr failure;
    try {
        co_await loadLibraries(activeSession().value_or(*stored));
    } catch (...) {
        failure = std::current_exception();
    }
    // A load dropped because the member signed out or switched meanwhile says nothing of the
    // network: the notice is for a server that could not be reached.
    if (failure && !platform::isCancelled() && !platform::isCancellation(failure))
        noticeMessage = std::string("网络暂不可用，已显示本地媒体库缓存；联网后可下拉刷新。");
    busy = false;
}

void EmbyModel::clearDetail() {
    detailBusy = false;
    detailRequestID.reset();
    setDetailItem(std::nullopt);
    setDetailSeasons({});
    setDetailRelatedItems({});
}

void EmbyModel::forgetAccountFiles(const EmbySession& forSession) {
    // The snapshot files of the account under every address it was used through.
    std::vector<std::string> addresses{forSession.serverURL};
    for (const auto& route : *routes) addresses.push_back(route.url);
    for (const auto& address : addresses) {
        EmbySession through = forSession;
        through.serverURL = address;
        libraryCache_->remove(through);
    }
}

void EmbyModel::signOut() {
    resetMobileCatalogState();
    suppressAutomaticCloudRestore();
    sessionStore_.clear();
    if (*session) forgetAccountFiles(**session);
    session = std::nullopt;
    emptySessionBoundState();
    clearDetail();
    passwordInput = std::string();
    extensions_->clearLocalPlaybackCache(*this);
    refreshLocalPrecacheCounters();
    noticeMessage = std::string("本地播放缓存已清理");
}

void EmbyModel::clearAccount() {
    resetMobileCatalogState();
    const std::optional<EmbySession> previous = *session;
    if (previous) {
        // The previous member's records stay nowhere on the device: history and removal times
        // under every address the account was used through, known seasons, the watch tab's
        // refresh ledger of their libraries, snapshot files.
        std::vector<std::string> addresses{previous->serverURL};
        for (const auto& route : *routes) addresses.push_back(route.url);
        for (const auto& address : addresses) {
            EmbySession through = *previous;
            through.serverURL = address;
            defaults_->removeObject(historyKey(through));
            defaults_->removeObject(resumeHistoryKey(through, "removals"));
            defaults_->removeObject(knownSeasonsKey(through));
            defaults_->removeObject(MobileWatchRefresh::ownerKey(through));
        }
        forgetAccountFiles(*previous);
    }
    sessionStore_.clear();
    session = std::nullopt;
    serverURLInput = std::string();
    usernameInput = std::string();
    passwordInput = std::string();
    emptySessionBoundState();
    clearDetail();
    routes = std::vector<EmbyRoute>{};
    activeRouteID = std::string();
    setHistory({});
    knownSeasonRecords = std::map<std::string, std::vector<std::int64_t>>{};
    saveHistory();
    persistRoutes();
    // What the member searched for is theirs too, and so is the error line their last load or
    // sign-in left: the next member's watch tab would offer the one and pop up the other.
    recentSearches = std::vector<std::string>{};
    defaults_->removeObject(recentSearchesKey);
    errorMessage = std::nullopt;
    extensions_->clearLocalPlaybackCache(*this);
    refreshLocalPrecacheCounters();
    noticeMessage = std::string("本地播放缓存已清理");
}

void EmbyModel::resetMobileCatalogState() {
    // A running bootstrap holds its identity as rejected until it succeeds. Cut off here (the
    // member's community session ended, the session changed) before anything answered it, it was
    // refused by no server: its mark goes with it, so a member who comes back gets the catalog at
    // once and not 600 s of direct reads. A refusal the portal gave stays (no bootstrap runs then).
    if (hybridCatalog.bootstrap && !hybridCatalog.identity.empty() &&
        hybridCatalog.rejectedIdentity == hybridCatalog.identity)
        hybridCatalog.rejectedIdentity.clear();
    hybridCatalog.resetForScopeChange();
    mobileRefresh.cancel();
    mobileRefresh.owner.clear();
    cancelSearch();
    setSearchQuery(std::string());
    detailSnapshots.clear();
    lastDirectLibraryRefresh.reset();
    libraryCheckedAt.clear();
    serverCatalogLibraryNames.clear();
    watchScrollOffsets.clear();
}

void EmbyModel::cancelSearch() {
    if (searchTask) searchTask->cancel();
    searchTask.reset();
    searchRequestID = platform::UUID();
    searchState = std::string("idle");
    submittedSearch = std::string();
    setSearchResults({});
}

}  // namespace varnu
