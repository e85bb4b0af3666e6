// The app's own program quit the way a member quits it (the process is told to end, SIGTERM), run
// against a fake portal (a signed-in member) and a fake Emby server of one film, its window walked in
// Chromium with real input:
//  - with the player on screen, the playback's end still happens: the server hears its Stop (and
//    the process exits with every task of the app ended, not after waiting out its limit);
//  - when the server does not answer, or refuses the Stop, the process still exits, and the Stop it
//    kept is what the next start sends; told to end a second time while it waits for that answer, it
//    ends at once, and keeps the Stop all the same;
//  - with no player open (the watch home, the chat room and every other tab walked), the exit waits
//    for nothing.
#include <nlohmann/json.hpp>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/DaemonProcess.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakePortal.h"

namespace app_exit_end_to_end_tests {

using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace std::chrono_literals;
using nlohmann::json;

// What the app prints when its tasks outlast the limit it gives them at exit.
constexpr const char* tasksOutlivedExit = "tasks still running at exit";
// What it prints when a second signal ends it before its last work has.
constexpr const char* leftAtOnce = "varnu: a second signal, leaving at once";

using varnu::testing::readTextFile;

json source(const std::string& itemID) {
    const std::string sourceID = "ms-" + itemID;
    return {{"Id", sourceID},
            {"Name", "1080p"},
            {"Path", "/media/" + itemID + ".1080p.mp4"},
            {"Container", "mp4"},
            {"Size", 2'400'000'000LL},
            {"Bitrate", 8'000'000},
            {"SupportsDirectPlay", true},
            {"DirectStreamUrl", "/videos/" + itemID + "/stream.mp4?Static=true&MediaSourceId=" + sourceID},
            {"MediaStreams", json::array({{{"Index", 0},
                                           {"Type", "Video"},
                                           {"Codec", "h264"},
                                           {"Width", 640},
                                           {"Height", 360},
                                           {"IsDefault", true}},
                                          {{"Index", 1},
                                           {"Type", "Audio"},
                                           {"Codec", "aac"},
                                           {"Language", "chi"},
                                           {"Channels", 2},
                                           {"IsDefault", true}}})}};
}

class AppExitEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        portal.on("/api/portal/session", [](const LoopbackRequest&) {
            return FakePortal::json(
                200,
                R"({"ok":true,"csrfToken":"tok","profile":{"account":{"id":9,"varnuUid":123456,"displayName":"小明"},"wallet":{"balance":12800}}})");
        });
        chat = std::make_unique<FakeChat>(portal);
        chat->setSelfNickname("小明");
        chat->post("阿青", "今晚谁一起看《雾港》？");

        emby.addUser("alice", "secret", "u-alice", "token-alice");
        emby.addView(json{{"Id", "lib-films"}, {"Name", "电影"}, {"CollectionType", "movies"}});
        json item{{"Id", film},
                  {"Name", "雾港"},
                  {"Type", "Movie"},
                  {"ParentId", "lib-films"},
                  {"ProductionYear", 2021},
                  {"DateCreated", "2025-06-01T10:00:00.0000000Z"},
                  {"RunTimeTicks", 400000000LL},
                  {"Overview", "风暴来临前的七天。"},
                  {"Container", "mp4"},
                  {"MediaSources", json::array({source(film)})},
                  {"UserData", {{"IsFavorite", false}, {"Played", false}, {"PlaybackPositionTicks", 0}}}};
        item["MediaStreams"] = item["MediaSources"][0]["MediaStreams"];
        emby.addItem(item);
        emby.serveFile(film, MediaFixtures::h264AACFilm("app-exit-h264-aac-40s.mp4", 40, "640x360"), "video/mp4");
    }

    // Starts the app's program on `home`, a folder of its own that outlives it; the window's address.
    std::string launch() {
        std::filesystem::create_directories(home);
        std::filesystem::permissions(home, std::filesystem::perms::owner_all);
        const std::uint16_t port = freeLoopbackPort();
        std::string failure;
        std::filesystem::remove(appLog);
        if (!app.launch({VARNU_APP_PROGRAM},
                        {"VARNU_HOME=" + home.string(), "VARNU_PORTAL_BASE_URL=" + portal.baseURL().absoluteString(),
                         "VARNU_EMBY_PARTNER_DOMAINS=127.0.0.1,localhost", "VARNU_WINDOW_PORT=" + std::to_string(port)},
                        appLog, port, 120s, failure)) {
            ADD_FAILURE() << failure << "\n" << readTextFile(appLog);
            return {};
        }
        const std::string prefix = "Varnu window: http://127.0.0.1:" + std::to_string(port) + "/?token=";
        if (!eventually([&] { return readTextFile(appLog).find(prefix) != std::string::npos; }, 30s)) {
            ADD_FAILURE() << "the app never printed its window's address:\n" << readTextFile(appLog);
            return {};
        }
        const std::string printed = readTextFile(appLog);
        const auto at = printed.find(prefix) + std::string("Varnu window: ").size();
        return printed.substr(at, printed.find('\n', at) - at);
    }

    // The member quits: the signal the process entry takes. True once the process has ended on its
    // own with status 0.
    ::testing::AssertionResult quit() {
        const pid_t pid = app.pid();
        if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return ::testing::AssertionFailure() << "no app to quit";
        // Generous: a process stuck at its end is what the check finds, not how long a busy
        // machine takes to let go of a player.
        if (!eventually([&] { return !app.running(); }, 90s))
            return ::testing::AssertionFailure() << "the app still runs after it was told to end:\n"
                                                 << readTextFile(appLog);
        if (app.ending() != "exited with status 0")
            return ::testing::AssertionFailure() << "the app " << app.ending() << ":\n" << readTextFile(appLog);
        return ::testing::AssertionSuccess();
    }

    // The member quits, and quits again while the app still waits for its last work (a Stop the
    // server holds unanswered), with `signal` both times (SIGINT: Ctrl-C pressed twice): the second
    // ends the process at once, with the shell's status for that signal (128 + its number), well
    // within the limit the app gives that work.
    ::testing::AssertionResult quitTwice(int signal) {
        const pid_t pid = app.pid();
        if (pid <= 0 || ::kill(pid, signal) != 0) return ::testing::AssertionFailure() << "no app to quit";
        // The Stop reaches the server as the window goes: the app's exit waits for its answer now.
        if (!eventually([&] { return !stopsHeard().empty(); }, 60s))
            return ::testing::AssertionFailure() << "the app never sent its Stop:\n" << readTextFile(appLog);
        if (!app.running())
            return ::testing::AssertionFailure() << "the app " << app.ending() << " before the second signal:\n"
                                                 << readTextFile(appLog);
        if (::kill(pid, signal) != 0) return ::testing::AssertionFailure() << "the second signal was not sent";
        if (!eventually([&] { return !app.running(); }, 2s))
            return ::testing::AssertionFailure() << "the app still runs 2 s after a second signal:\n"
                                                 << readTextFile(appLog);
        if (app.ending() != "exited with status " + std::to_string(128 + signal))
            return ::testing::AssertionFailure() << "the app " << app.ending() << ":\n" << readTextFile(appLog);
        return ::testing::AssertionSuccess();
    }

    // Runs `steps` in a browser at the window, open while they run; what they threw.
    static std::string browse(const std::string& url, const std::function<void(HeadlessChromium&)>& steps) {
        try {
            HeadlessChromium browser(430, 932);
            browser.open(url);
            if (!browser.waitFor("window.varnuWindow!==undefined", 60s))
                throw std::runtime_error("the app's page never ran its script");
            steps(browser);
            return {};
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    void signInToEmby(HeadlessChromium& browser) {
        see(browser, present("mainShell") + "&&" + present("tab.watch"), "the app, signed in", 60s);
        tap(browser, "tab.watch");
        tap(browser, "watch.connectNow");
        see(browser, present("emby.login.form"), "the Emby sign-in form");
        typeInto(browser, "emby.login.serverURL", emby.serverURL());
        typeInto(browser, "emby.login.username", "alice");
        typeInto(browser, "emby.login.password", "secret");
        tap(browser, "emby.login.signIn");
        see(browser, absent("emby.login") + "&&" + present("watch.alert.ok"), "the watch home's notice", 90s);
        tap(browser, "watch.alert.ok");
        see(browser, present("libraryRow.lib-films.poster.0"), "the film shelf", 60s);
    }

    // Opens the film's player and waits until the film plays and the server heard its start; the
    // play session the server gave it.
    std::string playTheFilm(HeadlessChromium& browser) {
        tap(browser, "libraryRow.lib-films.poster.0");
        see(browser, present("detail.title") + "&&" + present("detail.play"), "the film's page", 60s);
        tap(browser, "detail.play");
        see(browser, present("player.screen"), "the player", 60s);
        // Two seconds in: the Stop must carry a position past the first second, and the position a
        // paused engine reports may stand a little behind the last one the label showed.
        see(browser,
            "(function(){const e=" + element("player.elapsed") +
                ";return !!e&&/^\\d+:\\d\\d/.test(e.textContent)&&!/^0?0:0[01]$/.test(e.textContent);})()",
            "the film playing two seconds in", 60s);
        if (!eventually([&] { return !emby.requestsFor("POST", "/Sessions/Playing").empty(); }, 30s))
            throw std::runtime_error("the server never heard the playback's start");
        const auto body = emby.requestsFor("POST", "/Sessions/Playing").front().jsonBody();
        return body.value("PlaySessionId", std::string());
    }

    std::vector<platform::JSON> stopsHeard() const {
        std::vector<platform::JSON> bodies;
        for (const auto& request : emby.requestsFor("POST", "/Sessions/Playing/Stopped"))
            bodies.push_back(request.jsonBody());
        return bodies;
    }

    // The Stop of this play of the film: its item, its play session and a position past the start.
    static ::testing::AssertionResult isTheStopOf(const platform::JSON& body, const std::string& playSession) {
        if (!body.is_object()) return ::testing::AssertionFailure() << "no JSON body";
        if (body.value("ItemId", std::string()) != film || body.value("PlaySessionId", std::string()) != playSession ||
            body.value("PositionTicks", std::int64_t{0}) < 10'000'000)
            return ::testing::AssertionFailure() << body.dump();
        return ::testing::AssertionSuccess();
    }

    static constexpr const char* film = "film-1";
    ScratchDirectory scratch{"app-exit"};
    std::filesystem::path home = scratch.path() / "home";
    std::filesystem::path appLog = scratch.path() / "app.log";
    FakePortal portal;
    std::unique_ptr<FakeChat> chat;
    FakeEmbyServer emby;
    DaemonProcess app;
};

TEST_F(AppExitEndToEnd, QuittingWithThePlayerOnScreenSendsThePlaybacksStop) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string url = launch();
    ASSERT_FALSE(url.empty());
    std::string playSession;
    ::testing::AssertionResult quitting = ::testing::AssertionFailure();
    const std::string failure = browse(url, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        playSession = playTheFilm(browser);
        if (!stopsHeard().empty()) throw std::runtime_error("a Stop left before the member quit");
        // The window still shows the player as the process is told to end.
        quitting = quit();
    });
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
    ASSERT_TRUE(quitting);
    const auto stops = stopsHeard();
    ASSERT_EQ(stops.size(), 1u) << readTextFile(appLog);
    EXPECT_TRUE(isTheStopOf(stops.front(), playSession));
    EXPECT_EQ(readTextFile(appLog).find(tasksOutlivedExit), std::string::npos) << readTextFile(appLog);
}

TEST_F(AppExitEndToEnd, AStopTheServerDidNotTakeAtExitIsSentByTheNextStart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        std::string name;
        bool answers;  // false: the server takes requests and never answers them
        int status;    // what it answers the Stop with when it answers
        // 0: the member quits once (SIGTERM); else the signal the member quits with twice, the second
        // while the app waits for the answer.
        int quitsTwiceWith;
    };
    const std::vector<Case> cases{{"never-answers", false, 0, 0},
                                  {"refuses", true, 503, 0},
                                  {"ctrl-c-twice", false, 0, SIGINT},
                                  {"terminated-twice", false, 0, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home = scratch.path() / ("home-" + c.name);
        emby.clearLog();
        std::string url = launch();
        ASSERT_FALSE(url.empty());
        std::string playSession;
        ::testing::AssertionResult quitting = ::testing::AssertionFailure();
        std::string failure = browse(url, [&](HeadlessChromium& browser) {
            signInToEmby(browser);
            playSession = playTheFilm(browser);
            if (c.answers) emby.fail("/Sessions/Playing/Stopped", c.status);
            else emby.holdRequests();
            quitting = c.quitsTwiceWith ? quitTwice(c.quitsTwiceWith) : quit();
        });
        ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
        ASSERT_TRUE(quitting);
        const std::string log = readTextFile(appLog);
        if (c.answers) {
            // Refused (twice at once, and again by the retry pass after it), the Stop is kept for
            // later, and nothing else holds the exit.
            EXPECT_GE(stopsHeard().size(), 2u) << log;
            EXPECT_NE(log.find("[VarnuPlayback] Stop queued for retry"), std::string::npos) << log;
            EXPECT_EQ(log.find(tasksOutlivedExit), std::string::npos) << log;
        } else if (c.quitsTwiceWith) {
            // Gone before its limit, at the second signal.
            EXPECT_NE(log.find(leftAtOnce), std::string::npos) << log;
            EXPECT_EQ(log.find(tasksOutlivedExit), std::string::npos) << log;
        } else {
            // The process did not wait for an answer that never came: it gave up at its limit.
            EXPECT_NE(log.find(tasksOutlivedExit), std::string::npos) << log;
        }
        emby.releaseHeld();
        emby.clearFailure("/Sessions/Playing/Stopped");
        emby.clearLog();

        // The next start, with the server answering again, sends the Stop it kept: the member
        // opens the watch tab, still signed in to the server.
        url = launch();
        ASSERT_FALSE(url.empty());
        failure = browse(url, [&](HeadlessChromium& browser) {
            see(browser, present("mainShell") + "&&" + present("tab.watch"), "the app, signed in", 60s);
            tap(browser, "tab.watch");
            see(browser, present("libraryRow.lib-films.poster.0"), "the film shelf", 60s);
            if (!eventually([&] { return !stopsHeard().empty(); }, 60s))
                throw std::runtime_error("the next start never sent the kept Stop");
            quitting = quit();
        });
        ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
        EXPECT_TRUE(quitting);
        const auto stops = stopsHeard();
        ASSERT_FALSE(stops.empty());
        EXPECT_TRUE(isTheStopOf(stops.front(), playSession));
        EXPECT_EQ(readTextFile(appLog).find(tasksOutlivedExit), std::string::npos) << readTextFile(appLog);
    }
}

TEST_F(AppExitEndToEnd, QuittingWithNoPlayerOpenWaitsForNothing) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const std::string url = launch();
    ASSERT_FALSE(url.empty());
    ::testing::AssertionResult quitting = ::testing::AssertionFailure();
    const std::string failure = browse(url, [&](HeadlessChromium& browser) {
        signInToEmby(browser);
        tap(browser, "tab.chat");
        see(browser, present("chat.composer") + "||" + present("chat.timeline"), "the chat room", 60s);
        tap(browser, "tab.games");
        see(browser, present("screen.games"), "the games tab", 60s);
        tap(browser, "tab.resources");
        see(browser, present("screen.resources"), "the resources tab", 60s);
        tap(browser, "tab.profile");
        see(browser, present("screen.profile"), "the profile tab", 60s);
        tap(browser, "tab.home");
        see(browser, present("screen.home"), "the home tab again", 60s);
        quitting = quit();
    });
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
    ASSERT_TRUE(quitting);
    EXPECT_EQ(readTextFile(appLog).find(tasksOutlivedExit), std::string::npos) << readTextFile(appLog);
    EXPECT_TRUE(stopsHeard().empty());
}

}  // namespace app_exit_end_to_end_tests
