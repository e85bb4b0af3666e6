/*
 * Turns Set-Cookie lines into cookies, decides which URLs a cookie may be sent to, and writes the
 * Cookie request value. Parsing splits off the name and value, gathers the attributes, and only
 * then settles expiry, domain and path, because those depend on which attributes were present and
 * on the request URL. The stored domain carries the outcome forward: a leading dot means
 * subdomains match as well, and matching strips it again. Dates pass through helpers that hold
 * them within what the clock type can represent.
 */
#include "Platform/Network/HTTPCookie.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>

#include <libpsl.h>

#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/private/URLParts.h"

namespace platform {
namespace {

std::string_view trimWS(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // Taking unsigned char matters: tolower is undefined for the negative values a plain char may
    // have.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// RFC 6265 5.1.3.
bool domainMatches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    // The character before the suffix must be a dot, so "a.example" matches "example" but
    // "badexample" does not. IP addresses match only when equal, since their parts are no
    // subdomains.
    return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.' && !detail::isIPAddress(host);
}

// RFC 6265 5.1.4.
bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) return true;
    if (requestPath.size() > cookiePath.size() && requestPath.substr(0, cookiePath.size()) == cookiePath) {
        // A prefix counts only at a segment boundary: "/docs" covers "/docs/a" but not "/docsets".
        // The cookie path must not be empty here, as its last character is read; fromSetCookie
        // stores at least "/".
        return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
    }
    return false;
}

// Everything before the last slash: "/a/b" gives "/a", "/a/" gives "/a", and "/a" gives "/".
std::string defaultPath(std::string_view requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') return "/";
    auto last = requestPath.rfind('/');
    if (last == 0) return "/";
    return std::string(requestPath.substr(0, last));
}

bool isDelimiter(char c) {
    auto u = static_cast<unsigned char>(c);
    // The colon, 0x3A, falls between two ranges on purpose of the time format: "10:18:14" has to
    // stay one token.
    return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

// Reads leading digits (between min and max of them) of a token; returns the value or -1.
int leadingDigits(std::string_view token, std::size_t minCount, std::size_t maxCount, std::size_t* used = nullptr) {
    std::size_t n = 0;
    while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n]))) ++n;
    // All leading digits are counted before the limits apply, so "12345" with a maximum of 4 is
    // refused, not cut to 1234. Text after the digits is allowed, and `used` tells the caller
    // where it starts.
    if (n < minCount || n > maxCount) return -1;
    if (used) *used = n;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (token[i] - '0');
    return v;
}

// The whole seconds from the epoch that a cookie date can hold (about the years 1677 to 2262). A
// Set-Cookie may name any year up to 9999, or a Max-Age of thousands of years: such a date is held
// at the limit, still in the future (or the past) as it was meant.
constexpr std::int64_t latestSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(HTTPCookie::Date::duration::max()).count();

HTTPCookie::Date atSeconds(std::int64_t seconds) {
    // The clamp comes before the conversion, because Date counts in a finer unit and scaling a
    // huge number of seconds would overflow.
    return HTTPCookie::Date(std::chrono::seconds(std::clamp<std::int64_t>(seconds, -latestSeconds, latestSeconds)));
}

// `seconds` (not negative) after `from`, held at the latest representable date.
HTTPCookie::Date secondsAfter(HTTPCookie::Date from, std::int64_t seconds) {
    const std::int64_t start = std::chrono::duration_cast<std::chrono::seconds>(from.time_since_epoch()).count();
    // Comparing with the room left, instead of adding first, keeps the sum from overflowing.
    if (start >= 0 && seconds >= latestSeconds - start) return atSeconds(latestSeconds);
    if (start < 0 && seconds >= latestSeconds) return atSeconds(latestSeconds);
    return from + std::chrono::seconds(seconds);
}

}  // namespace

// Goes through the tokens once, giving each to the first field still missing that accepts it, in
// the order time, day, month, year. In "Wed, 09 Jun 2021 10:18:14 GMT", "Wed" and "GMT" fit
// nothing and are passed over, and 2021 becomes the year. The order of the tests matters, since a
// two-digit number could be a day or a year.
std::optional<HTTPCookie::Date> HTTPCookie::parseCookieDate(std::string_view text) {
    bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !isDelimiter(text[i])) ++i;
        std::string_view token = text.substr(start, i - start);
        // Delimiters at the end of the text leave an empty token.
        if (token.empty()) continue;
        if (!foundTime) {
            std::size_t a = 0, b = 0, c = 0;
            int h = leadingDigits(token, 1, 2, &a);
            if (h >= 0 && a < token.size() && token[a] == ':') {
                auto rest = token.substr(a + 1);
                int m = leadingDigits(rest, 1, 2, &b);
                if (m >= 0 && b < rest.size() && rest[b] == ':') {
                    auto rest2 = rest.substr(b + 1);
                    int s = leadingDigits(rest2, 1, 2, &c);
                    if (s >= 0) {
                        foundTime = true;
                        hour = h, minute = m, second = s;
                        continue;
                    }
                }
            }
        }
        if (!foundDay) {
            // At most two digits, so a four-digit year that comes before the day is not taken for
            // it.
            int d = leadingDigits(token, 1, 2);
            if (d >= 0) {
                foundDay = true;
                day = d;
                continue;
            }
        }
        if (!foundMonth && token.size() >= 3) {
            static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
            // Three letters in any case decide, so "June" and "JUN" both give 6.
            std::string prefix = lower(token.substr(0, 3));
            auto it = std::find(std::begin(months), std::end(months), prefix);
            if (it != std::end(months)) {
                foundMonth = true;
                month = static_cast<int>(it - std::begin(months)) + 1;
                continue;
            }
        }
        if (!foundYear) {
            int y = leadingDigits(token, 2, 4);
            if (y >= 0) {
                foundYear = true;
                year = y;
                continue;
            }
        }
    }
    // Two-digit years are placed in 1970 to 2069: 94 becomes 1994 and 21 becomes 2021. A
    // three-digit year stays as it is and fails the 1601 limit below.
    if (foundYear && year >= 70 && year <= 99) year += 1900;
    if (foundYear && year >= 0 && year <= 69) year += 2000;
    if (!foundTime || !foundDay || !foundMonth || !foundYear) return std::nullopt;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so June 2021 is 121 and 5. timegm reads the
    // fields as UTC, whatever the local time zone.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return atSeconds(static_cast<std::int64_t>(timegm(&tm)));
}

// Gives nothing when the URL does not parse, the pair lacks "=" or a name, or the Domain attribute
// does not cover the host or is a public suffix other than the host itself. Faulty attributes of
// other kinds are passed over and the cookie is kept.
std::optional<HTTPCookie> HTTPCookie::fromSetCookie(std::string_view setCookie, const URL& url, Date now) {
    auto parts = detail::parseURL(url.absoluteString());
    if (!parts) return std::nullopt;
    auto semicolon = setCookie.find(';');
    std::string_view pair = setCookie.substr(0, semicolon);
    std::string_view attributes = semicolon == std::string_view::npos ? std::string_view() : setCookie.substr(semicolon + 1);
    // The first "=" divides the pair, so "a=b=c" has the value "b=c".
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    HTTPCookie cookie;
    cookie.name = std::string(trimWS(pair.substr(0, eq)));
    cookie.value = std::string(trimWS(pair.substr(eq + 1)));
    if (cookie.name.empty()) return std::nullopt;

    std::optional<Date> expires, maxAgeExpiry;
    std::optional<std::string> domainAttribute;
    std::optional<std::string> pathAttribute;
    while (!attributes.empty()) {
        auto next = attributes.find(';');
        std::string_view av = attributes.substr(0, next);
        // The rest is advanced before the attribute is examined, so that the `continue` statements
        // below cannot loop on the same one.
        attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
        auto aeq = av.find('=');
        std::string key = lower(trimWS(av.substr(0, aeq)));
        std::string_view value = aeq == std::string_view::npos ? std::string_view() : trimWS(av.substr(aeq + 1));
        if (key == "expires") {
            // An unreadable date leaves an earlier Expires in place.
            if (auto d = parseCookieDate(value)) expires = d;
        } else if (key == "max-age") {
            if (value.empty() || !(value[0] == '-' || std::isdigit(static_cast<unsigned char>(value[0])))) continue;
            // Starting at the second character is allowed because an empty value was turned away
            // above; the first may be a minus sign.
            bool digits = std::all_of(value.begin() + 1, value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
            if (!digits || (value[0] == '-' && value.size() == 1)) continue;
            long long delta = 0;
            try {
                delta = std::stoll(std::string(value));
            } catch (...) {
                // stoll throws when the number does not fit. The sign still tells what was meant:
                // expired at once, or 2^40 seconds ahead, which secondsAfter then holds at the
                // latest date.
                delta = value[0] == '-' ? -1 : (1LL << 40);
            }
            // Zero or less becomes the epoch, a date already past.
            maxAgeExpiry = delta <= 0 ? Date{} : secondsAfter(now, std::min(delta, 1LL << 40));
        } else if (key == "domain") {
            if (value.empty()) continue;
            std::string d = lower(value);
            // ".shop.example" and "shop.example" mean the same. A lone "." becomes empty and is
            // later treated as no Domain at all.
            if (d.front() == '.') d.erase(0, 1);
            domainAttribute = d;
        } else if (key == "path") {
            if (value.empty() || value.front() != '/') {
                // A Path that is empty or relative also cancels an earlier valid one, so the
                // default path applies.
                pathAttribute.reset();
            } else {
                pathAttribute = std::string(value);
            }
        } else if (key == "secure") {
            cookie.isSecure = true;
        } else if (key == "httponly") {
            cookie.isHTTPOnly = true;
        } else if (key == "samesite") {
            cookie.sameSitePolicy = lower(value);
        }
    }
    // Max-Age wins over Expires whichever came first, which is why both are held until the loop
    // ends.
    if (maxAgeExpiry) {
        cookie.expiresDate = maxAgeExpiry;
    } else if (expires) {
        cookie.expiresDate = expires;
    }
    if (domainAttribute && !domainAttribute->empty()) {
        if (!domainMatches(parts->host, *domainAttribute)) return std::nullopt;
        // RFC 6265 5.3 step 5: a public suffix ("com", "co.uk") is no cookie domain; a host that
        // is itself one keeps the cookie as host-only.
        if (psl_is_public_suffix(psl_builtin(), domainAttribute->c_str())) {
            if (*domainAttribute != parts->host) return std::nullopt;
            domainAttribute.reset();
        }
    }
    if (domainAttribute && !domainAttribute->empty()) {
        // An IP address can only have matched by being equal, so it is stored without the dot that
        // would open it to subdomains.
        cookie.domain = detail::isIPAddress(parts->host) ? parts->host : "." + *domainAttribute;
    } else {
        cookie.domain = parts->host;
    }
    cookie.path = pathAttribute ? *pathAttribute : defaultPath(parts->path);
    return cookie;
}

std::optional<HTTPCookie> HTTPCookie::fromSetCookie(std::string_view setCookie, std::string_view urlText, Date now) {
    auto url = URL::parse(urlText);
    if (!url) return std::nullopt;
    return fromSetCookie(setCookie, *url, now);
}

std::vector<HTTPCookie> HTTPCookie::cookies(const HTTPURLResponse& response, Date now) {
    std::vector<HTTPCookie> out;
    for (const auto& line : response.values("Set-Cookie")) {
        // Lines that yield no cookie are skipped, and the others keep their order.
        if (auto c = fromSetCookie(line, response.url(), now)) out.push_back(std::move(*c));
    }
    return out;
}

// Tests domain, path and scheme, but not expiry, which is left to the caller.
bool HTTPCookie::matches(const URL& url) const {
    auto parts = detail::parseURL(url.absoluteString());
    if (!parts) return false;
    if (isHostOnly()) {
        if (parts->host != lower(domain)) return false;
    } else if (!domainMatches(parts->host, lower(std::string_view(domain).substr(1)))) {
        return false;
    }
    if (!pathMatches(parts->path, path)) return false;
    if (isSecure && parts->scheme != "https") return false;
    return true;
}

// Joins the cookies in the order given, as in "a=1; b=2", without testing them against a URL. An
// empty list gives nothing, so a caller can tell it from an empty header value.
std::optional<std::string> HTTPCookie::requestHeaderValue(const std::vector<HTTPCookie>& cookies) {
    if (cookies.empty()) return std::nullopt;
    std::string out;
    for (const auto& c : cookies) {
        if (!out.empty()) out += "; ";
        out += c.name + "=" + c.value;
    }
    return out;
}

}  // namespace platform
