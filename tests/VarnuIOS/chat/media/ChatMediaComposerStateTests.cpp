// The media composer state against the fake portal: a picked picture prepared (size cap before
// decoding, 1280 on the longer side, never enlarged), pasted pictures, the upload kept across a
// refused post and the request key kept across every attempt, marker retries, the guards, and the
// demo mode.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Foundation/Text.h"

#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/URLError.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/chat/media/ChatImageCodec.h"
#include "VarnuIOS/chat/media/ChatMediaComposerState.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/RunTask.h"

namespace chat_media_composer_state_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::Task;

// A file that cannot be opened gives empty data, not an error, so a missing fixture shows up later
// as a picture that is refused.
platform::Data fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return platform::Data(std::istreambuf_iterator<char>(in), {});
}
// The size is part of the fixture's name, so two sizes never share a file: photo(500, 400) is
// composer-500x400.png.
platform::Data photo(int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return fileBytes(MediaFixtures::make("composer-" + size + ".png",
                                         {"-f", "lavfi", "-i", "testsrc=size=" + size, "-frames:v", "1"}));
}
// Reads a prepared picture's real size by decoding it again. The bound of 100000 lies far above
// every side used here, so the thumbnail step does not shrink what is being measured; bytes that
// do not decode give 0 × 0.
std::pair<int, int> sizeOf(const platform::Data& png) {
    ChatImageLimits limits;
    limits.maximumBytes = 40u << 20;
    auto image = decodeChatImageThumbnail(png, 100000, limits);
    return image ? std::pair{image->width, image->height} : std::pair{0, 0};
}

// Only the id differs between messages, and the tests use it to tell which reply travelled with a
// post.
PortalChatMessage message(std::int64_t id) {
    PortalChatMessage m;
    m.id = id;
    m.nickname = "阿青";
    m.text = "你好";
    return m;
}

class ChatMediaComposerStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scratch keychain becomes the shared one before the client and its keychain-backed
        // cookie store are built, which keeps the test's cookies apart from any other keychain.
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        client = std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"});
    }
    // The shared keychain outlives a single test, so it is let go here, while the scratch folder
    // it sits in still exists.
    void TearDown() override { platform::Keychain::setShared(nullptr); }

    // The host's send: records what it was handed and answers `accepts`.
    ChatMediaComposerState::Send send() {
        // The closure holds the fixture and reads `accepts` when the post runs, not when send() is
        // called. As a coroutine it reaches `this` through the closure, which must therefore live
        // until the task ends.
        return [this](ChatOutgoingMedia media) -> Task<bool> {
            // Recorded before the answer, so refused posts count in `sent` too.
            sent.push_back(media);
            co_return accepts;
        };
    }
    // Counts every upload request that reached the portal, failed ones included.
    std::size_t uploads() const { return portal.requestsFor("/api/portal/chat/media/upload").size(); }

    // Members are built in this order and destroyed in reverse: the folder outlasts the keychain
    // inside it, and the portal outlasts the chat built on it.
    ScratchDirectory scratch{"chat-media-composer"};
    std::shared_ptr<platform::Keychain> keychain;
    FakePortal portal;
    FakeChat chat{portal};
    std::shared_ptr<PortalClient> client;
    ChatMediaComposerState state;
    std::vector<ChatOutgoingMedia> sent;
    bool accepts = true;
};

TEST_F(ChatMediaComposerStateTest, PreparedPicturesAreScaledButNeverEnlargedAndTheSourceIsCappedUnread) {
    // The longer side sets the scale: 1280 / 4000 = 0.32, and 3000 × 0.32 = 960.
    EXPECT_EQ(sizeOf(ChatMediaComposerState::preparedPNG(photo(4000, 3000))), std::pair(1280, 960));
    EXPECT_EQ(sizeOf(ChatMediaComposerState::preparedPNG(photo(500, 400))), std::pair(500, 400));
    EXPECT_THROW(ChatMediaComposerState::preparedPNG({}), platform::URLError);
    // Exactly 40 MiB is read (and is no picture here); one byte more is refused before decoding.
    platform::Data big = photo(500, 400);
    // Zeros after a valid PNG leave the picture itself intact, so only the length can be the
    // reason for the refusal.
    big.resize(ChatMediaComposerState::largestSource + 1, 0);
    EXPECT_THROW(ChatMediaComposerState::preparedPNG(big), platform::URLError);
    big.resize(ChatMediaComposerState::largestSource);
    EXPECT_EQ(sizeOf(ChatMediaComposerState::preparedPNG(big)), std::pair(500, 400));  // trailing bytes after the PNG

    auto pasted = ChatMediaComposerState::pastedPNG(photo(2560, 1440));
    ASSERT_TRUE(pasted);
    EXPECT_EQ(sizeOf(*pasted), std::pair(1280, 720));
    EXPECT_EQ(sizeOf(*ChatMediaComposerState::pastedPNG(photo(10, 10))), std::pair(10, 10));
    // Unreadable pasted bytes give an empty optional, where preparedPNG throws.
    EXPECT_FALSE(ChatMediaComposerState::pastedPNG(platform::dataFromString("not a picture")));
}

TEST_F(ChatMediaComposerStateTest, ARefusedImagePostSendsAgainWithoutASecondUploadAndWithTheSameKey) {
    runTask(state.prepare(photo(640, 480), message(7)));
    ASSERT_TRUE(state.preview.get());
    EXPECT_EQ(state.preview.get()->pixelWidth, 640);
    const std::string key = state.imageKey();
    EXPECT_EQ(key.size(), 36u);
    // Being equal to its own uppercased form means the key holds no lower-case letter.
    EXPECT_EQ(key, platform::uppercased(key));

    accepts = false;
    // The second argument is the demo flag. With it off the picture is uploaded first and its
    // marker then handed to the host's send, so a refusal here comes after a finished upload.
    runTask(state.sendImage(client, false, send()));
    EXPECT_EQ(state.error.get(), ChatMediaComposerState::imageRefusedText);
    EXPECT_TRUE(state.preview.get());
    // The flag must fall after a refusal as well, or the picture that is kept could not be sent
    // again.
    EXPECT_FALSE(state.submitting.get());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(uploads(), 1u);

    accepts = true;
    runTask(state.sendImage(client, false, send()));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(uploads(), 1u);  // the marker of the finished upload was reused
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_EQ(sent[1].requestKey, key);
    ASSERT_TRUE(sent[1].reply);
    // The reply was given to prepare(), not to sendImage(), so it is kept with the picture through
    // both attempts.
    EXPECT_EQ(sent[1].reply->id, 7);
    EXPECT_TRUE(sent[1].text.starts_with("[图片:"));
    EXPECT_FALSE(state.preview.get());
    EXPECT_TRUE(state.error.get().empty());

    runTask(state.prepare(photo(500, 400), std::nullopt));
    EXPECT_NE(state.imageKey(), key);  // the next picture has a key of its own
}

TEST_F(ChatMediaComposerStateTest, AFailedUploadUploadsAgainWithTheSameKey) {
    runTask(state.prepare(photo(500, 400), std::nullopt));
    const std::string key = state.imageKey();
    // One failure is scripted, so the first upload meets it and the second gets the portal's usual
    // answer.
    portal.script("/api/portal/chat/media/upload", {FakePortal::failure(500, "上传失败")});
    runTask(state.sendImage(client, false, send()));
    EXPECT_EQ(state.error.get(), "上传失败");
    EXPECT_TRUE(sent.empty());
    // No marker is held after a failed upload, which is why the next attempt uploads again, unlike
    // after a refused post.
    EXPECT_FALSE(state.uploadedText());
    runTask(state.sendImage(client, false, send()));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].requestKey, key);
    EXPECT_EQ(uploads(), 2u);
}

TEST_F(ChatMediaComposerStateTest, MarkerRetriesKeepTheirKeyAndReplyAndRefuseOtherMarkers) {
    const std::string sticker = "[贴纸:bqb-0123456789abcdef]";
    accepts = false;
    runTask(state.sendMarker(sticker, message(3), send()));
    EXPECT_EQ(state.error.get(), ChatMediaComposerState::markerRefusedText);
    ASSERT_TRUE(state.retry.get());

    // A different marker is turned away before the host's send is called, so `sent` stays at one
    // and the waiting retry is untouched.
    runTask(state.sendMarker("[贴纸:bqb-00000000000000ff]", std::nullopt, send()));
    EXPECT_EQ(state.error.get(), ChatMediaComposerState::otherRetryText);
    EXPECT_EQ(sent.size(), 1u);

    // Preparing a picture is refused while the retry waits.
    runTask(state.prepare(photo(500, 400), std::nullopt));
    EXPECT_FALSE(state.preview.get());

    accepts = true;
    // The same marker counts as the retry: the reply passed now, 99, is dropped for the stored
    // one, 3.
    runTask(state.sendMarker(sticker, message(99), send()));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].requestKey, sent[0].requestKey);
    EXPECT_EQ(sent[1].reply->id, 3);  // the first attempt's reply
    EXPECT_FALSE(state.retry.get());
    EXPECT_TRUE(state.error.get().empty());

    runTask(state.sendMarker(" " + sticker, std::nullopt, send()));  // no marker: nothing
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ChatMediaComposerStateTest, GuardsDemoModeAndCancel) {
    runTask(state.preparePasted(platform::dataFromString("garbage"), std::nullopt));
    EXPECT_EQ(state.error.get(), ChatMediaComposerState::unreadablePasteText);
    runTask(state.prepare(platform::dataFromString("garbage"), std::nullopt));
    EXPECT_EQ(state.error.get(), ChatMediaComposerState::unreadableText);
    // A failed preparation must lower this flag too.
    EXPECT_FALSE(state.preparing.get());

    runTask(state.preparePasted(photo(2560, 1440), message(1)));
    ASSERT_TRUE(state.preview.get());
    EXPECT_EQ(state.preview.get()->pixelWidth, 1280);
    // A picture that prepares well clears the error left by the garbage before it.
    EXPECT_TRUE(state.error.get().empty());
    auto first = state.preview.get();
    runTask(state.prepare(photo(500, 400), std::nullopt));  // a picture already waits
    EXPECT_EQ(state.preview.get(), first);
    runTask(state.sendMarker("[贴纸:bqb-0123456789abcdef]", std::nullopt, send()));  // so does a marker
    EXPECT_TRUE(sent.empty());

    // In demo mode the picture is dropped with a notice; neither the portal nor the host's send is
    // reached.
    runTask(state.sendImage(client, true, send()));
    EXPECT_EQ(state.error.get(), ChatMediaComposerState::demoText);
    EXPECT_FALSE(state.preview.get());
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(uploads(), 0u);

    runTask(state.prepare(photo(500, 400), std::nullopt));
    // Set by hand to stand for a running send, during which cancel() must leave the picture alone.
    state.submitting = true;
    state.cancel();  // not while a send runs
    EXPECT_TRUE(state.preview.get());
    state.submitting = false;
    state.cancel();
    EXPECT_FALSE(state.preview.get());
    // Cancelling lets go of the prepared bytes as well as the preview.
    EXPECT_FALSE(state.imageData());
    EXPECT_TRUE(state.error.get().empty());
}

}  // namespace chat_media_composer_state_tests
