#pragma once
// SiteSettings: where the community site and the poster hosts are, a deployment setting. The site's
// base URL is an https origin without a path (written without a trailing "/"); the site's own
// image host may get the site cookie like the site; the film database's two image hosts and the
// film-review site's image domain (with its four alternative image hosts, tried in order when a
// numbered host fails) are outside hosts that only the public poster road may ask, without
// cookies. Build-time defaults; VARNU_SITE_BASE_URL and VARNU_SITE_IMAGE_HOST override the first two
// for tests and local runs. A plain value; the standard one is made once, on first use; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace varnu {

struct SiteSettings {
    platform::URL baseURL = *platform::URL::parse(
        "https://site.varnu.invalid");                // "https://host[:port]", no trailing "/"
    std::string imageHost;                            // lower-case host name
    std::vector<std::string> filmDatabaseImageHosts;  // two hosts
    std::string reviewImageDomain;                    // e.g. "doubanio.com"
    std::vector<std::string> reviewAlternativeHosts;  // four hosts, in the order they are tried

    // The process's settings (defaults, then the environment).
    static const SiteSettings& standard();

    // `text` as the site's base URL: an https origin (scheme, host, optional port; no user, query,
    // fragment or path but "/"), written without a trailing "/". None for anything else: the site
    // cookie is only ever sent over https.
    static std::optional<platform::URL> baseURLFromSetting(std::string_view text);

    // The base URL followed by "/", the "Referer" of every site request.
    std::string referer() const { return baseURL.absoluteString() + "/"; }

    // Whether a request to `url` may carry the site cookie: https, and either the site's own origin
    // (scheme, host, port) or the site's image host on the default port. A host that merely
    // contains the site's name (another domain, a longer name) gets nothing.
    bool mayCarrySiteCookie(const platform::URL& url) const;

    // `text` when it is a safe poster address for the public road, else none: it parses, https,
    // no user or password, port absent or 443, a host that is the image host, one of the film
    // database's hosts, the review image domain or a host under it, and no query item named (in
    // any case) "passkey", "cookie", "token" or "authorization".
    std::optional<platform::URL> safePosterURL(std::string_view text) const;

    // The poster URLs to try for `text`, in order: on a numbered host of the review site (a host
    // under its image domain whose first label begins with "img") the URL on that host, then on each
    // alternative host (repeats dropped); any other URL stands alone; text that is no URL gives none.
    std::vector<platform::URL> posterCandidateURLs(std::string_view text) const;
};

}  // namespace varnu
