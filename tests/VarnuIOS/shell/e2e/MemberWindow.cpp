/*
 * Runs the whole app inside the test process against fake servers and lets a person, scripted on a
 * second thread, use its window in a real Chromium. SetUp fills the scratch directory, the fake
 * portal and the fake Emby server but starts nothing; startApp then builds the services, the
 * window and the host that serves it, and a browse call opens the host's page. During a browse the
 * steps run on their own thread while the calling thread runs the main executor, so the app can
 * answer the page. Most page helpers either build a JavaScript condition or wait for one. TearDown
 * takes the app down first, waits for the work it left, and only then clears the process-wide
 * settings.
 */
#include "tests/VarnuIOS/shell/e2e/MemberWindow.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/System/Application.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/UserNotificationCenter.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/EmbyPartnerDomains.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/lottery/LotteryFormBridge.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "VarnuIOS/shell/app/WindowMediaAttachment.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/StraySettings.h"
#include "tests/support/http/NetworkSwitch.h"
#include "tests/support/media/MediaFixtures.h"

namespace varnu::testing {

namespace member_window {

using nlohmann::json;

// The app's stand-ins of the system for the whole run (the window's executor is the process's).
struct SystemStandIns {
    // Handed to the services by address, as the two below are by raw pointer, so it has to stay in
    // place for as long as any app of the run may use it.
    platform::NotificationCenter inProcess;
    std::shared_ptr<platform::UserNotificationCenter> center =
        platform::UserNotificationCenter::create(platform::systemClock(), platform::mainExecutor());
    std::shared_ptr<platform::Application> application = platform::Application::create(platform::mainExecutor());
};

// Made at the first call and never deleted. Every app started in the process shares the one set,
// and because no destructor runs at exit, a late user of these raw pointers never finds them gone.
SystemStandIns& standIns() {
    static SystemStandIns* made = new SystemStandIns();
    return *made;
}

// A picture of `width` × `height` in two colours of `seed`: a vertical wash with a lighter band,
// so posters tell apart at a glance.
std::string picturePNG(std::size_t seed, int width, int height) {
    // The seed picks one of 7 reds, 5 greens and 4 blues in turn, so colours repeat only after 140
    // seeds. Seed 38 gives r = 40 + 3 * 30 = 130, g = 50 + 0 * 35 = 50 and b = 90 + 1 * 40 = 130.
    // The pixels are appended row by row, four bytes each with no padding, which is what
    // bytesPerRow promises the encoder.
    PosterImage image;
    image.width = width;
    image.height = height;
    image.bytesPerRow = width * 4;
    const int r = 40 + static_cast<int>(seed % 7) * 30, g = 50 + static_cast<int>(seed / 7 % 5) * 35,
              b = 90 + static_cast<int>(seed / 35 % 4) * 40;
    for (int y = 0; y < height; ++y) {
        // The shade runs from 0.55 in the top row to just under 1 in the last. The lighter band
        // starts below two thirds of the height and is a little under a tenth of it thick: at
        // height 300 it covers rows 201 to 229.
        const double shade = 0.55 + 0.45 * static_cast<double>(y) / height;
        const bool band = y > height * 2 / 3 && y < height * 2 / 3 + height / 10;
        for (int x = 0; x < width; ++x) {
            // The cap matters inside the band: the strongest red is 220 + 90 = 310, and at a shade
            // of 0.85 that is still 264, more than a byte holds. Without it the conversion would
            // not give the brightest value.
            image.pixels.push_back(static_cast<std::uint8_t>(std::min(255.0, (band ? r + 90 : r) * shade)));
            image.pixels.push_back(static_cast<std::uint8_t>(std::min(255.0, (band ? g + 90 : g) * shade)));
            image.pixels.push_back(static_cast<std::uint8_t>(std::min(255.0, (band ? b + 60 : b) * shade)));
            image.pixels.push_back(255);
        }
    }
    platform::Data bytes = encodePosterPNG(image);
    return std::string(bytes.begin(), bytes.end());
}

// Twenty words here and three tails below name the sixty films without a repeat: film 25 takes
// word 5 and tail 1. A longer film loop needs more tails, since i / 20 indexes that array
// directly.
const char* const filmWords[] = {"雾港", "长夜", "北岸", "灯塔", "远潮", "孤帆", "雪线", "回声", "白鹭", "风暴",
                                 "晨光", "归途", "山海", "星河", "青石", "暗涌", "微光", "旧梦", "追风", "夏至"};
const char* const filmTails[] = {"", "往事", "之城"};

// The video is stream 0 of each source, so the audio streams that source() adds start at 1.
json videoStream(int width, int height) {
    return {{"Index", 0},
            {"Type", "Video"},
            {"Codec", "h264"},
            {"Width", width},
            {"Height", height},
            {"BitDepth", 8},
            {"AverageFrameRate", 25.0},
            {"IsDefault", true},
            {"DisplayTitle", std::to_string(height) + "p H264"}};
}

// Stream 1 is the one marked default, so of the two audio tracks source() lists, the first is what
// a player should start with. Any channel count other than 2 is described as 5.1.
json audioStream(int index, const std::string& language, const std::string& codec, int channels) {
    return {{"Index", index},          {"Type", "Audio"},
            {"Codec", codec},          {"Language", language},
            {"Channels", channels},    {"ChannelLayout", channels == 2 ? "stereo" : "5.1"},
            {"IsDefault", index == 1}, {"DisplayTitle", language + " " + codec}};
}

json source(const std::string& itemID, const std::string& sourceID, const std::string& name, int height,
            std::int64_t size, std::int64_t bitrate) {
    // Only a description: the width is worked out from the height as 16:9 (1080 gives 1920, 2160
    // gives 3840), whereas the bytes served for the item are the one small clip of filmClip(). A
    // test can therefore check what the app shows of a version, but not expect the picture to have
    // that size. The source's id is repeated in the stream's address, which tells two versions of
    // one film apart.
    return {{"Id", sourceID},
            {"Name", name},
            {"Path", "/media/films/" + itemID + "." + std::to_string(height) + "p.mp4"},
            {"Container", "mp4"},
            {"Size", size},
            {"Bitrate", bitrate},
            {"SupportsDirectPlay", true},
            {"DirectStreamUrl", "/videos/" + itemID + "/stream.mp4?Static=true&MediaSourceId=" + sourceID},
            {"MediaStreams", json::array({videoStream(height * 16 / 9, height), audioStream(1, "chi", "aac", 2),
                                          audioStream(2, "eng", "ac3", 6)})}};
}

}  // namespace member_window

using namespace member_window;
using nlohmann::json;

MemberWindow::MemberWindow() = default;
MemberWindow::~MemberWindow() = default;

// Prepares everything the app borrows without starting it, so a test can still change its options
// before startApp. When an option is read decides when it must be set: filmSeconds and
// resumeSeconds are used here, portalOrigin and applicationFollowsPages in startApp, and
// clicksSentTogether at each browse.
void MemberWindow::SetUp() {
    ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
    straySettings.emplace();
    keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
    // The shared keychain belongs to the whole process, not to this fixture; TearDown sets it back
    // to null so that the next test does not meet this one's entries.
    platform::Keychain::setShared(keychain);
    defaults = std::make_unique<platform::UserDefaults>(scratch.path() / "settings.json");
    libraryCache = std::make_unique<EmbyMediaLibraryCache>(scratch.path() / "emby-direct-media-cache");
    diagnostics = std::make_shared<ClientDiagnostics>(scratch.path() / "diagnostics");
    HalvexEngineAdapter::install({});

    portal.on("/api/portal/session", [](const LoopbackRequest&) {
        return FakePortal::json(
            200,
            R"({"ok":true,"csrfToken":"tok","profile":{"account":{"id":9,"varnuUid":123456,"displayName":"小明"},"wallet":{"balance":12800}}})");
    });
    chat = std::make_unique<FakeChat>(portal);
    // The same nickname as the display name in the session reply above, so the third message below
    // is the signed-in member's own and the others are other people's.
    chat->setSelfNickname("小明");
    chat->post("阿青", "今晚谁一起看《雾港》？");
    chat->post("老周", "刚更新了第二季，画质很好");
    chat->post("小明", "我在看，片源选 4K 那个版本");
    chat->post("阿青", "好的，稍后见 👋");

    // ---- the Emby server: three libraries with posters, a film in two versions, films to continue
    emby.addUser("alice", "secret", "u-alice", "token-alice");
    emby.addView(json{{"Id", "lib-films"}, {"Name", "电影"}, {"CollectionType", "movies"}});
    emby.addView(json{{"Id", "lib-shows"}, {"Name", "纯净国语剧"}, {"CollectionType", "tvshows"}});
    emby.addView(json{{"Id", "lib-docs"}, {"Name", "纪录片"}, {"CollectionType", "movies"}});
    // One clip stands behind every film, documentary and episode; the items differ only in what
    // the server says of them.
    const auto clip = filmClip();
    // Emby counts time in ticks of 100 nanoseconds, ten million to the second, so a film of 30
    // seconds has 300,000,000 ticks. The LL suffix keeps the product in 64 bits.
    const long long filmTicks = filmSeconds * 10'000'000LL;
    // When resumeSeconds is set, it replaces the usual position of every half-watched item, so all
    // of them then resume at the same second.
    const auto resumeTicks = [&](long long usual) { return resumeSeconds ? *resumeSeconds * 10'000'000LL : usual; };
    // The last person has neither a role nor a picture tag, so the pages also meet someone for
    // whom there is nothing to load.
    const json people = json::array(
        {{{"Name", "林雾"}, {"Id", "person-1"}, {"Role", "船长"}, {"Type", "Actor"}, {"PrimaryImageTag", "pt-1"}},
         {{"Name", "周岸"}, {"Id", "person-2"}, {"Role", "守灯人"}, {"Type", "Actor"}, {"PrimaryImageTag", "pt-2"}},
         {{"Name", "陈潮"}, {"Id", "person-3"}, {"Role", "记者"}, {"Type", "Actor"}, {"PrimaryImageTag", "pt-3"}},
         {{"Name", "许远"}, {"Id", "person-4"}, {"Type", "Director"}}});
    for (int i = 0; i < 60; ++i) {
        char id[24], created[40];  // room for any int the format could print
        std::snprintf(id, sizeof id, "film-%02d", i);
        // Taking the day modulo 28 keeps it valid in every month. Film 13 gets month 2 and day 14.
        // Month and day repeat together only after 84 films, so the sixty creation times all
        // differ and sorting by them has a single right answer.
        std::snprintf(created, sizeof created, "2025-%02d-%02dT10:00:00.0000000Z", 1 + i % 12, 1 + i % 28);
        const std::string name = std::string(filmWords[i % 20]) + filmTails[i / 20];
        // Every ninth film is a favourite, which makes seven of them, film-00 first. playFilm
        // opens a favourite's card, so at least one has to remain. None of the seven is among the
        // films given a resume position below.
        json item{{"Id", id},
                  {"Name", name},
                  {"Type", "Movie"},
                  {"ParentId", "lib-films"},
                  {"ProductionYear", 1995 + i % 30},
                  {"DateCreated", created},
                  {"PremiereDate", std::to_string(1995 + i % 30) + "-05-01T00:00:00.0000000Z"},
                  {"RunTimeTicks", filmTicks},
                  {"Overview",
                   "一座港口小城在风暴来临前的七天。" + name + "讲述守灯人一家如何在雾中等待远航的人归来。"},
                  {"CommunityRating", 6.5 + (i % 30) / 10.0},
                  {"OfficialRating", "PG-13"},
                  {"Genres", json::array({"剧情", i % 2 ? "悬疑" : "家庭"})},
                  {"Container", "mp4"},
                  {"Path", std::string("/media/films/") + id + ".1080p.mp4"},
                  {"People", people},
                  {"ImageTags", {{"Primary", std::string("p-") + id}, {"Thumb", std::string("t-") + id}}},
                  {"BackdropImageTags", json::array({std::string("b-") + id})},
                  {"UserData", {{"IsFavorite", i % 9 == 0}, {"Played", false}, {"PlaybackPositionTicks", 0}}}};
        json sources = json::array({source(id, std::string("ms-") + id, "1080p", 1080, 2'400'000'000LL, 8'000'000)});
        // film-01 alone has two versions, for tests that choose between them; the larger one is
        // listed first.
        if (i == 1) {
            sources = json::array({source(id, "ms-film-01-uhd", "2160p REMUX", 2160, 58'000'000'000LL, 58'000'000),
                                   source(id, "ms-film-01-web", "1080p WEB-DL", 1080, 4'200'000'000LL, 9'000'000)});
        }
        item["MediaSources"] = sources;
        // The item repeats the streams of its first source, so for film-01 they are those of the
        // 2160p version. This has to follow the replacement above, or the item and its first
        // source would disagree.
        item["MediaStreams"] = sources[0]["MediaStreams"];
        // The usual positions are 12, 15 and 17 seconds: film 2 gets 100,000,000 + 20,000,000
        // ticks. They lie inside the film only if filmSeconds is above 17; for a shorter one set
        // resumeSeconds. The index is also the last digit of the day it was played, so it must
        // stay a single digit, and film 7 is the latest of the three.
        if (i == 2 || i == 5 || i == 7) {
            item["UserData"]["PlaybackPositionTicks"] = resumeTicks(100000000LL + i * 10000000LL);
            item["UserData"]["LastPlayedDate"] = "2026-12-1" + std::to_string(i) + "T20:00:00.0000000Z";
        }
        emby.addItem(item);
        emby.serveFile(id, clip, "video/mp4");
    }
    // These carry less than the films: no people, overview, backdrop, user data or streams of
    // their own outside the source. The month is written as a zero and one digit, so the loop may
    // not go past nine.
    for (int i = 0; i < 6; ++i) {
        const std::string id = "doc-" + std::to_string(i);
        emby.addItem(
            {{"Id", id},
             {"Name", std::string("海岸线 ") + std::to_string(i + 1)},
             {"Type", "Movie"},
             {"ParentId", "lib-docs"},
             {"ProductionYear", 2020 + i},
             {"DateCreated", "2025-0" + std::to_string(i + 1) + "-03T10:00:00.0000000Z"},
             {"RunTimeTicks", filmTicks},
             {"ImageTags", {{"Primary", "p-" + id}}},
             {"MediaSources", json::array({source(id, "ms-" + id, "1080p", 1080, 1'800'000'000LL, 6'000'000)})}});
        emby.serveFile(id, clip, "video/mp4");
    }
    struct Series {
        const char* id;
        const char* name;
        int seasons, episodes;
    };
    // Two seasons of four episodes and one of three, eleven episodes in all. The parents form a
    // chain from library to series to season to episode, and the ids follow it: season 2 of ht is
    // ht-s2 and its third episode ht-2-3. embyPicture tells seasons from episodes by that form, so
    // a change to the ids has to be made there too.
    for (const Series& series : {Series{"ht", "港湾故事", 2, 4}, Series{"ws", "雾起", 1, 3}}) {
        const std::string sid = series.id;
        emby.addItem({{"Id", sid},
                      {"Name", series.name},
                      {"Type", "Series"},
                      {"ParentId", "lib-shows"},
                      {"ProductionYear", 2022},
                      {"DateCreated", "2025-11-01T10:00:00.0000000Z"},
                      {"Overview", "港口小城的四季与人。"},
                      {"People", people},
                      {"ImageTags", {{"Primary", "p-" + sid}}},
                      {"BackdropImageTags", json::array({"b-" + sid})}});
        for (int season = 1; season <= series.seasons; ++season) {
            const std::string seasonID = sid + "-s" + std::to_string(season);
            emby.addItem({{"Id", seasonID},
                          {"Name", "第 " + std::to_string(season) + " 季"},
                          {"Type", "Season"},
                          {"ParentId", sid},
                          {"SeriesId", sid},
                          {"IndexNumber", season},
                          {"ImageTags", {{"Primary", "p-" + seasonID}}}});
            for (int number = 1; number <= series.episodes; ++number) {
                const std::string id = sid + "-" + std::to_string(season) + "-" + std::to_string(number);
                // The titles come round again after four, so a longer season would repeat names
                // but never read past the array.
                const char* const titles[] = {"雾起", "潮落", "夜航", "归港"};
                json episode{{"Id", id},
                             {"Name", titles[(number - 1) % 4]},
                             {"Type", "Episode"},
                             {"ParentId", seasonID},
                             {"SeriesId", sid},
                             {"SeriesName", series.name},
                             {"SeasonId", seasonID},
                             {"IndexNumber", number},
                             {"ParentIndexNumber", season},
                             {"RunTimeTicks", filmTicks},
                             {"Overview", "第 " + std::to_string(number) + " 集的故事。"},
                             {"ImageTags", {{"Primary", "p-" + id}}},
                             {"MediaSources",
                              json::array({source(id, "ms-" + id, "1080p", 1080, 900'000'000LL, 5'000'000)})}};
                // The only half-watched episode, 15 seconds in unless resumeSeconds says
                // otherwise. It was played after all the half-watched films, so by last play it
                // comes before them.
                if (sid == "ht" && season == 1 && number == 3) {
                    episode["UserData"] = {{"PlaybackPositionTicks", resumeTicks(150000000LL)},
                                           {"LastPlayedDate", "2026-12-18T21:00:00.0000000Z"}};
                }
                emby.addItem(episode);
                emby.serveFile(id, clip, "video/mp4");
            }
        }
    }
    // The wildcards stand for the item and the picture, so one handler answers for every poster,
    // thumb, backdrop and portrait, and no item needs a picture file.
    emby.on("GET", "/Items/*/Images/*", &MemberWindow::embyPicture);
    emby.keepStoppedPositions(true);
}

std::filesystem::path MemberWindow::filmClip() const {
    // The length is part of the file's name, so fixtures of different lengths never stand in for
    // each other.
    return MediaFixtures::h264AACFilm("member-window-h264-aac-" + std::to_string(filmSeconds) + "s.mp4", filmSeconds,
                                      "640x360");
}

LoopbackResponse MemberWindow::embyPicture(const FakeEmbyRequest& request) {
    // Backdrops, thumbs and the episodes of ht are 320 by 180; the rest, posters and seasons among
    // them, are 200 by 300. A path with /Items/ht-1-3/ is an episode and wide, one with
    // /Items/ht-s1/ has the "-s" of a season and is upright, and the series itself, /Items/ht/,
    // lacks the dash the test looks for.
    const bool wide = request.path.find("/Backdrop") != std::string::npos ||
                      request.path.find("/Thumb") != std::string::npos ||
                      (request.path.find("/Items/ht-") != std::string::npos &&
                       request.path.find("-s") == std::string::npos);
    LoopbackResponse image;
    // The path's hash is the seed, so within a run the same picture is asked for and answered in
    // the same colours each time, while other items mostly get others.
    image.body = picturePNG(std::hash<std::string>{}(request.path), wide ? 320 : 200, wide ? 180 : 300);
    image.header("Content-Type", "image/png");
    return image;
}

// The window ends as the app's does (ServedWindow): the host stops serving, the window's screens
// leave (its players stop) while its media and host are still there, then the media and the host.
void MemberWindow::endApp() {
    // May be called when no app was started, or twice: the host is checked first and resetting an
    // empty pointer does nothing. TearDown relies on this, since it calls it whatever the test
    // did. The services are kept; restartApp drops them itself.
    if (host) host->stop();
    window.reset();
    media.reset();
    host.reset();
}

// Both waits report failures that do not end the function, so the process-wide settings at the end
// are cleared even when something is still running after a minute. Those come last because the
// app's remaining tasks and engine threads may still need them.
void MemberWindow::TearDown() {
    endApp();
    // What the screens started as the window took them away (the player's end of playback: its
    // Stop report and the resume refresh after it, over the network) ends while what this test lent
    // the app (its settings, the fake servers) is still here, not in the next test's run.
    if (!platform::mainExecutor().runUntilTasksEnd(std::chrono::seconds(60)))
        ADD_FAILURE() << platform::mainExecutor().lifetime()->liveRoots()
                      << " tasks of the app still running after its window went";
    straySettings->failOnEach();
    // A closed player's engine hands its remux session's teardown to a thread of its own: the test
    // ends only once every one of them has, so no pump still reads the fake server while it goes.
    EXPECT_TRUE(halvex::HLSVideoEngine::waitForEveryTeardown(std::chrono::seconds(60)));
    HalvexPlaybackController::setEngineFactory({});
    platform::Keychain::setShared(nullptr);
}

void MemberWindow::startApp() {
    auto& standIn = standIns();
    services = std::make_shared<VarnuAppServices>(portalOrigin ? *platform::URL::parse(*portalOrigin)
                                                               : portal.baseURL());
    // New at every start, so cookies held only in memory do not survive restartApp, unlike the
    // files under the scratch directory.
    services->cookieStorage = std::make_shared<platform::HTTPCookieStorage>();
    services->clientOptions.diagnostics = diagnostics;
    services->executor = &platform::mainExecutor();
    services->diagnostics = diagnostics;
    services->notifications.center = standIn.center.get();
    services->notifications.notificationCenter = &standIn.inProcess;
    services->application = standIn.application.get();
    services->avatarDirectory = scratch.path() / "avatars";
    services->defaults = defaults.get();
    services->embyPartnerDomains = EmbyPartnerDomains{"127.0.0.1", "localhost"};
    services->embyLibraryCache = libraryCache.get();
    window = std::make_unique<platform::ui::Window>(platform::ui::view<RootView>(services), &platform::mainExecutor());
    // The window embeds the portal's lottery creation page, as the app's does.
    std::function<void(platform::ui::ScenePhase)> phases;
    // Without this option the callback stays empty and the application hears nothing of the pages'
    // phases. With it the application starts out active, before any page is open, and then follows
    // them; whatever is neither active nor inactive counts as background. The lambda holds its own
    // shared pointer to the application, so it does not depend on the local reference.
    if (applicationFollowsPages) {
        standIn.application->setScenePhase(platform::ScenePhase::active);
        phases = [application = standIn.application](platform::ui::ScenePhase now) {
            application->setScenePhase(now == platform::ui::ScenePhase::active     ? platform::ScenePhase::active
                                       : now == platform::ui::ScenePhase::inactive ? platform::ScenePhase::inactive
                                                                                   : platform::ScenePhase::background);
        };
    }
    host = std::make_unique<platform::ui::WindowHost>(
        *window, platform::ui::WindowHost::Options{
                     .title = "Varnu",
                     .frameSources = {LotteryFormBridge::pageURL(services->baseURL).absoluteString()},
                     .onScenePhase = phases});
    host->start();
    // Attached to a host that has already started, and let go before it in endApp.
    media = std::shared_ptr<WindowMediaAttachment>(WindowMediaAttachment::attach(*host));
}

// A relaunch on the same device: the keychain, settings, library cache and fake servers stay as
// the first app left them, while services, window and host are new. Waiting for the old app's
// tasks keeps them from writing into the new one's time. Call it between browses, never from their
// steps, because it runs the main executor itself, and read url() again afterwards since the host
// has changed.
void MemberWindow::restartApp() {
    endApp();
    if (!platform::mainExecutor().runUntilTasksEnd(std::chrono::seconds(60)))
        throw std::runtime_error(std::to_string(platform::mainExecutor().lifetime()->liveRoots()) +
                                 " tasks of the app still running after its window went");
    services.reset();
    startApp();
}

// Valid only between startApp and endApp, while there is a host.
std::string MemberWindow::url() const { return host->url(); }

std::string MemberWindow::browse(const std::function<void(HeadlessChromium&)>& steps, int width, int height,
                                 std::chrono::seconds limit, ChromiumBuild build) {
    return walk(
        [&] {
            // Built inside the person's thread, so that it starts, opens the page and closes again
            // while the calling thread keeps the app answering. It goes when the steps end, also
            // when one of them throws.
            HeadlessChromium browser(width, height, build, scrollBars, deviceScale);
            browser.clicksSentTogether = clicksSentTogether;
            browser.open(url());
            openedWindow(browser);
            steps(browser);
        },
        limit);
}

std::string MemberWindow::browse(HeadlessChromium& browser, const std::function<void(HeadlessChromium&)>& steps,
                                 std::chrono::seconds limit) {
    return walk(
        [&] {
            // Set at each browse, because a browser that is reused still has what the previous
            // test chose.
            browser.clicksSentTogether = clicksSentTogether;
            browser.open(url());
            // Its pictures in passing are written before the page closes (as before any command).
            HeadlessChromium::PageClosedAtTheEnd closed{browser};
            openedWindow(browser);
            steps(browser);
        },
        limit);
}

std::string MemberWindow::browse(KeptBrowser& kept, const std::function<void(HeadlessChromium&)>& steps, int width,
                                 int height, std::chrono::seconds limit) {
    // The kept browser outlives the test, while each call gets a page opened and closed by the
    // overload above. The failure text comes back unchanged.
    return kept.walk(width, height, [&](HeadlessChromium& browser) { return browse(browser, steps, limit); });
}

// Every browse passes through here before its first step. The exception is caught by walk and
// becomes the text that browse returns.
void MemberWindow::openedWindow(HeadlessChromium& browser) {
    // The markup stands before the page's script has run, and a click on it then reaches nothing.
    if (!browser.waitFor("window.varnuWindow!==undefined", std::chrono::seconds(60)))
        throw std::runtime_error("the window's page never ran its script");
}

// Returns an empty string when the steps ran to their end, otherwise the message of the exception
// that stopped them; steps therefore report by throwing a std::exception, and anything else thrown
// would end the process. The limit bounds how long the app is kept running, not the steps: join
// waits for them in any case, so no step may wait without an end of its own.
std::string MemberWindow::walk(const std::function<void()>& person, std::chrono::seconds limit) {
    auto& main = platform::mainExecutor();
    std::atomic<bool> done{false};
    std::string failure;
    std::thread thread([&] {
        try {
            person();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    // The executor is run from this thread until the person is done. The loop goes round again if
    // runUntil returns early, and stops at the deadline.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) main.runUntil([&] { return done.load(); }, limit);
    // After the join the failure text can be read without a lock, since the only thread that
    // writes it has ended. What the last step set going and is already due then runs, so the
    // caller's checks see its effect.
    thread.join();
    main.runUntilIdle();
    return failure;
}

// This and the helpers below return JavaScript text and ask the page nothing. They can be joined
// with && into one condition and handed to see, which makes a step wait for several things at
// once.
std::string MemberWindow::control(const std::string& identifier) { return page::control(identifier); }
std::string MemberWindow::element(const std::string& identifier) { return page::element(identifier); }
std::string MemberWindow::present(const std::string& identifier) { return page::present(identifier); }
std::string MemberWindow::absent(const std::string& identifier) { return page::absent(identifier); }
std::string MemberWindow::field(const std::string& identifier) { return page::field(identifier); }
std::string MemberWindow::everyLibraryListed() {
    // Gives false rather than an error while the heading is not there yet, so it can be waited on
    // from the moment the page opens.
    return "(()=>{const e=" + element("watch.libraryHeading") + ";return !!e&&e.textContent.includes('4 个');})()";
}
void MemberWindow::see(HeadlessChromium& browser, const std::string& condition, const std::string& what,
                       std::chrono::milliseconds limit) {
    page::see(browser, condition, what, limit);
}
void MemberWindow::reveal(HeadlessChromium& browser, const std::string& identifier) {
    page::reveal(browser, identifier);
}
void MemberWindow::revealBelow(HeadlessChromium& browser, const std::string& scrollView,
                               const std::string& identifier) {
    page::revealBelow(browser, scrollView, identifier);
}
void MemberWindow::inSight(HeadlessChromium& browser, const std::string& identifier) {
    page::inSight(browser, identifier);
}
void MemberWindow::tap(HeadlessChromium& browser, const std::string& identifier) { page::tap(browser, identifier); }
void MemberWindow::settle(HeadlessChromium& browser) { page::settle(browser); }

void MemberWindow::scrollRests(HeadlessChromium& browser, const std::string& identifier) {
    // Looks at scrollTop once a frame and resolves when it has been the same for three frames
    // after the first sight of it. Positions 0, 120, 180, 180, 180, 180 count 0, 0, 0, 1, 2, 3 and
    // end at the sixth. A single equal pair would not do, as a smooth scroll can pause for a
    // frame. The element has to be on the page, since its scrollTop is read without a check.
    browser.evaluate("new Promise(done=>{let last=null,same=0;const look=()=>{const t=" + element(identifier) +
                     ".scrollTop;same=t===last?same+1:0;last=t;if(same>=3)return done(true);"
                     "requestAnimationFrame(look);};look();})");
}

void MemberWindow::wheelToTop(HeadlessChromium& browser, const std::string& identifier) {
    const std::string top = element(identifier) + ".scrollTop";
    // Each turn asks for 600 pixels upwards and waits for the scroll to rest before reading the
    // position again: from 1500, full turns give 900, 300 and 0. Twenty turns cover up to 12,000
    // pixels; a list still not at its top is left where it is, without an error.
    for (int turn = 0; turn < 20 && browser.evaluateNumber(top) > 0; ++turn) {
        browser.wheel(browser.centreOf(control(identifier)), 0, -600);
        scrollRests(browser, identifier);
    }
}

// Stricter than wheelToTop: the step waits until the list really is at 0 and the window has been
// told so, which a test needs before it does something that depends on the position the app knows.
void MemberWindow::leaveAtTop(HeadlessChromium& browser, const std::string& identifier) {
    const std::string top = element(identifier) + ".scrollTop";
    wheelToTop(browser, identifier);
    // The rest is told a while after the last scroll (another list's rest told meanwhile says
    // nothing of this one's): every rest the page owes the window told, and sent.
    see(browser, top + "===0&&window.varnuWindow.restsToTell===0&&window.varnuWindow.unsent===0",
        identifier + " at its top, its rest told to the window");
}

// Starts from a window that is not signed in and ends on the watch home with its notice dismissed,
// ready for playFilm or addSecondRoute. The name and password typed must be those SetUp gave the
// fake server; embyAddress replaces only the address.
void MemberWindow::signInToEmby(HeadlessChromium& browser) {
    see(browser, present("tab.watch"), "the tab bar");
    tap(browser, "tab.watch");
    tap(browser, "watch.connectNow");
    see(browser, present("emby.login.form"), "the sign-in form");
    for (auto [identifier, text] :
         {std::pair<std::string, std::string>{"emby.login.serverURL", embyAddress.value_or(emby.serverURL())},
          {"emby.login.username", "alice"},
          {"emby.login.password", "secret"}}) {
        // The text goes to whatever has the focus, so it is inserted only once the page says this
        // field has it. The value is then checked before moving on, so the form is not sent half
        // filled. Dumping the text as JSON quotes and escapes it for the script.
        tap(browser, identifier);
        see(browser, "document.activeElement===" + field(identifier), identifier + " focused");
        browser.insertText(text);
        see(browser, field(identifier) + ".value===" + json(text).dump(), identifier + " holding the typed text");
    }
    tap(browser, "emby.login.signIn");
    // Both halves are needed: the form must have gone and the notice must be up, or the next press
    // could reach the wrong layer. The longer limit leaves room for the sign-in and the first load
    // of the library.
    see(browser, absent("emby.login") + "&&" + present("watch.alert.ok"), "the watch home's notice",
        std::chrono::seconds(90));
    tap(browser, "watch.alert.ok");
    see(browser, absent("watch.alert.ok") + "&&" + present("watch.routeButton"), "the watch home's header");
}

std::unique_ptr<NetworkSwitch> MemberWindow::switchInFrontOfEmby() const {
    // The port is what follows the last colon; the first one belongs to the scheme. An origin
    // ending in :8096 gives 8096. The origin must therefore name its port.
    const std::string origin = emby.origin();
    return std::make_unique<NetworkSwitch>(static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))));
}

// Expects to be signed in on the watch home with a single route, because the rows count from 0 and
// the new one is awaited as row 1.
void MemberWindow::addSecondRoute(HeadlessChromium& browser, const std::string& url) {
    reveal(browser, "watch.routeButton");
    tap(browser, "watch.routeButton");
    see(browser, present("routes.dialog"), "the routes dialog");
    tap(browser, "routes.urls");
    see(browser, "document.activeElement===" + element("routes.urls"), "the address editor focused");
    browser.insertText(url);
    see(browser, element("routes.urls") + ".value===" + json(url).dump(), "the address typed");
    page::tapOffered(browser, "routes.add");
    // Adding a route must not switch to it, so the step also waits for the mark to be on row 0 and
    // not on row 1.
    see(browser, present("routes.row.1") + "&&" + present("routes.current.0") + "&&" + absent("routes.current.1"),
        "the second route, the first still the one in use");
    tap(browser, "routes.done");
    see(browser, absent("routes.dialog"), "the routes dialog closed");
}

// Needs a signed-in window, and relies on SetUp's half-watched items and favourites for the cards
// it waits for and presses. It leaves the player open with the film running; closing it is up to
// the caller.
void MemberWindow::playFilm(HeadlessChromium& browser) {
    using std::chrono::seconds;
    tap(browser, "tab.watch");
    see(browser, present("watch.routeButton") + "&&" + present("continue.card.0"), "the watch home", seconds(60));
    reveal(browser, "favorite.card.0");
    tap(browser, "favorite.card.0");
    see(browser, present("detail.title") + "&&" + present("detail.play"), "the film's page", seconds(60));
    tap(browser, "detail.play");
    see(browser, present("player.screen"), "the player", seconds(60));
    // Asked only after the player's screen has been seen: before that there is no loading sign
    // either, and the condition would hold at once. The time is checked next because a first
    // picture alone does not show that the film moves; the favourites are seeded at position 0, so
    // passing 1.5 seconds takes real playing.
    see(browser, absent("player.loading"), "the film's first picture", seconds(60));
    see(browser, filmPlaysPast(1.5), "the film playing", seconds(60));
}

// False while there is no video, while it is paused and up to the given second, so it can be
// waited on from before the player exists.
std::string MemberWindow::filmPlaysPast(double seconds) {
    return "(function(){const v=document.querySelector('[data-surface] video');return !!v&&!v.paused&&"
           "v.currentTime>" +
           std::to_string(seconds) + ";})()";
}

double MemberWindow::filmTime(HeadlessChromium& browser) {
    // Gives -1 when no video is on the page, which no playing position can be.
    return browser.evaluateNumber(
        "(function(){const v=document.querySelector('[data-surface] video');return v?v.currentTime:-1;})()");
}

std::filesystem::path MemberWindow::screenshot(HeadlessChromium& browser, const std::string& name) {
    return page::screenshot(browser, name);
}

std::string MemberWindow::photographAtRest(HeadlessChromium& browser, const std::string& shot,
                                           const std::vector<std::string>& passing, Picture picture) {
    // The page comes to rest first, so that neither the picture nor the layout check catches a
    // screen in the middle of a change.
    page::atRest(browser);
    const auto file = picture == Picture::inPassing ? page::screenshotInPassing(browser, shot)
                                                    : screenshot(browser, shot);
    std::printf("[screen] %s: %s\n", shot.c_str(), file.c_str());
    std::string found;
    std::istringstream reported(layoutFaults(browser));
    // A fault is left out when its line contains any of the `passing` parts anywhere: "title"
    // drops "overlap title / bar" as well as "off-screen title". What remains is joined line by
    // line, and an empty result means that no other fault was found.
    for (std::string line; std::getline(reported, line);)
        if (std::none_of(passing.begin(), passing.end(),
                         [&](const std::string& part) { return line.find(part) != std::string::npos; }))
            found += (found.empty() ? "" : "\n") + line;
    return found;
}

std::string MemberWindow::posterTitled(HeadlessChromium& browser, const std::string& row, const std::string& title) {
    // Returns the test id of the first poster in the row whose text contains the title, or an
    // empty string when the row or the poster is absent. As containing is enough, a title that
    // begins a longer one matches both, and the earlier in the page wins.
    return browser.evaluateString("(function(){const r=" + element(row) +
                                  ";const p=r&&[...r.querySelectorAll('[data-testid^=\"" + row +
                                  ".poster.\"]')].find(e=>e.innerText.includes(" + nlohmann::json(title).dump() +
                                  "));return p?p.dataset.testid:'';})()");
}

// Returns one line for each fault, twenty at most, cut before photographAtRest filters them, and
// an empty string for none. When the root has layers only the last is looked at, as it covers the
// others. Boxes are compared as clipped, and two must share more than 3 pixels both ways: spans 0
// to 100 and 98 to 200 share 2 and pass. The middle of the shared part is then hit-tested, and the
// pair counts only if one of the two is what lies there.
std::string MemberWindow::layoutFaults(HeadlessChromium& browser) {
    // Every visible leaf the member reads or presses: texts, symbols, pictures, buttons and fields.
    // Each must lie inside the window (half a pixel of rounding allowed) unless a scroll view or a
    // clipping box cuts it (then what shows of it is inside), and no two texts or controls that
    // are not one inside the other may cover each other by more than a few pixels. Content of a
    // scroll view passing under what floats over it (a bar, a floating button) is no fault while
    // the scroll view can still move it into the clear: only at its end is it covered for good. An
    // open menu floats over what is below it, and a text under a transparent field is the field's
    // placeholder.
    return browser.evaluateString(R"JS((function(){
  const root=document.getElementById('root');
  const W=innerWidth,H=innerHeight,out=[];
  const name=e=>(e.dataset&&e.dataset.testid)||(e.closest('[data-testid]')||{dataset:{}}).dataset.testid||e.tagName.toLowerCase()+':'+(e.textContent||'').trim().slice(0,16);
  // The box of `e` as cut by its clipping ancestors; null when nothing of it shows.
  const shown=e=>{let r=e.getBoundingClientRect();let box={l:r.left,t:r.top,r:r.right,b:r.bottom};
    for(let p=e.parentElement;p&&p!==document.body;p=p.parentElement){const s=getComputedStyle(p);
      if(s.overflowX!=='visible'||s.overflowY!=='visible'){const q=p.getBoundingClientRect();
        box={l:Math.max(box.l,q.left),t:Math.max(box.t,q.top),r:Math.min(box.r,q.right),b:Math.min(box.b,q.bottom)};}}
    return box.r-box.l>1&&box.b-box.t>1?box:null;};
  const visible=e=>{for(let p=e;p&&p!==root;p=p.parentElement){const s=getComputedStyle(p);
      if(s.visibility==='hidden'||s.display==='none'||Number(s.opacity)<0.05)return false;}return true;};
  const topLayer=[...root.querySelectorAll(':scope>.layer')].pop();
  const scope=topLayer||root;
  const leaves=[...scope.querySelectorAll('.text,svg.sym,img.bitmap,button.btn,input,textarea,select')]
    .filter(e=>!e.closest('[aria-hidden=true]')&&visible(e)&&!e.closest('.ctxmenu[hidden]'));
  const boxes=[];
  for(const e of leaves){const b=shown(e);if(!b)continue;
    if(b.l<-0.5||b.t<-0.5||b.r>W+0.5||b.b>H+0.5)out.push('off-screen '+name(e)+' '+[b.l,b.t,b.r,b.b].map(Math.round).join(','));
    if(e.matches('.text,button.btn,input,textarea,select'))boxes.push([e,b]);}
  for(let i=0;i<boxes.length;++i)for(let j=i+1;j<boxes.length;++j){const [a,p]=boxes[i],[c,q]=boxes[j];
    if(a.contains(c)||c.contains(a))continue;
    const inMenu=e=>!!e.closest('.ctxmenu:not([hidden])');
    if(inMenu(a)!==inMenu(c))continue;
    const placeholder=(t,f,tb,fb)=>t.matches('.text')&&f.matches('input,textarea')&&
        getComputedStyle(f).backgroundColor==='rgba(0, 0, 0, 0)'&&tb.l>=fb.l-1&&tb.r<=fb.r+1&&tb.t>=fb.t-1&&tb.b<=fb.b+1;
    if(placeholder(a,c,p,q)||placeholder(c,a,q,p))continue;
    const w=Math.min(p.r,q.r)-Math.max(p.l,q.l),h=Math.min(p.b,q.b)-Math.max(p.t,q.t);
    const scrollers=(e,other)=>{const out=[];for(let s=e.parentElement;s&&s!==root;s=s.parentElement){
        if(s.classList.contains('scroll')&&!s.contains(other))out.push(s);}return out;};
    // Whether scroll view s can still move its content away from the cover y (y's shown box): a
    // cover in the view's lower half (a tab bar, a floating button) is cleared by moving the content
    // up, one in its upper half (a top bar) by moving it down, and so across. The side is told by
    // where the cover stands in the view, not by where it stands against what it covers: a line cut
    // to a sliver at the view's edge under a bar may have its middle below the bar's.
    const canMove=(s,y)=>{const v=s.getBoundingClientRect();
        const below=(y.t+y.b)/2>(v.top+v.bottom)/2,right=(y.l+y.r)/2>(v.left+v.right)/2;
        const up=below?s.scrollTop+s.clientHeight<s.scrollHeight-1:s.scrollTop>0;
        const across=right?s.scrollLeft+s.clientWidth<s.scrollWidth-1:s.scrollLeft>0;
        return up||across;};
    if(scrollers(a,c).some(s=>canMove(s,q))||scrollers(c,a).some(s=>canMove(s,p)))continue;
    if(w>3&&h>3){
      // Covering counts only when the one drawn later is opaque over the other: overlapping
      // boxes of texts in one flow (a wrapped line) never happen, so any such pair is reported.
      const hit=document.elementFromPoint((Math.max(p.l,q.l)+Math.min(p.r,q.r))/2,(Math.max(p.t,q.t)+Math.min(p.b,q.b))/2);
      if(hit&&(a.contains(hit)||c.contains(hit)))out.push('overlap '+name(a)+' / '+name(c));}}
  return out.slice(0,20).join('\n');})())JS");
}

}  // namespace varnu::testing
