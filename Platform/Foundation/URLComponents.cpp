/*
 * Edits the parts of a URI reference one by one and builds a URL from them on request. Plain
 * setters take decoded text and escape it, while the percent-encoded ones take finished text and
 * refuse it, changing nothing, if it is invalid. Setters do not check whether the parts fit
 * together; url() and string() find that out through recompose. Query items are not stored but
 * read from and written to the encoded query.
 */
#include "Platform/Foundation/URLComponents.h"

#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLCharacterSet.h"

namespace platform {
namespace {

std::optional<std::string> componentDecoded(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (auto plain = removingPercentEncoding(*text)) return plain;
    return text;
}

// Absent stays absent, but an empty text gives a present, empty component: setQuery("") leaves a
// bare "?" in the result.
std::optional<std::string> encoded(std::optional<std::string_view> text, const URLCharacterSet& allowed) {
    if (!text) return std::nullopt;
    return addingPercentEncoding(*text, allowed);
}

}  // namespace

// Unlike URL::parse, this accepts an empty text and gives components with nothing set.
std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    auto parts = detail::parseURIReference(text);
    if (!parts) return std::nullopt;
    return URLComponents(std::move(*parts));
}

URLComponents::URLComponents(const URL& url) : parts_(url.parts_) {}

// Copies the parts, so editing can go on afterwards without affecting the URL. With host "h" and
// path "x" the result is absent, since setPath adds no slash.
std::optional<URL> URLComponents::url() const {
    auto text = detail::recompose(parts_);
    if (!text) return std::nullopt;
    return URL(std::move(*text), parts_);
}

std::optional<std::string> URLComponents::string() const { return detail::recompose(parts_); }

bool URLComponents::setScheme(std::optional<std::string> scheme) {
    // The scheme is stored in the letter case given; only its form is checked.
    if (scheme && !detail::isValidScheme(*scheme)) return false;
    parts_.scheme = std::move(scheme);
    return true;
}

std::optional<std::string> URLComponents::user() const { return componentDecoded(parts_.user); }
void URLComponents::setUser(std::optional<std::string_view> user) {
    // ":" is not in this set and becomes "%3A"; left plain, it would read back as the start of the
    // password.
    parts_.user = encoded(user, URLCharacterSet::urlUserAllowed());
    // A user needs an authority to be written in, even with an empty host. Clearing the user later
    // does not take that authority away.
    if (user) parts_.hasAuthority = true;
}

std::optional<std::string> URLComponents::password() const { return componentDecoded(parts_.password); }
void URLComponents::setPassword(std::optional<std::string_view> password) {
    // Shares the user's set, so a colon is escaped here too, although the parser would accept a
    // plain one.
    parts_.password = encoded(password, URLCharacterSet::urlPasswordAllowed());
    if (password) parts_.hasAuthority = true;
}

std::optional<std::string> URLComponents::host() const {
    if (!parts_.hasAuthority) return std::nullopt;
    return componentDecoded(parts_.host);
}

std::optional<std::string> URLComponents::percentEncodedHost() const {
    if (!parts_.hasAuthority) return std::nullopt;
    return parts_.host;
}

bool URLComponents::setHost(std::optional<std::string_view> host) {
    // User, password and port keep their stored values, but recompose leaves them out while there
    // is no authority.
    if (!host) {
        parts_.hasAuthority = false;
        parts_.host.clear();
        parts_.hostIsIPv6 = false;
        return true;
    }
    std::string_view text = *host;
    // "[::1]" and "::1" are stored alike, because recompose adds the brackets from hostIsIPv6.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // A colon can only belong to an address here, so "h:80" is refused; the port goes through
    // setPort.
    if (text.find(':') != std::string_view::npos) {
        if (!detail::isValidIPv6Literal(text)) return false;
        parts_.host = std::string(text);
        parts_.hostIsIPv6 = true;
    } else {
        // Plain brackets in a name would not parse again, so "[" is written as "%5B".
        parts_.host = addingPercentEncoding(text, URLCharacterSet::urlHostAllowed().removing(":[]"));
        parts_.hostIsIPv6 = false;
    }
    parts_.hasAuthority = true;
    return true;
}

bool URLComponents::setPort(std::optional<int> port) {
    // Checked before anything is stored, so a refused port leaves the old one in place. 0 is
    // accepted.
    if (port && (*port < 0 || *port > 65535)) return false;
    parts_.port = port;
    if (port) parts_.hasAuthority = true;
    return true;
}

std::string URLComponents::path() const {
    if (auto plain = removingPercentEncoding(parts_.path)) return *plain;
    return parts_.path;
}

// Expects decoded text: "a%20b" is stored as "a%2520b". Text that is already encoded belongs in
// setPercentEncodedPath.
void URLComponents::setPath(std::string_view path) {
    parts_.path = addingPercentEncoding(path, URLCharacterSet::urlPathAllowed());
}

bool URLComponents::setPercentEncodedPath(std::string_view path) {
    if (!detail::isValidPath(path)) return false;
    parts_.path = std::string(path);
    return true;
}

std::optional<std::string> URLComponents::query() const { return componentDecoded(parts_.query); }
void URLComponents::setQuery(std::optional<std::string_view> query) {
    parts_.query = encoded(query, URLCharacterSet::urlQueryAllowed());
}
// An absent value removes the query, whereas an empty one keeps its "?".
bool URLComponents::setPercentEncodedQuery(std::optional<std::string_view> query) {
    if (query && !detail::isValidQueryOrFragment(*query)) return false;
    parts_.query = query ? std::optional<std::string>(std::string(*query)) : std::nullopt;
    return true;
}

std::optional<std::string> URLComponents::fragment() const { return componentDecoded(parts_.fragment); }
void URLComponents::setFragment(std::optional<std::string_view> fragment) {
    parts_.fragment = encoded(fragment, URLCharacterSet::urlFragmentAllowed());
}
bool URLComponents::setPercentEncodedFragment(std::optional<std::string_view> fragment) {
    if (fragment && !detail::isValidQueryOrFragment(*fragment)) return false;
    parts_.fragment = fragment ? std::optional<std::string>(std::string(*fragment)) : std::nullopt;
    return true;
}

// "&" and "=" would split the item when read back: the name "a=b" must become "a%3Db". "+" is
// escaped because form-style readers take it for a space.
std::string URLComponents::encodeQueryItemName(std::string_view name) {
    static const URLCharacterSet allowed = URLCharacterSet::urlQueryAllowed().removing("&=+");
    return addingPercentEncoding(name, allowed);
}

// "=" may stay plain in a value, since decodeQueryItems splits at the first one only.
std::string URLComponents::encodeQueryItemValue(std::string_view value) {
    static const URLCharacterSet allowed = URLCharacterSet::urlQueryAllowed().removing("&+");
    return addingPercentEncoding(value, allowed);
}

// "a=1&b&c=" gives "a" with "1", "b" without a value and "c" with an empty one. An empty piece
// counts too, so "a&&b" has an item with an empty name in the middle.
std::vector<URLQueryItem> URLComponents::decodeQueryItems(std::string_view query) {
    std::vector<URLQueryItem> items;
    // Without this the loop would return one item with an empty name.
    if (query.empty()) return items;
    size_t start = 0;
    while (true) {
        size_t amp = query.find('&', start);
        std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        URLQueryItem item;
        size_t eq = pair.find('=');
        std::string_view name = pair.substr(0, eq);
        // Decoding comes after the split, so "%26" ends up inside a name instead of separating
        // items. Name and value fall back to their raw text independently when they do not decode.
        item.name = removingPercentEncoding(name).value_or(std::string(name));
        if (eq != std::string_view::npos) {
            std::string_view value = pair.substr(eq + 1);
            item.value = removingPercentEncoding(value).value_or(std::string(value));
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return items;
}

// Absent means there is no query; an empty list means the query is there but empty.
std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
    if (!parts_.query) return std::nullopt;
    return decodeQueryItems(*parts_.query);
}

// An absent list removes the query, while an empty list stores an empty one, so the text still
// gets its "?".
void URLComponents::setQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
    if (!items) {
        parts_.query.reset();
        return;
    }
    std::string query;
    for (size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        if (i > 0) query += '&';
        query += encodeQueryItemName(item.name);
        // The "=" is written only for a present value, which keeps "b" and "b=" apart when decoded
        // again.
        if (item.value) {
            query += '=';
            query += encodeQueryItemValue(*item.value);
        }
    }
    parts_.query = std::move(query);
}

}  // namespace platform
