// One member's whole session in one process, every store of the app and the engine at its default
// place under VARNU_HOME: the sign-in at the fake portal (its cookie kept in the keychain), the
// Emby sign-in and the library's posters (a missing one remembered as a miss), a chat picture, a
// film of the fake Emby server played on the real engine through the stream cache (its block
// files, the remux session's segments in the scratch root) with a subtitle file imported. The walk
// of VARNU_HOME, the scratch root among it, while the film plays and again after the player
// closed: every folder 0700, every file 0600.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/chat/media/ChatMediaCache.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/emby/library/EmbyPosterNetwork.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "VarnuIOS/player/EmbyPlaybackCacheExtensions.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakePortal.h"

namespace app_session_files_are_private_tests {

using namespace std::chrono_literals;
using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string fileBytes(const fs::path& file) {
    const auto bytes = platform::readFile(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A poster of one colour, as the server's image answer.
std::string posterPNG() {
    PosterImage image;
    image.width = 60;
    image.height = 90;
    image.bytesPerRow = 240;
    image.pixels.assign(60 * 90 * 4, 0x90);
    const platform::Data bytes = encodePosterPNG(image);
    return std::string(bytes.begin(), bytes.end());
}

class AppSessionFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VARNU_HOME", home.path().c_str(), 1);
        platform::Keychain::setShared(std::make_shared<platform::Keychain>(platform::Keychain::defaultDirectory()));
        HalvexEngineAdapter::install({});
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        player.reset();
        settle();
        emby.reset();
        app.reset();
        settle();
        // A closed player's engine hands its remux session's teardown to a thread of its own: the test
        // ends only once every one of them has, so no pump still reads the fake server while it goes.
        EXPECT_TRUE(halvex::HLSVideoEngine::waitForEveryTeardown(60s));
        HalvexPlaybackController::setEngineFactory({});
        platform::Keychain::setShared(nullptr);
        ::unsetenv("VARNU_HOME");
    }

    static void settle() { platform::mainExecutor().runUntilIdle(); }
    template <class T>
    T run(platform::Task<T> task, std::chrono::seconds limit = 30s) {
        auto handle = platform::spawn(platform::mainExecutor(), std::move(task));
        if (!platform::mainExecutor().runUntil([&] { return handle.isFinished(); }, limit)) {
            handle.cancel();
            throw std::runtime_error("a step of the session did not finish");
        }
        return handle.result();
    }
    bool runUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
        return platform::mainExecutor().runUntil(condition, limit);
    }

    // Every folder below the home that is not 0700 and every file that is not 0600 (and anything
    // that is neither), by its path below the home.
    std::vector<std::string> exposed() const {
        std::vector<std::string> found;
        std::error_code error;
        for (fs::recursive_directory_iterator it(home.path(), fs::directory_options::skip_permission_denied, error),
             end;
             it != end; it.increment(error)) {
            struct stat info {};
            // A file the engine removed meanwhile is passed over; its name is taken from the path alone,
            // since a look at the disk (fs::relative) throws for a file gone after the lstat.
            if (::lstat(it->path().c_str(), &info) != 0) continue;
            const unsigned mode = info.st_mode & 07777;
            const std::string name = it->path().lexically_relative(home.path()).string();
            if (S_ISDIR(info.st_mode) && mode != 0700) {
                found.push_back(name + " (folder octal " + octal(mode) + ")");
            } else if (S_ISREG(info.st_mode) && mode != 0600) {
                found.push_back(name + " (file octal " + octal(mode) + ")");
            } else if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
                found.push_back(name + " (neither file nor folder)");
            }
        }
        return found;
    }
    static std::string octal(unsigned mode) {
        char text[8];
        std::snprintf(text, sizeof text, "%o", mode);
        return text;
    }
    // Every entry below the home with its mode, for the failure messages.
    std::string listing() const {
        std::string out;
        std::error_code error;
        for (fs::recursive_directory_iterator it(home.path(), fs::directory_options::skip_permission_denied, error),
             end;
             it != end; it.increment(error)) {
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) != 0) continue;
            out += "\n  " + octal(info.st_mode & 07777) + " " + it->path().lexically_relative(home.path()).string();
        }
        return out;
    }
    // Regular files below `folder`.
    static std::size_t filesBelow(const fs::path& folder) {
        std::size_t count = 0;
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
             it != end; it.increment(error)) {
            count += it->is_regular_file(error);
        }
        return count;
    }

    ScratchDirectory home{"app-session-files"};
    FakePortal portal;
    FakeChat chat{portal};
    std::unique_ptr<FakeEmbyServer> emby = std::make_unique<FakeEmbyServer>(FakeEmbyServer::routes(1));
    std::shared_ptr<AppModel> app;
    std::shared_ptr<EmbyPlayerView> player;
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> inspector;
};

}  // namespace

TEST_F(AppSessionFiles, AWholeSessionLeavesOnlyPrivateFoldersAndFilesInTheHomeAndTheScratchRoot) {
    auto& main = platform::mainExecutor();

    // ---- The sign-in at the portal: its session cookie goes to the keychain.
    portal.on("/api/portal/session", [](const LoopbackRequest&) {
        return FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
    });
    portal.script("/api/portal/auth/start", {FakePortal::json(200, R"({"ok":true,"displayName":"小明"})")});
    portal.on("/api/portal/auth/verify", [](const LoopbackRequest&) {
        LoopbackResponse answer = FakePortal::json(
            200, R"({"ok":true,"csrfToken":"tok","profile":{"account":{"id":9,"varnuUid":123456,"displayName":"小明"},)"
                 R"("wallet":{"balance":1200}}})");
        answer.header("Set-Cookie", "varnu_session=session-secret-1; Path=/; HttpOnly");
        return answer;
    });
    auto client = std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                 KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"});
    AppModelServices services;
    services.executor = &main;
    services.clock = &platform::systemClock();
    services.scheduleBackgroundRefresh = [] {};
    services.cancelBackgroundRefresh = [] {};
    services.chatTimeline = std::make_shared<PortalChatTimelineStore>();
    services.locale = "en_US";
    app = AppModel::make(client, services);
    ASSERT_TRUE(runUntil([&] { return app->phase.get() != AppPhase::loading; }));
    app->setUIDInput("123456");
    run(app->sendLoginCode());
    app->setCodeInput("654321");
    run(app->verifyLoginCode());
    ASSERT_EQ(app->phase.get(), AppPhase::authenticated);

    // ---- The Emby sign-in, through the stream cache as the app wires it.
    const auto film = MediaFixtures::h264AACFilm("app-session-h264-aac-20s.mp4", 20);
    emby->loadFixture("playback");
    const json mediaSource{
        {"Id", "ms-film"}, {"Path", "/media/film.mp4"},  {"Container", "mp4"},
        {"Name", "mp4"},   {"SupportsDirectPlay", true}, {"DirectStreamUrl", "/videos/film/stream.mp4?Static=true"}};
    emby->addItem(json{{"Id", "film"},
                       {"Name", "The Session Film"},
                       {"Type", "Movie"},
                       {"Container", "mp4"},
                       {"Path", "/media/film.mp4"},
                       {"RunTimeTicks", 200000000LL},
                       {"MediaSources", json::array({mediaSource})}});
    emby->serveFile("film", film, "video/mp4");
    const std::string poster = posterPNG();
    emby->on("GET", "/Items/*/Images/*", [poster](const FakeEmbyRequest& request) {
        if (request.path.find("/missing/") != std::string::npos) return LoopbackResponse::text(404, "no image");
        LoopbackResponse image;
        image.body = poster;
        image.header("Content-Type", "image/png");
        return image;
    });
    // The server is named "127.1" (127.0.0.1 all the same): the stream cache routes no loopback
    // host name through its gateway, and an Emby server is never one.
    EmbyClientOptions clientOptions;
    clientOptions.partnerDomains = EmbyPartnerDomains{"127.1", "localhost"};
    EmbyModelServices embyServices;
    embyServices.executor = &main;
    auto streamCache = EmbyLocalPlaybackCache::create();
    embyServices.extensions = std::make_shared<EmbyPlaybackCacheExtensions>(streamCache);
    auto model = EmbyModel::make(std::make_shared<EmbyClient>(std::nullopt, false, clientOptions), EmbySessionStore{},
                                 nullptr, false, embyServices);
    const std::string serverURL = "http://127.1:" + emby->origin(0).substr(emby->origin(0).rfind(':') + 1) + "/emby";
    model->serverURLInput = serverURL;
    model->usernameInput = std::string("alice");
    model->passwordInput = std::string("secret");
    run(model->login());
    ASSERT_TRUE(model->hasSession());
    const std::string token = model->activeSession()->accessToken;

    // The app's poster cache (its network keeps the misses) and chat-media cache, made in this home: the
    // process's shared ones keep the folder of the home in force when a test first used them, an earlier
    // test's in a whole-program run.
    EmbyPosterImageCache posterCache(std::nullopt, {}, nullptr, std::make_shared<EmbyPosterNetwork>());
    ChatMediaCache chatMediaCache(ChatMediaCache::Options{});

    // ---- Posters: two kept, one the server has none of (a miss remembered on disk).
    for (const std::string id : {"film", "other", "missing"}) {
        const auto url = *platform::URL::parse(serverURL + "/Items/" + id +
                                               "/Images/Primary?maxHeight=360&api_key=" + token);
        auto image = run(posterCache.image(url));
        EXPECT_EQ(image != nullptr, id != "missing") << id;
    }

    // ---- A chat picture.
    const std::string pictureID = "0123456789abcdef0123456789abcdef";
    chat.storeMedia(pictureID,
                    fileBytes(MediaFixtures::make("app-session-chat-photo.jpg",
                                                  {"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1"})),
                    "image/jpeg");
    auto picture = run(chatMediaCache.media(*ChatMediaReference::parse("[图片:" + pictureID + "]"), client));
    ASSERT_TRUE(picture);
    // And a sticker, which the cache keeps on disk.
    chat.storeMedia("bqb-0123456789abcdef",
                    fileBytes(MediaFixtures::make("app-session-sticker.png",
                                                  {"-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1"})),
                    "image/png");
    auto sticker = run(chatMediaCache.media(*ChatMediaReference::parse("[贴纸:bqb-0123456789abcdef]"), client));
    ASSERT_TRUE(sticker);

    // ---- The film, played by the real engine through the stream cache, and a subtitle file imported.
    EmbyMediaItem item;
    item.id = "film";
    item.name = "The Session Film";
    item.type = "Movie";
    item.container = "mp4";
    item.path = "/media/film.mp4";
    player = std::make_shared<EmbyPlayerView>(item, std::nullopt, false, false);
    platform::ui::Node root = platform::ui::ViewNode(player, "EmbyPlayerView");
    root.environmentObject(model);
    window = std::make_unique<platform::ui::Window>(std::move(root), &main);
    inspector = std::make_unique<platform::ui::Inspector>(*window, [] { settle(); });
    inspector->settle();
    ASSERT_TRUE(runUntil([&] { return player->playbackPositionMilliseconds.get() >= 3000; }, 90s))
        << "position " << player->playbackPositionMilliseconds.get() << " error "
        << player->errorMessage.get().value_or("none");
    const auto source = player->source.get();
    ASSERT_TRUE(source);
    EXPECT_NE(source->url.find("/media/token="), std::string::npos)
        << "played through the stream cache's gateway, " << source->url;
    player->importExternalSubtitle("film.srt", "1\n00:00:01,000 --> 00:00:03,000\nfirst line\n");
    EXPECT_EQ(player->externalCues->size(), 1u);

    // While it plays: the remux session's segments sit in the scratch root, the stream's blocks in
    // the caches, and nothing anywhere is open to others.
    const fs::path scratchRoot = platform::FileLocations::temporaryDirectory();
    EXPECT_EQ(scratchRoot.parent_path(), home.path()) << "the scratch root lies in the home";
    EXPECT_GE(filesBelow(scratchRoot), 2u) << "segments in the scratch root" << listing();
    EXPECT_TRUE(runUntil([&] { return filesBelow(streamCache->directory()) >= 1; }, 30s))
        << "the stream's blocks" << listing();
    EXPECT_GE(filesBelow(platform::FileLocations::cachesDirectory()), 5u)
        << "posters, the poster miss, the sticker and the stream's blocks" << listing();
    EXPECT_GE(filesBelow(platform::FileLocations::keychainDirectory()), 1u) << "the portal's cookie" << listing();
    EXPECT_EQ(exposed(), std::vector<std::string>{}) << "while the film plays";

    // ---- The member closes the player; the session ends.
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("player.close")));
    ASSERT_TRUE(eventually([&] { return !emby->requestsFor("POST", "/Sessions/Playing/Stopped").empty(); }, 30s,
                           [] { settle(); }));
    window.reset();
    inspector.reset();
    player.reset();
    settle();
    EXPECT_EQ(exposed(), std::vector<std::string>{}) << "after the player closed";
}

}  // namespace app_session_files_are_private_tests
