// The poster cache against a loopback image server: keys that ignore tokens, downloads stored in
// memory and on disk, the age of disk copies, undecodable bytes, the memory and disk bounds, the
// bounded thumbnail and the prefetch cap.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <random>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/emby/library/EmbyPosterNetwork.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "tests/VarnuIOS/emby/library/PosterPNG.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;

// A GIF of `frames` pictures of width x height in one colour, on a logical screen of the given size
// (the pictures' by default). The LZW stream sends a clear code before every pixel, so its codes
// stay three bits wide and need no dictionary.
std::string gif(int width, int height, int frames = 1, int screenWidth = 0, int screenHeight = 0) {
    const auto le16 = [](std::string& out, int value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    };
    std::string out = "GIF89a";
    le16(out, screenWidth ? screenWidth : width);
    le16(out, screenHeight ? screenHeight : height);
    out += std::string("\x80\x00\x00", 3);  // a global table of two colours
    out += std::string("\x33\x66\xcc\xff\xff\xff", 6);
    for (int frame = 0; frame < frames; ++frame) {
        out += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);  // 0.1 s a picture
        out += '\x2c';
        le16(out, 0);
        le16(out, 0);
        le16(out, width);
        le16(out, height);
        out += '\x00';
        out += '\x02';  // LZW minimum code size: clear 4, end 5
        std::string data;
        std::uint32_t bits = 0;
        int count = 0;
        const auto put = [&](std::uint32_t code) {
            bits |= code << count;
            count += 3;
            while (count >= 8) {
                data += static_cast<char>(bits & 0xFF);
                bits >>= 8;
                count -= 8;
            }
        };
        for (long pixel = 0; pixel < static_cast<long>(width) * height; ++pixel) {
            put(4);
            put(0);
        }
        put(5);
        if (count > 0) data += static_cast<char>(bits & 0xFF);
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t length = std::min<std::size_t>(255, data.size() - at);
            out += static_cast<char>(length);
            out += data.substr(at, length);
        }
        out += '\x00';
    }
    out += '\x3b';
    return out;
}

class PosterCache : public ::testing::Test {
protected:
    void SetUp() override {
        server.setFallback([this](const LoopbackRequest&) {
            ++downloads;
            return LoopbackResponse::text(200, image, "image/png");
        });
    }
    platform::URL url(const std::string& id, const std::string& query = "tag=t1&api_key=secret") {
        return *platform::URL::parse(server.url("/Items/" + id + "/Images/Primary?" + query));
    }
    template <class T>
    T run(platform::Task<T> task) {
        return platform::blockingWait(std::move(task));
    }
    void setAge(const std::filesystem::path& file, std::chrono::seconds age) {
        const auto wall = clock.now() - age;
        std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(wall));
    }
    std::unique_ptr<EmbyPosterImageCache> makeCache(EmbyPosterCacheLimits limits = {}) {
        return std::make_unique<EmbyPosterImageCache>(scratch.path() / "posters", limits, &clock, network);
    }

    ScratchDirectory scratch{"emby-posters"};
    platform::ManualClock clock{std::chrono::system_clock::now()};
    // The downloads' own network: the process's one keeps its misses in the suite's Caches folder,
    // keyed by the address, and an earlier run's server had this port too now and then. Its misses
    // run on the system clock: a download the test no longer waits for may end after the fixture's
    // clock is gone.
    std::shared_ptr<EmbyPosterNetwork> network = std::make_shared<EmbyPosterNetwork>(
        EmbyPosterNetwork::Options{.folder = scratch.path() / "misses"});
    LoopbackHTTPServer server;
    std::string image = pixbufPNG(40, 60);
    std::atomic<int> downloads{0};
};

TEST_F(PosterCache, KeysIgnoreTokenPlaySessionAndDevice) {
    const auto key = [](const platform::URL& u) { return EmbyLocalPlaybackCache::stableCacheKey(u); };
    const auto base = *platform::URL::parse("https://emby.example.org/emby/Items/1/Images/Primary?tag=t1");
    struct Case {
        std::string other;
        bool same;
    };
    for (const auto& c :
         {Case{"https://emby.example.org/emby/Items/1/Images/Primary?tag=t1&api_key=abc", true},
          Case{"https://emby.example.org/emby/Items/1/Images/Primary?PlaySessionId=p&tag=t1&DeviceId=d", true},
          Case{"https://emby.example.org/emby/Items/1/Images/Primary?tag=t2&api_key=abc", false},
          Case{"https://emby.example.org/emby/Items/1/Images/Primary?tag=t1&maxHeight=1200", false}}) {
        EXPECT_EQ(key(base) == key(*platform::URL::parse(c.other)), c.same) << c.other;
    }
    EXPECT_EQ(key(base).size(), 64u);
}

TEST_F(PosterCache, FilesAndMemoryUseTheStreamKey) {
    // One key function for streams and images: an address whose only query item is the token
    // keeps its empty query in the key, as the stream key does.
    auto cache = makeCache();
    for (const std::string address : {"https://emby.example.org/emby/Items/1/Images/Primary?api_key=abc",
                                      "https://emby.example.org/emby/Items/1/Images/Primary?tag=t1&DeviceId=d",
                                      "https://emby.example.org/emby/Items/1/Images/Primary"}) {
        const auto parsed = *platform::URL::parse(address);
        EXPECT_EQ(cache->fileURL(parsed).filename().string(), EmbyLocalPlaybackCache::stableCacheKey(parsed) + ".image")
            << address;
    }
    // Fetched with one token, found in memory with another.
    auto [first, stale] = run(cache->cachedImage(url("1", "api_key=one")));
    ASSERT_TRUE(first);
    EXPECT_EQ(cache->memoryImage(url("1", "api_key=two")), first);
    EXPECT_EQ(downloads.load(), 1);
}

TEST_F(PosterCache, DownloadIsHeldAndAgesOnDisk) {
    auto cache = makeCache();
    auto [first, stale] = run(cache->cachedImage(url("1")));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 40);
    EXPECT_FALSE(stale);
    EXPECT_EQ(downloads.load(), 1);
    const auto file = cache->fileURL(url("1"));
    EXPECT_EQ(platform::readFile(file), std::optional<platform::Data>(platform::Data(image.begin(), image.end())));
    // Another token, same image: no second download.
    EXPECT_TRUE(run(cache->cachedImage(url("1", "tag=t1&api_key=other"))).first);
    EXPECT_EQ(downloads.load(), 1);

    setAge(file, 21599s);
    EXPECT_FALSE(run(cache->cachedImage(url("1"))).second);
    setAge(file, 21600s);
    EXPECT_TRUE(run(cache->cachedImage(url("1"))).second);
    // From disk alone (a new process): held image, still stale.
    auto fresh = makeCache();
    auto [fromDisk, diskStale] = run(fresh->cachedImage(url("1")));
    EXPECT_TRUE(fromDisk);
    EXPECT_TRUE(diskStale);
    EXPECT_EQ(downloads.load(), 1);
}

TEST_F(PosterCache, UndecodableCopyIsReplacedAndFailedDownloadStoresNothing) {
    auto cache = makeCache();
    const auto file = cache->fileURL(url("2"));
    platform::writeFileAtomically(file, platform::dataFromString("not an image"));
    EXPECT_TRUE(run(cache->cachedImage(url("2"))).first);
    EXPECT_EQ(downloads.load(), 1);
    EXPECT_EQ(platform::readFile(file)->size(), image.size());

    image = "<html>gateway error</html>";
    EXPECT_FALSE(run(cache->image(url("3"))));
    EXPECT_FALSE(std::filesystem::exists(cache->fileURL(url("3"))));
}

TEST_F(PosterCache, MemoryAndDiskStayWithinTheirBounds) {
    EmbyPosterCacheLimits limits;
    limits.memoryCount = 3;
    limits.maxDiskBytes = static_cast<std::int64_t>(image.size()) * 4;
    auto cache = makeCache(limits);
    // Older files of other images already fill the folder.
    for (int i = 0; i < 5; ++i) {
        const auto file = cache->fileURL(url("old-" + std::to_string(i)));
        platform::writeFileAtomically(file, platform::Data(image.begin(), image.end()));
        setAge(file, std::chrono::hours(10 - i));
    }
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run(cache->image(url("new-" + std::to_string(i)))));
    EXPECT_EQ(cache->memoryCount(), 3u);
    std::int64_t total = 0;
    for (const auto& file : std::filesystem::directory_iterator(cache->directory()))
        total += static_cast<std::int64_t>(file.file_size());
    EXPECT_LE(total, limits.maxDiskBytes);
    EXPECT_FALSE(std::filesystem::exists(cache->fileURL(url("old-0"))));  // the oldest went first
    EXPECT_TRUE(std::filesystem::exists(cache->fileURL(url("new-4"))));

    EmbyPosterCacheLimits costly;
    costly.memoryCost = 40 * 60 * 4 * 2;  // two images' bitmaps
    auto small = makeCache(costly);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(run(small->image(url("cost-" + std::to_string(i)))));
    EXPECT_LE(small->memoryCost(), costly.memoryCost);
    EXPECT_EQ(small->memoryCount(), 2u);
}

TEST_F(PosterCache, DiskTotalIsKeptBetweenListingsAndSeesOtherWriters) {
    const auto size = static_cast<std::int64_t>(image.size());
    EmbyPosterCacheLimits limits;
    limits.maxDiskBytes = size * 3;
    auto cache = makeCache(limits);
    const auto folder = cache->directory();
    // One listing learns the folder; replacing a file counts only its new size, so downloading
    // the same image again stays under the limit without another listing.
    ASSERT_TRUE(run(cache->image(url("a"))));
    ASSERT_TRUE(run(cache->image(url("b"))));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(run(cache->image(url("a"))));
    EXPECT_EQ(cache->diskScanCount(), 1u);

    // Another process drops in an older file, a hidden one and one whose size cannot be read.
    const auto outside = folder / "outside.image";
    platform::writeFileAtomically(outside, platform::Data(static_cast<std::size_t>(size * 2), 'x'));
    setAge(outside, 10h);
    platform::writeFileAtomically(folder / ".hidden", platform::Data(static_cast<std::size_t>(size * 10), 'h'));
    std::filesystem::create_symlink(folder / "gone", folder / "broken.image");
    // Its last write may share our last write's tick of the file system's clock; a moment later:
    std::filesystem::last_write_time(folder, std::filesystem::last_write_time(folder) + 1s);

    ASSERT_TRUE(run(cache->image(url("c"))));
    EXPECT_GT(cache->diskScanCount(), 1u);
    EXPECT_FALSE(std::filesystem::exists(outside));  // counted, and the oldest went first
    for (const auto& kept : {"a", "b", "c"}) EXPECT_TRUE(std::filesystem::exists(cache->fileURL(url(kept)))) << kept;
    EXPECT_TRUE(std::filesystem::exists(folder / ".hidden"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "broken.image"));

    // Back in the steady state: the folder is not listed per download.
    const auto scans = cache->diskScanCount();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(run(cache->image(url("b"))));
    EXPECT_EQ(cache->diskScanCount(), scans);
}

TEST_F(PosterCache, ThumbnailIsBoundedToSixteenHundredPixels) {
    auto wide = EmbyPosterImageCache::thumbnail(platform::dataFromString(pixbufPNG(3200, 800)));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 1600);
    EXPECT_EQ(wide->height, 400);
    auto small = EmbyPosterImageCache::thumbnail(platform::dataFromString(pixbufPNG(30, 20)));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 30);
    EXPECT_FALSE(EmbyPosterImageCache::thumbnail(platform::dataFromString(pixbufPNG(30, 20).substr(0, 30))));
}

// A GIF is decoded up to its first picture, the one shown: what follows is never read, so a damaged
// later frame does not spoil it and a file of countless frames costs one. A picture (a GIF's
// logical screen) beyond the pixel bound is refused before anything is allocated for it.
TEST_F(PosterCache, DecodingIsBoundedInFramesAndPixels) {
    const auto poster = EmbyPosterImageCache::thumbnail(platform::dataFromString(gif(40, 60)));
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width, 40);
    EXPECT_EQ(poster->height, 60);

    std::string damaged = gif(40, 60, 2);
    const std::size_t second = gif(40, 60, 1).size() - 1 + 8;  // past the first picture and the delay
    ASSERT_EQ(damaged[second], '\x2c');
    damaged.replace(second + 10, 40, std::string(40, '\xff'));  // its code size and data
    const auto first = EmbyPosterImageCache::thumbnail(platform::dataFromString(damaged));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 40);

    const auto many = EmbyPosterImageCache::thumbnail(platform::dataFromString(gif(4, 6, 20000)));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->width, 4);

    const int side = static_cast<int>(std::sqrt(static_cast<double>(EmbyPosterImageCache::maxDecodedPixels))) + 1;
    EXPECT_FALSE(EmbyPosterImageCache::thumbnail(platform::dataFromString(gif(40, 60, 1, side, side))));
    EXPECT_FALSE(EmbyPosterImageCache::thumbnail(platform::dataFromString(gif(40, 60, 1, 65535, 65535))));
    EXPECT_TRUE(EmbyPosterImageCache::thumbnail(platform::dataFromString(gif(40, 60, 1, side - 2, side - 2))));
}

TEST_F(PosterCache, CorruptedGIFsDecodeWithinTheBoundsOrNotAtAll) {
    const std::string source = gif(40, 60, 3);
    std::mt19937 random(20261227);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> bytes(source.begin(), source.end());
        bytes = corruptBytes(std::move(bytes), random);
        if (round % 4 == 0 && bytes.size() > 10) {  // a logical screen of any size
            bytes[6] = static_cast<std::uint8_t>(random());
            bytes[7] = static_cast<std::uint8_t>(random());
            bytes[8] = static_cast<std::uint8_t>(random());
            bytes[9] = static_cast<std::uint8_t>(random());
        }
        const auto image = EmbyPosterImageCache::thumbnail(platform::Data(bytes.begin(), bytes.end()));
        if (!image) continue;
        EXPECT_LE(std::max(image->width, image->height), EmbyPosterImageCache::maxPixelSize) << round;
        EXPECT_GE(image->pixels.size(), image->bytesPerRow * static_cast<std::size_t>(image->height)) << round;
    }
}

TEST_F(PosterCache, PrefetchStartsAtMostFortyEightDistinctLoads) {
    auto cache = makeCache();
    std::vector<platform::URL> urls;
    for (int i = 0; i < 50; ++i) urls.push_back(url("p" + std::to_string(i)));
    for (int i = 0; i < 10; ++i) urls.insert(urls.begin() + 2 * i, url("p" + std::to_string(i)));
    cache->prefetch(urls);
    EXPECT_TRUE(eventually([&] { return downloads.load() == 48; }));
    EXPECT_TRUE(stillTrueAfter([&] { return downloads.load() == 48; }, 200ms));
    EXPECT_FALSE(std::filesystem::exists(cache->fileURL(url("p49"))));
}

}  // namespace
}  // namespace varnu::testing
