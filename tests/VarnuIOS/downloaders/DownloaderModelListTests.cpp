// DownloaderModel without a download client on the wire: the task list's filters, sort and
// choice lists, the qBittorrent detail operations on a recording fake, and the cloud copies
// through the fake portal.
#include "tests/VarnuIOS/downloaders/DownloaderModelTestSupport.h"

#include <atomic>

namespace downloader_model_list_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace downloader_model_list_tests {
namespace {

// Builds a downloading task with only the fields the default sort and the name sort read. The
// fixture sets the rest on each copy, so a field left alone there keeps its default.
DownloadTask listed(std::string id, std::string title, std::int64_t added = 0) {
    DownloadTask t;
    t.id = std::move(id);
    t.title = std::move(title);
    t.addedAtSeconds = added;
    t.status = DownloadTaskStatus::downloading;
    return t;
}

// Reduces tasks to their ids, so one comparison checks both which tasks are shown and their order.
std::vector<std::string> ids(const std::vector<DownloadTask>& tasks) {
    std::vector<std::string> list;
    for (const auto& t : tasks) list.push_back(t.id);
    return list;
}

// Wraps the expected text in an optional, so comparing it with a message field fails when no
// message was set as well as when the wording differs.
std::optional<std::string> text(const char* value) { return std::string(value); }

// Puts four tasks straight into the model's server list, so filters, sorts and choice lists run on
// known data with no refresh needed. The tasks overlap on purpose: a and b share an added time and
// a folder, a and c share a size and a progress, which gives the sorts ties to break.
class ListTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        makeModel();
        DownloaderServer server = DownloaderServer::fresh(downloaderConfig(DownloaderKind::qbittorrent, "http://127.0.0.1:9", "u", "S"));
        DownloadTask a = listed("a", "Anime Show", 100), b = listed("b", "data set", 100), c = listed("c", "zebra", 50), d = listed("d", "Älpler", 200);
        // The placeholder words and the empty strings are both present because the choice lists
        // treat them differently: "未分类" is offered as a category, while "无标签" is not offered as a
        // tag, and an empty value adds no blank choice.
        a.category = "Anime", b.category = "Data", c.category = "未分类", d.category = "";
        // One list has a space after the comma and the other has none, so the tag choices come out
        // right only if each tag is trimmed after the split.
        a.tags = "b, a", b.tags = "a,c", c.tags = "无标签", d.tags = "";
        a.trackerAddress = "tracker.example";
        c.savePath = "/mnt/x y", a.savePath = "/dl", b.savePath = "/dl";
        a.totalSize = 5, b.totalSize = 9, c.totalSize = 5, d.totalSize = 1;
        a.progress = 0.5, b.progress = 1, c.progress = 0.5, d.progress = 0;
        b.status = DownloadTaskStatus::completed;
        c.status = DownloadTaskStatus::seeding;
        server.tasks = {a, b, c, d};
        model->servers = std::vector<DownloaderServer>{server};
        // Has to equal the id given to the server above, since the choice lists look up the
        // selected downloader by it.
        model->selectedServerID = std::string("S");
    }
};

}  // namespace

// Each case changes at most one filter and names the tasks left, in the default order of newest
// first: d (200), a and b (100, tied, so by id), c (50).
TEST_F(ListTest, FiltersAreSubstringTestsIgnoringCase) {
    struct Case {
        std::function<void(DownloaderModel&)> set;
        std::vector<std::string> expected;
    };
    // The query also looks beyond the title: "TRACKER.EX" finds a by its tracker address, and a
    // single space finds c by its save path, so the query is not trimmed. The seeding filter also
    // lets the completed task b through. Category "a" matches inside both "Anime" and "Data".
    const std::vector<Case> cases = {
        {[](DownloaderModel&) {}, {"d", "a", "b", "c"}},
        {[](DownloaderModel& m) { m.query = std::string("TRACKER.EX"); }, {"a"}},
        {[](DownloaderModel& m) { m.query = std::string(" "); }, {"a", "b", "c"}},  // "Anime Show", "data set", "/mnt/x y"
        {[](DownloaderModel& m) { m.query = std::string("älp"); }, {"d"}},
        {[](DownloaderModel& m) { m.statusFilter = DownloadFilterStatus::seeding; }, {"b", "c"}},
        {[](DownloaderModel& m) { m.categoryFilter = std::string("a"); }, {"a", "b"}},
        {[](DownloaderModel& m) { m.tagFilter = std::string("C"); }, {"b"}},
        {[](DownloaderModel& m) { m.pathFilter = std::string("/DL"); }, {"a", "b"}},
        {[](DownloaderModel& m) { m.trackerFilter = std::string("example"); }, {"a"}},
    };
    for (const auto& c : cases) {
        // Without this reset the filter of the previous case would still apply and the two would
        // combine.
        model->resetFilters();
        c.set(*model);
        EXPECT_EQ(ids(model->visibleTasks("S")), c.expected);
    }
    // An id that belongs to no server gives an empty list, not the tasks of the selected one.
    EXPECT_TRUE(model->visibleTasks("unknown").empty());
}

// Unreversed, added, size and progress run from high to low and name runs from A to Z. Reversing
// flips the key but not the tie-break: a and c, both of size 5, stay in the order a, c in both
// directions, so a reversed list is not simply the list read backwards.
TEST_F(ListTest, SortOrdersWithTiesInAscendingIdOrder) {
    struct Case {
        DownloadSort sort;
        bool reversed;
        std::vector<std::string> expected;
    };
    // In the name cases "Älpler" comes before "Anime Show": Ä is ordered as a plain A, and then l
    // precedes n. A comparison by bytes would put it after "zebra".
    const std::vector<Case> cases = {
        {DownloadSort::added, false, {"d", "a", "b", "c"}},     {DownloadSort::added, true, {"c", "a", "b", "d"}},
        {DownloadSort::name, false, {"d", "a", "b", "c"}},      {DownloadSort::name, true, {"c", "b", "a", "d"}},
        {DownloadSort::size, false, {"b", "a", "c", "d"}},      {DownloadSort::size, true, {"d", "a", "c", "b"}},
        {DownloadSort::progress, false, {"b", "a", "c", "d"}},  {DownloadSort::progress, true, {"d", "a", "c", "b"}},
    };
    for (const auto& c : cases) {
        model->sort = c.sort;
        model->sortReversed = c.reversed;
        auto visible = model->visibleTasks("S");
        EXPECT_EQ(ids(visible), c.expected) << rawValue(c.sort) << (c.reversed ? " reversed" : "");
        // Checks that the public comparison agrees with the list for each neighbouring pair. It
        // reads the sort and direction set above, and holds for ties too because the ids differ.
        for (std::size_t i = 1; i < visible.size(); ++i) EXPECT_TRUE(model->taskPrecedes(visible[i - 1], visible[i]));
    }
}

// Choices are sorted and free of duplicates: "b, a" and "a,c" give a, b, c, and the folder shared
// by a and b appears once.
TEST_F(ListTest, ChoiceListsComeFromTheSelectedDownloader) {
    EXPECT_EQ(model->categoryFilterOptions(), (std::vector<std::string>{"Anime", "Data", "未分类"}));
    EXPECT_EQ(model->tagFilterOptions(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(model->pathFilterOptions(), (std::vector<std::string>{"/dl", "/mnt/x y"}));
    // With no downloader selected the choice lists are empty, but the task list still has its four
    // tasks because it takes the server id as an argument.
    model->selectedServerID = std::string();
    EXPECT_TRUE(model->categoryFilterOptions().empty());
    EXPECT_TRUE(model->tagFilterOptions().empty());
    EXPECT_TRUE(model->pathFilterOptions().empty());
    EXPECT_EQ(model->visibleTasks("S").size(), 4u);
}

// --- qBittorrent detail operations on a recording fake -----------------------------------------

namespace {

// Connects a model to a loopback qBittorrent fake that logs each request, then clears the log, so
// a test sees just the traffic it causes itself.
class QBDetailTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        qb.route("/api/v2/auth/login", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "Ok.").header("Set-Cookie", "SID=1"); });
        // The reply is built from the current switches on each request, so a details reload or
        // refresh after a change reads the new state.
        qb.route("/api/v2/torrents/info", [this](const LoopbackRequest&) {
            return LoopbackResponse::text(200, R"([{"hash":"h1","name":"t","seq_dl":)" +
                                                   std::string(sequential ? "true" : "false") + R"(,"force_start":)" +
                                                   std::string(forced ? "true" : "false") + "}]");
        });
        // The two switches the detail tests turn, held as a server holds them.
        qb.route("/api/v2/torrents/toggleSequentialDownload", [this](const LoopbackRequest&) {
            // The request names no target state, so each one inverts the switch. Sending it when
            // the switch is already as wanted would turn it the wrong way.
            sequential = !sequential;
            return LoopbackResponse::text(200, "");
        });
        qb.route("/api/v2/torrents/setForceStart", [this](const LoopbackRequest& request) {
            forced = request.body.find("value=true") != std::string::npos;
            return LoopbackResponse::text(200, "");
        });
        qb.route("/api/v2/sync/torrentPeers", [](const LoopbackRequest&) { return LoopbackResponse::text(200, R"({"peers":{}})"); });
        qb.route("/api/v2/torrents/categories", [](const LoopbackRequest&) { return LoopbackResponse::text(200, R"({"b":{},"a":{}})"); });
        qb.route("/api/v2/torrents/tags", [](const LoopbackRequest&) { return LoopbackResponse::text(200, R"(["y","x"])"); });
        qb.route("/api/v2/app/version", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "v4.5.2"); });
        qb.route("/api/v2/transfer/info", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "{}"); });
        // Answers the paths not routed above with an empty body of the shape expected: an array
        // for file and tracker lists, an object for other reads such as the properties, and
        // nothing for a POST.
        qb.setFallback([](const LoopbackRequest& request) {
            return LoopbackResponse::text(200, request.method == "GET" ? (request.path.find("files") != std::string::npos ||
                                                                                  request.path.find("trackers") != std::string::npos
                                                                              ? "[]"
                                                                              : "{}")
                                                                        : "");
        });
        auto config = downloaderConfig(DownloaderKind::qbittorrent, qb.origin(), "u", "QB");
        config.isDefault = true;
        // The configuration must be stored before the model is made, because the model finds its
        // downloader in the store.
        storeConfigs({{config, "pw"}});
        makeModel();
        ASSERT_TRUE(executor.runUntil([&] { return model->servers->front().connected; }));
        // Connecting may leave work queued on the executor. It is drained before the log is
        // cleared, so that the start-up's requests do not count against the test.
        executor.runUntilIdle();
        qb.clearLog();
    }
    // Lists the changes sent, as path and form body joined by "?". Reads are left out because they
    // are GETs, and the login, a POST as well, is dropped by its path.
    std::vector<std::string> posts() {
        std::vector<std::string> list;
        for (const auto& r : qb.requests()) {
            if (r.method == "POST" && r.path != "/api/v2/auth/login") list.push_back(r.path + "?" + r.body);
        }
        return list;
    }

    LoopbackHTTPServer qb;
    // Atomic because the handlers run on the server's side while a test may set a switch from its
    // own thread.
    std::atomic<bool> sequential = false, forced = false;
    // The id equals the hash in the info reply, which is how the details find the switches of this
    // torrent.
    DownloadTask task = taskWithID("h1");
};

}  // namespace

TEST_F(QBDetailTest, ChangesSendTheirFormsThenReloadDetailsAndRefresh) {
    run(model->loadQBDetails(task));
    ASSERT_TRUE(model->qbDetails.get());
    EXPECT_EQ(model->qbDetails.get()->categories, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(model->qbDetails.get()->tags, (std::vector<std::string>{"x", "y"}));
    // Drops the requests of the first load, so the count of properties reads at the end covers the
    // five changes alone.
    qb.clearLog();

    // The file indexes go out in the order given, not sorted, joined by "|", which the form
    // encodes as %7C.
    EXPECT_TRUE(run(model->setFilePriority(6, {3, 0, 12}, task)));
    // Negative and zero limits are passed through as they are. The ratio is written as a decimal
    // even when whole, -2.0, while the two times are plain integers.
    EXPECT_TRUE(run(model->setShareLimits(task, -2, -1, 30)));
    EXPECT_TRUE(run(model->setShareLimits(task, 1.5, 2, 0)));
    // The action becomes the last part of the request path, which is why an unknown one has to be
    // refused before sending.
    EXPECT_TRUE(run(model->moveInQueue(task, "topPrio")));
    EXPECT_TRUE(run(model->changeTracker(task, "edit", "http://a", "http://b")));
    EXPECT_EQ(
        posts(),
        (std::vector<std::string>{
            "/api/v2/torrents/filePrio?hash=h1&id=3%7C0%7C12&priority=6",
            "/api/v2/torrents/setShareLimits?hashes=h1&ratioLimit=-2.0&seedingTimeLimit=-1&inactiveSeedingTimeLimit=30",
            "/api/v2/torrents/setShareLimits?hashes=h1&ratioLimit=1.5&seedingTimeLimit=2&inactiveSeedingTimeLimit=0",
            "/api/v2/torrents/topPrio?hashes=h1",
            "/api/v2/torrents/editTracker?hash=h1&origUrl=http%3A%2F%2Fa&newUrl=http%3A%2F%2Fb"}));
    EXPECT_EQ(model->noticeMessage.get(), text("任务设置已更新"));
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    EXPECT_EQ(qb.requestsFor("/api/v2/torrents/properties").size(), 5u);  // one details reload per change
    EXPECT_FALSE(model->busy.get());
}

TEST_F(QBDetailTest, RefusalsSendNothing) {
    // Action names are matched exactly, so a capital letter is enough for a refusal.
    EXPECT_FALSE(run(model->changeTracker(task, "Add", "udp://t", "")));  // never a removal by default
    EXPECT_EQ(model->errorMessage.get(), text("Tracker 操作无效"));
    EXPECT_FALSE(run(model->moveInQueue(task, "top")));
    EXPECT_EQ(model->errorMessage.get(), text("队列操作无效"));
    EXPECT_FALSE(model->busy.get());
    EXPECT_FALSE(run(model->setShareLimits(task, std::numeric_limits<double>::quiet_NaN(), 0, 0)));
    // This limit fits in 64 bits, but multiplied by 60 it would not: max / 59 * 60 is larger than
    // max. It is refused along with the NaN above.
    EXPECT_FALSE(run(model->setShareLimits(task, 1, std::numeric_limits<std::int64_t>::max() / 59, 0)));
    EXPECT_EQ(model->errorMessage.get(), text("分享限制无效"));
    run(model->renameTask(task, " \n "));
    EXPECT_EQ(model->errorMessage.get(), text("名称不能为空"));
    EXPECT_TRUE(posts().empty());

    // Trimming serves only the emptiness check. A name with other characters is sent as typed,
    // with its leading space as %20.
    run(model->renameTask(task, " new"));
    EXPECT_EQ(posts(), std::vector<std::string>{"/api/v2/torrents/rename?hash=h1&name=%20new"});
}

TEST_F(QBDetailTest, FlipOnlySwitchesAreSentOnlyWhenTheyDiffer) {
    // Set before the details load, because the model compares the wanted state with the details it
    // has loaded.
    sequential = true;
    run(model->loadQBDetails(task));
    // The fake's properties reply is an empty object, so this value has to come from seq_dl in the
    // info reply.
    ASSERT_TRUE(model->qbDetails.get()->properties.sequentialDownload);
    qb.clearLog();
    // The switch is already on, so the call reports success without sending a request that would
    // turn it off.
    EXPECT_TRUE(run(model->toggleQBOption(QBTaskToggle::sequentialDownload, true, task)));
    EXPECT_TRUE(posts().empty());
    EXPECT_TRUE(run(model->toggleQBOption(QBTaskToggle::sequentialDownload, false, task)));
    EXPECT_TRUE(run(model->toggleQBOption(QBTaskToggle::forceStart, true, task)));
    EXPECT_EQ(posts(), (std::vector<std::string>{"/api/v2/torrents/toggleSequentialDownload?hashes=h1",
                                                 "/api/v2/torrents/setForceStart?hashes=h1&value=true"}));
}

TEST_F(QBDetailTest, TransmissionSelectedMakesEveryQBittorrentOperationASilentNoOp) {
    FakeTransmission fake;
    // The values are, in order: id, kind, name, address, user name, password, group, hidden
    // address, default mark. The merged copy goes to the end of the list, where the next line
    // picks it up.
    model->mergeCloudConfigs({CloudDownloaderConfig{7, DownloaderKind::transmission, "tr", fake.url(), "", "", "default", false, false}});
    model->selectedServerID = model->servers->back().config.id;
    qb.clearLog();
    // Filled beforehand so that the check below proves that loading clears details left from a
    // qBittorrent task.
    model->qbDetails = QBTaskDetails();
    EXPECT_FALSE(run(model->qbRename(task, "x")));
    EXPECT_FALSE(run(model->setFilePriority(1, {0}, task)));
    // "top" is refused with a message when qBittorrent is selected. The missing message here shows
    // that the kind of downloader is checked before the action.
    EXPECT_FALSE(run(model->moveInQueue(task, "top")));
    EXPECT_EQ(run(model->exportTorrent(task)), std::nullopt);
    run(model->loadQBDetails(task));
    EXPECT_EQ(model->qbDetails.get(), std::nullopt);
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    EXPECT_EQ(qb.requestCount(), 0u);
    EXPECT_EQ(fake.server.requestCount(), 0u);
}

// --- Cloud copies ------------------------------------------------------------------------------

// The copy the model selects is refreshed at once: its address is a closed loopback port, which
// refuses at once, where a name went to the machine's resolver (20 s with one that never answers).
TEST_F(ModelTest, CloudCopiesAreBackedUpListedMergedAndDeleted) {
    makeModel();
    // Replaces the empty listing installed by the fixture. The entries vary the case of the kind,
    // carry an id of 0 and leave a group empty, to show what is normalised and what is dropped.
    portal.on("/api/portal/downloader-configs", [](const LoopbackRequest&) {
        return FakePortal::json(
            200,
            R"({"ok":true,"configs":[{"id":1,"kind":"QBittorrent","name":"qB","url":"http://127.0.0.1:9","password":"p1"},
            {"id":0,"kind":"qbittorrent","name":"bad","url":"http://x"},{"id":2,"kind":"TRANSMISSION","name":"tr","url":"http://t/","group":""}]})");
    });
    // Opening the cloud list also backs up the local downloaders. There are none yet, hence the
    // empty servers array.
    run(model->loadCloudConfigs());
    EXPECT_TRUE(model->showCloudManager.get());
    EXPECT_FALSE(model->cloudLoading.get());
    EXPECT_EQ(JSON::parse(portal.requestsFor("/api/portal/downloader-configs/backup").back().body), JSON::parse(R"({"servers":[]})"));
    // Three entries were listed, but the one with id 0 is dropped.
    ASSERT_EQ(model->cloudConfigs->size(), 2u);
    EXPECT_EQ(model->cloudConfigs->at(0).kind, DownloaderKind::qbittorrent);
    EXPECT_EQ(model->cloudConfigs->at(1).group, "default");

    run(model->downloadSelectedCloudConfigs());
    EXPECT_EQ(model->errorMessage.get(), text("请选择要下载的云端配置"));
    portal.on("/api/portal/downloader-configs/download", [](const LoopbackRequest&) {
        return FakePortal::json(
            200,
            R"({"ok":true,"servers":[{"id":1,"kind":"qbittorrent","name":"qB","url":"http://127.0.0.1:9/","password":"p1","isDefault":false},
            {"id":2,"kind":"transmission","name":"tr","url":"ftp://t","password":"p2"}]})");
    });
    model->cloudSelectedIDs = std::set<std::int64_t>{1, 2, 3};
    run(model->downloadSelectedCloudConfigs());
    EXPECT_EQ(model->noticeMessage.get(), text("已下载 3 个下载器配置"));
    ASSERT_EQ(model->servers->size(), 1u);  // the ftp address is skipped
    // Taken as a copy, since the next download changes the server list and the id is still needed
    // for comparison.
    const DownloaderConfig merged = model->servers->front().config;
    EXPECT_EQ(merged.url, "http://127.0.0.1:9");
    EXPECT_TRUE(merged.isDefault);  // the only one becomes default
    EXPECT_EQ(model->selectedServerID.get(), merged.id);
    EXPECT_EQ(model->passwords.at(merged.id), "p1");
    // The password is kept under the configuration's id both in the model's map and in the
    // keychain, so the two must change together.
    EXPECT_EQ(SecureTextStore{"com.varnu.ios.downloaders"}.read(merged.id), text("p1"));
    EXPECT_FALSE(model->showCloudManager.get());
    EXPECT_TRUE(model->cloudSelectedIDs->empty());

    // The same copy again keeps the id, position and default mark and takes the new password.
    portal.on("/api/portal/downloader-configs/download", [](const LoopbackRequest&) {
        return FakePortal::json(
            200,
            R"({"ok":true,"servers":[{"id":1,"kind":"qbittorrent","name":"qB","url":"http://127.0.0.1:9","password":"p9","username":"n"}]})");
    });
    // The selection was emptied by the finished download, so it has to be set again.
    model->cloudSelectedIDs = std::set<std::int64_t>{1};
    run(model->downloadSelectedCloudConfigs());
    ASSERT_EQ(model->servers->size(), 1u);
    // The entry is recognised as the same downloader although it now has a user name that the
    // first copy lacked.
    EXPECT_EQ(model->servers->front().config.id, merged.id);
    EXPECT_EQ(model->servers->front().config.username, "n");
    EXPECT_TRUE(model->servers->front().config.isDefault);
    EXPECT_EQ(model->passwords.at(merged.id), "p9");

    portal.on("/api/portal/downloader-configs/delete", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    model->cloudSelectedIDs = std::set<std::int64_t>{1};
    run(model->deleteSelectedCloudConfigs());
    EXPECT_EQ(JSON::parse(portal.requestsFor("/api/portal/downloader-configs/delete").back().body), JSON::parse(R"({"ids":[1]})"));
    // The portal's listing handler still returns both copies, so the shorter list comes from
    // removing the deleted id locally, not from listing again.
    ASSERT_EQ(model->cloudConfigs->size(), 1u);
    EXPECT_EQ(model->cloudConfigs->at(0).id, 2);
    EXPECT_EQ(model->noticeMessage.get(), text("已删除 1 个云端配置"));
    // Fails because the deletion before it cleared the selection.
    run(model->deleteSelectedCloudConfigs());
    EXPECT_EQ(model->errorMessage.get(), text("请选择要删除的云端配置"));

    // A listing that fails shows the portal's message and keeps the last list.
    portal.on("/api/portal/downloader-configs", [](const LoopbackRequest&) { return FakePortal::failure(500, "云端暂不可用"); });
    run(model->loadCloudConfigs());
    EXPECT_EQ(model->errorMessage.get(), text("云端暂不可用"));
    EXPECT_EQ(model->cloudConfigs->size(), 1u);
    // Every backup went to the portal's origin with the passwords, as the feature asks.
    EXPECT_EQ(JSON::parse(portal.requestsFor("/api/portal/downloader-configs/backup").back().body)["servers"][0]["password"], "p9");
}

// Both copies claim the default mark, but at most one downloader may hold it, so the first merged
// keeps it and is also selected. An empty group becomes "default".
TEST_F(ModelTest, MergingTwoNewDefaultCopiesIntoAnEmptyListMarksOnlyTheFirst) {
    makeModel();
    model->mergeCloudConfigs({CloudDownloaderConfig{1, DownloaderKind::qbittorrent, "a", "http://a", "", "", "", false, true},
                              CloudDownloaderConfig{2, DownloaderKind::qbittorrent, "b", "http://b", "", "", "g", true, true}});
    ASSERT_EQ(model->servers->size(), 2u);
    EXPECT_TRUE(model->servers->at(0).config.isDefault);
    EXPECT_FALSE(model->servers->at(1).config.isDefault);
    EXPECT_EQ(model->servers->at(0).config.group, "default");
    EXPECT_TRUE(model->servers->at(1).config.hideURL);
    EXPECT_EQ(model->selectedServerID.get(), model->servers->at(0).config.id);
}

// A copy whose address carries a user part is kept without it: its name and password fill the
// fields the copy left empty, and fields it has win.
TEST_F(ModelTest, ACopyWhoseAddressCarriesCredentialsIsMergedWithoutThem) {
    makeModel();
    // The first copy has empty name and password fields, so admin and cl0ud are taken from its
    // address. The second has n and p of its own, so x and y are discarded along with the user
    // part.
    model->mergeCloudConfigs(
        {CloudDownloaderConfig{1, DownloaderKind::qbittorrent, "a", "http://admin:cl0ud@a:8080/", "", "", "", false,
                               true},
         CloudDownloaderConfig{2, DownloaderKind::transmission, "b", "http://x:y@b", "n", "p", "", false, false}});
    ASSERT_EQ(model->servers->size(), 2u);
    const DownloaderConfig a = model->servers->at(0).config;
    const DownloaderConfig b = model->servers->at(1).config;
    EXPECT_EQ(a.url, "http://a:8080");
    EXPECT_EQ(a.username, "admin");
    EXPECT_EQ(model->passwords.at(a.id), "cl0ud");
    EXPECT_EQ(b.url, "http://b");
    EXPECT_EQ(b.username, "n");
    EXPECT_EQ(model->passwords.at(b.id), "p");
}

}  // namespace downloader_model_list_tests

}  // namespace downloader_model_list_tests
