#pragma once
// Private: URL pieces the loading layer needs (scheme, host, port, path), parsed and resolved with
// libcurl's URL parser so relative Location values resolve as RFC 3986 says.
#include <optional>
#include <string>
#include <string_view>

namespace platform::detail {

struct URLParts {
    std::string scheme;  // lower case
    std::string host;    // lower case; IPv6 literals without brackets
    int port = 0;        // explicit port or the scheme's default
    std::string path;    // percent-encoded as given; "/" when empty
    std::string query;   // without "?"
    bool hasUserInfo = false;
};

std::optional<URLParts> parseURL(std::string_view url);
// The lower-cased scheme of an absolute URL ("file" for "file:///x"), or nullopt.
std::optional<std::string> schemeOf(std::string_view url);
// The absolute form of `reference` against `base`, or nullopt.
std::optional<std::string> resolveURL(std::string_view base, std::string_view reference);
// Same scheme, host (case-insensitive) and port (defaults filled in).
bool isSameOrigin(const URLParts& a, const URLParts& b);
bool isIPAddress(std::string_view host);

}  // namespace platform::detail
