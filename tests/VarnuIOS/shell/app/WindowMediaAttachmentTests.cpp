// What the app attaches to its window, in real Chromium with real input: a player whose asset needs
// a header field plays in the page's <video> element through the engine's origin relay (the page
// fetches the playlist itself and could neither send the field nor read an origin without CORS);
// the field reaches the origin on every request and only there; the now-playing bridge follows the
// active host session's centre into the page's Media Session; the remote-playback bridge hears the
// page.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/MPNowPlaying.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "Platform/WindowMedia/WindowRemotePlayback.h"
#include "VarnuIOS/shell/app/WindowMediaAttachment.h"
#include "tests/support/avfoundation/HLSPlaybackFixtures.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/HLSFileAnswer.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace varnu {
namespace {

using namespace std::chrono_literals;
using platform::ui::Node;
using testing::eventually;
using testing::HeadlessChromium;
using testing::LoopbackHTTPServer;
using testing::LoopbackRequest;
using testing::LoopbackResponse;

// A screen holding the player's media surface once it has one.
class SurfaceScreen : public platform::ui::View {
public:
    Node body() override {
        const std::string name = surface.get();
        Node area = platform::ui::VStack({});
        area.frame(320, 240).accessibilityIdentifier("surface");
        if (!name.empty()) area.mediaSurface(name).id(name);
        return platform::ui::VStack({platform::ui::Text("player"), area});
    }
    platform::ui::State<std::string> surface{this, ""};
};

TEST(WindowMediaAttachment, AnAssetWithAHeaderFieldPlaysInTheVideoElementThroughTheRelay) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto& main = platform::mainExecutor();
    auto screen = std::make_shared<SurfaceScreen>();
    platform::ui::Window window(platform::ui::ViewNode(screen, "SurfaceScreen"), &main);
    platform::ui::WindowHost host(window, {.title = "media"});
    host.start();
    auto attachment = WindowMediaAttachment::attach(host);

    // The origin serves only requests that carry the member's token, and no CORS header: the page
    // can read nothing of it directly.
    const auto presentation = testing::hlsH264AAC();
    LoopbackHTTPServer origin;
    const auto dir = presentation.directory;
    origin.setFallback([dir](const LoopbackRequest& request) {
        if (request.header("X-Emby-Token") != std::optional<std::string>("secret-token"))
            return LoopbackResponse::text(401, "who are you");
        return testing::hlsFileAnswer(request, dir);
    });

    auto asset = platform::AVURLAsset::make(*platform::URL::parse(origin.url("/hls/master.m3u8")),
                                            {{{"X-Emby-Token", "secret-token"}}});
    auto item = platform::AVPlayerItem::make(asset);
    platform::MediaDictionary info;
    info.set(platform::MPMediaItemPropertyTitle, platform::MediaValue(std::string("Relay Movie")));
    item->setNowPlayingInfo(info);
    auto player = platform::AVPlayer::make(item);
    auto layer = platform::AVPlayerLayer::make(player);
    const std::string surface = attachment->surfaces()->surfaceName(*layer);
    ASSERT_FALSE(surface.empty());
    screen->surface = surface;
    // A host's session publishes for its player.
    auto session = platform::MPNowPlayingSession::make({player});
    session->setAutomaticallyPublishesNowPlayingInfo(true);
    session->becomeActiveIfPossible();
    main.runUntilIdle();

    const std::string stats = "window.varnuMedia.surfaces['" + surface + "']";
    const std::string video = "document.querySelector('[data-surface] video')";
    std::atomic<bool> finished{false};
    std::string failure;
    auto onMain = [&](const std::function<void()>& job) { varnu::testing::onExecutor(main, job); };
    std::thread person([&] {
        try {
            HeadlessChromium browser(480, 600);
            browser.open(host.url());
            auto step = [&](const std::string& condition, const std::string& what) {
                varnu::testing::page::see(browser, condition, what, "window.varnuMedia", 20s);
            };
            step("document.querySelector('[data-surface] canvas,[data-surface] video')!==null", "the surface");
            browser.click("[data-surface]");
            step(video + "!==null&&" + stats + ".mode==='video'", "the video element");
            if (!eventually([&] { return item->status() == platform::AVPlayerItemStatus::readyToPlay; }, 20s))
                step("false", "the item ready");
            onMain([&] { player->play(); });
            step(video + ".currentTime>1.2", "the element playing");
            // The page's Media Session shows what the active session publishes.
            step("navigator.mediaSession.metadata&&navigator.mediaSession.metadata.title==='Relay Movie'",
                 "the now-playing title");
            // The route picker's bridge hears the open page (Chromium on Linux: the API, no devices).
            if (!eventually([&] { return attachment->remotePlayback().state().watching; }, 10s))
                throw std::runtime_error("the remote-playback bridge never heard the page");
            if (attachment->remotePlayback().state().available)
                throw std::runtime_error("a remote playback device where Chromium reports none");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        finished = true;
    });
    while (!finished) main.runUntil([&] { return finished.load(); }, 300s);
    person.join();
    main.runUntilIdle();
    EXPECT_TRUE(failure.empty()) << failure;
    // The page reached the origin only through the relay, which sent the field every time.
    const auto requests = origin.requests();
    EXPECT_GE(requests.size(), 3u);
    for (const auto& request : requests)
        EXPECT_EQ(request.header("X-Emby-Token"), std::optional<std::string>("secret-token")) << request.path;

    player->replaceCurrentItem(nullptr);
    session.reset();
    layer.reset();
    player.reset();
    item.reset();
    attachment.reset();
    host.stop();
    origin.stop();
    main.runUntilIdle();
}

}  // namespace
}  // namespace varnu
