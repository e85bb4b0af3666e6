// SiteResourceModel: creation, the list, details and posters, the selection and category order.
// The cookie's operations are in SiteResourceModel+Cookie.cpp.
#include "VarnuIOS/site/SiteResourceModel.h"

#include <algorithm>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/site/SiteCookieSync.h"
#include "VarnuIOS/site/SitePosterDiskCache.h"
#include "VarnuIOS/site/SiteResourceError.h"

namespace varnu {

using platform::Task;

namespace {

// A null pointer selects the standard defaults.
platform::UserDefaults& defaultsOr(platform::UserDefaults* defaults) {
    return defaults ? *defaults : platform::UserDefaults::standard();
}

std::shared_ptr<SiteResourceClient> clientOr(std::shared_ptr<SiteResourceClient> client,
                                             const std::shared_ptr<PortalClient>& portalClient,
                                             const SiteResourceModelServices& services) {
    // A client passed in is used as it is: the clock, defaults, certificates and settings in
    // services go only into a client built here.
    if (client) return client;
    SiteResourceClientOptions options;
    options.clock = services.clock;
    options.defaults = services.defaults;
    options.additionalTrustedRootCertificatesPEM = services.additionalTrustedRootCertificatesPEM;
    return std::make_shared<SiteResourceClient>(portalClient,
                                                services.siteSettings ? *services.siteSettings
                                                                      : SiteSettings::standard(),
                                                options);
}

// A timeout, a lost connection or no connection at all: the network, not the site, failed.
bool isOfflineError(const std::exception_ptr& error) {
    // The error must not be null. Both callers ask after a fetch that gave no value, when the
    // exception has been captured.
    try {
        std::rethrow_exception(error);
    } catch (const platform::URLError& urlError) {
        return urlError.code() == platform::URLError::timedOut ||
               urlError.code() == platform::URLError::networkConnectionLost ||
               urlError.code() == platform::URLError::notConnectedToInternet;
    } catch (...) {
        return false;
    }
}

// A poster address made of white space counts as none.
bool hasPoster(const std::string& posterURL) { return !platform::trimmingWhitespaceAndNewlines(posterURL).empty(); }

}  // namespace

// cookieSync_ is given client_, so list requests and cookie operations work on one client. Members
// are initialised in the order the class declares them, which therefore must place client_ before
// cookieSync_. portalClient is not moved, because both of them need it.
SiteResourceModel::SiteResourceModel(std::shared_ptr<SiteResourceClient> client,
                                     std::shared_ptr<PortalClient> portalClient, SiteResourceModelServices services)
    : executor_(services.executor ? services.executor : &platform::mainExecutor()),
      defaults_(services.defaults),
      posterCache_(services.posterCache),
      client_(clientOr(std::move(client), portalClient, services)),
      cookieSync_(std::make_shared<SiteCookieSync>(client_, portalClient)),
      cache_(defaultsOr(services.defaults), std::string(pagePrefix), std::string(detailPrefix), services.clock),
      categoryOrder_(std::string(categoryOrderKey), services.defaults) {}

SiteResourceModel::~SiteResourceModel() = default;

std::shared_ptr<SiteResourceModel> SiteResourceModel::make(std::shared_ptr<SiteResourceClient> client,
                                                           std::shared_ptr<PortalClient> portalClient,
                                                           SiteResourceModelServices services) {
    std::shared_ptr<SiteResourceModel> model(
        new SiteResourceModel(std::move(client), std::move(portalClient), std::move(services)));
    // weak_from_this yields a usable pointer only once a shared_ptr owns the model, so startup is
    // begun here and not in the constructor. Passing it weakly means a startup that has not run
    // yet does not keep the model alive.
    model->startup_ = platform::spawn(*model->executor_, bootstrap(model->weak_from_this()));
    return model;
}

Task<void> SiteResourceModel::bootstrap(std::weak_ptr<SiteResourceModel> weak) {
    // From here on the strong pointer keeps the model alive across the awaits below. If the model
    // went away before this ran, there is nothing to start.
    std::shared_ptr<SiteResourceModel> model = weak.lock();
    if (!model) co_return;
    auto posters = model->posterCache();
    const std::uint64_t bytes = co_await posters->totalSize();
    model->posterCacheBytes = static_cast<std::int64_t>(bytes);
    const std::string stored = co_await model->client_->storedCookie();
    model->sessionAvailable = !stored.empty();
    // The poster cache's measure and the stored cookie can come late on a busy device: a list another
    // load has shown by then stays as it is.
    if (model->sessionAvailable.get() && !model->listLoadBegun_) co_await model->loadList(std::nullopt, true);
}

std::shared_ptr<SitePosterDiskCache> SiteResourceModel::posterCache() const {
    // Without a cache of its own the model uses the shared one, so clearing it then affects its
    // other users too.
    return posterCache_ ? posterCache_ : SitePosterDiskCache::shared();
}

std::string SiteResourceModel::siteHost() const { return client_->baseURL().host().value_or(""); }

std::string SiteResourceModel::loginPageURL() const {
    return client_->baseURL().absoluteString() + "/login.php?returnto=torrents.php";
}

std::string SiteResourceModel::listKey(std::int64_t listPage) const {
    // loadList uses this key both to recognise a request already under way and to derive the
    // storage key, so whatever changes a page's content belongs in it.
    return "parser-v2|" + query.get() + "|" + std::to_string(selectedCategoryID.get()) + "|" + std::to_string(listPage);
}

// --- List ------------------------------------------------------------------------------------

void SiteResourceModel::publish(const SiteTorrentPage& shown) {
    // The list pages name no posters: a row keeps the poster (and the subtitle) already resolved
    // for its torrent, so a fresh page over a cached one does not take the pictures away again.
    std::vector<SiteTorrent> rows = shown.items;
    for (auto& row : rows) {
        if (hasPoster(row.posterURL)) continue;
        for (const auto& known : items.get()) {
            // A known row is useful only with a poster. Its subtitle is carried over just where
            // the new row has none.
            if (known.id != row.id || !hasPoster(known.posterURL)) continue;
            row.posterURL = known.posterURL;
            if (row.subtitle.empty()) row.subtitle = known.subtitle;
            break;
        }
    }
    // Replaced after the loop, which still reads the old rows.
    items = std::move(rows);
    categories = categoryOrder_.sorted(shown.categories);
    // The page number comes from the result, not from the request, so it follows what the site
    // delivered.
    page = shown.page;
    hasNextPage = shown.hasNextPage;
}

void SiteResourceModel::finishListRequest(const platform::UUID& request) {
    // A request that has been overtaken must not clear the key or the busy flag, which now belong
    // to the newer one.
    if (!(listRequestID_ == request)) return;
    activeListKey_.reset();
    busy = false;
}

// Does not cancel the fetch. The new id makes the waiting loadList find itself outdated when it
// resumes, so it drops its result. The key is cleared so that the same page can be requested again
// at once.
void SiteResourceModel::supersedeListRequest() {
    if (!activeListKey_) return;
    listRequestID_ = platform::UUID();
    activeListKey_.reset();
    busy = false;
}

// Shows a cached page first, if there is one, then replaces it with the fetched page. A newer call
// overtakes an older one by changing listRequestID_, which the older one compares after its await.
// Without a session it does nothing.
Task<void> SiteResourceModel::loadList(std::optional<std::int64_t> requestedPage, bool reset) {
    if (!sessionAvailable.get()) co_return;
    // Set before the first suspension, so bootstrap sees that a list load has started and does not
    // begin its own.
    listLoadBegun_ = true;
    // An explicit page wins over reset: (3, true) loads page 3, (nullopt, true) page 1, and
    // (nullopt, false) the shown page.
    const std::int64_t target = requestedPage ? *requestedPage : (reset ? 1 : page.get());
    const std::string key = listKey(target);
    // The identical request is already running; a second one would only overtake it. A different
    // key goes on and replaces it.
    if (activeListKey_ == key) co_return;
    // What comes is new to the member (another page, a search or a category's first page) unless
    // it is the shown page read again; it opens at the list's top once, the first time it shows.
    bool opensAtTop = reset || target != page.get();
    // Used for the cached and the fetched page alike; the flag lets just the first of them scroll
    // to the top. The captured flag lives in the coroutine's frame and so stays valid across the
    // await.
    auto shown = [this, &opensAtTop](const SiteTorrentPage& fresh) {
        publish(fresh);
        if (!opensAtTop) return;
        opensAtTop = false;
        listTopRequest = platform::UUID();
    };

    auto self = shared_from_this();  // the model outlives its own request
    const platform::UUID request;
    listRequestID_ = request;
    activeListKey_ = key;
    busy = true;
    listError = std::nullopt;

    // Worked out before the await: the query or category may change meanwhile, and the page must
    // be stored under the request that produced it.
    const std::string storageKey = cache_.pageKey(key);
    const std::optional<SiteTorrentPage> cached = cache_.loadPage(storageKey, pageMaxAge);
    if (cached) shown(*cached);

    std::optional<SiteTorrentPage> fetched;
    std::exception_ptr failure;
    // Copied now for the same reason, so that the fetch matches the key.
    std::string searchText = platform::trimmingWhitespaceAndNewlines(query.get());
    const std::int64_t categoryID = selectedCategoryID.get();
    try {
        fetched = co_await client_->fetchPage(std::move(searchText), categoryID, target);
    } catch (...) {
        failure = std::current_exception();
    }

    if (fetched) {
        // An overtaken page is neither shown nor stored. The cookie operations rely on this to
        // keep pages of a former cookie out of the cache.
        if (listRequestID_ == request) {
            shown(*fetched);
            cache_.store(*fetched, storageKey);
            busy = false;
        }
        finishListRequest(request);
        co_return;
    }
    // The failure of an overtaken request is dropped, since its message would appear over the
    // newer request's list.
    if (!(listRequestID_ == request)) {
        finishListRequest(request);
        co_return;
    }
    const bool expired = isSiteAuthenticationRequired(failure);
    if (cached) {
        // Calls publish directly, because the cached page has already opened the list and must not
        // scroll it again.
        publish(*cached);
        // An expired cookie says so even over the cached page: "refresh unavailable" alone would
        // leave the member retrying a cookie that can never work.
        listError = expired ? expiredCachedListMessage : cachedListMessage;
    } else if (!PortalClient::isCancellation(failure)) {
        // A cancelled request leaves no message; the busy flag is still cleared below.
        listError = isOfflineError(failure) ? std::string(offlineListMessage) : platform::localizedDescription(failure);
        // The session ends here only when no cached page could be shown; over a cached page the
        // message alone reports the expiry.
        if (expired) sessionAvailable = false;
    }
    busy = false;
    finishListRequest(request);
}

Task<void> SiteResourceModel::nextPage() {
    if (!hasNextPage.get()) co_return;
    const std::optional<std::int64_t> next = page.get() + 1;
    // The true does not lead back to page 1, because a requested page takes precedence; it makes
    // the list open at its top.
    co_await loadList(next, true);
}

Task<void> SiteResourceModel::previousPage() {
    if (page.get() < 2) co_return;
    const std::optional<std::int64_t> previous = page.get() - 1;
    co_await loadList(previous, true);
}

Task<void> SiteResourceModel::resetSearch() {
    query = std::string();
    // Query and category are both cleared before the load, which builds its key from them.
    selectedCategoryID = 0;
    co_await loadList(std::nullopt, true);
}

// --- Detail and posters ----------------------------------------------------------------------

Task<void> SiteResourceModel::loadDetail(SiteTorrent torrent) {
    auto self = shared_from_this();
    const platform::UUID request;
    // Marks this call as the latest. An earlier loadDetail still waiting will see the difference
    // and leave the shown detail and busy flag alone.
    detailRequestID_ = request;
    detailBusy = true;
    errorMessage = std::nullopt;
    // The detail of another torrent goes at once: nothing may show, save or push it for this one.
    if (detail.get() && detail.get()->torrent.id != torrent.id) detail = std::nullopt;

    const std::string key = cache_.detailKey(torrent.id);
    const std::optional<SiteTorrentDetail> cached = cache_.loadDetail(key, detailMaxAge);
    if (cached) detail = *cached;

    std::optional<SiteTorrentDetail> fetched;
    std::exception_ptr failure;
    try {
        // With a cached copy already on display the flag is true and asks for a fresh read, as
        // forceRefresh does in resolvePoster.
        fetched = co_await client_->fetchDetail(torrent.id, cached.has_value());
    } catch (...) {
        failure = std::current_exception();
    }
    const bool current = detailRequestID_ == request;
    if (fetched) {
        // Stored even if another torrent has been opened since: the key is this torrent's own, so
        // the result cannot replace the other's entry.
        cache_.store(*fetched, key);
        if (current) {
            detail = *fetched;
            detailBusy = false;
        }
        co_return;
    }
    // detailBusy is left as it is, because the newer request will clear it.
    if (!current) co_return;
    if (cached) {
        noticeMessage = std::string(cachedDetailMessage);
    } else if (!isOfflineError(failure) && !PortalClient::isCancellation(failure)) {
        errorMessage = platform::localizedDescription(failure);
    }
    detailBusy = false;
}

Task<void> SiteResourceModel::resolvePoster(SiteTorrent torrent) {
    if (hasPoster(torrent.posterURL)) co_return;
    // The id in this set acts as a lock: repeated calls for one torrent start a single lookup.
    // Both ways out below erase it, or the poster could not be tried again.
    if (!resolvingPosterIDs_.insert(torrent.id).second) co_return;
    auto self = shared_from_this();

    const std::string key = cache_.detailKey(torrent.id);
    std::optional<SiteTorrentDetail> found = cache_.loadDetail(key, posterDetailMaxAge);
    // A cached detail without a poster is not enough and is fetched again with a forced refresh;
    // with no cached detail an ordinary fetch will do.
    if (!found || !hasPoster(found->torrent.posterURL)) {
        const bool forceRefresh = found.has_value();
        std::exception_ptr failure;
        try {
            found = co_await client_->fetchDetail(torrent.id, forceRefresh);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            resolvingPosterIDs_.erase(torrent.id);
            co_return;
        }
    }
    // found holds a value here: either the cached detail had a poster, or the fetch succeeded.
    const SiteTorrentDetail& resolved = *found;
    cache_.store(resolved, cache_.detailKey(resolved.torrent.id));
    items.modify([&](std::vector<SiteTorrent>& rows) {
        // The row is looked up after the await because the list may have been replaced meanwhile.
        // If the torrent is no longer listed, just the cache gains.
        auto row = std::find_if(rows.begin(), rows.end(), [&](const SiteTorrent& t) { return t.id == torrent.id; });
        if (row == rows.end()) return;
        row->posterURL = resolved.torrent.posterURL;
        if (row->subtitle.empty()) row->subtitle = resolved.subtitle;
    });
    resolvingPosterIDs_.erase(torrent.id);
}

// --- Selection and category order --------------------------------------------------------------

void SiteResourceModel::toggleSelection(const SiteTorrent& torrent) {
    // Selection mode stays on even when this call removes the last selected id.
    selectionMode = true;
    selectedTorrentIDs.modify([&](std::set<std::int64_t>& ids) {
        // A failed insert means the id was already selected, so the tap removes it.
        if (!ids.insert(torrent.id).second) ids.erase(torrent.id);
    });
}

// Deselects the group when it is wholly selected and otherwise completes it. With 1 of {1, 2, 3}
// selected, the first call selects all three and the second removes them.
void SiteResourceModel::toggleGroupSelection(const std::vector<SiteTorrent>& torrents) {
    std::set<std::int64_t> group;
    for (const auto& torrent : torrents) group.insert(torrent.id);
    selectionMode = true;
    selectedTorrentIDs.modify([&](std::set<std::int64_t>& ids) {
        // Decided before the loop, which changes the very set being tested.
        const bool all = std::all_of(group.begin(), group.end(), [&](std::int64_t id) { return ids.contains(id); });
        for (std::int64_t id : group) {
            if (all) ids.erase(id);
            else ids.insert(id);
        }
    });
}

// Moves a category by offset places, stopping at either end. A category not in the list is
// ignored, and nothing is saved if its place stays the same.
void SiteResourceModel::moveCategory(const SiteResourceCategory& category, std::int64_t offset) {
    const auto& list = categories.get();
    auto found = std::find(list.begin(), list.end(), category);
    if (found == list.end()) return;
    const auto from = static_cast<std::int64_t>(found - list.begin());
    const auto last = static_cast<std::int64_t>(list.size()) - 1;
    // Clamped without forming from + offset, which could overflow for an absurd offset.
    std::int64_t to = from;
    // With five categories and from = 3, last - from is 1, so an offset of 10 stops at 4; an
    // offset of -2 gives 1, and -10 stops at 0.
    if (offset > 0) to = offset >= last - from ? last : from + offset;
    if (offset < 0) to = offset <= -from ? 0 : from + offset;
    if (to == from) return;
    categories.modify([&](std::vector<SiteResourceCategory>& order) {
        SiteResourceCategory moved = order[static_cast<std::size_t>(from)];
        order.erase(order.begin() + from);
        // The target is the final position, counted after the removal: moving A in A, B, C to 2
        // leaves B, C and then appends A.
        order.insert(order.begin() + to, std::move(moved));
    });
    categoryOrder_.save(categories.get());
}

// --- Poster cache ------------------------------------------------------------------------------

Task<void> SiteResourceModel::clearPosterCache() {
    // Keeps the model alive while the cache is being cleared.
    auto self = shared_from_this();
    auto posters = posterCache();
    std::exception_ptr failure;
    try {
        co_await posters->clear();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The shown size keeps its last value on failure, since how much was removed is not known
        // here.
        errorMessage = "海报缓存清理失败：" + platform::localizedDescription(failure);
        co_return;
    }
    // Set to zero without measuring again, as clear() returned without an error.
    posterCacheBytes = 0;
    noticeMessage = std::string("海报缓存已清理");
}

}  // namespace varnu
