// DownloaderClient against real download clients: qbittorrent-nox and transmission-daemon on
// loopback with scratch profiles, driven with torrents the tests make (no tracker): listing,
// status, pause and resume, recheck, editing, categories and tags, details, free space, deletion
// with and without files, and the refusal of a wrong password.
#include "tests/VarnuIOS/downloaders/DownloaderModelTestSupport.h"

#include <filesystem>
#include <limits>

#include "VarnuIOS/downloaders/DownloaderError.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/downloaders/DownloaderDaemons.h"
#include "tests/support/downloaders/TorrentFixture.h"

namespace downloader_daemon_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using platform::JSON;
namespace fs = std::filesystem;

namespace {

TorrentOptions sized(std::size_t size, std::uint32_t seed) {
    TorrentOptions options;
    options.size = size;
    options.seed = seed;
    return options;
}

platform::Data bytesOf(const std::string& text) { return platform::Data(text.begin(), text.end()); }

class DaemonTest : public KeychainHome {
protected:
    std::optional<DownloadTask> find(const DownloaderServer& server, const std::string& id) {
        for (const auto& task : server.tasks) {
            if (task.id == id) return task;
        }
        return std::nullopt;
    }
    // Refreshes until `condition` holds for the task `id` (the daemon applies changes a moment later).
    bool refreshUntil(const std::string& id, const std::function<bool(const DownloadTask&)>& condition, DownloaderServer* last = nullptr) {
        return eventually(
            [&] {
                DownloaderServer server = await(client->refresh(config, password));
                if (last) *last = server;
                auto task = find(server, id);
                return task && condition(*task);
            },
            20s);
    }
    bool refreshUntilGone(const std::string& id) {
        return eventually([&] { return !find(await(client->refresh(config, password)), id); }, 20s);
    }

    std::shared_ptr<DownloaderClient> client = std::make_shared<DownloaderClient>(quickClientOptions());
    DownloaderConfig config;
    std::string password;
};

class QBittorrentDaemonTest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        ASSERT_TRUE(daemon.start()) << daemon.log();
        config = downloaderConfig(DownloaderKind::qbittorrent, daemon.url() + "/", QBittorrentDaemon::username);
        password = QBittorrentDaemon::password;
    }
    QBittorrentDaemon daemon{scratch / "qbittorrent"};
};

class TransmissionDaemonTest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        ASSERT_TRUE(daemon.start()) << daemon.log();
        config = downloaderConfig(DownloaderKind::transmission, daemon.url(), TransmissionDaemon::username);
        password = TransmissionDaemon::password;
    }
    TransmissionDaemon daemon{scratch / "transmission"};
};

}  // namespace

TEST_F(QBittorrentDaemonTest, ListsAddedTorrentsAndDrivesThemThroughTheirStates) {
    DownloaderServer server = await(client->refresh(config, password));
    EXPECT_TRUE(server.connected);
    EXPECT_EQ(server.version.rfind("v4.", 0), 0u) << server.version;
    EXPECT_EQ(fs::path(server.defaultSavePath), daemon.downloads());
    EXPECT_TRUE(server.tasks.empty());
    // The daemon measures its disk on a timer of its own: an early list may still say 0.
    EXPECT_TRUE(eventually([&] { return await(client->refresh(config, password)).stats.freeSpace > 0; }, 20s));
    ASSERT_EQ(server.analytics.speedSamples.size(), 1u);

    // A complete payload in the save path seeds after its check; one without data waits to download.
    TorrentFixture seeded = makeTorrent(daemon.downloads(), "seeded.bin", sized(48 * 1024, 1));
    TorrentFixture missing = makeTorrent(scratch / "elsewhere", "missing.bin", sized(32 * 1024, 2));
    await(client->addTask("", bytesOf(seeded.bytes), "seeded.torrent", "", false, "电影", {"4k", "hdr"}, 0, 0, config, password));
    await(client->addTask("", bytesOf(missing.bytes), "missing.torrent", daemon.downloads().string(), true, "", {}, 0, 0, config, password));

    DownloaderServer listed;
    ASSERT_TRUE(refreshUntil(seeded.infoHash, [](const DownloadTask& t) { return t.status == DownloadTaskStatus::seeding || t.status == DownloadTaskStatus::completed; }, &listed));
    auto task = find(listed, seeded.infoHash);
    EXPECT_EQ(task->title, "seeded.bin");
    EXPECT_EQ(task->totalSize, 48 * 1024);
    EXPECT_DOUBLE_EQ(task->progress, 1.0);
    EXPECT_EQ(task->category, "电影");
    EXPECT_EQ(task->tags, "4k, hdr");
    EXPECT_EQ(task->trackerAddress, "");
    EXPECT_EQ(task->peers, "0 / 0");
    auto waiting = find(listed, missing.infoHash);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->status, DownloadTaskStatus::paused);
    EXPECT_EQ(waiting->category, "");
    EXPECT_EQ(listed.stats.torrentTotal, 2);

    // Pause, resume (the 4.x endpoints after the 5.x ones fail) and recheck.
    await(client->perform(DownloaderTaskAction::pause, {seeded.infoHash}, false, config, password));
    ASSERT_TRUE(refreshUntil(seeded.infoHash, [](const DownloadTask& t) { return t.status == DownloadTaskStatus::paused; }));
    await(client->perform(DownloaderTaskAction::start, {seeded.infoHash, missing.infoHash}, false, config, password));
    ASSERT_TRUE(refreshUntil(missing.infoHash, [](const DownloadTask& t) { return t.status != DownloadTaskStatus::paused; }));
    await(client->perform(DownloaderTaskAction::recheck, {seeded.infoHash}, false, config, password));
    ASSERT_TRUE(refreshUntil(seeded.infoHash, [](const DownloadTask& t) { return t.status == DownloadTaskStatus::seeding || t.status == DownloadTaskStatus::completed; }));
    await(client->perform(DownloaderTaskAction::reannounce, {seeded.infoHash}, false, config, password));

    EXPECT_EQ(failureOf(client->perform(DownloaderTaskAction::pause, {}, false, config, password)), "没有选中的任务");
}

TEST_F(QBittorrentDaemonTest, EditsCategoriesTagsLimitsAndPathAndReadsTheDetails) {
    TorrentFixture seeded = makeTorrent(daemon.downloads(), "edit me.bin", sized(40 * 1024, 3));
    await(client->addTask("", bytesOf(seeded.bytes), "edit.torrent", "", false, "", {"old"}, 0, 0, config, password));
    ASSERT_TRUE(refreshUntil(seeded.infoHash, [](const DownloadTask&) { return true; }));
    const std::vector<std::string> hashes = {seeded.infoHash};

    DownloaderTaskEdit edit;
    edit.kind = DownloaderTaskEditKind::category;
    edit.category = "剧集";
    await(client->qbApplyEdit(edit, hashes, config, password));
    await(client->qbApplyEdit(edit, hashes, config, password));  // the category exists now: still fine
    edit.kind = DownloaderTaskEditKind::tags;
    edit.tags = {"new", "keep"};
    await(client->qbApplyEdit(edit, hashes, config, password));
    edit.kind = DownloaderTaskEditKind::limits;
    edit.downloadLimit = 2 * 1024 * 1024;
    edit.uploadLimit = 0;
    await(client->qbApplyEdit(edit, hashes, config, password));
    ASSERT_TRUE(refreshUntil(seeded.infoHash, [](const DownloadTask& t) { return t.category == "剧集" && t.tags == "keep, new"; }));

    QBTaskDetails details = await(client->qbTaskDetails(taskWithID(seeded.infoHash), config, password));
    // The details carry the task as the server lists it, not the bare one they were asked for.
    EXPECT_EQ(details.task.id, seeded.infoHash);
    EXPECT_EQ(details.task.title, "edit me.bin");
    EXPECT_EQ(details.task.category, "剧集");
    EXPECT_EQ(details.task.tags, "keep, new");
    EXPECT_EQ(details.task.totalSize, 40 * 1024);
    EXPECT_EQ(details.properties.downloadLimit, 2 * 1024 * 1024);
    EXPECT_LE(details.properties.uploadLimit, 0);
    EXPECT_EQ(fs::path(details.properties.savePath), daemon.downloads());
    EXPECT_EQ(details.properties.piecesTotal, 3);
    EXPECT_EQ(details.properties.pieceSize, 16 * 1024);
    ASSERT_EQ(details.files.size(), 1u);
    EXPECT_EQ(details.files[0].name, "edit me.bin");
    EXPECT_EQ(details.files[0].size, 40 * 1024);
    EXPECT_TRUE(details.trackers.empty());  // DHT, PeX and LSD rows are not trackers
    EXPECT_EQ(details.categories, std::vector<std::string>{"剧集"});
    EXPECT_EQ(details.tags, (std::vector<std::string>{"keep", "new", "old"}));
    ASSERT_FALSE(details.availablePaths.empty());
    EXPECT_EQ(fs::path(details.availablePaths[0]), daemon.downloads());
    EXPECT_NE(details.properties.magnetURI.find(seeded.infoHash), std::string::npos);

    platform::Data exported = await(client->qbExportTorrent(seeded.infoHash, config, password));
    const std::string exportedText(exported.begin(), exported.end());
    EXPECT_NE(exportedText.find("4:name11:edit me.bin"), std::string::npos);

    edit.kind = DownloaderTaskEditKind::path;
    edit.path = "";
    EXPECT_EQ(failureOf(client->qbApplyEdit(edit, hashes, config, password)), "保存路径不能为空");
    const fs::path moved = scratch / "qbittorrent" / "moved";
    fs::create_directories(moved);
    edit.path = moved.string();
    await(client->qbApplyEdit(edit, hashes, config, password));
    ASSERT_TRUE(refreshUntil(seeded.infoHash, [&](const DownloadTask& t) { return fs::path(t.savePath) == moved; }));
    EXPECT_TRUE(eventually([&] { return fs::exists(moved / "edit me.bin"); }, 10s));

    EXPECT_EQ(failureOf(client->qbTaskDetails(taskWithID(std::string(40, '0')), config, password)), "找不到对应的 qBittorrent 种子");
    EXPECT_EQ(failureOf(client->qbTaskDetails(DownloadTask(), config, password)), "找不到对应的 qBittorrent 种子");
}

// The all-time totals are the daemons' own counts, which outlive the tasks: qBittorrent seeds a
// payload to Transmission, both tasks are then deleted, and each side still counts what went
// (qBittorrent names them "alltime_ul" and "alltime_dl" in its main data's server state).
TEST_F(QBittorrentDaemonTest, TheAllTimeTotalsAreTheDaemonsOwnAndOutliveTheirTasks) {
    TransmissionDaemon peer{scratch / "transmission"};
    ASSERT_TRUE(peer.start()) << peer.log();
    const DownloaderConfig peerConfig = downloaderConfig(DownloaderKind::transmission, peer.url(),
                                                         TransmissionDaemon::username);
    const std::int64_t size = 512 * 1024;
    TorrentFixture shared = makeTorrent(daemon.downloads(), "shared.bin", sized(static_cast<std::size_t>(size), 21));
    await(client->addTask("", bytesOf(shared.bytes), "shared.torrent", "", false, "", {}, 0, 0, config, password));
    ASSERT_TRUE(
        refreshUntil(shared.infoHash, [](const DownloadTask& t) { return t.status == DownloadTaskStatus::seeding; }));
    await(client->addTask("", bytesOf(shared.bytes), "", "", false, "", {}, 0, 0, peerConfig,
                          TransmissionDaemon::password));
    const JSON session = await(
        client->transmissionCall("session-get", JSON::object(), peerConfig, TransmissionDaemon::password));
    await(client->qbRequest("/api/v2/torrents/addPeers", "POST",
                            DownloaderClient::formBody(
                                {{"hashes", shared.infoHash},
                                 {"peers", "127.0.0.1:" + std::to_string(session.value("peer-port", 0))}}),
                            std::string("application/x-www-form-urlencoded"), true, config, password));
    std::string peerID;
    ASSERT_TRUE(eventually(
        [&] {
            const DownloaderServer listed = await(client->refresh(peerConfig, TransmissionDaemon::password));
            if (listed.tasks.size() != 1 || listed.tasks.front().progress < 1) return false;
            peerID = listed.tasks.front().id;
            return true;
        },
        60s));

    await(client->perform(DownloaderTaskAction::remove, {shared.infoHash}, false, config, password));
    await(client->perform(DownloaderTaskAction::remove, {peerID}, false, peerConfig, TransmissionDaemon::password));
    ASSERT_TRUE(refreshUntilGone(shared.infoHash));
    DownloaderServer seeder, leecher;
    EXPECT_TRUE(
        eventually([&] { return (seeder = await(client->refresh(config, password))).analytics.allTimeUpload >= size; },
                   30s))
        << seeder.analytics.allTimeUpload;
    EXPECT_TRUE(eventually(
        [&] {
            leecher = await(client->refresh(peerConfig, TransmissionDaemon::password));
            return leecher.tasks.empty() && leecher.analytics.allTimeDownload >= size;
        },
        30s))
        << leecher.analytics.allTimeDownload;
}

TEST_F(QBittorrentDaemonTest, DeletesWithAndWithoutFilesAndAcceptsAHostileFileName) {
    TorrentFixture kept = makeTorrent(daemon.downloads(), "kept.bin", sized(64 * 1024, 4));
    TorrentFixture removed = makeTorrent(daemon.downloads(), "removed.bin", sized(64 * 1024, 5));
    await(client->addTask("", bytesOf(kept.bytes), "kept.torrent", "", false, "", {}, 0, 0, config, password));
    // A file name that would end the part header and add one if it were not escaped.
    await(client->addTask("", bytesOf(removed.bytes), "a\"b\r\nContent-Type: text/plain\r\n\r\nx.torrent", "", false, "", {}, 0, 0, config,
                          password));
    ASSERT_TRUE(refreshUntil(kept.infoHash, [](const DownloadTask&) { return true; }));
    ASSERT_TRUE(refreshUntil(removed.infoHash, [](const DownloadTask&) { return true; }));

    await(client->perform(DownloaderTaskAction::remove, {kept.infoHash}, false, config, password));
    await(client->perform(DownloaderTaskAction::remove, {removed.infoHash}, true, config, password));
    ASSERT_TRUE(refreshUntilGone(kept.infoHash));
    ASSERT_TRUE(refreshUntilGone(removed.infoHash));
    EXPECT_TRUE(fs::exists(kept.payload));
    EXPECT_TRUE(eventually([&] { return !fs::exists(removed.payload); }, 10s));
}

// qBittorrent answers an add it takes nothing from with 200 and "Fails.": a torrent it already
// holds (by file or by link) and a link it cannot read are refusals, never submitted tasks.
TEST_F(QBittorrentDaemonTest, AnAddTheDaemonTakesNothingFromIsRefused) {
    TorrentFixture held = makeTorrent(daemon.downloads(), "held.bin", sized(48 * 1024, 7));
    await(client->addTask("", bytesOf(held.bytes), "held.torrent", "", false, "", {}, 0, 0, config, password));
    ASSERT_TRUE(eventually([&] { return !await(client->refresh(config, password)).tasks.empty(); }, 20s));
    const std::string refused = "未添加任务：种子无效或已在下载器中";
    EXPECT_EQ(failureOf(
                  client->addTask("", bytesOf(held.bytes), "held.torrent", "", false, "", {}, 0, 0, config, password)),
              refused);
    EXPECT_EQ(failureOf(client->addTask("magnet:?xt=urn:btih:" + held.infoHash, std::nullopt, "upload.torrent", "",
                                        false, "", {}, 0, 0, config, password)),
              refused);
    EXPECT_EQ(failureOf(client->addTask("not a link", std::nullopt, "upload.torrent", "", false, "", {}, 0, 0, config,
                                        password)),
              refused);
    EXPECT_EQ(await(client->refresh(config, password)).tasks.size(), 1u);
}

TEST_F(QBittorrentDaemonTest, AWrongPasswordIsRefusedAtLogin) {
    EXPECT_EQ(failureOf(client->refresh(config, "not the password")), "qB 登录失败，请检查地址、账号或密码");
    // The right one still works: a failed login stores no cookie.
    EXPECT_TRUE(await(client->refresh(config, password)).connected);
}

TEST_F(QBittorrentDaemonTest, RefusedCredentialsAreTriedAgainOnlyWhenAskedSoTheServerNeverBansTheAddress) {
    // qBittorrent bans an address after five refused logins in a row, for an hour, the right
    // password too; the downloader pane refreshes every 3 s.
    const std::string refused = "qB 登录失败，请检查地址、账号或密码";
    for (int pass = 0; pass < 8; ++pass)
        EXPECT_EQ(failureOf(client->refresh(config, "not the password")), refused) << pass;
    EXPECT_TRUE(await(client->refresh(config, password)).connected) << "the address was banned";

    // Asked by the member, the server hears the refused credentials again each time (and bans the
    // address after its count of them, as it would for any client).
    DownloaderConfig other = config;
    other.id = "another";
    for (int asked = 0; asked < 5; ++asked) {
        await(client->retryRefusedLogins());
        EXPECT_EQ(failureOf(client->refresh(other, "not the password")), refused) << asked;
    }
    await(client->retryRefusedLogins());
    EXPECT_EQ(failureOf(client->refresh(other, password)), refused) << "the server heard fewer refused logins";
}

TEST_F(TransmissionDaemonTest, ListsAddedTorrentsAndDrivesThemThroughTheirStates) {
    DownloaderServer server = await(client->refresh(config, password));
    EXPECT_TRUE(server.connected);
    EXPECT_EQ(server.version.rfind("3.00", 0), 0u) << server.version;
    EXPECT_EQ(fs::path(server.defaultSavePath), daemon.downloads());
    EXPECT_GT(server.stats.freeSpace, 0);
    EXPECT_EQ(server.stats.uploadLimit, 0);             // 100 kB/s configured, but not enabled
    EXPECT_EQ(server.stats.downloadLimit, 200 * 1000);  // enabled, in kB/s

    TorrentFixture seeded = makeTorrent(daemon.downloads(), "seeded.bin", sized(48 * 1024, 6));
    TorrentFixture missing = makeTorrent(scratch / "elsewhere", "missing.bin", sized(32 * 1024, 7));
    // Transmission 3.00 takes labels only through "torrent-set": the client sets them after the add.
    await(client->addTask("", bytesOf(seeded.bytes), "", "", false, "movies", {"4k", "movies"}, 0, 0, config, password));
    await(client->addTask("", bytesOf(missing.bytes), "", "", true, "", {}, 2048, 0, config, password));

    DownloaderServer listed;
    ASSERT_TRUE(eventually(
        [&] {
            listed = await(client->refresh(config, password));
            return listed.tasks.size() == 2 &&
                   std::any_of(listed.tasks.begin(), listed.tasks.end(), [](const DownloadTask& t) { return t.status == DownloadTaskStatus::seeding; });
        },
        20s));
    const DownloadTask* seeding = nullptr;
    const DownloadTask* paused = nullptr;
    for (const auto& task : listed.tasks) (task.title == "seeded.bin" ? seeding : paused) = &task;
    ASSERT_TRUE(seeding && paused);
    EXPECT_EQ(seeding->completedSize, 48 * 1024);
    EXPECT_EQ(seeding->rawStatus, "6");
    EXPECT_EQ(seeding->category, "movies");  // the labels of the add reached the daemon
    EXPECT_EQ(seeding->tags, "movies, 4k");
    ASSERT_TRUE(refreshUntil(paused->id, [](const DownloadTask& t) { return t.status == DownloadTaskStatus::paused; }));
    EXPECT_EQ(paused->category, "未分类");
    EXPECT_EQ(paused->tags, "无标签");
    EXPECT_EQ(paused->completedSize, 0);
    EXPECT_EQ(listed.analytics.allTimeDownload >= 48 * 1024, true);

    const std::string seedID = seeding->id, pausedID = paused->id;
    await(client->perform(DownloaderTaskAction::pause, {seedID}, false, config, password));
    ASSERT_TRUE(refreshUntil(seedID, [](const DownloadTask& t) { return t.status == DownloadTaskStatus::paused; }));
    await(client->perform(DownloaderTaskAction::start, {seedID}, false, config, password));
    ASSERT_TRUE(refreshUntil(seedID, [](const DownloadTask& t) { return t.status == DownloadTaskStatus::seeding; }));
    await(client->perform(DownloaderTaskAction::recheck, {seedID}, false, config, password));
    await(client->perform(DownloaderTaskAction::reannounce, {seedID}, false, config, password));
    // The other torrent was never named: it stays paused.
    EXPECT_EQ(find(await(client->refresh(config, password)), pausedID)->status, DownloadTaskStatus::paused);

    // Ids that name no torrent are refused instead of reaching every torrent.
    EXPECT_EQ(failureOf(client->perform(DownloaderTaskAction::start, {"x", ""}, false, config, password)), "没有选中的任务");
    EXPECT_EQ(find(await(client->refresh(config, password)), pausedID)->status, DownloadTaskStatus::paused);
}

// The card's limits are the ones the daemon applies: its alternative speed mode, switched on in its
// own web UI while the screen is open, puts the alternative limits in force (even where the normal
// one is not enabled), and switching it off gives the normal ones back. A limit in force at 0 stops
// that direction's traffic: it is marked held, where a limit not in force is none. The figures are
// in the session's speed unit, which transmission-daemon states as 1000 bytes (kB/s).
TEST_F(TransmissionDaemonTest, TheLimitsFollowTheDaemonsAlternativeSpeedMode) {
    const JSON units =
        await(client->transmissionCall("session-get", JSON::object(), config, password)).value("units", JSON::object());
    const std::int64_t k = units.value("speed-bytes", 0);
    ASSERT_EQ(k, 1000) << units.dump();
    ASSERT_EQ(units.value("speed-units", JSON::array()).at(0), "kB/s") << units.dump();
    struct Case {
        const char* name;
        JSON settings;
        std::int64_t upload, download;
        bool uploadHeld = false, downloadHeld = false;
    };
    const Case cases[] = {
        {"alternative mode on", JSON::parse(R"({"alt-speed-enabled":true,"alt-speed-up":30,"alt-speed-down":40})"),
         30 * k, 40 * k},
        {"its limits changed", JSON::parse(R"({"alt-speed-up":7,"alt-speed-down":9})"), 7 * k, 9 * k},
        {"its download limit at 0", JSON::parse(R"({"alt-speed-down":0})"), 7 * k, 0, false, true},
        {"alternative mode off", JSON::parse(R"({"alt-speed-enabled":false})"), 0, 200 * k},
        {"normal upload enabled", JSON::parse(R"({"speed-limit-up-enabled":true})"), 100 * k, 200 * k},
        {"normal upload at 0", JSON::parse(R"({"speed-limit-up":0})"), 0, 200 * k, true, false},
        {"normal upload at 0 not enabled", JSON::parse(R"({"speed-limit-up-enabled":false})"), 0, 200 * k},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(client->transmissionCall("session-set", c.settings, config, password));
        const DownloaderServer server = await(client->refresh(config, password));
        EXPECT_EQ(server.stats.uploadLimit, c.upload);
        EXPECT_EQ(server.stats.downloadLimit, c.download);
        EXPECT_EQ(server.stats.uploadHeldAtZero, c.uploadHeld);
        EXPECT_EQ(server.stats.downloadHeldAtZero, c.downloadHeld);
    }
}

TEST_F(TransmissionDaemonTest, EditsLabelsLimitsAndPathAndDeletesWithAndWithoutFiles) {
    TorrentFixture first = makeTorrent(daemon.downloads(), "first.bin", sized(64 * 1024, 8));
    TorrentFixture second = makeTorrent(daemon.downloads(), "second.bin", sized(64 * 1024, 9));
    // Limits go in bytes per second (the member's KiB/s times 1024) and reach the daemon in its
    // own unit, kB/s: 2 MiB/s is 2097 kB/s, 100 KiB/s is 102 kB/s.
    await(client->addTask("", bytesOf(first.bytes), "", "", false, "", {}, 2 * 1024 * 1024, 100 * 1024, config,
                          password));
    await(client->addTask("", bytesOf(second.bytes), "", "", false, "", {}, 0, 0, config, password));
    DownloaderServer listed;
    ASSERT_TRUE(eventually([&] { return (listed = await(client->refresh(config, password))).tasks.size() == 2; }, 20s));
    std::string firstID, secondID;
    for (const auto& task : listed.tasks) (task.title == "first.bin" ? firstID : secondID) = task.id;
    const auto heldLimits = [&](const std::string& id) {
        JSON arguments = {{"ids", JSON::array({std::stoll(id)})},
                          {"fields",
                           JSON::array({"downloadLimit", "downloadLimited", "uploadLimit", "uploadLimited"})}};
        const JSON torrents = await(client->transmissionCall("torrent-get", arguments, config, password))
                                  .value("torrents", JSON::array());
        return torrents.empty() ? JSON::object() : torrents.front();
    };
    EXPECT_EQ(heldLimits(firstID),
              JSON::parse(R"({"downloadLimit":2097,"downloadLimited":true,"uploadLimit":102,"uploadLimited":true})"));

    DownloaderTaskEdit limits;
    limits.kind = DownloaderTaskEditKind::limits;
    limits.downloadLimit = 0;
    limits.uploadLimit = 300 * 1024;
    await(client->transmissionApplyEdit(limits, {secondID}, config, password));
    EXPECT_EQ(heldLimits(secondID).value("uploadLimit", 0), 307);
    EXPECT_EQ(heldLimits(secondID).value("uploadLimited", false), true);
    EXPECT_EQ(heldLimits(secondID).value("downloadLimited", true), false);

    DownloaderTaskEdit edit;
    edit.kind = DownloaderTaskEditKind::tags;
    edit.tags = {"a", "b"};
    await(client->transmissionApplyEdit(edit, {firstID}, config, password));
    edit.kind = DownloaderTaskEditKind::category;
    edit.category = "movies";
    await(client->transmissionApplyEdit(edit, {secondID}, config, password));
    ASSERT_TRUE(refreshUntil(firstID, [](const DownloadTask& t) { return t.tags == "a, b" && t.category == "a"; }));
    ASSERT_TRUE(refreshUntil(secondID, [](const DownloadTask& t) { return t.tags == "movies"; }));
    // An edit whose ids name no torrent is refused; it would otherwise report success for nothing.
    EXPECT_EQ(failureOf(client->transmissionApplyEdit(edit, {"+x"}, config, password)), "没有选中的任务");
    EXPECT_EQ(find(await(client->refresh(config, password)), firstID)->tags, "a, b");

    edit.kind = DownloaderTaskEditKind::path;
    const fs::path moved = scratch / "transmission" / "moved";
    fs::create_directories(moved);
    edit.path = moved.string();
    await(client->transmissionApplyEdit(edit, {firstID}, config, password));
    ASSERT_TRUE(refreshUntil(firstID, [&](const DownloadTask& t) { return fs::path(t.savePath) == moved; }));

    await(client->perform(DownloaderTaskAction::remove, {firstID}, false, config, password));
    await(client->perform(DownloaderTaskAction::remove, {secondID}, true, config, password));
    ASSERT_TRUE(refreshUntilGone(firstID));
    ASSERT_TRUE(refreshUntilGone(secondID));
    EXPECT_TRUE(eventually([&] { return !fs::exists(second.payload); }, 10s));
    EXPECT_FALSE(fs::exists(first.payload));  // moved, not deleted
}

// Transmission answers "success" with "torrent-duplicate" for a torrent it holds already (by file
// or by link): no task was added, and the member is told so; the labels asked for go on it.
TEST_F(TransmissionDaemonTest, AnAddOfATorrentTheDaemonHoldsIsRefused) {
    TorrentFixture held = makeTorrent(daemon.downloads(), "held.bin", sized(48 * 1024, 12));
    await(client->addTask("", bytesOf(held.bytes), "", "", false, "", {}, 0, 0, config, password));
    DownloaderServer listed;
    ASSERT_TRUE(eventually([&] { return (listed = await(client->refresh(config, password))).tasks.size() == 1; }, 20s));
    const std::string id = listed.tasks.front().id;
    const std::string refused = "未添加任务：任务已存在";
    EXPECT_EQ(failureOf(client->addTask("", bytesOf(held.bytes), "", "", false, "", {}, 0, 0, config, password)),
              refused);
    EXPECT_EQ(failureOf(client->addTask("magnet:?xt=urn:btih:" + held.infoHash, std::nullopt, "", "", false, "again",
                                        {}, 0, 0, config, password)),
              refused);
    ASSERT_TRUE(refreshUntil(
        id, [](const DownloadTask& t) { return t.category == "again"; }, &listed));
    EXPECT_EQ(listed.tasks.size(), 1u);
}

TEST_F(TransmissionDaemonTest, FreeSpaceOfTheDownloadDirectoryAndAWrongPassword) {
    EXPECT_GT(await(client->transmissionFreeSpace(daemon.downloads().string(), config, password)), 0);
    EXPECT_EQ(await(client->transmissionFreeSpace("", config, password)), 0);
    EXPECT_EQ(failureOf(client->refresh(config, "wrong")), "Transmission 请求失败");
}

// A limit in bytes per second as a figure of Transmission's speed unit.
TEST(TransmissionSpeedUnit, FiguresRoundToTheNearestAndAPositiveLimitStaysALimit) {
    struct Case {
        std::int64_t bytes, unit, figure;
    };
    const Case cases[] = {{0, 1000, 0},
                          {-5, 1000, 0},
                          {1, 1000, 1},
                          {499, 1000, 1},
                          {1499, 1000, 1},
                          {1500, 1000, 2},
                          {102400, 1000, 102},
                          {2048, 1024, 2},
                          {std::numeric_limits<std::int64_t>::max(), 1000,
                           std::numeric_limits<std::int64_t>::max() / 1000 + 1},
                          {5, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(DownloaderClient::transmissionSpeedFigure(c.bytes, c.unit), c.figure) << c.bytes << " / " << c.unit;
    EXPECT_EQ(DownloaderClient::transmissionSpeedBytes(JSON::parse(R"({"units":{"speed-bytes":1024}})")), 1024);
    EXPECT_EQ(DownloaderClient::transmissionSpeedBytes(JSON::parse(R"({"units":{"speed-bytes":0}})")), 1000);
    EXPECT_EQ(DownloaderClient::transmissionSpeedBytes(JSON::object()), 1000);
}

// --- The model's cloud copies, on a real Transmission -------------------------------------------

// The portal keeps one copy per kind, address and user. A downloader added again with a password
// its daemon refuses leaves the working copy as it is, when it is added and when the cloud sheet
// backs the list up, and that copy brings the downloader back; one whose daemon is away, of which
// the portal holds no copy, is still backed up when it is added.
TEST_F(ModelTest, ARefusedPasswordNeverReplacesTheCloudCopyThatWorks) {
    TransmissionDaemon daemon{scratch / "transmission"};
    ASSERT_TRUE(daemon.start()) << daemon.log();
    const std::string user = TransmissionDaemon::username, good = TransmissionDaemon::password;
    PortalCopies cloud(portal);
    makeModel();
    ASSERT_TRUE(run(model->addServer(DownloaderKind::transmission, "NAS", daemon.url(), user, good, "", false)));
    ASSERT_TRUE(model->servers->front().connected) << model->servers->front().error;
    EXPECT_EQ(cloud.passwordOf("transmission", daemon.url(), user), good);

    model->deleteServer(model->servers->front());
    ASSERT_TRUE(
        run(model->addServer(DownloaderKind::transmission, "NAS", daemon.url(), user, "typed-wrong", "", false)));
    EXPECT_FALSE(model->servers->front().connected);
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("NAS：Transmission 请求失败"));
    EXPECT_EQ(cloud.passwordOf("transmission", daemon.url(), user), good);
    run(model->loadCloudConfigs());
    EXPECT_EQ(cloud.passwordOf("transmission", daemon.url(), user), good);
    ASSERT_EQ(model->cloudConfigs->size(), 1u);
    EXPECT_EQ(model->cloudConfigs->front().password, good);

    model->cloudSelectedIDs = std::set<std::int64_t>{model->cloudConfigs->front().id};
    run(model->downloadSelectedCloudConfigs());
    ASSERT_EQ(model->servers->size(), 1u);
    EXPECT_TRUE(model->servers->front().connected) << model->servers->front().error;

    ASSERT_TRUE(
        run(model->addServer(DownloaderKind::qbittorrent, "qB", "http://127.0.0.1:1", "u", "away-pw", "", false)));
    EXPECT_FALSE(model->servers->back().connected);
    EXPECT_EQ(cloud.passwordOf("qbittorrent", "http://127.0.0.1:1", "u"), std::optional<std::string>("away-pw"));
    EXPECT_EQ(cloud.size(), 2u);
}

// --- The model on a real qBittorrent ---------------------------------------------------------------

namespace {

class ModelOnQBittorrent : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        ASSERT_TRUE(daemon.start()) << daemon.log();
        makeModel();
        ASSERT_TRUE(run(model->addServer(DownloaderKind::qbittorrent, "家里的 qB", daemon.url() + "/", QBittorrentDaemon::username,
                                         QBittorrentDaemon::password, "", false)));
        ASSERT_TRUE(model->servers->front().connected) << model->servers->front().error;
    }
    const DownloaderServer& server() { return model->servers->front(); }
    // Runs an add of the model to its end. While the add pauses on the model's clock for its task
    // to show, the clock moves on only once the daemon itself lists more tasks than the model does:
    // however late the daemon takes the task in, the add's next read finds it.
    bool add(platform::Task<bool> adding) {
        platform::BlockingWaitOptions options;
        options.executor = &executor;
        options.timeLimit = std::chrono::seconds(30);
        options.whileWaiting = [this] {
            executor.runUntilIdle();
            if (clock.pendingTimerCount() == 0) return;
            const std::size_t shown = server().tasks.size();
            if (await(direct->refresh(server().config, QBittorrentDaemon::password)).tasks.size() > shown)
                clock.advanceTo(*clock.nextDeadline());
        };
        return platform::blockingWait(std::move(adding), std::move(options));
    }
    bool refreshUntil(const std::function<bool()>& condition) {
        return eventually(
            [&] {
                run(model->refreshSelectedServer());
                return condition();
            },
            20s);
    }
    // The daemon's own entry of the task, an empty object while it lists none.
    JSON listed(const std::string& hash) {
        const platform::Data body = await(direct->qbRequest("/api/v2/torrents/info?hashes=" + hash, "GET", std::nullopt,
                                                            std::nullopt, true, server().config,
                                                            QBittorrentDaemon::password));
        const JSON list = JSON::parse(std::string(body.begin(), body.end()));
        return list.empty() ? JSON::object() : list.front();
    }
    std::optional<DownloadTask> task(const std::string& id) {
        for (const auto& t : server().tasks) {
            if (t.id == id) return t;
        }
        return std::nullopt;
    }

    QBittorrentDaemon daemon{scratch / "qbittorrent"};
    std::shared_ptr<DownloaderClient> direct = std::make_shared<DownloaderClient>(quickClientOptions());
};

}  // namespace

TEST_F(ModelOnQBittorrent, RefreshLoopKeepsTheSpeedHistoryAndTheListCurrent) {
    TorrentFixture seeded = makeTorrent(daemon.downloads(), "looped.bin", sized(32 * 1024, 11));
    ASSERT_TRUE(add(model->addTorrentFile(bytesOf(seeded.bytes), "looped.torrent", "", false)));
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("种子已推送到 家里的 qB"));
    // qBittorrent lists an added torrent a moment after it accepted it.
    ASSERT_TRUE(refreshUntil([&] { return task(seeded.infoHash).has_value(); }));
    const std::size_t samples = model->speedHistory->size();
    auto loop = platform::spawn(executor, model->refreshLoop());
    for (int pass = 1; pass <= 3; ++pass) {
        ASSERT_TRUE(executor.runUntil([&] { return model->speedHistory->size() == samples + pass && clock.pendingTimerCount() == 1; }));
        clock.advance(3s);
    }
    loop.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return loop.isFinished(); }));
    EXPECT_TRUE(server().connected);
    EXPECT_TRUE(task(seeded.infoHash));
    EXPECT_LE(server().analytics.speedSamples.size(), 24u);
    EXPECT_GE(server().analytics.speedSamples.size(), 4u);
    EXPECT_FALSE(model->busy.get());

    model->selectedTaskIDs = std::set<std::string>{seeded.infoHash};
    run(model->perform(DownloaderTaskAction::pause));
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("操作已完成"));
    ASSERT_TRUE(refreshUntil([&] { return task(seeded.infoHash)->status == DownloadTaskStatus::paused; }));
}

// qBittorrent takes an added task in after it answered the add; the add still ends with the task
// in the list, with no pass of the refresh loop: it reads the list again after pauses of its clock
// for as long as the daemon takes. A run of adds, files and magnets in turn, gives the daemon's
// late listing many chances to show on a loaded machine.
TEST_F(ModelOnQBittorrent, EachAddedTaskIsListedOnceItsAddEnds) {
    for (std::uint32_t n = 0; n < 16; ++n) {
        TorrentFixture added = makeTorrent(scratch / "added", "added-" + std::to_string(n) + ".bin",
                                           sized(16 * 1024, 20 + n));
        if (n % 2 == 0) {
            ASSERT_TRUE(add(model->addTorrentFile(bytesOf(added.bytes), "added.torrent", "", true)));
        } else {
            ASSERT_TRUE(add(model->addMagnet("magnet:?xt=urn:btih:" + added.infoHash + "&dn=" + added.name, "", true)));
        }
        EXPECT_TRUE(task(added.infoHash)) << "add " << n << " ended with the task unlisted";
        EXPECT_EQ(server().tasks.size(), n + 1);
    }
}

// qBittorrent keeps a task's seeding-time limits in minutes, takes them so in setShareLimits and
// lists them so: the minutes the member types are the daemon's (its own web page shows the same
// figure), and the detail reads back what the daemon holds, whoever set it.
TEST_F(ModelOnQBittorrent, ShareLimitsReachTheDaemonInTheMinutesTypedAndReadBackAsSet) {
    TorrentFixture seeded = makeTorrent(daemon.downloads(), "limited.bin", sized(16 * 1024, 13));
    ASSERT_TRUE(add(model->addTorrentFile(bytesOf(seeded.bytes), "limited.torrent", "", true)));
    ASSERT_TRUE(refreshUntil([&] { return task(seeded.infoHash).has_value(); }));
    const auto held = [&] { return listed(seeded.infoHash); };
    const auto detailMinutes = [&] {
        run(model->loadQBDetails(*task(seeded.infoHash)));
        return model->qbDetails.get() ? model->qbDetails.get()->properties.seedingTimeLimitMinutes : -100;
    };

    ASSERT_TRUE(run(model->setShareLimits(*task(seeded.infoHash), 2.5, 90, -2)));
    const JSON entry = held();
    EXPECT_EQ(entry.value("seeding_time_limit", 0), 90) << entry.dump();
    EXPECT_EQ(entry.value("ratio_limit", 0.0), 2.5) << entry.dump();
    EXPECT_EQ(detailMinutes(), 90);

    // Set on the daemon's side (its web page, another app): the detail shows that figure.
    await(direct->qbRequest("/api/v2/torrents/setShareLimits", "POST",
                            DownloaderClient::formBody({{"hashes", seeded.infoHash},
                                                        {"ratioLimit", "-2"},
                                                        {"seedingTimeLimit", "45"},
                                                        {"inactiveSeedingTimeLimit", "-2"}}),
                            std::string("application/x-www-form-urlencoded"), true, server().config,
                            QBittorrentDaemon::password));
    EXPECT_EQ(detailMinutes(), 45);

    // The special values pass unchanged both ways.
    ASSERT_TRUE(run(model->setShareLimits(*task(seeded.infoHash), -2, -1, -2)));
    EXPECT_EQ(held().value("seeding_time_limit", 0), -1);
    EXPECT_EQ(detailMinutes(), -1);
}

// qBittorrent takes some of a task's switches at once but lists them only at its next round of
// status updates (super seeding among them): a switch turned in the detail reads its setting back as
// asked once the change has ended, not the listing from before it. While the daemon still lists the
// old setting the change reads it again after pauses of the model's clock, which moves here only
// once the daemon itself lists the new one.
TEST_F(ModelOnQBittorrent, EachSwitchedSettingReadsBackAsAskedOnceItsChangeEnds) {
    TorrentFixture seeded = makeTorrent(daemon.downloads(), "switched.bin", sized(32 * 1024, 14));
    ASSERT_TRUE(add(model->addTorrentFile(bytesOf(seeded.bytes), "switched.torrent", "", false)));
    ASSERT_TRUE(refreshUntil([&] {
        const auto t = task(seeded.infoHash);
        return t && t->status == DownloadTaskStatus::seeding;
    }));
    const auto held = [&] { return listed(seeded.infoHash); };
    struct Case {
        QBTaskToggle option;
        const char* field;  // the daemon's name of the setting
        bool QBTaskProperties::*shown;
    };
    for (const Case& c :
         {Case{QBTaskToggle::superSeeding, "super_seeding", &QBTaskProperties::superSeeding},
          Case{QBTaskToggle::forceStart, "force_start", &QBTaskProperties::forceStart},
          Case{QBTaskToggle::autoManagement, "auto_tmm", &QBTaskProperties::autoManagement},
          Case{QBTaskToggle::sequentialDownload, "seq_dl", &QBTaskProperties::sequentialDownload},
          Case{QBTaskToggle::firstLastPiecePriority, "f_l_piece_prio", &QBTaskProperties::firstLastPiecePriority}}) {
        for (const bool on : {true, false}) {
            platform::BlockingWaitOptions options;
            options.executor = &executor;
            options.timeLimit = std::chrono::seconds(30);
            options.whileWaiting = [&] {
                executor.runUntilIdle();
                if (clock.pendingTimerCount() > 0 && held().value(c.field, !on) == on)
                    clock.advanceTo(*clock.nextDeadline());
            };
            ASSERT_TRUE(
                platform::blockingWait(model->toggleQBOption(c.option, on, *task(seeded.infoHash)), std::move(options)))
                << c.field;
            ASSERT_TRUE(model->qbDetails.get()) << c.field;
            EXPECT_EQ(model->qbDetails.get()->properties.*c.shown, on) << c.field << " turned " << on;
            EXPECT_EQ(held().value(c.field, !on), on) << c.field << " turned " << on;
            EXPECT_FALSE(model->detailsLoading.get());
        }
    }
}

// qBittorrent lists a task's new queue place at its next round of status updates: a move through
// the detail ends with the details showing the place the daemon holds.
TEST_F(ModelOnQBittorrent, AQueueMoveEndsWithTheDetailsShowingTheNewPlace) {
    await(direct->qbRequest("/api/v2/app/setPreferences", "POST",
                            DownloaderClient::formBody({{"json", R"({"queueing_enabled":true})"}}),
                            std::string("application/x-www-form-urlencoded"), true, server().config,
                            QBittorrentDaemon::password));
    std::vector<std::string> hashes;
    for (std::uint32_t n = 0; n < 3; ++n) {
        TorrentFixture queued = makeTorrent(scratch / "queued", "queued-" + std::to_string(n) + ".bin",
                                            sized(16 * 1024, 40 + n));
        ASSERT_TRUE(add(model->addMagnet("magnet:?xt=urn:btih:" + queued.infoHash + "&dn=" + queued.name, "", true)));
        hashes.push_back(queued.infoHash);
    }
    const auto place = [&](const std::string& hash) { return listed(hash).value("priority", -100); };
    ASSERT_TRUE(eventually([&] { return place(hashes[0]) == 1; }, 20s));
    run(model->loadQBDetails(*task(hashes[0])));
    ASSERT_TRUE(model->qbDetails.get());
    ASSERT_EQ(model->qbDetails.get()->properties.queuePosition, 1);
    for (const auto& [action, expected] : {std::pair{"bottomPrio", 3}, std::pair{"topPrio", 1}}) {
        platform::BlockingWaitOptions options;
        options.executor = &executor;
        options.timeLimit = std::chrono::seconds(30);
        options.whileWaiting = [&, expected = expected] {
            executor.runUntilIdle();
            if (clock.pendingTimerCount() > 0 && place(hashes[0]) == expected) clock.advanceTo(*clock.nextDeadline());
        };
        ASSERT_TRUE(platform::blockingWait(model->moveInQueue(*task(hashes[0]), action), std::move(options))) << action;
        ASSERT_TRUE(model->qbDetails.get());
        EXPECT_EQ(model->qbDetails.get()->properties.queuePosition, expected) << action;
        EXPECT_EQ(place(hashes[0]), expected) << action;
    }
}

TEST_F(ModelOnQBittorrent, DeletingWithoutCrossSeedsKeepsTheFilesATwinStillSeeds) {
    // The same payload under two info hashes: a cross-seed sharing one file.
    TorrentFixture first = makeTorrent(daemon.downloads(), "shared.bin", sized(40 * 1024, 12));
    TorrentOptions twinOptions = sized(40 * 1024, 12);
    twinOptions.source = "OTHER";
    TorrentFixture twin = makeTorrent(daemon.downloads(), "shared.bin", twinOptions);
    ASSERT_NE(first.infoHash, twin.infoHash);
    ASSERT_TRUE(add(model->addTorrentFile(bytesOf(first.bytes), "first.torrent", "", false)));
    ASSERT_TRUE(add(model->addTorrentFile(bytesOf(twin.bytes), "twin.torrent", "", false)));
    ASSERT_TRUE(refreshUntil([&] { return task(first.infoHash) && task(twin.infoHash); }));

    TaskDeleteOptions options;
    options.deleteFilesWithoutSeeds = true;
    options.includeSeedingTasks = true;
    run(model->deleteTasks(std::vector<std::string>{first.infoHash}, options));
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("已删除 1 个种子"));
    ASSERT_TRUE(refreshUntil([&] { return !task(first.infoHash); }));
    EXPECT_TRUE(std::filesystem::exists(first.payload));  // the twin still uses it

    run(model->deleteTasks(std::vector<std::string>{twin.infoHash}, options));
    ASSERT_TRUE(refreshUntil([&] { return !task(twin.infoHash); }));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(twin.payload); }, 10s));
}

}  // namespace downloader_daemon_tests
