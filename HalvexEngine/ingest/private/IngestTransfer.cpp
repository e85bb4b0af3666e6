/*
 * Turns a load's or playlist's URLs into HTTP requests and a playlist response into a parsed
 * value. A URI goes through resolve, then makeRequest picks the headers its target may carry.
 * fetchBoundedPlaylist builds its request the same way, reads the body under a ceiling, and checks
 * status, size and encoding before it parses. No state is kept between calls.
 */
#include "HalvexEngine/ingest/private/IngestTransfer.h"

#include <algorithm>
#include <string_view>

#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/log/RepairedUTF8.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"

namespace halvex::ingest {

std::shared_ptr<platform::URLSession> makeSession(double requestTimeout, double resourceTimeout,
                                                  bool reloadIgnoringCaches) {
    auto configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = requestTimeout;
    configuration.timeoutIntervalForResource = resourceTimeout;
    configuration.httpShouldSetCookies = false;
    if (reloadIgnoringCaches) {
        configuration.requestCachePolicy = platform::URLRequest::CachePolicy::reloadIgnoringLocalAndRemoteCacheData;
    }
    return platform::URLSession::create(configuration, EngineTLS::SessionTrustDelegate::shared());
}

platform::URLRequest makeRequest(const platform::URL& url, const HTTPHeaderMap& loadHeaders,
                                 const platform::URL& credentialOrigin) {
    platform::URLRequest request(url, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60.0);
    request.httpShouldHandleCookies = false;
    applyHeaderMap(request, loadHeadersForTarget(loadHeaders, credentialOrigin, url));
    return request;
}

std::optional<platform::URL> resolve(std::string_view uri, const platform::URL& base) {
    auto url = platform::URL::parse(uri, base);
    // A URI can parse and still name no server: "data:text/plain,x" has a scheme but no host and
    // gives nothing here.
    if (!url || !url->scheme() || !url->host() || url->host()->empty()) return std::nullopt;
    return url;
}

platform::Task<HLSFetchedPlaylist> fetchBoundedPlaylist(platform::URLSession& session, const platform::URL& url,
                                                        const HTTPHeaderMap& loadHeaders,
                                                        const platform::URL& credentialOrigin) {
    auto request = makeRequest(url, loadHeaders, credentialOrigin);
    auto fetched = co_await fetch(session, request, playlistCeiling);
    // The status is judged before the body, so a 404 with an oversized error page is reported as
    // 404, not as invalid text.
    if (fetched.status < 200 || fetched.status > 299) throw HLSIngestError::playlistUnreachable(fetched.status);
    const std::string_view text(reinterpret_cast<const char*>(fetched.body.data()), fetched.body.size());
    if (fetched.overCeiling || !detail::isValidUTF8(text)) {
        throw HLSIngestError::playlistInvalid("playlist is not bounded UTF-8");
    }
    // The result carries the fetch's own URL, not the requested one, because relative URIs in the
    // playlist resolve against the address that served it.
    HLSFetchedPlaylist result{HLSPlaylist::parse(text), fetched.url};
    co_return result;
}

}  // namespace halvex::ingest
