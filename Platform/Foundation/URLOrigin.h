#pragma once
// The origin of a URL (scheme, host, port) used for same-origin checks: credentials, tokens and
// load headers go only to the origin they belong to. Scheme and host are lower-cased; the port is
// the explicit one or the scheme's default (http/ws 80, https/wss 443, ftp 21), absent when the
// scheme has none and the URL gives none.
#include <optional>
#include <string>

namespace platform {

struct URLOrigin {
    std::string scheme;
    std::string host;
    std::optional<int> port;
    bool operator==(const URLOrigin&) const = default;
    // As a browser writes an origin ("https://portal.example", "http://[::1]:8080"): an IPv6 host
    // in brackets, the port only when it is not the scheme's default.
    std::string serialized() const;
};

}  // namespace platform
