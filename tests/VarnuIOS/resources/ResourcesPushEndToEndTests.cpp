// Pushing the site's torrents to the member's real download clients end to end: the app's root view
// in a person's browser (headless Chromium, real clicks, typing and keys) against the fake site on
// loopback https and real qbittorrent-nox and transmission-daemon daemons configured as the member's
// two downloaders. One torrent is pushed from its detail to each daemon, and a batch chosen in
// selection mode to each, every time with a category, tags and limits; each daemon then lists its
// torrents with them. The site mode's alert shows each push's outcome, a failed one's reason too
// (a third downloader that nobody answers). With VARNU_SCREENSHOT_DIR set, the push sheets are saved there as PNGs.
#include "tests/VarnuIOS/resources/ResourcesEndToEnd.h"

#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderStore.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/downloaders/DownloaderDaemons.h"
#include "tests/support/portal/RunTask.h"

namespace resources_push_end_to_end_tests {

using namespace resources_end_to_end;
using varnu::testing::QBittorrentDaemon;
using varnu::testing::runTask;
using varnu::testing::TransmissionDaemon;

namespace {

class ResourcesPushEndToEnd : public ResourcesEndToEndTest {
protected:
    void SetUp() override {
        ResourcesEndToEndTest::SetUp();
        ASSERT_TRUE(qb.start()) << qb.log();
        ASSERT_TRUE(tr.start()) << tr.log();
        qbConfig.id = "QB-HOME";
        qbConfig.kind = DownloaderKind::qbittorrent;
        qbConfig.name = "家里 qB";
        qbConfig.url = qb.url();
        qbConfig.username = QBittorrentDaemon::username;
        qbConfig.isDefault = true;
        trConfig.id = "TR-NAS";
        trConfig.kind = DownloaderKind::transmission;
        trConfig.name = "NAS TR";
        trConfig.url = tr.url();
        trConfig.username = TransmissionDaemon::username;
        // A third that nobody answers: a push to it fails.
        DownloaderConfig away;
        away.id = "QB-AWAY";
        away.kind = DownloaderKind::qbittorrent;
        away.name = "书房 NAS";
        away.url = nobody.url();
        away.username = "admin";
        DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(
            {{qbConfig, QBittorrentDaemon::password}, {trConfig, TransmissionDaemon::password}, {away, "secret"}});
        // Signed in on the site already: a cookie from an earlier import, backed up on the portal.
        SecureTextStore{"com.varnu.ios.site"}.write(memberCookie, "varnu-cookie");
        cloud.set({true, memberCookie, 100});
    }

    // The daemon's torrents by info hash: qBittorrent's "torrents/info" entries.
    std::map<std::string, json> qbTorrents() {
        const platform::Data body = runTask(checker.qbRequest("/api/v2/torrents/info", "GET", std::nullopt,
                                                              std::nullopt, true, qbConfig,
                                                              QBittorrentDaemon::password));
        std::map<std::string, json> out;
        for (const auto& entry : json::parse(std::string(body.begin(), body.end())))
            out[entry.value("hash", "")] = entry;
        return out;
    }
    // Transmission's torrents by info hash, with their labels and limits.
    std::map<std::string, json> trTorrents() {
        platform::JSON arguments = {
            {"fields",
             {"hashString", "labels", "downloadLimit", "downloadLimited", "uploadLimit", "uploadLimited", "status"}}};
        const platform::JSON reply = runTask(
            checker.transmissionCall("torrent-get", arguments, trConfig, TransmissionDaemon::password));
        std::map<std::string, json> out;
        for (const auto& torrent : reply.value("torrents", platform::JSON::array())) {
            out[torrent.value("hashString", "")] = json::parse(torrent.dump());
        }
        return out;
    }

    RefusingPort nobody;
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    TransmissionDaemon tr{scratch.path() / "transmission"};
    DownloaderConfig qbConfig, trConfig;
    DownloaderClient checker;
};

// Opens the torrent's detail and its push sheet.
void openPushSheet(HeadlessChromium& browser, std::int64_t id, const std::string& title) {
    tap(browser, "resource.open." + std::to_string(id));
    see(browser, holds("detail.title", title) + "&&" + present("detail.description") + "&&" + absent("detail.spinner"),
        title + "'s detail");
    tap(browser, "detail.push");
    see(browser, present("push.sheet"), "the push sheet");
}

}  // namespace

// A double click on either push button pushes once: each torrent is fetched from the site once and
// added once, and the outcome is the first push's, not a second add the daemon refuses as a
// duplicate.
TEST_F(ResourcesPushEndToEnd, ADoubleClickOnAPushButtonPushesOnce) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(services()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::size_t singleDownloads = 0;
    std::string failure = varnu::testing::browse(executor, host.url(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.resources"), "the tab bar");
        tap(browser, "tab.resources");
        see(browser, present("resource.card.2006"), "the list");
        openPushSheet(browser, 2006, "Oppenheimer");
        doubleTap(browser, "push.start");
        see(browser, absent("push.sheet") + "&&" + holds("resources.alert.message", "种子已推送到 家里 qB"),
            "the sheet closed after the push, with its outcome", 60s);
        singleDownloads = site.server().requestsFor("/download.php").size();
        tap(browser, "resources.alert.ok");
        see(browser, absent("resources.alert.ok"), "the outcome put away");
        tap(browser, "detail.close");
        see(browser, absent("detail.sheet"), "the detail closed");

        tap(browser, "resources.select");
        tap(browser, "resource.open.2001");
        tap(browser, "resource.open.2005");
        see(browser, holds("resources.selectedCount", "已选 2 个"), "two torrents selected");
        tap(browser, "resources.batchPush");
        see(browser, present("batch.sheet"), "the batch sheet");
        choose(browser, "push.downloader", "NAS TR");
        doubleTap(browser, "batch.push");
        see(browser, holds("resources.alert.message", "批量推送完成：成功 2，失败 0"), "the batch's summary", 90s);
        shoot(browser, "resources-batch-double-click");
        tap(browser, "resources.alert.ok");
        see(browser,
            absent("resources.alert.ok") + "&&" + holds("batch.result.0", "成功 · ") + "&&" +
                holds("batch.result.1", "成功 · ") + "&&" + absent("batch.result.2"),
            "the batch's two lines");
        tap(browser, "batch.close");
        see(browser, absent("batch.sheet"), "the batch sheet closed");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(singleDownloads, 1u);
    EXPECT_EQ(site.server().requestsFor("/download.php").size(), 3u);
    std::map<std::string, json> listed, nas;
    ASSERT_TRUE(eventually(
        [&] {
            listed = qbTorrents();
            nas = trTorrents();
            return listed.contains(hashes.at(2006)) && nas.size() >= 2;
        },
        30s));
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(nas.size(), 2u);
}

TEST_F(ResourcesPushEndToEnd, OneTorrentAndABatchGoToEachDaemonWithTheirCategoryTagsAndLimits) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(services()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = varnu::testing::browse(executor, host.url(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.resources"), "the tab bar");
        tap(browser, "tab.resources");
        see(browser, present("resource.card.2006") + "&&" + present("resource.group.expanse|s01"), "the list");

        // ---- one torrent to qBittorrent (the default downloader), from its detail
        openPushSheet(browser, 2006, "Oppenheimer");
        // The limits start at "0": each with its name and unit beside the figure.
        see(browser,
            figureBetween("push.downloadLimit", "下载限速", "KiB/s", "0") + "&&" +
                figureBetween("push.uploadLimit", "上传限速", "KiB/s", "0"),
            "both limits named, in KiB/s");
        shoot(browser, "resources-push-sheet-fresh");
        see(browser,
            "(" + element("push.category") + ".querySelector('input')||" + element("push.category") +
                ").value==='电影'",
            "the category taken from the torrent");
        typeInto(browser, "push.tags", "varnu, 4k");
        typeInto(browser, "push.downloadLimit", "512");
        typeInto(browser, "push.uploadLimit", "256");
        shoot(browser, "resources-push-sheet");
        tap(browser, "push.start");
        // The outcome shows where the push was made, in the site mode's alert.
        see(browser, absent("push.sheet") + "&&" + holds("resources.alert.message", "种子已推送到 家里 qB"),
            "the sheet closed after the push, with its outcome", 60s);
        shoot(browser, "resources-push-done");
        tap(browser, "resources.alert.ok");
        see(browser, absent("resources.alert.ok"), "the outcome put away");
        tap(browser, "detail.close");
        see(browser, absent("detail.sheet"), "the detail closed");

        // ---- one torrent to a downloader nobody answers: the sheet stays, the reason shows
        openPushSheet(browser, 2001, "Dune.Part.Two");
        choose(browser, "push.downloader", "书房 NAS");
        tap(browser, "push.start");
        see(browser, holds("resources.alert.message", "无法连接到服务器。") + "&&" + present("push.sheet"),
            "the failed push's reason over the open sheet", 60s);
        shoot(browser, "resources-push-failed");
        tap(browser, "resources.alert.ok");
        see(browser, absent("resources.alert.ok") + "&&" + present("push.sheet"),
            "the reason put away, the sheet open");
        tap(browser, "push.cancel");
        see(browser, absent("push.sheet"), "the sheet cancelled");
        tap(browser, "detail.close");
        see(browser, absent("detail.sheet"), "the detail closed");

        // ---- one torrent to Transmission, chosen in the sheet's picker
        openPushSheet(browser, 2005, "Spirited.Away");
        choose(browser, "push.downloader", "NAS TR");
        see(browser, present("push.transmissionNote"), "the Transmission note");
        typeInto(browser, "push.category", "动画电影");
        typeInto(browser, "push.downloadLimit", "300");
        typeInto(browser, "push.uploadLimit", "100");
        tap(browser, "push.start");
        see(browser, absent("push.sheet") + "&&" + holds("resources.alert.message", "种子已推送到 NAS TR"),
            "the sheet closed after the push, with its outcome", 60s);
        tap(browser, "resources.alert.ok");
        see(browser, absent("resources.alert.ok"), "the outcome put away");
        tap(browser, "detail.close");
        see(browser, absent("detail.sheet"), "the detail closed");

        // ---- a batch to qBittorrent: Dune and the whole Expanse group, chosen in selection mode
        tap(browser, "resources.select");
        see(browser, present("resources.selectionBar"), "the selection bar");
        tap(browser, "resource.open.2001");
        tap(browser, "resource.group.header.expanse|s01");
        see(browser, holds("resources.selectedCount", "已选 4 个"), "four torrents selected");
        shoot(browser, "resources-selection");
        tap(browser, "resources.batchPush");
        see(browser, present("batch.sheet") + "&&" + holds("batch.torrents", "已选资源 · 4"), "the batch sheet");
        // An empty limit has its prompt alone, which names it; a typed one its name and unit beside it.
        see(browser,
            "(function(){const f=" + element("batch.downloadLimit.field") +
                ";return !!f&&Array.from(f.querySelectorAll('.text')).every(t=>t.textContent==='')&&"
                "f.querySelector('input').placeholder==='下载限速 KiB/s，0 为不限速';})()",
            "the empty limit with its prompt alone");
        shoot(browser, "resources-batch-sheet");
        choose(browser, "push.downloader", "家里 qB");
        typeInto(browser, "batch.category", "批量");
        typeInto(browser, "batch.tags", "a, b");
        typeInto(browser, "batch.downloadLimit", "1024");
        see(browser, figureBetween("batch.downloadLimit", "下载限速", "KiB/s", "1024"), "the typed limit named");
        tap(browser, "batch.push");
        see(browser, present("batch.result.3") + "&&" + absent("batch.result.4"), "four result lines", 90s);
        for (int i = 0; i < 4; ++i) {
            see(browser, holds("batch.result." + std::to_string(i), "成功 · "),
                "line " + std::to_string(i) + " a success");
        }
        see(browser, holds("resources.alert.message", "批量推送完成：成功 4，失败 0"), "the batch's summary");
        shoot(browser, "resources-batch-results");
        tap(browser, "resources.alert.ok");
        see(browser, absent("resources.alert.ok"), "the summary put away");
        tap(browser, "batch.close");
        see(browser, absent("batch.sheet") + "&&" + absent("resources.selectionBar"), "selection mode over");

        // ---- a batch to Transmission
        tap(browser, "resources.select");
        tap(browser, "resource.open.2001");
        tap(browser, "resource.open.2006");
        see(browser, holds("resources.selectedCount", "已选 2 个"), "two torrents selected");
        tap(browser, "resources.batchPush");
        see(browser, present("batch.sheet"), "the batch sheet");
        choose(browser, "push.downloader", "NAS TR");
        typeInto(browser, "batch.category", "合集");
        typeInto(browser, "batch.tags", "nas");
        typeInto(browser, "batch.downloadLimit", "64");
        typeInto(browser, "batch.uploadLimit", "32");
        tap(browser, "batch.push");
        see(browser,
            present("batch.result.1") + "&&" + holds("batch.result.0", "成功 · ") + "&&" +
                holds("batch.result.1", "成功 · "),
            "two successes", 90s);
        see(browser, holds("resources.alert.message", "批量推送完成：成功 2，失败 0"), "the batch's summary");
        tap(browser, "resources.alert.ok");
        see(browser, absent("resources.alert.ok"), "the summary put away");
        tap(browser, "batch.close");
        see(browser, absent("batch.sheet"), "the batch sheet closed");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;

    // qBittorrent lists the single push and the batch with their options (limits in bytes/s).
    std::map<std::string, json> listed;
    ASSERT_TRUE(eventually(
        [&] {
            listed = qbTorrents();
            return listed.size() == 5;
        },
        30s))
        << listed.size();
    const json& single = listed.at(hashes.at(2006));
    EXPECT_EQ(single.value("category", ""), "电影");
    EXPECT_EQ(single.value("tags", ""), "4k, varnu");
    EXPECT_EQ(single.value("dl_limit", 0), 512 * 1024);
    EXPECT_EQ(single.value("up_limit", 0), 256 * 1024);
    for (std::int64_t id : {2001, 2002, 2003, 2004}) {
        const json& entry = listed.at(hashes.at(id));
        EXPECT_EQ(entry.value("category", ""), "批量") << id;
        EXPECT_EQ(entry.value("tags", ""), "a, b") << id;
        EXPECT_EQ(entry.value("dl_limit", 0), 1024 * 1024) << id;
        EXPECT_LE(entry.value("up_limit", 0), 0) << id;  // left empty: no limit
    }

    // Transmission lists its three with the category and tags as labels, limits in its kB/s (the typed KiB/s × 1.024).
    std::map<std::string, json> nas;
    ASSERT_TRUE(eventually(
        [&] {
            nas = trTorrents();
            return nas.size() == 3;
        },
        30s))
        << nas.size();
    const json& spirited = nas.at(hashes.at(2005));
    EXPECT_EQ(spirited["labels"], json::array({"动画电影"}));
    EXPECT_TRUE(spirited["downloadLimited"].get<bool>());
    EXPECT_EQ(spirited["downloadLimit"], 307);
    EXPECT_EQ(spirited["uploadLimit"], 102);
    for (std::int64_t id : {2001, 2006}) {
        const json& entry = nas.at(hashes.at(id));
        EXPECT_EQ(entry["labels"], json::array({"合集", "nas"})) << id;
        EXPECT_EQ(entry["downloadLimit"], 66) << id;
        EXPECT_TRUE(entry["uploadLimited"].get<bool>()) << id;
        EXPECT_EQ(entry["uploadLimit"], 33) << id;
    }
}

TEST_F(ResourcesPushEndToEnd, ABatchAddTheDaemonRefusesKeepsItsReasonInTheSheetAfterTheBatch) {
    // Oppenheimer's .torrent is cut short: the site client takes it (it begins as one), each daemon
    // refuses it, and Dune goes in, so the refresh that ends the batch runs and clears the client's
    // message.
    std::vector<FakeSiteTorrent> torrents = siteTorrents;
    for (auto& t : torrents) {
        if (t.id == 2006) t.torrentFile.resize(t.torrentFile.size() / 2);
    }
    site.setTorrents(torrents);
    const std::string dune = "Dune.Part.Two.2024.2160p.UHD.BluRay.x265-GRP";
    const std::string oppenheimer = "Oppenheimer.2023.1080p.BluRay.x264-GRP";
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(services()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::map<std::string, std::string> reasons;
    std::string failure = varnu::testing::browse(executor, host.url(), [&](HeadlessChromium& browser) {
        see(browser, present("tab.resources"), "the tab bar");
        tap(browser, "tab.resources");
        see(browser, present("resource.card.2006"), "the list");
        for (const std::string daemon : {"家里 qB", "NAS TR"}) {
            tap(browser, "resources.select");
            see(browser, present("resources.selectionBar"), "the selection bar");
            tap(browser, "resource.open.2001");
            tap(browser, "resource.open.2006");
            see(browser, holds("resources.selectedCount", "已选 2 个"), "two torrents selected");
            tap(browser, "resources.batchPush");
            see(browser, present("batch.sheet"), "the batch sheet");
            choose(browser, "push.downloader", daemon);
            tap(browser, "batch.push");
            see(browser, holds("resources.alert.message", "批量推送完成：成功 1，失败 1"), "the batch's summary", 90s);
            tap(browser, "resources.alert.ok");
            see(browser, absent("resources.alert.ok"), "the summary put away");
            // The batch is over (its refresh ran): the refused add's line still says why.
            see(browser, holds("batch.result.0", "成功 · " + dune) + "&&" + present("batch.result.1"),
                "Dune's success");
            bringIntoView(browser, "batch.result.1");
            const std::string line = browser.evaluateString(element("batch.result.1") + ".textContent");
            const std::string head = "失败 · " + oppenheimer + " · ";
            if (line.rfind(head, 0) != 0 || line.size() == head.size())
                throw std::runtime_error(daemon + "'s refusal without its reason: " + line);
            reasons[daemon] = line.substr(head.size());
            // The reason is drawn in full inside the sheet, not cut at its edge.
            see(browser,
                "(function(){const e=" + element("batch.result.1") +
                    ",r=e.getBoundingClientRect();return "
                    "r.width>0&&r.right<=innerWidth&&e.scrollWidth<=e.clientWidth+1;"
                    "})()",
                "the reason inside the sheet");
            shoot(browser, "resources-batch-refused-" + std::string(daemon == "NAS TR" ? "tr" : "qb"));
            tap(browser, "batch.close");
            see(browser, absent("batch.sheet") + "&&" + absent("resources.selectionBar"), "selection mode over");
        }
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(reasons["家里 qB"], "qB 请求失败");
    EXPECT_EQ(reasons["NAS TR"], "Transmission 请求失败");
    // Each daemon holds Dune alone.
    std::map<std::string, json> listed, nas;
    ASSERT_TRUE(eventually(
        [&] {
            listed = qbTorrents();
            nas = trTorrents();
            return listed.contains(hashes.at(2001)) && nas.contains(hashes.at(2001));
        },
        30s));
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(nas.size(), 1u);
}

namespace {

// Puts the notice on show away, and waits until it has gone: a click at the page while it goes
// could land on its way out.
void putAwayTheNotice(HeadlessChromium& browser) {
    if (!browser.evaluateBool(present("resources.alert.ok"))) return;
    tap(browser, "resources.alert.ok");
    see(browser, absent("resources.alert.ok"), "the notice put away");
}

// Nothing of the resources tab's screens lies past the window's sides (a task card's swipe actions
// wait clipped beside it).
void withinTheSides(HeadlessChromium& browser, const std::string& screen) {
    const std::string past = browser.evaluateString(
        pastTheSides({"resource", "detail.", "push.", "downloader", "task.card.", "server."}));
    if (!past.empty()) throw std::runtime_error(screen + ": past the window's sides: " + past);
}

}  // namespace

// The member's walk of the tab at a phone upright (390 × 844), the same phone on its side (844 × 390)
// and a tablet's window (1024 × 768): the list turned by the wheel, a search composed by an input
// method, a torrent's detail pushed to the default downloader, then the downloader pane, the
// daemon's task list holding the pushed torrent, the task paused and started again from its card's
// menu, its share limits typed in its detail, and the task deleted with its files, each read back
// from qBittorrent itself.
TEST_F(ResourcesPushEndToEnd, AMembersWalkFromTheListToTheDaemonAtAPhoneUprightOnItsSideAndATablet) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Size {
        int width, height;
        std::int64_t pushed;
        const char* title;
    };
    const std::string searchField = "(" + element("resources.search") + ".matches('input')?" +
                                    element("resources.search") + ":" + element("resources.search") +
                                    ".querySelector('input'))";
    for (const Size& size : {Size{390, 844, 2006, "Oppenheimer"}, Size{844, 390, 2005, "Spirited.Away"},
                             Size{1024, 768, 2008, "Perfect.Days"}}) {
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(tag);
        const std::string hash = hashes.at(size.pushed);
        const std::string card = "task.card." + hash;
        Window window(view<RootView>(services()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string pausedState, startedState;
        const std::string failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                tap(browser, "tab.resources");
                see(browser, present("resource.card.2001") + "&&" + present("resource.card.2006"), "the list", 60s);
                // The wheel brings the page's last card into view, and back to the first.
                bringIntoView(browser, "resource.card.2006");
                bringIntoView(browser, "resource.card.2001");
                withinTheSides(browser, "the list");
                shoot(browser, "resources-member-list-" + tag);

                tap(browser, "resources.search");
                see(browser, "document.activeElement===" + searchField, "the search field focused");
                browser.setComposition("sha");
                browser.setComposition("沙丘");
                browser.pressKeyForInputMethod("Enter");
                browser.insertText("沙丘");
                see(browser, searchField + ".value==='沙丘'", "the committed text");
                browser.pressKey("Enter");
                see(browser, present("resource.card.2001") + "&&" + absent("resource.card.2006"),
                    "the search's result");
                withinTheSides(browser, "the search");
                shoot(browser, "resources-member-search-" + tag);
                tap(browser, "resources.clearSearch");
                see(browser, present("resource.card.2006") + "&&" + searchField + ".value===''", "the whole list");
                if (size.pushed == 2008) {
                    see(browser, "!" + element("resources.nextPage") + ".disabled", "下一页 lit");
                    tap(browser, "resources.nextPage");
                    see(browser, present("resource.card.2008"), "page 2");
                }

                openPushSheet(browser, size.pushed, size.title);
                withinTheSides(browser, "the push sheet");
                shoot(browser, "resources-member-push-" + tag);
                tap(browser, "push.start");
                see(browser, absent("push.sheet") + "&&" + holds("resources.alert.message", "种子已推送到 家里 qB"),
                    "the push's outcome", 60s);
                tap(browser, "resources.alert.ok");
                see(browser, absent("resources.alert.ok"), "the outcome put away");
                withinTheSides(browser, "the detail");
                shoot(browser, "resources-member-detail-" + tag);
                tap(browser, "detail.close");
                see(browser, absent("detail.sheet"), "the detail closed");

                tap(browser, "resources.mode.downloaders");
                see(browser, present("downloader.card.QB-HOME") + "&&" + present("downloader.card.TR-NAS"), "the pane",
                    60s);
                withinTheSides(browser, "the pane");
                shoot(browser, "resources-member-pane-" + tag);
                tap(browser, "downloader.card.open.QB-HOME");
                see(browser, present(card), "the pushed torrent in the daemon's list", 60s);
                withinTheSides(browser, "the task list");
                shoot(browser, "resources-member-tasks-" + tag);
                const auto stateOf = [&] {
                    const auto listed = qbTorrents();
                    const auto found = listed.find(hash);
                    return found == listed.end() ? std::string() : found->second.value("state", "");
                };
                const auto paused = [](const std::string& state) {
                    return state.find("paused") != std::string::npos || state.find("stopped") != std::string::npos;
                };
                if (paused(stateOf())) throw std::runtime_error("the pushed torrent paused before the walk paused it");
                see(browser, holds("task.menu.toggle." + hash, "暂停"), "the card offering to pause the task");
                menuItem(browser, card, "暂停");
                if (!eventually([&] { return paused(pausedState = stateOf()); }, 30s))
                    throw std::runtime_error("the card's 暂停 never paused the task: " + pausedState);
                // The card's menu (its element within the card) offers to start the task once the
                // list shows it paused.
                see(browser, holds("task.menu.toggle." + hash, "开始/继续"), "the card paused", 30s);
                see(browser, holds("resources.alert.message", "操作已完成"), "the pause's notice");
                shoot(browser, "resources-member-paused-" + tag);
                putAwayTheNotice(browser);
                menuItem(browser, card, "开始/继续");
                if (!eventually([&] { return !paused(startedState = stateOf()); }, 30s))
                    throw std::runtime_error("the card's 开始/继续 never started the task: " + startedState);
                see(browser, holds("task.menu.toggle." + hash, "暂停"), "the card started", 30s);
                see(browser, holds("resources.alert.message", "操作已完成"), "the start's notice");
                putAwayTheNotice(browser);

                // Its share limits typed in its detail, with the keys.
                tap(browser, card);
                see(browser, present("qbInfo.title") + "&&" + absent("qbDetail.loading"), "the task's detail", 30s);
                bringIntoView(browser, "qbInfo.share.apply");
                for (const auto& [identifier, typed] :
                     {std::pair<std::string, std::string>{"qbInfo.ratio", "2.5"}, {"qbInfo.seedingMinutes", "90"}}) {
                    const std::string input = varnu::testing::page::field(identifier);
                    tap(browser, identifier);
                    see(browser, "document.activeElement===" + input, identifier + " focused");
                    browser.pressKey("End");
                    const int held = static_cast<int>(browser.evaluateNumber(input + ".value.length"));
                    for (int i = 0; i < held; ++i) browser.pressKey("Backspace");
                    browser.insertText(typed);
                    see(browser, input + ".value===" + json(typed).dump(), identifier + " holding " + typed);
                }
                withinTheSides(browser, "the task's detail");
                shoot(browser, "resources-member-share-" + tag);
                tap(browser, "qbInfo.share.apply");
                json entry;
                if (!eventually(
                        [&] {
                            const auto listed = qbTorrents();
                            entry = listed.contains(hash) ? listed.at(hash) : json::object();
                            return entry.value("ratio_limit", 0.0) == 2.5 && entry.value("seeding_time_limit", 0) == 90;
                        },
                        30s))
                    throw std::runtime_error("the share limits qBittorrent holds: " + entry.dump());
                see(browser, holds("resources.alert.message", "任务设置已更新"), "the change's notice");
                tap(browser, "resources.alert.ok");
                see(browser, absent("resources.alert.ok"), "the notice put away");
                tap(browser, "qbDetail.back");
                see(browser, absent("qbInfo.title") + "&&" + present(card), "the task list again");

                // Deleted with its files from its card's menu.
                menuItem(browser, card, "删除");
                see(browser, present("delete.sheet") + "&&" + holds("delete.count", "将删除 1 个已选任务"),
                    "the delete sheet");
                tap(browser, "delete.files");
                withinTheSides(browser, "the delete sheet");
                shoot(browser, "resources-member-delete-" + tag);
                tap(browser, "delete.confirm");
                see(browser, absent("delete.sheet") + "&&" + absent(card), "the task gone", 60s);
                if (!eventually([&] { return !qbTorrents().contains(hash); }, 30s))
                    throw std::runtime_error("qBittorrent still lists the deleted task");
                see(browser, holds("resources.alert.message", "已删除 1 个种子"), "the deletion's notice");
                shoot(browser, "resources-member-deleted-" + tag);
                tap(browser, "resources.alert.ok");
                see(browser, absent("resources.alert.ok"), "the notice put away");
                if (browser.evaluateBool(present("server.leaveSelection"))) tap(browser, "server.leaveSelection");
                tap(browser, "server.back");
                see(browser, present("downloader.card.QB-HOME") + "&&" + absent(card), "the pane again");
                tap(browser, "resources.mode.site");
                see(browser, present("resources.search"), "the site mode");
            },
            size.width, size.height);
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

}  // namespace resources_push_end_to_end_tests
