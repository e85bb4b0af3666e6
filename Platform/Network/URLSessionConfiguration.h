#pragma once
// URLSessionConfiguration: how a session loads. There is no URL cache in this layer at all; the
// cache policy is recorded for callers that read it. Cookies are handled by the session only when
// a storage is given and httpShouldSetCookies is on. A value record.
#include <memory>
#include <string>
#include <vector>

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

    static URLSessionConfiguration defaultConfiguration() { return {}; }
    static URLSessionConfiguration ephemeral() { return {}; }
};

}  // namespace platform
