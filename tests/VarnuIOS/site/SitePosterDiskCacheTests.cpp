// The poster disk cache against loopback https hosts: where the site cookie goes on the cookie
// road, what the public road asks and follows, sharing and back-off, the disk bound, and the
// files' permissions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/site/SitePosterDiskCache.h"
#include "VarnuIOS/site/SiteResourceClient.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/TestCertificate.h"
#include "tests/support/portal/RunTask.h"

namespace site_poster_disk_cache_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace site_poster_disk_cache_tests {
namespace {

// Highest byte first, as PNG stores its numbers: 300 becomes 00 00 01 2C.
std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The head of a PNG of that size, padded to `bytes`.
std::string png(std::uint32_t width, std::uint32_t height, std::size_t bytes = 64) {
    // The strings with zero bytes are given their length, or they would end at the first zero. The
    // 13 is the length of the header's data: two sizes of 4 bytes and 5 bytes more.
    std::string file = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
                       std::string("\x08\x02\0\0\0", 5);
    // The head takes 29 bytes; a smaller request is raised to that, so the sizes are never cut
    // off. Only the head is real: there is no image data, and a test that decoded the picture
    // would fail.
    file.resize(std::max(bytes, file.size()), '\0');
    return file;
}

LoopbackResponse picture(std::string body = png(300, 450)) {
    return LoopbackResponse::text(200, std::move(body), "image/png");
}

mode_t modeOf(const fs::path& path) {
    // Zeroed first, so that a missing file reads as mode 0, which matches neither mode the tests
    // expect. The mask leaves the permission bits and drops the file type.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

class SitePosterDiskCacheTest : public ::testing::Test {
protected:
    // The keychain in the scratch directory is made the shared one before the cookie is written,
    // so the cookie goes there and not to the user's own. The cache is built last, when the
    // settings, the clock and the certificate are ready.
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        SecureTextStore{"com.varnu.ios.site"}.write("uid=1; pass=secret", "varnu-cookie");
        settings.baseURL = *SiteSettings::baseURLFromSetting(site.origin());
        settings.imageHost = "img.site.test";
        SitePosterDiskCacheOptions options;
        options.directory = scratch.path() / "Caches" / "VarnuPosters";
        options.clock = &clock;
        // The four servers share one self-signed certificate, which no system store knows; without
        // this line the https loads would fail.
        options.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        // The public road's allowed hosts stand for the film database's: the two "public" servers.
        options.publicAddressPolicy = [this](std::string_view text) -> std::optional<platform::URL> {
            auto url = platform::URL::parse(text);
            if (!url || !(url->isSameOrigin(*platform::URL::parse(publicHost.origin())) ||
                          url->isSameOrigin(*platform::URL::parse(otherPublicHost.origin())))) {
                return std::nullopt;
            }
            for (const auto& item : url->queryItems()) {
                if (item.name == "token") return std::nullopt;
            }
            return url;
        };
        cache = std::make_unique<SitePosterDiskCache>(settings, options);
    }
    // The shared keychain is global to the process; resetting it keeps this test's cookie and
    // scratch path from reaching the next test.
    void TearDown() override { platform::Keychain::setShared(nullptr); }

    // Runs the load to its end and returns the picture, or an empty result for any refusal or
    // failure. The flag chooses the road: false for the cookie road, true for the public one.
    SitePosterDiskCache::Image load(const std::string& url, bool publicOnly = false) {
        return runTask(cache->image(*platform::URL::parse(url), publicOnly));
    }

    // The order matters, since members go in reverse: the cache is destroyed first, while the
    // clock it was given a pointer to, the servers and the scratch directory still exist.
    ScratchDirectory scratch{"site-posters"};
    std::shared_ptr<platform::Keychain> keychain;
    platform::ManualClock clock;
    TestCertificate certificate = TestCertificate::selfSigned();
    LoopbackHTTPServer site{certificate};
    LoopbackHTTPServer outside{certificate};
    LoopbackHTTPServer publicHost{certificate};
    LoopbackHTTPServer otherPublicHost{certificate};
    SiteSettings settings;
    std::unique_ptr<SitePosterDiskCache> cache;
};

}  // namespace

TEST_F(SitePosterDiskCacheTest, TheCookieRoadSendsTheCookieOnlyToTheSite) {
    site.route("/attachments/p.png", [](const LoopbackRequest&) { return picture(); });
    outside.route("/p.png", [](const LoopbackRequest&) { return picture(); });

    auto poster = load(site.url("/attachments/p.png"));
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->mimeType, "image/png");
    EXPECT_EQ(poster->pixelWidth, 300);
    // The first request the server saw. The Referer is the site's root, not the address of a page,
    // so it tells nothing about what was being viewed.
    const auto request = site.requests().at(0);
    EXPECT_EQ(request.header("Cookie"), "uid=1; pass=secret");
    EXPECT_EQ(request.header("User-Agent"), "VarnuIOS/0.5.6");
    EXPECT_EQ(request.header("Referer"), site.origin() + "/");

    // A host other than the site still gets the app's User-Agent on this road, but no cookie.
    ASSERT_TRUE(load(outside.url("/p.png")));
    EXPECT_FALSE(outside.requests().at(0).header("Cookie"));
    EXPECT_EQ(outside.requests().at(0).header("User-Agent"), "VarnuIOS/0.5.6");
}

TEST_F(SitePosterDiskCacheTest, ASecondAskIsServedFromDiskAndMovesTheFileToTheYoungEnd) {
    site.route("/p.png", [](const LoopbackRequest&) { return picture(); });
    const std::string url = site.url("/p.png");
    ASSERT_TRUE(load(url));
    const fs::path file = cache->fileURL(*platform::URL::parse(url));
    // 64 characters for the name and 6 for an ending as long as .image. The name has the same
    // length whatever the address, so a long URL can't exceed the file system's limit.
    EXPECT_EQ(file.filename().string().size(), 64u + 6);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(cache->directory()), 0700u);

    // The clock moves by hand, so three hours pass at once and the new time can be told from the
    // first.
    clock.advance(3h);
    ASSERT_TRUE(load(url));
    EXPECT_EQ(site.requestCount(), 1u);
    // Serving from disk stamps the file with the cache's clock. Trimming goes by this time, so a
    // poster in use isn't the next to be dropped.
    EXPECT_EQ(fs::last_write_time(file), std::chrono::file_clock::from_sys(clock.now()));
}

TEST_F(SitePosterDiskCacheTest, OnlyPicturesWithinTheBoundAreKept) {
    // 24 MiB is 25,165,824 bytes: one byte more is refused here, and exactly that many are
    // accepted at the end. A web page answered with status 200, as a login page would be, must not
    // be stored as a poster.
    const std::pair<const char*, LoopbackResponse> answers[] = {
        {"missing", LoopbackResponse::text(404, "no")},
        {"not a picture", LoopbackResponse::text(200, "<html>login</html>", "text/html")},
        {"over 24 MiB", picture(png(300, 450, 25'165'825))},
    };
    for (const auto& [name, answer] : answers) {
        // Each round replaces the route, and the handler keeps its own copy of the answer, so it
        // doesn't depend on the loop's variables.
        site.route("/p.png", [reply = answer](const LoopbackRequest&) { return reply; });
        EXPECT_FALSE(load(site.url("/p.png"))) << name;
        EXPECT_FALSE(fs::exists(cache->fileURL(*platform::URL::parse(site.url("/p.png"))))) << name;
    }
    site.route("/p.png", [](const LoopbackRequest&) { return picture(png(300, 450, 25'165'824)); });
    // The same address that has just failed three times, with the clock unmoved: the cookie road
    // asks again at once, unlike the public road with its minute's wait.
    EXPECT_TRUE(load(site.url("/p.png")));
}

TEST_F(SitePosterDiskCacheTest, ThePublicRoadAsksOnlyAllowedAddressesWithNeitherCookieNorUserAgent) {
    publicHost.route("/p.png", [](const LoopbackRequest&) { return picture(); });
    // Three reasons to refuse: a host that isn't allowed, an allowed host with a token in the
    // query, and an address of neither public server.
    for (const std::string& refused :
         {site.url("/p.png"), publicHost.url("/p.png?token=1"), std::string("http://127.0.0.1:1/p.png")}) {
        EXPECT_FALSE(load(refused, true)) << refused;
    }
    // Refused before any request is sent, so neither server learns of the address.
    EXPECT_EQ(site.requestCount() + publicHost.requestCount(), 0u);

    ASSERT_TRUE(load(publicHost.url("/p.png"), true));
    const auto request = publicHost.requests().at(0);
    EXPECT_FALSE(request.header("Cookie"));
    EXPECT_FALSE(request.header("User-Agent"));
    EXPECT_EQ(request.header("Referer"), site.origin() + "/");
    fs::path file = cache->fileURL(*platform::URL::parse(publicHost.url("/p.png")));
    // Appended to the whole file name. The two roads thus keep separate files for one address, and
    // a picture fetched with the cookie is never served as a public one.
    file += ".public";
    EXPECT_TRUE(fs::exists(file));
    ASSERT_TRUE(load(publicHost.url("/p.png"), true));
    EXPECT_EQ(publicHost.requestCount(), 1u);
}

TEST_F(SitePosterDiskCacheTest, PublicRedirectsAreFollowedOnlyToAllowedAddresses) {
    otherPublicHost.route("/moved.png", [](const LoopbackRequest&) { return picture(); });
    outside.route("/moved.png", [](const LoopbackRequest&) { return picture(); });
    // The target is worked out now and kept by value in the handler, which runs later.
    publicHost.route("/safe.png", [to = otherPublicHost.url("/moved.png")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, to);
    });
    publicHost.route("/unsafe.png", [to = outside.url("/moved.png")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, to);
    });

    ASSERT_TRUE(load(publicHost.url("/safe.png"), true));
    // The second request, the one the redirect caused, must be as bare as the first: the headers
    // are checked again at the new host.
    const auto followed = otherPublicHost.requests().at(0);
    EXPECT_FALSE(followed.header("Cookie"));
    EXPECT_FALSE(followed.header("User-Agent"));
    EXPECT_EQ(followed.header("Referer"), site.origin() + "/");

    EXPECT_FALSE(load(publicHost.url("/unsafe.png"), true));
    // The policy is applied to the target before it is contacted; a check made after the download
    // would show one request here.
    EXPECT_EQ(outside.requestCount(), 0u);
}

TEST_F(SitePosterDiskCacheTest, AFailedPublicLoadIsNotRepeatedForAMinute) {
    int answers = 0;
    // Declared after the counter, so it runs first on leaving the body: the server has stopped
    // before the counter goes. The server itself is a member and would otherwise outlive it.
    const AtScopeEnd publicHostStops([&] { publicHost.stop(); });  // its route counts in the body's local
    publicHost.route("/flaky.png", [&](const LoopbackRequest&) {
        return ++answers == 1 ? LoopbackResponse::text(500, "x") : picture();
    });
    const std::string url = publicHost.url("/flaky.png");
    EXPECT_FALSE(load(url, true));
    // The server would answer with a picture by now, so an empty result together with one request
    // shows that the failure was remembered.
    EXPECT_FALSE(load(url, true));
    EXPECT_EQ(publicHost.requestCount(), 1u);
    // 59 seconds are still within the minute and 61 are past it. The refused ask in between must
    // not restart the wait, or the last one would fail as well.
    clock.advance(59s);
    EXPECT_FALSE(load(url, true));
    clock.advance(2s);
    EXPECT_TRUE(load(url, true));
    EXPECT_EQ(publicHost.requestCount(), 2u);
}

// A wall clock set back hours after a failure does not hold the poster back until it comes round
// again: the minute's wait lay ahead of a moment now hours ahead, and the poster stayed blank.
TEST_F(SitePosterDiskCacheTest, AWallClockSetBackDoesNotHoldAFailedPosterBack) {
    int answers = 0;
    const AtScopeEnd publicHostStops([&] { publicHost.stop(); });  // its route counts in the body's local
    publicHost.route("/flaky.png", [&](const LoopbackRequest&) {
        return ++answers == 1 ? LoopbackResponse::text(500, "x") : picture();
    });
    const std::string url = publicHost.url("/flaky.png");
    EXPECT_FALSE(load(url, true));
    // Seen from the new time, the failure lies three hours ahead. Such a moment must not count as
    // a wait still running, so the next ask goes out at once.
    clock.setWallTime(clock.now() - 3h);
    EXPECT_TRUE(load(url, true));
    EXPECT_EQ(publicHost.requestCount(), 2u);
}

TEST_F(SitePosterDiskCacheTest, ConcurrentPublicAsksShareOneDownload) {
    publicHost.route("/slow.png", [](const LoopbackRequest&) {
        LoopbackResponse slow = picture();
        // The delay holds the first download open while the other asks arrive. Without it they
        // could find the finished file on disk, and the single request would prove nothing about
        // sharing.
        slow.delayBeforeHead = 300ms;
        return slow;
    });
    const auto url = *platform::URL::parse(publicHost.url("/slow.png"));
    std::vector<platform::TaskHandle<SitePosterDiskCache::Image>> asks;
    for (int i = 0; i < 3; ++i) asks.push_back(platform::spawn(platform::sharedPool(), cache->publicImage(url)));
    // A spawned ask runs on when its handle goes: also when an assertion ends the body early, the
    // asks are cancelled and ended before the cache they load through goes with the fixture.
    const AtScopeEnd asksEnd([&] {
        for (auto& ask : asks) ask.cancel();
        EXPECT_TRUE(eventually(
            [&] { return std::all_of(asks.begin(), asks.end(), [](const auto& ask) { return ask.isFinished(); }); }));
    });
    ASSERT_TRUE(eventually(
        [&] { return std::all_of(asks.begin(), asks.end(), [](const auto& ask) { return ask.isFinished(); }); }));
    for (const auto& ask : asks) EXPECT_TRUE(ask.result());
    EXPECT_EQ(publicHost.requestCount(), 1u);
}

TEST_F(SitePosterDiskCacheTest, TrimmingDropsTheOldestFilesUntilTheCapHolds) {
    const auto sparse = [&](const std::string& name, std::uintmax_t size, std::chrono::hours age) {
        const fs::path file = cache->directory() / name;
        { std::ofstream(file, std::ios::binary); }
        // Extends the file without writing data, so the large files cost little time or, where the
        // file system allows holes, space. The time must be set after this, because a change of
        // size renews it.
        fs::resize_file(file, size);
        fs::last_write_time(file, std::chrono::file_clock::from_sys(clock.now() - age));
        return file;
    };
    const fs::path oldest = sparse("oldest.image", 100u << 20, 2h);
    const fs::path older = sparse("older.image", 93u << 20, 1h);
    // The length of the files is summed, not the blocks they occupy, so files with holes count in
    // full.
    EXPECT_EQ(runTask(cache->totalSize()), 193u << 20);

    site.route("/new.png", [](const LoopbackRequest&) { return picture(png(10, 10, 1u << 20)); });
    // The new 1 MiB brings the total to 194 MiB, over the cap. Trimming is done by the time the
    // load returns, as the checks that follow don't wait.
    ASSERT_TRUE(load(site.url("/new.png")));
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(older));
    EXPECT_TRUE(fs::exists(cache->fileURL(*platform::URL::parse(site.url("/new.png")))));
    // Dropping the oldest leaves 93 + 1 = 94 MiB, and there it stops: the second oldest stays,
    // since files go one by one and only until the total fits.
    EXPECT_EQ(runTask(cache->totalSize()), (93u << 20) + (1u << 20));
}

TEST_F(SitePosterDiskCacheTest, ClearingLeavesAnEmptyPrivateDirectory) {
    site.route("/p.png", [](const LoopbackRequest&) { return picture(); });
    ASSERT_TRUE(load(site.url("/p.png")));
    // Makes sure that there is something to clear, or the checks below would pass on a cache that
    // stored nothing.
    EXPECT_GT(runTask(cache->totalSize()), 0u);
    runTask(cache->clear());
    // The directory must be there afterwards with its owner-only mode, not merely be gone, so that
    // later posters have a private place to go.
    EXPECT_TRUE(fs::is_directory(cache->directory()));
    EXPECT_TRUE(fs::is_empty(cache->directory()));
    EXPECT_EQ(modeOf(cache->directory()), 0700u);
    EXPECT_EQ(runTask(cache->totalSize()), 0u);
}

}  // namespace site_poster_disk_cache_tests

}  // namespace site_poster_disk_cache_tests
