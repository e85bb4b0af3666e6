#pragma once
// Private to Platform/Foundation: one RFC 3986 URI reference split into its components, each kept
// in its percent-encoded form exactly as written. URL and URLComponents are built on it. Plain
// value; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace platform::detail {

struct URIReference {
    std::optional<std::string> scheme;
    bool hasAuthority = false;
    std::optional<std::string> user;      // present when the authority has user information
    std::optional<std::string> password;  // present when the user information holds ":"
    std::string host;                     // without IPv6 brackets; meaningful with an authority
    bool hostIsIPv6 = false;
    std::optional<int> port;              // absent when not written or written empty ("h:")
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const URIReference&) const = default;
};

// Splits and validates `text`; absent when any component holds a character RFC 3986 does not
// allow there, a malformed escape, a bad scheme, port or IP literal.
std::optional<URIReference> parseURIReference(std::string_view text);

// The text of the components (RFC 3986 section 5.3). Absent when they cannot form a URI: a path
// not beginning with "/" after an authority, a path beginning with "//" without one, or a first
// path segment holding ":" without a scheme.
std::optional<std::string> recompose(const URIReference& parts);

// RFC 3986 section 5.2.2 with dot-segment removal; `base` must have a scheme (else absent).
std::optional<URIReference> resolve(const URIReference& base, const URIReference& reference);

std::string removeDotSegments(std::string_view path);

bool isValidScheme(std::string_view scheme);
bool isValidUserInfoPart(std::string_view text, bool allowColon);
bool isValidRegName(std::string_view text);
bool isValidIPv6Literal(std::string_view text);
bool isValidPath(std::string_view text);
bool isValidQueryOrFragment(std::string_view text);

}  // namespace platform::detail
