// The site client: headers, direct requests, the portal relay, pages, details and downloads.
#include "VarnuIOS/site/SiteResourceClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Foundation/UTF8Validation.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/site/SiteHTMLParser.h"
#include "VarnuIOS/site/SiteResourceError.h"

namespace varnu {

using namespace platform;

namespace {

constexpr double siteRequestTimeout = 60;
constexpr std::size_t torrentProbeBytes = 256;

// The relay's flags: CSRF on, one repeat after an expired check, one after a transport failure,
// and a 401 keeps the portal session (the site is not the portal).
constexpr PortalRequestFlags relayFlags{true, true, true, false};

// The body as text: UTF-8 when it is, else each byte as the ISO Latin 1 character of that code.
std::string pageText(const Data& body) {
    std::string bytes(body.begin(), body.end());
    if (platform::detail::isValidUTF8(bytes)) return bytes;
    std::string latin1;
    latin1.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        if (byte < 0x80) {
            latin1.push_back(static_cast<char>(byte));
        } else {
            latin1.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            latin1.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return latin1;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

SiteResourceClient::SiteResourceClient(std::shared_ptr<PortalClient> portalClient, SiteSettings settings,
                                       Options options)
    : settings_(std::move(settings)),
      portalClient_(std::move(portalClient)),
      secureStore_{std::string(keychainService)},
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &systemClock()),
      defaults_(options_.defaults ? options_.defaults : &UserDefaults::standard()) {
    URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.timeoutIntervalForRequest = 25;
    configuration.timeoutIntervalForResource = 60;
    configuration.waitsForConnectivity = true;
    configuration.httpShouldSetCookies = false;  // the Cookie header is ours, for the site only
    configuration.additionalTrustedRootCertificatesPEM = options_.additionalTrustedRootCertificatesPEM;
    session_ = URLSession::create(std::move(configuration));
}

SiteResourceClient::~SiteResourceClient() {
    if (session_) session_->finishTasksAndInvalidate();
}

// --- Helpers ------------------------------------------------------------------------------------

bool SiteResourceClient::isLoginPage(std::string_view text) {
    if (text.find("用户名") == std::string_view::npos && text.find("未登录") == std::string_view::npos) return false;
    const std::string_view login = "login.php";
    const auto at = std::search(text.begin(), text.end(), login.begin(), login.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return at != text.end();
}

bool SiteResourceClient::isLoginListPage(std::string_view html, const SiteTorrentPage& parsed) {
    return parsed.items.empty() && isLoginPage(html);
}

bool SiteResourceClient::isLoginDetailPage(std::string_view html, std::int64_t id) {
    return isLoginPage(html) && downloadLinkOf(html, id).empty();
}

std::string SiteResourceClient::downloadLinkOf(std::string_view page, std::int64_t id) {
    // The id must end there: "id=770" is another torrent's link, not the one of torrent 77.
    const std::string pattern = "(?:href|action)\\s*=\\s*[\\\"']([^\\\"']*download\\.php\\?[^\\\"']*\\bid=" +
                                std::to_string(id) + "(?!\\d)[^\\\"']*)[\\\"']";
    const auto links = SiteHTMLParser::captureGroups(pattern, std::string(page));
    if (links.empty() || links.front().empty()) return "";
    return unescapeLink(links.front()[0]);
}

std::string SiteResourceClient::unescapeLink(std::string_view link) {
    std::string out(link);
    const std::pair<std::string_view, std::string_view> steps[] = {{"&nbsp;", " "}, {"&amp;", "&"}, {"&quot;", "\""},
                                                                   {"&#039;", "'"}, {"&lt;", "<"},  {"&gt;", ">"}};
    // Each replacement in turn over the whole link, written into a new text: a replacement in
    // place moved the rest of the link each time, and a link of many entities took minutes.
    for (const auto& [from, to] : steps) {
        std::string next;
        next.reserve(out.size());
        std::size_t start = 0;
        for (auto at = out.find(from); at != std::string::npos; at = out.find(from, start)) {
            next.append(out, start, at - start);
            next += to;
            start = at + from.size();
        }
        next.append(out, start, std::string::npos);
        out = std::move(next);
    }
    return out;
}

bool SiteResourceClient::isTorrentData(const Data& data) {
    const std::string_view head(reinterpret_cast<const char*>(data.data()), std::min(data.size(), torrentProbeBytes));
    return head.find("d8:announce") != std::string_view::npos || head.find("d4:info") != std::string_view::npos ||
           head.find("d4:name") != std::string_view::npos;
}

bool SiteResourceClient::isSendableCookie(std::string_view cookie) {
    return cookie.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

URL SiteResourceClient::listURL(std::string_view query, std::int64_t categoryID, std::int64_t page) const {
    URLComponents components(settings_.baseURL);
    components.setPath("/torrents.php");
    std::vector<URLQueryItem> items{{"seeders", ""},  {"search_area", "0"},    {"search_mode", "0"}, {"incldead", "1"},
                                    {"spstate", "0"}, {"inclbookmarked", "0"}, {"keepered", "0"}};
    if (!query.empty()) items.push_back({"search", std::string(query)});
    if (categoryID > 0) items.push_back({"cat", std::to_string(categoryID)});
    if (page > 1) items.push_back({"page", std::to_string(page - 1)});
    components.setQueryItems(items);
    return *components.url();
}

URL SiteResourceClient::detailURL(std::int64_t id) const {
    return *URL::parse(settings_.baseURL.absoluteString() + "/details.php?id=" + std::to_string(id) + "&hit=1");
}

// --- The device's cookie --------------------------------------------------------------------------

std::int64_t SiteResourceClient::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
}

std::string SiteResourceClient::readStoredCookie() const { return secureStore_.read(cookieAccount).value_or(""); }

void SiteResourceClient::storeUpdatedAt(std::optional<std::int64_t> updatedAtMs) {
    defaults_->setDouble(updatedAtKey, static_cast<double>(updatedAtMs.value_or(nowMs())));
}

void SiteResourceClient::writeCookie(const std::string& trimmedCookie, std::optional<std::int64_t> updatedAtMs) {
    if (!isSendableCookie(trimmedCookie)) throw SiteResourceError::invalidCookie();
    secureStore_.write(trimmedCookie, cookieAccount);  // a keychain failure leaves the change time alone
    storeUpdatedAt(updatedAtMs);
}

Task<std::string> SiteResourceClient::storedCookie() {
    co_await resumeOn(executor_);
    co_return readStoredCookie();
}

Task<std::int64_t> SiteResourceClient::cookieUpdatedAt() {
    co_await resumeOn(executor_);
    const double stored = defaults_->doubleForKey(updatedAtKey);
    if (!std::isfinite(stored) || stored <= -9223372036854775808.0 || stored >= 9223372036854775808.0) co_return 0;
    co_return static_cast<std::int64_t>(stored);
}

Task<void> SiteResourceClient::saveCookie(std::string cookie, std::optional<std::int64_t> updatedAtMs) {
    co_await resumeOn(executor_);
    writeCookie(trimmingWhitespaceAndNewlines(cookie), updatedAtMs);
}

Task<void> SiteResourceClient::clearCookie(std::optional<std::int64_t> updatedAtMs) {
    co_await resumeOn(executor_);
    secureStore_.remove(cookieAccount);
    storeUpdatedAt(updatedAtMs);
}

Task<void> SiteResourceClient::forgetCookie() {
    co_await resumeOn(executor_);
    secureStore_.remove(cookieAccount);
    defaults_->removeObject(updatedAtKey);
}

void SiteResourceClient::absorbResponseCookies(const HTTPURLResponse& response) {
    // Only an answer of the site's own origin may change the site cookie.
    if (!response.url().isSameOrigin(settings_.baseURL)) return;
    // Each cookie the answer sets, in the order received; no value for one that deletes itself (an
    // expiry in the past, a Max-Age of 0 or less): the site signs out or rotates a cookie that way,
    // and its "deleted" placeholder is no value to send back.
    const auto now = clock_->now();
    std::vector<std::pair<std::string, std::optional<std::string>>> received;
    for (const auto& line : response.values("Set-Cookie")) {
        auto cookie = HTTPCookie::fromSetCookie(line, response.url(), now);
        if (!cookie) continue;
        received.emplace_back(cookie->name, cookie->isExpired(now) ? std::nullopt : std::optional(cookie->value));
    }
    if (received.empty()) return;

    const std::string stored = readStoredCookie();
    std::map<std::string, std::string> merged;  // byte order of UTF-8 is code-point order
    std::size_t start = 0;
    while (start <= stored.size()) {
        const std::size_t end = std::min(stored.find(';', start), stored.size());
        const std::string_view piece = std::string_view(stored).substr(start, end - start);
        start = end + 1;
        const std::size_t equals = piece.find('=');
        if (piece.empty() || equals == std::string_view::npos) continue;
        const std::string_view name = piece.substr(0, equals);
        const std::string_view value = piece.substr(equals + 1);
        if (name.empty() || value.empty()) continue;
        merged[std::string(trimmedSpacesAndTabs(name))] = std::string(value);
    }
    for (auto& [name, value] : received) {
        if (value) {
            merged[name] = std::move(*value);
        } else {
            merged.erase(name);
        }
    }

    std::string updated;
    for (const auto& [name, value] : merged) {
        if (!updated.empty()) updated += "; ";
        updated += name + "=" + value;
    }
    if (updated == readStoredCookie()) return;
    if (updated.empty()) {
        // Every stored cookie deleted: none is kept, as when the member clears it.
        secureStore_.remove(cookieAccount);
        storeUpdatedAt(std::nullopt);
        return;
    }
    try {
        writeCookie(trimmingWhitespaceAndNewlines(updated), std::nullopt);
    } catch (...) {
        // The stored cookie stays as it was; the next answer tries again.
    }
}

// --- Requests --------------------------------------------------------------------------------------

void SiteResourceClient::applyHeaders(URLRequest& request, const std::string& cookie) const {
    if (!cookie.empty() && isSendableCookie(cookie) && settings_.mayCarrySiteCookie(request.url))
        request.setValue(cookie, "Cookie");
    request.setValue(userAgent, "User-Agent");
    request.setValue(settings_.referer(), "Referer");
}

Task<std::string> SiteResourceClient::fetchHTML(URL url, std::optional<std::string> cookie) {
    co_await resumeOn(executor_);
    co_return co_await directHTML(std::move(url), std::move(cookie));
}

Task<std::string> SiteResourceClient::directHTML(URL url, std::optional<std::string> cookie) {
    const std::string sent = cookie ? *cookie : readStoredCookie();
    URLRequest request(std::move(url), URLRequest::CachePolicy::useProtocolCachePolicy, siteRequestTimeout);
    applyHeaders(request, sent);
    URLSessionDataResult result = co_await session_->data(request, largestPage + 1);
    if (result.response.statusCode() < 200 || result.response.statusCode() > 299 || result.truncated ||
        result.data.size() > largestPage) {
        throw SiteResourceError::invalidResponse(SiteResourceError::networkErrorMessage);
    }
    // An answer to a check of another cookie must not change the stored one.
    if (sent == readStoredCookie()) absorbResponseCookies(result.response);
    co_return pageText(result.data);
}

Task<std::string> SiteResourceClient::relay(std::string path, std::vector<URLQueryItem> queryItems, URL fallbackURL) {
    co_await resumeOn(executor_);
    bool relayed = false;
    std::string html;
    try {
        URLComponents components(portalClient_->baseURL());
        components.setPath(path);
        components.setQueryItems(queryItems);
        auto url = components.url();
        if (!url) throw SiteResourceError::invalidResponse(SiteResourceError::emptyRelayMessage);
        JSON reply = co_await portalClient_->request(*url, "GET", std::nullopt, relayFlags);
        const JSON* value = reply.is_object() && reply.contains("html") ? &reply["html"] : nullptr;
        if (!value || !value->is_string() ||
            trimmingWhitespaceAndNewlines(value->get_ref<const std::string&>()).empty()) {
            throw SiteResourceError::invalidResponse(SiteResourceError::emptyRelayMessage);
        }
        html = value->get<std::string>();
        relayed = true;
    } catch (...) {
        // Any failure of the relay leads to the site itself, unless the caller gave up.
        if (PortalClient::isCancellation(std::current_exception())) throw;
    }
    if (relayed) co_return html;
    co_return co_await directHTML(std::move(fallbackURL), std::nullopt);
}

Task<void> SiteResourceClient::validateCookie(std::string cookie) {
    co_await resumeOn(executor_);
    if (!isSendableCookie(cookie)) throw SiteResourceError::invalidCookie();
    const std::string page = co_await directHTML(listURL("", 0, 1), cookie);
    // The check reads the newest torrents, whose titles anyone who uploads writes: a title must not
    // pass for the login page (the check's verdict clears the cookie here and in the cloud).
    if (isLoginListPage(page, SiteHTMLParser::parseTorrentPage(page, 1, settings_.baseURL)))
        throw SiteResourceError::authenticationRequired();
}

Task<SiteTorrentPage> SiteResourceClient::fetchPage(std::string query, std::int64_t categoryID, std::int64_t page) {
    co_await resumeOn(executor_);
    std::vector<URLQueryItem> items{{"query", query},
                                    {"categoryId", std::to_string(categoryID)},
                                    {"page", std::to_string(page)},
                                    {"forceRefresh", "0"}};
    URL fallback = listURL(query, categoryID, page);
    const std::string html = co_await relay("/api/portal/site-resources/list", std::move(items), std::move(fallback));
    SiteTorrentPage parsed = SiteHTMLParser::parseTorrentPage(html, page, settings_.baseURL);
    if (isLoginListPage(html, parsed)) throw SiteResourceError::authenticationRequired();
    co_return parsed;
}

Task<SiteTorrentDetail> SiteResourceClient::fetchDetail(std::int64_t id, bool forceRefresh) {
    co_await resumeOn(executor_);
    std::vector<URLQueryItem> items{{"id", std::to_string(id)}, {"forceRefresh", forceRefresh ? "1" : "0"}};
    const std::string html = co_await relay("/api/portal/site-resources/detail", std::move(items), detailURL(id));
    if (isLoginDetailPage(html, id)) throw SiteResourceError::authenticationRequired();
    co_return SiteHTMLParser::parseTorrentDetail(html, id, settings_.baseURL);
}

Task<DownloadedTorrent> SiteResourceClient::downloadTorrent(std::int64_t id, std::string fileName) {
    co_await resumeOn(executor_);
    const std::string page = co_await directHTML(detailURL(id), std::nullopt);
    const std::string found = downloadLinkOf(page, id);
    if (found.empty() && isLoginPage(page)) throw SiteResourceError::authenticationRequired();

    std::optional<URL> link;
    if (!found.empty()) link = URL::parse(absoluteURLString(found, settings_.baseURL));
    // The stored cookie goes with the download: the link must stay on the site.
    if (!link || !link->isSameOrigin(settings_.baseURL)) {
        throw SiteResourceError::invalidResponse(SiteResourceError::missingDownloadLinkMessage);
    }

    URLRequest request(*link, URLRequest::CachePolicy::useProtocolCachePolicy, siteRequestTimeout);
    applyHeaders(request, readStoredCookie());
    URLSessionDataResult result = co_await session_->data(request, largestTorrentFile + 1);
    absorbResponseCookies(result.response);

    const std::string_view body(reinterpret_cast<const char*>(result.data.data()), result.data.size());
    const int status = result.response.statusCode();
    const bool accepted = status >= 200 && status <= 299 && !result.truncated &&
                          result.data.size() >= smallestTorrentFile && result.data.size() <= largestTorrentFile &&
                          isTorrentData(result.data);
    // A torrent's own files and comment may hold the login page's words: torrent data is never it.
    if (!accepted && !result.truncated && isLoginPage(body) && platform::detail::isValidUTF8(body))
        throw SiteResourceError::authenticationRequired();
    if (!accepted) throw SiteResourceError::invalidResponse(SiteResourceError::downloadFailedMessage);
    co_return DownloadedTorrent{std::move(result.data), std::move(fileName)};
}

}  // namespace varnu
