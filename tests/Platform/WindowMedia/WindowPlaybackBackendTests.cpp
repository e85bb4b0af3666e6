// The window's playback backend against a window host that no browser opened: a loopback origin
// serves an ffmpeg-made H.264 + AAC presentation (a master of one variant naming its codecs), the
// backend holds its load for the page, and the test speaks for the page over the host's own HTTP
// (its reports on POST /media-report, its surface's channel on GET /media), in an order a busy
// page produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "Platform/WindowMedia/WindowPlaybackBackend.h"
#include "tests/support/avfoundation/HLSPlaybackFixtures.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/JSONCorruption.h"
#include "tests/support/core/ProcessThreads.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/HLSFileAnswer.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/RawHTTPClient.h"

namespace platform {
namespace window_backend {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::HLSPresentation;
using varnu::testing::LoopbackGate;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::RawHTTPClient;

// The process's threads whose name begins with `prefix` (names are cut at 15 characters).
int threadsNamed(const std::string& prefix) {
    const auto names = varnu::testing::processThreadNames();
    return static_cast<int>(
        std::count_if(names.begin(), names.end(), [&](const std::string& name) { return name.rfind(prefix, 0) == 0; }));
}

class EmptyScreen : public ui::View {
public:
    ui::Node body() override { return ui::Text("player"); }
};

class WindowPlaybackBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<ui::Window>(ui::ViewNode(std::make_shared<EmptyScreen>(), "EmptyScreen"),
                                              &mainExecutor());
        windowHost = std::make_unique<ui::WindowHost>(*window, ui::WindowHost::Options{.title = "media"});
        windowHost->start();
        surfaces = WindowMediaSurfaces::make(*windowHost, systemClock());
        scope.emplace(AVFoundationEnvironment::install(
            {&systemClock(),
             std::make_shared<WindowPlaybackBackendFactory>(surfaces, std::make_shared<HLSClientPlayerFactory>()),
             surfaces}));
        // The master's answer waits at the origin while the gate is shut.
        masterGate.open();
        const auto dir = presentation.directory;
        server.setFallback([this, dir](const LoopbackRequest& request) {
            if (request.path == "/hls/" + presentation.master) {
                ++mastersAsked;
                masterGate.waitOpen(30s);
            }
            return varnu::testing::hlsFileAnswer(request, dir, "video/mp4");
        });
        mainExecutor().runUntilIdle();
    }

    void TearDown() override {
        masterGate.open();
        channel.reset();
        if (player) player->replaceCurrentItem(nullptr);
        player.reset();
        layer.reset();
        item.reset();
        scope.reset();
        surfaces.reset();
        windowHost->stop();
        server.stop();
        mainExecutor().runUntilIdle();
    }

    // The item plays in a player whose layer the window shows: its surface is bound to it.
    void play() {
        item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url("/hls/" + presentation.master))));
        player = AVPlayer::make(item);
        layer = AVPlayerLayer::make(player);
        surface = surfaces->surfaceName(*layer);
        ASSERT_FALSE(surface.empty());
        mainExecutor().runUntilIdle();
    }
    // The load the window holds for the page that will be given the surface.
    std::optional<nlohmann::json> heldLoad() {
        const auto held = windowHost->mediaChannel(surface)->heldStart();
        if (!held) return std::nullopt;
        return nlohmann::json::parse(held->second);
    }
    // A report of the page's on the surface: the host's answer.
    int report(const nlohmann::json& body) {
        RawHTTPClient client(windowHost->port());
        const std::string text = body.dump();
        client.sendRequest("POST", "/media-report?token=" + windowHost->token() + "&surface=" + surface,
                           {"Content-Type: text/plain", "Content-Length: " + std::to_string(text.size())});
        client.send(text);
        const auto answer = client.readResponse();
        return answer ? answer->status : 0;
    }
    // The page opens the surface's channel and reads until `wanted` has come on it.
    bool openChannelUntil(const std::string& wanted) {
        channel = std::make_unique<RawHTTPClient>(windowHost->port());
        channel->sendRequest("GET", "/media?token=" + windowHost->token() + "&surface=" + surface);
        const auto head = channel->readHead();
        if (!head || head->status != 200) return false;
        std::string seen;
        for (int i = 0; i < 200 && seen.find(wanted) == std::string::npos; ++i) {
            const auto more = channel->readSome(4096);
            if (more.empty()) return false;
            seen += more;
        }
        return seen.find(wanted) != std::string::npos;
    }
    // The page's decision to play item `number` in its element.
    static nlohmann::json videoDecision(const nlohmann::json& number) {
        return {{"event", "decision"}, {"mode", "video"}, {"codecs", {"avc1.64001e,mp4a.40.2"}}, {"item", number}};
    }
    // The item plays in the element of a page that decided on the held load and then opened its
    // channel, and answered the load that came again there: the item's number, or null.
    nlohmann::json playInElement() {
        play();
        if (!eventually([&] { return heldLoad().has_value(); }, 10s, [] { mainExecutor().runUntilIdle(); }))
            return nullptr;
        const auto number = (*heldLoad())["item"];
        const nlohmann::json decision = videoDecision(number);
        if (report(decision) != 204 || !openChannelUntil("\"type\":\"load\"") || report(decision) != 204)
            return nullptr;
        return number;
    }
    std::size_t asked(const std::string& name) const { return server.requestsFor("/hls/" + name).size(); }

    const HLSPresentation presentation = varnu::testing::hlsH264AACFragmented();
    std::unique_ptr<ui::Window> window;
    std::unique_ptr<ui::WindowHost> windowHost;
    std::shared_ptr<WindowMediaSurfaces> surfaces;
    std::optional<AVFoundationEnvironment::Scope> scope;
    LoopbackHTTPServer server;
    LoopbackGate masterGate;
    std::atomic<int> mastersAsked{0};
    std::shared_ptr<AVPlayerItem> item;
    std::shared_ptr<AVPlayer> player;
    std::shared_ptr<AVPlayerLayer> layer;
    std::string surface;
    std::unique_ptr<RawHTTPClient> channel;
};

// The page given the surface with the held load decides, and its channel reaches the app only then
// (two requests of a busy page, in either order): the app sends the load again on the channel, and
// the page answers it with its decision again once it reads it. What the element reports once
// meanwhile (its metadata, its readiness, hls.js's track lists) is the item's.
TEST_F(WindowPlaybackBackendTest, AnElementsReportsWhileItsPageAnswersTheLoadAgainAreTheItems) {
    play();
    ASSERT_TRUE(eventually([&] { return heldLoad().has_value(); }, 10s, [] { mainExecutor().runUntilIdle(); }))
        << "the bound surface was given no load";
    const auto number = (*heldLoad())["item"];
    const nlohmann::json decision = videoDecision(number);
    ASSERT_EQ(report(decision), 204);
    ASSERT_TRUE(openChannelUntil("\"type\":\"load\"")) << "the load did not come again on the channel";

    const auto from = [&](nlohmann::json body) {
        body["item"] = number;
        return report(body);
    };
    EXPECT_EQ(from({{"event", "loadedmetadata"},
                    {"time", 0},
                    {"duration", 6},
                    {"width", 320},
                    {"height", 240},
                    {"paused", true},
                    {"rate", 1}}),
              204);
    EXPECT_EQ(from({{"event", "canplay"}, {"time", 0}, {"paused", true}, {"rate", 1}}), 204);
    EXPECT_EQ(from({{"event", "tracks"},
                    {"audio", {{{"name", "English"}, {"language", "en"}, {"group", "aud"}, {"default", true}}}},
                    {"subtitles", nlohmann::json::array()},
                    {"audioTrack", 0},
                    {"subtitleTrack", -1}}),
              204);
    ASSERT_TRUE(eventually([&] { return item->status() == AVPlayerItemStatus::readyToPlay; }, 5s,
                           [] { mainExecutor().runUntilIdle(); }))
        << "the element's readiness was lost";
    EXPECT_NEAR(CMTimeGetSeconds(item->duration()), 6.0, 0.01);
    const auto audible = item->mediaSelectionGroup(AVMediaCharacteristicAudible);
    ASSERT_TRUE(audible) << "hls.js's track lists were lost";
    ASSERT_EQ(audible->options.size(), 1u);
    EXPECT_EQ(audible->options[0].displayName, "English");
    // Its clock's reports wait for the answer: they would move the item's time, where a page that
    // holds nothing of the item is told to start it.
    EXPECT_EQ(from({{"event", "timeupdate"}, {"time", 3.0}, {"paused", true}, {"rate", 1}}), 204);
    mainExecutor().runUntilIdle();
    EXPECT_LT(CMTimeGetSeconds(player->currentTime()), 1.0);

    // The page's answer to the load again: the item goes on in the element.
    EXPECT_EQ(report(decision), 204);
    EXPECT_EQ(from({{"event", "playing"}, {"time", 0.5}, {"paused", false}, {"rate", 1}}), 204);
    ASSERT_TRUE(eventually([&] { return player->timeControlStatus() == AVPlayerTimeControlStatus::playing; }, 5s,
                           [] { mainExecutor().runUntilIdle(); }));
    // One check of the item's media: the playlists were read once for all of it.
    EXPECT_EQ(mastersAsked.load(), 1);
}

// The page that plays the item goes (closed, reloaded, its surface taken by another window): the
// item stands where the element left it, and its load is held again for the next page given the
// surface, which is sent to that time. (Nothing was held: a page already open never took the film
// back, and the item's clock ran on with no element playing it.)
TEST_F(WindowPlaybackBackendTest, WhenThePagePlayingTheItemGoesItsLoadIsHeldForTheNextAndTheItemStands) {
    play();
    ASSERT_TRUE(eventually([&] { return heldLoad().has_value(); }, 10s, [] { mainExecutor().runUntilIdle(); }))
        << "the bound surface was given no load";
    const auto number = (*heldLoad())["item"];
    const nlohmann::json decision = videoDecision(number);
    ASSERT_TRUE(openChannelUntil("\"type\":\"load\"")) << "the load did not come on the channel";
    EXPECT_FALSE(heldLoad()) << "a page holds the surface: nothing is held";
    const auto from = [&](nlohmann::json body) {
        body["item"] = number;
        return report(body);
    };
    ASSERT_EQ(report(decision), 204);
    EXPECT_EQ(from({{"event", "canplay"}, {"time", 0}, {"paused", true}, {"rate", 1}}), 204);
    player->play();
    EXPECT_EQ(from({{"event", "playing"}, {"time", 2.0}, {"paused", false}, {"rate", 1}}), 204);
    ASSERT_TRUE(eventually([&] { return player->timeControlStatus() == AVPlayerTimeControlStatus::playing; }, 5s,
                           [] { mainExecutor().runUntilIdle(); }));

    channel.reset();  // the page went
    ASSERT_TRUE(eventually([&] { return heldLoad().has_value(); }, 10s, [] { mainExecutor().runUntilIdle(); }))
        << "no load was held for the next page";
    EXPECT_EQ((*heldLoad())["item"], number);
    const double stood = CMTimeGetSeconds(player->currentTime());
    EXPECT_GE(stood, 2.0);
    // The item's clock stands while no page plays it (an awaited condition would be one that never
    // comes: the next page's channel is what the wait is for).
    ASSERT_TRUE(openChannelUntil("\"type\":\"load\"")) << "the next page was not sent the load";
    EXPECT_LT(CMTimeGetSeconds(player->currentTime()) - stood, 0.05) << "the item's clock ran on with no page";
    // That page's element is sent to where the item stands.
    ASSERT_EQ(report(decision), 204);
    ASSERT_TRUE(eventually(
        [&] {
            const auto more = channel->readSome(4096);
            return more.find("\"type\":\"seek\"") != std::string::npos;
        },
        10s))
        << "the next page's element was not sent to the item's time";
    // Told to play again before that element can play the item (the app back in the front), the
    // player waits for that page, also through the element's first wait for its data; once the
    // element can play the item, the player waits for its data alone, and then plays.
    const auto reason = [&] { return player->reasonForWaitingToPlay(); };
    const std::optional<std::string> forThePage{std::string(AVPlayerWaitingForWindowPageReason)};
    player->pause();
    player->play();
    mainExecutor().runUntilIdle();
    EXPECT_EQ(reason(), forThePage);
    EXPECT_EQ(from({{"event", "waiting"}, {"time", stood}, {"paused", false}, {"rate", 1}}), 204);
    mainExecutor().runUntilIdle();
    EXPECT_EQ(reason(), forThePage);
    EXPECT_EQ(from({{"event", "canplay"}, {"time", stood}, {"paused", false}, {"rate", 1}}), 204);
    ASSERT_TRUE(eventually([&] { return reason() != forThePage; }, 5s, [] { mainExecutor().runUntilIdle(); }))
        << "the player still waits for a page whose element can play the item";
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
    EXPECT_EQ(from({{"event", "playing"}, {"time", stood}, {"paused", false}, {"rate", 1}}), 204);
    ASSERT_TRUE(eventually([&] { return player->timeControlStatus() == AVPlayerTimeControlStatus::playing; }, 5s,
                           [] { mainExecutor().runUntilIdle(); }));
    EXPECT_EQ(reason(), std::nullopt);
}

// The page that played the item in its element before its channel opened answers the load sent
// again on the channel. Its element goes on from its own time unless the app's seek is on its way;
// a page that starts the item anew (no element of it) is sent to the item's time.
TEST_F(WindowPlaybackBackendTest, APageThatAnswersTheLoadAgainIsSentBackOnlyForASeekOfTheApps) {
    struct Case {
        const char* name;
        std::optional<double> keptAt;  // where the answering page's element holds the item
        std::optional<double> seekTo;  // the app's seek asked for before the channel opened
        std::optional<double> sentTo;  // the seek the page must be sent, none for none
        double itemAtLeast;            // the item's time once the answer is taken
    };
    const Case cases[] = {
        {"the element plays on", 2.4, std::nullopt, std::nullopt, 2.4},
        {"the page starts the item anew", std::nullopt, std::nullopt, 2.0, 2.0},
        {"the app's seek is on its way", 2.4, 4.0, 4.0, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play();
        player->play();
        ASSERT_TRUE(eventually([&] { return heldLoad().has_value(); }, 10s, [] { mainExecutor().runUntilIdle(); }))
            << "the bound surface was given no load";
        const auto number = (*heldLoad())["item"];
        const nlohmann::json decision{{"event", "decision"},
                                      {"mode", "video"},
                                      {"codecs", {"avc1.64001e,mp4a.40.2"}},
                                      {"item", number}};
        ASSERT_EQ(report(decision), 204);
        // The element plays from the held load: its clock reaches the app until the channel opens.
        ASSERT_EQ(report({{"event", "playing"}, {"time", 2.0}, {"paused", false}, {"rate", 1}, {"item", number}}), 204);
        mainExecutor().runUntilIdle();
        if (c.seekTo) player->seek(CMTimeMakeWithSeconds(*c.seekTo, 600));
        mainExecutor().runUntilIdle();
        ASSERT_TRUE(openChannelUntil("\"type\":\"load\"")) << "the load did not come again on the channel";

        auto answer = decision;
        if (c.keptAt) answer["kept"] = {{"time", *c.keptAt}};
        ASSERT_EQ(report(answer), 204);
        // What the app sends the answering page: its volume, a seek or none, and the play.
        std::string sent;
        for (int i = 0; i < 200 && sent.find("\"type\":\"play\"") == std::string::npos; ++i) {
            const auto more = channel->readSome(4096);
            if (more.empty()) break;
            sent += more;
        }
        ASSERT_NE(sent.find("\"type\":\"play\""), std::string::npos) << "the page was not told to play";
        const auto seekAt = sent.find("\"type\":\"seek\"");
        if (!c.sentTo) {
            EXPECT_EQ(seekAt, std::string::npos) << "the playing element was sent back: " << sent;
        } else {
            ASSERT_NE(seekAt, std::string::npos) << "no seek was sent: " << sent;
            const auto open = sent.rfind('{', seekAt), close = sent.find('}', seekAt);
            const auto seek = nlohmann::json::parse(sent.substr(open, close - open + 1), nullptr, false);
            ASSERT_TRUE(seek.is_object()) << sent;
            EXPECT_GE(seek["time"].get<double>(), *c.sentTo);
            EXPECT_LT(seek["time"].get<double>(), *c.sentTo + 1.0);
        }
        mainExecutor().runUntilIdle();
        EXPECT_GE(CMTimeGetSeconds(player->currentTime()), c.itemAtLeast - 0.01);
        channel.reset();
        player->replaceCurrentItem(nullptr);
        mainExecutor().runUntilIdle();
    }
}

// A seek of the app's stands until its answer comes, when the page answers the load again
// meanwhile: sent before the page's channel opened (it was lost), it is sent once more under its
// number and to its own time, not to the item's time, which ran on since; made by an element whose
// page answers again, it is sent again under its number (the page makes it once) or, answered
// meanwhile, not at all. (Sent anew to the item's time under a number of its own, the element
// sought twice, and one that had landed and played on was sent back.)
TEST_F(WindowPlaybackBackendTest, ASeekStandsUntilItIsAnsweredThoughThePageAnswersTheLoadAgain) {
    struct Case {
        const char* name;
        bool reached;            // the element was sent the seek before its page answered again
        bool answeredMeanwhile;  // and it answered the seek before that answer
        double keptAt;           // where the answering page's element holds the item
        bool sentAgain;          // the page is sent the seek again
    };
    const Case cases[] = {
        {"sent before the channel opened", false, false, 2.4, true},
        {"made, and answered before the page answered again", true, true, 5.0, false},
        {"made, and under way as the page answered again", true, false, 3.9, true},
    };
    // The seeks in what the channel carried (each message is one JSON object).
    const auto seeksIn = [](const std::string& sent) {
        std::vector<nlohmann::json> seeks;
        for (auto at = sent.find("\"type\":\"seek\""); at != std::string::npos;
             at = sent.find("\"type\":\"seek\"", at + 1)) {
            const auto open = sent.rfind('{', at), close = sent.find('}', at);
            seeks.push_back(nlohmann::json::parse(sent.substr(open, close - open + 1), nullptr, false));
        }
        return seeks;
    };
    // What the channel carries until `wanted` has come on it.
    const auto readUntil = [&](const std::string& wanted) {
        std::string sent;
        for (int i = 0; i < 200 && sent.find(wanted) == std::string::npos; ++i) {
            const auto more = channel->readSome(4096);
            if (more.empty()) break;
            sent += more;
        }
        return sent;
    };
    constexpr double seekTo = 4.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play();
        player->play();
        ASSERT_TRUE(eventually([&] { return heldLoad().has_value(); }, 10s, [] { mainExecutor().runUntilIdle(); }))
            << "the bound surface was given no load";
        const auto number = (*heldLoad())["item"];
        const nlohmann::json decision = videoDecision(number);
        const auto from = [&](nlohmann::json body) {
            body["item"] = number;
            return report(body);
        };
        if (c.reached) {
            ASSERT_TRUE(openChannelUntil("\"type\":\"load\"")) << "the load did not come on the channel";
        }
        ASSERT_EQ(report(decision), 204);
        ASSERT_EQ(from({{"event", "playing"}, {"time", 2.0}, {"paused", false}, {"rate", 1}}), 204);
        mainExecutor().runUntilIdle();
        std::atomic<int> landed{0}, overtaken{0};
        player->seek(CMTimeMakeWithSeconds(seekTo, 600), [&](bool finished) { ++(finished ? landed : overtaken); });
        mainExecutor().runUntilIdle();
        std::optional<std::uint64_t> made;
        if (c.reached) {
            const auto seeks = seeksIn(readUntil("\"type\":\"seek\""));
            ASSERT_EQ(seeks.size(), 1u) << "the element was not sent the seek";
            made = seeks[0]["seq"].get<std::uint64_t>();
            channel.reset();  // the page's channel went; its element plays on
            ASSERT_TRUE(eventually([&] { return heldLoad().has_value(); }, 10s, [] { mainExecutor().runUntilIdle(); }))
                << "no load was held for the page";
            if (c.answeredMeanwhile) {
                ASSERT_EQ(from({{"event", "seeked"}, {"time", seekTo}, {"paused", false}, {"rate", 1}, {"seq", *made}}),
                          204);
            }
        } else {
            // The item's clock runs on from the seek's time meanwhile (it plays).
            ASSERT_TRUE(eventually([&] { return CMTimeGetSeconds(player->currentTime()) > seekTo + 0.3; }, 10s,
                                   [] { mainExecutor().runUntilIdle(); }))
                << "the item's clock stood";
        }
        ASSERT_TRUE(openChannelUntil("\"type\":\"load\"")) << "the load did not come again on the channel";
        auto answer = decision;
        answer["kept"] = {{"time", c.keptAt}};
        ASSERT_EQ(report(answer), 204);
        const std::string sent = readUntil("\"type\":\"play\"");
        ASSERT_NE(sent.find("\"type\":\"play\""), std::string::npos) << "the page was not told to play: " << sent;
        const auto seeks = seeksIn(sent);
        if (!c.sentAgain) {
            EXPECT_TRUE(seeks.empty()) << "the element that had landed was sent a seek: " << sent;
        } else {
            ASSERT_EQ(seeks.size(), 1u) << sent;
            EXPECT_DOUBLE_EQ(seeks[0]["time"].get<double>(), seekTo) << "the seek went elsewhere than asked: " << sent;
            if (made) {
                EXPECT_EQ(seeks[0]["seq"].get<std::uint64_t>(), *made) << "the seek was made anew: " << sent;
            }
            ASSERT_EQ(from({{"event", "seeked"},
                            {"time", seekTo},
                            {"paused", false},
                            {"rate", 1},
                            {"seq", seeks[0]["seq"].get<std::uint64_t>()}}),
                      204);
        }
        ASSERT_TRUE(eventually([&] { return landed.load() == 1; }, 5s, [] { mainExecutor().runUntilIdle(); }))
            << "the seek was never answered";
        mainExecutor().runUntilIdle();
        EXPECT_EQ(landed.load(), 1);
        EXPECT_EQ(overtaken.load(), 0);
        EXPECT_GE(CMTimeGetSeconds(player->currentTime()), std::min(c.keptAt, seekTo) - 0.01);
        channel.reset();
        player->replaceCurrentItem(nullptr);
        mainExecutor().runUntilIdle();
    }
}

// A player whose volume was set before it was given the item (the hidden candidate of a switch,
// silenced until its commit; a muted film): the page's element is sent that volume with the item,
// not full sound.
TEST_F(WindowPlaybackBackendTest, APagesElementIsSentTheVolumeThePlayerHadBeforeItsItem) {
    struct Case {
        float volume;
        bool muted;
    };
    for (const Case c : {Case{0.0f, false}, Case{0.4f, true}}) {
        SCOPED_TRACE(c.volume);
        item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url("/hls/" + presentation.master))));
        player = AVPlayer::make();
        player->setVolume(c.volume);
        player->setMuted(c.muted);
        layer = AVPlayerLayer::make(player);
        surface = surfaces->surfaceName(*layer);
        ASSERT_FALSE(surface.empty());
        player->replaceCurrentItem(item);
        mainExecutor().runUntilIdle();
        ASSERT_TRUE(eventually([&] { return heldLoad().has_value(); }, 10s, [] { mainExecutor().runUntilIdle(); }))
            << "the bound surface was given no load";
        const nlohmann::json decision = videoDecision((*heldLoad())["item"]);
        ASSERT_EQ(report(decision), 204);
        ASSERT_TRUE(openChannelUntil("\"type\":\"load\"")) << "the load did not come again on the channel";
        ASSERT_EQ(report(decision), 204);
        std::string sent;
        for (int i = 0; i < 200 && sent.find("\"type\":\"volume\"") == std::string::npos; ++i) {
            const auto more = channel->readSome(4096);
            if (more.empty()) break;
            sent += more;
        }
        const auto at = sent.find("\"type\":\"volume\"");
        ASSERT_NE(at, std::string::npos) << "the page was sent no volume: " << sent;
        const auto open = sent.rfind('{', at), close = sent.find('}', at);
        const auto volume = nlohmann::json::parse(sent.substr(open, close - open + 1), nullptr, false);
        ASSERT_TRUE(volume.is_object()) << sent;
        EXPECT_NEAR(volume["volume"].get<double>(), c.volume, 1e-6) << sent;
        EXPECT_EQ(volume["muted"].get<bool>(), c.muted) << sent;
        channel.reset();
        player->replaceCurrentItem(nullptr);
        mainExecutor().runUntilIdle();
    }
}

// A film resumed: the player is given the item while its layer shows the item before, and is
// sought to where the film starts at once. The page is told to load it there (its player asks
// first for the segment at the start, not for the film's first, which the engine's origin takes
// for a seek to 0); a film from its beginning names no start.
TEST_F(WindowPlaybackBackendTest, AnItemSoughtAsThePlayerIsGivenItIsLoadedWhereItStarts) {
    play();
    ASSERT_TRUE(eventually([&] { return heldLoad().has_value(); }, 10s, [] { mainExecutor().runUntilIdle(); }))
        << "the bound surface was given no load";
    EXPECT_FALSE(heldLoad()->contains("start")) << heldLoad()->dump();
    const auto first = (*heldLoad())["item"];
    for (const double start : {4.0, 0.0}) {
        SCOPED_TRACE(start);
        const auto before = (*heldLoad())["item"];
        item = AVPlayerItem::make(AVURLAsset::make(*URL::parse(server.url("/hls/" + presentation.master))));
        player->replaceCurrentItem(item);
        player->seek(CMTimeMakeWithSeconds(start, 600));
        ASSERT_TRUE(eventually([&] { return heldLoad() && (*heldLoad())["item"] != before; }, 10s,
                               [] { mainExecutor().runUntilIdle(); }))
            << "the next item was given no load";
        const auto load = *heldLoad();
        EXPECT_NE(load["item"], first);
        if (start > 0) {
            ASSERT_TRUE(load.contains("start")) << load.dump();
            EXPECT_NEAR(load["start"].get<double>(), start, 0.01);
        } else {
            EXPECT_FALSE(load.contains("start")) << load.dump();
        }
    }
}

// The item goes while its codec check waits on the origin: the stop ends the check's read and joins
// its thread, and nothing is loaded for the item afterwards.
TEST_F(WindowPlaybackBackendTest, AStopWhileTheCodecCheckWaitsOnTheOriginJoinsIt) {
    masterGate.close();
    const int before = threadsNamed("varnu.window.co");
    play();
    ASSERT_TRUE(eventually([&] { return mastersAsked.load() == 1; }, 10s, [] { mainExecutor().runUntilIdle(); }))
        << "the item's codecs were never read";
    EXPECT_EQ(threadsNamed("varnu.window.co"), before + 1);
    player->replaceCurrentItem(nullptr);
    EXPECT_EQ(threadsNamed("varnu.window.co"), before) << "the check's thread outlived the stop";
    masterGate.open();
    mainExecutor().runUntilIdle();
    EXPECT_FALSE(heldLoad().has_value());
    EXPECT_EQ(asked(presentation.media), 0u);
}

// The element's reports are the page's word: each member of every kind of report swapped for a
// value of another kind (numbers past any time or size among them) is answered, and the item's
// time and duration stay numbers or stay unknown; a good report then plays the item as before.
TEST_F(WindowPlaybackBackendTest, ReportsWithStrangeValuesLeaveTheItemsTimesNumbersAndItPlaysOn) {
    const auto number = playInElement();
    ASSERT_FALSE(number.is_null());
    const std::vector<nlohmann::json> reports = {
        {{"event", "loadedmetadata"}, {"time", 0}, {"duration", 6}, {"width", 320}, {"height", 240}, {"rate", 1}},
        {{"event", "playing"}, {"time", 0.5}, {"paused", false}, {"rate", 1}},
        {{"event", "timeupdate"}, {"time", 1.0}, {"paused", false}, {"rate", 2}},
        {{"event", "progress"}, {"buffered", {{0, 4}, {5, 6}}}},
        {{"event", "tracks"},
         {"audio", {{{"name", "English"}, {"language", "en"}, {"group", "aud"}, {"default", true}}}},
         {"subtitles", nlohmann::json::array()},
         {"audioTrack", 0},
         {"subtitleTrack", -1}},
        {{"event", "seeked"}, {"time", 2.0}, {"seq", 1}},
        {{"event", "waiting"}, {"time", 2.0}},
    };
    const std::vector<nlohmann::json> strangers = {nullptr,
                                                   true,
                                                   -1,
                                                   1e300,
                                                   -1e300,
                                                   18446744073709551615ULL,
                                                   "12",
                                                   nlohmann::json::array({1e300, -1e300}),
                                                   nlohmann::json::object()};
    std::size_t sent = 0;
    for (const auto& good : reports) {
        auto withItem = good;
        withItem["item"] = number;
        varnu::testing::forEachValueSwapped(
            withItem,
            [&](const nlohmann::json& changed) {
                // (A report of no item or of another is no report of this one.)
                if (changed["item"] != number) return;
                EXPECT_EQ(report(changed), 204) << changed.dump();
                ++sent;
            },
            true, strangers);
        mainExecutor().runUntilIdle();
        const double now = CMTimeGetSeconds(player->currentTime());
        EXPECT_FALSE(std::isinf(now)) << good.dump();
        const double duration = CMTimeGetSeconds(item->duration());
        EXPECT_FALSE(std::isinf(duration)) << good.dump();
    }
    EXPECT_GT(sent, 100u);
    EXPECT_EQ(report({{"event", "playing"}, {"time", 0.5}, {"paused", false}, {"rate", 1}, {"item", number}}), 204);
    ASSERT_TRUE(eventually([&] { return player->timeControlStatus() == AVPlayerTimeControlStatus::playing; }, 5s,
                           [] { mainExecutor().runUntilIdle(); }));
    // An error of any code ends the item with a message, last.
    for (const auto& code : strangers) {
        EXPECT_EQ(report({{"event", "error"}, {"code", code}, {"item", number}}), 204) << code.dump();
    }
    mainExecutor().runUntilIdle();
}

// What the page says of an error goes under the item's error, which names the element's code: a
// browser that lost its sound output and a segment it could not decode come with one code. Its
// words are the page's: a long text is cut, between two characters, and it stays on one line.
TEST_F(WindowPlaybackBackendTest, AnErrorKeepsThePagesWordsUnderIt) {
    const auto number = playInElement();
    ASSERT_FALSE(number.is_null());
    // One letter, then characters of three bytes: the 240th byte falls inside the 80th of them.
    std::string long_ = "a";
    for (int k = 0; k < 400; ++k) long_ += "错";
    struct Case {
        std::string said;
        std::optional<std::string> under;
    };
    const Case cases[] = {
        {"PipelineStatus::AUDIO_RENDERER_ERROR: audio render error",
         "PipelineStatus::AUDIO_RENDERER_ERROR: audio render error"},
        {long_, long_.substr(0, 1 + 79 * 3) + "…"},
        {"bufferAppendError\r\nforged: line\x01", "bufferAppendError  forged: line "},
        {"", std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.said.substr(0, 40));
        ASSERT_EQ(report({{"event", "error"}, {"code", 3}, {"message", each.said}, {"item", number}}), 204);
        ASSERT_TRUE(eventually(
            [&] {
                const auto error = item->error();
                return error && (each.under ? error->underlyingError &&
                                                  error->underlyingError->localizedDescription == *each.under
                                            : !error->underlyingError);
            },
            5s, [] { mainExecutor().runUntilIdle(); }));
        EXPECT_EQ(item->status(), AVPlayerItemStatus::failed);
        EXPECT_NE(item->error()->localizedDescription.find("媒体错误 3"), std::string::npos);
    }
}

// An element that played and then failed (a segment it could not decode) plays no more, and the
// player says so as it says its item failed: it stands paused at rate 0, as after the item's end.
// (It went on saying it played: the engine took the failure for one the player had got over, and
// the picture stood still with no word of the failure.)
TEST_F(WindowPlaybackBackendTest, AnItemThatFailsWhilePlayingStopsThePlayer) {
    const auto number = playInElement();
    ASSERT_FALSE(number.is_null());
    ASSERT_EQ(report({{"event", "playing"}, {"time", 6.2}, {"paused", false}, {"rate", 1}, {"item", number}}), 204);
    ASSERT_TRUE(eventually([&] { return player->timeControlStatus() == AVPlayerTimeControlStatus::playing; }, 5s,
                           [] { mainExecutor().runUntilIdle(); }));
    ASSERT_EQ(report({{"event", "error"}, {"code", 3}, {"message", "PIPELINE_ERROR_DECODE"}, {"item", number}}), 204);
    ASSERT_TRUE(eventually([&] { return item->status() == AVPlayerItemStatus::failed; }, 5s,
                           [] { mainExecutor().runUntilIdle(); }));
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::paused);
    EXPECT_EQ(player->rate(), 0.0f);
    // What the page's element says of the item after its error (it may play on what it holds)
    // moves the failed item's player no more: taken, the player read as one past its failure.
    const double stoodAt = CMTimeGetSeconds(player->currentTime());
    ASSERT_EQ(report({{"event", "playing"}, {"time", 6.4}, {"paused", false}, {"rate", 1}, {"item", number}}), 204);
    ASSERT_EQ(report({{"event", "timeupdate"}, {"time", 9.0}, {"paused", false}, {"rate", 1}, {"item", number}}), 204);
    mainExecutor().runUntilIdle();
    EXPECT_EQ(player->timeControlStatus(), AVPlayerTimeControlStatus::paused);
    EXPECT_EQ(item->status(), AVPlayerItemStatus::failed);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(player->currentTime()), stoodAt);
}

// The page's reports and the app's play and pause cross on their way: the element reports
// "playing" (or its end) just before a pause (or a replay) reaches it, and the report comes to the
// app after that was sent. The page names in each report of the element's clock the last play or
// pause it applied: what the element said before is not what holds (taken, the player said it
// played after the member's pause, or stood paused at the end after the member's replay).
TEST_F(WindowPlaybackBackendTest, AnElementsReportMadeBeforeThePlayOrPauseSentSinceMovesNothing) {
    const auto number = playInElement();
    ASSERT_FALSE(number.is_null());
    int ends = 0;
    const auto endObservation = observeMediaNotification(AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr,
                                                         [&](const Notification&) { ++ends; });
    const auto from = [&](nlohmann::json body) {
        body["item"] = number;
        return report(body);
    };
    // The next play or pause the page is sent (each message on the channel is one JSON object).
    std::string unread;
    const auto nextSent = [&](const std::string& type) -> nlohmann::json {
        const std::string wanted = "\"type\":\"" + type + "\"";
        for (int i = 0; i < 200 && unread.find(wanted) == std::string::npos; ++i) {
            const auto more = channel->readSome(4096);
            if (more.empty()) break;
            unread += more;
        }
        const auto at = unread.find(wanted);
        if (at == std::string::npos) return nullptr;
        const auto open = unread.rfind('{', at), close = unread.find('}', at);
        auto message = nlohmann::json::parse(unread.substr(open, close - open + 1), nullptr, false);
        unread.erase(0, close + 1);
        return message;
    };
    const auto settled = [] { mainExecutor().runUntilIdle(); };
    const auto status = [&] { return player->timeControlStatus(); };

    player->play();
    settled();
    const auto play = nextSent("play");
    ASSERT_TRUE(play.is_object() && play.contains("cmd")) << "the play was not numbered: " << play.dump();
    const auto played = play["cmd"];
    ASSERT_EQ(from({{"event", "playing"}, {"time", 1.0}, {"paused", false}, {"rate", 1}, {"cmd", played}}), 204);
    ASSERT_TRUE(eventually([&] { return status() == AVPlayerTimeControlStatus::playing; }, 5s, settled));

    // The pause pressed as the element said it played.
    player->pause();
    settled();
    const auto pause = nextSent("pause");
    ASSERT_TRUE(pause.is_object() && pause.contains("cmd")) << "the pause was not numbered: " << pause.dump();
    EXPECT_GT(pause["cmd"].get<std::uint64_t>(), played.get<std::uint64_t>());
    ASSERT_EQ(from({{"event", "playing"}, {"time", 1.25}, {"paused", false}, {"rate", 1}, {"cmd", played}}), 204);
    ASSERT_EQ(from({{"event", "timeupdate"}, {"time", 1.5}, {"paused", false}, {"rate", 1}, {"cmd", played}}), 204);
    // (The browser refuses a play that a pause broke off: that play's refusal is no wait.)
    ASSERT_EQ(from({{"event", "error"},
                    {"code", 0},
                    {"message", "play refused: AbortError"},
                    {"refused", true},
                    {"cmd", played}}),
              204);
    settled();
    EXPECT_EQ(status(), AVPlayerTimeControlStatus::paused) << "a report made before the pause said it played";
    EXPECT_EQ(item->timebase()->rate(), 0.0) << "the item's clock ran after the pause";
    EXPECT_EQ(player->rate(), 0.0f);
    // The element's own pause, after it applied the pause, says where it stands.
    ASSERT_EQ(from({{"event", "pause"}, {"time", 1.75}, {"paused", true}, {"rate", 1}, {"cmd", pause["cmd"]}}), 204);
    settled();
    EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 1.75, 0.01);

    // Played on to the end, whose report crosses the member's replay (a seek to the start, then play).
    player->play();
    settled();
    const auto again = nextSent("play");
    ASSERT_TRUE(again.is_object() && again.contains("cmd")) << again.dump();
    ASSERT_EQ(from({{"event", "playing"}, {"time", 5.9}, {"paused", false}, {"rate", 1}, {"cmd", again["cmd"]}}), 204);
    ASSERT_TRUE(eventually([&] { return status() == AVPlayerTimeControlStatus::playing; }, 5s, settled));
    player->seek(kCMTimeZero);
    player->play();
    settled();
    const auto replay = nextSent("play");
    ASSERT_TRUE(replay.is_object() && replay.contains("cmd")) << replay.dump();
    ASSERT_EQ(from({{"event", "ended"}, {"time", 6.0}, {"paused", true}, {"rate", 1}, {"cmd", again["cmd"]}}), 204);
    settled();
    EXPECT_EQ(player->rate(), 1.0f) << "the end before the replay stopped the player";
    EXPECT_NE(status(), AVPlayerTimeControlStatus::paused);
    EXPECT_LT(CMTimeGetSeconds(player->currentTime()), 5.0) << "the end before the replay took the item there";
    EXPECT_EQ(ends, 0);

    // What the element says after it applied the replay holds: it plays, and its end is the end,
    // though a pause crossed it (the element that ended stands there and tells nothing more).
    ASSERT_EQ(from({{"event", "playing"}, {"time", 0.1}, {"paused", false}, {"rate", 1}, {"cmd", replay["cmd"]}}), 204);
    ASSERT_TRUE(eventually([&] { return status() == AVPlayerTimeControlStatus::playing; }, 5s, settled));
    player->pause();
    settled();
    ASSERT_TRUE(nextSent("pause").is_object());
    ASSERT_EQ(from({{"event", "ended"}, {"time", 6.0}, {"paused", true}, {"rate", 1}, {"cmd", replay["cmd"]}}), 204);
    ASSERT_TRUE(eventually([&] { return ends == 1; }, 5s, settled)) << "the end was not the item's";
    EXPECT_EQ(status(), AVPlayerTimeControlStatus::paused);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 6.0, 0.01);
}

}  // namespace window_backend
}  // namespace platform
