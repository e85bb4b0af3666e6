#include "Platform/Foundation/URL.h"

#include <gtest/gtest.h>

#include <random>

#include "Platform/Foundation/URLCharacterSet.h"
#include "Platform/Foundation/URLComponents.h"

using platform::URL;
using platform::URLComponents;
using platform::URLQueryItem;

namespace {

struct Resolution {
    const char* reference;
    const char* expected;
};

// RFC 3986 section 5.4.1 and 5.4.2, base "http://a/b/c/d;p?q".
const Resolution kResolutions[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    // abnormal examples
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

TEST(URLTests, ResolvesEveryReferenceOfTheStandardExamples) {
    auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    for (const auto& c : kResolutions) {
        auto resolved = URL::parse(c.reference, *base);
        ASSERT_TRUE(resolved) << c.reference;
        EXPECT_EQ(resolved->absoluteString(), c.expected) << c.reference;
    }
}

TEST(URLTests, ResolvesAnAbsolutePathAgainstAnOriginWithoutPath) {
    auto base = URL::parse("https://portal.example");
    auto url = base->resolving("/api/portal/session");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://portal.example/api/portal/session");
    EXPECT_EQ(base->resolving("api/x")->absoluteString(), "https://portal.example/api/x");
}

TEST(URLTests, ResolvingAgainstARelativeBaseGivesNothing) {
    auto base = URL::parse("/only/a/path");
    ASSERT_TRUE(base);
    EXPECT_FALSE(base->resolving("g"));
}

TEST(URLTests, SplitsEveryComponent) {
    auto url = URL::parse("HTTPS://us%20er:p%40ss@Example.COM:8443/a%20b/c.m3u8?x=1&y=%2F#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "HTTPS");
    EXPECT_EQ(url->user(), "us er");
    EXPECT_EQ(url->password(), "p@ss");
    EXPECT_EQ(url->host(), "Example.COM");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a b/c.m3u8");
    EXPECT_EQ(url->percentEncodedPath(), "/a%20b/c.m3u8");
    EXPECT_EQ(url->query(), "x=1&y=%2F");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->lastPathComponent(), "c.m3u8");
    EXPECT_EQ(url->pathExtension(), "m3u8");
    // the text stays exactly as given
    EXPECT_EQ(url->absoluteString(), "HTTPS://us%20er:p%40ss@Example.COM:8443/a%20b/c.m3u8?x=1&y=%2F#frag");
}

TEST(URLTests, ReadsIPv6LiteralHosts) {
    auto url = URL::parse("http://[::1]:8080/x");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "::1");
    EXPECT_EQ(url->port(), 8080);
    auto noPort = URL::parse("https://[2001:db8::7]/");
    ASSERT_TRUE(noPort);
    EXPECT_EQ(noPort->host(), "2001:db8::7");
    EXPECT_FALSE(noPort->port());
    EXPECT_EQ(noPort->origin()->port, 443);
}

TEST(URLTests, KeepsPresentButEmptyComponentsApartFromAbsentOnes) {
    auto empty = URL::parse("https://h/p?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->fragment(), "");
    auto none = URL::parse("https://h/p");
    EXPECT_FALSE(none->query());
    EXPECT_FALSE(none->fragment());
    auto emptyUser = URL::parse("https://@h/");
    EXPECT_EQ(emptyUser->user(), "");
    EXPECT_FALSE(emptyUser->password());
    auto emptyPort = URL::parse("http://h:/");
    ASSERT_TRUE(emptyPort);
    EXPECT_FALSE(emptyPort->port());
}

TEST(URLTests, RefusesInvalidText) {
    const char* invalid[] = {
        "http://exa mple.com/",  "http://h/a b",       "http://h/%zz",      "http://h/%4",
        "http://h:65536/",       "http://h:12a/",      "http://[::1/",      "http://[zz::1]/",
        "http://[::1]x/",        "1http://h/",         "://h",              "http://h/\xe4\xb8\xad",
        "http://h/<x>",          "http://h/?q=\"",     "http://h/a{b}",     "http://h/#a#b",
        "http://a:b:c/",         "ht tp://h",          "http://h/a|b",      "http://h/\\",
    };
    for (const char* text : invalid) {
        EXPECT_FALSE(URL::parse(text)) << text;
        EXPECT_FALSE(URLComponents::parse(text)) << text;
    }
}

TEST(URLTests, AcceptsRelativeReferencesAndOpaqueSchemes) {
    EXPECT_FALSE(URL::parse(""));
    for (const char* text : {"g", "/a/b", "?q", "#f", "mailto:a@b.c", "urn:isbn:123", "file:///tmp/x"}) {
        EXPECT_TRUE(URL::parse(text)) << text;
    }
    EXPECT_TRUE(URL::parse("file:///tmp/x")->isFileURL());
    EXPECT_EQ(URL::parse("file:///tmp/x")->host(), "");
    EXPECT_FALSE(URL::parse("mailto:a@b.c")->host());
}

TEST(URLTests, OriginLowercasesAndFillsDefaultPorts) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://Portal.Example/a", "https://portal.example:443/b", true},
        {"HTTPS://portal.example", "https://portal.example", true},
        {"http://h/", "http://h:80/", true},
        {"https://h/", "http://h/", false},
        {"https://h/", "https://h:8443/", false},
        {"https://h/", "https://h.evil/", false},
        {"https://user@h/", "https://h/", true},
    };
    for (const auto& c : cases) {
        auto a = URL::parse(c.a);
        auto b = URL::parse(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->isSameOrigin(*b), c.same) << c.a << " vs " << c.b;
    }
    auto origin = URL::parse("https://Portal.Example:8443/x")->origin();
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->scheme, "https");
    EXPECT_EQ(origin->host, "portal.example");
    EXPECT_EQ(origin->port, 8443);
    EXPECT_EQ(origin->serialized(), "https://portal.example:8443");
    EXPECT_EQ(URL::parse("HTTP://User@Host.Example:0080/a")->origin()->serialized(), "http://host.example");
    EXPECT_EQ(URL::parse("https://[::1]:443/")->origin()->serialized(), "https://[::1]");
    EXPECT_EQ(URL::parse("ssh://h/")->origin()->serialized(), "ssh://h");
    EXPECT_FALSE(URL::parse("/relative")->origin());
    EXPECT_FALSE(URL::parse("file:///x")->origin());
}

TEST(URLTests, ArbitraryTextNeverCrashesAndParsedTextRebuildsToTheSameComponents) {
    // Fixed seed: the same texts every run.
    std::mt19937 random(20261217);
    const std::string alphabet = "ab:/?#[]@%2F.-+ &=~!$'()*,;1:[::1]\xc3\xa9\x7f";
    const std::string fragments[] = {"http://", "https://", "//", "[::1]", "[", "]", "@", ":8080", "%",
                                     "%2", "%41", "..", "./", "?", "#", "/", "&", "=", "a", "\xff"};
    auto base = *URL::parse("http://a/b/c/d;p?q");
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        int count = static_cast<int>(random() % 8);
        for (int k = 0; k < count; ++k) {
            if (random() % 2) text += fragments[random() % std::size(fragments)];
            else text += alphabet[random() % alphabet.size()];
        }
        auto url = URL::parse(text);
        auto resolved = URL::parse(text, base);
        EXPECT_EQ(url.has_value() || text.empty(), resolved.has_value()) << text;
        if (!url) continue;
        URLComponents components(*url);
        auto rebuilt = components.string();
        ASSERT_TRUE(rebuilt) << text;
        auto again = URLComponents::parse(*rebuilt);
        ASSERT_TRUE(again) << text << " -> " << *rebuilt;
        EXPECT_EQ(*again, components) << text << " -> " << *rebuilt;
        (void)url->origin();
        (void)url->queryItems();
        (void)url->lastPathComponent();
        (void)url->appendingPathComponent("x/y z");
    }
}

TEST(URLTests, AppendsPathComponents) {
    struct Case {
        const char* base;
        const char* component;
        const char* expected;
    } cases[] = {
        {"https://h", "api", "https://h/api"},
        {"https://h/", "api", "https://h/api"},
        {"https://h/emby", "Items/1/Images", "https://h/emby/Items/1/Images"},
        {"https://h/emby/", "/x", "https://h/emby/x"},
        {"https://h/a?q=1#f", "b c", "https://h/a/b%20c?q=1#f"},
        {"https://h/a", "\xe4\xb8\xad", "https://h/a/%E4%B8%AD"},
        {"https://h/a", "x?y#z", "https://h/a/x%3Fy%23z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URL::parse(c.base)->appendingPathComponent(c.component).absoluteString(), c.expected);
    }
}

TEST(URLTests, FileURLsEncodeTheirPath) {
    auto url = URL::fileURL("/var/lib/a b/c#d");
    EXPECT_EQ(url.absoluteString(), "file:///var/lib/a%20b/c%23d");
    EXPECT_EQ(url.path(), "/var/lib/a b/c#d");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_TRUE(URL::parse(url.absoluteString()));
}

TEST(PercentEncodingTests, RoundTripsTextThroughEveryComponentSet) {
    using platform::URLCharacterSet;
    const std::string texts[] = {"plain", "a b&c=d+e", "中文/路径?#", "100%", "~!$'()*,;:@", std::string("\x01\x7f", 2)};
    const URLCharacterSet* sets[] = {&URLCharacterSet::urlUserAllowed(),     &URLCharacterSet::urlHostAllowed(),
                                     &URLCharacterSet::urlPathAllowed(),     &URLCharacterSet::urlQueryAllowed(),
                                     &URLCharacterSet::urlFragmentAllowed(), &URLCharacterSet::asciiAlphanumerics(),
                                     &URLCharacterSet::unreserved()};
    for (const auto& text : texts) {
        for (const auto* set : sets) {
            auto encoded = platform::addingPercentEncoding(text, *set);
            EXPECT_EQ(platform::removingPercentEncoding(encoded), text) << encoded;
        }
    }
    EXPECT_EQ(platform::addingPercentEncoding("a/b c:d", URLCharacterSet::asciiAlphanumerics()), "a%2Fb%20c%3Ad");
    EXPECT_EQ(platform::addingPercentEncoding("é", URLCharacterSet::urlPathAllowed()), "%C3%A9");
    EXPECT_EQ(platform::addingPercentEncoding("a;b", URLCharacterSet::urlPathAllowed()), "a%3Bb");
    EXPECT_EQ(platform::addingPercentEncoding("Az09-._~ !*'()/%+é", URLCharacterSet::unreserved()),
              "Az09-._~%20%21%2A%27%28%29%2F%25%2B%C3%A9");
}

TEST(PercentEncodingTests, RefusesMalformedEscapesAndInvalidUTF8) {
    for (const char* text : {"%", "%4", "%zz", "a%g1", "%C3", "%FF", "%ED%A0%80"}) {
        EXPECT_FALSE(platform::removingPercentEncoding(text)) << text;
    }
    EXPECT_EQ(platform::removingPercentEncoding("a+b%2B%20"), "a+b+ ");
}

TEST(URLComponentsTests, BuildsQueryItemsWithTheStatedEscapes) {
    auto components = URLComponents::parse("https://portal.example");
    ASSERT_TRUE(components);
    components->setPath("/api/portal/auth/tg/status");
    components->setQueryItems(std::vector<URLQueryItem>{
        {"challenge", "a+b&c=d e/é?#"},
        {"na=me&", "v"},
        {"flag", std::nullopt},
        {"empty", ""},
    });
    EXPECT_EQ(components->url()->absoluteString(),
              "https://portal.example/api/portal/auth/tg/status"
              "?challenge=a%2Bb%26c=d%20e/%C3%A9?%23&na%3Dme%26=v&flag&empty=");
}

TEST(URLComponentsTests, QueryItemsRoundTrip) {
    const std::vector<std::vector<URLQueryItem>> tables = {
        {{"SearchTerm", "C++ & Rust = 100%"}, {"Fields", "Name,Path"}},
        {{"中", "文"}, {"k", std::nullopt}, {"", "v"}},
        {},
    };
    for (const auto& items : tables) {
        URLComponents components;
        components.setScheme("https");
        components.setHost("h");
        components.setQueryItems(items);
        auto url = components.url();
        ASSERT_TRUE(url);
        EXPECT_EQ(url->queryItems(), items) << url->absoluteString();
        EXPECT_EQ(URLComponents(*url).queryItems(), items);
    }
}

TEST(URLComponentsTests, ReadsQueryItemsLikeThePlatform) {
    auto url = URL::parse("https://h/?a=1&b&c=&d=x=y&e=%2B+&a=2");
    std::vector<URLQueryItem> expected = {
        {"a", "1"}, {"b", std::nullopt}, {"c", ""}, {"d", "x=y"}, {"e", "++"}, {"a", "2"},
    };
    EXPECT_EQ(url->queryItems(), expected);
    EXPECT_FALSE(URLComponents::parse("https://h/")->queryItems());
    EXPECT_EQ(URLComponents::parse("https://h/?")->queryItems(), std::vector<URLQueryItem>{});
}

TEST(URLComponentsTests, RebuildsANormalisedServerAddress) {
    auto components = URLComponents::parse("HTTPS://Emby.Example:443/media%20x/");
    ASSERT_TRUE(components);
    components->setScheme("https");
    components->setHost("emby.example");
    if (components->port() == 443) components->setPort(std::nullopt);
    ASSERT_TRUE(components->setPercentEncodedPath("/media%20x/emby"));
    EXPECT_EQ(components->string(), "https://emby.example/media%20x/emby");
}

TEST(URLComponentsTests, RefusesInvalidEncodedComponentsWithoutChangingThem) {
    auto components = *URLComponents::parse("https://h/p?q#f");
    EXPECT_FALSE(components.setPercentEncodedPath("/a b"));
    EXPECT_FALSE(components.setPercentEncodedQuery("a=%zz"));
    EXPECT_FALSE(components.setPercentEncodedFragment("#"));
    EXPECT_FALSE(components.setPort(70000));
    EXPECT_FALSE(components.setScheme("1x"));
    EXPECT_FALSE(components.setHost("::zz"));
    EXPECT_EQ(components.string(), "https://h/p?q#f");
}

TEST(URLComponentsTests, ComponentsThatCannotFormAURLGiveNothing) {
    URLComponents components;
    components.setScheme("https");
    components.setHost("h");
    components.setPercentEncodedPath("relative");
    EXPECT_FALSE(components.url());
    URLComponents noAuthority;
    noAuthority.setPercentEncodedPath("//x");
    EXPECT_FALSE(noAuthority.url());
    URLComponents colon;
    colon.setPercentEncodedPath("a:b");
    EXPECT_FALSE(colon.url());
}

TEST(URLComponentsTests, SetsIPv6HostsWithOrWithoutBrackets) {
    URLComponents components;
    components.setScheme("http");
    ASSERT_TRUE(components.setHost("[::1]"));
    components.setPort(9000);
    EXPECT_EQ(components.string(), "http://[::1]:9000");
    ASSERT_TRUE(components.setHost("fe80::1"));
    EXPECT_EQ(components.host(), "fe80::1");
    EXPECT_EQ(components.string(), "http://[fe80::1]:9000");
}

}  // namespace
