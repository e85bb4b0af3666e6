/*
 * Checks how Set-Cookie lines become cookies, which requests a cookie goes with, and how the store
 * replaces, expires and deletes what it holds. Time is pinned to one constant that is passed to
 * the parser or returned by the store's clock callback, so expiry dates can be compared exactly.
 * Lines that should parse go through a helper that reports a failure when they do not; lines that
 * should be refused call the parser directly. The store tests feed parsed cookies in and read them
 * back, either as a whole or for one URL.
 */
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Network/HTTPCookie.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "tests/support/core/ByteCorruption.h"

using platform::HTTPCookie;
using platform::HTTPCookieStorage;
using namespace std::chrono_literals;

namespace {

const HTTPCookie::Date now = std::chrono::system_clock::from_time_t(1'700'000'000);  // 2023-11-14 22:13:20 UTC

// The limits of a cookie date: whole seconds of the system clock's range.
const HTTPCookie::Date latest{std::chrono::seconds(9'223'372'036)};
// 9,223,372,036 seconds is 2^63 nanoseconds cut to whole seconds, so a clock counting nanoseconds
// in 64 bits holds this value but not one second more.
const HTTPCookie::Date earliest{std::chrono::seconds(-9'223'372'036)};

// For text known to parse: the result is dereferenced unchecked.
platform::URL url(std::string_view text) { return *platform::URL::parse(text); }

// For lines that should be accepted. A refused line is recorded as a failure and an empty cookie
// is returned, so the test goes on without touching an empty optional. The default URL's path,
// /app/page, is what makes /app the default cookie path in the tests below.
HTTPCookie parse(std::string_view line, std::string_view at = "https://www.example.com/app/page") {
    auto c = HTTPCookie::fromSetCookie(line, url(at), now);
    EXPECT_TRUE(c) << line;
    return c.value_or(HTTPCookie{});
}

TEST(HTTPCookie, ParsesNameValueAndAttributes) {
    // The spaces around the name and the value are dropped, and the SameSite word comes back in
    // lower case. With no Domain the cookie belongs to the request host alone, and with no expiry
    // it lasts for the session.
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
    // The default is the request path up to its last slash, without that slash: /app/page gives
    // /app. In /top the last slash is also the first, so the result is / and not an empty path. A
    // Path that does not start with a slash counts as absent.
    EXPECT_EQ(parse("a=1").path, "/app");
    EXPECT_EQ(parse("a=1", "https://www.example.com/").path, "/");
    EXPECT_EQ(parse("a=1", "https://www.example.com/top").path, "/");
    EXPECT_EQ(parse("a=1; Path=relative").path, "/app");
}

TEST(HTTPCookie, DomainAttributeGivesALeadingDotAndMustCoverTheHost) {
    EXPECT_EQ(parse("a=1; Domain=example.com").domain, ".example.com");
    EXPECT_EQ(parse("a=1; Domain=.EXAMPLE.com").domain, ".example.com");
    EXPECT_FALSE(HTTPCookie::fromSetCookie("a=1; Domain=other.com", url("https://www.example.com/"), now));
    // The host ends with this text, but not at a dot, so a plain suffix comparison would wrongly
    // accept it. The next case is the reverse: a domain below the host does not cover it.
    EXPECT_FALSE(HTTPCookie::fromSetCookie("a=1; Domain=ample.com", url("https://www.example.com/"), now));
    EXPECT_FALSE(HTTPCookie::fromSetCookie("a=1; Domain=sub.www.example.com", url("https://www.example.com/"), now));
    // com and co.uk do cover their hosts, label by label, and are still refused because they are
    // public suffixes. Counting dots would not do: co.uk has one, just like example.com, which is
    // accepted.
    EXPECT_FALSE(HTTPCookie::fromSetCookie("a=1; Domain=com", url("https://www.example.com/"), now));
    EXPECT_FALSE(HTTPCookie::fromSetCookie("a=1; Domain=co.uk", url("https://shop.example.co.uk/"), now));
    EXPECT_EQ(parse("a=1; Domain=example.co.uk", "https://shop.example.co.uk/").domain, ".example.co.uk");
}

TEST(HTTPCookie, RejectsLinesThatAreNotCookies) {
    // No equals sign, an empty name, nothing before the first semicolon, and nothing at all. An
    // empty value, by contrast, makes a valid cookie.
    for (std::string_view line : {"novalue", "=value", "  ; Path=/", ""}) {
        EXPECT_FALSE(HTTPCookie::fromSetCookie(line, url("https://www.example.com/"), now)) << line;
    }
    EXPECT_EQ(parse("empty=").value, "");
}

TEST(HTTPCookie, ExpiryFromExpiresAndMaxAgeWithMaxAgeWinning) {
    struct Case {
        std::string line;
        // Empty means a session cookie, which is also what an unreadable Expires or Max-Age leaves
        // behind.
        std::optional<HTTPCookie::Date> expected;
    };
    const auto date = std::chrono::system_clock::from_time_t(1'445'412'480);  // Wed, 21 Oct 2015 07:28:00 GMT
    // Three date spellings give one instant, and Max-Age wins whichever side of Expires it stands
    // on. Zero or a negative Max-Age gives the clock's epoch, which lies before any present time
    // and so expires the cookie at once. A Max-Age too long for an integer still counts as a very
    // large number, not as unreadable.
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
        // Dates beyond what the clock holds (about 1677 to 2262) are held at its limits.
        {"a=1; Expires=Sat, 01 Jan 6000 00:00:00 GMT", latest},
        {"a=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT", latest},
        {"a=1; Expires=Mon, 01 Jan 1601 00:00:00 GMT", earliest},
        {"a=1; Max-Age=9999999999999", latest},
        {"a=1; Max-Age=99999999999999999999999", latest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.line).expiresDate, c.expected) << c.line;
    }
    EXPECT_TRUE(parse("a=1; Max-Age=0").isExpired(now));
    EXPECT_FALSE(parse("a=1; Max-Age=10").isExpired(now));
    EXPECT_FALSE(parse("a=1; Expires=Sat, 01 Jan 6000 00:00:00 GMT").isExpired(now));
}

TEST(HTTPCookie, CorruptedSetCookieLinesNeverBreakTheParser) {
    const std::vector<std::string> lines = {
        "sid=abc; Domain=example.com; Path=/; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Secure; HttpOnly; SameSite=Lax",
        "far=1; Expires=Sat, 01 Jan 6000 00:00:00 GMT",
        "old=1; Expires=Mon, 01 Jan 1601 00:00:00 GMT",
        "age=1; Max-Age=99999999999999999999999; Path=/app",
    };
    // The fixed seed makes a failing round repeatable. The 2000 rounds take the four lines in
    // turn, 500 each.
    std::mt19937 random(20260106);
    for (int round = 0; round < 2000; ++round) {
        const std::string& line = lines[static_cast<std::size_t>(round) % lines.size()];
        const auto bytes = varnu::testing::corruptBytes(std::vector<std::uint8_t>(line.begin(), line.end()), random);
        const std::string corrupted(bytes.begin(), bytes.end());
        auto cookie = HTTPCookie::fromSetCookie(corrupted, url("https://www.example.com/app/page"), now);
        // A damaged line may be refused or accepted; what has to hold is that an expiry date,
        // where there is one, stays within the two limits.
        if (cookie && cookie->expiresDate) {
            EXPECT_LE(*cookie->expiresDate, latest) << corrupted;
            EXPECT_GE(*cookie->expiresDate, earliest) << corrupted;
        }
    }
}

TEST(HTTPCookie, MatchesByDomainPathAndSecure) {
    // Sets the fields directly, so the matching rules are tested apart from the parser. A domain
    // without a leading dot means that host alone.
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
        // Held by reference: the three cookies above must outlive the table.
        const HTTPCookie& cookie;
        std::string url;
        bool matches;
    };
    // The domain .example.com takes in example.com itself and hosts below it, but not
    // badexample.com, where no dot comes before the name. The path /docs covers /docs and
    // /docs/page, but not /docs2.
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
    for (const auto& c : cases) EXPECT_EQ(c.cookie.matches(url(c.url)), c.matches) << c.cookie.name << " " << c.url;
}

TEST(HTTPCookie, ReadsEverySetCookieLineOfAResponse) {
    platform::HTTPHeaderFields headers;
    // The comma inside the date is why the lines have to be read one by one: joined and split at
    // commas, this one would fall apart. Field names match in either case, and the broken line is
    // skipped without losing the others.
    headers.append("Set-Cookie", "a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT");
    headers.append("set-cookie", "b=2");
    headers.append("Set-Cookie", "broken");
    platform::HTTPURLResponse response(url("https://www.example.com/"), 200, "HTTP/1.1", headers);
    auto cookies = HTTPCookie::cookies(response, now);
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].name, "a");
    EXPECT_EQ(cookies[1].name, "b");
    // Cookie a expired in 2015, long before now, and still appears: neither reading the response
    // nor building the header filters by date. An empty list gives no header value at all, not an
    // empty one.
    EXPECT_EQ(HTTPCookie::requestHeaderValue(cookies), "a=1; b=2");
    EXPECT_FALSE(HTTPCookie::requestHeaderValue({}));
}

TEST(HTTPCookieStorage, ReplacesByIdentityAndDeletesWithExpiredCookies) {
    HTTPCookie::Date clock = now;
    // The callback reads the local variable by reference, so changing it later moves the store's
    // time.
    HTTPCookieStorage storage([&] { return clock; });
    const auto page = url("https://www.example.com/app/x");
    // The second line replaces the first, as name, domain and path agree. The third differs in its
    // path and is kept beside them, hence two cookies from three calls.
    storage.setCookie(parse("sid=one; Path=/"));
    storage.setCookie(parse("sid=two; Path=/"));
    storage.setCookie(parse("sid=other-path; Path=/app"));
    ASSERT_EQ(storage.cookies().size(), 2u);
    auto forURL = storage.cookies(page);
    ASSERT_EQ(forURL.size(), 2u);
    EXPECT_EQ(forURL[0].value, "other-path");  // longer path first
    EXPECT_EQ(forURL[1].value, "two");
    // Setting an already expired cookie is how a server deletes one. It removes the cookie with
    // the same path and leaves the one at /app.
    storage.setCookie(parse("sid=; Path=/; Max-Age=0"));
    ASSERT_EQ(storage.cookies().size(), 1u);
    EXPECT_EQ(storage.cookies()[0].path, "/app");
    storage.setCookie(parse("short=1; Max-Age=10"));
    EXPECT_EQ(storage.cookies().size(), 2u);
    // One second past the 10 of Max-Age: the cookie disappears from the results without another
    // call to the store.
    clock += 11s;
    EXPECT_EQ(storage.cookies().size(), 1u);
    EXPECT_TRUE(storage.cookies(url("https://elsewhere.example.org/")).empty());
    storage.deleteCookie(storage.cookies()[0]);
    EXPECT_TRUE(storage.cookies().empty());
}

TEST(HTTPCookie, TextURLFormsMatchTheURLForms) {
    auto fromText = HTTPCookie::fromSetCookie("a=1; Path=/", std::string_view("https://www.example.com/x"), now);
    ASSERT_TRUE(fromText);
    EXPECT_EQ(*fromText, parse("a=1; Path=/", "https://www.example.com/x"));
    // Text that is no URL gives no cookie, and in the store below an empty list, where the local
    // url helper would dereference an empty result.
    EXPECT_FALSE(HTTPCookie::fromSetCookie("a=1", std::string_view("not a url"), now));
    HTTPCookieStorage storage([] { return now; });
    storage.setCookie(*fromText);
    EXPECT_EQ(storage.cookies(std::string_view("https://www.example.com/")).size(), 1u);
    EXPECT_TRUE(storage.cookies(std::string_view("::")).empty());
}

TEST(HTTPCookieStorage, SecureCookiesStayOffPlainHTTP) {
    HTTPCookieStorage storage([] { return now; });
    storage.setCookie(parse("s=1; Secure; Path=/"));
    storage.setCookie(parse("p=1; Path=/"));
    // Over https both cookies go out; the same host over http gets the one without Secure.
    EXPECT_EQ(storage.cookies(url("https://www.example.com/")).size(), 2u);
    auto plain = storage.cookies(url("http://www.example.com/"));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].name, "p");
}

}  // namespace
