#pragma once
// SiteResourceClient: the app's only door to the community site. It fetches the torrent list and
// detail pages (relayed by the portal first, which reads the site with its cloud copy of the
// member's cookie, else straight from the site with the cookie kept on the device) and hands their
// HTML to SiteHTMLParser, downloads .torrent files (always straight from the site), and keeps the
// device's site cookie: one text in the keychain (service "com.varnu.ios.site", account
// "varnu-cookie") and its change time in milliseconds in the settings
// ("varnu.site.cookie.updated-at-ms").
//
// The cookie is sent only over https and only to the site's own origin or its image host
// (SiteSettings::mayCarrySiteCookie): a download link or redirect that leads elsewhere gets none,
// and cookies that another origin sets never enter the stored one. A cookie text holding CR, LF or
// NUL is refused before it is stored or sent.
//
// A serial-executor object: every operation moves onto the client's executor, so the cookie's
// read-modify-write steps (the Set-Cookie merge, saving, clearing) never interleave; network waits
// are the only suspension points. Owned by the site resource model for the life of the process;
// SiteCookieSync writes the device copy through the same operations.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLQueryItem.h"
#include "VarnuIOS/keychain/SecureTextStore.h"
#include "VarnuIOS/site/DownloadedTorrent.h"
#include "VarnuIOS/site/SiteSettings.h"
#include "VarnuIOS/site/SiteTorrentDetail.h"
#include "VarnuIOS/site/SiteTorrentPage.h"

namespace platform {
class Clock;
class HTTPURLResponse;
class URLRequest;
class URLSession;
class UserDefaults;
}  // namespace platform

namespace varnu {

class PortalClient;

// The seams of a SiteResourceClient towards the process; the app leaves them at their defaults.
struct SiteResourceClientOptions {
    platform::Clock* clock = nullptr;                               // the cookie's change times; null: the system clock
    platform::UserDefaults* defaults = nullptr;                     // null: UserDefaults::standard()
    std::vector<std::string> additionalTrustedRootCertificatesPEM;  // loopback https sites in tests
};

class SiteResourceClient {
public:
    static constexpr std::string_view keychainService = "com.varnu.ios.site";
    static constexpr std::string_view cookieAccount = "varnu-cookie";
    static constexpr std::string_view updatedAtKey = "varnu.site.cookie.updated-at-ms";
    static constexpr std::string_view userAgent = "VarnuIOS/0.5.6";
    static constexpr std::size_t largestTorrentFile = 31'457'280;  // 30 MiB
    static constexpr std::size_t smallestTorrentFile = 32;
    static constexpr std::size_t largestPage = 16u << 20;  // a site page over 16 MiB is refused

    using Options = SiteResourceClientOptions;

    SiteResourceClient(std::shared_ptr<PortalClient> portalClient, SiteSettings settings = SiteSettings::standard(),
                       Options options = {});
    ~SiteResourceClient();
    SiteResourceClient(const SiteResourceClient&) = delete;
    SiteResourceClient& operator=(const SiteResourceClient&) = delete;

    const platform::URL& baseURL() const { return settings_.baseURL; }
    const SiteSettings& settings() const { return settings_; }
    const SecureTextStore& secureStore() const { return secureStore_; }
    // The executor of the cookie's writes (SiteCookieSync runs its device-copy steps here).
    platform::Executor& executor() { return executor_; }

    // --- The device's cookie (each on the client's executor) ------------------------------------
    // The stored cookie, "" when none (not trimmed).
    platform::Task<std::string> storedCookie();
    // The cookie's change time in ms since 1970, 0 when never set.
    platform::Task<std::int64_t> cookieUpdatedAt();
    // Stores `cookie` trimmed of white space and line breaks, then the change time (`updatedAtMs`,
    // else now). Throws SiteResourceError::invalidCookie for CR, LF or NUL inside it (nothing
    // stored), or the keychain's SecureTextError (the change time untouched).
    platform::Task<void> saveCookie(std::string cookie, std::optional<std::int64_t> updatedAtMs);
    // Deletes the stored cookie, then stores the change time as saveCookie does. Never throws.
    platform::Task<void> clearCookie(std::optional<std::int64_t> updatedAtMs);
    // Deletes the stored cookie and its change time, as if none had ever been stored: the device
    // forgets a member who signed out, while their cloud copy stays theirs and, being newer than
    // nothing, comes back at their next sign-in. Never throws.
    platform::Task<void> forgetCookie();
    // Checks `cookie` against the site: a direct request of the first list page with it.
    // Throws authenticationRequired for the login page, invalidCookie for an unsendable text, and
    // what a direct request throws. Cookies the answer sets are kept only when `cookie` is the
    // stored one, so a check of a pasted cookie never mixes it into the stored one.
    platform::Task<void> validateCookie(std::string cookie);

    // --- Pages ----------------------------------------------------------------------------------
    // One list page (relay "/api/portal/site-resources/list", else the site's torrents.php).
    // Throws authenticationRequired for the login page, or what the direct request throws.
    platform::Task<SiteTorrentPage> fetchPage(std::string query, std::int64_t categoryID, std::int64_t page);
    // One detail page (relay "/api/portal/site-resources/detail", else details.php).
    platform::Task<SiteTorrentDetail> fetchDetail(std::int64_t id, bool forceRefresh);
    // The .torrent file of torrent `id`, read from the link of its detail page, both straight from
    // the site with the stored cookie. Throws authenticationRequired (login page on either step),
    // invalidResponse "资源页没有返回种子下载地址" (no link for the id, or a link to another origin),
    // invalidResponse "种子文件下载失败" (bad status, under 32 bytes or over 30 MiB, no torrent keys).
    platform::Task<DownloadedTorrent> downloadTorrent(std::int64_t id, std::string fileName);

    // The list URL: torrents.php with seeders=, search_area=0, search_mode=0, incldead=1, spstate=0,
    // inclbookmarked=0, keepered=0, then search (non-empty text), cat (> 0) and page (the page
    // minus one, for pages above 1). Query values are percent-encoded ("&" and "+" too).
    platform::URL listURL(std::string_view query, std::int64_t categoryID, std::int64_t page) const;
    // The detail URL: details.php?id=<id>&hit=1 on the site.
    platform::URL detailURL(std::int64_t id) const;

    // One direct GET of a site URL with `cookie` (none: the stored cookie). The page text (UTF-8,
    // else read as ISO Latin 1) of a 2xx answer; invalidResponse "VARNU 返回网络错误" for any other
    // status or a page over largestPage; a transport failure unchanged. No login-page test.
    platform::Task<std::string> fetchHTML(platform::URL url, std::optional<std::string> cookie);
    // The page text the portal relays for `path` with `queryItems`; when that fails for any reason
    // but the caller's cancellation, the direct request of `fallbackURL` instead.
    platform::Task<std::string> relay(std::string path, std::vector<platform::URLQueryItem> queryItems,
                                      platform::URL fallbackURL);

    // --- Helpers (pure) -------------------------------------------------------------------------
    // "login.php" in any case, and "用户名" or "未登录": the site's login page.
    static bool isLoginPage(std::string_view text);
    // The login test's markers are words a member can write too (a torrent's title on the list, its
    // description on its page). A page that shows what the login page never does is the page asked
    // for, however its text reads: a list page with torrent rows, a torrent's page with its download
    // link. Otherwise the login test decides.
    static bool isLoginListPage(std::string_view html, const SiteTorrentPage& parsed);
    static bool isLoginDetailPage(std::string_view html, std::int64_t id);
    // The first link of `page` to downloading torrent `id` (download.php with that id and no other
    // digit after it), unescaped; "" when none.
    static std::string downloadLinkOf(std::string_view page, std::int64_t id);
    // The six entity replacements of a download link (&nbsp; &amp; &quot; &#039; &lt; &gt;).
    static std::string unescapeLink(std::string_view link);
    // The first 256 bytes hold "d8:announce", "d4:info" or "d4:name".
    static bool isTorrentData(const platform::Data& data);
    // A cookie text that can go into a header: no CR, LF or NUL.
    static bool isSendableCookie(std::string_view cookie);

private:
    void applyHeaders(platform::URLRequest& request, const std::string& cookie) const;
    // Folds the cookies the answer sets (for a URL of the site's origin only) into the stored one; a
    // cookie it deletes (expired on the client's clock) leaves it, and with none left none is stored.
    void absorbResponseCookies(const platform::HTTPURLResponse& response);
    std::string readStoredCookie() const;
    void writeCookie(const std::string& trimmedCookie, std::optional<std::int64_t> updatedAtMs);
    void storeUpdatedAt(std::optional<std::int64_t> updatedAtMs);
    std::int64_t nowMs() const;
    platform::Task<std::string> directHTML(platform::URL url, std::optional<std::string> cookie);

    SiteSettings settings_;
    std::shared_ptr<PortalClient> portalClient_;
    SecureTextStore secureStore_;
    Options options_;
    platform::Clock* clock_;
    platform::UserDefaults* defaults_;
    std::shared_ptr<platform::URLSession> session_;
    platform::SerialExecutor executor_{"varnu.site-client"};
};

}  // namespace varnu
