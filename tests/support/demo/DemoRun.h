#pragma once
// What the walks of `scripts/run.sh --demo` share: the demo servers program started as the script
// starts it (its NAME=value lines read once it says it is ready) and the app's program launched
// against them as the script launches it, the window's address read from what it prints. Each
// throws with the program's log when it does not come up.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/DaemonProcess.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"

namespace varnu::testing {

// The NAME=value lines the demo servers print.
inline std::map<std::string, std::string> demoAssignments(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const auto at = line.find('='); at != std::string::npos && line.rfind("VARNU_", 0) == 0)
            values[line.substr(0, at)] = line.substr(at + 1);
    return values;
}

// The demo's home (the app's files and the download clients' folders) under `folder`, 0700 as the
// script makes it.
inline std::filesystem::path makeDemoHome(const std::filesystem::path& folder) {
    const auto home = folder / "demo-home";
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    return home;
}

// Starts the demo servers `program` (with `environment` added) logging to `log` and waits until
// they are ready (they make their films first); what they printed, each of `required` in it.
inline std::map<std::string, std::string> startDemoServers(DaemonProcess& servers, const std::string& program,
                                                           const std::filesystem::path& log,
                                                           const std::vector<std::string>& environment,
                                                           const std::vector<std::string>& required) {
    if (!servers.spawn({program}, environment, log)) throw std::runtime_error("the demo servers did not start");
    const bool ready = eventually(
        [&] { return !servers.running() || readTextFile(log).find("VARNU_DEMO_READY=1") != std::string::npos; },
        std::chrono::seconds(180));
    if (!ready || !servers.running())
        throw std::runtime_error("the demo servers " + (ready ? servers.ending() : std::string("never got ready")) +
                                 ":\n" + readTextFile(log));
    auto demo = demoAssignments(readTextFile(log));
    for (const auto& name : required)
        if (demo[name].empty()) throw std::runtime_error(name + " missing from:\n" + readTextFile(log));
    return demo;
}

// Launches the app's `program` on the demo's portal with its home at `home` (and `environment`
// added) logging to `log`, as the script does; the window's address with the token that opens it.
// The app trusts the portal's (and the release host's) certificate beside the roots SSL_CERT_FILE names now (a walk may have
// added a server's of its own there): the variable is replaced for the start, since an entry added
// after one the environment already holds would not count.
inline std::string launchDemoApp(DaemonProcess& app, const std::string& program, const std::filesystem::path& home,
                                 const std::map<std::string, std::string>& demo, const std::filesystem::path& log,
                                 std::vector<std::string> environment = {}) {
    const auto portalRoot = demo.find("VARNU_DEMO_PORTAL_ROOT");
    const char* heldRoots = std::getenv("SSL_CERT_FILE");
    const std::optional<std::string> held = heldRoots ? std::optional<std::string>(heldRoots) : std::nullopt;
    const bool replaces = portalRoot != demo.end() && held.has_value();
    if (portalRoot != demo.end()) {
        const auto roots = home / "trusted-roots.pem";
        {
            std::ofstream out(roots, std::ios::trunc);
            if (held) out << readTextFile(*held) << "\n";
            out << readTextFile(portalRoot->second);
            if (const auto releaseRoot = demo.find("VARNU_DEMO_RELEASE_ROOT"); releaseRoot != demo.end())
                out << "\n" << readTextFile(releaseRoot->second);
        }
        // Unset, the variable is simply added for the app; set, it is replaced for the start only.
        if (replaces) ::setenv("SSL_CERT_FILE", roots.c_str(), 1);
        else environment.push_back("SSL_CERT_FILE=" + roots.string());
    }
    struct RootsBack {
        bool replaced;
        const std::optional<std::string>& held;
        ~RootsBack() {
            if (replaced) ::setenv("SSL_CERT_FILE", held->c_str(), 1);
        }
    } rootsBack{replaces, held};
    // The release host is the demo's, reached through its proxy for https, as the script has it.
    if (const auto proxy = demo.find("VARNU_DEMO_RELEASE_PROXY"); proxy != demo.end())
        environment.insert(environment.end(), {"VARNU_RELEASE_HOST=" + demo.at("VARNU_DEMO_RELEASE_HOST"),
                                               "https_proxy=" + proxy->second, "no_proxy=127.0.0.1,localhost,::1"});
    const std::uint16_t port = freeLoopbackPort();
    const auto portal = demo.find("VARNU_PORTAL_BASE_URL");
    environment.insert(environment.end(),
                       {"VARNU_HOME=" + home.string(),
                        "VARNU_PORTAL_BASE_URL=" + (portal == demo.end() ? std::string() : portal->second),
                        "VARNU_EMBY_PARTNER_DOMAINS=127.0.0.1,localhost", "VARNU_WINDOW_PORT=" + std::to_string(port)});
    std::string failure;
    if (!app.launch({program}, environment, log, port, std::chrono::seconds(120), failure))
        throw std::runtime_error("the app did not come up: " + failure + "\n" + readTextFile(log));
    // The bare address is refused: the one printed carries the token.
    const std::string prefix = "Varnu window: http://127.0.0.1:" + std::to_string(port) + "/?token=";
    if (!eventually([&] { return readTextFile(log).find(prefix) != std::string::npos; }, std::chrono::seconds(30)))
        throw std::runtime_error("the app printed no window address:\n" + readTextFile(log));
    const std::string printed = readTextFile(log);
    const auto at = printed.find(prefix) + std::string("Varnu window: ").size();
    return printed.substr(at, printed.find('\n', at) - at);
}

// Opens the window at `url` in `browser` and signs the demo's member in by the code the demo
// prints, as a newcomer does; returns once the main shell stands.
inline void signInToTheDemo(HeadlessChromium& browser, const std::string& url,
                            const std::map<std::string, std::string>& demo) {
    using namespace page;
    browser.open(url);
    // The markup stands before the page's script has run, and a press on it then reaches nothing.
    if (!browser.waitFor("window.varnuWindow!==undefined", std::chrono::seconds(60)))
        throw std::runtime_error("the app's page never ran its script");
    see(browser, present("auth.uid"), "the sign-in page", std::chrono::seconds(60));
    typeInto(browser, "auth.uid", demo.at("VARNU_DEMO_UID"));
    tap(browser, "auth.send");
    see(browser, present("auth.code"), "the code step");
    typeInto(browser, "auth.code", demo.at("VARNU_DEMO_CODE"));
    tap(browser, "auth.verify");
    see(browser, present("mainShell"), "the app after signing in", std::chrono::seconds(60));
}

// A run of the demo as `scripts/run.sh --demo` makes one, in the scratch folder `name`: the demo
// servers `serversProgram` started (they make their films once, then print where they listen, how
// to sign in and each of `wanted`), and the app's `appProgram` to start on a private home of its own
// (launch()), both logging into the folder.
struct DemoRunning {
    DemoRunning(const std::string& name, const std::vector<std::string>& wanted, std::string serversProgram,
                std::string appProgram)
        : appProgram(std::move(appProgram)),
          scratch(name),
          home(makeDemoHome(scratch.path())),
          demo(startDemoServers(servers, serversProgram, scratch.path() / "servers.log", {}, wanted)) {}
    // The app, as the script starts it (with `environment` added): its window's address.
    std::string launch(std::vector<std::string> environment = {}) {
        return launchDemoApp(app, appProgram, home, demo, appLog, std::move(environment));
    }
    // The same, the app trusting the member's own demo server's certificate (VARNU_DEMO_HOME_EMBY_ROOT,
    // wanted) beside the system's roots, as run.sh has it. The variable is replaced for the app's
    // start only: an entry added after one the environment already holds would not count.
    std::string launchTrustingTheOwnServer() {
        const auto roots = scratch.path() / "trusted-roots.pem";
        const char* systemRoots = std::getenv("SSL_CERT_FILE");
        const std::optional<std::string> heldRoots = systemRoots ? std::optional<std::string>(systemRoots)
                                                                 : std::nullopt;
        {
            std::ofstream out(roots);
            if (heldRoots) out << readTextFile(*heldRoots) << "\n";
            out << readTextFile(demo.at("VARNU_DEMO_HOME_EMBY_ROOT"));
        }
        ::setenv("SSL_CERT_FILE", roots.c_str(), 1);
        struct Restore {
            const std::optional<std::string>& held;
            ~Restore() {
                if (held) ::setenv("SSL_CERT_FILE", held->c_str(), 1);
                else ::unsetenv("SSL_CERT_FILE");
            }
        } restore{heldRoots};
        return launch();
    }

    std::string appProgram;
    ScratchDirectory scratch;
    std::filesystem::path home;
    DaemonProcess servers;
    std::map<std::string, std::string> demo;
    DaemonProcess app;
    std::filesystem::path appLog = scratch.path() / "app.log";
};

// The system's question whether the app may send notifications, which the member's first visit to
// the chat room or the games brings over the app: he allows them.
inline void allowDemoNotifications(HeadlessChromium& browser) {
    using namespace page;
    see(browser, "!!document.querySelector('[data-system-question]')", "the system's question of notifications",
        std::chrono::seconds(60));
    browser.click(browser.centreOf("[data-system-question] [data-question-answer=\"allow\"]"));
    see(browser, "!document.querySelector('[data-system-question]')", "the question answered");
}

// The screen at rest photographed as "demo-<name>" under the test's screenshots, its path printed.
inline void photographDemo(HeadlessChromium& browser, const std::string& name) {
    page::settle(browser);
    std::printf("[demo] %s: %s\n", name.c_str(), page::screenshot(browser, "demo-" + name).c_str());
}

}  // namespace varnu::testing
