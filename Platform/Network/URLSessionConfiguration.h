#pragma once
// URLSessionConfiguration: how a session loads. There is no URL cache in this layer at all; the
// cache policy is recorded for callers that read it. Cookies are handled by the session only when
// a storage is given and httpShouldSetCookies is on. A value record.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Network/IPAddress.h"
#include "Platform/Network/URLRequest.h"

namespace platform {

class HTTPCookieStorage;

struct URLSessionConfiguration {
    // Seconds allowed between two received bytes (also bounds connecting); 0 or less: no limit.
    double timeoutIntervalForRequest = 60.0;
    // Seconds allowed for the whole task, redirects and waiting for connectivity included.
    double timeoutIntervalForResource = 7 * 24 * 3600.0;
    int httpMaximumConnectionsPerHost = 6;
    // When the host cannot be reached, keep trying (within the resource time-out) instead of
    // failing at once; the delegate hears taskIsWaitingForConnectivity once.
    bool waitsForConnectivity = false;
    bool httpShouldSetCookies = true;
    std::shared_ptr<HTTPCookieStorage> httpCookieStorage;  // none: the session never touches cookies
    URLRequest::CachePolicy requestCachePolicy = URLRequest::CachePolicy::useProtocolCachePolicy;
    // Roots trusted besides the system's (PEM); the loopback TLS suites use it.
    std::vector<std::string> additionalTrustedRootCertificatesPEM;
    // Asked before every connection the session opens (each hop, redirects included) with the
    // address it is about to connect to, after resolution: false refuses that address, and a hop
    // whose every address is refused fails with cannotConnectToHost, unsent. The check is on the
    // connection's own address, so a name that resolves elsewhere between a caller's check and the
    // connection cannot pass. A session with a filter connects directly: no proxy of the
    // environment stands between it and the address it checked. Runs on the session's engine
    // thread, so it must answer at once.
    std::function<bool(const URLConnectionCandidate&)> connectionFilter;
    // Answers a host name's addresses in place of the system's resolver (a test's names); nothing:
    // the system resolves it; an empty list: the name does not resolve (cannotFindHost). Asked on
    // the engine thread before each hop to a name, so it must answer at once.
    std::function<std::optional<std::vector<IPAddress>>(const std::string& host)> hostResolver;
    // The port a connection to a host and port goes to in place of the URL's (a test's loopback
    // server standing in for a service on its well-known port); nothing: the URL's port. The URL,
    // the Host header and the name the server's certificate must carry stay the URL's. Asked on the
    // engine thread before each hop, so it must answer at once.
    std::function<std::optional<int>(const std::string& host, int port)> connectPort;

    static URLSessionConfiguration defaultConfiguration() { return {}; }
    static URLSessionConfiguration ephemeral() { return {}; }
};

}  // namespace platform
