// DownloaderModel against a scriptable Transmission server: creation, the downloader list and
// where passwords live, refreshes with their samples and current-only results, the 3-second loop
// on the injected clock, task actions, the batch edit and the batch deletion with its
// cross-seed rule.
#include "tests/VarnuIOS/downloaders/DownloaderModelTestSupport.h"

#include <fstream>
#include <sstream>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/TextCompare.h"

namespace downloader_model_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using platform::JSON;

namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> text(const char* value) { return std::string(value); }

}  // namespace

TEST_F(ModelTest, CreationSelectsTheDefaultDownloaderAndRefreshesItOnce) {
    FakeTransmission first, second;
    auto a = downloaderConfig(DownloaderKind::transmission, first.url(), "u", "A");
    auto b = downloaderConfig(DownloaderKind::transmission, second.url(), "u", "B");
    b.isDefault = true;
    storeConfigs({{a, "pa"}, {b, "pb"}});
    makeModel();
    EXPECT_EQ(model->selectedServerID.get(), "B");
    EXPECT_EQ(model->passwords, (std::map<std::string, std::string>{{"A", "pa"}, {"B", "pb"}}));
    ASSERT_TRUE(executor.runUntil([&] { return model->servers->at(1).connected; }));
    executor.runUntilIdle();
    EXPECT_FALSE(model->servers->at(0).connected);
    EXPECT_EQ(first.server.requestCount(), 0u);
    EXPECT_EQ(model->speedHistory->size(), 1u);
    EXPECT_FALSE(model->busy.get());
}

TEST_F(ModelTest, AddingDownloadersKeepsPasswordsInTheKeychainOnly) {
    FakeTransmission fake;
    makeModel();
    EXPECT_FALSE(run(model->addServer(DownloaderKind::transmission, "NAS", "ftp://x", "", "", "", false)));
    EXPECT_EQ(model->errorMessage.get(), text("请输入包含 http:// 或 https:// 的下载器地址"));
    EXPECT_FALSE(run(model->addServer(DownloaderKind::transmission, "  \n", fake.url(), "", "", "", false)));
    EXPECT_EQ(model->errorMessage.get(), text("请输入服务器名称"));
    EXPECT_TRUE(model->servers->empty());

    EXPECT_TRUE(run(model->addServer(DownloaderKind::transmission, " NAS ", "  " + fake.url() + "/?x#y ", " admin ", " s3cret pw ", "   ", true)));
    ASSERT_EQ(model->servers->size(), 1u);
    const DownloaderConfig first = model->servers->front().config;
    EXPECT_EQ(first.name, "NAS");
    EXPECT_EQ(first.url, fake.url());
    EXPECT_EQ(first.username, "admin");
    EXPECT_EQ(first.group, "default");
    EXPECT_TRUE(first.isDefault);
    EXPECT_EQ(model->selectedServerID.get(), first.id);
    EXPECT_EQ(model->noticeMessage.get(), text("已添加 NAS，正在连接"));
    EXPECT_TRUE(model->servers->front().connected);

    EXPECT_TRUE(run(model->addServer(DownloaderKind::qbittorrent, "qB", "http://127.0.0.1:1", "", "pw2", " a ", false)));
    const DownloaderConfig second = model->servers->at(1).config;
    EXPECT_FALSE(second.isDefault);
    EXPECT_EQ(second.group, " a ");
    EXPECT_EQ(model->selectedServerID.get(), second.id);
    EXPECT_FALSE(model->busy.get());

    // The settings hold the list without any password; the keychain holds each under its id.
    ASSERT_TRUE(defaults->synchronize());
    const std::string stored = fileText(defaults->file());
    EXPECT_NE(stored.find("varnu.downloader.configs"), std::string::npos);
    const platform::Data listData = defaults->dataForKey("varnu.downloader.configs").value_or(platform::Data());
    auto list = DownloaderStore::decode(listData);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<DownloaderConfig>{first, second}));
    const std::string decodedList(listData.begin(), listData.end());
    EXPECT_EQ(decodedList.find("s3cret"), std::string::npos);
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    SecureTextStore secure{"com.varnu.ios.downloaders"};
    EXPECT_EQ(secure.read(first.id), text(" s3cret pw "));
    EXPECT_EQ(secure.read(second.id), text("pw2"));

    // Each add was backed up to the portal, its password with it, and to the portal alone.
    auto backups = portal.requestsFor("/api/portal/downloader-configs/backup");
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(JSON::parse(backups[0].body)["servers"][0]["password"], " s3cret pw ");
    EXPECT_EQ(JSON::parse(backups[0].body)["servers"][0]["kind"], "TRANSMISSION");
    for (const auto& request : fake.server.requests()) EXPECT_EQ(request.body.find("s3cret"), std::string::npos);

    // Removing the selected one selects the first remaining and drops its keychain item.
    model->deleteServer(model->servers->at(1));
    EXPECT_EQ(model->selectedServerID.get(), first.id);
    EXPECT_EQ(secure.read(second.id), std::nullopt);
    EXPECT_EQ(model->passwords.count(second.id), 0u);
    makeModel();  // a later launch sees what was stored, and refreshes it
    EXPECT_EQ(model->servers->size(), 1u);
    EXPECT_EQ(model->passwords.at(first.id), " s3cret pw ");
    ASSERT_TRUE(executor.runUntil([&] { return model->servers->front().connected && !model->busy.get(); }));
}

// An address typed with a user part ("http://admin:secret@nas:9091") is stored and shown without
// it: its texts stand in for the fields left empty, the password going to the keychain, and the
// daemon is still asked with them; fields the member filled in win over it. A list an earlier
// version stored with such an address is stored again without it when the model is made.
TEST_F(ModelTest, AnAddressCarryingCredentialsIsStoredWithoutThem) {
    FakeTransmission fake;
    // What the settings hold of the list (the file keeps its bytes encoded) and the file itself.
    auto stored = [&] {
        EXPECT_TRUE(defaults->synchronize());
        const platform::Data data = defaults->dataForKey("varnu.downloader.configs").value_or(platform::Data());
        return std::string(data.begin(), data.end()) + fileText(defaults->file());
    };
    const std::string hostAndPort = fake.url().substr(std::string_view("http://").size());
    makeModel();
    ASSERT_TRUE(run(model->addServer(DownloaderKind::transmission, "NAS",
                                     "http://admin:s3cret%40x@" + hostAndPort + "/", "", "", "", false)));
    ASSERT_TRUE(run(model->addServer(DownloaderKind::qbittorrent, "qB", "http://other:zz9top@127.0.0.1:1", " u ", "pw2",
                                     "", false)));
    ASSERT_EQ(model->servers->size(), 2u);
    const DownloaderConfig first = model->servers->at(0).config;
    const DownloaderConfig second = model->servers->at(1).config;
    EXPECT_EQ(first.url, fake.url());
    EXPECT_EQ(first.username, "admin");
    EXPECT_EQ(second.url, "http://127.0.0.1:1");
    EXPECT_EQ(second.username, "u");
    SecureTextStore secure{"com.varnu.ios.downloaders"};
    EXPECT_EQ(secure.read(first.id), text("s3cret@x"));
    EXPECT_EQ(secure.read(second.id), text("pw2"));
    for (const char* secret : {"s3cret", "zz9top"}) EXPECT_EQ(stored().find(secret), std::string::npos) << secret;
    const auto calls = fake.server.requests();
    ASSERT_FALSE(calls.empty());
    for (const auto& request : calls) EXPECT_EQ(request.header("Authorization"), text("Basic YWRtaW46czNjcmV0QHg="));

    // A list stored with an address that holds its user part, as an earlier version kept it.
    fake.server.clearLog();
    storeConfigs(
        {{downloaderConfig(DownloaderKind::transmission, "http://admin:l3gacy@" + hostAndPort, "", "OLD"), ""}});
    ASSERT_NE(stored().find("l3gacy"), std::string::npos);
    makeModel();
    ASSERT_EQ(model->servers->size(), 1u);
    EXPECT_EQ(model->servers->front().config.url, fake.url());
    EXPECT_EQ(model->servers->front().config.username, "admin");
    EXPECT_EQ(model->passwords.at("OLD"), "l3gacy");
    EXPECT_EQ(secure.read("OLD"), text("l3gacy"));
    EXPECT_EQ(stored().find("l3gacy"), std::string::npos);
    ASSERT_TRUE(executor.runUntil([&] { return model->servers->front().connected && !model->busy.get(); }));
    for (const auto& request : fake.server.requests())
        EXPECT_EQ(request.header("Authorization"), text("Basic YWRtaW46bDNnYWN5"));
}

TEST_F(ModelTest, AnAddWhoseListCannotBeStoredIsUndoneWithItsKeychainItem) {
    FakeTransmission fake;
    makeModel();
    const auto blocked = scratch.path() / "not-a-directory";
    std::ofstream(blocked) << "x";
    platform::Keychain::setShared(std::make_shared<platform::Keychain>(blocked));
    EXPECT_FALSE(run(model->addServer(DownloaderKind::transmission, "NAS", fake.url(), "", "pw", "", false)));
    EXPECT_TRUE(model->servers->empty());
    EXPECT_TRUE(model->passwords.empty());
    EXPECT_EQ(model->selectedServerID.get(), "");
    ASSERT_TRUE(model->errorMessage.get());
    EXPECT_EQ(model->errorMessage.get()->rfind("钥匙串操作失败（OSStatus ", 0), 0u) << *model->errorMessage.get();
    EXPECT_EQ(fake.server.requestCount(), 0u);
    EXPECT_TRUE(portal.requestsFor("/api/portal/downloader-configs/backup").empty());
}

TEST_F(ModelTest, RefreshesKeepTheLastGoodStateAndBoundedSamples) {
    FakeTransmission fake;
    fake.setTorrents(JSON::array({torrent(1, "a", 4)}));
    fake.setSpeeds(300, 100);
    makeModelWith(fake);
    for (int i = 0; i < 30; ++i) run(model->refreshSelectedServer());
    EXPECT_EQ(model->servers->front().analytics.speedSamples.size(), 24u);
    EXPECT_EQ(model->speedHistory->size(), 31u);
    EXPECT_EQ(model->speedHistory->back().download, 300);

    fake.setFailing(true);
    run(model->refreshSelectedServer());
    const DownloaderServer& failed = model->servers->front();
    EXPECT_FALSE(failed.connected);
    EXPECT_EQ(failed.error, "Transmission 请求失败");
    EXPECT_EQ(failed.tasks.size(), 1u);  // the last good list stays
    EXPECT_EQ(model->errorMessage.get(), text("NAS Transmission：Transmission 请求失败"));
    EXPECT_EQ(model->speedHistory->size(), 31u);  // no sample for a failure
    EXPECT_FALSE(model->busy.get());

    // A pass of every downloader still samples the selected one (its last good rates).
    run(model->refreshAll());
    EXPECT_EQ(model->speedHistory->size(), 32u);
    EXPECT_EQ(model->speedHistory->back().download, 300);
    fake.setFailing(false);
    for (int i = 0; i < 100; ++i) run(model->refreshAll());
    EXPECT_EQ(model->speedHistory->size(), 120u);
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
}

// A refresh of hundreds of tasks has their titles' collation keys made ahead, a slice at a time
// between the executor's other jobs: the name order is the locale's, ignoring case and accents
// (equal titles by id), with keys made ahead, while they are still being made, and for titles
// that a later refresh brings.
TEST_F(ModelTest, TheNameOrderOfManyTasksIsTheLocalesWhetherItsKeysWereMadeAheadOrNot) {
    FakeTransmission fake;
    const auto titles = [](int round) {
        JSON list = JSON::array();
        const char* stems[] = {"Älpler", "alpha", "Zebra", "édition", "Beta", "数据", "alpha"};
        for (int i = 0; i < 700; ++i)
            list.push_back(
                torrent(i + 1, std::string(stems[(i * 5 + round) % 7]) + " " + std::to_string((i * 37) % 101), 4));
        return list;
    };
    const auto inOrder = [&](const std::vector<DownloadTask>& visible) {
        for (std::size_t i = 1; i < visible.size(); ++i) {
            const int order = static_cast<int>(
                platform::localizedCaseInsensitiveCompare(visible[i - 1].title, visible[i].title));
            if (order > 0 || (order == 0 && !(visible[i - 1].id < visible[i].id))) return false;
        }
        return visible.size() == 700;
    };
    fake.setTorrents(titles(0));
    makeModelWith(fake);
    model->sort = DownloadSort::name;
    const std::string id = model->servers->front().config.id;
    // Asked at once, before the executor made any key ahead.
    run(model->refreshSelectedServer());
    EXPECT_TRUE(inOrder(model->visibleTasks(id)));
    executor.runUntilIdle();
    EXPECT_TRUE(inOrder(model->visibleTasks(id)));
    // New titles: asked while their keys are being made, then once they all are.
    fake.setTorrents(titles(3));
    run(model->refreshSelectedServer());
    EXPECT_TRUE(inOrder(model->visibleTasks(id)));
    executor.runUntilIdle();
    model->sortReversed = true;
    auto reversed = model->visibleTasks(id);
    ASSERT_EQ(reversed.size(), 700u);
    EXPECT_GE(static_cast<int>(
                  platform::localizedCaseInsensitiveCompare(reversed.front().title, reversed.back().title)),
              0);
}

TEST_F(ModelTest, OnlyTheSelectedDownloadersFailureReachesTheErrorLine) {
    FakeTransmission selected, other;
    auto a = downloaderConfig(DownloaderKind::transmission, other.url(), "u", "A");
    auto b = downloaderConfig(DownloaderKind::transmission, selected.url(), "u", "B");
    b.isDefault = true;
    storeConfigs({{a, ""}, {b, ""}});
    makeModel();
    executor.runUntil([&] { return model->servers->at(1).connected; });
    other.setFailing(true);
    run(model->refreshAll());
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    EXPECT_EQ(model->servers->at(0).error, "Transmission 请求失败");
    EXPECT_TRUE(model->servers->at(1).connected);
}

// A refresh of every downloader asks them all at once and stores each as it answers: one that
// holds its answer back holds no other's list; the pass (and `refreshing`) ends with the last
// answer. No refresh holds `busy`: the adds and actions stay free while one waits.
TEST_F(ModelTest, ARefreshOfEveryDownloaderStoresEachAsItAnswers) {
    FakeTransmission slow, quick;
    quick.setTorrents(JSON::array({torrent(1, "quick", 4)}));
    auto a = downloaderConfig(DownloaderKind::transmission, slow.url(), "u", "A");
    auto b = downloaderConfig(DownloaderKind::transmission, quick.url(), "u", "B");
    b.isDefault = true;
    storeConfigs({{a, ""}, {b, ""}});
    makeModel();
    ASSERT_TRUE(executor.runUntil([&] { return model->servers->at(1).connected && !model->busy.get(); }));
    slow.hold();
    auto pass = platform::spawn(executor, model->refreshAll());
    // A failed assertion lets the held answer go and the pass end before the servers go.
    struct Ending {
        FakeTransmission& slow;
        platform::TaskHandle<void>& pass;
        platform::MainExecutor& executor;
        ~Ending() {
            slow.release();
            executor.runUntil([&] { return pass.isFinished(); });
        }
    } ending{slow, pass, executor};
    ASSERT_TRUE(executor.runUntil(
        [&] { return slow.waiting() == 1 && model->servers->at(1).analytics.speedSamples.size() == 2; }));
    EXPECT_EQ(model->servers->at(1).tasks.at(0).title, "quick");
    EXPECT_FALSE(model->servers->at(0).connected);
    EXPECT_TRUE(model->refreshing.get());
    EXPECT_FALSE(model->busy.get());
    slow.release();
    ASSERT_TRUE(executor.runUntil([&] { return pass.isFinished(); }));
    EXPECT_TRUE(model->servers->at(0).connected);
    EXPECT_FALSE(model->refreshing.get());
    EXPECT_FALSE(model->busy.get());
}

TEST_F(ModelTest, ALateRefreshNeverOverwritesANewerStateOrAnotherDownloader) {
    FakeTransmission fake;
    fake.setTorrents(JSON::array({torrent(1, "old", 4)}));
    makeModelWith(fake);

    // A refresh that answers late is dropped when a newer one has been stored meanwhile.
    fake.hold();
    auto slow = platform::spawn(executor, model->refreshSelectedServer());
    ASSERT_TRUE(eventually([&] { return fake.waiting() == 1; }, 10s, [&] { executor.runUntilIdle(); }));
    fake.setTorrents(JSON::array({torrent(1, "new", 4)}));
    fake.release();
    run(model->refreshSelectedServer());
    ASSERT_TRUE(executor.runUntil([&] { return slow.isFinished(); }));
    EXPECT_EQ(model->servers->front().tasks.at(0).title, "new");

    // One whose downloader was replaced by a cloud copy (same kind, name and address) or removed
    // while it ran stores nothing.
    fake.hold();
    auto replaced = platform::spawn(executor, model->refreshSelectedServer());
    ASSERT_TRUE(eventually([&] { return fake.waiting() == 1; }, 10s, [&] { executor.runUntilIdle(); }));
    CloudDownloaderConfig copy;
    copy.id = 5;
    copy.kind = DownloaderKind::transmission;
    copy.name = model->servers->front().config.name;
    copy.url = fake.url();
    copy.username = "changed";
    model->mergeCloudConfigs({copy});
    fake.release();
    ASSERT_TRUE(executor.runUntil([&] { return replaced.isFinished(); }));
    EXPECT_FALSE(model->servers->front().connected);
    EXPECT_EQ(model->servers->front().config.username, "changed");
    EXPECT_TRUE(model->servers->front().tasks.empty());

    fake.hold();
    auto removed = platform::spawn(executor, model->refreshSelectedServer());
    ASSERT_TRUE(eventually([&] { return fake.waiting() == 1; }, 10s, [&] { executor.runUntilIdle(); }));
    model->deleteServer(model->servers->front());
    FakeTransmission other;
    ASSERT_TRUE(run(model->addServer(DownloaderKind::transmission, "other", other.url(), "", "", "", false)));
    fake.release();
    ASSERT_TRUE(executor.runUntil([&] { return removed.isFinished(); }));
    ASSERT_EQ(model->servers->size(), 1u);
    EXPECT_EQ(model->servers->front().config.name, "other");
    EXPECT_TRUE(model->servers->front().tasks.empty());
    EXPECT_FALSE(model->busy.get());
}

TEST_F(ModelTest, TheRefreshLoopRunsEveryThreeSecondsOfTheInjectedClockUntilCancelled) {
    FakeTransmission fake;
    makeModelWith(fake);
    const auto passes = [&] { return fake.calls("session-get").size(); };
    const std::size_t before = passes();
    auto loop = platform::spawn(executor, model->refreshLoop());
    ASSERT_TRUE(executor.runUntil([&] { return passes() == before + 1 && clock.pendingTimerCount() == 1; }));
    clock.advance(2900ms);
    EXPECT_TRUE(stillTrueAfter([&] { return passes() == before + 1; }, 50ms, [&] { executor.runUntilIdle(); }));
    clock.advance(100ms);
    ASSERT_TRUE(executor.runUntil([&] { return passes() == before + 2 && clock.pendingTimerCount() == 1; }));
    clock.advance(3s);
    ASSERT_TRUE(executor.runUntil([&] { return passes() == before + 3 && clock.pendingTimerCount() == 1; }));
    loop.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return loop.isFinished(); }));
    clock.advance(10s);
    executor.runUntilIdle();
    EXPECT_EQ(passes(), before + 3);
    EXPECT_EQ(model->speedHistory->size(), 4u);

    // Without a selected downloader the loop ends at once.
    model->selectedServerID = std::string();
    run(model->refreshLoop());
    EXPECT_EQ(passes(), before + 3);
}

// A downloader's task list refreshes its own downloader while the pane's loop goes on with the
// others beside it: the listed one is asked once a pause (not by both loops) and its speed sampled
// once, the other still followed.
TEST_F(ModelTest, ThePanesLoopLeavesTheListedDownloaderToItsListsOwnLoop) {
    FakeTransmission listed;
    makeModelWith(listed);
    const std::string id = model->selectedServerID.get();
    FakeTransmission beside;
    ASSERT_TRUE(run(model->addServer(DownloaderKind::transmission, "beside", beside.url(), "", "", "", false)));
    model->selectedServerID = id;
    const auto asked = [](FakeTransmission& fake) { return fake.calls("session-get").size(); };
    std::size_t listedBefore = asked(listed), besideBefore = asked(beside);
    auto list = platform::spawn(executor, model->refreshServerLoop(id));
    auto pane = platform::spawn(executor, model->refreshLoop(id));
    ASSERT_TRUE(executor.runUntil([&] {
        return asked(listed) == listedBefore + 1 && asked(beside) == besideBefore + 1 && clock.pendingTimerCount() == 2;
    }));
    for (int pass = 0; pass < 2; ++pass) {
        listedBefore = asked(listed);
        besideBefore = asked(beside);
        const std::size_t samples = model->speedHistory->size();
        clock.advance(3s);
        ASSERT_TRUE(executor.runUntil([&] {
            return asked(listed) > listedBefore && asked(beside) > besideBefore && clock.pendingTimerCount() == 2;
        })) << pass;
        EXPECT_EQ(asked(listed), listedBefore + 1) << pass;
        EXPECT_EQ(asked(beside), besideBefore + 1) << pass;
        EXPECT_EQ(model->speedHistory->size(), samples + 1) << pass;
    }
    list.cancel();
    pane.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return list.isFinished() && pane.isFinished(); }));
}

TEST_F(ModelTest, TheLoopsSayADownloaderThatStaysAwayOnceAndANewFailureAgain) {
    FakeTransmission fake;
    fake.setTorrents(JSON::array({torrent(1, "a", 4)}));
    makeModelWith(fake);
    const std::string id = model->selectedServerID.get();
    const auto passes = [&] { return fake.calls("session-get").size(); };
    for (const bool listLoop : {false, true}) {
        auto loop = platform::spawn(executor, listLoop ? model->refreshServerLoop(id) : model->refreshLoop());
        ASSERT_TRUE(executor.runUntil([&] { return clock.pendingTimerCount() == 1; }));
        // Each step: what the downloader does before the pass, and what the error line then says.
        struct Step {
            bool failing;
            std::optional<std::string> said;
        };
        const std::vector<Step> steps = {
            {true, text("NAS Transmission：Transmission 请求失败")},  // away: said
            {true, std::nullopt},                                     // still away: not said again
            {true, std::nullopt},
            {false, std::nullopt},                                    // back
            {true, text("NAS Transmission：Transmission 请求失败")},  // away anew: said
        };
        for (std::size_t i = 0; i < steps.size(); ++i) {
            fake.setFailing(steps[i].failing);
            model->errorMessage = std::nullopt;  // the member put the alert away
            const std::size_t before = passes();
            clock.advance(3s);
            ASSERT_TRUE(executor.runUntil([&] { return passes() > before && clock.pendingTimerCount() == 1; }));
            EXPECT_EQ(model->errorMessage.get(), steps[i].said) << listLoop << " step " << i;
            EXPECT_EQ(model->servers->front().connected, !steps[i].failing) << listLoop << " step " << i;
            EXPECT_EQ(model->servers->front().tasks.size(), 1u);  // the last good list stays
        }
        // The member's own refresh says it however often it repeats.
        model->errorMessage = std::nullopt;
        run(model->refreshSelectedServerByHand());
        EXPECT_EQ(model->errorMessage.get(), text("NAS Transmission：Transmission 请求失败"));
        loop.cancel();
        ASSERT_TRUE(executor.runUntil([&] { return loop.isFinished(); }));
        fake.setFailing(false);
        run(model->refreshSelectedServer());
    }
}

TEST_F(ModelTest, AnOperationsFailureStaysThroughTheLoopsLaterPassesUntilTheMemberPutsItAway) {
    FakeTransmission fake;
    fake.setTorrents(JSON::array({torrent(1, "seeding", 6)}));
    makeModelWith(fake);
    const std::string id = model->selectedServerID.get();
    const auto passes = [&] { return fake.calls("session-get").size(); };
    for (const bool listLoop : {false, true}) {
        auto loop = platform::spawn(executor, listLoop ? model->refreshServerLoop(id) : model->refreshLoop());
        ASSERT_TRUE(executor.runUntil([&] { return clock.pendingTimerCount() == 1; }));
        // The member deletes the one task, which seeds: nothing is removed, and the screen says so.
        run(model->deleteTasks(std::vector<std::string>{"1"}, TaskDeleteOptions{}));
        ASSERT_EQ(model->errorMessage.get(), text("未选择需要删除的任务"));
        for (int pass = 0; pass < 2; ++pass) {
            const std::size_t before = passes();
            clock.advance(3s);
            ASSERT_TRUE(executor.runUntil([&] { return passes() > before && clock.pendingTimerCount() == 1; }));
            EXPECT_EQ(model->errorMessage.get(), text("未选择需要删除的任务")) << listLoop << " pass " << pass;
        }
        EXPECT_EQ(fake.calls("torrent-remove").size(), 0u);
        // A refresh the member asks for starts afresh.
        run(model->refreshSelectedServerByHand());
        EXPECT_EQ(model->errorMessage.get(), std::nullopt) << listLoop;
        loop.cancel();
        ASSERT_TRUE(executor.runUntil([&] { return loop.isFinished(); }));
    }
}

// The loops start again whenever their screen comes back (the page reloaded or shown again, the
// task list closed): a failure shown before, not yet put away, stays on the error line; a failure of
// their first refresh is said all the same.
TEST_F(ModelTest, ALoopStartedAgainLeavesTheFailureShownBeforeIt) {
    FakeTransmission fake;
    fake.setTorrents(JSON::array({torrent(1, "seeding", 6)}));
    makeModelWith(fake);
    const std::string id = model->selectedServerID.get();
    const auto passes = [&] { return fake.calls("session-get").size(); };
    for (const bool listLoop : {false, true}) {
        run(model->deleteTasks(std::vector<std::string>{"1"}, TaskDeleteOptions{}));
        ASSERT_EQ(model->errorMessage.get(), text("未选择需要删除的任务"));
        for (const bool failing : {false, true}) {
            fake.setFailing(failing);
            const std::size_t before = passes();
            auto loop = platform::spawn(executor, listLoop ? model->refreshServerLoop(id) : model->refreshLoop());
            ASSERT_TRUE(executor.runUntil([&] { return passes() > before && clock.pendingTimerCount() == 1; }));
            EXPECT_EQ(model->errorMessage.get(),
                      text(failing ? "NAS Transmission：Transmission 请求失败" : "未选择需要删除的任务"))
                << listLoop << " " << failing;
            EXPECT_FALSE(model->refreshing.get());
            loop.cancel();
            ASSERT_TRUE(executor.runUntil([&] { return loop.isFinished(); }));
        }
        fake.setFailing(false);
        run(model->refreshSelectedServer());
        EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    }
}

// A failure of what was asked of a downloader names it, as its refreshes' failures do; a refusal
// before anything was asked of it stands alone.
TEST_F(ModelTest, AnOperationsFailureNamesTheDownloaderThatRefused) {
    FakeTransmission fake;
    fake.setTorrents(JSON::array({torrent(1, "a", 4), torrent(2, "b", 4)}));
    makeModelWith(fake);
    DownloaderTaskEdit tags;
    tags.kind = DownloaderTaskEditKind::tags;
    tags.tags = {"x"};
    DownloaderTaskEdit noPath;  // a move to an empty path
    struct Case {
        const char* what;
        const char* failingMethod;
        std::function<platform::Task<void>()> start;
        std::string said;
    };
    const auto edit = [&](DownloaderTaskEdit change) {
        return [this, change]() -> platform::Task<void> {
            model->selectedTaskIDs = std::set<std::string>{"1", "2"};
            co_await model->applyEdit(change);
        };
    };
    const std::vector<Case> cases = {
        {"pause", "torrent-stop",
         [this] { return model->perform(DownloaderTaskAction::pause, std::vector<std::string>{"1"}); },
         "NAS Transmission：Transmission 请求失败"},
        {"start", "torrent-start",
         [this] { return model->perform(DownloaderTaskAction::start, std::vector<std::string>{"2"}); },
         "NAS Transmission：Transmission 请求失败"},
        {"edit", "torrent-set", edit(tags), "NAS Transmission：Transmission 请求失败"},
        {"nothing chosen", "torrent-stop",
         [this] {
             model->selectedTaskIDs = std::set<std::string>();
             return model->perform(DownloaderTaskAction::pause);
         },
         "没有选中的任务"},
        {"empty path", "torrent-set-location", edit(noPath), "保存路径不能为空"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.failMethod(c.failingMethod);
        model->errorMessage = std::nullopt;
        run(c.start());
        EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>(c.said));
        EXPECT_FALSE(model->busy.get());
        fake.failMethod("");
    }
}

TEST_F(ModelTest, TaskActionsReportAndNeverLeaveTheBusyFlagUp) {
    FakeTransmission fake;
    fake.setTorrents(JSON::array({torrent(1, "a", 4), torrent(2, "b", 4)}));
    makeModelWith(fake);
    run(model->perform(DownloaderTaskAction::pause));
    EXPECT_EQ(model->errorMessage.get(), text("没有选中的任务"));
    EXPECT_FALSE(model->busy.get());

    model->toggleSelection("1");
    model->toggleSelection("2");
    model->toggleSelection("2");
    EXPECT_EQ(model->selectedTaskIDs.get(), std::set<std::string>{"1"});
    run(model->perform(DownloaderTaskAction::remove, std::nullopt, true));
    EXPECT_EQ(fake.calls("torrent-remove").back()["arguments"], JSON::parse(R"({"ids":[1],"delete-local-data":true})"));
    EXPECT_TRUE(model->selectedTaskIDs->empty());
    EXPECT_EQ(model->noticeMessage.get(), text("操作已完成"));
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);  // cleared by the follow-up refresh

    // The delete-files flag travels only with the delete action.
    run(model->perform(DownloaderTaskAction::pause, std::vector<std::string>{"2"}, true));
    EXPECT_EQ(fake.calls("torrent-stop").back()["arguments"], JSON::parse(R"({"ids":[2]})"));

    // The downloader goes away while an action runs: no refresh follows, and busy still ends. The
    // action's answer waits at the server until the downloader is gone (else its follow-up refresh
    // could come first).
    fake.hold("torrent-start");
    auto pending = platform::spawn(executor, model->perform(DownloaderTaskAction::start, std::vector<std::string>{"2"}));
    ASSERT_TRUE(executor.runUntil([&] { return fake.waiting() == 1; }));
    const std::size_t reads = fake.calls("torrent-get").size();
    model->deleteServer(model->servers->front());
    fake.release();
    ASSERT_TRUE(executor.runUntil([&] { return pending.isFinished(); }));
    EXPECT_FALSE(model->busy.get());
    EXPECT_EQ(fake.calls("torrent-get").size(), reads);

    // Adding needs a downloader.
    EXPECT_FALSE(run(model->addMagnet("  \n", "", false)));
    EXPECT_EQ(model->errorMessage.get(), text("请输入磁力链接"));
    EXPECT_FALSE(run(model->addTorrentFile(platform::Data(7, 'x'), "a.torrent", "", false)));
    EXPECT_EQ(model->errorMessage.get(), text("种子文件为空或无效"));
    EXPECT_FALSE(run(model->addTorrentFile(platform::Data(8, 'x'), "a.torrent", "", false)));
    EXPECT_EQ(model->errorMessage.get(), text("请先添加下载器"));
}

TEST_F(ModelTest, APauseOrStartTheListDoesNotShowYetIsShownForTwoRefreshesAtMost) {
    FakeTransmission fake;
    fake.setTorrents(JSON::array({torrent(1, "a", 4), torrent(2, "b", 0)}));
    makeModelWith(fake);
    auto shown = [&](const std::string& id) {
        for (const auto& task : model->servers->front().tasks) {
            if (task.id == id) return downloadFilterStatus(task);
        }
        return DownloadFilterStatus::all;
    };
    // The daemon holds its uploads at 0 (an enabled limit of 0), which the counts made again keep.
    fake.setSession({{"speed-limit-up-enabled", true}, {"speed-limit-up", 0}});
    // The daemon goes on listing "a" as downloading after it took the pause.
    run(model->perform(DownloaderTaskAction::pause, std::vector<std::string>{"1"}));
    EXPECT_EQ(shown("1"), DownloadFilterStatus::pausedDownloading);
    EXPECT_EQ(model->servers->front().stats.paused, 2);  // the counts as the tasks are shown
    EXPECT_EQ(model->servers->front().stats.downloading, 0);
    EXPECT_TRUE(model->servers->front().stats.uploadHeldAtZero);
    run(model->refreshSelectedServer());
    EXPECT_EQ(shown("1"), DownloadFilterStatus::pausedDownloading);
    run(model->refreshSelectedServer());
    EXPECT_EQ(shown("1"), DownloadFilterStatus::downloading);  // then what it lists stands
    EXPECT_EQ(model->servers->front().stats.downloading, 1);
    EXPECT_EQ(shown("2"), DownloadFilterStatus::pausedDownloading);

    // Once the list agrees, the expectation is over: a later change of the daemon's shows at once.
    run(model->perform(DownloaderTaskAction::start, std::vector<std::string>{"2"}));
    EXPECT_EQ(shown("2"), DownloadFilterStatus::downloading);
    fake.setTorrents(JSON::array({torrent(1, "a", 4), torrent(2, "b", 4)}));
    run(model->refreshSelectedServer());
    fake.setTorrents(JSON::array({torrent(1, "a", 4), torrent(2, "b", 0)}));
    run(model->refreshSelectedServer());
    EXPECT_EQ(shown("2"), DownloadFilterStatus::pausedDownloading);
    // A refused action expects nothing.
    fake.failMethod("torrent-stop");
    run(model->perform(DownloaderTaskAction::pause, std::vector<std::string>{"1"}));
    EXPECT_EQ(shown("1"), DownloadFilterStatus::downloading);
}

TEST_F(ModelTest, AddingTasksSendsTheLinkAsTypedAndNamesTheDownloader) {
    FakeTransmission fake;
    makeModelWith(fake);
    EXPECT_TRUE(run(model->addMagnet(" magnet:?xt=urn:btih:abc ", "", true)));
    EXPECT_EQ(fake.calls("torrent-add").back()["arguments"], JSON::parse(R"({"paused":true,"filename":" magnet:?xt=urn:btih:abc "})"));
    EXPECT_EQ(model->noticeMessage.get(), "任务已提交到 " + model->servers->front().config.name);
    EXPECT_TRUE(run(model->addTorrentFile(platform::Data(8, 'x'), "a.torrent", "/in", false)));
    EXPECT_EQ(model->noticeMessage.get(), "种子已推送到 " + model->servers->front().config.name);
    // The error line names the downloader that refused, as its refreshes' failures do.
    fake.failMethod("torrent-add");
    EXPECT_FALSE(run(model->addMagnet("magnet:?x", "", false)));
    EXPECT_EQ(model->errorMessage.get(), text("NAS Transmission：Transmission 请求失败"));
    EXPECT_FALSE(model->busy.get());
}

// qBittorrent answers an add with "Ok." before it lists the task: it takes the task in on its next
// round of session events, which a loaded machine can put after the next read of the list. This
// stand-in lists each added task only from the `late`-th read of the list after the add on.
class LateListingQBittorrent {
public:
    explicit LateListingQBittorrent(int late) : late_(late) {
        server.route("/api/v2/auth/login", [](const LoopbackRequest&) {
            return LoopbackResponse::text(200, "Ok.").header("Set-Cookie", "SID=s; HttpOnly; path=/");
        });
        server.route("/api/v2/app/version",
                     [](const LoopbackRequest&) { return LoopbackResponse::text(200, "v4.5.2"); });
        for (const char* path : {"/api/v2/transfer/info", "/api/v2/sync/maindata", "/api/v2/app/preferences"})
            server.route(path,
                         [](const LoopbackRequest&) { return LoopbackResponse::text(200, "{}", "application/json"); });
        server.route("/api/v2/torrents/add", [this](const LoopbackRequest&) {
            std::lock_guard lock(mutex_);
            pending_.push_back({"h" + std::to_string(pending_.size() + listed_.size() + 1), late_});
            return LoopbackResponse::text(200, "Ok.");
        });
        server.route("/api/v2/torrents/info", [this](const LoopbackRequest&) {
            std::lock_guard lock(mutex_);
            std::erase_if(pending_, [&](auto& task) {
                if (--task.second > 0) return false;
                listed_.push_back(task.first);
                return true;
            });
            JSON list = JSON::array();
            for (const auto& hash : listed_) list.push_back({{"hash", hash}, {"name", hash}, {"state", "pausedDL"}});
            return LoopbackResponse::text(200, list.dump(), "application/json");
        });
    }
    ~LateListingQBittorrent() { server.stop(); }
    std::size_t reads() const { return server.requestsFor("/api/v2/torrents/info").size(); }

    LoopbackHTTPServer server;

private:
    const int late_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, int>> pending_;  // hash, reads left before it is listed
    std::vector<std::string> listed_;
};

TEST_F(ModelTest, AnAddedTaskTheDownloaderListsLateIsListedOnceTheAddEnds) {
    using std::chrono::milliseconds;
    struct Case {
        int late;                    // the read of the list that first holds the added task
        std::size_t listedAfterAdd;  // tasks the list holds once the add has ended
        milliseconds paused;         // the time of the clock the add waited through
    };
    // Runs an add to its end, moving the clock to each pause's end as soon as the add pauses.
    const auto runMovingTheClock = [&](platform::Task<bool> adding) {
        platform::BlockingWaitOptions options;
        options.executor = &executor;
        options.timeLimit = std::chrono::seconds(30);
        options.whileWaiting = [&] {
            executor.runUntilIdle();
            if (auto deadline = clock.nextDeadline()) clock.advanceTo(*deadline);
        };
        return platform::blockingWait(std::move(adding), std::move(options));
    };
    const milliseconds wait = DownloaderModel::addedTaskWait;
    for (const Case& c : {Case{1, 1, milliseconds(0)}, Case{2, 1, milliseconds(100)}, Case{4, 1, milliseconds(700)},
                          Case{1000, 0, wait}}) {
        SCOPED_TRACE("listed from read " + std::to_string(c.late));
        LateListingQBittorrent qb(c.late);
        makeModelOn(DownloaderKind::qbittorrent, qb.server.origin(), "QB-1");
        const std::size_t readsBefore = qb.reads();
        const auto started = clock.continuous();

        EXPECT_TRUE(runMovingTheClock(model->addMagnet("magnet:?xt=urn:btih:abc", "", true)));
        EXPECT_EQ(model->servers->front().tasks.size(), c.listedAfterAdd);
        // It reads the list again only while the task is missing, after pauses that grow, and gives
        // up once the wait has passed on the clock, however few reads that took (the refresh loop's
        // next pass shows it then).
        EXPECT_EQ(clock.continuous() - started, c.paused);
        if (c.listedAfterAdd == 1) {
            EXPECT_EQ(qb.reads() - readsBefore, static_cast<std::size_t>(c.late));
        } else {
            EXPECT_LT(qb.reads() - readsBefore, 20u);
        }
        EXPECT_FALSE(model->busy.get());
        // A second add is seen as its own: the first task's being listed does not count for it.
        if (c.listedAfterAdd == 1) {
            EXPECT_TRUE(runMovingTheClock(model->addTorrentFile(platform::Data(8, 'x'), "b.torrent", "", false)));
            EXPECT_EQ(model->servers->front().tasks.size(), 2u);
        }
        model.reset();
        ASSERT_TRUE(
            eventually([&] { return executor.lifetime()->liveRoots() == 0; }, 20s, [&] { executor.runUntilIdle(); }));
    }
}

TEST_F(ModelTest, BatchEditSendsOneCallForTheSelection) {
    FakeTransmission fake;
    fake.setTorrents(JSON::array({torrent(1, "a", 4), torrent(2, "b", 4), torrent(3, "c", 4)}));
    makeModelWith(fake);
    DownloaderTaskEdit edit;
    edit.kind = DownloaderTaskEditKind::tags;
    edit.tags = {"x"};
    EXPECT_FALSE(run(model->applyEdit(edit)));
    EXPECT_EQ(model->errorMessage.get(), text("请先选择任务"));
    model->selectedTaskIDs = std::set<std::string>{"1", "2", "3"};
    EXPECT_TRUE(run(model->applyEdit(edit)));
    ASSERT_EQ(fake.calls("torrent-set").size(), 1u);
    EXPECT_EQ(fake.calls("torrent-set")[0]["arguments"], JSON::parse(R"({"ids":[1,2,3],"labels":["x"]})"));
    EXPECT_TRUE(model->selectedTaskIDs->empty());
    EXPECT_EQ(model->noticeMessage.get(), text("批量编辑已完成"));

    model->selectedTaskIDs = std::set<std::string>{"1"};
    edit.kind = DownloaderTaskEditKind::path;
    EXPECT_FALSE(run(model->applyEdit(edit)));
    EXPECT_EQ(model->errorMessage.get(), text("保存路径不能为空"));
    EXPECT_EQ(model->selectedTaskIDs.get(), std::set<std::string>{"1"});
    EXPECT_FALSE(model->busy.get());
}

TEST_F(ModelTest, DeletionSparesSeedingTasksAndTheDataOfCrossSeededOnes) {
    FakeTransmission fake;
    // 1 and 2 hold the same data (same directory and name: a cross-seed); 2 is seeding.
    fake.setTorrents(JSON::array({torrent(1, "Show.S01", 4), torrent(2, "Show.S01", 6, "/dl/"), torrent(3, "Film", 0),
                                  torrent(4, "Other", 4), torrent(5, "Pair", 0, "/p"), torrent(6, "Pair", 4, "/p")}));
    makeModelWith(fake);

    run(model->deleteTasks(std::vector<std::string>{"2"}, TaskDeleteOptions()));
    EXPECT_EQ(model->errorMessage.get(), text("未选择需要删除的任务"));
    EXPECT_TRUE(fake.calls("torrent-remove").empty());

    // Without files unless cross-seed-free: 1 shares its data with the seeding 2, which stays, so
    // its files stay; 3 shares with nothing; 2 is spared as seeding.
    TaskDeleteOptions options;
    options.deleteFilesWithoutSeeds = true;
    model->selectedTaskIDs = std::set<std::string>{"1", "2", "3", "99"};
    run(model->deleteTasks(std::nullopt, options));
    auto removes = fake.calls("torrent-remove");
    ASSERT_EQ(removes.size(), 2u);
    EXPECT_EQ(removes[0]["arguments"], JSON::parse(R"({"ids":[1],"delete-local-data":false})"));
    EXPECT_EQ(removes[1]["arguments"], JSON::parse(R"({"ids":[3],"delete-local-data":true})"));
    EXPECT_EQ(fake.calls("torrent-reannounce").back()["arguments"], JSON::parse(R"({"ids":[1,3]})"));
    EXPECT_EQ(model->noticeMessage.get(), text("已删除 2 个种子"));
    EXPECT_TRUE(model->selectedTaskIDs->empty());

    // Both twins removed together: nothing stays behind that uses the data.
    options.reannounceBeforeDelete = false;
    run(model->deleteTasks(std::vector<std::string>{"5", "6"}, options));
    EXPECT_EQ(fake.calls("torrent-remove").back()["arguments"], JSON::parse(R"({"ids":[5,6],"delete-local-data":true})"));

    // Every file with deleteFiles, seeding tasks included on request.
    options.deleteFiles = true;
    options.includeSeedingTasks = true;
    run(model->deleteTasks(std::vector<std::string>{"2", "4"}, options));
    EXPECT_EQ(fake.calls("torrent-remove").back()["arguments"], JSON::parse(R"({"ids":[2,4],"delete-local-data":true})"));

    // A failing removal stops there: no removal with data, selection kept, nothing refreshed.
    fake.failMethod("torrent-remove");
    model->selectedTaskIDs = std::set<std::string>{"1", "3"};
    const std::size_t refreshes = fake.calls("session-get").size();
    options = TaskDeleteOptions();
    options.deleteFilesWithoutSeeds = true;
    run(model->deleteTasks(std::nullopt, options));
    EXPECT_EQ(model->errorMessage.get(), text("NAS Transmission：Transmission 请求失败"));
    EXPECT_EQ(model->selectedTaskIDs.get(), (std::set<std::string>{"1", "3"}));
    EXPECT_EQ(fake.calls("session-get").size(), refreshes);
    EXPECT_FALSE(model->busy.get());
}

// A double click reaches the model twice before the window draws the button disabled. The same
// press while the first is on its way sends nothing more: one downloader, one add, one removal,
// one tracker change, one cloud deletion. Once the first has ended the same press goes again
// (adding one address twice on purpose still gives two downloaders).
TEST_F(ModelTest, TheSamePressWhileTheFirstIsOnItsWaySendsNothingMore) {
    FakeTransmission fake;
    fake.setTorrents(JSON::array({torrent(1, "Film", 4)}));
    makeModelWith(fake);
    portal.on("/api/portal/downloader-configs/delete",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    using Press = std::function<platform::Task<void>()>;
    auto dropping = [](platform::Task<bool> task) -> platform::Task<void> { co_await std::move(task); };
    struct Case {
        std::string name;
        Press press;
        std::function<std::size_t()> sent;
    };
    const std::vector<Case> cases = {
        {"a downloader added",
         [&] {
             return dropping(model->addServer(DownloaderKind::transmission, "NAS2", fake.url(), "", "", "", false));
         },
         [&] { return model->servers->size() - 1; }},
        {"a magnet added", [&] { return dropping(model->addMagnet("magnet:?xt=urn:btih:abc", "", false)); },
         [&] { return fake.calls("torrent-add").size(); }},
        {"a torrent file added",
         [&] { return dropping(model->addTorrentFile(platform::Data(8, 'x'), "a.torrent", "", false)); },
         [&] { return fake.calls("torrent-add").size(); }},
        {"a task removed", [&] { return model->deleteTasks(std::vector<std::string>{"1"}, TaskDeleteOptions()); },
         [&] { return fake.calls("torrent-remove").size(); }},
        {"cloud copies deleted",
         [&] {
             model->cloudSelectedIDs = std::set<std::int64_t>{7};
             return model->deleteSelectedCloudConfigs();
         },
         [&] { return portal.requestsFor("/api/portal/downloader-configs/delete").size(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.server.clearLog();
        portal.clearLog();
        const std::size_t before = c.sent();
        auto first = platform::spawn(executor, c.press());
        auto second = platform::spawn(executor, c.press());
        ASSERT_TRUE(executor.runUntil([&] { return first.isFinished() && second.isFinished(); }));
        EXPECT_EQ(c.sent() - before, 1u);
        EXPECT_FALSE(model->busy.get());
        run(c.press());
        EXPECT_EQ(c.sent() - before, 2u) << "the same press once the first has ended";
        // Back to the one downloader the next cases work on.
        if (model->servers->size() > 1) {
            for (const auto& server : std::vector<DownloaderServer>(model->servers->begin() + 1, model->servers->end()))
                model->deleteServer(server);
        }
    }
}

// The tracker editor's save, pressed twice, on a qBittorrent downloader: one edit, not a second
// that finds the old address gone and fails after the first one's success.
TEST_F(ModelTest, ATrackerEditPressedTwiceIsSentOnce) {
    LateListingQBittorrent qb(1);
    qb.server.route("/api/v2/torrents/editTracker",
                    [](const LoopbackRequest&) { return LoopbackResponse::text(200, ""); });
    makeModelOn(DownloaderKind::qbittorrent, qb.server.origin(), "QB-1");
    DownloadTask task;
    task.id = "h1";
    auto edit = [&] { return model->changeTracker(task, "edit", "http://old/announce", "http://new/announce"); };
    auto first = platform::spawn(executor, edit());
    auto second = platform::spawn(executor, edit());
    ASSERT_TRUE(executor.runUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(qb.server.requestsFor("/api/v2/torrents/editTracker").size(), 1u);
    EXPECT_TRUE(first.result());
    EXPECT_FALSE(second.result());
    EXPECT_EQ(model->noticeMessage.get(), text("任务设置已更新"));
}

}  // namespace downloader_model_tests
