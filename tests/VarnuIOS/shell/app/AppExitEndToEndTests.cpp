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

#include "tests/VarnuIOS/shell/app/AppProgramTest.h"
#include "tests/support/media/MediaFixtures.h"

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

class AppExitEndToEnd : public AppProgramTest {
protected:
    AppExitEndToEnd() : AppProgramTest("app-exit") {}

    void SetUp() override {
        AppProgramTest::SetUp();
        json item = filmItem();
        item["Container"] = "mp4";
        item["MediaSources"] = json::array({source(film)});
        item["MediaStreams"] = item["MediaSources"][0]["MediaStreams"];
        emby.addItem(item);
        emby.serveFile(film, MediaFixtures::h264AACFilm("app-exit-h264-aac-40s.mp4", 40, "640x360"), "video/mp4");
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

    // The app, signed in, then the sign-in to the Emby server.
    void signInToEmby(HeadlessChromium& browser) {
        see(browser, present("mainShell") + "&&" + present("tab.watch"), "the app, signed in", 60s);
        AppProgramTest::signInToEmby(browser);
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
        tapThroughTheTabs(browser, "the home tab again");
        quitting = quit();
    });
    ASSERT_TRUE(failure.empty()) << failure << "\napp log:\n" << readTextFile(appLog);
    ASSERT_TRUE(quitting);
    EXPECT_EQ(readTextFile(appLog).find(tasksOutlivedExit), std::string::npos) << readTextFile(appLog);
    EXPECT_TRUE(stopsHeard().empty());
}

}  // namespace app_exit_end_to_end_tests
