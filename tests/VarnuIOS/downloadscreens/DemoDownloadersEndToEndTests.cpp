// The download clients of `scripts/run.sh --demo`, walked in Chromium with real input: the demo
// servers program and the app's program run as the script runs them; the newcomer signs in, opens
// the resources tab's 下载器 and brings the demo's qBittorrent and Transmission in from the cloud
// copies the portal holds, and both come online. The clients live in folders under the demo's home
// and stop with the demo.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/DaemonProcess.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/demo/DemoRun.h"

namespace demo_downloaders_end_to_end_tests {

using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace std::chrono_literals;

using varnu::testing::readTextFile;

// Whether something accepts a connection at "http://127.0.0.1:<port>".
bool listening(const std::string& url) {
    const auto colon = url.rfind(':');
    if (colon == std::string::npos) return false;
    const int port = std::atoi(url.c_str() + colon + 1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// Every downloader card's badges read "在线", and there are `count` of them.
std::string cardsOnline(int count) {
    return "(()=>{const b=[...document.querySelectorAll('[data-testid^=\"downloader.card.badges.\"]')];"
           "return b.length===" +
           std::to_string(count) + "&&b.every(e=>e.textContent.includes('在线'));})()";
}

TEST(DemoDownloadersEndToEnd, TheDemosQBittorrentAndTransmissionComeInFromTheCloudCopiesAndStopWithTheDemo) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    ScratchDirectory scratch{"demo-downloaders"};
    const auto home = makeDemoHome(scratch.path());

    auto servers = std::make_unique<DaemonProcess>();
    const auto serversLog = scratch.path() / "servers.log";
    auto demo = startDemoServers(*servers, VARNU_DEMO_SERVERS, serversLog, {"VARNU_DEMO_HOME=" + home.string()},
                                 {"VARNU_PORTAL_BASE_URL", "VARNU_DEMO_UID", "VARNU_DEMO_CODE", "VARNU_DEMO_QB_URL",
                                  "VARNU_DEMO_QB_USER", "VARNU_DEMO_QB_PASSWORD", "VARNU_DEMO_TR_URL",
                                  "VARNU_DEMO_TR_USER", "VARNU_DEMO_TR_PASSWORD"});
    // Each client in a folder of its own under the demo's home, where its address is kept for the next run.
    for (const char* client : {"qbittorrent", "transmission"})
        EXPECT_TRUE(std::filesystem::is_regular_file(home / "downloaders" / client / "port")) << client;

    DaemonProcess app;
    const auto appLog = scratch.path() / "app.log";
    const std::string url = launchDemoApp(app, VARNU_APP_PROGRAM, home, demo, appLog);

    try {
        HeadlessChromium browser(390, 844);
        signInToTheDemo(browser, url, demo);

        tap(browser, "tab.resources");
        tap(browser, "resources.mode.downloaders");
        see(browser, present("downloaders.empty"), "the pane without a downloader");
        tap(browser, "downloaders.cloud");
        see(browser, present("cloud.copy.1") + "&&" + present("cloud.copy.2"), "the demo's two cloud copies", 60s);
        EXPECT_TRUE(browser.evaluateBool(shows("cloud.copy.1", demo["VARNU_DEMO_QB_URL"])));
        EXPECT_TRUE(browser.evaluateBool(shows("cloud.copy.2", demo["VARNU_DEMO_TR_URL"])));
        tap(browser, "cloud.copy.1");
        tap(browser, "cloud.copy.2");
        tapOffered(browser, "cloud.download");
        see(browser, shows("resources.alert.message", "已下载 2 个下载器配置"), "the restore's notice", 60s);
        tap(browser, "resources.alert.ok");
        // Both sign in with the passwords the copies carry.
        see(browser, cardsOnline(2), "both demo clients online", 60s);
        std::printf("[demo] downloaders: %s\n", screenshot(browser, "demo-downloaders").c_str());
    } catch (const std::exception& error) {
        FAIL() << error.what() << "\napp log:\n"
               << readTextFile(appLog) << "\nservers log:\n"
               << readTextFile(serversLog);
    }

    // The clients stop with the demo.
    ASSERT_TRUE(listening(demo["VARNU_DEMO_QB_URL"]));
    ASSERT_TRUE(listening(demo["VARNU_DEMO_TR_URL"]));
    servers.reset();
    EXPECT_FALSE(listening(demo["VARNU_DEMO_QB_URL"]));
    EXPECT_FALSE(listening(demo["VARNU_DEMO_TR_URL"]));
}

}  // namespace demo_downloaders_end_to_end_tests
