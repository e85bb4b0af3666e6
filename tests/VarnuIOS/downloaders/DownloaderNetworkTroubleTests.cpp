// DownloaderClient against real download clients (qbittorrent-nox, transmission-daemon) whose
// network goes bad between two refreshes: the port refuses, connections are taken and never
// answered, an answer's head comes without its body, answers come slowly. Every refresh ends, in
// the client's own time-outs (short ones here), with the downloader's words for what went wrong,
// and the first refresh once the daemon answers again reads it whole, its login still good.
#include "tests/VarnuIOS/downloaders/DownloaderModelTestSupport.h"

#include <chrono>
#include <filesystem>
#include <functional>

#include "tests/support/downloaders/DownloaderDaemons.h"
#include "tests/support/http/NetworkSwitch.h"

namespace downloader_network_trouble_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using State = NetworkSwitch::State;

namespace {

// Time-outs of a few seconds, so that a stalled daemon costs the suite little.
DownloaderClient::Options shortTimeOuts() {
    DownloaderClient::Options options = quickClientOptions();
    options.requestTimeout = 1;
    options.resourceTimeout = 3;
    return options;
}

class DownloaderNetworkTrouble : public KeychainHome {
protected:
    // Walks a daemon's client through each state of the network and back; `reach` is the daemon's
    // address through the switch.
    void walk(NetworkSwitch& between, const DownloaderConfig& config, const std::string& password) {
        const auto refreshed = [&] { return failureOf(client->refresh(config, password)); };
        ASSERT_EQ(refreshed(), "");
        struct Case {
            State state;
            const char* what;
        };
        for (const Case& trouble : {Case{State::refuse, "refused"}, Case{State::stall, "stalled"},
                                    Case{State::stallBody, "a stalled body"}, Case{State::slow, "a slow answer"}}) {
            SCOPED_TRACE(trouble.what);
            between.set(trouble.state, 300ms);
            const auto start = std::chrono::steady_clock::now();
            const std::string failure = refreshed();
            const auto took = std::chrono::steady_clock::now() - start;
            if (trouble.state == State::slow) {
                EXPECT_EQ(failure, "");
            } else {
                EXPECT_NE(failure, "");
                EXPECT_EQ(failure.find("other:"), std::string::npos) << failure;
                // Within the resource time-out (and its one repeat of a login), never waiting on.
                EXPECT_LT(took, 10s) << failure;
            }
            between.set(State::pass);
            EXPECT_EQ(refreshed(), "") << "the first refresh once the daemon answers again";
        }
    }

    std::shared_ptr<DownloaderClient> client = std::make_shared<DownloaderClient>(shortTimeOuts());
};

}  // namespace

TEST_F(DownloaderNetworkTrouble, TransmissionThroughEachStateOfTheNetworkAndBack) {
    TransmissionDaemon daemon{scratch / "transmission"};
    ASSERT_TRUE(daemon.start()) << daemon.log();
    NetworkSwitch between(daemon.port());
    walk(between, downloaderConfig(DownloaderKind::transmission, between.url(), TransmissionDaemon::username),
         TransmissionDaemon::password);
}

TEST_F(DownloaderNetworkTrouble, QBittorrentThroughEachStateOfTheNetworkAndBack) {
    QBittorrentDaemon daemon{scratch / "qbittorrent"};
    ASSERT_TRUE(daemon.start()) << daemon.log();
    NetworkSwitch between(daemon.port());
    between.showServerItsOwnHost();
    walk(between, downloaderConfig(DownloaderKind::qbittorrent, between.url() + "/", QBittorrentDaemon::username),
         QBittorrentDaemon::password);
}

}  // namespace downloader_network_trouble_tests
