// The downloader records and pure helpers: filter categories, counts, raw values, display
// formatting, addresses, form bodies and the readers of client replies.
#include "tests/VarnuIOS/downloaders/DownloaderTestSupport.h"

#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/downloaders/DownloadFilterStatus.h"
#include "VarnuIOS/downloaders/DownloadSort.h"
#include "VarnuIOS/downloaders/DownloadTaskList.h"
#include "VarnuIOS/downloaders/DownloaderError.h"
#include "VarnuIOS/downloaders/DownloaderFormat.h"
#include "VarnuIOS/downloaders/DownloaderStore.h"

namespace downloader_records_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace downloader_records_tests {
namespace {

DownloadTask task(DownloadTaskStatus status, std::string raw, double progress = 0) {
    DownloadTask t;
    t.status = status;
    t.rawStatus = std::move(raw);
    t.progress = progress;
    return t;
}

platform::Data bytesOf(std::string_view text) { return platform::Data(text.begin(), text.end()); }

}  // namespace

TEST(DownloaderRecords, FilterCategoryOfATask) {
    using S = DownloadTaskStatus;
    using F = DownloadFilterStatus;
    struct Case {
        DownloadTask task;
        F expected;
    };
    const std::vector<Case> cases = {
        {task(S::paused, "missingFiles"), F::error},      {task(S::other, "checkingUP"), F::checking},
        {task(S::other, "queuedDL"), F::queued},          {task(S::paused, "PausedUP", 0.1), F::pausedUploading},
        {task(S::paused, "pausedDL", 1), F::pausedDownloading}, {task(S::paused, "0", 0.9995), F::pausedUploading},
        {task(S::paused, "0", 0.998), F::pausedDownloading},    {task(S::other, "metaDL"), F::downloading},
        {task(S::other, "moving"), F::other},             {task(S::completed, "forcedUP"), F::seeding},
        {task(S::downloading, "forcedUP"), F::uploading}, {task(S::downloading, "4"), F::downloading},
        {task(S::other, "uploading"), F::uploading},      {task(S::error, ""), F::error},
    };
    for (const auto& c : cases) EXPECT_EQ(downloadFilterStatus(c.task), c.expected) << c.task.rawStatus;
    EXPECT_EQ(title(F::pausedUploading), "暂停上传");
    EXPECT_EQ(title(F::all), "全部");
}

TEST(DownloaderRecords, CountsAndRawValues) {
    auto stats = DownloaderStats::counting({task(DownloadTaskStatus::seeding, ""), task(DownloadTaskStatus::completed, ""),
                                            task(DownloadTaskStatus::error, "")},
                                           1, 2, 3, 4, 5);
    DownloaderStats expected;
    expected.torrentTotal = 3;
    expected.seeding = 1;
    expected.errors = 1;
    expected.uploadSpeed = 1, expected.downloadSpeed = 2, expected.freeSpace = 3, expected.uploadLimit = 4, expected.downloadLimit = 5;
    EXPECT_EQ(stats, expected);
    EXPECT_EQ(downloadFilterStatusFromRawValue("pausedUploading"), DownloadFilterStatus::pausedUploading);
    EXPECT_EQ(downloadFilterStatusFromRawValue("PausedUploading"), std::nullopt);
    EXPECT_EQ(downloadSortFromRawValue("progress"), DownloadSort::progress);
    EXPECT_EQ(downloadTaskStatusFromRawValue("Seeding"), std::nullopt);
    EXPECT_EQ(downloaderTaskEditKindFromRawValue("limits"), DownloaderTaskEditKind::limits);
}

TEST(DownloaderRecords, DisplayFormatting) {
    const std::vector<std::pair<std::int64_t, std::string>> bytes = {{-5, "0 B"},          {1023, "1023 B"},     {1024, "1.00 KB"},
                                                                     {102400, "100 KB"},   {1048576, "1.00 MB"}, {102399, "100.00 KB"},
                                                                     {INT64_MAX, "8192 PB"}};
    for (const auto& [value, text] : bytes) EXPECT_EQ(DownloaderFormat::bytes(value), text) << value;
    const std::vector<std::pair<std::int64_t, std::string>> speeds = {
        {0, "0.00 KB/s"}, {-1, "0.00 KB/s"}, {512, "0.50 KB/s"}, {1048576, "1.00 MB/s"}, {5LL << 30, "5120.00 MB/s"}};
    for (const auto& [value, text] : speeds) EXPECT_EQ(DownloaderFormat::speed(value), text) << value;
    const std::vector<std::pair<std::int64_t, std::string>> etas = {{0, "完成"},
                                                                    {59, "59秒"},
                                                                    {60, "1分钟"},
                                                                    {3599, "59分钟"},
                                                                    {3600, "1小时0分"},
                                                                    {86400, "1天0小时"},
                                                                    {31536000, "365天0小时"},
                                                                    {31536001, "∞"},
                                                                    {-1, "∞"},
                                                                    {8640000, "∞"},
                                                                    {8639999, "99天23小时"},
                                                                    {8640001, "100天0小时"}};
    for (const auto& [value, text] : etas) EXPECT_EQ(DownloaderFormat::eta(value), text) << value;
    // A count the client does not know (its -1) reads as unknown, never as a negative figure.
    const std::vector<std::pair<std::int64_t, std::string>> counts = {{0, "0"},
                                                                      {12, "12"},
                                                                      {-1, "—"},
                                                                      {INT64_MIN, "—"}};
    for (const auto& [value, text] : counts) EXPECT_EQ(DownloaderFormat::count(value), text) << value;
}

TEST(DownloaderRecords, CanonicalAddressesAndRPCEndpoints) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> addresses = {
        {"  http://host:8080/  ", "http://host:8080"},
        {"https://nas.local/qb//?x=1#top", "https://nas.local/qb"},
        {"HTTP://Host:9091/", "HTTP://Host:9091"},
        {"http://admin:s3cret@nas:9091/", "http://nas:9091"},
        {"http://admin@nas/qb/", "http://nas/qb"},
        {"ftp://host", std::nullopt},
        {"host:8080", std::nullopt},
        {"http://", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [typed, canonical] : addresses) EXPECT_EQ(DownloaderClient::normalizedServerURL(typed), canonical) << typed;
    // The user part an address carries, decoded; empty texts for none.
    const std::vector<std::tuple<std::string, std::string, std::string>> credentials = {
        {" http://admin:s3cret%40x@nas:9091/ ", "admin", "s3cret@x"},
        {"http://admin@nas", "admin", ""},
        {"http://nas:9091", "", ""},
        {"not an address", "", ""},
    };
    for (const auto& [typed, username, password] : credentials) {
        const auto carried = DownloaderClient::credentialsInAddress(typed);
        EXPECT_EQ(carried.username, username) << typed;
        EXPECT_EQ(carried.password, password) << typed;
    }
    const std::vector<std::pair<std::string, std::string>> rpc = {
        {"http://host:9091", "http://host:9091/transmission/rpc"},
        {"http://host:9091/", "http://host:9091/transmission/rpc"},
        {"http://host/transmission/", "http://host/transmission/rpc"},
        {"http://host/box/", "http://host/box/transmission/rpc"},
        {"http://host/Transmission/RPC", "http://host/Transmission/RPC"},
    };
    for (const auto& [address, url] : rpc) EXPECT_EQ(DownloaderClient::transmissionRPCURL(address).absoluteString(), url) << address;
    EXPECT_THROW(DownloaderClient::transmissionRPCURL("no scheme"), DownloaderError);
    auto request = DownloaderClient::qbURLRequest("/api/v2/app/version", downloaderConfig(DownloaderKind::qbittorrent, "http://host:8080/"));
    EXPECT_EQ(request.url.absoluteString(), "http://host:8080/api/v2/app/version");
    EXPECT_EQ(request.value("User-Agent"), std::optional<std::string>("VarnuIOS/0.5.6"));
    EXPECT_THROW(DownloaderClient::qbURLRequest("/x", downloaderConfig(DownloaderKind::qbittorrent, "not an address")), DownloaderError);
    const auto body = DownloaderClient::formBody({{"a b", "1+2&3=4"}, {"名", "/x"}});
    EXPECT_EQ(std::string(body.begin(), body.end()), "a%20b=1%2B2%263%3D4&%E5%90%8D=%2Fx");
}

TEST(DownloaderRecords, QBittorrentTaskEntries) {
    struct Case {
        std::string state;
        double progress;
        std::int64_t upspeed;
        DownloadTaskStatus status;
    };
    const std::vector<Case> cases = {{"pausedUP", 1, 0, DownloadTaskStatus::paused},
                                     {"stalledUP", 1, 0, DownloadTaskStatus::seeding},
                                     {"stalledDL", 0.2, 0, DownloadTaskStatus::downloading},
                                     {"metaDL", 0, 0, DownloadTaskStatus::downloading},
                                     {"forcedUP", 1, 0, DownloadTaskStatus::completed},
                                     {"forcedUP", 1, 5, DownloadTaskStatus::uploading},
                                     {"forcedDL", 0.5, 0, DownloadTaskStatus::other},
                                     {"checkingResumeData", 0, 0, DownloadTaskStatus::checking},
                                     {"missingFiles", 1, 0, DownloadTaskStatus::error},
                                     {"queuedUP", 1, 0, DownloadTaskStatus::queued},
                                     {"stoppedUP", 1, 0, DownloadTaskStatus::paused},
                                     {"stoppedDL", 0.3, 0, DownloadTaskStatus::paused}};
    for (const auto& c : cases) {
        JSON entry = {{"state", c.state}, {"progress", c.progress}, {"upspeed", c.upspeed}};
        EXPECT_EQ(DownloaderClient::parseQBTask(entry).status, c.status) << c.state << " " << c.upspeed;
    }
    DownloadTask parsed = DownloaderClient::parseQBTask(JSON::parse(
        R"({"hash":"ab","state":"uploading","progress":1.7,"ratio":-1,"category":"","tracker":"udp://t.example:6969/announce",
            "num_seeds":12,"num_leechs":3,"size":"100","tags":true})"));
    EXPECT_EQ(parsed.title, "未命名任务");
    EXPECT_EQ(parsed.etaSeconds, -1);
    for (const auto& [eta, read] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{8640000, -1}, {8639999, 8639999}, {0, 0}})
        EXPECT_EQ(DownloaderClient::parseQBTask({{"state", "stalledDL"}, {"eta", eta}}).etaSeconds, read) << eta;
    EXPECT_EQ(DownloaderFormat::eta(DownloaderClient::parseQBTask({{"eta", 8640000}}).etaSeconds), "∞");
    EXPECT_EQ(parsed.progress, 1.0);
    EXPECT_EQ(parsed.ratio, 0.0);
    EXPECT_EQ(parsed.category, "");
    EXPECT_EQ(parsed.tags, "无标签");
    EXPECT_EQ(parsed.totalSize, 0);  // numeric texts are not read
    EXPECT_EQ(parsed.trackerAddress, "t.example");
    EXPECT_EQ(parsed.peers, "12 / 3");
    EXPECT_EQ(DownloaderClient::trackerHost("host/announce"), "host");
    EXPECT_EQ(DownloaderClient::trackerHost("//"), "");
    EXPECT_EQ(DownloaderClient::trackerHost(""), "");
}

TEST(DownloaderRecords, TransmissionTorrents) {
    const JSON session = {{"download-dir", "/srv"}};
    DownloadTask parsed = DownloaderClient::parseTransmissionTask(JSON::parse(R"({"id":7,"status":6,"labels":["movies","4k"],
        "trackerStats":[{"announce":"http://a.example/announce"},{"announce":"udp://a.example:80"},{"announce":""}],
        "uploadRatio":-1,"sizeWhenDone":100,"leftUntilDone":30,"peersSendingToUs":2,"peersGettingFromUs":5})"),
                                                                  session);
    EXPECT_EQ(parsed.id, "7");
    EXPECT_EQ(parsed.status, DownloadTaskStatus::seeding);
    EXPECT_EQ(parsed.category, "movies");
    EXPECT_EQ(parsed.tags, "movies, 4k");
    EXPECT_EQ(parsed.savePath, "/srv");
    EXPECT_EQ(parsed.trackerAddress, "a.example, a.example");
    EXPECT_EQ(parsed.completedSize, 70);
    EXPECT_EQ(parsed.ratio, 0.0);
    EXPECT_EQ(parsed.etaSeconds, -1);
    EXPECT_EQ(parsed.peers, "2 / 5");
    const std::vector<std::pair<int, DownloadTaskStatus>> codes = {{0, DownloadTaskStatus::paused}, {2, DownloadTaskStatus::checking},
                                                                   {3, DownloadTaskStatus::queued}, {4, DownloadTaskStatus::downloading},
                                                                   {5, DownloadTaskStatus::queued}, {7, DownloadTaskStatus::other}};
    for (const auto& [code, status] : codes) EXPECT_EQ(DownloaderClient::parseTransmissionTask({{"status", code}}, session).status, status);
    DownloadTask bare = DownloaderClient::parseTransmissionTask(JSON::object(), JSON::object());
    EXPECT_EQ(bare.status, DownloadTaskStatus::paused);
    EXPECT_EQ(bare.category, "未分类");
    EXPECT_EQ(bare.tags, "无标签");
    EXPECT_EQ(bare.id, "0");
}

TEST(DownloaderRecords, TransmissionNumbersAtTheEdgesOfSixtyFourBits) {
    // Completed bytes: what is wanted less what is left, after both are held to their sense.
    struct Case {
        std::string wanted, left;
        std::int64_t completed;
    };
    const std::vector<Case> cases = {
        {"1000", "-9223372036854775808", 1000},  // nothing can be missing below zero
        {"1000", "9223372036854775807", 0},      // more missing than wanted
        {"-9223372036854775808", "5", 0},        // a negative size wants nothing
        {"9223372036854775807", "-9223372036854775808", 9223372036854775807},
        {"-9223372036854775808", "-9223372036854775808", 0},
        {"18446744073709551615", "1", 9223372036854775806},  // held within 64 bits first
        {"1e300", "-1e300", 9223372036854775807},
    };
    for (const auto& c : cases) {
        const JSON torrent = JSON::parse(R"({"sizeWhenDone":)" + c.wanted + R"(,"leftUntilDone":)" + c.left + "}");
        EXPECT_EQ(DownloaderClient::parseTransmissionTask(torrent, JSON::object()).completedSize, c.completed)
            << c.wanted << " " << c.left;
    }
}

TEST(DownloaderRecords, RatesByCategoryKeepTheBusiestTwelve) {
    std::vector<DownloadTask> tasks;
    for (int i = 0; i < 14; ++i) {
        DownloadTask t;
        t.category = i == 0 ? "" : "c" + std::to_string(i);
        t.downloadSpeed = 100 + i;
        t.uploadSpeed = i == 5 ? -200 : 0;
        tasks.push_back(t);
    }
    auto stats = DownloaderClient::categoryStats(tasks);
    ASSERT_EQ(stats.size(), 12u);
    EXPECT_EQ(stats.front().label, "c13");
    for (const auto& stat : stats) EXPECT_NE(stat.label, "c5");
    EXPECT_EQ(std::count_if(stats.begin(), stats.end(), [](const auto& s) { return s.label == "未分类"; }), 0);  // 100: among the two slowest
}

TEST(DownloaderRecords, FreeSpaceReplies) {
    const std::vector<std::pair<std::string_view, std::optional<std::int64_t>>> cases = {
        {"123456789\n", 123456789}, {" +42 ", 42}, {"0", 0}, {"-5", std::nullopt}, {"", std::nullopt}, {"[1]", std::nullopt},
        {R"({"free_space_on_disk":-1,"free_space":1000})", 1000}, {R"({"free_space_on_disk":"123","size_bytes":77})", 77},
        {R"({"size-bytes":5e3})", 5000}, {R"({"other":1})", std::nullopt}};
    for (const auto& [body, value] : cases) EXPECT_EQ(DownloaderClient::parseQBFreeSpace(bytesOf(body)), value) << body;
}

TEST(DownloaderRecords, QBittorrentDetailReaders) {
    const JSON info = JSON::parse(R"({"save_path":"/a","ratio_limit":-2,"seeding_time_limit":59,"dl_limit":5,"seq_dl":true,"priority":3})");
    const JSON properties = JSON::parse(R"({"save_path":"/b","share_ratio_limit":1.5,"up_limit":9,"pieces_num":4,"comment":"c"})");
    QBTaskProperties p = DownloaderClient::parseQBProperties(properties, info);
    EXPECT_EQ(p.savePath, "/a");
    EXPECT_EQ(p.shareRatioLimit, -2);
    EXPECT_EQ(p.seedingTimeLimitMinutes, 59);  // minutes, as qBittorrent lists them
    EXPECT_EQ(p.inactiveSeedingTimeLimitMinutes, -2);
    EXPECT_EQ(p.downloadLimit, 5);
    EXPECT_EQ(p.uploadLimit, 9);
    EXPECT_TRUE(p.sequentialDownload);
    EXPECT_EQ(p.queuePosition, 3);
    // qBittorrent counts queue places from 1 and answers 0 for a task outside its queue (a seeding
    // one, or any while its queueing is off): not queued, as no "priority" at all is.
    for (const auto& [answer, position] : std::vector<std::pair<const char*, std::int64_t>>{
             {R"({"priority":1})", 1}, {R"({"priority":0})", -1}, {R"({"priority":-1})", -1}, {"{}", -1}})
        EXPECT_EQ(DownloaderClient::parseQBProperties(JSON::object(), JSON::parse(answer)).queuePosition, position)
            << answer;
    EXPECT_EQ(p.comment, "c");
    EXPECT_EQ(DownloaderClient::parseQBProperties(properties, JSON::object()).shareRatioLimit, 1.5);
    EXPECT_EQ(DownloaderClient::parseQBProperties(JSON::object(), JSON::parse(R"({"max_seeding_time":7200})"))
                  .seedingTimeLimitMinutes,
              7200);

    auto trackers = DownloaderClient::parseQBTrackers(JSON::parse(R"([{"url":"** [DHT] **"},{"url":"udp://u"},{"url":"http://h","status":2}])"));
    ASSERT_EQ(trackers.size(), 2u);
    EXPECT_EQ(trackers[1].status, 2);
    auto peers = DownloaderClient::parseQBPeers(JSON::parse(R"({"peers":{"1.1.1.1:1":{"dl_speed":5},"2.2.2.2:2":{"dl_speed":900,"client":"qB"},
        "3.3.3.3:3":{"dl_speed":20}}})"));
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(peers[0].address, "2.2.2.2:2");
    EXPECT_EQ(peers[2].client, "未知客户端");
    EXPECT_EQ(DownloaderClient::parseQBFiles(JSON::parse(R"([{"name":"f","size":3}])"))[0].index, 0);
    EXPECT_TRUE(DownloaderClient::parseQBFiles(JSON::parse(R"([{"name":"f"},2])")).empty());
    EXPECT_EQ(DownloaderClient::qbAvailablePaths(JSON::parse(R"({"save_path":" /data ","temp_path":""})"), "/data"),
              std::vector<std::string>{"/data"});
    EXPECT_EQ(DownloaderClient::qbAvailablePaths(JSON::parse(R"({"scan_dirs":{"/w":0}})"), ""), std::vector<std::string>{"/w"});
    EXPECT_EQ(orderedUnique({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));

    auto [action, fields] = DownloaderClient::qbToggleRequest(QBTaskToggle::superSeeding, true, "h");
    EXPECT_EQ(action, "setSuperSeeding");
    EXPECT_EQ(fields, (DownloaderClient::FormFields{{"hashes", "h"}, {"value", "true"}}));
    auto [flip, flipFields] = DownloaderClient::qbToggleRequest(QBTaskToggle::sequentialDownload, false, "h");
    EXPECT_EQ(flip, "toggleSequentialDownload");
    EXPECT_EQ(flipFields, (DownloaderClient::FormFields{{"hashes", "h"}}));
}

// --- The configuration store ---------------------------------------------------------------------

namespace {

class StoreTest : public KeychainHome {
protected:
    DownloaderStore store() { return DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}; }
    platform::UserDefaults defaults{""};
};

}  // namespace

TEST_F(StoreTest, LoadsWhatWasSavedAndNothingFromAnUnreadableList) {
    EXPECT_TRUE(store().load().empty());
    auto a = downloaderConfig(DownloaderKind::qbittorrent, "http://a", "u", "A");
    auto b = downloaderConfig(DownloaderKind::transmission, "http://b/path", "", "B");
    b.hideURL = true;
    store().save({{a, "pa"}, {b, ""}});
    EXPECT_EQ(store().load(), (std::vector<DownloaderStore::Entry>{{a, "pa"}, {b, ""}}));
    SecureTextStore{"com.varnu.ios.downloaders"}.remove("A");
    EXPECT_EQ(store().load()[0].second, "");  // a missing keychain item reads as the empty password

    // One object without "group" makes the whole list unreadable, and it stays stored.
    const std::string broken = R"([{"id":"A","kind":"qbittorrent","name":"n","url":"http://a","username":"","hideURL":false,"isDefault":true},)"
                               R"({"id":"B","kind":"qbittorrent","name":"n","url":"http://a","username":"","group":"g","hideURL":false,"isDefault":false}])";
    defaults.setData("varnu.downloader.configs", bytesOf(broken));
    EXPECT_TRUE(store().load().empty());
    EXPECT_EQ(defaults.dataForKey("varnu.downloader.configs"), bytesOf(broken));
    store().save({});
    const auto saved = defaults.dataForKey("varnu.downloader.configs").value_or(platform::Data());
    EXPECT_EQ(std::string(saved.begin(), saved.end()), "[]");
}

// A list of tasks is shared by its copies: a screen keeps the list it shows (and points into it)
// while the model changes its own, which then copies first; a list nobody else holds changes in
// place; copies compare by their tasks.
TEST(DownloaderRecords, ATaskListSharedByAScreenNeverChangesUnderIt) {
    DownloadTask first = task(DownloadTaskStatus::downloading, "downloading", 0.5);
    first.id = "a";
    first.title = "first";
    DownloadTaskList stored{first};
    const DownloadTask* before = &stored[0];
    stored.edit()[0].title = "changed in place";
    EXPECT_EQ(&stored[0], before) << "nobody else held the list: no copy";

    DownloadTaskList shown = stored;
    const std::shared_ptr<const std::vector<DownloadTask>> kept = shown.shared();
    EXPECT_EQ(kept, stored.shared());
    EXPECT_EQ(shown, stored);
    stored.edit()[0].title = "the model's own";
    stored.push_back(first);
    EXPECT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0].title, "changed in place");
    EXPECT_EQ(&shown[0], &(*kept)[0]);
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].title, "the model's own");
    EXPECT_FALSE(shown == stored);

    // Equal tasks in lists of their own are equal lists; an empty list reads as one.
    EXPECT_EQ(DownloadTaskList({first}), DownloadTaskList(std::vector<DownloadTask>{first}));
    const DownloadTaskList none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(none, DownloadTaskList(std::vector<DownloadTask>{}));
    EXPECT_TRUE(static_cast<const std::vector<DownloadTask>&>(none).empty());
}

}  // namespace downloader_records_tests

}  // namespace downloader_records_tests
