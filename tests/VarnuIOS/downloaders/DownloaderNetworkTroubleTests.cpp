// DownloaderClient against real download clients (qbittorrent-nox, transmission-daemon) whose
// network goes bad between two refreshes: the port refuses, connections are taken and never
// answered, an answer's head comes without its body, answers come slowly. Every refresh ends, in
// the client's own time-outs (short ones here), with the downloader's words for what went wrong,
// and the first refresh once the daemon answers again reads it whole, its login still good. The
// downloader pane's loop goes on refreshing the other downloaders while one of them keeps the
// client waiting.
#include "tests/VarnuIOS/downloaders/DownloaderModelTestSupport.h"

#include <chrono>
#include <filesystem>
#include <functional>

#include "VarnuIOS/downloaders/DownloaderModel.h"

#include "tests/support/downloaders/DownloaderDaemons.h"
#include "tests/support/downloaders/TorrentFixture.h"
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

// The pane's loop over three downloaders: a Transmission whose network keeps the client waiting
// (first in the list), the same daemon reached directly, and a qBittorrent.
class DownloaderLoopBesideAStalledDaemon : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // No time-out of the client ends the stalled refresh while the test looks (60 s between
        // bytes at most, and bytes keep trickling in one case); the test ends it by resetting it.
        DownloaderClient::Options options = quickClientOptions();
        options.requestTimeout = 0;
        options.resourceTimeout = 600;
        client = std::make_shared<DownloaderClient>(options);
    }
    // The refreshes stored for the downloader `id` since the model was made (one sample each).
    std::size_t refreshesOf(const std::string& id) {
        for (const auto& server : model->servers.get()) {
            if (server.config.id == id) return server.analytics.speedSamples.size();
        }
        return 0;
    }
    const DownloaderServer& entry(const std::string& id) {
        for (const auto& server : model->servers.get()) {
            if (server.config.id == id) return server;
        }
        throw std::logic_error("no downloader " + id);
    }
};

TEST_F(DownloaderLoopBesideAStalledDaemon, TheOthersRefreshEveryThreeSecondsAndTheAlertNamesTheOneThatFailed) {
    TransmissionDaemon transmission{scratch / "transmission"};
    ASSERT_TRUE(transmission.start()) << transmission.log();
    QBittorrentDaemon qbittorrent{scratch / "qbittorrent"};
    ASSERT_TRUE(qbittorrent.start()) << qbittorrent.log();
    struct Trouble {
        const char* what;
        std::function<void(NetworkSwitch&)> begin;
    };
    const std::vector<Trouble> troubles = {
        {"taken and never answered", [](NetworkSwitch& between) { between.set(State::stall); }},
        {"a byte a second", [](NetworkSwitch& between) { between.narrow(1); }},
    };
    for (const Trouble& trouble : troubles) {
        SCOPED_TRACE(trouble.what);
        NetworkSwitch between(transmission.port());
        auto stalled = downloaderConfig(DownloaderKind::transmission, between.url(), TransmissionDaemon::username,
                                        "STALLED");
        stalled.name = "卡住的 Transmission";
        auto direct = downloaderConfig(DownloaderKind::transmission, transmission.url(), TransmissionDaemon::username,
                                       "DIRECT");
        auto qb = downloaderConfig(DownloaderKind::qbittorrent, qbittorrent.url(), QBittorrentDaemon::username, "QB");
        qb.isDefault = true;
        storeConfigs({{stalled, TransmissionDaemon::password},
                      {direct, TransmissionDaemon::password},
                      {qb, QBittorrentDaemon::password}});
        makeModel();
        ASSERT_TRUE(executor.runUntil([&] { return refreshesOf("QB") == 1 && !model->busy.get(); }, 30s));
        trouble.begin(between);

        auto loop = platform::spawn(executor, model->refreshLoop());
        // A failed assertion leaves the loop cancelled and ended before the switch goes.
        struct Ending {
            platform::TaskHandle<void>& loop;
            platform::MainExecutor& executor;
            ~Ending() {
                loop.cancel();
                executor.runUntil([&] { return loop.isFinished(); }, 30s);
            }
        } ending{loop, executor};
        // Three rounds of 3 s: the two that answer are refreshed each round, the stalled one has
        // been asked once and is still answering.
        for (std::size_t round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(executor.runUntil(
                [&] {
                    return refreshesOf("DIRECT") == round && refreshesOf("QB") == round + 1 &&
                           clock.pendingTimerCount() == 2;
                },
                30s))
                << refreshesOf("DIRECT") << " " << refreshesOf("QB") << " " << clock.pendingTimerCount();
            EXPECT_TRUE(entry("DIRECT").connected);
            EXPECT_TRUE(entry("QB").connected);
            EXPECT_EQ(refreshesOf("STALLED"), 0u);
            EXPECT_EQ(between.connectionsTaken(), 1);
            // The selected downloader answered: its buttons are free again.
            EXPECT_FALSE(model->busy.get());
            EXPECT_EQ(model->errorMessage.get(), std::nullopt);
            clock.advance(3s);
        }

        // The member opens the stalled one's card; then its connection breaks.
        model->selectedServerID = std::string("STALLED");
        between.set(State::refuse);
        ASSERT_TRUE(executor.runUntil([&] { return !entry("STALLED").error.empty(); }, 30s));
        const std::string failure = entry("STALLED").error;
        EXPECT_FALSE(entry("STALLED").connected);
        EXPECT_EQ(failure.find("卡住的"), std::string::npos) << failure;  // the card names it already
        EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("卡住的 Transmission：" + failure));
        loop.cancel();
        ASSERT_TRUE(executor.runUntil([&] { return loop.isFinished(); }, 30s));
        model.reset();
        ASSERT_TRUE(executor.runUntil([&] { return executor.lifetime()->liveRoots() == 0; }, 30s));
    }
}

// The selected downloader's network keeps the client waiting: its lane's refresh shows as going on,
// and holds nothing of the member's back (`busy` stays down, so "添加任务" and "下载并推送" stay
// free): an add to the other downloader goes through meanwhile, and the refresh button pressed
// then waits on the stalled one too without holding anything either.
TEST_F(DownloaderLoopBesideAStalledDaemon, ASelectedDownloaderThatKeepsTheClientWaitingHoldsNoActionBack) {
    TransmissionDaemon transmission{scratch / "transmission"};
    ASSERT_TRUE(transmission.start()) << transmission.log();
    NetworkSwitch between(transmission.port());
    auto stalled = downloaderConfig(DownloaderKind::transmission, between.url(), TransmissionDaemon::username,
                                    "STALLED");
    stalled.isDefault = true;
    auto direct = downloaderConfig(DownloaderKind::transmission, transmission.url(), TransmissionDaemon::username,
                                   "DIRECT");
    storeConfigs({{stalled, TransmissionDaemon::password}, {direct, TransmissionDaemon::password}});
    makeModel();
    ASSERT_TRUE(executor.runUntil([&] { return refreshesOf("STALLED") == 1 && !model->refreshing.get(); }, 30s));
    between.set(State::stall);

    auto loop = platform::spawn(executor, model->refreshLoop());
    platform::TaskHandle<void> byHand;
    // A failed assertion leaves the loop cancelled and ended before the switch goes.
    struct Ending {
        platform::TaskHandle<void>& loop;
        platform::TaskHandle<void>& byHand;
        NetworkSwitch& between;
        platform::MainExecutor& executor;
        ~Ending() {
            loop.cancel();
            between.set(State::refuse);  // the stalled refreshes end
            executor.runUntil([&] { return loop.isFinished() && (!byHand || byHand.isFinished()); }, 30s);
        }
    } ending{loop, byHand, between, executor};
    ASSERT_TRUE(executor.runUntil([&] { return refreshesOf("DIRECT") == 1 && between.connectionsOpen() >= 1; }, 30s));
    EXPECT_TRUE(model->refreshing.get());
    EXPECT_FALSE(model->busy.get());

    byHand = platform::spawn(executor, model->refreshAllByHand());
    model->selectedServerID = std::string("DIRECT");
    const TorrentFixture torrent = makeTorrent(scratch / "elsewhere", "Past.The.Stall.mkv", TorrentOptions{});
    EXPECT_TRUE(run(
        model->addTorrentFile(platform::Data(torrent.bytes.begin(), torrent.bytes.end()), "past.torrent", "", true)));
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("种子已推送到 " + direct.name));
    EXPECT_FALSE(byHand.isFinished());  // the member's refresh still waits on the stalled one
    EXPECT_TRUE(model->refreshing.get());
    EXPECT_FALSE(model->busy.get());
}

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
