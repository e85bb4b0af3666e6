// The chat avatar loader against a loopback HTTPS origin: a picture is shown, and an answer that is
// no picture (an error status whatever its body does, a body past the 4 MiB bound) leaves the letter
// disc without more of it being read than needed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "VarnuIOS/chatroom/ChatAvatar.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/TestCertificate.h"

namespace chat_avatar_images_tests {
namespace {

using namespace std::chrono_literals;
using varnu::ChatAvatarImages;
using varnu::testing::LoopbackBodyWriter;
using varnu::testing::LoopbackGate;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::TestCertificate;

// The smallest bytes that read as a PNG picture of `side` × `side` pixels.
std::string png(std::uint32_t side) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (int i = 0; i < 2; ++i) {
        for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>((side >> shift) & 0xff);
    }
    bytes += std::string("\x08\x06\0\0\0", 5);
    return bytes;
}

class ChatAvatarImagesTest : public ::testing::Test {
protected:
    ChatAvatarImages::Picture load(const std::string& path) {
        platform::BlockingWaitOptions options;
        options.executor = &platform::mainExecutor();
        options.timeLimit = 20s;
        options.whileWaiting = [] { platform::mainExecutor().runUntilIdle(); };
        return platform::blockingWait(images.picture(*platform::URL::parse(server.url(path))), options);
    }

    TestCertificate certificate = TestCertificate::selfSigned();
    LoopbackHTTPServer server{certificate};
    ChatAvatarImages images{{certificate.certificatePEM}};
};

TEST_F(ChatAvatarImagesTest, APictureIsShownAndKeptForTheRun) {
    server.route("/a.png", [](const LoopbackRequest&) { return LoopbackResponse::text(200, png(64), "image/png"); });
    const auto picture = load("/a.png");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelWidth, 64);
    EXPECT_EQ(load("/a.png"), picture);
    const auto requests = server.requestsFor("/a.png");  // a copy: the reference held below points into it
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.header("Accept"), "image/*");
    EXPECT_FALSE(request.header("Cookie"));
}

// Error answers whose bodies start, stall until the test lets them go on, then never end; a 200
// whose body goes on past the bound; a picture whose declared length passes it. Each leaves the
// letter disc (the errors while their bodies are still held), and the loader hangs up on the
// bodies without end.
TEST_F(ChatAvatarImagesTest, AnAnswerThatIsNoPictureLeavesTheDiscAndItsBodyUnread) {
    auto gate = std::make_shared<LoopbackGate>();
    auto left = std::make_shared<std::atomic<int>>(0);
    const auto endless = [gate, left](int status, bool stalls) {
        LoopbackResponse response;
        response.status = status;
        response.header("Content-Type", status == 200 ? "image/png" : "text/html");
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [gate, left, status, stalls](LoopbackBodyWriter& writer) {
            const std::string piece(64 * 1024, 'e');
            if (!writer.write(status == 200 ? png(64) : std::string("<html>"))) {
                ++*left;
                return;
            }
            if (stalls) gate->waitOpen(60s);
            for (std::size_t sent = 0; sent < (64u << 20); sent += piece.size()) {
                if (!writer.write(piece)) {
                    ++*left;
                    return;
                }
            }
            writer.hangUp();
        };
        return response;
    };
    server.route("/gone.png", [endless](const LoopbackRequest&) { return endless(404, true); });
    server.route("/failing.png", [endless](const LoopbackRequest&) { return endless(500, true); });
    server.route("/endless.png", [endless](const LoopbackRequest&) { return endless(200, false); });
    server.route("/huge.png", [](const LoopbackRequest&) {
        std::string body = png(64);
        body.resize(ChatAvatarImages::largestPicture + 1, 'x');
        return LoopbackResponse::text(200, body, "image/png");
    });
    for (const char* path : {"/gone.png", "/failing.png"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(load(path));
        EXPECT_FALSE(gate->isOpen()) << "the answer came while its body was held";
    }
    gate->open();
    for (const char* path : {"/endless.png", "/huge.png"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(load(path));
    }
    EXPECT_TRUE(varnu::testing::eventually([&] { return left->load() == 3; }))
        << left->load() << " of 3 bodies were hung up on";
    EXPECT_EQ(server.requestsFor("/huge.png").size(), 1u);
}

}  // namespace
}  // namespace chat_avatar_images_tests
