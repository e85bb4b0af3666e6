#include "VarnuIOS/portal/PortalBaseURL.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#ifndef VARNU_PORTAL_DEFAULT_BASE_URL
#define VARNU_PORTAL_DEFAULT_BASE_URL "https://portal.varnu.invalid"
#endif

namespace varnu {

std::optional<platform::URL> portalBaseURLFromSetting(std::string_view text) {
    auto url = platform::URL::parse(text);
    if (!url || !url->scheme() || !url->host() || url->host()->empty()) return std::nullopt;
    if (url->user() || url->password() || url->query() || url->fragment()) return std::nullopt;
    if (!url->percentEncodedPath().empty() && url->percentEncodedPath() != "/") return std::nullopt;
    std::string scheme = *url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string host = *url->host();
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme == "https") return url;
    if (scheme == "http" && (host == "127.0.0.1" || host == "::1" || host == "localhost")) return url;
    return std::nullopt;
}

const platform::URL& portalBaseURL() {
    static const platform::URL url = [] {
        if (const char* setting = std::getenv("VARNU_PORTAL_BASE_URL"); setting && *setting) {
            if (auto chosen = portalBaseURLFromSetting(setting)) return *chosen;
        }
        auto fallback = portalBaseURLFromSetting(VARNU_PORTAL_DEFAULT_BASE_URL);
        return fallback ? *fallback : *platform::URL::parse("https://portal.varnu.invalid");
    }();
    return url;
}

}  // namespace varnu
