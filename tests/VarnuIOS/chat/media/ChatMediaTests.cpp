// Chat media: decoding ffmpeg-made pictures (stills, animations with their own delays, caps,
// corrupted bytes), thumbnails and JPEG, the guarded download (status, type, size caps,
// redirects) and the cache (shared loads, the uploaded-image hour, the disk copy across launches,
// the disk's size and age bounds, file modes).
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/URLError.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/chat/media/ChatDecodedMedia.h"
#include "VarnuIOS/chat/media/ChatImageCodec.h"
#include "VarnuIOS/chat/media/ChatMediaCache.h"
#include "VarnuIOS/chat/media/ChatMediaTransfer.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/RunTask.h"

namespace chat_media_tests {

using namespace varnu;
using namespace varnu::testing;

namespace {

platform::Data bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return platform::Data(std::istreambuf_iterator<char>(in), {});
}

platform::Data animatedGIF() {
    return bytesOf(MediaFixtures::make("chat-75-frames.gif", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=20", "-frames:v", "75"}));
}
platform::Data fastGIF() {
    return bytesOf(MediaFixtures::make("chat-fast.gif", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=100", "-frames:v", "3"}));
}
platform::Data stillGIF() {
    return bytesOf(MediaFixtures::make("chat-one-frame.gif", {"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1"}));
}
platform::Data widePNG() {
    return bytesOf(MediaFixtures::make("chat-wide.png", {"-f", "lavfi", "-i", "testsrc=size=2000x1000", "-frames:v", "1"}));
}
platform::Data animatedPNG() {
    return bytesOf(MediaFixtures::make("chat-animated.png", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                                                             "-frames:v", "5", "-plays", "0", "-f", "apng"}));
}
// Five frames of 0.25 s each (4 frames a second).
platform::Data slowAnimatedPNG() {
    return bytesOf(MediaFixtures::make("chat-slow-animated.png", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=4",
                                                                  "-frames:v", "5", "-plays", "0", "-f", "apng"}));
}
// An animated WebP: 6 frames of 0.2 s on a 300 × 200 canvas (FFmpeg 5.1 cannot decode it).
platform::Data animatedWebP() {
    return bytesOf(
        MediaFixtures::make("chat-animated.webp", {"-f", "lavfi", "-i", "testsrc=size=300x200:rate=5", "-frames:v", "6",
                                                   "-c:v", "libwebp_anim", "-loop", "0", "-f", "webp"}));
}
platform::Data photoJPEG() {
    return bytesOf(MediaFixtures::make("chat-photo.jpg", {"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1"}));
}

// A PNG head that declares `width` × `height` with a tiny data chunk: nothing to decode honestly.
platform::Data declaredPNG(std::uint32_t width, std::uint32_t height) {
    platform::Data png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    for (std::uint8_t b : {8, 6, 0, 0, 0, 0, 0, 0, 0}) png.push_back(b);  // depth, colour type, ..., a CRC
    for (int b : std::initializer_list<int>{0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x9c, 0, 0, 0, 0}) png.push_back(static_cast<std::uint8_t>(b));
    return png;
}

// The animated PNG with one more chunk (a private, ancillary one) before its first frame that
// declares `declared` bytes but holds 64 and a CRC: a length FFmpeg's APNG reader would allocate
// before reading.
platform::Data overdeclaredAPNG(std::uint32_t declared) {
    platform::Data png = animatedPNG();
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                     (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
        const bool actl = std::equal(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                     png.begin() + static_cast<std::ptrdiff_t>(at + 8), "acTL");
        at += 12 + length;
        if (actl) break;
    }
    platform::Data chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(declared >> shift));
    for (char c : std::string_view("vaRn")) chunk.push_back(static_cast<std::uint8_t>(c));
    chunk.insert(chunk.end(), 64, 'x');
    chunk.insert(chunk.end(), 4, 0);
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
    return png;
}

// A GIF of `frames` frames, each one white pixel at the corner of a `width` × `height` canvas:
// some 23 bytes a frame, whatever the canvas.
platform::Data cornerPixelGIF(std::uint16_t width, std::uint16_t height, int frames) {
    platform::Data gif;
    auto put = [&gif](std::initializer_list<int> bytes) {
        for (int b : bytes) gif.push_back(static_cast<std::uint8_t>(b));
    };
    put({'G', 'I', 'F', '8', '9', 'a', width & 0xff, width >> 8, height & 0xff, height >> 8, 0x80, 0, 0});
    put({0, 0, 0, 255, 255, 255});  // a table of two colours
    for (int i = 0; i < frames; ++i) {
        put({0x21, 0xf9, 4, 0, 10, 0, 0, 0});    // 0.1 s
        put({0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0});  // a 1 × 1 image at 0,0
        put({2, 2, 0x44, 0x01, 0});              // its codes: clear, colour 0, end
    }
    put({0x3b});
    return gif;
}

// The peak of this process's address space (VmPeak), in KiB.
std::int64_t peakVirtualKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmPeak:", 0) == 0) return std::stoll(line.substr(7));
    }
    return -1;
}

}  // namespace

TEST(ChatDecodedMediaTests, StillsAndAnimationsDecodeAtTheirSizes) {
    auto animation = ChatDecodedMedia::decode(animatedGIF());
    ASSERT_EQ(animation->frames().size(), 60u);  // 75 in the file
    EXPECT_EQ(animation->frames()[0]->pixelWidth, 256);
    EXPECT_EQ(animation->frames()[0]->pixelHeight, 192);
    EXPECT_EQ(animation->frames()[0]->mimeType, "image/png");  // what the window shows
    EXPECT_DOUBLE_EQ(animation->delays()[0], 0.05);
    EXPECT_EQ(animation->cost(), 60u * 256 * 192 * 4);

    auto still = ChatDecodedMedia::decode(widePNG());
    ASSERT_EQ(still->frames().size(), 1u);
    EXPECT_EQ(still->frames()[0]->pixelWidth, 1280);
    EXPECT_EQ(still->frames()[0]->pixelHeight, 640);
    EXPECT_DOUBLE_EQ(still->delays()[0], 0.1);

    auto oneFrameGIF = ChatDecodedMedia::decode(stillGIF());
    EXPECT_EQ(oneFrameGIF->frames()[0]->pixelWidth, 320);  // a still: up to 1280, never enlarged

    auto fast = ChatDecodedMedia::decode(fastGIF());
    EXPECT_DOUBLE_EQ(fast->delays()[0], 0.02);  // 0.01 s in the file

    auto apng = ChatDecodedMedia::decode(animatedPNG());
    ASSERT_EQ(apng->frames().size(), 5u);
    EXPECT_EQ(apng->frames()[0]->pixelWidth, 160);

    auto photo = ChatDecodedMedia::decode(photoJPEG());
    EXPECT_EQ(photo->frames()[0]->pixelWidth, 640);
    EXPECT_EQ(photo->cost(), 640u * 480 * 4);
}

TEST(ChatDecodedMediaTests, AnimationsKeepTheirOwnFrameDelays) {
    // Animated PNG and WebP play at their own pace, as GIFs do, not at a fixed tenth of a second.
    auto apng = ChatDecodedMedia::decode(slowAnimatedPNG());
    ASSERT_EQ(apng->delays().size(), 5u);
    for (double delay : apng->delays()) EXPECT_NEAR(delay, 0.25, 1e-6);

    auto webp = ChatDecodedMedia::decode(animatedWebP());
    ASSERT_EQ(webp->frames().size(), 6u);
    EXPECT_EQ(webp->frames()[0]->pixelWidth, 256);  // an animation: up to 256 on the longer side
    EXPECT_EQ(webp->frames()[0]->pixelHeight, 171);
    for (double delay : webp->delays()) EXPECT_NEAR(delay, 0.2, 1e-6);
    EXPECT_NE(webp->frames()[0]->bytes, webp->frames()[3]->bytes);  // frames that differ

    // A canvas declaring more pixels than the cap is refused before libwebp allocates it.
    platform::Data huge = animatedWebP();
    huge[24] = huge[25] = huge[26] = 0xff;  // canvas width 16,777,216
    huge[27] = huge[28] = huge[29] = 0xff;
    EXPECT_THROW(ChatDecodedMedia::decode(huge), platform::URLError);
}

TEST(ChatImageCodecTests, ThumbnailsAndJPEG) {
    ChatImageLimits photoLimits;
    photoLimits.maximumBytes = 40u << 20;
    auto wide = decodeChatImageThumbnail(widePNG(), 1280, photoLimits);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 1280);
    EXPECT_EQ(wide->height, 640);
    auto small = decodeChatImageThumbnail(photoJPEG(), 2560, photoLimits);  // never enlarged
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 640);
    auto first = decodeChatImageThumbnail(animatedGIF(), 1280, photoLimits);  // the first frame of an animation
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 320);

    const platform::Data jpeg = encodeChatImageJPEG(*small, 0.88);
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(jpeg[0], 0xff);
    EXPECT_EQ(jpeg[1], 0xd8);
    auto back = decodeChatImageThumbnail(jpeg, 2560, photoLimits);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 640);
    EXPECT_EQ(back->height, 480);
    EXPECT_LT(encodeChatImageJPEG(*small, 0.3).size(), jpeg.size());
    EXPECT_FALSE(encodeChatImagePNG(*small).empty());
}

TEST(ChatDecodedMediaTests, CapsAreCheckedBeforeAnythingIsDecoded) {
    auto refused = [](const platform::Data& bytes) {
        try {
            ChatDecodedMedia::decode(bytes);
        } catch (const platform::URLError& error) {
            return error.code() == platform::URLError::cannotDecodeContentData;
        }
        return false;
    };
    EXPECT_TRUE(refused(platform::Data(4 * 1024 * 1024 + 1, 0x47)));
    EXPECT_TRUE(refused(declaredPNG(100000, 100000)));  // 10 gigapixels declared
    EXPECT_TRUE(refused(platform::dataFromString("<html>not a picture</html>")));
    EXPECT_TRUE(refused({}));
}

// The decoder is quiet whatever FFmpeg's log would show: with its own callback (the one a process
// without the engine's log bridge has) a GIF's decode printed every block it read, as errors.
TEST(ChatDecodedMediaTests, DecodingTellsFFmpegsOwnLogNothing) {
    static std::atomic<int> shown{0};
    av_log_set_callback([](void*, int level, const char*, va_list) {
        // What FFmpeg's default callback prints: the level's low byte against the log's level.
        if ((level & 0xff) <= av_log_get_level()) ++shown;
    });
    const int before = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);
    ASSERT_TRUE(decodeChatImage(animatedGIF(), [](std::size_t) { return 120; }));
    ASSERT_TRUE(decodeChatImage(animatedPNG(), [](std::size_t) { return 120; }));
    av_log_set_level(before);
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(shown.load(), 0);
}

// Each frame of an animation is its whole canvas once decoded, however little the frame itself
// holds: 9,000 frames of one pixel on a canvas of 36 million pixels (200 KiB) held a decoding
// thread for 9 s to show 60 frames at 256 pixels. The frames decoded share one pixel budget: such
// a canvas shows its first frames only; an ordinary animation all of its 60.
TEST(ChatDecodedMediaTests, AnAnimationOnAHugeCanvasDecodesOnlyTheFramesOfThePixelBudget) {
    const ChatImageLimits limits;
    const platform::Data huge = cornerPixelGIF(6000, 6000, 9000);
    ASSERT_LT(huge.size(), limits.maximumBytes);
    const auto decoded = decodeChatImage(
        huge, [](std::size_t) { return 256; }, limits);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sourceFrameCount, 9000u);
    EXPECT_GE(decoded->frames.size(), 1u);
    EXPECT_LE(static_cast<std::int64_t>(decoded->frames.size()) * 6000 * 6000, limits.maximumDecodedPixels);
    EXPECT_EQ(decoded->frames.size(), decoded->delays.size());

    const auto media = ChatDecodedMedia::decode(cornerPixelGIF(600, 400, 9000));
    EXPECT_EQ(media->frames().size(), 60u);
    EXPECT_EQ(media->frames().front()->pixelWidth, 256);
    EXPECT_EQ(ChatDecodedMedia::decode(animatedGIF())->frames().size(), 60u);
}

TEST(ChatDecodedMediaTests, AChunkDeclaringMoreThanTheFileHoldsIsRefusedBeforeFFmpegAllocatesIt) {
    const platform::Data hostile = overdeclaredAPNG(0x6c00'0000);  // 1.7 GiB declared, 64 bytes there
    const platform::Data warmUp = animatedPNG();
    ChatDecodedMedia::decode(warmUp);  // the decoders' own first-use allocations
    const std::int64_t before = peakVirtualKiB();
    ASSERT_GT(before, 0);
    try {
        ChatDecodedMedia::decode(hostile);
        ADD_FAILURE() << "decoded";
    } catch (const platform::URLError& error) {
        EXPECT_EQ(error.code(), platform::URLError::cannotDecodeContentData);
    }
    EXPECT_LT(peakVirtualKiB() - before, 256 * 1024) << "KiB of address space taken by one small picture";
    // The same chunk with its honest length is read as any other.
    EXPECT_EQ(ChatDecodedMedia::decode(overdeclaredAPNG(64))->frames().size(), 5u);
}

TEST(ChatDecodedMediaTests, CorruptedPicturesNeverCrashTheDecoder) {
    std::mt19937 random(2024);
    for (const platform::Data& original : {stillGIF(), widePNG(), photoJPEG(), fastGIF(), animatedPNG(),
                                           overdeclaredAPNG(0x6c00'0000), animatedWebP()}) {
        for (int round = 0; round < 40; ++round) {
            platform::Data bytes = original;
            const int flips = 1 + static_cast<int>(random() % 16);
            for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
            if (round % 5 == 0) bytes.resize(random() % bytes.size());
            try {
                auto media = ChatDecodedMedia::decode(bytes);
                EXPECT_FALSE(media->frames().empty());
                EXPECT_EQ(media->frames().size(), media->delays().size());
            } catch (const platform::URLError& error) {
                EXPECT_EQ(error.code(), platform::URLError::cannotDecodeContentData);
            }
        }
    }
}

TEST(ChatMediaTransferTests, DownloadChecksStatusTypeAndSize) {
    const std::string exact(4 * 1024 * 1024, 'x');
    // After what its routes read, so that it stops before that goes: a request sent before a call
    // timed out may still reach a route after the body ended.
    LoopbackHTTPServer server;
    server.route("/exact", [&](const LoopbackRequest&) { return LoopbackResponse::text(200, exact, "image/png"); });
    server.route("/over", [&](const LoopbackRequest&) { return LoopbackResponse::text(200, exact + "x", "image/png"); });
    server.route("/unannounced", [&](const LoopbackRequest&) {
        LoopbackResponse r = LoopbackResponse::text(200, exact + "x", "image/png");
        r.framing = LoopbackResponse::Framing::chunked;
        r.chunkSize = 65536;
        return r;
    });
    server.route("/page", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "<html></html>", "text/html"); });
    server.route("/expired", [](const LoopbackRequest&) { return LoopbackResponse::text(401, "no", "application/json"); });
    server.route("/gone", [](const LoopbackRequest&) { return LoopbackResponse::text(404, "no", "application/json"); });
    auto get = [&](const std::string& path) { return runTask(downloadChatMedia(platform::URLRequest(server.url(path)))); };

    EXPECT_EQ(get("/exact").size(), exact.size());
    for (const char* path : {"/over", "/unannounced", "/page"}) {
        SCOPED_TRACE(path);
        try {
            get(path);
            ADD_FAILURE() << "downloaded";
        } catch (const platform::URLError& error) {
            EXPECT_EQ(error.code(), platform::URLError::dataLengthExceedsMaximum);
        }
    }
    ChatMediaReference uploaded{std::string(32, 'a'), std::nullopt};
    ChatMediaReference sticker{std::string("bqb-0123456789abcdef"), std::nullopt};
    try {
        get("/expired");
        ADD_FAILURE();
    } catch (const PortalError& error) {
        EXPECT_EQ(error.message(), "登录已过期，请重新登录");
        EXPECT_EQ(error.code(), "chat_media");
        EXPECT_EQ(chatMediaFailureText(uploaded, std::current_exception()), "登录已过期");
    }
    try {
        get("/gone");
        ADD_FAILURE();
    } catch (const PortalError& error) {
        EXPECT_EQ(error.message(), "媒体暂不可用");
        EXPECT_EQ(chatMediaFailureText(uploaded, std::current_exception()), "图片已过期或不存在");
        EXPECT_EQ(chatMediaFailureText(sticker, std::current_exception()), "图片暂不可用");
    }
}

TEST(ChatMediaTransferTests, RedirectsAreFollowedOnlyWithinTheRequestsOrigin) {
    LoopbackHTTPServer server;
    LoopbackHTTPServer other;
    other.route("/elsewhere", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "img", "image/png"); });
    server.route("/img", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "img", "image/png"); });
    // The routes hold the addresses they send to: a request sent before a call timed out may still
    // reach one after the other server went.
    server.route("/moved",
                 [to = server.url("/img")](const LoopbackRequest&) { return LoopbackResponse::redirect(302, to); });
    server.route("/away", [to = other.url("/elsewhere")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, to);
    });
    server.route("/byname", [to = "http://localhost:" + std::to_string(server.port()) +
                                  "/img"](const LoopbackRequest&) { return LoopbackResponse::redirect(302, to); });
    EXPECT_EQ(platform::stringFromData(runTask(downloadChatMedia(platform::URLRequest(server.url("/moved"))))), "img");
    for (const char* path : {"/away", "/byname"}) {
        SCOPED_TRACE(path);
        try {
            runTask(downloadChatMedia(platform::URLRequest(server.url(path))));
            ADD_FAILURE() << "followed";
        } catch (const PortalError& error) {
            EXPECT_EQ(error.message(), "媒体暂不可用");
        }
    }
    EXPECT_TRUE(other.requestsFor("/elsewhere").empty());
}

namespace {

class ChatMediaCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        client = makeClient(portal);
    }
    void TearDown() override { platform::Keychain::setShared(nullptr); }

    std::shared_ptr<PortalClient> makeClient(FakePortal& on) {
        return std::make_shared<PortalClient>(on.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                              KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"});
    }
    ChatMediaCache::Options options() {
        ChatMediaCache::Options o;
        o.directory = scratch.path() / "ChatStickers";
        o.clock = &clock;
        o.executor = &executor;
        return o;
    }
    ChatMediaCache::Media load(ChatMediaCache& cache, const std::string& marker, std::shared_ptr<PortalClient> on = nullptr) {
        auto handle = platform::spawn(executor, cache.media(*ChatMediaReference::parse(marker), on ? on : client));
        EXPECT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(20)));
        return handle.result();
    }

    ScratchDirectory scratch{"chat-media"};
    std::shared_ptr<platform::Keychain> keychain;
    platform::ManualClock clock;
    platform::MainExecutor executor;
    FakePortal portal;
    FakeChat chat{portal};
    std::shared_ptr<PortalClient> client;
};

const std::string stickerID = "bqb-0123456789abcdef";
const std::string sticker = "[贴纸:" + stickerID + "]";
const std::string imageID = "0123456789abcdef0123456789abcdef";
const std::string image = "[图片:" + imageID + "]";

}  // namespace

TEST_F(ChatMediaCacheTest, EqualRequestsShareOneLoadAndOneObject) {
    chat.storeMedia(stickerID, platform::stringFromData(stillGIF()), "image/gif");
    ChatMediaCache cache(options());
    auto reference = *ChatMediaReference::parse(sticker);
    std::vector<platform::TaskHandle<ChatMediaCache::Media>> loads;
    for (int i = 0; i < 3; ++i) loads.push_back(platform::spawn(executor, cache.media(reference, client)));
    ASSERT_TRUE(executor.runUntil([&] { return loads[0].isFinished() && loads[1].isFinished() && loads[2].isFinished(); }));
    EXPECT_EQ(chat.mediaRequests(stickerID), 1u);
    EXPECT_EQ(loads[0].result(), loads[1].result());
    EXPECT_EQ(loads[1].result(), loads[2].result());
    EXPECT_EQ(cache.loadsInFlight(), 0u);
}

// A load runs to its end when the cache that started it goes first (a window closed while its
// pictures load): the caller still gets the media, the bytes are still kept on disk, and nothing of
// the cache is touched after it went (its storage is written over at once, as a later object
// taking its place would).
TEST_F(ChatMediaCacheTest, ALoadOutlivesTheCacheThatStartedIt) {
    chat.storeMedia(stickerID, platform::stringFromData(stillGIF()), "image/gif");
    alignas(ChatMediaCache) std::array<std::byte, sizeof(ChatMediaCache)> storage;
    auto* cache = new (storage.data()) ChatMediaCache(options());
    auto waiting = platform::spawn(executor, cache->media(*ChatMediaReference::parse(sticker), client));
    // The load has asked the portal; its next step waits for the executor, which runs no more.
    ASSERT_TRUE(executor.runUntil([&] { return chat.mediaRequests(stickerID) == 1; }, std::chrono::seconds(20)));
    ASSERT_EQ(cache->loadsInFlight(), 1u);
    cache->~ChatMediaCache();
    storage.fill(std::byte{0xA5});

    ASSERT_TRUE(executor.runUntil([&] { return waiting.isFinished(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(waiting.result());
    ChatMediaCache relaunched(options());
    EXPECT_TRUE(load(relaunched, sticker));
    EXPECT_EQ(chat.mediaRequests(stickerID), 1u);  // from disk
}

TEST_F(ChatMediaCacheTest, StickersStayOnDiskAcrossLaunchesInAPrivateFolder) {
    chat.storeMedia(stickerID, platform::stringFromData(stillGIF()), "image/gif");
    {
        ChatMediaCache cache(options());
        load(cache, sticker);
        const auto file = cache.fileFor(ChatMediaCache::key(client->baseURL(), *ChatMediaReference::parse(sticker)));
        ASSERT_TRUE(std::filesystem::exists(file));
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(cache.directory().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    ChatMediaCache relaunched(options());
    EXPECT_TRUE(load(relaunched, sticker));
    EXPECT_EQ(chat.mediaRequests(stickerID), 1u);  // from disk, without the network

    // The same id on another portal address is another key, another entry and another file.
    FakePortal second;
    FakeChat secondChat(second);
    secondChat.storeMedia(stickerID, platform::stringFromData(stillGIF()), "image/gif");
    load(relaunched, sticker, makeClient(second));
    EXPECT_EQ(secondChat.mediaRequests(stickerID), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(relaunched.directory()), {}), 2);
}

TEST_F(ChatMediaCacheTest, UploadedImagesLiveAnHourInMemoryAndNeverOnDisk) {
    chat.storeMedia(imageID, platform::stringFromData(widePNG()), "image/png");
    ChatMediaCache cache(options());
    auto first = load(cache, image);
    clock.advance(std::chrono::minutes(59));
    EXPECT_EQ(load(cache, image), first);
    EXPECT_EQ(chat.mediaRequests(imageID), 1u);
    clock.advance(std::chrono::minutes(2));
    EXPECT_NE(load(cache, image), first);
    EXPECT_EQ(chat.mediaRequests(imageID), 2u);
    EXPECT_FALSE(std::filesystem::exists(cache.directory()) && !std::filesystem::is_empty(cache.directory()));
}

TEST_F(ChatMediaCacheTest, BadBodiesAreNotKeptAndTheDiskStaysWithinItsBound) {
    chat.storeMedia(stickerID, "<html>not a picture</html>", "image/gif");
    ChatMediaCache cache(options());
    EXPECT_THROW(load(cache, sticker), platform::URLError);
    EXPECT_THROW(load(cache, sticker), platform::URLError);
    EXPECT_EQ(chat.mediaRequests(stickerID), 2u);  // failures are never remembered
    EXPECT_FALSE(std::filesystem::exists(cache.fileFor(ChatMediaCache::key(client->baseURL(), *ChatMediaReference::parse(sticker)))));

    ChatMediaCache::Options small = options();
    const auto picture = stillGIF();
    small.diskByteLimit = picture.size() * 2 + picture.size() / 2;  // room for two files
    ChatMediaCache bounded(small);
    for (char last : {'1', '2', '3'}) {
        const std::string id = "bqb-012345678901234" + std::string(1, last);
        chat.storeMedia(id, platform::stringFromData(picture), "image/gif");
        load(bounded, "[贴纸:" + id + "]");
    }
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(bounded.directory())) total += entry.file_size();
    EXPECT_LE(total, small.diskByteLimit);
    EXPECT_FALSE(std::filesystem::exists(bounded.fileFor(ChatMediaCache::key(client->baseURL(), *ChatMediaReference::parse("[贴纸:bqb-0123456789012341]")))));

    // The memory part is bounded by cost too: the oldest entries go first.
    ChatMediaCache::Options tiny = options();
    tiny.memoryCostLimit = 320 * 240 * 4;
    ChatMediaCache costly(tiny);
    load(costly, "[贴纸:bqb-0123456789012342]");
    load(costly, "[贴纸:bqb-0123456789012343]");
    EXPECT_LE(costly.memoryCost(), tiny.memoryCostLimit);
    EXPECT_FALSE(costly.holdsInMemory(ChatMediaCache::key(client->baseURL(), *ChatMediaReference::parse("[贴纸:bqb-0123456789012342]"))));
}

TEST_F(ChatMediaCacheTest, FilesUnusedForAMonthGoWhenARunStarts) {
    chat.storeMedia(stickerID, platform::stringFromData(stillGIF()), "image/gif");
    const auto folder = scratch.path() / "ChatStickers";
    std::filesystem::create_directories(folder);
    const auto old = folder / std::string(64, 'a');
    const auto recent = folder / std::string(64, 'b');
    std::ofstream(old) << "left by an earlier run";
    std::ofstream(recent) << "used last week";
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(old, now - std::chrono::hours(24 * 31));
    std::filesystem::last_write_time(recent, now - std::chrono::hours(24 * 7));

    ChatMediaCache cache(options());
    load(cache, sticker);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(recent));
    // A file read from the folder counts as used: its time moves on.
    const auto file = cache.fileFor(ChatMediaCache::key(client->baseURL(), *ChatMediaReference::parse(sticker)));
    std::filesystem::last_write_time(file, now - std::chrono::hours(24 * 20));
    ChatMediaCache relaunched(options());
    load(relaunched, sticker);
    EXPECT_EQ(chat.mediaRequests(stickerID), 1u);
    EXPECT_GT(std::filesystem::last_write_time(file), now - std::chrono::hours(1));
}

TEST_F(ChatMediaCacheTest, ReferencesWithoutUsableAddressFailWithBadURL) {
    ChatMediaCache cache(options());
    ChatMediaReference nothing;
    auto handle = platform::spawn(executor, cache.media(nothing, client));
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }));
    try {
        handle.result();
        ADD_FAILURE();
    } catch (const platform::URLError& error) {
        EXPECT_EQ(error.code(), platform::URLError::badURL);
    }
}

}  // namespace chat_media_tests
