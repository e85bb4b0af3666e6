#pragma once
// The app's own program started as a member starts it, against a fake portal (a signed-in member,
// 小明, with one chat message waiting) and a fake Emby server (the user alice and one film library),
// its window walked in Chromium with real input. A suite adds its film (`filmItem()` and what it needs
// beside) in its SetUp after this one's, and runs the program with `launch()`, `browse()` and `quit()`.
// The program's path is the test target's VARNU_APP_PROGRAM.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/DaemonProcess.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

class AppProgramTest : public ::testing::Test {
protected:
    // `scratchName`: the suite's scratch folder, which holds the home and the app's log.
    explicit AppProgramTest(const std::string& scratchName) : scratch(scratchName) {}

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
        emby.addView(nlohmann::json{{"Id", "lib-films"}, {"Name", "电影"}, {"CollectionType", "movies"}});
    }

    // The library's one film, `film`, as the server lists it (a suite adds its media before adding it).
    static nlohmann::json filmItem() {
        return {{"Id", film},
                {"Name", "雾港"},
                {"Type", "Movie"},
                {"ParentId", "lib-films"},
                {"ProductionYear", 2021},
                {"DateCreated", "2025-06-01T10:00:00.0000000Z"},
                {"RunTimeTicks", 400000000LL},
                {"Overview", "风暴来临前的七天。"},
                {"UserData", {{"IsFavorite", false}, {"Played", false}, {"PlaybackPositionTicks", 0}}}};
    }

    // Starts the app's program on `home`, a folder of its own that outlives it (run through
    // `programPrefix` when a suite sets one); the window's address, or empty with a failure added when
    // the program could not start or ended before it printed the address.
    std::string launch() {
        std::filesystem::create_directories(home);
        std::filesystem::permissions(home, std::filesystem::perms::owner_all);
        allowedNotificationsEarlier();
        const std::uint16_t port = freeLoopbackPort();
        std::string failure;
        std::filesystem::remove(appLog);
        std::vector<std::string> program = programPrefix;
        program.push_back(VARNU_APP_PROGRAM);
        if (!app.launch(program,
                        {"VARNU_HOME=" + home.string(), "VARNU_PORTAL_BASE_URL=" + portal.baseURL().absoluteString(),
                         "VARNU_EMBY_PARTNER_DOMAINS=127.0.0.1,localhost", "VARNU_WINDOW_PORT=" + std::to_string(port)},
                        appLog, port, std::chrono::seconds(120), failure)) {
            ADD_FAILURE() << failure << "\n" << readTextFile(appLog);
            return {};
        }
        const std::string prefix = "Varnu window: http://127.0.0.1:" + std::to_string(port) + "/?token=";
        if (!eventually([&] { return !app.running() || readTextFile(appLog).find(prefix) != std::string::npos; },
                        std::chrono::seconds(60)) ||
            !app.running()) {
            ADD_FAILURE() << "the app never printed its window's address (" << app.ending() << "):\n"
                          << readTextFile(appLog);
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
        if (!eventually([&] { return !app.running(); }, std::chrono::seconds(90)))
            return ::testing::AssertionFailure() << "the app still runs after it was told to end:\n"
                                                 << readTextFile(appLog);
        if (app.ending() != "exited with status 0")
            return ::testing::AssertionFailure() << "the app " << app.ending() << ":\n" << readTextFile(appLog);
        return ::testing::AssertionSuccess();
    }

    // Runs `steps` in a browser at the window, open while they run; what they threw.
    static std::string browse(const std::string& url, const std::function<void(HeadlessChromium&)>& steps) {
        try {
            HeadlessChromium browser(430, 932);
            browser.open(url);
            if (!browser.waitFor("window.varnuWindow!==undefined", std::chrono::seconds(60)))
                throw std::runtime_error("the app's page never ran its script");
            steps(browser);
            return {};
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    // From anywhere in the signed-in app: the watch tab's sign-in to the Emby server, as alice, up to
    // the film shelf.
    void signInToEmby(HeadlessChromium& browser) {
        using namespace page;
        tap(browser, "tab.watch");
        tap(browser, "watch.connectNow");
        see(browser, present("emby.login.form"), "the Emby sign-in form");
        typeInto(browser, "emby.login.serverURL", emby.serverURL());
        typeInto(browser, "emby.login.username", "alice");
        typeInto(browser, "emby.login.password", "secret");
        tap(browser, "emby.login.signIn");
        see(browser, absent("emby.login") + "&&" + present("watch.alert.ok"), "the watch home's notice",
            std::chrono::seconds(90));
        tap(browser, "watch.alert.ok");
        see(browser, present("libraryRow.lib-films.poster.0"), "the film shelf", std::chrono::seconds(60));
    }

    // From anywhere in the signed-in app: the chat, games, resources, profile and home tabs in turn,
    // each waited for its screen (the home's as `home` names it).
    static void tapThroughTheTabs(HeadlessChromium& browser, const std::string& home = "the home tab") {
        using namespace page;
        tap(browser, "tab.chat");
        see(browser, present("chat.composer") + "||" + present("chat.timeline"), "the chat room",
            std::chrono::seconds(60));
        tap(browser, "tab.games");
        see(browser, present("screen.games"), "the games tab", std::chrono::seconds(60));
        tap(browser, "tab.resources");
        see(browser, present("screen.resources"), "the resources tab", std::chrono::seconds(60));
        tap(browser, "tab.profile");
        see(browser, present("screen.profile"), "the profile tab", std::chrono::seconds(60));
        tap(browser, "tab.home");
        see(browser, present("screen.home"), home, std::chrono::seconds(60));
    }

    // The member allowed the app's notifications at an earlier start, as the system keeps it for the
    // app (beside its files, the home's owner's): these suites walk the chat and the games without
    // the system's question, which the demo's walk answers.
    void allowedNotificationsEarlier() const {
        const auto folder = home / "System";
        const auto kept = folder / "notification-authorization";
        if (std::filesystem::exists(kept)) return;
        std::filesystem::create_directories(folder);
        std::ofstream(kept, std::ios::binary | std::ios::trunc) << "authorized";
        struct stat owner {};
        ASSERT_EQ(::stat(home.c_str(), &owner), 0) << home;
        for (const auto& path : {folder, kept}) ASSERT_EQ(::chown(path.c_str(), owner.st_uid, owner.st_gid), 0) << path;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::filesystem::permissions(kept, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    static constexpr const char* film = "film-1";
    // Put before the program's path by `launch()` (another user to run it as, say).
    std::vector<std::string> programPrefix;
    ScratchDirectory scratch;
    std::filesystem::path home = scratch.path() / "home";
    std::filesystem::path appLog = scratch.path() / "app.log";
    FakePortal portal;
    std::unique_ptr<FakeChat> chat;
    FakeEmbyServer emby;
    DaemonProcess app;
};

}  // namespace varnu::testing
