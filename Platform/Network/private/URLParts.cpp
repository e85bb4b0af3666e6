/*
 * Splits, resolves and compares URLs on top of libcurl's URL parser. parseURL() and resolveURL()
 * load text into a short-lived handle and read pieces back through part(), which frees curl's
 * copy; a failure comes back as nullopt. isSameOrigin() compares plain strings and so relies on
 * parseURL() having lowered scheme and host.
 */
#include "Platform/Network/private/URLParts.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>

#include "Platform/Network/private/CurlHandles.h"

namespace platform::detail {
namespace {

std::optional<std::string> part(CURLU* h, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    const CURLUcode result = curl_url_get(h, which, &out, flags);
    CurlText owned(out);
    if (result != CURLUE_OK || !owned) return std::nullopt;
    return std::string(owned.get());
}

std::string urlPartsLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view url) {
    CurlURLHandle u(curl_url());
    if (!u) return std::nullopt;
    std::string text(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    URLParts p;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    p.scheme = urlPartsLower(*scheme);
    p.host = urlPartsLower(*host);
    // "[::1]" becomes "::1", the form inet_pton() in isIPAddress() accepts.
    if (p.host.size() > 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
    // The flag makes curl supply the port of a scheme it knows, so https without a port gives 443
    // and matches an explicit 443 in isSameOrigin(). With no known default the port stays 0.
    auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    p.port = port ? std::atoi(port->c_str()) : 0;
    p.path = part(u.get(), CURLUPART_PATH).value_or("/");
    if (p.path.empty()) p.path.push_back('/');
    p.query = part(u.get(), CURLUPART_QUERY).value_or("");
    p.hasUserInfo = part(u.get(), CURLUPART_USER).has_value();
    return p;
}

// A plain scan that needs no host: "mailto:a" gives "mailto", while "/a:b" fails on its first
// character and "a/b:c" on the slash.
std::optional<std::string> schemeOf(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme(url.substr(0, colon));
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return urlPartsLower(scheme);
}

std::optional<std::string> resolveURL(std::string_view base, std::string_view reference) {
    CurlURLHandle u(curl_url());
    if (!u) return std::nullopt;
    std::string b(base), r(reference);
    if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    // Setting a URL on a handle that already holds one resolves it against that one: "c" on a base
    // with path /a/b gives /a/c.
    if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    return part(u.get(), CURLUPART_URL);
}

bool isSameOrigin(const URLParts& a, const URLParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool isIPAddress(std::string_view host) {
    std::string h(host);
    unsigned char buf[16];
    return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace platform::detail
