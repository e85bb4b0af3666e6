#include <chrono>

#include <gtest/gtest.h>

#include "Platform/Network/HTTPCookie.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/HTTPURLResponse.h"

using platform::HTTPCookie;
using platform::HTTPCookieStorage;
using namespace std::chrono_literals;

namespace {

const HTTPCookie::Date now = std::chrono::system_clock::from_time_t(1'700'000'000);  // 2023-11-14 22:13:20 UTC

HTTPCookie parse(std::string_view line, std::string_view url = "https://www.example.com/app/page") {
    auto c = HTTPCookie::fromSetCookie(line, url, now);
    EXPECT_TRUE(c) << line;
    return c.value_or(HTTPCookie{});
}

TEST(HTTPCookie, ParsesNameValueAndAttributes) {
    auto c = parse("sid = abc123 ; Path=/api; Secure; HttpOnly; SameSite=Lax");
    EXPECT_EQ(c.name, "sid");
    EXPECT_EQ(c.value, "abc123");
    EXPECT_EQ(c.path, "/api");
    EXPECT_EQ(c.domain, "www.example.com");
    EXPECT_TRUE(c.isHostOnly());
    EXPECT_TRUE(c.isSecure);
    EXPECT_TRUE(c.isHTTPOnly);
    EXPECT_EQ(c.sameSitePolicy, "lax");
    EXPECT_TRUE(c.isSessionOnly());
}

TEST(HTTPCookie, DefaultPathIsTheDirectoryOfTheRequestPath) {
    EXPECT_EQ(parse("a=1").path, "/app");
    EXPECT_EQ(parse("a=1", "https://www.example.com/").path, "/");
    EXPECT_EQ(parse("a=1", "https://www.example.com/top").path, "/");
    EXPECT_EQ(parse("a=1; Path=relative").path, "/app");
}

TEST(HTTPCookie, DomainAttributeGivesALeadingDotAndMustCoverTheHost) {
    EXPECT_EQ(parse("a=1; Domain=example.com").domain, ".example.com");
    EXPECT_EQ(parse("a=1; Domain=.EXAMPLE.com").domain, ".example.com");
    EXPECT_FALSE(HTTPCookie::fromSetCookie("a=1; Domain=other.com", "https://www.example.com/", now));
    EXPECT_FALSE(HTTPCookie::fromSetCookie("a=1; Domain=ample.com", "https://www.example.com/", now));
    EXPECT_FALSE(HTTPCookie::fromSetCookie("a=1; Domain=sub.www.example.com", "https://www.example.com/", now));
}

TEST(HTTPCookie, RejectsLinesThatAreNotCookies) {
    for (std::string_view line : {"novalue", "=value", "  ; Path=/", ""}) {
        EXPECT_FALSE(HTTPCookie::fromSetCookie(line, "https://www.example.com/", now)) << line;
    }
    EXPECT_EQ(parse("empty=").value, "");
}

TEST(HTTPCookie, ExpiryFromExpiresAndMaxAgeWithMaxAgeWinning) {
    struct Case {
        std::string line;
        std::optional<HTTPCookie::Date> expected;
    };
    const auto date = std::chrono::system_clock::from_time_t(1'445'412'480);  // Wed, 21 Oct 2015 07:28:00 GMT
    const Case cases[] = {
        {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", date},
        {"a=1; Expires=Wednesday, 21-Oct-15 07:28:00 GMT", date},
        {"a=1; Expires=Wed Oct 21 07:28:00 2015", date},
        {"a=1; Max-Age=60", now + 60s},
        {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60", now + 60s},
        {"a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", now + 60s},
        {"a=1; Max-Age=0", HTTPCookie::Date{}},
        {"a=1; Max-Age=-5", HTTPCookie::Date{}},
        {"a=1; Max-Age=abc", std::nullopt},
        {"a=1; Expires=not a date", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.line).expiresDate, c.expected) << c.line;
    }
    EXPECT_TRUE(parse("a=1; Max-Age=0").isExpired(now));
    EXPECT_FALSE(parse("a=1; Max-Age=10").isExpired(now));
}

TEST(HTTPCookie, MatchesByDomainPathAndSecure) {
    auto make = [](std::string name, std::string domain, std::string path, bool secure) {
        HTTPCookie c;
        c.name = std::move(name);
        c.value = "v";
        c.domain = std::move(domain);
        c.path = std::move(path);
        c.isSecure = secure;
        return c;
    };
    const HTTPCookie hostOnly = make("a", "www.example.com", "/", false);
    const HTTPCookie domain = make("b", ".example.com", "/docs", false);
    const HTTPCookie secure = make("c", "www.example.com", "/", true);
    struct Case {
        const HTTPCookie& cookie;
        std::string url;
        bool matches;
    };
    const Case cases[] = {
        {hostOnly, "https://www.example.com/x", true},
        {hostOnly, "https://sub.www.example.com/x", false},
        {hostOnly, "https://example.com/x", false},
        {domain, "http://example.com/docs", true},
        {domain, "http://a.b.example.com/docs/page", true},
        {domain, "http://example.com/docs2", false},
        {domain, "http://example.com/", false},
        {domain, "http://badexample.com/docs", false},
        {secure, "https://www.example.com/", true},
        {secure, "http://www.example.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.cookie.matches(c.url), c.matches) << c.cookie.name << " " << c.url;
}

TEST(HTTPCookie, ReadsEverySetCookieLineOfAResponse) {
    platform::HTTPHeaderFields headers;
    headers.append("Set-Cookie", "a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT");
    headers.append("set-cookie", "b=2");
    headers.append("Set-Cookie", "broken");
    platform::HTTPURLResponse response("https://www.example.com/", 200, "HTTP/1.1", headers);
    auto cookies = HTTPCookie::cookies(response, now);
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].name, "a");
    EXPECT_EQ(cookies[1].name, "b");
    EXPECT_EQ(HTTPCookie::requestHeaderValue(cookies), "a=1; b=2");
    EXPECT_FALSE(HTTPCookie::requestHeaderValue({}));
}

TEST(HTTPCookieStorage, ReplacesByIdentityAndDeletesWithExpiredCookies) {
    HTTPCookie::Date clock = now;
    HTTPCookieStorage storage([&] { return clock; });
    const std::string url = "https://www.example.com/app/x";
    storage.setCookie(parse("sid=one; Path=/"));
    storage.setCookie(parse("sid=two; Path=/"));
    storage.setCookie(parse("sid=other-path; Path=/app"));
    ASSERT_EQ(storage.cookies().size(), 2u);
    auto forURL = storage.cookies(url);
    ASSERT_EQ(forURL.size(), 2u);
    EXPECT_EQ(forURL[0].value, "other-path");  // longer path first
    EXPECT_EQ(forURL[1].value, "two");
    storage.setCookie(parse("sid=; Path=/; Max-Age=0"));
    ASSERT_EQ(storage.cookies().size(), 1u);
    EXPECT_EQ(storage.cookies()[0].path, "/app");
    storage.setCookie(parse("short=1; Max-Age=10"));
    EXPECT_EQ(storage.cookies().size(), 2u);
    clock += 11s;
    EXPECT_EQ(storage.cookies().size(), 1u);
    EXPECT_TRUE(storage.cookies("https://elsewhere.example.org/").empty());
    storage.deleteCookie(storage.cookies()[0]);
    EXPECT_TRUE(storage.cookies().empty());
}

TEST(HTTPCookieStorage, SecureCookiesStayOffPlainHTTP) {
    HTTPCookieStorage storage([] { return now; });
    storage.setCookie(parse("s=1; Secure; Path=/"));
    storage.setCookie(parse("p=1; Path=/"));
    EXPECT_EQ(storage.cookies("https://www.example.com/").size(), 2u);
    auto plain = storage.cookies("http://www.example.com/");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].name, "p");
}

}  // namespace
