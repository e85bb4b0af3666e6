// Posters larger than the screens show them, made by the ffmpeg tool and served from a loopback
// https host: what the cache keeps and hands over is scaled down to the largest frame at the
// page's scale, a poster within it goes through byte for byte, an animation as received, a file
// kept before scaling is scaled when read, and damaged bodies give no crash and nothing outsize.
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Foundation/AtomicFile.h"
#include "Platform/UI/BitmapDecoding.h"
#include "VarnuIOS/site/SitePosterDiskCache.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/TestCertificate.h"
#include "tests/support/portal/RunTask.h"

namespace site_poster_scaling_tests {
namespace {

using namespace varnu;
using namespace varnu::testing;
namespace fs = std::filesystem;

// A picture the ffmpeg tool draws from a lavfi source (one frame unless `frames` says more).
platform::Data madePicture(const fs::path& file, const std::string& source, int frames = 1) {
    // ffmpeg picks the output format from the file's extension, so the same source gives a PNG,
    // JPEG or GIF by name alone. A failed run and an unreadable file both come back as empty data,
    // which the callers rule out with an ASSERT before serving or damaging it.
    const auto made = runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v",
                                  std::to_string(frames), file.string()});
    if (made.exitCode != 0) return {};
    return platform::readFile(file).value_or(platform::Data{});
}

// The header's size of a kept file.
std::pair<int, int> sizeOf(const platform::Data& bytes) {
    // The limits are set far above any picture made here, so a file that was wrongly left outsize
    // is measured and fails the comparison with its true size. Bytes that do not decode give 0x0,
    // which matches none of the expected sizes.
    const auto bitmap = platform::ui::decodeBitmap(bytes, {1u << 30, 1u << 20, 1ull << 40});
    return bitmap ? std::pair{bitmap->pixelWidth, bitmap->pixelHeight} : std::pair{0, 0};
}

// Members are destroyed in reverse order, so the cache goes before the site and the settings it
// was built with. The address policy below captures `this` and asks the site for its origin, which
// therefore still exists for as long as the cache may call it.
class SitePosterScalingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so the cache,
        // still null at this point, is never dereferenced.
        if (!programAvailable("ffmpeg")) GTEST_SKIP() << "the ffmpeg tool makes the posters";
        settings.baseURL = *SiteSettings::baseURLFromSetting(site.origin());
        SitePosterDiskCacheOptions options;
        options.directory = scratch.path() / "VarnuPosters";
        // The site's certificate is self-signed, so without this extra root the https connection
        // to it would not be accepted.
        options.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        // The public road asks this policy which addresses it may load. Here it admits the
        // loopback site's own origin and answers nullopt for text that does not parse or that
        // names another origin.
        options.publicAddressPolicy = [this](std::string_view text) -> std::optional<platform::URL> {
            auto url = platform::URL::parse(text);
            if (!url || !url->isSameOrigin(*platform::URL::parse(site.origin()))) return std::nullopt;
            return url;
        };
        cache = std::make_unique<SitePosterDiskCache>(settings, options);
    }

    // The route owns a copy of the body, so the caller's picture may go out of scope while the
    // server can still answer from it.
    void serve(const std::string& path, const platform::Data& bytes, const std::string& type) {
        site.route(path, [body = platform::stringFromData(bytes), type](const LoopbackRequest&) {
            return LoopbackResponse::text(200, body, type);
        });
    }

    ScratchDirectory scratch{"site-poster-scaling"};
    TestCertificate certificate = TestCertificate::selfSigned();
    LoopbackHTTPServer site{certificate};
    SiteSettings settings;
    std::unique_ptr<SitePosterDiskCache> cache;
};

}  // namespace

// Two frames compete and the larger result wins. At scale 2, 6000x4000 fitted to 800 across would
// be 800x533, but filling 546 down needs 6000 * 546 / 4000 = 819 across, so 819x546 is the answer.
// No value means the poster is kept as it is, which covers small posters, tiny savings and a zero
// side.
TEST(SitePosterShownSize, IsTheLargerOfThePreviewsFitAndTheDetailsFill) {
    struct Case {
        int width, height;
        double scale;
        std::optional<std::pair<int, int>> shown;
    } cases[] = {
        {10000, 10000, 2, std::pair{800, 800}},  // the preview's 800 device pixels across
        {5000, 7500, 2, std::pair{800, 1200}},
        {6000, 4000, 2, std::pair{819, 546}},  // wide: the detail view's 546 device pixels down
        {5000, 7500, 3, std::pair{1200, 1800}},
        {5000, 7500, 9, std::pair{1600, 2400}},  // a scale beyond 4 counts as 4
        {800, 1200, 2, std::nullopt},
        {801, 1201, 2, std::nullopt},  // a pixel over: not worth a new file
        {300, 450, 3, std::nullopt},
        {16384, 1, 2, std::nullopt},  // a strip fills the detail view's height and is no larger
        {0, 100, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SitePosterDiskCache::shownSize(c.width, c.height, c.scale), c.shown)
            << c.width << "x" << c.height << " at " << c.scale;
    }
}

// Each case is asked for twice on one road. The first request downloads, scales and keeps the
// poster, the second must be answered from the kept file. The kept type follows the picture: the
// opaque PNGs become JPEG, while the half-transparent one stays PNG because JPEG has no alpha
// channel.
TEST_F(SitePosterScalingTest, OutsizePostersAreKeptAndServedScaledOnBothRoads) {
    struct Case {
        const char* name;
        std::string source;
        const char* type;
        bool publicRoad;
        double scale;
        std::pair<int, int> shown;
        const char* keptType;
    } cases[] = {
        {"big.png", "color=c=0x3366cc:s=6000x9000", "image/png", false, 2, {800, 1200}, "image/jpeg"},
        // At the site's bound: 100 million pixels in 317 KB.
        {"bound.png", "color=c=0x3366cc:s=10000x10000", "image/png", true, 2, {800, 800}, "image/jpeg"},
        {"big.jpg", "testsrc2=s=6000x4000", "image/jpeg", true, 2, {819, 546}, "image/jpeg"},
        {"alpha.png", "color=c=red@0.5:s=2000x3000,format=rgba", "image/png", false, 1, {400, 600}, "image/png"},
    };
    // Each case has its own path and so its own kept file, which lets the four share one cache
    // without one answering for another.
    for (const auto& c : cases) {
        const platform::Data body = madePicture(scratch.path() / c.name, c.source);
        ASSERT_FALSE(body.empty()) << c.name;
        serve(std::string("/") + c.name, body, c.type);
        const auto url = *platform::URL::parse(site.url(std::string("/") + c.name));

        // The scale is part of the request: the alpha poster is asked for at 1 and comes out at
        // 400x600, where scale 2 would give it 800x1200.
        const auto shown = runTask(cache->image(url, c.publicRoad, c.scale));
        ASSERT_TRUE(shown) << c.name;
        EXPECT_EQ(std::pair(shown->pixelWidth, shown->pixelHeight), c.shown) << c.name;
        EXPECT_EQ(shown->mimeType, c.keptType) << c.name;
        // The reported width and height could be right while the bytes are still outsize, so the
        // size is read again from the bytes handed over.
        EXPECT_EQ(sizeOf(platform::dataFromString(shown->bytes)), c.shown) << c.name;

        // The two roads keep separate files for one URL: the public road adds ".public" to the
        // name. A check of the plain name would look at the wrong file for the public cases.
        fs::path file = cache->fileURL(url);
        if (c.publicRoad) file += ".public";
        const auto kept = platform::readFile(file);
        ASSERT_TRUE(kept) << c.name;
        EXPECT_EQ(sizeOf(*kept), c.shown) << c.name;
        // What the caller received and what lies on the disk must be the same bytes, otherwise a
        // later read would hand over a different picture from the first.
        EXPECT_EQ(platform::stringFromData(*kept), shown->bytes) << c.name;

        // Served from the disk as kept, with no new download and no second scaling.
        const auto again = runTask(cache->image(url, c.publicRoad, c.scale));
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(again->bytes, shown->bytes) << c.name;
    }
    // Four cases with two requests each reach the site four times, so none of the second requests
    // caused a download.
    EXPECT_EQ(site.requestCount(), 4u);
}

// The first two are no larger than their shown size at scale 2, and 800x1200 meets it exactly, so
// neither may be encoded again. The GIF is asked for at scale 1, where a still picture of
// 1000x1500 would shrink to 400x600; its two frames are what spares it, since scaling to a single
// picture would lose the motion.
TEST_F(SitePosterScalingTest, PostersWithinTheirShownSizeAndAnimationsGoThroughAsReceived) {
    const std::pair<const char*, std::pair<std::string, int>> posters[] = {
        {"normal.png", {"testsrc2=s=300x450", 1}},
        {"normal.jpg", {"testsrc2=s=800x1200", 1}},
        {"moving.gif", {"testsrc=s=1000x1500:r=2", 2}},  // outsize at scale 1, but it moves
    };
    for (const auto& [name, source] : posters) {
        const platform::Data body = madePicture(scratch.path() / name, source.first, source.second);
        ASSERT_FALSE(body.empty()) << name;
        // The generic content type says nothing about the format, so the posters have to be
        // accepted on their bytes.
        serve(std::string("/") + name, body, "application/octet-stream");
        const auto url = *platform::URL::parse(site.url(std::string("/") + name));
        // The string_view makes this a comparison of text. Two plain `const char*` values would be
        // compared by address.
        const auto shown = runTask(cache->image(url, false, std::string_view(name) == "moving.gif" ? 1 : 2));
        ASSERT_TRUE(shown) << name;
        EXPECT_EQ(shown->bytes, platform::stringFromData(body)) << name;
        // The kept file is compared as well as the answer, so a poster handed over intact but
        // stored in another encoding would still fail.
        EXPECT_EQ(platform::readFile(cache->fileURL(url)), body) << name;
    }
}

// The picture is placed straight into the cache's own file and no route is set for its URL, so the
// answer can come from the disk alone. 3000x4500 at scale 2 has to become 800x1200.
TEST_F(SitePosterScalingTest, AFileKeptAtItsReceivedSizeIsScaledWhenRead) {
    const platform::Data body = madePicture(scratch.path() / "old.png", "testsrc2=s=3000x4500");
    ASSERT_FALSE(body.empty());
    const auto url = *platform::URL::parse(site.url("/old.png"));
    for (bool publicRoad : {false, true}) {
        fs::path file = cache->fileURL(url);
        // Both roads are tried because each reads its own file; scaling on one of them says
        // nothing about the other.
        if (publicRoad) file += ".public";
        platform::writeFileAtomically(file, body, 0600);

        const auto shown = runTask(cache->image(url, publicRoad, 2));
        ASSERT_TRUE(shown) << publicRoad;
        EXPECT_EQ(std::pair(shown->pixelWidth, shown->pixelHeight), std::pair(800, 1200)) << publicRoad;
        // The file itself must have been replaced by the scaled picture, so that later reads find
        // it within bounds and need not scale it again.
        EXPECT_EQ(sizeOf(platform::readFile(file).value_or(platform::Data{})), std::pair(800, 1200)) << publicRoad;
    }
    // A cache that dropped the large file and loaded it again would show up here as a request to
    // the site.
    EXPECT_EQ(site.requestCount(), 0u);
}

// An intact 900x1350 picture at scale 1 is over its shown size of 400x600, so undamaged input
// would be scaled. Each damaged body may end in one of three ways: no poster, a scaled one within
// bounds, or the same bytes passed through because their header claims a size that needs no
// scaling.
TEST_F(SitePosterScalingTest, DamagedPosterBodiesGiveNothingOutsize) {
    for (const char* name : {"hurt.png", "hurt.jpg"}) {
        const platform::Data body = madePicture(scratch.path() / name, "testsrc2=s=900x1350");
        ASSERT_FALSE(body.empty()) << name;
        std::vector<platform::Data> damaged;
        // The cuts start at 0, so the empty body is among them, and move on by a fortieth of the
        // file, which gives about forty truncations. The minimum step of 1 keeps the loop moving
        // for a file under 40 bytes, where the division gives 0.
        for (std::size_t cut = 0; cut < body.size(); cut += std::max<std::size_t>(1, body.size() / 40))
            damaged.emplace_back(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
        // A fixed seed makes the same damage on each run for the same picture, so the index
        // printed by a failure can be used to find the body again.
        std::uint32_t seed = 12345;
        for (int flips = 0; flips < 80; ++flips) {
            platform::Data copy = body;
            // Between one and four bits are flipped per copy: `flips` 0 gives one, 3 gives four,
            // and 4 starts again at one.
            for (int i = 0; i < 1 + flips % 4; ++i) {
                // The multiplication is meant to overflow; unsigned arithmetic wraps by
                // definition, so the sequence is the same on all platforms.
                seed = seed * 1664525u + 1013904223u;
                // The first 600 bytes hold the headers, where damage tells most.
                const std::size_t at = flips % 2 ? seed % std::min<std::size_t>(600, copy.size()) : seed % copy.size();
                // The top three bits of the seed give a number from 0 to 7, which picks the bit to
                // flip. The low bits of such a generator repeat after a short cycle, so they would
                // be a poor choice.
                copy[at] ^= static_cast<std::uint8_t>(1u << (seed >> 29));
            }
            damaged.push_back(std::move(copy));
        }
        for (std::size_t i = 0; i < damaged.size(); ++i) {
            // The function is called directly, with no server and no disk, so a failure points at
            // the scaling step itself.
            const auto shown = SitePosterDiskCache::shownPoster(damaged[i], SitePosterDiskCache::largestCookieRoadBody,
                                                                1);
            if (!shown) continue;
            ASSERT_TRUE(shown->image) << name << " " << i;
            // The result is put through the same rule again: shownSize has no value when a picture
            // needs no further scaling, so a value here means something outsize got through.
            EXPECT_FALSE(SitePosterDiskCache::shownSize(shown->image->pixelWidth, shown->image->pixelHeight, 1))
                << name << " " << i;
            // A poster that is not marked as scaled has to be the received body, byte for byte; a
            // partly rewritten one is not allowed.
            if (!shown->scaled) {
                EXPECT_EQ(shown->bytes, damaged[i]) << name << " " << i;
            }
        }
    }
}

}  // namespace site_poster_scaling_tests
