// The avatar store against the fake portal: owner switches, the 30-second sync rule, revisions,
// commits with their refusals and conflicts, and the files it keeps.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/avatars/AvatarChoice.h"
#include "VarnuIOS/avatars/AvatarCrop.h"
#include "VarnuIOS/avatars/AvatarPicture.h"
#include "VarnuIOS/avatars/AvatarStore.h"
#include "VarnuIOS/avatars/CloudAvatar.h"
#include "VarnuIOS/portal/PortalError.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"

namespace avatar_store_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The smallest bytes that read as a PNG picture of `width` × `height` pixels.
std::string png(std::uint32_t width, std::uint32_t height) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>((width >> shift) & 0xff);
    for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>((height >> shift) & 0xff);
    bytes += std::string("\x08\x06\0\0\0", 5);
    return bytes;
}
std::string png(int size) { return png(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)); }

std::string littleEndian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// A WebP container holding one chunk.
std::string webp(const std::string& fourcc, const std::string& payload) {
    std::string chunk = fourcc + littleEndian(static_cast<std::uint32_t>(payload.size()), 4) + payload;
    return "RIFF" + littleEndian(static_cast<std::uint32_t>(4 + chunk.size()), 4) + "WEBP" + chunk;
}
std::string webpLossy(int width, int height) {
    return webp("VP8 ", std::string("\x10\x02\x00\x9d\x01\x2a", 6) + littleEndian(width, 2) + littleEndian(height, 2) + std::string(8, '\0'));
}
std::string webpLossless(int width, int height) {
    const std::uint32_t bits = static_cast<std::uint32_t>(width - 1) | (static_cast<std::uint32_t>(height - 1) << 14);
    return webp("VP8L", "\x2f" + littleEndian(bits, 4) + std::string(8, '\0'));
}
std::string webpExtended(int width, int height, bool animated) {
    return webp("VP8X", std::string(1, animated ? '\x02' : '\0') + std::string(3, '\0') + littleEndian(width - 1, 3) +
                            littleEndian(height - 1, 3));
}
std::string gif(int width, int height) { return "GIF89a" + littleEndian(width, 2) + littleEndian(height, 2) + std::string(8, '\0'); }
std::string jpeg(int width, int height) {
    std::string sof = std::string("\xff\xc0\x00\x11\x08", 5);
    sof += static_cast<char>(height >> 8);
    sof += static_cast<char>(height & 0xff);
    sof += static_cast<char>(width >> 8);
    sof += static_cast<char>(width & 0xff);
    return std::string("\xff\xd8", 2) + sof + std::string(12, '\0');
}

std::string stateReply(int account, int revision, const std::string& avatarID = "v1-bottts-3") {
    return R"({"ok":true,"avatar":{"accountId":)" + std::to_string(account) + R"(,"source":"library","avatarId":")" + avatarID +
           R"(","revision":)" + std::to_string(revision) + "}}";
}

class AvatarStoreTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        store = std::make_unique<AvatarStore>(scratch.path() / "avatars", &clock);
        portal.on("/api/portal/avatar", [this](const LoopbackRequest& request) {
            LoopbackResponse r;
            if (request.method == "POST") return FakePortal::json(200, "{}");
            r.status = 200;
            r.headers = {{"Content-Type", "image/png"}};
            r.body = pictureBytes ? *pictureBytes : png(picture);
            return r;
        });
    }
    std::unique_ptr<AvatarStore> store;
    int picture = 64;
    std::optional<std::string> pictureBytes;  // served in place of png(picture) when set
};

}  // namespace

TEST_F(AvatarStoreTest, NobodyClearsEverythingAndCommitsAreRefused) {
    store->switchOwner(0, portal.baseURL().absoluteString());
    EXPECT_FALSE(store->image.get());
    run(store->sync(0, client));
    EXPECT_TRUE(portal.requestsFor("/api/portal/avatar/state").empty());
    EXPECT_FALSE(run(store->selectAvatar("v1-bottts-3", 0, 0, client)));
    EXPECT_EQ(store->message.get(), std::optional<std::string>(std::string(AvatarStore::refusedMessage)));
    EXPECT_FALSE(fs::exists(scratch.path() / "avatars"));
}

TEST_F(AvatarStoreTest, SyncStoresPictureAndStateAndAskesAtMostEveryThirtySeconds) {
    portal.on("/api/portal/avatar/state", [](const LoopbackRequest&) { return FakePortal::json(200, stateReply(9, 4)); });
    run(store->sync(9, client));
    ASSERT_TRUE(store->image.get());
    EXPECT_EQ(store->image.get()->pixelWidth, 64);
    EXPECT_EQ(store->imageRevision(), 4);
    const fs::path file = scratch.path() / "avatars" /
                          (platform::SHA256::hexDigest(portal.baseURL().absoluteString() + "|9") + ".png");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(scratch.path() / "avatars").permissions() & fs::perms::all, fs::perms::owner_all);
    std::ifstream stateStream(file.string() + ".json");
    std::string stateText((std::istreambuf_iterator<char>(stateStream)), std::istreambuf_iterator<char>());
    auto stateFile = platform::parseJSON(stateText);
    ASSERT_TRUE(stateFile);
    EXPECT_EQ((*stateFile)["accountID"], 9);
    EXPECT_EQ((*stateFile)["avatarID"], "v1-bottts-3");

    run(store->sync(9, client));  // within 30 s: nothing is asked
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar/state").size(), 1u);
    clock.advance(30s);
    run(store->sync(9, client));  // the same state and picture: no download
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar/state").size(), 2u);
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar").size(), 1u);
    run(store->sync(9, client, true));
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar/state").size(), 3u);

    // Another store on the same folder shows the picture at once, offline.
    AvatarStore again(scratch.path() / "avatars", &clock);
    again.switchOwner(9, portal.baseURL().absoluteString());
    EXPECT_TRUE(again.image.get());
    ASSERT_TRUE(again.state.get());
    EXPECT_EQ(again.state.get()->revision, 4);
    again.switchOwner(9, "https://other.example");  // the same account on another portal has its own files
    EXPECT_FALSE(again.image.get());
}

// A wall clock set back hours behind the last read (by the member or the network) does not hold the
// next one: measured from a read hours ahead, the 30 s pause lasted as long as the clock was moved,
// and a picture changed on another device stayed unseen all that time.
TEST_F(AvatarStoreTest, AWallClockSetBackDoesNotHoldTheNextRead) {
    std::atomic<int> revision = 4;  // read on the portal's thread
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    portal.on("/api/portal/avatar/state",
              [&](const LoopbackRequest&) { return FakePortal::json(200, stateReply(9, revision.load())); });
    run(store->sync(9, client));
    ASSERT_EQ(store->imageRevision(), 4);
    revision = 5;  // changed on another device
    clock.setWallTime(clock.now() - 3h);
    clock.advance(1s);
    run(store->sync(9, client));
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar/state").size(), 2u);
    EXPECT_EQ(store->imageRevision(), 5);
    run(store->sync(9, client));  // and the pause holds again from there
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar/state").size(), 2u);
}

TEST_F(AvatarStoreTest, AnOlderRevisionNeverReplacesANewerState) {
    portal.script("/api/portal/avatar/state", {FakePortal::json(200, stateReply(9, 5)), FakePortal::json(200, stateReply(9, 3, "v1-bottts-1")),
                                               FakePortal::json(200, stateReply(8, 9))});
    run(store->sync(9, client));
    run(store->sync(9, client, true));
    EXPECT_EQ(store->state.get()->revision, 5);
    run(store->sync(9, client, true));  // another account's answer changes nothing
    EXPECT_EQ(store->state.get()->accountID, 9);
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar").size(), 1u);
}

TEST_F(AvatarStoreTest, CommitsCheckTheRevisionAndReportConflicts) {
    portal.script("/api/portal/avatar/state", {FakePortal::json(200, stateReply(9, 5))});
    run(store->sync(9, client));
    EXPECT_FALSE(run(store->selectAvatar("v1-bottts-7", 9, 4, client)));
    EXPECT_TRUE(store->conflict.get());
    EXPECT_EQ(store->message.get(), std::optional<std::string>(std::string(AvatarStore::staleMessage)));
    EXPECT_TRUE(portal.requestsFor("/api/portal/avatar/select").empty());

    portal.script("/api/portal/avatar/select", {FakePortal::json(200, stateReply(9, 6, "v1-bottts-7"))});
    picture = 32;
    EXPECT_TRUE(run(store->selectAvatar("v1-bottts-7", 9, 5, client)));
    EXPECT_EQ(store->message.get(), std::optional<std::string>(std::string(AvatarStore::savedMessage)));
    EXPECT_EQ(store->state.get()->avatarID, "v1-bottts-7");
    EXPECT_EQ(store->image.get()->pixelWidth, 32);
    EXPECT_FALSE(store->busy.get());
    auto body = platform::JSON::parse(portal.requestsFor("/api/portal/avatar/select")[0].body);
    EXPECT_EQ(body["requestId"], body["requestKey"]);
    EXPECT_EQ(body["expectedRevision"], 5);
    EXPECT_EQ(body["ownerAccountId"], 9);

    portal.script("/api/portal/avatar/select", {FakePortal::failure(500, "服务器忙")});
    portal.script("/api/portal/avatar/state", {FakePortal::json(200, stateReply(9, 8, "v1-bottts-2"))});
    EXPECT_FALSE(run(store->selectAvatar("v1-bottts-9", 9, 6, client)));
    EXPECT_FALSE(store->conflict.get());
    EXPECT_EQ(store->message.get(), std::optional<std::string>("服务器忙"));
    EXPECT_EQ(store->state.get()->revision, 8);  // re-read after the failure
}

// A second save while the first one's request is on its way (a double click's second press comes
// before the window draws the button disabled) sends nothing and says nothing: the line is the
// first's, not the refusal that tells a member without a cloud state to go online.
TEST_F(AvatarStoreTest, ASecondCommitWhileTheFirstIsOnItsWayIsDroppedSilently) {
    portal.script("/api/portal/avatar/state", {FakePortal::json(200, stateReply(9, 5))});
    run(store->sync(9, client));
    portal.script("/api/portal/avatar/select", {FakePortal::json(200, stateReply(9, 6, "v1-bottts-7"))});
    auto first = platform::spawn(executor, store->selectAvatar("v1-bottts-7", 9, 5, client));
    auto second = platform::spawn(executor, store->selectAvatar("v1-bottts-7", 9, 5, client));
    ASSERT_TRUE(executor.runUntil([&] { return second.isFinished(); }));
    EXPECT_FALSE(second.result());
    EXPECT_EQ(store->message.get(), std::nullopt) << "the second press spoke over the first";
    ASSERT_TRUE(executor.runUntil([&] { return first.isFinished(); }));
    EXPECT_TRUE(first.result());
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar/select").size(), 1u);
    EXPECT_EQ(store->message.get(), std::optional<std::string>(std::string(AvatarStore::savedMessage)));
    EXPECT_FALSE(store->conflict.get());
}

TEST(CloudAvatarTest, WholeNumbersPastThe64BitRangeReadAsAbsent) {
    struct Case {
        json number;
        std::int64_t read;
    };
    for (const auto& c : {Case{json(7), 7}, Case{json(7.0), 7}, Case{json(1e30), 0}, Case{json(-1e30), 0}}) {
        SCOPED_TRACE(c.number.dump());
        const CloudAvatar portal = CloudAvatar::fromPortal(
            json{{"accountId", c.number}, {"source", "library"}, {"avatarId", "a"}, {"revision", c.number}});
        EXPECT_EQ(portal.accountID, c.read);
        EXPECT_EQ(portal.revision, c.read);
        const auto stored = CloudAvatar::fromStateFile(
            json{{"accountID", c.number}, {"source", "library"}, {"avatarID", "a"}, {"revision", c.number}});
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->accountID, c.read);
        EXPECT_EQ(stored->revision, c.read);
    }
}

TEST(AvatarChoiceTest, OnlyLibraryIdsOnThePortalsOwnHttpsOriginQualify) {
    auto base = *platform::URL::parse("https://portal.example:8443/");
    struct Case {
        platform::JSON entry;
        bool kept;
    };
    const std::vector<Case> cases = {
        {{{"id", "v1-bottts-1"}, {"url", "/a/1.png"}}, true},
        {{{"id", "v1-bottts-32"}, {"url", "https://portal.example:8443/a/32.png"}}, true},
        {{{"id", "v1-bottts-0"}, {"url", "/a/0.png"}}, false},
        {{{"id", "v1-bottts-33"}, {"url", "/a/33.png"}}, false},
        {{{"id", "bottts-3"}, {"url", "/a/3.png"}}, false},
        {{{"id", "v1-bottts-3"}, {"url", "http://portal.example:8443/a/3.png"}}, false},
        {{{"id", "v1-bottts-3"}, {"url", "https://evil.example:8443/a/3.png"}}, false},
        {{{"id", "v1-bottts-3"}, {"url", "https://portal.example/a/3.png"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AvatarChoice::fromJSON(c.entry, base).has_value(), c.kept) << c.entry.dump();
    EXPECT_EQ(AvatarChoice::fromJSON(cases[0].entry, base)->url.absoluteString(), "https://portal.example:8443/a/1.png");
}

TEST(AvatarPictureTest, PicturesAreBoundedInBytesAndPixels) {
    // At most 5 MiB, each side 1 to 8192 pixels and at most 25,000,000 pixels, for every format;
    // an animated WebP is no still picture.
    struct Case {
        std::string name;
        std::string bytes;
        bool shown;
    };
    std::string atLimit = png(64);
    atLimit.resize(5 * 1024 * 1024, '\0');
    std::string overLimit = atLimit + '\0';
    const std::vector<Case> cases = {
        {"png 64", png(64), true},
        {"png 8192x3051", png(8192, 3051), true},
        {"png 8192x3052 (over 25 Mpx)", png(8192, 3052), false},
        {"png 5000x5000", png(5000, 5000), true},
        {"png 8193x1", png(8193, 1), false},
        {"png 0x10", png(0, 10), false},
        {"png 2^31-1 wide", png(0x7fffffffu, 1), false},
        {"png 2^32-1 wide", png(0xffffffffu, 1), false},
        {"png of 5 MiB", atLimit, true},
        {"png of 5 MiB + 1", overLimit, false},
        {"gif 640x480", gif(640, 480), true},
        {"gif 9000x10", gif(9000, 10), false},
        {"jpeg 800x600", jpeg(800, 600), true},
        {"jpeg 8193x2", jpeg(8193, 2), false},
        {"webp lossy 320x200", webpLossy(320, 200), true},
        {"webp lossy 9000x10", webpLossy(9000, 10), false},
        {"webp lossless 8192x3051", webpLossless(8192, 3051), true},
        {"webp lossless 8192x3052", webpLossless(8192, 3052), false},
        {"webp extended 100x100", webpExtended(100, 100, false), true},
        {"webp extended 16384x1", webpExtended(16384, 1, false), false},
        {"webp animated", webpExtended(100, 100, true), false},
        {"webp without a known chunk", webp("ABCD", std::string(16, '\0')), false},
        {"png cut in its header", png(64).substr(0, 20), false},
        {"jpeg cut before its frame", jpeg(800, 600).substr(0, 8), false},
        {"webp cut in its chunk", webpExtended(100, 100, false).substr(0, 26), false},
    };
    for (const auto& c : cases) {
        auto picture = decodeAvatarPicture(platform::Data(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(picture != nullptr, c.shown) << c.name;
    }
    auto lossy = decodeAvatarPicture(platform::dataFromString(webpLossy(320, 200)));
    ASSERT_TRUE(lossy);
    EXPECT_EQ(lossy->pixelWidth, 320);
    EXPECT_EQ(lossy->pixelHeight, 200);
    auto lossless = decodeAvatarPicture(platform::dataFromString(webpLossless(640, 480)));
    ASSERT_TRUE(lossless);
    EXPECT_EQ(lossless->pixelWidth, 640);
    EXPECT_EQ(lossless->pixelHeight, 480);
}

TEST_F(AvatarStoreTest, APictureOverTheLimitsIsNeitherKeptNorShown) {
    portal.on("/api/portal/avatar/state", [](const LoopbackRequest&) { return FakePortal::json(200, stateReply(9, 4)); });
    std::string large = png(64);
    large.resize(6 * 1024 * 1024, '\0');
    for (const std::string& bytes : {png(9000, 9000), large}) {
        pictureBytes = bytes;
        run(store->sync(9, client, true));
        EXPECT_FALSE(store->image.get()) << bytes.size();
        EXPECT_FALSE(fs::exists(store->imageURL(9))) << bytes.size();
    }
    // The portal client itself refuses a picture past the limit.
    EXPECT_THROW(run(client->downloadAvatar()), PortalError);
}

TEST_F(AvatarStoreTest, TheDefaultFolderAndEveryFolderItMakesArePrivate) {
    // Whatever the process umask lets through, every level the store creates under the app's
    // root is 0700 (the root itself is the scratch directory, 0700).
    const mode_t previous = ::umask(022);
    AvatarStore defaults(std::nullopt, &clock);
    const fs::path picture = defaults.imageURL(9);
    ::umask(previous);
    const fs::path library = scratch.path() / "Library";
    EXPECT_EQ(picture.parent_path(), library / "Application Support" / "Varnu" / "AccountAvatars");
    for (const fs::path& level : {library, library / "Application Support", library / "Application Support" / "Varnu",
                                  library / "Application Support" / "Varnu" / "AccountAvatars"}) {
        EXPECT_EQ(fs::status(level).permissions() & fs::perms::all, fs::perms::owner_all) << level;
    }
}

}  // namespace avatar_store_tests

namespace avatar_crop_tests {

using namespace varnu;

// A photo of `width` × `height` pixels, red on its left half and blue on its right.
AvatarPhoto halves(int width, int height) {
    AvatarPhoto photo;
    photo.width = width;
    photo.height = height;
    photo.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = photo.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = x < width / 2 ? 255 : 0, p[1] = 0, p[2] = x < width / 2 ? 0 : 255, p[3] = 255;
        }
    return photo;
}

std::array<int, 3> pixel(const AvatarPhoto& photo, int x, int y) {
    const std::uint8_t* p = photo.rgba.data() + (static_cast<std::size_t>(y) * photo.width + x) * 4;
    return {p[0], p[1], p[2]};
}

TEST(AvatarCrop, TheOffsetKeepsTheSquareCoveredAndTheSavedSquareIsWhatWasShown) {
    EXPECT_EQ(AvatarCrop::clamped({50, 50}, 300, 300, 1), (AvatarCropOffset{0, 0}));  // a square at zoom 1 cannot move
    EXPECT_EQ(AvatarCrop::clamped({500, -500}, 480, 240, 1), (AvatarCropOffset{120, 0}));
    EXPECT_EQ(AvatarCrop::clamped({900, -500}, 480, 240, 3), (AvatarCropOffset{600, -240}));
    EXPECT_DOUBLE_EQ(AvatarCrop::scale(480, 240, 2), 2);

    const AvatarPhoto photo = halves(480, 240);
    auto centred = AvatarCrop::renderPNG(photo, 1, {0, 0});
    ASSERT_TRUE(centred);
    auto saved = AvatarCrop::validatedPhoto(*centred);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 512);
    EXPECT_EQ(saved->height, 512);
    EXPECT_EQ(saved->picture->mimeType, "image/png");
    EXPECT_EQ(pixel(*saved, 100, 256), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(pixel(*saved, 400, 256), (std::array<int, 3>{0, 0, 255}));
    // Moved right to its bound: the viewport shows the photo's left quarter, all red.
    auto left = AvatarCrop::validatedPhoto(*AvatarCrop::renderPNG(photo, 1, {900, 0}));
    ASSERT_TRUE(left);
    EXPECT_EQ(pixel(*left, 500, 256), (std::array<int, 3>{255, 0, 0}));

    // The source check: a GIF by its type, bytes past 5 MiB, and a header that does not decode.
    const std::string gif("GIF89a\x10\0\x10\0", 10);  // one text: both ends of the range are of one string
    EXPECT_FALSE(AvatarCrop::validatedPhoto(platform::Data(gif.begin(), gif.end())));
    platform::Data big(*centred);
    big.resize(5 * 1024 * 1024 + 1);
    EXPECT_FALSE(AvatarCrop::validatedPhoto(big));
    const std::string header = avatar_store_tests::png(64);
    EXPECT_FALSE(AvatarCrop::validatedPhoto(platform::Data(header.begin(), header.end())));

    // A corrupted photo is refused or decoded, never more: a cut every 7 bytes, a byte changed every 97.
    const platform::Data whole = *AvatarCrop::renderPNG(halves(64, 40), 1.5, {3, 0});
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
        platform::Data part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        // The decoder may draw what arrived of a cut picture; what it gives is the whole size.
        if (auto photo = AvatarCrop::validatedPhoto(part)) {
            EXPECT_EQ(photo->width, 512) << cut;
            EXPECT_EQ(photo->rgba.size(), 512u * 512u * 4u) << cut;
        }
    }
    for (std::size_t at = 0; at < whole.size(); at += 97) {
        platform::Data changed = whole;
        changed[at] ^= 0x5a;
        auto photo = AvatarCrop::validatedPhoto(changed);
        if (photo) {
            EXPECT_EQ(photo->rgba.size(), static_cast<std::size_t>(photo->width) * photo->height * 4);
        }
    }
}

// A photo taken on a phone is often HEIC: it is checked from its header, decoded upright and shown
// through a PNG of its pixels; an image sequence, a size past the bounds and a damaged file are refused.
TEST(AvatarCrop, AStillHEICPhotoIsDecodedAndShownAsAPNG) {
    ASSERT_TRUE(varnu::testing::programAvailable("heif-enc"))
        << "heif-enc is not installed (scripts/packages.d/profile.txt)";
    varnu::testing::ScratchDirectory scratch{"avatar-heic"};
    const auto source = scratch.path() / "halves.png";
    const auto heic = scratch.path() / "halves.heic";
    {
        const platform::Data png = *AvatarCrop::renderPNG(halves(96, 64), 1, {0, 0});
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    ASSERT_EQ(varnu::testing::runProcess({"heif-enc", "-q", "90", source.string(), "-o", heic.string()}).exitCode, 0);
    std::ifstream in(heic, std::ios::binary);
    const platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    auto photo = AvatarCrop::validatedPhoto(bytes);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->width, 512);
    EXPECT_EQ(photo->height, 512);
    ASSERT_TRUE(photo->picture);
    EXPECT_EQ(photo->picture->mimeType, "image/png");
    EXPECT_EQ(photo->picture->pixelWidth, 512);
    const auto left = pixel(*photo, 100, 256), right = pixel(*photo, 400, 256);
    EXPECT_GT(left[0], 200) << "red on the left";
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 200) << "blue on the right";
    EXPECT_LT(right[0], 60);

    // The header speaks for the file: a sequence brand, and an extent past 8192 pixels, are refused.
    auto withBrand = [&](const char* brand) {
        platform::Data changed = bytes;
        std::memcpy(changed.data() + 8, brand, 4);
        return changed;
    };
    EXPECT_FALSE(AvatarCrop::validatedPhoto(withBrand("msf1")));
    EXPECT_TRUE(AvatarCrop::validatedPhoto(withBrand("mif1")));
    platform::Data wide = bytes;
    const std::string_view text(reinterpret_cast<const char*>(wide.data()), wide.size());
    for (std::size_t at = text.find("ispe"); at != std::string_view::npos; at = text.find("ispe", at + 1)) {
        const std::uint32_t side = 9000;
        for (int i = 0; i < 4; ++i) wide[at + 8 + i] = static_cast<std::uint8_t>(side >> (24 - 8 * i));
    }
    EXPECT_FALSE(AvatarCrop::validatedPhoto(wide));

    // Damage is refused or decoded whole, never more: a cut every 61 bytes, a byte changed every 41.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 61) {
        platform::Data part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        if (auto cutPhoto = AvatarCrop::validatedPhoto(part)) {
            EXPECT_EQ(cutPhoto->rgba.size(), static_cast<std::size_t>(cutPhoto->width) * cutPhoto->height * 4) << cut;
        }
    }
    for (std::size_t at = 0; at < bytes.size(); at += 41) {
        platform::Data changed = bytes;
        changed[at] ^= 0x5a;
        if (auto changedPhoto = AvatarCrop::validatedPhoto(changed)) {
            EXPECT_LE(changedPhoto->width, 8192) << at;
            EXPECT_EQ(changedPhoto->rgba.size(),
                      static_cast<std::size_t>(changedPhoto->width) * changedPhoto->height * 4)
                << at;
        }
    }
}

}  // namespace avatar_crop_tests
