// The stream key, the length probe, the block store and the read-ahead of EmbyLocalPlaybackCache,
// against a loopback Emby-like origin and a real block directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "tests/VarnuIOS/player/PlayerCacheTestSupport.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

namespace varnu {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::FakeMediaOrigin;
using testing::LoopbackContent;
using testing::LoopbackHTTPServer;
using testing::LoopbackRequest;
using testing::LoopbackResponse;
using testing::ScratchDirectory;
constexpr std::int64_t B = EmbyLocalPlaybackCache::blockSize;

EmbyPlaybackSource sourceFor(const std::string& url) {
    EmbyPlaybackSource source;
    source.url = url;
    source.container = "mkv";
    source.playSessionID = "session";
    return source;
}

std::string keyOf(const EmbyPlaybackSource& registered) {
    auto url = platform::URL::parse(registered.url);
    return url->lastPathComponent();
}

// Registers the origin's stream and returns its entry.
std::shared_ptr<EmbyLocalPlaybackCache::CacheEntry> registerStream(
    EmbyLocalPlaybackCache& store, const std::string& url, std::int64_t capacityMB = 512,
    EmbyRequestHeaders headers = {{"X-Emby-Token", "tok"}}) {
    auto registered = platform::blockingWait(store.gatewayURL(sourceFor(url), EmbyMediaItem{}, capacityMB, headers, 5));
    if (registered.url == url) return nullptr;
    return store.entry(keyOf(registered));
}

// A block file of the right size without writing its bytes (a sparse file), aged `ageSeconds`.
void placeBlockFile(const fs::path& file, std::int64_t size, int ageSeconds = 0) {
    std::ofstream(file).close();
    fs::resize_file(file, static_cast<std::uintmax_t>(size));
    if (ageSeconds > 0) {
        utimbuf times{};
        times.actime = times.modtime = ::time(nullptr) - ageSeconds;
        ::utime(file.c_str(), &times);
    }
}

bool matchesPattern(const platform::Data& bytes, std::int64_t offset) {
    return !LoopbackContent::firstDifference(static_cast<std::uint64_t>(offset), bytes.data(), bytes.size());
}

TEST(EmbyLocalPlaybackCacheKey, IgnoresSessionCredentialsOnly) {
    using Cache = EmbyLocalPlaybackCache;
    const std::string base = "https://emby.example:8920/Videos/7/stream.mkv?Static=true";
    const auto key = Cache::stableCacheKey(base + "&api_key=a&PlaySessionId=b&DeviceId=c");
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct Case {
        std::string url;
        bool sameKey;
    } cases[] = {
        {base + "&api_key=x&PlaySessionId=y&DeviceId=z", true},
        {base + "&PlaySessionId=other", true},
        {base, true},
        {base + "&playsessionid=b", false},  // another item name (letter case counts)
        {"https://emby.example:8920/Videos/7/stream.mkv?api_key=a&Static=true", true},
        {"https://emby.example:8920/Videos/8/stream.mkv?Static=true", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Cache::stableCacheKey(c.url) == key, c.sameKey) << c.url;
    EXPECT_NE(Cache::stableCacheKey("http://h/a?x=1&y=2"), Cache::stableCacheKey("http://h/a?y=2&x=1"));
}

EmbyStreamProbe probeOf(std::int64_t length, std::string type) {
    EmbyStreamProbe probe;
    probe.length = length;
    probe.contentType = std::move(type);
    return probe;
}

TEST(EmbyLocalPlaybackCacheProbe, AcceptsOnlyPartialContentWithATotal) {
    LoopbackHTTPServer origin;
    struct Case {
        std::string path;
        int status;
        std::optional<std::string> contentRange, contentType;
        std::optional<EmbyStreamProbe> expected;
    } cases[] = {
        {"/whole", 200, std::nullopt, "video/mp4", std::nullopt},
        {"/unknown", 206, "bytes 0-0/*", "video/mp4", std::nullopt},
        {"/none", 206, std::nullopt, "video/mp4", std::nullopt},
        {"/zero", 206, "bytes 0-0/0", "video/mp4", std::nullopt},
        {"/one", 206, "bytes 0-0/1", "video/mp4", probeOf(1, "video/mp4")},
        {"/param", 206, "bytes 0-0/5000", "video/x-matroska; charset=binary", probeOf(5000, "video/x-matroska")},
        {"/notype", 206, "bytes 0-0/5000", std::nullopt, probeOf(5000, "application/octet-stream")},
    };
    for (const auto& c : cases) {
        origin.route(c.path, [c](const LoopbackRequest&) {
            LoopbackResponse r;
            r.status = c.status;
            r.body = c.status == 200 ? std::string(5000, 'x') : "x";
            if (c.contentRange) r.header("Content-Range", *c.contentRange);
            if (c.contentType) r.header("Content-Type", *c.contentType);
            return r;
        });
    }
    ScratchDirectory dir;
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    for (const auto& c : cases) {
        auto probe = platform::blockingWait(
            store->probeLength(*platform::URL::parse(origin.url(c.path)), {{"User-Agent", "V"}}, 5));
        if (probe) probe->entityTag.reset(), probe->lastModified.reset();
        EXPECT_EQ(probe, c.expected) << c.path;
    }
    auto sent = origin.requests().front();
    EXPECT_EQ(sent.header("Range"), "bytes=0-0");
    EXPECT_EQ(sent.header("Accept-Encoding"), "identity");
    EXPECT_EQ(sent.header("User-Agent"), "V");
}

TEST(EmbyLocalPlaybackCacheBlocks, LastBlockRequestAndLayout) {
    FakeMediaOrigin origin(10'000'000);
    ScratchDirectory dir;
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    auto entry = registerStream(*store, origin.url(), 512, {{"X-Emby-Token", "tok"}, {"X-Empty", ""}});
    ASSERT_TRUE(entry);
    auto file = platform::blockingWait(store->ensureBlock(1, entry));
    ASSERT_TRUE(file);
    EXPECT_EQ(fs::file_size(*file), 10'000'000u - B);
    EXPECT_EQ(file->filename(), entry->cacheKey + "_1.block");
    auto request = origin.server().requests().back();
    EXPECT_EQ(request.header("Range"), "bytes=8388608-9999999");
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    EXPECT_EQ(request.header("X-Emby-Token"), "tok");
    EXPECT_FALSE(request.header("X-Empty"));
    auto piece = platform::blockingWait(store->readBlockPiece(entry, 1, 100, 5'000'000));
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->size(), 10'000'000u - B - 100);  // never across the end of the block
    EXPECT_TRUE(matchesPattern(*piece, B + 100));
    EXPECT_FALSE(platform::blockingWait(store->ensureBlock(2, entry)));
    EXPECT_FALSE(platform::blockingWait(store->ensureBlock(-1, entry)));
    EXPECT_EQ(store->upstreamReadBytes(), 10'000'000 - B);
}

TEST(EmbyLocalPlaybackCacheBlocks, OneByteSecondBlockAndWrongSizeFileReplaced) {
    FakeMediaOrigin origin(static_cast<std::uint64_t>(B) + 1);
    ScratchDirectory dir;
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    auto entry = registerStream(*store, origin.url());
    ASSERT_TRUE(entry);
    auto blockFile = store->blockFileURL(entry->cacheKey, 1);
    std::ofstream(blockFile) << "torn";  // a file of the wrong size is not served
    auto piece = platform::blockingWait(store->readBlockPiece(entry, 1, 0, 10));
    ASSERT_TRUE(piece);
    ASSERT_EQ(piece->size(), 1u);
    EXPECT_TRUE(matchesPattern(*piece, B));
    EXPECT_EQ(fs::file_size(blockFile), 1u);
}

TEST(EmbyLocalPlaybackCacheBlocks, ConcurrentReadersShareOneDownload) {
    FakeMediaOrigin origin(3 * B);
    origin.delayBeforeHeadMs = 200;
    ScratchDirectory dir;
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    auto entry = registerStream(*store, origin.url());
    ASSERT_TRUE(entry);
    const auto before = origin.blockRequestCount();
    std::vector<std::optional<fs::path>> results(4);
    std::vector<std::thread> readers;
    for (auto& result : results)
        readers.emplace_back([&] { result = platform::blockingWait(store->ensureBlock(2, entry)); });
    for (auto& reader : readers) reader.join();
    for (auto& result : results) EXPECT_EQ(result, store->blockFileURL(entry->cacheKey, 2));
    EXPECT_EQ(origin.blockRequestCount() - before, 1u);
}

TEST(EmbyLocalPlaybackCacheBlocks, RefusedAnswersLeaveTheBlockAbsentAfterTwoAttempts) {
    for (int mode = 0; mode < 4; ++mode) {
        FakeMediaOrigin origin(2 * B);
        ScratchDirectory dir;
        auto store = EmbyLocalPlaybackCache::create(dir.path());
        auto entry = registerStream(*store, origin.url());
        ASSERT_TRUE(entry);
        const auto before = origin.blockRequestCount();
        if (mode == 0) origin.answerWhole = true;
        if (mode == 1) origin.answer416 = true;
        if (mode == 2) origin.dropMidBody = true;
        if (mode == 3) origin.changeFile();  // another version of the file: its blocks are refused
        EXPECT_FALSE(platform::blockingWait(store->ensureBlock(1, entry))) << mode;
        EXPECT_EQ(origin.blockRequestCount() - before, 2u) << mode;
        EXPECT_FALSE(fs::exists(store->blockFileURL(entry->cacheKey, 1))) << mode;
        for (const auto& file : fs::directory_iterator(dir.path())) EXPECT_NE(file.path().extension(), ".part");
    }
}

// An origin whose block answers stop after 1 MiB of body until the test opens the gate.
struct StallingOrigin {
    explicit StallingOrigin(std::uint64_t size) : content(LoopbackContent::generated(size)) {
        server.route("/Videos/1/stream", [this](const LoopbackRequest& request) {
            testing::LoopbackRangeOptions options;
            options.pieceSize = 64 * 1024;
            if (request.header("Range") != std::optional<std::string>("bytes=0-0")) {
                options.stallAfterBodyBytes = 1 << 20;
                options.stallGate = gate;
                options.stallLimit = std::chrono::seconds(20);
            }
            return LoopbackResponse::rangedContent(request, content, options);
        });
    }
    ~StallingOrigin() { gate->open(); }  // a stalled answer never outlives the test
    std::string url() const { return "http://127.1:" + std::to_string(server.port()) + "/Videos/1/stream"; }

    std::shared_ptr<const LoopbackContent> content;
    std::shared_ptr<testing::LoopbackGate> gate = std::make_shared<testing::LoopbackGate>();
    LoopbackHTTPServer server;
};

std::int64_t sizeOrZero(const fs::path& file) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

TEST(EmbyLocalPlaybackCacheBlocks, TheBodyGoesToThePartFileAsItArrives) {
    // Both ends of a download that is under way: it completes into the block, or clear() stops it.
    for (bool clearMidway : {false, true}) {
        StallingOrigin origin(2 * B);
        ScratchDirectory dir;
        auto store = EmbyLocalPlaybackCache::create(dir.path());
        auto entry = registerStream(*store, origin.url());
        ASSERT_TRUE(entry);
        const auto part = dir / (entry->cacheKey + "_0.part");
        const auto block = store->blockFileURL(entry->cacheKey, 0);
        std::optional<fs::path> result;
        std::thread reader([&] { result = platform::blockingWait(store->ensureBlock(0, entry)); });
        // Also when an assertion ends the case early: the download is let go and its thread joined
        // (a thread left joinable ends the program without the failure's message).
        const testing::AtScopeEnd ending([&] {
            origin.gate->open();
            if (reader.joinable()) reader.join();
        });
        // The first MiB is on disk while the rest has not been sent: nothing waits in memory for
        // the whole block, and the block's name does not exist yet.
        ASSERT_TRUE(eventually([&] { return sizeOrZero(part) == (1 << 20); })) << clearMidway;
        EXPECT_FALSE(fs::exists(block));
        if (clearMidway) {
            store->clear();
        } else {
            origin.gate->open();
        }
        reader.join();
        EXPECT_FALSE(fs::exists(part)) << clearMidway;
        if (clearMidway) {
            EXPECT_FALSE(result);
            EXPECT_FALSE(fs::exists(block));
            continue;
        }
        ASSERT_EQ(result, block);
        auto bytes = platform::blockingWait(store->readBlockPiece(entry, 0, 0, B));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), static_cast<std::size_t>(B));
        EXPECT_TRUE(matchesPattern(*bytes, 0));
        EXPECT_EQ(store->upstreamReadBytes(), B);
    }
}

TEST(EmbyLocalPlaybackCacheBlocks, AnswersOfAnotherRangeOrALongerBodyAreRefused) {
    // 206 answers with the right total but not the block asked for: the range shifted by one
    // byte, or a body longer than the range it names.
    const std::int64_t length = 2 * B;
    auto content = LoopbackContent::generated(static_cast<std::uint64_t>(length));
    for (int mode = 0; mode < 2; ++mode) {
        LoopbackHTTPServer server;
        server.route("/Videos/1/stream", [&, mode](const LoopbackRequest& request) {
            if (request.header("Range") == std::optional<std::string>("bytes=0-0"))
                return LoopbackResponse::rangedContent(request, content);
            const std::int64_t first = B, last = 2 * B - 1;
            const std::int64_t shift = mode == 0 ? 1 : 0;
            LoopbackResponse r;
            r.status = 206;
            r.header("Content-Range", "bytes " + std::to_string(first - shift) + "-" + std::to_string(last - shift) +
                                          "/" + std::to_string(length));
            r.body = content->slice(static_cast<std::uint64_t>(first - shift), static_cast<std::size_t>(B));
            if (mode == 1) r.body += std::string(100, 'x');
            return r;
        });
        ScratchDirectory dir;
        auto store = EmbyLocalPlaybackCache::create(dir.path());
        auto entry = registerStream(*store, "http://127.1:" + std::to_string(server.port()) + "/Videos/1/stream");
        ASSERT_TRUE(entry);
        EXPECT_FALSE(platform::blockingWait(store->ensureBlock(1, entry))) << mode;
        EXPECT_EQ(server.requests().size(), 3u) << mode;  // the probe and two attempts
        EXPECT_FALSE(fs::exists(store->blockFileURL(entry->cacheKey, 1))) << mode;
        for (const auto& file : fs::directory_iterator(dir.path())) EXPECT_NE(file.path().extension(), ".part");
    }
}

TEST(EmbyLocalPlaybackCacheFiles, LeftoversClearAndInventory) {
    ScratchDirectory dir;
    placeBlockFile(dir / "k_0.part", 100);
    std::ofstream(dir / "notes.txt") << "keep";
    placeBlockFile(dir / "k_0.block", B);
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    EXPECT_FALSE(fs::exists(dir / "k_0.part"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_EQ(store->blockFileInventory(), B);

    FakeMediaOrigin origin(2 * B);
    auto entry = registerStream(*store, origin.url(), 1024);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(platform::blockingWait(store->ensureBlock(0, entry)));
    const auto port = store->listenerPort();
    store->clear();
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_FALSE(store->entry(entry->cacheKey));
    EXPECT_EQ(store->upstreamReadBytes(), 0);
    EXPECT_EQ(store->cacheReadBytes(), 0);
    EXPECT_EQ(store->cacheCapacityBytes(), 1024 * 1'048'576);
    EXPECT_EQ(store->listenerPort(), port);
}

TEST(EmbyLocalPlaybackCacheFiles, TrimDeletesTheLeastRecentlyUsedOlderBlockOnly) {
    ScratchDirectory dir;
    for (int n = 0; n < 32; ++n) placeBlockFile(dir / ("old_" + std::to_string(n) + ".block"), B, 1000 - n);
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    FakeMediaOrigin origin(2 * B);
    auto entry = registerStream(*store, origin.url(), 256);
    ASSERT_TRUE(entry);
    EXPECT_EQ(store->cacheCapacityBytes(), 268'435'456);
    auto file = platform::blockingWait(store->ensureBlock(0, entry));
    ASSERT_TRUE(file);
    EXPECT_TRUE(fs::exists(*file));
    EXPECT_FALSE(fs::exists(dir / "old_0.block"));  // the oldest
    for (int n = 1; n < 32; ++n) EXPECT_TRUE(fs::exists(dir / ("old_" + std::to_string(n) + ".block"))) << n;
}

TEST(EmbyLocalPlaybackCacheFiles, RegistrationFindsCompleteBlocksOfAnEarlierRun) {
    FakeMediaOrigin origin(6 * B + 10);
    ScratchDirectory dir;
    const auto key = EmbyLocalPlaybackCache::stableCacheKey(origin.url()) + "_" + std::to_string(6 * B + 10);
    for (int n : {0, 1, 5}) placeBlockFile(dir / (key + "_" + std::to_string(n) + ".block"), B);
    placeBlockFile(dir / (key + "_2.block"), 100);  // wrong size
    placeBlockFile(dir / (key + "_6.block"), 10);   // the short last block
    placeBlockFile(dir / (key + "_7.block"), B);    // beyond the stream
    placeBlockFile(dir / (key + "_x.block"), B);
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    auto entry = registerStream(*store, origin.url());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->cachedBlocks, (std::set<std::int64_t>{0, 1, 5, 6}));
    // Another registration of the same stream with another play session keeps key and blocks.
    auto again = registerStream(*store, origin.url("?api_key=secret&PlaySessionId=two"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->cacheKey, entry->cacheKey);
    EXPECT_NE(again, entry);
    EXPECT_EQ(store->entry(key), again);
    EXPECT_NE(again->originURL.absoluteString().find("PlaySessionId=two"), std::string::npos);
}

// The gateway's addresses are told from another program's loopback server by the process's secret
// alone: the player hands the member's credentials to those and to no other loopback address.
TEST(EmbyLocalPlaybackCacheGateway, ItsAddressesCarryTheProcessSecret) {
    FakeMediaOrigin origin(B);
    ScratchDirectory dir;
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    auto registered = platform::blockingWait(store->gatewayURL(sourceFor(origin.url()), EmbyMediaItem{}, 512, {}, 5));
    ASSERT_NE(registered.url, origin.url());
    const auto gateway = *platform::URL::parse(registered.url);
    EXPECT_TRUE(EmbyLocalPlaybackCache::isGatewayAddress(gateway)) << registered.url;
    const std::string path = gateway.path();  // "/media/<secret>/<key>"
    ASSERT_TRUE(path.starts_with("/media/")) << path;
    const std::string secret = path.substr(7, path.find('/', 7) - 7);
    const std::string port = std::to_string(*gateway.port());
    for (const std::string& other : {origin.url(), "http://127.0.0.1:" + port + "/media/" + keyOf(registered),
                                     "http://127.0.0.1:" + port + "/media/token=0123/" + keyOf(registered),
                                     "http://localhost:" + port + "/media/" + secret + "/" + keyOf(registered),
                                     "https://127.0.0.1:" + port + "/media/" + secret + "/" + keyOf(registered),
                                     "http://127.0.0.1:" + port + "/other/" + secret + "/" + keyOf(registered)}) {
        EXPECT_FALSE(EmbyLocalPlaybackCache::isGatewayAddress(*platform::URL::parse(other))) << other;
    }
}

TEST(EmbyLocalPlaybackCacheReadAhead, JumpsEvictBehindTheNewPosition) {
    FakeMediaOrigin origin(50 * B);
    ScratchDirectory dir;
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    auto entry = registerStream(*store, origin.url());
    ASSERT_TRUE(entry);
    auto present = [&] {
        std::set<std::int64_t> blocks;
        for (int n = 0; n < 50; ++n) {
            if (fs::exists(store->blockFileURL(entry->cacheKey, n))) blocks.insert(n);
        }
        return blocks;
    };
    for (int n = 0; n < 45; ++n) placeBlockFile(store->blockFileURL(entry->cacheKey, n), B);
    EXPECT_EQ(store->noteRequestedBlock(10, entry), 0);  // a first request is never a jump
    EXPECT_EQ(store->noteRequestedBlock(12, entry), 0);
    EXPECT_EQ(present().size(), 45u);
    EXPECT_EQ(store->noteRequestedBlock(40, entry), 1);
    EXPECT_EQ(*present().begin(), 39);
    for (int n = 0; n < 39; ++n) placeBlockFile(store->blockFileURL(entry->cacheKey, n), B);
    EXPECT_EQ(store->noteRequestedBlock(5, entry), 2);
    EXPECT_EQ(*present().begin(), 4);
    EXPECT_EQ(store->noteRequestedBlock(1, entry), 3);  // bound -1: nothing deleted
    EXPECT_EQ(*present().begin(), 4);
}

TEST(EmbyLocalPlaybackCacheReadAhead, WarmUpBudgets) {
    struct Case {
        std::optional<std::int64_t> budgetMB;
        std::int64_t lastBlock;
    } cases[] = {{8, 0}, {4, 0}, {128, 15}};
    for (const auto& c : cases) {
        FakeMediaOrigin origin(20 * B);
        ScratchDirectory dir;
        auto store = EmbyLocalPlaybackCache::create(dir.path());
        auto registered = platform::blockingWait(
            store->gatewayURL(sourceFor(origin.url()), EmbyMediaItem{}, 512, {}, 5));
        auto entry = store->entry(keyOf(registered));
        ASSERT_TRUE(entry);
        store->prefetch(*platform::URL::parse(registered.url), c.budgetMB);
        // 128 MiB of blocks: slow under ThreadSanitizer, so a generous wait.
        ASSERT_TRUE(eventually([&] { return fs::exists(store->blockFileURL(entry->cacheKey, c.lastBlock)); },
                               std::chrono::seconds(90)));
        EXPECT_TRUE(testing::stillTrueAfter(
            [&] { return origin.blockRequestCount() == static_cast<std::size_t>(c.lastBlock + 1); },
            std::chrono::milliseconds(200)))
            << c.lastBlock;
    }
}

TEST(EmbyLocalPlaybackCacheReadAhead, BufferedRangesOfStoredBlocks) {
    FakeMediaOrigin origin(104'857'600);
    ScratchDirectory dir;
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    const auto key = EmbyLocalPlaybackCache::stableCacheKey(origin.url()) + "_104857600";
    for (int n : {0, 1, 2, 5}) placeBlockFile(dir / (key + "_" + std::to_string(n) + ".block"), B);
    auto registered = platform::blockingWait(store->gatewayURL(sourceFor(origin.url()), EmbyMediaItem{}, 512, {}, 5));
    auto url = platform::URL::parse(registered.url);
    auto close = [](const std::vector<EmbyBufferedRange>& got, const std::vector<EmbyBufferedRange>& want) {
        if (got.size() != want.size()) return false;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (std::abs(got[i].lower - want[i].lower) > 1e-9 || std::abs(got[i].upper - want[i].upper) > 1e-9)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(close(store->cachedSegments(url, 0.5, false), {{0, 0.24}, {0.4, 0.48}}));
    store->entry(key)->lastRequestedBlock = 1;  // as a reader at block 1 leaves it
    EXPECT_TRUE(close(store->cachedSegments(url, 0.1, false), {{0.1, 0.26}, {0.4, 0.48}}));
    EXPECT_TRUE(close(store->cachedSegments(url, 0.1, true), {{0, 0.24}, {0.4, 0.48}}));
    EXPECT_TRUE(store
                    ->cachedSegments(platform::URL::parse("http://localhost:" + std::to_string(url->port().value()) +
                                                          "/media/" + key),
                                     0.1, false)
                    .empty());
    EXPECT_TRUE(store->cachedSegments(std::nullopt, 0.1, false).empty());
    store->clear();
    EXPECT_TRUE(store->cachedSegments(url, 0.1, false).empty());
}

// A stream registered with the gateway, with its request target.
struct GatewayStream {
    GatewayStream(EmbyLocalPlaybackCache& store, const std::string& originURL)
        : gatewayURL(*platform::URL::parse(
              platform::blockingWait(store.gatewayURL(sourceFor(originURL), EmbyMediaItem{}, 512, {}, 5)).url)) {
        key = gatewayURL.lastPathComponent();
        path = gatewayURL.path();
        port = static_cast<std::uint16_t>(gatewayURL.port().value_or(0));
        entry = store.entry(key);
    }
    std::string request(std::int64_t from) const {
        return "GET " + path + " HTTP/1.1\r\nRange: bytes=" + std::to_string(from) + "-\r\n\r\n";
    }
    platform::URL gatewayURL;
    std::string key, path;
    std::uint16_t port = 0;
    std::shared_ptr<EmbyLocalPlaybackCache::CacheEntry> entry;
};

// The read-ahead's generation and block of an entry while gateway threads run. The store's lock
// guards them: the calls before and after take it, so the read is ordered with the store's own
// updates (none is due at the moments the tests read).
struct ReadAheadPosition {
    std::int64_t generation = 0;
    std::optional<std::int64_t> block;
    bool operator==(const ReadAheadPosition&) const = default;
};
ReadAheadPosition readAheadOf(const EmbyLocalPlaybackCache& store, const EmbyLocalPlaybackCache::CacheEntry& entry) {
    (void)store.cacheReadBytes();
    ReadAheadPosition position{entry.generation, entry.lastRequestedBlock};
    (void)store.cacheReadBytes();
    return position;
}

std::set<std::int64_t> storedBlocks(const EmbyLocalPlaybackCache& store, const std::string& key, std::int64_t count) {
    std::set<std::int64_t> blocks;
    for (std::int64_t n = 0; n < count; ++n) {
        if (fs::exists(store.blockFileURL(key, n))) blocks.insert(n);
    }
    return blocks;
}

// Reads a client's answer to its end: `bytes` of the stream's content from where it asked.
::testing::AssertionResult readsWhole(testing::PacedClient& client, std::int64_t bytes) {
    if (!client.readToEnd()) return ::testing::AssertionFailure() << "the answer did not end";
    if (client.bodyBytes() != static_cast<std::uint64_t>(bytes))
        return ::testing::AssertionFailure() << client.bodyBytes() << " bytes, not " << bytes;
    if (!client.bodyMatches()) return ::testing::AssertionFailure() << "the bytes are not the stream's";
    return ::testing::AssertionSuccess();
}

// Eight blocks through the gateway from an origin whose block answers stop after their first MiB
// until its gate opens.
struct StalledStream {
    StallingOrigin origin{8 * B};
    ScratchDirectory dir;
    std::shared_ptr<EmbyLocalPlaybackCache> store = EmbyLocalPlaybackCache::create(dir.path());
    GatewayStream stream{*store, origin.url()};
    // The file a block is downloaded into.
    fs::path partOf(int n) { return dir / (stream.key + "_" + std::to_string(n) + ".part"); }
    // How many requests the origin had for block `n`, whole.
    std::size_t asked(std::int64_t n) {
        const auto range = "bytes=" + std::to_string(n * B) + "-" + std::to_string((n + 1) * B - 1);
        std::size_t count = 0;
        for (const auto& request : origin.server.requests()) count += request.header("Range") == range;
        return count;
    }
};

TEST(EmbyLocalPlaybackCacheReaders, TwoReadersAtDistantOffsetsKeepTheirBlocksAndTheReadAhead) {
    FakeMediaOrigin origin(8 * B);
    ScratchDirectory dir;
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    GatewayStream stream(*store, origin.url());
    ASSERT_TRUE(stream.entry);
    const std::set<std::int64_t> all{0, 1, 2, 3, 4, 5, 6, 7};
    // A reads the stream from its start, slowly: it is inside block 0, and the read-ahead of its
    // request fetches every block.
    testing::PacedClient a(stream.port, stream.request(0), 0);
    ASSERT_TRUE(a.readBody(1 << 20));
    ASSERT_TRUE(eventually([&] { return storedBlocks(*store, stream.key, 8) == all; }, std::chrono::seconds(60)));
    // B reads from block 5 while A is inside block 0: a second reader, not a seek. Nothing is
    // deleted, and the read-ahead still belongs to A's request (generation and block unchanged).
    testing::PacedClient b(stream.port, stream.request(5 * B + 100), 5 * B + 100);
    ASSERT_TRUE(b.readBody(1 << 20));
    EXPECT_EQ(storedBlocks(*store, stream.key, 8), all);
    EXPECT_EQ(store->cachedSegments(stream.gatewayURL, 0.25, false), (std::vector<EmbyBufferedRange>{{0.25, 1.0}}));
    EXPECT_EQ(readAheadOf(*store, *stream.entry), (ReadAheadPosition{0, 0}));
    // A reads on to the end, passing B: the blocks behind both readers go, B's stay. (The
    // gateway may have sent B up to one block beyond what B has taken, into the sockets' buffers:
    // B then counts as a reader of block 6, and block 4 may go too.) A block goes once the gateway
    // has moved its reader past it, which may come after A has taken the block's last bytes.
    ASSERT_TRUE(readsWhole(a, 8 * B));
    std::set<std::int64_t> left;
    EXPECT_TRUE(eventually([&] {
        left = storedBlocks(*store, stream.key, 8);
        return left == (std::set<std::int64_t>{4, 5, 6, 7}) || left == (std::set<std::int64_t>{5, 6, 7});
    })) << ::testing::PrintToString(left);
    // B reads on to the end; then it alone decides again what goes.
    ASSERT_TRUE(readsWhole(b, 3 * B - 100));
    EXPECT_TRUE(eventually([&] { return storedBlocks(*store, stream.key, 8) == std::set<std::int64_t>{7}; }));
    // Every block came from the origin once: neither reader lost a block it still needed.
    EXPECT_EQ(origin.blockRequestCount(), 8u);
}

TEST(EmbyLocalPlaybackCacheReaders, TheMainReaderTakesOverTheReadAheadWhenAProbeOfTheEndIsDone) {
    // The engine probes the last bytes of a stream and starts reading it from its start while the
    // probe is under way.
    StalledStream stalled;
    auto& [origin, dir, store, stream] = stalled;
    ASSERT_TRUE(stream.entry);
    testing::PacedClient probe(stream.port, "GET " + stream.path + " HTTP/1.1\r\nRange: bytes=-65536\r\n\r\n",
                               8 * B - 65536);
    ASSERT_TRUE(probe.readHead());
    ASSERT_TRUE(eventually([&] { return sizeOrZero(stalled.partOf(7)) == (1 << 20); }));
    testing::PacedClient main(stream.port, stream.request(0), 0);
    ASSERT_TRUE(main.readHead());
    ASSERT_TRUE(eventually([&] { return sizeOrZero(stalled.partOf(0)) == (1 << 20); }));
    // Beside the probe, the main reader moved nothing.
    EXPECT_TRUE(store->cachedSegments(stream.gatewayURL, 0, false).empty());
    EXPECT_EQ(readAheadOf(*store, *stream.entry), (ReadAheadPosition{0, 7}));
    origin.gate->open();
    ASSERT_TRUE(readsWhole(probe, 65536));
    // The probe has its whole range: the read-ahead follows the main reader, which has not read on,
    // and fetches the blocks after the one it is in.
    const std::set<std::int64_t> all{0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(eventually([&] { return storedBlocks(*store, stream.key, 8) == all; }, std::chrono::seconds(60)));
    EXPECT_FALSE(store->cachedSegments(stream.gatewayURL, 0, false).empty());
    const auto followed = readAheadOf(*store, *stream.entry);
    EXPECT_EQ(followed.generation, 1);
    EXPECT_LE(followed.block.value_or(-1), 1);  // its block (the sockets' buffers may hold block 0)
    ASSERT_TRUE(readsWhole(main, 8 * B));
    EXPECT_EQ(origin.server.requests().size(), 9u);  // the length probe and each block once
}

// Whether a file holds the generated content of the stream from `offset`, `length` bytes.
bool fileMatches(const fs::path& file, std::int64_t offset, std::int64_t length) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::int64_t at = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (LoopbackContent::firstDifference(static_cast<std::uint64_t>(offset + at), buffer.data(), n)) return false;
        at += static_cast<std::int64_t>(n);
    }
    return at == length;
}

TEST(EmbyLocalPlaybackCacheReaders, ARegistrationAgainKeepsTheReadersOfTheStream) {
    // A route switch registers the playing stream again while the active engine reads it; the
    // candidate engine then reads it through the new registration.
    ASSERT_TRUE(testing::programAvailable("curl"));
    FakeMediaOrigin origin(6 * B);
    ScratchDirectory dir;
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    GatewayStream first(*store, origin.url());
    ASSERT_TRUE(first.entry);
    testing::PacedClient active(first.port, first.request(0), 0);
    ASSERT_TRUE(active.readBody(1 << 20));
    const std::set<std::int64_t> all{0, 1, 2, 3, 4, 5};
    ASSERT_TRUE(eventually([&] { return storedBlocks(*store, first.key, 6) == all; }, std::chrono::seconds(60)));
    GatewayStream again(*store, origin.url("?api_key=secret&PlaySessionId=two"));
    ASSERT_NE(again.entry, first.entry);
    ASSERT_EQ(again.key, first.key);
    // The candidate reads blocks 3 to 5 whole: what it passes stays, the active reader needs it.
    ScratchDirectory out;
    auto copy = testing::runProcess({"curl", "-sf", "-r", std::to_string(3 * B) + "-", "-o", (out / "tail").string(),
                                     again.gatewayURL.absoluteString()});
    ASSERT_EQ(copy.exitCode, 0);
    EXPECT_TRUE(fileMatches(out / "tail", 3 * B, 3 * B));
    EXPECT_EQ(storedBlocks(*store, first.key, 6), all);
    ASSERT_TRUE(readsWhole(active, 6 * B));
    EXPECT_EQ(origin.blockRequestCount(), 6u);
}

TEST(EmbyLocalPlaybackCacheReaders, AReaderWhoseClientHungUpIsGoneSoAFarRequestIsASeek) {
    StalledStream stalled;
    auto& [origin, dir, store, stream] = stalled;
    ASSERT_TRUE(stream.entry);
    // A asks from block 1; the gateway waits for that block, whose download stalls.
    testing::PacedClient a(stream.port, stream.request(B), B);
    ASSERT_TRUE(a.readHead());
    ASSERT_TRUE(eventually([&] { return sizeOrZero(stalled.partOf(1)) == (1 << 20); }));
    // A drops its connection, as the engine does before it asks at the place it seeks to; the
    // gateway's thread of A is still waiting for the block and has not noticed.
    a.hangUp();
    testing::PacedClient b(stream.port, stream.request(5 * B), 5 * B);
    ASSERT_TRUE(b.readHead());
    ASSERT_TRUE(eventually([&] { return sizeOrZero(stalled.partOf(5)) == (1 << 20); }));
    // B's request is a seek: a new generation whose read-ahead starts at block 5.
    EXPECT_EQ(store->cachedSegments(stream.gatewayURL, 0, false), std::vector<EmbyBufferedRange>{});
    EXPECT_EQ(readAheadOf(*store, *stream.entry), (ReadAheadPosition{1, 5}));
    origin.gate->open();
    ASSERT_TRUE(readsWhole(b, 3 * B));
}

TEST(EmbyLocalPlaybackCacheReaders, TheNextBlockIsRequestedBesideTheOneABodyIsWaitingFor) {
    // Every block's answer stops after its first MiB until the gate opens. A body that waits for
    // block 0 has the read-ahead's next block under way beside it, and no more than that one.
    StalledStream stalled;
    auto& [origin, dir, store, stream] = stalled;
    ASSERT_TRUE(stream.entry);
    testing::PacedClient reader(stream.port, stream.request(0), 0);
    ASSERT_TRUE(reader.readHead());
    ASSERT_TRUE(eventually([&] { return sizeOrZero(stalled.partOf(0)) == (1 << 20); }));
    ASSERT_TRUE(eventually([&] { return sizeOrZero(stalled.partOf(1)) == (1 << 20); }));
    EXPECT_EQ(stalled.asked(2), 0u);
    // A second reader beside it, far ahead, waits for its own block alone: the read-ahead is not
    // its own.
    testing::PacedClient beside(stream.port, stream.request(5 * B), 5 * B);
    ASSERT_TRUE(beside.readHead());
    ASSERT_TRUE(eventually([&] { return sizeOrZero(stalled.partOf(5)) == (1 << 20); }));
    EXPECT_EQ(stalled.asked(6), 0u);
    EXPECT_EQ(stalled.asked(2), 0u);
    origin.gate->open();
    ASSERT_TRUE(readsWhole(beside, 3 * B));
    ASSERT_TRUE(readsWhole(reader, 8 * B));
    for (std::int64_t n = 0; n < 8; ++n) EXPECT_EQ(stalled.asked(n), 1u) << n;  // each block once
}

TEST(EmbyLocalPlaybackCacheReadAhead, TheWalkHasTheNextBlocksDownloadUnderWayBesideTheOneItWaitsFor) {
    // Every block's answer stops after its first MiB until the gate opens. A warm-up of three
    // blocks with no reader: block 1's request goes out while block 0 is still coming, block 2's
    // only once block 0 has ended, and each block of the window is asked for once.
    StalledStream stalled;
    auto& [origin, dir, store, stream] = stalled;
    ASSERT_TRUE(stream.entry);
    store->prefetch(stream.gatewayURL, 24);
    ASSERT_TRUE(eventually([&] { return sizeOrZero(stalled.partOf(0)) == (1 << 20); }));
    ASSERT_TRUE(eventually([&] { return sizeOrZero(stalled.partOf(1)) == (1 << 20); }));
    EXPECT_EQ(stalled.asked(2), 0u);
    origin.gate->open();
    const std::set<std::int64_t> window{0, 1, 2};
    ASSERT_TRUE(eventually([&] { return storedBlocks(*store, stream.key, 8) == window; }, std::chrono::seconds(60)));
    EXPECT_TRUE(testing::stillTrueAfter([&] { return stalled.asked(3) == 0; }, std::chrono::milliseconds(200)));
    for (std::int64_t n = 0; n < 3; ++n) EXPECT_EQ(stalled.asked(n), 1u) << n;
}

TEST(EmbyLocalPlaybackCacheGatewayURL, IneligibleSourcesStayUnchangedAndStartNoListener) {
    FakeMediaOrigin origin(1000);
    ScratchDirectory dir;
    auto store = EmbyLocalPlaybackCache::create(dir.path());
    struct Case {
        std::string url, container;
        bool discIndex = false;
        std::string itemContainer, itemPath;
    } cases[] = {
        {origin.url(), "hls", false, "", ""},
        {origin.address("/Videos/1/main.m3u8?api_key=a"), "ts", false, "", ""},
        {origin.address("/v1/disc-stream"), "mkv", false, "", ""},
        {origin.url(), "mkv", true, "", ""},
        {origin.url(), "mkv", false, "ISO", ""},
        {origin.url(), "mkv", false, "", "/media/Film.ISO"},
        {"ftp://emby.example/Videos/1/stream", "mkv", false, "", ""},
        {"http://localhost:1/Videos/1/stream", "mkv", false, "", ""},
    };
    for (const auto& c : cases) {
        auto source = sourceFor(c.url);
        source.container = c.container;
        if (c.discIndex) source.discIndex = EmbyDiscIndex{};
        EmbyMediaItem item;
        item.container = c.itemContainer;
        item.path = c.itemPath;
        EXPECT_EQ(platform::blockingWait(store->gatewayURL(source, item, 512, {}, 5)), source) << c.url;
    }
    origin.answerWhole = true;  // a probe answered with 200
    auto source = sourceFor(origin.url());
    EXPECT_EQ(platform::blockingWait(store->gatewayURL(source, EmbyMediaItem{}, 512, {}, 5)), source);
    EXPECT_EQ(store->listenerPort(), 0);
    EXPECT_EQ(origin.server().requestCount(), 1u);  // only the refused probe reached the origin
}

}  // namespace
}  // namespace varnu
