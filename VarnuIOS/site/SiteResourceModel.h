#pragma once
// SiteResourceModel: the state of the resources tab and of every screen that shows site torrents.
// It decides whether the member has a usable site cookie, loads the torrent list page by page for
// a search text and a category (a cached page first, then the site's), resolves missing posters
// of list rows from their details, loads the detail of one torrent, keeps the selection for batch
// pushing and the member's category order, imports, clears and reconciles the site cookie with its
// cloud copy, and reports the size of the poster disk cache. Screens read its published fields,
// write a few of them (the search text, the category, the selection, the detail) and call its
// operations.
//
// One model lives for the process: the root view makes it (make()) and hands it to the screens as
// an environment object. Main executor only: every operation runs there and every field is written
// there; what it waits for runs on the site client's, the cookie sync's and the poster cache's
// executors, and it publishes only after it has resumed on the main executor.
//
// Overlapping list loads: only the newest request publishes (listRequestID), and a request for
// the list key already in flight is dropped. Detail loads are guarded too: only the newest one
// publishes, and `detail` never holds another torrent than the one last asked for once a load of
// another has begun, so a screen opened for one torrent never shows, saves or pushes another.
//
// Owned through std::shared_ptr (make()); the tasks it starts for itself hold it weakly, the
// screens' tasks hold it strongly until they end.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/site/SiteCategoryOrderStore.h"
#include "VarnuIOS/site/SiteResourceCache.h"
#include "VarnuIOS/site/SiteResourceCategory.h"
#include "VarnuIOS/site/SiteResourceClient.h"
#include "VarnuIOS/site/SiteTorrent.h"
#include "VarnuIOS/site/SiteTorrentDetail.h"

namespace platform {
class Clock;
class Executor;
class UserDefaults;
}  // namespace platform

namespace varnu {

class PortalClient;
class SiteCookieSync;
class SitePosterDiskCache;

// The seams of a SiteResourceModel towards the process; the app leaves them at their defaults.
struct SiteResourceModelServices {
    platform::Executor* executor = nullptr;            // the main executor; mainExecutor() when null
    platform::UserDefaults* defaults = nullptr;        // the page cache and category order; standard() when null
    platform::Clock* clock = nullptr;                  // the cache's save times; the system clock when null
    std::shared_ptr<SitePosterDiskCache> posterCache;  // null: SitePosterDiskCache::shared()
    // What the model's own site client is made with when none is given.
    std::optional<SiteSettings> siteSettings;                       // none: SiteSettings::standard()
    std::vector<std::string> additionalTrustedRootCertificatesPEM;  // loopback https sites in tests
};

class SiteResourceModel : public std::enable_shared_from_this<SiteResourceModel> {
public:
    static constexpr double pageMaxAge = 2'592'000;       // 30 days
    static constexpr double detailMaxAge = 2'592'000;     // 30 days
    static constexpr double posterDetailMaxAge = 86'400;  // a day: details read only for a poster
    static constexpr std::string_view pagePrefix = "varnu.site.cache.page.";
    static constexpr std::string_view detailPrefix = "varnu.site.cache.detail.";
    static constexpr std::string_view categoryOrderKey = "varnu.site.category-order";

    // The member-facing texts the model publishes.
    static constexpr const char* cachedListMessage = "刷新暂不可用，当前显示本机缓存，可稍后重试。";
    static constexpr const char* expiredCachedListMessage = "VARNU Cookie 已失效，请重新导入。当前显示本机缓存。";
    static constexpr const char* offlineListMessage = "资源请求超时或网络不可用，请稍后重试。";
    static constexpr const char* cachedDetailMessage = "详情刷新失败，当前显示本机缓存";
    static constexpr const char* emptyCookieMessage = "请粘贴 VARNU Cookie";

    // SiteResourceModel.init(client:portalClient:): `client` null makes the model's own site client
    // on `portalClient`. Starts bootstrap() on the executor without waiting for it: the poster
    // cache's size, the stored cookie and, with one, the first list page unless a list load has
    // begun by then.
    static std::shared_ptr<SiteResourceModel> make(std::shared_ptr<SiteResourceClient> client,
                                                   std::shared_ptr<PortalClient> portalClient,
                                                   SiteResourceModelServices services = {});
    SiteResourceModel(const SiteResourceModel&) = delete;
    SiteResourceModel& operator=(const SiteResourceModel&) = delete;
    ~SiteResourceModel();

    // --- Published state ---------------------------------------------------------------------
    platform::Published<bool> sessionAvailable{false};  // a site cookie is stored and was not refused
    platform::Published<std::vector<SiteTorrent>> items;
    platform::Published<std::vector<SiteResourceCategory>> categories;  // in the member's order
    platform::Published<std::string> query;                             // as typed
    platform::Published<std::int64_t> selectedCategoryID{0};            // 0: all categories
    platform::Published<std::int64_t> page{1};                          // counted from 1
    platform::Published<bool> hasNextPage{false};
    // Changed when a load lands with another page, or the first page of a search or category, so
    // the tab opens it at the list's top (the pager stands at the list's foot); a reload of the
    // shown page leaves it unchanged, and the member's place with it.
    platform::Published<platform::UUID> listTopRequest;
    platform::Published<std::optional<SiteTorrentDetail>> detail;  // the last loaded detail
    platform::Published<bool> busy{false};                         // a list load or a cookie import
    platform::Published<bool> detailBusy{false};
    platform::Published<std::optional<std::string>> errorMessage;
    platform::Published<std::optional<std::string>> listError;
    platform::Published<std::optional<std::string>> noticeMessage;
    platform::Published<std::set<std::int64_t>> selectedTorrentIDs;
    platform::Published<bool> selectionMode{false};
    platform::Published<std::string> cookieSyncMessage{std::string("尚未同步")};
    platform::Published<std::int64_t> posterCacheBytes{0};

    // The detail view and the push sheets download .torrent files through this client.
    const std::shared_ptr<SiteResourceClient>& client() const { return client_; }
    SiteCookieSync& cookieSync() const { return *cookieSync_; }
    const SiteResourceCache& cache() const { return cache_; }
    const SiteCategoryOrderStore& categoryOrder() const { return categoryOrder_; }
    platform::Executor& executor() const { return *executor_; }
    // The start-up work make() began (poster cache size, stored cookie, first page).
    const platform::TaskHandle<void>& startup() const { return startup_; }
    // The host name of the site's base URL ("" when it has none).
    std::string siteHost() const;
    // The site's login page: the base URL + "/login.php?returnto=torrents.php".
    std::string loginPageURL() const;

    // The list key of a request for `page` with the published search text and category:
    // "parser-v2|" + query as typed + "|" + category + "|" + page.
    std::string listKey(std::int64_t page) const;

    // --- List --------------------------------------------------------------------------------
    // One list page: `page`, else 1 with `reset`, else the shown page. Nothing while signed out or
    // while the same list key is in flight. A cached page (30 days) is shown at once; the fetch
    // always runs; only the newest request publishes and caches.
    platform::Task<void> loadList(std::optional<std::int64_t> page, bool reset);
    platform::Task<void> nextPage();      // with a next page only
    platform::Task<void> previousPage();  // from page 2 on
    // Clears the search text and the category, then loads page 1.
    platform::Task<void> resetSearch();

    // --- Detail and posters ------------------------------------------------------------------
    // The detail of `torrent` into `detail`: a cached one (30 days) at once, then the fetched one.
    platform::Task<void> loadDetail(SiteTorrent torrent);
    // Fills in the missing poster of a row of `items` from its detail (a cached one of the last
    // day with a poster, else a fetch); one resolution per id at a time; failures are silent.
    platform::Task<void> resolvePoster(SiteTorrent torrent);

    // --- Selection and category order -----------------------------------------------------------
    // Selection mode on; the id in, or out when it was in. Never turns selection mode off.
    void toggleSelection(const SiteTorrent& torrent);
    // Selection mode on; all of the torrents' ids out when every one was in, else all in.
    void toggleGroupSelection(const std::vector<SiteTorrent>& torrents);
    // Moves the category by `offset` places, clamped to the ends, and saves the order (nothing
    // when it stays where it is or is not listed).
    void moveCategory(const SiteResourceCategory& category, std::int64_t offset);

    // --- Cookie ------------------------------------------------------------------------------
    // The pasted cookie, trimmed: checked against the site, backed up on the portal, stored,
    // then the cache cleared and page 1 loaded. True when all of it went through. False at once,
    // with nothing sent, while another import is on its way (a double click's second press comes
    // before the window draws the button disabled).
    platform::Task<bool> importCookie(std::string cookie);
    // Signs the member out of the site on the device and in the cloud copy.
    platform::Task<void> clearCookie();
    // Reconciles the device cookie with the cloud copy (the root view calls it once signed in).
    platform::Task<void> syncCookieWithCloud();
    // The community member signed out: the device forgets their site cookie (not its cloud copy,
    // which is theirs and comes back at their next sign-in), the lists, details and cached pages
    // read with it, and the search and selection they made, so the next member neither sees their
    // torrents nor sends (or backs up as their own) their cookie. Nothing is sent.
    platform::Task<void> forgetMember();

    // --- Poster cache ------------------------------------------------------------------------
    platform::Task<void> clearPosterCache();

private:
    SiteResourceModel(std::shared_ptr<SiteResourceClient> client, std::shared_ptr<PortalClient> portalClient,
                      SiteResourceModelServices services);
    static platform::Task<void> bootstrap(std::weak_ptr<SiteResourceModel> model);
    void finishListRequest(const platform::UUID& request);
    void publish(const SiteTorrentPage& shown);
    std::shared_ptr<SitePosterDiskCache> posterCache() const;
    // Makes the list request in flight obsolete: its result is neither shown nor cached.
    void supersedeListRequest();

    platform::Executor* executor_;
    platform::UserDefaults* defaults_;
    std::shared_ptr<SitePosterDiskCache> posterCache_;
    std::shared_ptr<SiteResourceClient> client_;
    std::shared_ptr<SiteCookieSync> cookieSync_;
    SiteResourceCache cache_;
    SiteCategoryOrderStore categoryOrder_;
    std::set<std::int64_t> resolvingPosterIDs_;
    std::optional<std::string> activeListKey_;
    // A list load has begun (the member's, the cloud sync's): the start-up's own load is then not
    // needed, and one coming late would clear what that load shows (its error, its retry).
    bool listLoadBegun_ = false;
    bool importingCookie_ = false;  // an import is between its start and its end
    platform::UUID listRequestID_;
    platform::UUID detailRequestID_;
    platform::TaskHandle<void> startup_;
};

}  // namespace varnu
