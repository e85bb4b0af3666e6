// The multi-server screens end to end, as a member uses them: the app's root view served by the
// window host, the real engine playing in the window, and a person's browser (headless Chromium)
// clicking at points, turning the wheel, typing and composing Chinese through an input method,
// against three fake Emby servers (the community's over http, "home" and "office" over https with a
// certificate only the app's test clients trust) and the fake portal. Signed in to the community's
// server, the member connects "home" from the watch tab's extra-server sheet; the tab becomes the
// multi-server page with home's shelves, and the home tab's card shows home's updates. From the
// page's bar the member connects "office" too, opens home's film library, searches it by composing
// 流浪地球, opens the film (found on office as well), plays it, opens the player's copies on other
// servers and picks office's: the picture goes on near where it was, home hears its Stopped report
// and office its Start near that position. Screenshots of each screen go to VARNU_SCREENSHOTS when
// it names a folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionConfiguration.h"
#include "Platform/System/Application.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/System/UserNotificationCenter.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/emby/library/EmbyPosterNetwork.h"
#include "VarnuIOS/look/AppAppearanceMode.h"
#include "VarnuIOS/player/HalvexEngineAdapter.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/shell/app/WindowMediaAttachment.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"
#include "tests/VarnuIOS/multiemby/MultiEmbyTestSupport.h"
#include "tests/VarnuIOS/shell/ShellTestHarness.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace multi_emby_screens_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string holds(const std::string& identifier, const std::string& text) {
    return "(" + element(identifier) + "||{textContent:''}).textContent.includes(" + json(text).dump() + ")";
}

void see(HeadlessChromium& browser, const std::string& condition, const std::string& what,
         std::chrono::milliseconds limit = 30s) {
    if (browser.waitFor(condition, limit)) return;
    const std::string seen = browser.evaluateString(
        "Array.from(document.querySelectorAll('[data-testid]')).map(e=>e.dataset.testid).slice(0,120).join(' ')");
    throw std::runtime_error("never saw: " + what + "; the page shows: " + seen);
}

std::string fieldOf(const std::string& identifier) {
    return "(" + element(identifier) + ".matches('input,textarea')?" + element(identifier) + ":" + element(identifier) +
           ".querySelector('input,textarea'))";
}

void typeInto(HeadlessChromium& browser, const std::string& identifier, const std::string& text) {
    tapOffered(browser, identifier);
    see(browser, "document.activeElement===" + fieldOf(identifier), identifier + " focused");
    browser.insertText(text);
    see(browser, fieldOf(identifier) + ".value===" + json(text).dump(), identifier + " holding the typed text");
}

// Composes `text` in the field through an input method: the marked pinyin grows, then the chosen
// characters are committed.
void composeInto(HeadlessChromium& browser, const std::string& identifier, const std::vector<std::string>& pinyin,
                 const std::string& text) {
    tapOffered(browser, identifier);
    see(browser, "document.activeElement===" + fieldOf(identifier), identifier + " focused");
    for (const auto& marked : pinyin) browser.setComposition(marked);
    browser.insertText(text);
    see(browser, fieldOf(identifier) + ".value===" + json(text).dump(), identifier + " holding the composed text");
}

// Turns the wheel over the watch page until the header of the shelf titled `title` is built and in
// view, and gives its identifier; the page scrolls back up from its end to find one above. A header
// built out of view is turned towards, not revealed at once: the page builds rows for a screen of
// its own guess until it has measured its window, then drops those far from view, and a header
// found in that moment went while it was being brought into view.
std::string shelfHeader(HeadlessChromium& browser, const std::string& title) {
    // The header's identifier and where it stands against the page's view (-1 above it, 1 below
    // it, 0 in it, at least in part); null while no built header holds the title.
    const std::string find =
        "(function(){const v=" + element("multiWatch.scroll") +
        ".getBoundingClientRect();const "
        "all=document.querySelectorAll('[data-testid^=\"multiWatch.shelf.\"][data-testid$=\".header\"]');"
        "for(const e of all){if(e.textContent.includes(" +
        json(title).dump() +
        ")){const r=e.getBoundingClientRect();"
        "return {id:e.dataset.testid,side:r.bottom<=v.top?-1:r.top>=v.bottom?1:0};}}return null;})()";
    double step = 300;
    for (int turn = 0; turn < 80; ++turn) {
        const json found = browser.evaluate(find);
        if (found.is_object()) {
            const std::string header = found["id"].get<std::string>();
            const int side = found["side"].get<int>();
            if (side == 0) {
                reveal(browser, header);
                if (browser.centre(control(header))) return header;
            } else {
                step = side * std::abs(step);
            }
        }
        const double before = browser.evaluateNumber(element("multiWatch.scroll") + ".scrollTop");
        browser.wheel(browser.centreOf(control("multiWatch.scroll")), 0, step);
        // The turn has scrolled once the view moved; a view that stays put for a few seconds stands
        // at its end (a busy machine can take longer than a fixed moment to move it, and turning
        // back then would walk the page to and fro).
        if (!browser.waitFor(element("multiWatch.scroll") + ".scrollTop!==" + json(before).dump(), 3s)) step = -step;
    }
    throw std::runtime_error("no header of the shelf " + title);
}

// Fills the open extra-server sheet with `address`, `label`, `name` and `password` and connects;
// waits for the sheet to close.
void connectFromSheet(HeadlessChromium& browser, const std::string& address, const std::string& label,
                      const std::string& name, const std::string& password) {
    see(browser, present("watch.externalEmby"), "the extra-server sheet");
    typeInto(browser, "externalEmby.address", address);
    typeInto(browser, "externalEmby.label", label);
    typeInto(browser, "externalEmby.name", name);
    typeInto(browser, "externalEmby.password", password);
    tapOffered(browser, "externalEmby.connect");
    see(browser, absent("watch.externalEmby"), "the sheet closed", 60s);
}

// The centre of the navigation bar's back button a person sees (the stacks' bars under the page
// keep theirs).
Point shownBackButton(HeadlessChromium& browser) {
    const json at = browser.evaluate(
        "(function(){const b=[...document.querySelectorAll('button.back')].find(b=>{const r=b.getBoundingClientRect();"
        "return r.width>0&&r.height>0&&r.left>=0&&r.right<=innerWidth;});if(!b)return null;"
        "const r=b.getBoundingClientRect();return {x:(r.left+r.right)/2,y:(r.top+r.bottom)/2};})()");
    if (at.is_null()) throw std::runtime_error("no back button in sight");
    return Point{at["x"].get<double>(), at["y"].get<double>()};
}

void shoot(HeadlessChromium& browser, const std::string& name) {
    const char* folder = std::getenv("VARNU_SCREENSHOTS");
    if (!folder || !*folder) return;
    std::filesystem::create_directories(folder);
    // The pictures come in before the screen is taken.
    browser.evaluate("new Promise(done=>setTimeout(done,400))");
    browser.screenshot(std::filesystem::path(folder) / (name + ".png"));
}

// A poster of one colour for "Primary", a wide picture for the landscape artwork.
std::string pictureOf(const std::string& path) {
    const bool wide = path.find("Primary") == std::string::npos;
    PosterImage image;
    image.width = wide ? 160 : 60;
    image.height = 90;
    image.bytesPerRow = image.width * 4;
    const auto hash = std::hash<std::string>{}(path);
    for (int i = 0; i < image.width * image.height; ++i) {
        const int x = i % image.width;
        image.pixels.push_back(static_cast<std::uint8_t>(40 + (hash & 0x7F)));
        image.pixels.push_back(static_cast<std::uint8_t>(60 + ((hash >> 8) & 0x7F) + x / 4));
        image.pixels.push_back(static_cast<std::uint8_t>(90 + ((hash >> 16) & 0x7F)));
        image.pixels.push_back(0xFF);
    }
    platform::Data bytes = encodePosterPNG(image);
    return std::string(bytes.begin(), bytes.end());
}

platform::Data derOfPEM(const std::string& pem) {
    std::string body;
    std::istringstream lines(pem);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("-----", 0) == 0) continue;
        body += line;
    }
    return platform::base64Decode(body).value_or(platform::Data{});
}

json film(const std::string& id, const std::string& name, const std::string& library, int year, int day,
          const std::string& tmdb) {
    return {{"Id", id},
            {"Name", name},
            {"Type", "Movie"},
            {"ParentId", library},
            {"ProductionYear", year},
            {"DateCreated", "2025-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T10:00:00.0000000Z"},
            {"ProviderIds", {{"Tmdb", tmdb}}},
            {"ImageTags", {{"Primary", "p-" + id}, {"Thumb", "t-" + id}}},
            {"BackdropImageTags", json::array({"b-" + id})},
            {"RunTimeTicks", 400000000LL}};
}

// A film whose stream is the fixture file, with one direct-play source.
json playableFilm(const std::string& id, const std::string& name, const std::string& library, int day) {
    json item = film(id, name, library, 2019, day, "535167");
    item["Container"] = "mp4";
    item["Path"] = "/media/" + id + ".mp4";
    item["MediaSources"] = json::array({{{"Id", "ms-" + id},
                                         {"Path", "/media/" + id + ".mp4"},
                                         {"Container", "mp4"},
                                         {"Name", "1080p"},
                                         {"SupportsDirectPlay", true},
                                         {"DirectStreamUrl", "/videos/" + id + "/stream.mp4?Static=true"}}});
    return item;
}

struct PlaybackReport {
    std::string event;
    std::int64_t milliseconds = 0;
};

std::vector<PlaybackReport> reportsOf(const FakeEmbyServer& server, const std::string& itemID) {
    std::vector<PlaybackReport> out;
    for (const auto& request : server.requests()) {
        if (request.method != "POST" || !request.path.starts_with("/Sessions/Playing")) continue;
        const json body = request.jsonBody();
        if (body.value("ItemId", "") != itemID) continue;
        const std::string event = request.path == "/Sessions/Playing"           ? "Start"
                                  : request.path == "/Sessions/Playing/Stopped" ? "Stop"
                                                                                : body.value("EventName", "?");
        out.push_back({event, body.value("PositionTicks", std::int64_t{0}) / 10000});
    }
    return out;
}

std::string describe(const std::vector<PlaybackReport>& reports) {
    std::string text;
    for (const auto& r : reports) text += r.event + "@" + std::to_string(r.milliseconds) + " ";
    return text;
}

// The largest picture time a surface of the page has shown (video element or canvas).
const std::string pictureTime =
    "(function(){let t=-1;const v=document.querySelector('[data-surface] video');if(v)t=v.currentTime;"
    "const s=(window.varnuMedia&&window.varnuMedia.surfaces)||{};for(const k in s){if(s[k].lastPts>t)"
    "t=s[k].lastPts;}return t;})()";

class MultiEmbyScreensEndToEnd : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(true);
        portal.setExternalEmbyVault(123456, std::nullopt, 1);
        portal.setMediaLibraryOrder(json::array(), 0);
        HalvexEngineAdapter::install({});
        // The engine reads the https servers' streams: it trusts exactly the suites' certificate.
        const platform::Data pinned = derOfPEM(multiEmbyCertificate().certificatePEM);
        halvex::EngineTLS::setServerTrustEvaluator([pinned](const platform::URLProtectionSpace& space) {
            return space.serverTrust && !space.serverTrust->certificateChain.empty() &&
                   space.serverTrust->certificateChain.front() == pinned;
        });

        community.loadFixture("library");
        home.addUser("bob", "pw-bob", "u-bob", "token-bob");
        office.addUser("dave", "pw-dave", "u-dave", "token-dave");
        home.addView(json{{"Id", "home-films"}, {"Name", "家庭电影"}, {"CollectionType", "movies"}});
        home.addView(json{{"Id", "home-shows"}, {"Name", "家庭剧集"}, {"CollectionType", "tvshows"}});
        office.addView(json{{"Id", "office-films"}, {"Name", "办公室片库"}, {"CollectionType", "movies"}});
        home.addItem(playableFilm("h-wandering", "流浪地球", "home-films", 20));
        office.addItem(playableFilm("o-wandering", "流浪地球", "office-films", 12));
        const char* names[] = {"长安三万里", "满江红",   "无名",     "封神第一部",
                               "消失的她",   "孤注一掷", "热辣滚烫", "飞驰人生"};
        for (int i = 0; i < 8; ++i) {
            home.addItem(
                film("h-film-" + std::to_string(i), names[i], "home-films", 2023, 1 + i, "home-" + std::to_string(i)));
            office.addItem(film("o-film-" + std::to_string(i), std::string(names[7 - i]) + "（办公室）", "office-films",
                                2022, 1 + i, "office-" + std::to_string(i)));
        }
        // A series with new episodes on home: the home card's "最近更新".
        home.addItem(json{{"Id", "h-show"},
                          {"Name", "山海情"},
                          {"Type", "Series"},
                          {"ParentId", "home-shows"},
                          {"ProductionYear", 2021},
                          {"DateCreated", "2025-02-01T10:00:00.0000000Z"},
                          {"ImageTags", {{"Primary", "p-h-show"}}},
                          {"BackdropImageTags", json::array({"b-h-show"})}});
        home.addItem(json{{"Id", "h-show-s1"},
                          {"Name", "第 1 季"},
                          {"Type", "Season"},
                          {"ParentId", "h-show"},
                          {"SeriesId", "h-show"},
                          {"IndexNumber", 1}});
        for (int n = 1; n <= 3; ++n) {
            home.addItem(json{{"Id", "h-show-e" + std::to_string(n)},
                              {"Name", "第 " + std::to_string(n) + " 集"},
                              {"Type", "Episode"},
                              {"ParentId", "h-show-s1"},
                              {"SeriesId", "h-show"},
                              {"SeriesName", "山海情"},
                              {"SeasonId", "h-show-s1"},
                              {"IndexNumber", n},
                              {"ParentIndexNumber", 1},
                              {"DateCreated", "2025-04-0" + std::to_string(n) + "T10:00:00.0000000Z"},
                              {"ImageTags", {{"Primary", "p-h-show-e" + std::to_string(n)}}}});
        }
        for (FakeEmbyServer* server : {&community, &home, &office}) {
            server->on("GET", "/Items/*/Images/*", [](const FakeEmbyRequest& request) {
                LoopbackResponse image;
                image.body = pictureOf(request.path);
                image.header("Content-Type", "image/png");
                return image;
            });
        }
        film_ = MediaFixtures::h264AACFilm("player-e2e-h264-aac-40s.mp4", 40);
        home.serveFile("h-wandering", film_, "video/mp4");
        office.serveFile("o-wandering", film_, "video/mp4");

        // Signed in to the community's server from an earlier start.
        EmbySessionStore{"com.varnu.ios.emby", "session"}.save(
            EmbySession{community.serverURL(0), "token-alice", "u-alice", "alice", "device-1"});
        center = platform::UserNotificationCenter::create(platform::systemClock(), platform::mainExecutor());
        application = platform::Application::create(platform::mainExecutor());
    }

    void TearDown() override {
        HalvexPlaybackController::setEngineFactory({});
        halvex::EngineTLS::setServerTrustEvaluator(nullptr);
        home.releaseHeld();
        office.releaseHeld();
        platform::mainExecutor().runUntilIdle();
        ShellTest::TearDown();
        // A closed player's engine hands its remux session's teardown to a thread of its own: the test
        // ends only once every one of them has, so no pump still reads the fake server while it goes.
        EXPECT_TRUE(halvex::HLSVideoEngine::waitForEveryTeardown(60s));
    }

    // The app on the process's main executor and clock (the engine runs there), its settings,
    // keychain and snapshots in the scratch home, and the member's own servers reached through a
    // client that trusts the suites' certificate.
    std::shared_ptr<VarnuAppServices> appServices() {
        auto services = std::make_shared<VarnuAppServices>(portal.baseURL());
        services->cookieStorage = storage;
        services->clientOptions.diagnostics = diagnostics;
        services->executor = &platform::mainExecutor();
        services->diagnostics = diagnostics;
        services->notifications.center = center.get();
        services->notifications.notificationCenter = &inProcess;
        services->application = application.get();
        services->avatarDirectory = scratch.path() / "avatars";
        services->defaults = &defaults;
        services->embyPartnerDomains = EmbyPartnerDomains{"127.0.0.1", "localhost"};
        services->embyLibraryCache = libraryCache.get();
        platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeral();
        configuration.additionalTrustedRootCertificatesPEM = {multiEmbyCertificate().certificatePEM};
        EmbyClientOptions options;
        options.defaults = &defaults;
        options.partnerDomains = EmbyPartnerDomains{"127.0.0.1", "localhost"};
        services->externalEmbyClient = std::make_shared<EmbyClient>(configuration, true, options);
        return services;
    }

    // The app in a window walked by `steps` in Chromium at `width` x `height`: what failed, empty
    // when nothing did.
    std::string walkTheApp(int width, int height, const std::function<void(HeadlessChromium&)>& steps) {
        auto& main = platform::mainExecutor();
        Window window(view<RootView>(appServices()), &main);
        window.environmentObject(posterCache());
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string failure = browse(main, host.url(), steps, width, height, std::chrono::seconds(240));
        host.stop();
        return failure;
    }

    // Signed in to the community's server, the member connects home (named `label`) from the watch
    // tab's extra-server sheet, comes to the multi-server page and finds home's shelves on it,
    // turning the page down to them where the window is short. The page builds only the rows near
    // what is seen: on a phone on its side home's shelves stand below them, and were on the page
    // only in the moment before the page had measured its window (while it built rows for a
    // screen of its own guess), so a look at the page's text found them on a quiet machine and
    // missed them on a busy one.
    void connectHome(HeadlessChromium& browser, const std::string& label = "家里") {
        see(browser, present("tab.watch"), "the tab bar", 60s);
        tapOffered(browser, "tab.watch");
        see(browser, present("watch.more"), "the watch tab's header", 60s);
        tapOffered(browser, "watch.more");
        tapOffered(browser, "watch.more.external");
        connectFromSheet(browser, home.serverURL(), label, "bob", "pw-bob");
        see(browser, present("multiWatch.scroll"), "the multi-server page", 60s);
        shelfHeader(browser, " · " + label);
    }

    // The posters of the https servers come through a session that trusts the certificate too.
    std::shared_ptr<EmbyPosterImageCache> posterCache() { return multiEmbyPosterCache(scratch.path()); }

    FakeEmbyServer community;
    FakeEmbyServer home{httpsServer("home-server")};
    FakeEmbyServer office{httpsServer("office-server")};
    std::filesystem::path film_;
    platform::NotificationCenter inProcess;
    std::shared_ptr<platform::UserNotificationCenter> center;
    std::shared_ptr<platform::Application> application;
    std::unique_ptr<EmbyMediaLibraryCache> libraryCache = std::make_unique<EmbyMediaLibraryCache>(
        scratch.path() / "emby-direct-media-cache");
};

}  // namespace

TEST_F(MultiEmbyScreensEndToEnd, ConnectBrowseSearchPlayAndSwitchToTheCopyOnAnotherServer) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto& main = platform::mainExecutor();
    Window window(view<RootView>(appServices()), &main);
    window.environmentObject(posterCache());
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    auto attachment = WindowMediaAttachment::attach(host);

    double switchedAt = 0, resumedAt = 0;
    std::string failure = browse(
        main, host.url(),
        [&](HeadlessChromium& browser) {
            // The single-server watch tab, signed in to the community's server.
            see(browser, present("tab.watch"), "the tab bar", 60s);
            tapOffered(browser, "tab.watch");
            see(browser, present("watch.more"), "the watch tab's header", 60s);
            tapOffered(browser, "watch.more");
            see(browser, present("watch.more.external"), "the watch tab's menu");
            shoot(browser, "00-watch-more-menu");
            tapOffered(browser, "watch.more.external");

            // The extra-server sheet: home's address, a Chinese label, the user and password.
            see(browser, present("watch.externalEmby") + "&&" + absent("externalEmby.accounts"), "the empty sheet");
            typeInto(browser, "externalEmby.address", home.serverURL());
            composeInto(browser, "externalEmby.label", {"j", "jia", "jiali"}, "家里");
            typeInto(browser, "externalEmby.name", "bob");
            typeInto(browser, "externalEmby.password", "pw-bob");
            shoot(browser, "01-connection-sheet");
            // 连接 stays greyed until the app has heard the typed address and name, which on a busy
            // machine comes after the page shows them.
            tapOffered(browser, "externalEmby.connect");
            see(browser, absent("watch.externalEmby") + "&&" + present("multiWatch"), "the multi-server page", 60s);
            see(browser, holds("multiWatch", "家里"), "home's shelves", 60s);
            see(browser, present("multiWatch.newest"), "the newest item's card");
            shoot(browser, "02-multi-watch-page");

            // The home tab's card shows home's updates.
            tapOffered(browser, "tab.home");
            see(browser,
                present("multiHome") + "&&" + holds("multiHome", "最近更新") + "&&" + holds("multiHome.update", "家里"),
                "the multi-server home card with home's updates", 60s);
            reveal(browser, "multiHome.update");
            shoot(browser, "03-home-section");
            // The card's 进入观影 takes a press over its 44 points of height, not only on its
            // caption's line: pressed 16 points above the caption's middle, it opens the watch tab.
            reveal(browser, "multiHome.enter");
            inSight(browser, "multiHome.enter");
            const double enterHeight = browser.evaluateNumber(element("multiHome.enter") +
                                                              ".getBoundingClientRect().height");
            if (enterHeight < 44)
                throw std::runtime_error("进入观影 takes presses " + std::to_string(enterHeight) + " px tall");
            const Point enterCaption = browser.centreOf(control("multiHome.enter") + " .text");
            browser.click(Point{enterCaption.x, enterCaption.y - 16});
            see(browser, drawn("multiWatch") + "&&!" + drawn("multiHome"), "the watch tab from 进入观影");

            // From the page's bar, office as well. Its servers button takes a press over the 44 × 44
            // points around its symbol: pressed 14 points beside its middle, it opens the sheet.
            tapOffered(browser, "tab.watch");
            inSight(browser, "multiWatch.servers");
            const json serversBox = browser.evaluate("(()=>{const r=" + element("multiWatch.servers") +
                                                     ".getBoundingClientRect();return {w:r.width,h:r.height};})()");
            if (serversBox["w"].get<double>() < 44 || serversBox["h"].get<double>() < 44)
                throw std::runtime_error("the servers button takes presses over " + serversBox.dump());
            const Point middle = browser.centreOf(control("multiWatch.servers"));
            browser.click(Point{middle.x - 14, middle.y});
            see(browser, present("externalEmby.accounts") + "&&" + holds("externalEmby.accounts", "家里"),
                "the sheet with home connected");
            typeInto(browser, "externalEmby.address", office.serverURL());
            composeInto(browser, "externalEmby.label", {"b", "ban", "bangong"}, "办公");
            typeInto(browser, "externalEmby.name", "dave");
            typeInto(browser, "externalEmby.password", "pw-dave");
            // Connected with a double click: both presses reach the app before it has drawn 连接
            // greyed, and office is signed in on once.
            const std::size_t officeSignIns = office.requestsFor("POST", "/Users/AuthenticateByName").size();
            see(browser, offered("externalEmby.connect"), "连接 offered");
            inSight(browser, "externalEmby.connect");
            const auto connect = browser.centreNow(control("externalEmby.connect"));
            if (!connect) throw std::runtime_error("连接 has no centre");
            browser.doubleClick(*connect);
            see(browser, absent("watch.externalEmby"), "the sheet closed", 60s);
            shoot(browser, "03b-office-connected-by-a-double-click");
            EXPECT_EQ(office.requestsFor("POST", "/Users/AuthenticateByName").size() - officeSignIns, 1u);
            shelfHeader(browser, "办公室片库 · 办公");

            // Home's film library, searched by composing 流浪地球.
            tapOffered(browser, shelfHeader(browser, "家庭电影 · 家里"));
            see(browser, present("multiBrowser") + "&&" + present("multiBrowser.cell.0"), "the library's films", 60s);
            shoot(browser, "04-browser-library");
            composeInto(browser, "multiBrowser.search", {"liu", "liulang", "liulangdiqiu"}, "流浪地球");
            see(browser,
                holds("multiBrowser.cell.0", "流浪地球") + "&&" + holds("multiBrowser.cell.0", "家里") + "&&" +
                    absent("multiBrowser.cell.1"),
                "the one film found on home", 60s);
            shoot(browser, "05-browser-search");

            // Its details: the page of home's copy, and office's copy in the server menu.
            tapOffered(browser, "multiBrowser.cell.0");
            see(browser, present("multiDetails") + "&&" + holds("detail.title", "流浪地球"), "the film's page", 60s);
            tapOffered(browser, "multiDetails.servers");
            see(browser,
                drawn("multiDetails.server.0") + "&&" + holds("multiDetails.server.0", "家里") + "&&" +
                    holds("multiDetails.server.1", "办公"),
                "the server menu with both copies", 60s);
            shoot(browser, "06-details-menu");
            tapOffered(browser, "multiDetails.server.0");
            see(browser, "!" + drawn("multiDetails.server.0"), "the menu closed");

            // Play it on home.
            tapOffered(browser, "detail.play");
            see(browser, present("player.screen"), "the player", 60s);
            see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null",
                "the picture's surface", 60s);
            browser.click("[data-surface]");
            see(browser, pictureTime + ">8", "the picture moving past 8 s", 90s);

            // The copies on other servers, on the player's version page.
            // The player's chrome hides itself a few seconds after the last movement over the picture
            // (sooner than a loaded machine gets from the move to the press): the press is the
            // chrome's own step, made again when the chrome went just then.
            pressInPlayerChrome(browser, "player.option.variant", present("player.options.otherServers"),
                                "the player's version page");
            see(browser,
                present("player.options.otherServers") + "&&" +
                    "document.querySelector('[data-testid^=\"player.otherServers.\"][data-testid*=\"/o-wandering/"
                    "\"]')!==null",
                "office's copy among the other servers", 60s);
            shoot(browser, "07-player-server-choices");
            switchedAt = browser.evaluateNumber(pictureTime);
            const std::string officeRow = browser.evaluateString(
                "document.querySelector('[data-testid^=\"player.otherServers.\"][data-testid*=\"/o-wandering/\"]')"
                ".dataset.testid");
            tapOffered(browser, officeRow);

            // Playback goes on from office near where it was.
            see(browser, absent("player.options.otherServers"), "the version page closed");
            see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null",
                "the new copy's surface", 60s);
            see(browser, pictureTime + ">" + std::to_string(switchedAt + 1.0), "the picture moving on the copy", 90s);
            resumedAt = browser.evaluateNumber(pictureTime);
            shoot(browser, "08-player-after-switch");
            pressInPlayerChrome(browser, "player.close", absent("player.screen"), "the player closed");
        },
        480, 940, std::chrono::seconds(420));
    attachment.reset();
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;

    // home heard its Stopped report near the switch; office started near that position.
    ASSERT_TRUE(eventually(
        [&] {
            const auto h = reportsOf(home, "h-wandering");
            const auto o = reportsOf(office, "o-wandering");
            return !h.empty() && h.back().event == "Stop" && !o.empty() && o.back().event == "Stop";
        },
        30s, [&] { main.runUntilIdle(); }));
    const auto fromHome = reportsOf(home, "h-wandering");
    const auto fromOffice = reportsOf(office, "o-wandering");
    EXPECT_EQ(fromHome.front().event, "Start") << describe(fromHome);
    const std::int64_t stoppedAt = fromHome.back().milliseconds;
    EXPECT_GE(stoppedAt, 6000) << describe(fromHome);
    EXPECT_LE(std::llabs(stoppedAt - static_cast<std::int64_t>(switchedAt * 1000)), 4000) << describe(fromHome);
    ASSERT_EQ(fromOffice.front().event, "Start") << describe(fromOffice);
    EXPECT_LE(std::llabs(fromOffice.front().milliseconds - stoppedAt), 3000)
        << describe(fromHome) << " / " << describe(fromOffice);
    EXPECT_GE(resumedAt, switchedAt) << "the copy started over";
    // The copy played was the one prepared for the list: office's prepared play session, no new
    // PlaybackInfo after the pick beyond the list's own.
    EXPECT_FALSE(office.requestsFor("POST", "/Items/o-wandering/PlaybackInfo").empty());
    std::printf("[multi-server] switched at %.1f s, home stopped at %.1f s, office started at %.1f s\n", switchedAt,
                stoppedAt / 1000.0, fromOffice.front().milliseconds / 1000.0);
}

// The multi-server page turned down and a library opened from it: back from the library's page the
// page is drawn where the member left it from its first frame on the page, also when the app's
// thread turns to other work right after the render that shows it again. Sent there an update
// after the one that showed it, the page stood at its top meanwhile, and a press in that moment
// landed on whatever the late move then brought under it.
TEST_F(MultiEmbyScreensEndToEnd, BackFromALibraryThePageIsDrawnWhereItWasLeftFromItsFirstFrame) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    auto& main = platform::mainExecutor();
    Window window(view<RootView>(appServices()), &main);
    window.environmentObject(posterCache());
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::vector<double> stands;
    double leftAt = 0;
    std::string failure = browse(
        main, host.url(),
        [&](HeadlessChromium& browser) {
            connectHome(browser, "home");
            tapOffered(browser, "multiWatch.servers");
            see(browser, present("externalEmby.accounts"), "the sheet with home connected");
            connectFromSheet(browser, office.serverURL(), "office", "dave", "pw-dave");
            // The page turned down to office's library, and its rest told to the window.
            const std::string header = shelfHeader(browser, "办公室片库 · office");
            const std::string scroll = element("multiWatch.scroll");
            see(browser, scroll + ".scrollTop>100", "the page turned down");
            see(browser, "window.varnuWindow.unsent===0&&window.varnuWindow.restsToTell===0",
                "the page's rest told to the window");
            leftAt = browser.evaluateNumber(scroll + ".scrollTop");
            tapOffered(browser, header);
            see(browser, present("multiBrowser") + "&&" + present("multiBrowser.cell.0"), "the library's films", 60s);
            page::recordScrollFrames(browser, scroll, "top");
            {
                const Inspector tree(window, [] {});
                HoldAfterRender busy(main, [&] {
                    return tree.findIdentifier("multiWatch.scroll").has_value() &&
                           !tree.findIdentifier("multiBrowser").has_value();
                });
                browser.click(shownBackButton(browser));
                busy.waitUntilHeld();
                see(browser, page::scrollFramesDrawn(3), "the page drawn while the app's thread is busy");
            }
            page::see(browser,
                      absent("multiBrowser") + "&&Math.abs(" + scroll + ".scrollTop-" + json(leftAt).dump() + ")<2",
                      "the page where it was left (" + json(leftAt).dump() + ")",
                      "{top:" + scroll + ".scrollTop,frames:window.__scrollFrames.frames.slice(0,40)}", 30s);
            page::settle(browser);
            stands = page::recordedScrollStands(browser);
        },
        480, 940, std::chrono::seconds(300));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_FALSE(stands.empty());
    EXPECT_TRUE(std::all_of(stands.begin(), stands.end(), [](double at) { return at > 1; }))
        << "the page's places, frame by frame from its first (left at " << leftAt << "): " << page::standsText(stands);
}

// The layout page's handle dragged with the mouse: the row goes with the pointer while it is held,
// and dropped one row higher it stands there, also once the page is opened again. Measured in the
// handle's own place, which moves with the row, and from a press point made anew at each drawing,
// a drag up slid the row down and its drop changed nothing.
TEST_F(MultiEmbyScreensEndToEnd, ALayoutRowDraggedUpByItsHandleStandsOneHigher) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = walkTheApp(480, 940, [&](HeadlessChromium& browser) {
        connectHome(browser);
        tapOffered(browser, "multiWatch.editLayout");
        see(browser, present("multiLayout") + "&&" + present("multiLayout.handle.1"), "the layout page");
        const int rows = static_cast<int>(
            browser.evaluateNumber("document.querySelectorAll('[data-testid^=\"multiLayout.row.\"]').length"));
        ASSERT_GE(rows, 2);
        const auto row = [](int i) { return "multiLayout.row." + std::to_string(i); };
        const auto top = [&](int i) { return element(row(i)) + ".getBoundingClientRect().top"; };
        const int last = rows - 1;
        const std::string moved = browser.evaluateString(textOf(row(last)));
        const std::string above = browser.evaluateString(textOf(row(last - 1)));
        ASSERT_NE(moved, above);
        inSight(browser, "multiLayout.handle." + std::to_string(last));
        const double lay = browser.evaluateNumber(top(last));
        const double pitch = lay - browser.evaluateNumber(top(last - 1));
        const Point from = browser.centreOf(control("multiLayout.handle." + std::to_string(last)));
        browser.mouseDown(from);
        for (int step = 1; step <= 8; ++step) browser.mouseMoveHeld(Point{from.x, from.y - pitch * step / 8});
        see(browser, top(last) + "<" + json(lay - pitch / 2).dump(), "the held row gone up with the pointer");
        shoot(browser, "layout-drag-held");
        browser.mouseUp(Point{from.x, from.y - pitch});
        const std::string swapped = shows(row(last - 1), moved) + "&&" + shows(row(last), above);
        see(browser, swapped, "the row dropped one higher");
        shoot(browser, "layout-drag-dropped");
        browser.click(shownBackButton(browser));
        see(browser, absent("multiLayout") + "&&" + present("multiWatch.scroll"), "the page again");
        tapOffered(browser, "multiWatch.editLayout");
        see(browser, present("multiLayout") + "&&" + swapped, "the new order on the page opened again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// On a phone on its side, a shelf of home hidden on the layout page (below the first rows: the page
// scrolls to it) and its last row dragged one higher by a finger stay so when the app starts again: the layout page opened anew shows the same order with
// the shelf's switch off.
TEST_F(MultiEmbyScreensEndToEnd, LayoutEditsAcrossServersAreKeptWhenTheAppStartsAgain) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const auto rowTexts = [](HeadlessChromium& browser) {
        return browser
            .evaluate(
                "Array.from(document.querySelectorAll('[data-testid^=\"multiLayout.row.\"]'))"
                ".map(e=>e.textContent.trim())")
            .get<std::vector<std::string>>();
    };
    std::vector<std::string> edited;
    int hiddenRow = -1;
    std::string failure = walkTheApp(844, 390, [&](HeadlessChromium& browser) {
        connectHome(browser);
        tapOffered(browser, "multiWatch.editLayout");
        see(browser, present("multiLayout") + "&&" + present("multiLayout.handle.1"), "the layout page");
        std::vector<std::string> rows = rowTexts(browser);
        ASSERT_GE(rows.size(), 3u);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].find("家庭电影 · 家里") != std::string::npos) hiddenRow = static_cast<int>(i);
        }
        ASSERT_GE(hiddenRow, 0) << "no row of home's films";
        const std::string toggle = "multiLayout.toggle." + std::to_string(hiddenRow);
        reveal(browser, toggle);
        tapOffered(browser, toggle);
        see(browser, switchTaken(toggle, false), "home's films switched off");
        // The last row dragged one higher by its handle.
        const int last = static_cast<int>(rows.size()) - 1;
        const std::string handle = "multiLayout.handle." + std::to_string(last);
        reveal(browser, handle);
        inSight(browser, handle);
        const double pitch = browser.evaluateNumber(element("multiLayout.row." + std::to_string(last)) +
                                                    ".getBoundingClientRect().top") -
                             browser.evaluateNumber(element("multiLayout.row." + std::to_string(last - 1)) +
                                                    ".getBoundingClientRect().top");
        // By a finger, as on a phone: the handle takes the move, the list around it does not scroll.
        const Point from = browser.centreOf(control(handle));
        browser.touchDown(from);
        for (int step = 1; step <= 8; ++step) browser.touchMove(Point{from.x, from.y - pitch * step / 8});
        browser.touchUp();
        std::swap(rows[last], rows[last - 1]);
        if (hiddenRow == last || hiddenRow == last - 1) hiddenRow = hiddenRow == last ? last - 1 : last;
        see(browser, shows("multiLayout.row." + std::to_string(last - 1), rows[last - 1]),
            "the row dropped one higher");
        edited = rows;
        shoot(browser, "layout-edited-sideways");
        browser.click(shownBackButton(browser));
        see(browser, absent("multiLayout") + "&&" + present("multiWatch.scroll"), "the page again");
    });
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_FALSE(edited.empty());

    // The app started again on the same files.
    failure = walkTheApp(844, 390, [&](HeadlessChromium& browser) {
        see(browser, present("tab.watch"), "the tab bar", 60s);
        tapOffered(browser, "tab.watch");
        see(browser, present("multiWatch.scroll") + "&&" + holds("multiWatch", "家里"), "the page of both servers",
            60s);
        tapOffered(browser, "multiWatch.editLayout");
        see(browser, present("multiLayout") + "&&" + present("multiLayout.handle.1"), "the layout page");
        EXPECT_EQ(rowTexts(browser), edited);
        reveal(browser, "multiLayout.toggle." + std::to_string(hiddenRow));
        see(browser, switchTaken("multiLayout.toggle." + std::to_string(hiddenRow), false),
            "home's films still switched off");
        shoot(browser, "layout-after-restart-sideways");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// On a phone on its side and on a tablet on its side, a film of home opened from its shelf on the
// page of both servers goes to the player through home: its page shows, its play button starts the
// player, and the playback is asked of home alone.
TEST_F(MultiEmbyScreensEndToEnd, AFilmOfTheSecondServerOpensFromItsShelfAndPlaysThroughItOnWideWindows) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{844, 390}, {1024, 768}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::size_t homeAsked = home.requestsFor("POST", "/Items/*/PlaybackInfo").size();
        const std::size_t officeAsked = office.requestsFor("POST", "/Items/*/PlaybackInfo").size();
        const std::size_t communityAsked = community.requestsFor("POST", "/Items/*/PlaybackInfo").size();
        const bool first = width == 844;
        std::string failure = walkTheApp(width, height, [&](HeadlessChromium& browser) {
            if (first) {
                connectHome(browser);
            } else {  // home stays connected when the app starts again
                see(browser, present("tab.watch"), "the tab bar", 60s);
                tapOffered(browser, "tab.watch");
                see(browser, present("multiWatch.scroll"), "the page of both servers", 60s);
            }
            const std::string header = shelfHeader(browser, "家庭电影 · 家里");
            const std::string poster = header.substr(0, header.size() - std::string(".header").size()) + ".poster.0";
            reveal(browser, poster);
            tapOffered(browser, poster);
            see(browser, present("multiDetails") + "&&" + present("detail.title") + "&&" + present("detail.play"),
                "the film's page", 60s);
            shoot(browser, "handoff-details-" + std::to_string(width));
            tapOffered(browser, "detail.play");
            see(browser, present("player.screen"), "the player", 60s);
            shoot(browser, "handoff-player-" + std::to_string(width));
        });
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_GT(home.requestsFor("POST", "/Items/*/PlaybackInfo").size(), homeAsked);
        EXPECT_EQ(office.requestsFor("POST", "/Items/*/PlaybackInfo").size(), officeAsked);
        EXPECT_EQ(community.requestsFor("POST", "/Items/*/PlaybackInfo").size(), communityAsked);
    }
}

// The details page's server menu is a menu: a choice closes it, and so does a press outside it or
// on its entry beside the entry's name. Drawn by the page itself, it stayed open after either
// press and closed only under its label's text.
TEST_F(MultiEmbyScreensEndToEnd, TheDetailsServerMenuClosesOnAChoiceAndOnAPressOutsideIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure = walkTheApp(480, 940, [&](HeadlessChromium& browser) {
        connectHome(browser);
        tapOffered(browser, shelfHeader(browser, "家庭电影 · 家里"));
        see(browser, present("multiBrowser.cell.0"), "the library's films", 60s);
        tapOffered(browser, "multiBrowser.cell.0");
        see(browser, present("multiDetails") + "&&" + present("detail.title"), "the film's page", 60s);
        const std::string open = drawn("multiDetails.server.0");
        const std::string title = textOf("detail.title");
        const std::string shown = browser.evaluateString(title);

        tapOffered(browser, "multiDetails.servers");
        see(browser, open + "&&" + holds("multiDetails.server.0", "家里"), "the server menu");
        shoot(browser, "details-menu-open");
        browser.click(browser.centreOf(control("detail.title")));
        see(browser, "!" + open, "the menu closed by a press outside it");

        tapOffered(browser, "multiDetails.servers");
        see(browser, open, "the server menu again");
        const json beside = browser.evaluate("(function(){const r=" + element("multiDetails.server.0") +
                                             ".getBoundingClientRect();return {x:r.right-4,y:r.top+4};})()");
        browser.click(Point{beside["x"].get<double>(), beside["y"].get<double>()});
        see(browser, "!" + open + "&&" + title + "===" + json(shown).dump(),
            "the menu closed by its entry pressed beside the name, the same film shown");

        tapOffered(browser, "multiDetails.servers");
        see(browser, open, "the server menu once more");
        tapOffered(browser, "multiDetails.server.0");
        see(browser, "!" + open, "the menu closed by the choice");
        shoot(browser, "details-menu-closed");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

// A phone on its side (844 x 390): the extra-server sheet with a connected server and a refused
// address is taller than the window, and its list scrolls with every row at its own height, the
// refusal and 连接 among them. Its sections shrank to the sheet instead: 连接 squeezed to a strip,
// the form cut and the refusal out of reach.
TEST_F(MultiEmbyScreensEndToEnd, OnAPhoneOnItsSideTheConnectionSheetScrollsItsFullHeightRows) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string failure =
        walkTheApp(844, 390, [&](HeadlessChromium& browser) {
            connectHome(browser);
            tapOffered(browser, "multiWatch.servers");
            see(browser, present("externalEmby.account.0"), "the sheet with home connected");
            typeInto(browser, "externalEmby.address", "http://127.0.0.1:1/emby");
            typeInto(browser, "externalEmby.name", "carol");
            tapOffered(browser, "externalEmby.connect");
            see(browser, present("externalEmby.error"), "the refusal");
            shoot(browser, "sideways-sheet");
            const auto height = [&](const std::string& identifier) {
                return browser.evaluateNumber(element(identifier) + ".getBoundingClientRect().height");
            };
            const double field = height("externalEmby.address");
            for (const char* identifier : {"externalEmby.account.0", "externalEmby.label", "externalEmby.name",
                                           "externalEmby.password", "externalEmby.connect", "externalEmby.error"}) {
                EXPECT_GE(height(identifier), 40) << identifier << " squeezed (a field is " << field << " high)";
            }
            // The rows below the window are reached by the wheel, the sheet's bar staying.
            const double bar = browser.evaluateNumber(element("externalEmby.close") + ".getBoundingClientRect().top");
            reveal(browser, "externalEmby.error");
            see(browser,
                element("externalEmby.error") + ".getBoundingClientRect().bottom<=innerHeight&&" +
                    element("externalEmby.connect") + ".getBoundingClientRect().height>=40",
                "the refusal in sight under a full 连接");
            EXPECT_EQ(browser.evaluateNumber(element("externalEmby.close") + ".getBoundingClientRect().top"), bar);
            shoot(browser, "sideways-sheet-scrolled");
        });
    ASSERT_TRUE(failure.empty()) << failure;
}

// The multi-server screens as a member sees them on a phone and a tablet, dark and light: the
// connection sheet empty, refusing an address and in route mode, the watch page and its layout
// page, a library, the search page and the home tab's card, each photographed under the test's
// scratch folder ("screenshots").
class MultiEmbyScreensLook : public MultiEmbyScreensEndToEnd,
                             public ::testing::WithParamInterface<std::tuple<std::string, int, int, std::string>> {};

TEST_P(MultiEmbyScreensLook, EveryScreenInEachState) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const auto [name, width, height, appearance] = GetParam();
    defaults.setString(appearanceModeKey, appearance);
    auto& main = platform::mainExecutor();
    Window window(view<RootView>(appServices()), &main);
    window.environmentObject(posterCache());
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const auto shot = [&, name = name](HeadlessChromium& browser, const std::string& what) {
        browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
        page::screenshot(browser, name + "-" + what);
    };
    std::string failure = browse(
        main, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, present("tab.watch"), "the tab bar", 60s);
            tapOffered(browser, "tab.watch");
            see(browser, present("watch.more"), "the watch tab's header", 60s);
            tapOffered(browser, "watch.more");
            tapOffered(browser, "watch.more.external");
            see(browser, present("watch.externalEmby"), "the extra-server sheet");
            shot(browser, "connection-empty");
            // An address outside HTTPS is refused with the rule's message, under the form.
            typeInto(browser, "externalEmby.address", "http://127.0.0.1:1/emby");
            typeInto(browser, "externalEmby.name", "bob");
            tapOffered(browser, "externalEmby.connect");
            see(browser, present("externalEmby.error"), "the refusal");
            shot(browser, "connection-refused");
            tapOffered(browser, "externalEmby.close");
            see(browser, absent("watch.externalEmby"), "the sheet closed");
            tapOffered(browser, "watch.more");
            tapOffered(browser, "watch.more.external");
            connectFromSheet(browser, home.serverURL(), "家里", "bob", "pw-bob");
            // The page builds only the rows near what is seen: on a phone on its side home's shelves
            // stand below them, on the page's text only before it had measured its window (while it
            // built rows for a screen of its own guess). They are looked for below, turning the page
            // down to them, once the pull at its top has been tried.
            see(browser, present("multiWatch.scroll") + "&&" + present("multiWatch.newest"),
                "the multi-server page with the newest item's card", 60s);
            shot(browser, "watch-page");
            // A pull at the page's top (the wheel turned upward there) reloads every server.
            {
                const std::size_t asked = home.requestsFor("GET", "/Users/*/Views").size();
                browser.wheel(browser.centreOf(control("multiWatch.scroll")), 0, -120);
                for (int look = 0; look < 200 && home.requestsFor("GET", "/Users/*/Views").size() <= asked; ++look)
                    browser.evaluate("new Promise(done=>setTimeout(done,50))");
                EXPECT_GT(home.requestsFor("GET", "/Users/*/Views").size(), asked) << "the pull reloaded nothing";
            }
            shelfHeader(browser, " · 家里");
            // Back up to the page's top, where the layout link is built.
            const std::string top = element("multiWatch.scroll") + ".scrollTop";
            for (int turn = 0; turn < 40 && browser.evaluateNumber(top) > 0; ++turn) {
                const double before = browser.evaluateNumber(top);
                browser.wheel(browser.centreOf(control("multiWatch.scroll")), 0, -before);
                browser.waitFor(top + "!==" + json(before).dump(), 3s);
            }
            tapOffered(browser, "multiWatch.servers");
            see(browser, present("externalEmby.account.0"), "the sheet with home connected");
            typeInto(browser, "externalEmby.name", "carol");
            tapOffered(browser, "externalEmby.account.0");
            see(browser, holds("watch.externalEmby", "添加线路 · 家里") + "&&" + absent("externalEmby.name"),
                "the route mode, without the account's fields");
            shot(browser, "connection-route-mode");
            // Another server's address is no route of home: said under the form, which keeps it.
            typeInto(browser, "externalEmby.address", office.serverURL());
            tapOffered(browser, "externalEmby.connect");
            see(browser, holds("externalEmby.error", "该线路属于其他 Emby 服务器"), "the foreign route refused", 60s);
            shot(browser, "connection-route-refused");
            // Back to a new server: the address goes, the user name typed before and the message stay.
            tapOffered(browser, "externalEmby.newServer");
            see(browser,
                holds("watch.externalEmby", "连接 HTTPS Emby") + "&&" + fieldOf("externalEmby.address") +
                    ".value===''&&" + fieldOf("externalEmby.name") + ".value==='carol'&&" +
                    holds("externalEmby.error", "该线路属于其他 Emby 服务器"),
                "the new-server form with the name and the message kept");
            // Home's own address again, as a route: nothing to add, the sheet closes as on a success.
            tapOffered(browser, "externalEmby.account.0");
            typeInto(browser, "externalEmby.address", home.serverURL());
            tapOffered(browser, "externalEmby.connect");
            see(browser, absent("watch.externalEmby"), "the sheet closed on the known route", 60s);
            // Home connected again with the same user: its row is replaced, not doubled.
            tapOffered(browser, "multiWatch.servers");
            connectFromSheet(browser, home.serverURL(), "家里", "bob", "pw-bob");
            tapOffered(browser, "multiWatch.servers");
            see(browser, present("externalEmby.account.0") + "&&" + absent("externalEmby.account.1"),
                "one row for home");
            tapOffered(browser, "externalEmby.close");
            see(browser, absent("watch.externalEmby"), "the sheet closed");
            tapOffered(browser, "multiWatch.editLayout");
            see(browser, present("multiLayout"), "the layout page");
            shot(browser, "layout");
            browser.click(shownBackButton(browser));
            see(browser, absent("multiLayout") + "&&" + present("multiWatch.scroll"), "the page again");
            tapOffered(browser, shelfHeader(browser, "家庭电影 · 家里"));
            see(browser, present("multiBrowser") + "&&" + present("multiBrowser.cell.0"), "the library's films", 60s);
            shot(browser, "library");
            browser.click(shownBackButton(browser));
            see(browser, absent("multiBrowser") + "&&" + present("multiWatch.scroll"), "the page again");
            tapOffered(browser, "multiWatch.search");
            see(browser, present("multiBrowser") + "&&" + holds("multiBrowser", "输入关键词搜索"), "the search prompt");
            shot(browser, "search-prompt");
            browser.click(shownBackButton(browser));
            see(browser, absent("multiBrowser"), "the page again");
            tapOffered(browser, "tab.home");
            see(browser, present("multiHome"), "the home tab's card", 60s);
            reveal(browser, "multiHome");
            shot(browser, "home-card");
        },
        width, height, std::chrono::seconds(300));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

INSTANTIATE_TEST_SUITE_P(Looks, MultiEmbyScreensLook,
                         ::testing::Values(std::make_tuple("phone_dark", 430, 932, "dark"),
                                           std::make_tuple("phone_light", 430, 932, "light"),
                                           std::make_tuple("tablet_dark", 1024, 1366, "dark")),
                         [](const auto& info) { return std::get<0>(info.param); });
// The same walk at the three sizes a member holds the app in: a phone upright, the phone on its side
// and a tablet on its side.
INSTANTIATE_TEST_SUITE_P(HeldSizes, MultiEmbyScreensLook,
                         ::testing::Values(std::make_tuple("phone_upright", 390, 844, "dark"),
                                           std::make_tuple("phone_sideways", 844, 390, "light"),
                                           std::make_tuple("tablet_sideways", 1024, 768, "dark")),
                         [](const auto& info) { return std::get<0>(info.param); });

}  // namespace multi_emby_screens_end_to_end_tests
