#pragma once
// URLComponents: builds and takes apart URLs one component at a time, as the platform's
// URLComponents does. A plain value owned by its user; any thread.
//
// Each component is kept percent-encoded. The plain getters and setters (user, host, path, query,
// ...) decode and encode with the component's URLCharacterSet; the percentEncoded* setters take
// text that is already encoded and refuse (return false, nothing changed) text holding a character
// the component does not allow or a malformed escape, where the platform would trap.
//
// Query items. Reading splits the encoded query at "&" and each item at its first "=", then
// percent-decodes both sides ("+" stays "+"; an item without "=" gives an absent value). Writing
// escapes every character outside urlQueryAllowed and, inside names and values, also "&" and "+";
// "=" is escaped inside names only. "+" is escaped (unlike the platform, which leaves it) because
// servers that decode queries as forms read a bare "+" as a space; "%2B" means "+" to every
// decoder. An empty item list writes an empty query ("?"); std::nullopt removes the query.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URIReference.h"
#include "Platform/Foundation/URLQueryItem.h"

namespace platform {

class URL;

class URLComponents {
public:
    URLComponents() = default;
    // Absent when `text` is not a valid URI reference (RFC 3986).
    static std::optional<URLComponents> parse(std::string_view text);
    explicit URLComponents(const URL& url);

    // The URL of the components; absent when they cannot form one (see url() rules in
    // URIReference: an authority with a path not starting at "/", a path starting "//" without an
    // authority, a relative path whose first segment holds ":").
    std::optional<URL> url() const;
    std::optional<std::string> string() const;

    const std::optional<std::string>& scheme() const { return parts_.scheme; }
    bool setScheme(std::optional<std::string> scheme);  // false when not a valid scheme

    std::optional<std::string> user() const;
    void setUser(std::optional<std::string_view> user);
    const std::optional<std::string>& percentEncodedUser() const { return parts_.user; }

    std::optional<std::string> password() const;
    void setPassword(std::optional<std::string_view> password);
    const std::optional<std::string>& percentEncodedPassword() const { return parts_.password; }

    // The host without IPv6 brackets, decoded; absent when there is no authority. Setting a text
    // holding ":" makes an IPv6 literal (brackets optional); false when it is not a valid one.
    std::optional<std::string> host() const;
    bool setHost(std::optional<std::string_view> host);
    std::optional<std::string> percentEncodedHost() const;

    const std::optional<int>& port() const { return parts_.port; }
    bool setPort(std::optional<int> port);  // false outside 0...65535

    std::string path() const;  // decoded; the encoded text when it does not decode
    void setPath(std::string_view path);
    const std::string& percentEncodedPath() const { return parts_.path; }
    bool setPercentEncodedPath(std::string_view path);

    std::optional<std::string> query() const;
    void setQuery(std::optional<std::string_view> query);
    const std::optional<std::string>& percentEncodedQuery() const { return parts_.query; }
    bool setPercentEncodedQuery(std::optional<std::string_view> query);

    std::optional<std::vector<URLQueryItem>> queryItems() const;
    void setQueryItems(const std::optional<std::vector<URLQueryItem>>& items);

    std::optional<std::string> fragment() const;
    void setFragment(std::optional<std::string_view> fragment);
    const std::optional<std::string>& percentEncodedFragment() const { return parts_.fragment; }
    bool setPercentEncodedFragment(std::optional<std::string_view> fragment);

    bool operator==(const URLComponents&) const = default;

    // The query-item rules above, for callers that build a query or form body by hand.
    static std::string encodeQueryItemName(std::string_view name);
    static std::string encodeQueryItemValue(std::string_view value);
    static std::vector<URLQueryItem> decodeQueryItems(std::string_view percentEncodedQuery);

private:
    explicit URLComponents(detail::URIReference parts) : parts_(std::move(parts)) {}
    friend class URL;
    detail::URIReference parts_;
};

}  // namespace platform
