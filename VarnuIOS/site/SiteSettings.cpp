#include "VarnuIOS/site/SiteSettings.h"

#include <algorithm>
#include <cstdlib>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URLComponents.h"

#ifndef VARNU_SITE_DEFAULT_BASE_URL
#define VARNU_SITE_DEFAULT_BASE_URL "https://site.varnu.invalid"
#endif
#ifndef VARNU_SITE_DEFAULT_IMAGE_HOST
#define VARNU_SITE_DEFAULT_IMAGE_HOST "img.site.varnu.invalid"
#endif

namespace varnu {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool defaultPort(const platform::URL& url) { return !url.port() || *url.port() == 443; }

}  // namespace

std::optional<platform::URL> SiteSettings::baseURLFromSetting(std::string_view text) {
    auto url = platform::URL::parse(text);
    if (!url || !url->scheme() || lower(*url->scheme()) != "https" || !url->host() || url->host()->empty())
        return std::nullopt;
    if (url->user() || url->password() || url->query() || url->fragment()) return std::nullopt;
    if (!url->percentEncodedPath().empty() && url->percentEncodedPath() != "/") return std::nullopt;
    std::string origin = url->absoluteString();
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    return platform::URL::parse(origin);
}

const SiteSettings& SiteSettings::standard() {
    static const SiteSettings settings = [] {
        SiteSettings made;
        std::optional<platform::URL> base;
        if (const char* setting = std::getenv("VARNU_SITE_BASE_URL"); setting && *setting)
            base = baseURLFromSetting(setting);
        if (!base) base = baseURLFromSetting(VARNU_SITE_DEFAULT_BASE_URL);
        if (base) made.baseURL = *base;
        const char* imageHost = std::getenv("VARNU_SITE_IMAGE_HOST");
        made.imageHost = lower(imageHost && *imageHost ? imageHost : VARNU_SITE_DEFAULT_IMAGE_HOST);
        made.filmDatabaseImageHosts = {"image.tmdb.org", "media.themoviedb.org"};
        made.reviewImageDomain = "doubanio.com";
        made.reviewAlternativeHosts = {"img1.doubanio.com", "img2.doubanio.com", "img3.doubanio.com",
                                       "img9.doubanio.com"};
        return made;
    }();
    return settings;
}

bool SiteSettings::mayCarrySiteCookie(const platform::URL& url) const {
    if (!url.scheme() || lower(*url.scheme()) != "https" || !url.host()) return false;
    if (url.isSameOrigin(baseURL)) return true;
    return !imageHost.empty() && lower(*url.host()) == imageHost && defaultPort(url);
}

std::optional<platform::URL> SiteSettings::safePosterURL(std::string_view text) const {
    auto url = platform::URL::parse(text);
    if (!url || !url->scheme() || lower(*url->scheme()) != "https") return std::nullopt;
    if (url->user() || url->password() || !defaultPort(*url)) return std::nullopt;
    if (!url->host() || url->host()->empty()) return std::nullopt;
    const std::string host = lower(*url->host());
    const bool allowed = host == imageHost ||
                         std::find(filmDatabaseImageHosts.begin(), filmDatabaseImageHosts.end(), host) !=
                             filmDatabaseImageHosts.end() ||
                         (!reviewImageDomain.empty() &&
                          (host == reviewImageDomain ||
                           (host.size() > reviewImageDomain.size() + 1 && host.ends_with("." + reviewImageDomain))));
    if (!allowed) return std::nullopt;
    for (const auto& item : url->queryItems()) {
        const std::string name = lower(item.name);
        if (name == "passkey" || name == "cookie" || name == "token" || name == "authorization") return std::nullopt;
    }
    return url;
}

std::vector<platform::URL> SiteSettings::posterCandidateURLs(std::string_view text) const {
    auto url = platform::URL::parse(text);
    if (!url || !url->scheme()) return {};
    const std::string host = url->host() ? lower(*url->host()) : std::string();
    const bool numberedReviewHost = !reviewImageDomain.empty() && host.rfind("img", 0) == 0 &&
                                    host.size() > reviewImageDomain.size() + 1 &&
                                    host.ends_with("." + reviewImageDomain);
    if (!numberedReviewHost) return {*url};
    std::vector<std::string> hosts{host};
    for (const auto& alternative : reviewAlternativeHosts) {
        if (std::find(hosts.begin(), hosts.end(), alternative) == hosts.end()) hosts.push_back(alternative);
    }
    std::vector<platform::URL> candidates;
    for (const auto& candidateHost : hosts) {
        platform::URLComponents components(*url);
        if (!components.setHost(candidateHost)) continue;
        if (auto candidate = components.url()) candidates.push_back(*candidate);
    }
    return candidates;
}

}  // namespace varnu
