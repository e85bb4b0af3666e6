// Where the site cookie may go, which poster addresses the public road may ask, and the
// alternative hosts tried for a poster of the review site.
#include <gtest/gtest.h>

#include "VarnuIOS/site/SiteSettings.h"

namespace site_settings_tests {

using namespace varnu;

namespace {

// Each call builds a new value, so no test sees another's changes. The three groups of hosts don't
// overlap: the image host lies under the base host, while the film database and review hosts have
// their own domains, so an accepted address points to one rule.
SiteSettings settings() {
    SiteSettings s;
    s.baseURL = *platform::URL::parse("https://site.example");
    s.imageHost = "img.site.example";
    s.filmDatabaseImageHosts = {"image.tmdb.org", "media.themoviedb.org"};
    s.reviewImageDomain = "doubanio.com";
    s.reviewAlternativeHosts = {"img1.doubanio.com", "img2.doubanio.com", "img3.doubanio.com", "img9.doubanio.com"};
    return s;
}

}  // namespace

// A null base marks a text that must be refused. A lone trailing slash is dropped and an explicit
// port is kept, but plain http is refused even for a loopback address, as are a path, a query,
// user info and a missing scheme.
TEST(SiteSettings, TheBaseURLIsAnHttpsOriginWithoutTrailingSlash) {
    struct Case {
        const char* text;
        const char* base;
    };
    const Case cases[] = {
        {"https://site.example", "https://site.example"},
        {"https://site.example/", "https://site.example"},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
        {"http://site.example", nullptr},
        {"http://127.0.0.1:80", nullptr},
        {"https://site.example/sub", nullptr},
        {"https://u:p@site.example", nullptr},
        {"https://site.example?x=1", nullptr},
        {"site.example", nullptr},
    };
    for (const auto& c : cases) {
        auto base = SiteSettings::baseURLFromSetting(c.text);
        if (c.base) {
            // Has to be an ASSERT, since the next line dereferences the optional and an empty one
            // must end the test first.
            ASSERT_TRUE(base) << c.text;
            EXPECT_EQ(base->absoluteString(), c.base);
        } else {
            EXPECT_FALSE(base) << c.text;
        }
    }
    // The base is stored without its slash, so the referer has to add it.
    EXPECT_EQ(settings().referer(), "https://site.example/");
}

// Hosts are compared whole and without regard to case: a sibling such as cdn.site.example, a name
// that merely ends in site.example and one that merely begins with it all get no cookie. Port 443
// written out equals the default port, while 8443 on the same host is refused.
TEST(SiteSettings, TheCookieGoesOnlyToTheSiteAndItsImageHostOverHttps) {
    struct Case {
        const char* url;
        bool cookie;
    };
    const Case cases[] = {
        {"https://site.example/details.php?id=1", true}, {"https://SITE.example/torrents.php", true},
        {"https://img.site.example/poster.jpg", true},   {"https://img.site.example:443/poster.jpg", true},
        {"http://site.example/details.php", false},      {"http://img.site.example/poster.jpg", false},
        {"https://site.example:8443/x", false},          {"https://img.site.example:8443/p.jpg", false},
        {"https://site.example.evil.net/p.jpg", false},  {"https://evilsite.example/p.jpg", false},
        {"https://cdn.site.example/p.jpg", false},       {"https://image.tmdb.org/t/p/w500/a.jpg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings().mayCarrySiteCookie(*platform::URL::parse(c.url)), c.cookie) << c.url;
}

TEST(SiteSettings, SafePosterAddresses) {
    struct Case {
        const char* text;
        bool safe;
    };
    // Query names are matched whole and without case: token=1 and PassKey=1 are refused, tokens=1
    // and size=l pass.
    const Case cases[] = {
        {"https://img.site.example/p.jpg", true},
        {"https://image.tmdb.org/t/p/w500/a.jpg", true},
        {"https://doubanio.com/p.jpg", true},
        {"https://img3.doubanio.com/view/photo/p.jpg?size=l", true},
        {"https://IMG3.DOUBANIO.COM/p.jpg", true},
        {"https://image.tmdb.org:443/a.jpg", true},
        {"http://image.tmdb.org/a.jpg", false},
        {"https://image.tmdb.org:8443/a.jpg", false},
        {"https://user:pw@image.tmdb.org/a.jpg", false},
        {"https://evil.net/a.jpg", false},
        {"https://notdoubanio.com/a.jpg", false},
        {"https://site.example/a.jpg", false},
        {"https://image.tmdb.org/a.jpg?token=1", false},
        {"https://image.tmdb.org/a.jpg?PassKey=1", false},
        {"https://image.tmdb.org/a.jpg?tokens=1", true},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(settings().safePosterURL(c.text).has_value(), c.safe) << c.text;
}

// The address asked for stays first and the other hosts follow in the order of the settings, with
// its own host left out: img2 gives img2, img1, img3, img9, so nothing is tried twice. The path is
// the same in each.
TEST(SiteSettings, NumberedReviewHostsAreFollowedByTheAlternatives) {
    const auto candidates = settings().posterCandidateURLs("https://img2.doubanio.com/view/p.jpg");
    std::vector<std::string> texts;
    for (const auto& url : candidates) texts.push_back(url.absoluteString());
    EXPECT_EQ(texts,
              (std::vector<std::string>{"https://img2.doubanio.com/view/p.jpg", "https://img1.doubanio.com/view/p.jpg",
                                        "https://img3.doubanio.com/view/p.jpg",
                                        "https://img9.doubanio.com/view/p.jpg"}));
    // Hosts without a number, whether of the film database or the bare review domain, yield just
    // themselves, and an empty text yields an empty list rather than one bad address.
    EXPECT_EQ(settings().posterCandidateURLs("https://image.tmdb.org/a.jpg").size(), 1u);
    EXPECT_TRUE(settings().posterCandidateURLs("").empty());
    EXPECT_EQ(settings().posterCandidateURLs("https://doubanio.com/a.jpg").size(), 1u);
}

}  // namespace site_settings_tests
