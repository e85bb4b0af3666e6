#pragma once
// HTTPCookie: one cookie as RFC 6265 stores it, with the platform's conventions: a cookie set
// with a Domain attribute keeps that domain with a leading "." (it matches subdomains); a
// host-only cookie keeps the bare host. A value record; the parsing and matching calls are pure.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class HTTPURLResponse;

struct HTTPCookie {
    using Date = std::chrono::system_clock::time_point;

    std::string name;
    std::string value;
    std::string domain;  // ".example.com" (domain cookie) or "example.com" (host-only)
    std::string path = "/";
    std::optional<Date> expiresDate;  // none: a session cookie
    bool isSecure = false;
    bool isHTTPOnly = false;
    std::optional<std::string> sameSitePolicy;  // "lax", "strict", "none" as sent, lower-cased

    bool isSessionOnly() const { return !expiresDate.has_value(); }
    bool isHostOnly() const { return domain.empty() || domain.front() != '.'; }
    bool isExpired(Date now) const { return expiresDate && *expiresDate <= now; }
    // Domain, path and secure rules for a request to `url` (expiry is not looked at).
    bool matches(std::string_view url) const;

    bool operator==(const HTTPCookie&) const = default;

    // One Set-Cookie header value received from `url`, parsed as RFC 6265 section 5.2 and stored
    // as 5.3 says. Nothing when the line is not a cookie or its Domain does not cover the host.
    // An expiry in the past is kept (the caller sees a deletion).
    static std::optional<HTTPCookie> fromSetCookie(std::string_view setCookie, std::string_view url,
                                                   Date now = std::chrono::system_clock::now());
    // Every Set-Cookie line of a response, parsed for the response's URL.
    static std::vector<HTTPCookie> cookies(const HTTPURLResponse& response, Date now = std::chrono::system_clock::now());
    // "a=1; b=2" for a Cookie request header; nothing for no cookies.
    static std::optional<std::string> requestHeaderValue(const std::vector<HTTPCookie>& cookies);
    // RFC 6265 section 5.1.1 date reading; nothing when the text is not a cookie date.
    static std::optional<Date> parseCookieDate(std::string_view text);
};

}  // namespace platform
