// The resources screens through the UI inspector, on the real models against a fake site on
// loopback https and a scriptable Transmission RPC server: the push sheets' checks, results and
// messages (a batch whose downloads and adds partly fail, one that reaches nothing, no download
// client), the single push's limits, the detail view that never shows another torrent's detail,
// the poster preview's long press, the tab's states, a card pressed as the list stood before the
// selection bar came or went, and the option readers of the sheets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloaders/DownloaderStore.h"
#include "VarnuIOS/downloaders/TorrentDocument.h"
#include "VarnuIOS/keychain/SecureTextStore.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/resources/BatchTorrentPushSheet.h"
#include "VarnuIOS/resources/ResourcesView.h"
#include "VarnuIOS/resources/SiteResourceDetailView.h"
#include "VarnuIOS/resources/SiteTorrentCard.h"
#include "VarnuIOS/resources/TorrentPushOptions.h"
#include "VarnuIOS/resources/TorrentPushSheet.h"
#include "VarnuIOS/site/SitePosterDiskCache.h"
#include "VarnuIOS/site/SiteResourceModel.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/site/FakeSite.h"
#include "tests/support/site/SiteCookieCloud.h"

namespace resources_screens_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* memberCookie = "c_secure_uid=7; c_secure_pass=good";

// A Transmission RPC endpoint that records every call; a torrent-add whose metainfo holds
// `refused` fails.
class TransmissionStub {
public:
    TransmissionStub() {
        server.route("/transmission/rpc", [this](const LoopbackRequest& request) {
            const json body = json::parse(request.body, nullptr, false);
            const std::string method = body.is_object() ? body.value("method", "") : "";
            json arguments = json::object();
            if (method == "session-get") arguments = {{"version", "4.00"}, {"download-dir", "/dl"}};
            if (method == "torrent-get") arguments = {{"torrents", json::array()}};
            if (method == "free-space") arguments = {{"size-bytes", 1000}};
            if (method == "torrent-add") {
                {
                    // A held add waits here until the test lets it answer.
                    std::unique_lock lock(gateMutex);
                    ++addsArrived;
                    gateChanged.wait(lock, [this] { return !holdingAdds; });
                }
                const std::string metainfo = body["arguments"].value("metainfo", "");
                const auto bytes = platform::base64Decode(metainfo);
                const std::string file = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
                if (!refused.empty() && file.find(refused) != std::string::npos) {
                    return LoopbackResponse::text(200, R"({"result":"duplicate torrent refused","arguments":{}})",
                                                  "application/json");
                }
                arguments = {{"torrent-added", {{"id", ++added}, {"name", "t"}, {"hashString", "h"}}}};
            }
            return LoopbackResponse::text(200, json{{"result", "success"}, {"arguments", arguments}}.dump(),
                                          "application/json");
        });
    }
    std::vector<json> calls(const std::string& method) const {
        std::vector<json> out;
        for (const auto& request : server.requests()) {
            const json body = json::parse(request.body, nullptr, false);
            if (body.is_object() && body.value("method", "") == method) out.push_back(body);
        }
        return out;
    }
    // Adds that arrive while held wait for release() before they answer.
    void hold() {
        std::lock_guard lock(gateMutex);
        holdingAdds = true;
    }
    void release() {
        {
            std::lock_guard lock(gateMutex);
            holdingAdds = false;
        }
        gateChanged.notify_all();
    }
    int arrivedAdds() {
        std::lock_guard lock(gateMutex);
        return addsArrived;
    }
    LoopbackHTTPServer server;
    std::string refused;
    int added = 0;

private:
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool holdingAdds = false;
    int addsArrived = 0;
};

FakeSiteTorrent row(std::int64_t id, std::string title, std::string file) {
    FakeSiteTorrent t;
    t.id = id;
    t.title = std::move(title);
    t.categoryID = 401;
    t.subtitle = "副标题";
    t.torrentFile = std::move(file);
    return t;
}

class ResourcesScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        diagnostics = std::make_shared<ClientDiagnostics>(scratch.path() / "diagnostics", &clock);
        PortalClientOptions options;
        options.diagnostics = diagnostics;
        options.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        portalClient = std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                      KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"},
                                                      options);
        portal.on("/api/portal/downloader-configs/backup",
                  [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
        settings.baseURL = *SiteSettings::baseURLFromSetting(site.origin());
        settings.imageHost = "img.site.test";
        SitePosterDiskCacheOptions posterOptions;
        posterOptions.directory = scratch.path() / "posters";
        posterOptions.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        posters = std::make_shared<SitePosterDiskCache>(settings, posterOptions);
        SitePosterDiskCache::setShared(posters);

        site.setCookie(memberCookie);
        site.setCategories({{401, "电影"}});
        site.setTorrents({row(1, "Alpha", "d8:announce0:4:infod4:name5:Alphaee"), row(2, "Bravo", ""),
                          row(3, "Charlie", "d8:announce0:4:infod4:name7:Charlieee")});
        SecureTextStore{"com.varnu.ios.site"}.write(memberCookie, "varnu-cookie");
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        site_.reset();
        downloads_.reset();
        // The servers go first, so what still waits on them fails at once and ends here.
        site.server().stop();
        stub.release();
        stub.server.stop();
        auto quiet = std::chrono::steady_clock::now();
        eventually(
            [&] {
                if (executor.runUntilIdle() > 0) quiet = std::chrono::steady_clock::now();
                return std::chrono::steady_clock::now() - quiet >= 300ms;
            },
            10s);
        SitePosterDiskCache::setShared(nullptr);
        platform::Keychain::setShared(nullptr);
    }

    // The two models; `transmission`: one Transmission client on the stub, selected.
    void makeModels(bool transmission) {
        if (transmission) {
            DownloaderConfig config;
            config.id = "TR-1";
            config.kind = DownloaderKind::transmission;
            config.name = "NAS TR";
            config.url = stub.server.origin();
            config.username = "varnu";
            config.isDefault = true;
            DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(
                {{config, "pw"}});
        }
        DownloaderModelServices downloaderServices;
        downloaderServices.executor = &executor;
        downloaderServices.clock = &clock;
        downloads_ = DownloaderModel::make(std::make_shared<DownloaderClient>(), defaults, "com.varnu.ios.downloaders",
                                           "varnu.downloader.configs", portalClient, downloaderServices);
        SiteResourceModelServices services;
        services.executor = &executor;
        services.defaults = &defaults;
        services.clock = &clock;
        services.posterCache = posters;
        services.siteSettings = settings;
        services.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        site_ = SiteResourceModel::make(nullptr, portalClient, services);
        ASSERT_TRUE(executor.runUntil([&] { return site_->startup().isFinished(); }, 20s));
        ASSERT_TRUE(until([&] { return !downloads_->busy.get(); }));
    }
    void show(Node root) {
        window = std::make_unique<Window>(std::move(root), &executor);
        window->environmentObject(site_);
        window->environmentObject(downloads_);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    // The models with the Transmission client, and the push sheet (`batch`: the batch's) of the
    // list's first torrent.
    void showPushSheetOfTheFirstTorrent(bool batch) {
        makeModels(true);
        const auto rows = site_->items.get();
        if (batch) {
            show(view<BatchTorrentPushSheet>(std::vector<SiteTorrent>{rows.at(0)}));
        } else {
            run(site_->loadDetail(rows.at(0)));
            ASSERT_TRUE(site_->detail.get());
            show(view<TorrentPushSheet>(site_->detail.get()));
        }
    }
    bool until(const std::function<bool()>& condition) {
        return eventually(condition, 20s, [&] { executor.runUntilIdle(); });
    }
    template <class T>
    T run(platform::Task<T> task) {
        auto handle = platform::spawn(executor, std::move(task));
        if (!until([&] { return handle.isFinished(); })) throw std::runtime_error("task did not finish");
        return handle.result();
    }
    std::vector<std::string> resultLines() {
        std::vector<std::string> lines;
        for (int i = 0; auto ref = inspector->findIdentifier("batch.result." + std::to_string(i)); ++i) {
            lines.push_back(inspector->value(*ref));
        }
        return lines;
    }

    // First, so it is destroyed last: a reply still on its way may queue its resume on it.
    platform::MainExecutor executor;
    ScratchDirectory scratch{"resources-screens"};
    std::shared_ptr<platform::Keychain> keychain;
    platform::ManualClock clock;
    platform::UserDefaults defaults{""};
    std::shared_ptr<ClientDiagnostics> diagnostics;
    TestCertificate certificate = TestCertificate::selfSigned();
    FakeSite site{certificate};
    FakePortal portal{certificate};
    SiteCookieCloud cloud{portal};
    TransmissionStub stub;
    std::shared_ptr<PortalClient> portalClient;
    SiteSettings settings;
    std::shared_ptr<SitePosterDiskCache> posters;
    std::shared_ptr<SiteResourceModel> site_;
    std::shared_ptr<DownloaderModel> downloads_;
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

}  // namespace

TEST(TorrentPushOptionsTest, LimitsTagsAndCategoriesAsTheSheetsSendThem) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> decimal;
        bool batchValid;
        std::int64_t bytesPerSecond;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, true, 0},
        {"0", 0, true, 0},
        {"+5", 5, true, 5120},
        {"-3", -3, false, 0},
        {" 5", std::nullopt, false, 0},
        {"5 ", std::nullopt, false, 0},
        {"1,024", std::nullopt, false, 0},
        {"abc", std::nullopt, false, 0},
        {"+", std::nullopt, false, 0},
        {"５", std::nullopt, false, 0},  // a full-width digit is no ASCII digit
        {"9007199254740991", 9007199254740991, true, 9007199254740991LL * 1024},
        {"9007199254740992", 9007199254740992, false, 0},  // its bytes per second would not fit
        {"9223372036854775807", INT64_MAX, false, 0},
        {"-9223372036854775808", INT64_MIN, false, 0},
        {"9223372036854775808", std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TorrentPushOptions::decimalInteger(c.text), c.decimal) << c.text;
        EXPECT_EQ(TorrentPushOptions::isValidBatchLimit(c.text), c.batchValid) << c.text;
        EXPECT_EQ(TorrentPushOptions::bytesPerSecond(c.text), c.bytesPerSecond) << c.text;
    }
    EXPECT_FALSE(TorrentPushOptions::limitKiB("").has_value());  // the single sheet wants a number
    EXPECT_EQ(TorrentPushOptions::tagList(" 4k , hdr,,杜比， 全景 ,"),
              (std::vector<std::string>{"4k", "hdr", "杜比， 全景"}));
    EXPECT_EQ(TorrentPushOptions::tagList("a,a"), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(TorrentPushOptions::category("  电影 \n"), "电影");
    EXPECT_EQ(SiteResourceDetailView::exportName("Dune.Part.Two.torrent"), "Dune.Part.Two");
    EXPECT_EQ(SiteResourceDetailView::exportName("noextension"), "noextension");
    EXPECT_EQ(BatchTorrentPushSheet::tagList("x,,y"), (std::vector<std::string>{"x", "y"}));

    // The document of an export: a wrapper without regular contents reads as empty data, and
    // writing gives a regular file of exactly the bytes.
    EXPECT_TRUE(TorrentDocument(FileWrapper{}).data.empty());
    const platform::Data bytes{'d', '4', ':', 'i', 'n', 'f', 'o', 0, 0xff, 'e'};
    EXPECT_EQ(TorrentDocument(FileWrapper{bytes}).fileWrapper(), FileWrapper{bytes});
    EXPECT_EQ(*TorrentDocument(bytes).exportedBytes(), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(TorrentDocument::readableContentTypes(), (std::vector<std::string>{"public.data"}));
}

TEST_F(ResourcesScreensTest, ABatchListsEachTorrentsOutcomeAndCountsOnlyWhatTheClientTook) {
    makeModels(true);
    stub.refused = "Charlie";
    const auto rows = site_->items.get();
    ASSERT_EQ(rows.size(), 3u);
    site_->toggleGroupSelection(rows);
    show(view<BatchTorrentPushSheet>(rows));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("batch.category")), "电影");  // the first torrent's

    inspector->replaceText(inspector->byIdentifier("batch.downloadLimit"), "12x");
    inspector->tap(inspector->byIdentifier("batch.push"));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("batch.validation")), "限速请输入数字，0 或留空表示不限速");
    EXPECT_TRUE(site.server().requestsFor("/download.php").empty());

    // A Chinese input method's full-width digits are the digits 0-9: the limit reads as it shows.
    inspector->replaceText(inspector->byIdentifier("batch.downloadLimit"), "１００");
    EXPECT_EQ(inspector->value(inspector->byIdentifier("batch.downloadLimit")), "100");
    inspector->replaceText(inspector->byIdentifier("batch.downloadLimit"), "100");
    inspector->replaceText(inspector->byIdentifier("batch.tags"), "4k, hdr ,");
    inspector->tap(inspector->byIdentifier("batch.push"));
    ASSERT_TRUE(until([&] { return !site_->selectionMode.get() && site_->noticeMessage.get().has_value(); }));
    EXPECT_EQ(resultLines(), (std::vector<std::string>{"失败 · Bravo · 种子文件下载失败", "成功 · Alpha",
                                                       "失败 · Charlie · Transmission 请求失败"}));
    // The refresh that ended the batch cleared the client's message: the line keeps why Charlie failed.
    EXPECT_FALSE(downloads_->errorMessage.get().has_value());
    EXPECT_EQ(site_->noticeMessage.get(), std::string("批量推送完成：成功 1，失败 2"));
    EXPECT_TRUE(site_->selectedTorrentIDs.get().empty());
    EXPECT_EQ(downloads_->noticeMessage.get(), std::string("批量任务已提交到 NAS TR"));
    ASSERT_TRUE(until([&] { return !downloads_->busy.get(); }));
    // Each downloaded file went out with the options read after the downloads, in list order.
    const auto adds = stub.calls("torrent-add");
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0]["arguments"]["labels"], json::array({"电影", "4k", "hdr"}));
    EXPECT_FALSE(adds[0]["arguments"]["paused"].get<bool>());
    const auto limits = stub.calls("torrent-set");
    ASSERT_EQ(limits.size(), 1u);  // only Alpha was added
    EXPECT_EQ(limits[0]["arguments"]["downloadLimit"], 102);  // 100 KiB/s in the daemon's kB/s
    EXPECT_TRUE(limits[0]["arguments"]["downloadLimited"].get<bool>());
    EXPECT_EQ(site.server().requestsFor("/download.php").size(), 3u);
}

TEST_F(ResourcesScreensTest, ABatchThatReachesNothingIsNotReportedAsSubmitted) {
    makeModels(true);
    site.setTorrents({row(1, "Alpha", ""), row(2, "Bravo", "")});
    const std::vector<SiteTorrent> rows{SiteTorrent{.id = 1, .title = "Alpha"}, SiteTorrent{.id = 2, .title = "Bravo"}};
    show(view<BatchTorrentPushSheet>(rows));
    const std::size_t refreshes = stub.calls("torrent-get").size();
    inspector->tap(inspector->byIdentifier("batch.push"));
    ASSERT_TRUE(until([&] { return site_->noticeMessage.get().has_value(); }));
    EXPECT_EQ(site_->noticeMessage.get(), std::string("批量推送完成：成功 0，失败 2"));
    EXPECT_FALSE(downloads_->noticeMessage.get().has_value());
    EXPECT_FALSE(downloads_->busy.get());
    EXPECT_EQ(stub.calls("torrent-get").size(), refreshes);
    EXPECT_TRUE(stub.calls("torrent-add").empty());

    // Every add refused: the client's failure stays, no "submitted".
    site.setTorrents({row(1, "Alpha", "d8:announce0:4:infod4:name5:Alphaee")});
    stub.refused = "Alpha";
    site_->noticeMessage = std::nullopt;
    show(view<BatchTorrentPushSheet>(std::vector<SiteTorrent>{rows[0]}));
    inspector->tap(inspector->byIdentifier("batch.push"));
    ASSERT_TRUE(until([&] { return site_->noticeMessage.get().has_value(); }));
    // The result line stands under the sheet's downloader; the error line names it.
    EXPECT_EQ(resultLines(), (std::vector<std::string>{"失败 · Alpha · Transmission 请求失败"}));
    EXPECT_EQ(downloads_->errorMessage.get(), std::string("NAS TR：Transmission 请求失败"));
    EXPECT_FALSE(downloads_->noticeMessage.get().has_value());
    EXPECT_FALSE(downloads_->busy.get());
}

TEST_F(ResourcesScreensTest, WithoutADownloadClientEveryDownloadedTorrentFails) {
    makeModels(false);
    const auto rows = site_->items.get();
    show(view<BatchTorrentPushSheet>(rows));
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("batch.push")));
    std::vector<std::string> lines;
    platform::spawn(executor,
                    BatchTorrentPushSheet::push(
                        site_, downloads_, {rows[0]},
                        TorrentPushFields{Binding<std::string>::constant(""), Binding<std::string>::constant(""),
                                          Binding<std::string>::constant(""), Binding<std::string>::constant(""),
                                          Binding<std::string>::constant(""),
                                          Binding<std::string>([] { return std::string(); }, [](std::string) {}),
                                          Binding<bool>::constant(false)},
                        Binding<bool>::constant(false),
                        Binding<std::vector<std::string>>([&] { return lines; },
                                                          [&](std::vector<std::string> set) { lines = set; })));
    ASSERT_TRUE(until([&] { return site_->noticeMessage.get().has_value(); }));
    EXPECT_EQ(downloads_->errorMessage.get(), std::string("请先添加下载器"));
    EXPECT_EQ(lines, (std::vector<std::string>{"失败 · " + rows[0].title + " · 请先添加下载器"}));
    EXPECT_EQ(site_->noticeMessage.get(), std::string("批量推送完成：成功 0，失败 1"));
}

TEST_F(ResourcesScreensTest, TheSinglePushChecksItsLimitsAndClosesAfterASuccess) {
    makeModels(true);
    run(site_->loadDetail(site_->items.get()[0]));
    const auto detail = site_->detail.get();
    ASSERT_TRUE(detail);
    show(view<TorrentPushSheet>(detail));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("push.downloadLimit")), "0");
    EXPECT_TRUE(inspector->findIdentifier("push.transmissionNote").has_value());
    inspector->replaceText(inspector->byIdentifier("push.downloadLimit"), "");
    inspector->tap(inspector->byIdentifier("push.start"));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("push.validation")), "限速请输入数字，0 表示不限速");
    EXPECT_TRUE(stub.calls("torrent-add").empty());

    inspector->replaceText(inspector->byIdentifier("push.downloadLimit"), "+5");
    inspector->replaceText(inspector->byIdentifier("push.category"), "  纪录片 ");
    inspector->toggle(inspector->byIdentifier("push.paused"));
    inspector->tap(inspector->byIdentifier("push.start"));
    ASSERT_TRUE(until([&] { return downloads_->noticeMessage.get().has_value() && !downloads_->busy.get(); }));
    EXPECT_EQ(downloads_->noticeMessage.get(), std::string("种子已推送到 NAS TR"));
    // The site mode the push starts from shows the same outcome.
    EXPECT_EQ(site_->noticeMessage.get(), std::string("种子已推送到 NAS TR"));
    const auto adds = stub.calls("torrent-add");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0]["arguments"]["labels"], json::array({"纪录片"}));
    EXPECT_TRUE(adds[0]["arguments"]["paused"].get<bool>());
    EXPECT_EQ(stub.calls("torrent-set").at(0)["arguments"]["downloadLimit"], 5);
}

// A push the downloader refuses names it on both error lines (the site mode's, where the push was
// made, and the downloader model's), as the refreshes' failures do; the sheet stays open.
TEST_F(ResourcesScreensTest, ASinglePushTheDownloaderRefusesNamesIt) {
    ASSERT_NO_FATAL_FAILURE(showPushSheetOfTheFirstTorrent(false));
    stub.refused = "Alpha";
    inspector->tap(inspector->byIdentifier("push.start"));
    ASSERT_TRUE(until([&] { return downloads_->errorMessage.get().has_value() && !downloads_->busy.get(); }));
    EXPECT_EQ(downloads_->errorMessage.get(), std::string("NAS TR：Transmission 请求失败"));
    EXPECT_EQ(site_->errorMessage.get(), std::string("NAS TR：Transmission 请求失败"));
    EXPECT_FALSE(downloads_->noticeMessage.get().has_value());
    EXPECT_TRUE(inspector->findIdentifier("push.start").has_value());
}

// Both push buttons pressed twice before the window has drawn anything again (a double click's
// second press comes before the button is drawn disabled): one download from the site, one add.
TEST_F(ResourcesScreensTest, APushButtonPressedTwiceBeforeItIsDrawnAgainPushesOnce) {
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch push" : "single push");
        ASSERT_NO_FATAL_FAILURE(showPushSheetOfTheFirstTorrent(batch));
        const std::size_t downloads = site.server().requestsFor("/download.php").size();
        const std::size_t adds = stub.calls("torrent-add").size();
        const std::string button = inspector->byIdentifier(batch ? "batch.push" : "push.start").id;
        ASSERT_TRUE(window->tap(button));
        window->tap(button);
        ASSERT_TRUE(until([&] { return downloads_->noticeMessage.get().has_value() && !downloads_->busy.get(); }));
        executor.runUntilIdle();
        EXPECT_EQ(site.server().requestsFor("/download.php").size() - downloads, 1u);
        EXPECT_EQ(stub.calls("torrent-add").size() - adds, 1u);
        downloads_->noticeMessage = std::nullopt;
    }
}

TEST_F(ResourcesScreensTest, APushWhoseDownloaderWentMeanwhileLeavesTheDownloadersFree) {
    // The only download client is deleted while a push's add is on its way: the refresh after the
    // add has no client left to read, and nothing else would end `busy` (the add buttons of the
    // downloader screens stay disabled while it holds).
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch push" : "single push");
        ASSERT_NO_FATAL_FAILURE(showPushSheetOfTheFirstTorrent(batch));
        const int earlier = stub.arrivedAdds();
        stub.hold();
        inspector->tap(inspector->byIdentifier(batch ? "batch.push" : "push.start"));
        ASSERT_TRUE(until([&] { return stub.arrivedAdds() == earlier + 1; }));
        EXPECT_TRUE(downloads_->busy.get());
        downloads_->deleteServer(*downloads_->selectedServer());
        stub.release();
        ASSERT_TRUE(until([&] { return downloads_->noticeMessage.get().has_value(); }));
        executor.runUntilIdle();
        EXPECT_EQ(downloads_->noticeMessage.get(),
                  std::string(batch ? "批量任务已提交到 NAS TR" : "种子已推送到 NAS TR"));
        EXPECT_FALSE(downloads_->busy.get());
    }
}

TEST_F(ResourcesScreensTest, TheDetailViewShowsOnlyItsOwnTorrentsDetail) {
    makeModels(false);
    const auto rows = site_->items.get();
    run(site_->loadDetail(rows[0]));
    ASSERT_EQ(site_->detail.get()->torrent.id, 1);
    // The view of another torrent, while the model still holds the first one's detail.
    show(view<SiteResourceDetailView>(rows[2]));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("detail.title")), "Charlie");
    EXPECT_FALSE(inspector->findIdentifier("detail.description").has_value());
    inspector->tap(inspector->byIdentifier("detail.download"));  // nothing to download for it yet
    EXPECT_FALSE(inspector->findIdentifier("export.sheet").has_value());
    EXPECT_TRUE(site.server().requestsFor("/download.php").empty());
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("detail.push")));  // no download client

    run(site_->loadDetail(rows[2]));
    inspector->settle();
    EXPECT_TRUE(inspector->findIdentifier("detail.description").has_value());
    inspector->tap(inspector->byIdentifier("detail.download"));
    ASSERT_TRUE(until([&] { return inspector->findIdentifier("export.sheet").has_value(); }));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("export.fileName")).ends_with(".torrent"), true);
    inspector->tap(inspector->byIdentifier("export.cancel"));
    EXPECT_FALSE(inspector->findIdentifier("export.sheet").has_value());
    inspector->tap(inspector->byIdentifier("detail.close"));
    EXPECT_FALSE(site_->detail.get().has_value());
}

// The cookie sheet's import pressed twice before the window draws it disabled: the cookie is
// checked at the site and backed up on the portal once.
TEST_F(ResourcesScreensTest, ACookieImportPressedTwiceIsCheckedAndBackedUpOnce) {
    SecureTextStore{"com.varnu.ios.site"}.remove("varnu-cookie");
    makeModels(false);
    const std::size_t lists = site.listRequests().size();
    auto first = platform::spawn(executor, site_->importCookie(memberCookie));
    auto second = platform::spawn(executor, site_->importCookie(memberCookie));
    ASSERT_TRUE(until([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_TRUE(first.result());
    EXPECT_FALSE(second.result());
    EXPECT_EQ(portal.requestsFor("/api/portal/site-cookie/backup").size(), 1u);
    // The check and the first page: one list read each.
    EXPECT_EQ(site.listRequests().size() - lists, 2u);
    EXPECT_EQ(site_->noticeMessage.get(), std::string("VARNU Cookie 已导入并同步"));
    EXPECT_FALSE(site_->busy.get());
    EXPECT_TRUE(run(site_->importCookie(memberCookie))) << "an import after the first has ended";
}

TEST_F(ResourcesScreensTest, TheTabFollowsSignInSelectionAndTheActiveModesMessages) {
    SecureTextStore{"com.varnu.ios.site"}.remove("varnu-cookie");
    makeModels(true);
    show(view<ResourcesView>());
    // Signed out: the header without tools and the login card, nothing else.
    EXPECT_TRUE(inspector->findIdentifier("resources.loginCard").has_value());
    EXPECT_FALSE(inspector->findIdentifier("resources.search").has_value());
    EXPECT_FALSE(inspector->findIdentifier("resources.reload").has_value());
    inspector->tap(inspector->byIdentifier("resources.importCookie"));
    EXPECT_TRUE(inspector->findIdentifier("cookie.sheet").has_value());
    inspector->tap(inspector->byIdentifier("cookie.openLogin"));
    EXPECT_EQ(window->openedURLs().back(), site.origin() + "/login.php?returnto=torrents.php");
    inspector->tap(inspector->byIdentifier("cookie.close"));
    EXPECT_FALSE(inspector->findIdentifier("cookie.sheet").has_value());

    // Signed in: the list, a search text's clear button, the selection's bar.
    SecureTextStore{"com.varnu.ios.site"}.write(memberCookie, "varnu-cookie");
    cloud.set({true, memberCookie, 100});
    run(site_->syncCookieWithCloud());
    inspector->settle();
    ASSERT_TRUE(inspector->findIdentifier("resource.card.1").has_value());
    EXPECT_FALSE(inspector->findIdentifier("resources.clearSearch").has_value());
    inspector->replaceText(inspector->byIdentifier("resources.search"), "Alpha");
    EXPECT_TRUE(inspector->findIdentifier("resources.clearSearch").has_value());
    inspector->submit(inspector->byIdentifier("resources.search"));
    ASSERT_TRUE(until([&] { return !site_->busy.get() && site_->items.get().size() == 1; }));
    inspector->tap(inspector->byIdentifier("resources.clearSearch"));
    ASSERT_TRUE(until([&] { return !site_->busy.get() && site_->items.get().size() == 3; }));
    EXPECT_EQ(site_->query.get(), "");
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("resources.previousPage")));
    EXPECT_FALSE(inspector->isEnabled(inspector->byIdentifier("resources.nextPage")));

    inspector->tap(inspector->byIdentifier("resources.select"));
    inspector->tap(inspector->byIdentifier("resources.selectPage"));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("resources.selectedCount")), "已选 3 个");
    inspector->tap(inspector->byIdentifier("resource.open.1"));  // a tap selects in selection mode
    EXPECT_EQ(site_->selectedTorrentIDs.get(), (std::set<std::int64_t>{2, 3}));
    EXPECT_TRUE(inspector->layerTitles().empty());
    inspector->tap(inspector->byIdentifier("resources.select"));  // "取消" empties the selection
    EXPECT_TRUE(site_->selectedTorrentIDs.get().empty());
    EXPECT_FALSE(inspector->findIdentifier("resources.selectionBar").has_value());
    inspector->tap(inspector->byIdentifier("resource.open.1"));  // outside it: the detail, at once
    EXPECT_TRUE(inspector->findIdentifier("detail.sheet").has_value());
    inspector->tap(inspector->byIdentifier("detail.close"));

    // One alert for the active mode's model; putting it away clears both models' messages.
    downloads_->noticeMessage = std::string("下载器消息");
    inspector->settle();
    EXPECT_FALSE(inspector->findIdentifier("resources.alert.ok").has_value());
    inspector->tap(inspector->byIdentifier("resources.mode.downloaders"));
    EXPECT_TRUE(inspector->findIdentifier("downloaderPane").has_value());
    EXPECT_EQ(inspector->value(inspector->byIdentifier("resources.alert.message")), "下载器消息");
    site_->errorMessage = std::string("站点消息");
    inspector->tap(inspector->byIdentifier("resources.alert.ok"));
    EXPECT_FALSE(downloads_->noticeMessage.get().has_value());
    EXPECT_FALSE(site_->errorMessage.get().has_value());
    inspector->tap(inspector->byIdentifier("resources.mode.site"));

    // Clearing the cookie asks first, then signs out here and in the cloud copy.
    inspector->tap(inspector->byIdentifier("resources.clearCookie"));
    EXPECT_TRUE(site_->sessionAvailable.get());
    inspector->tap(inspector->byIdentifier("resources.confirmClearCookie"));
    ASSERT_TRUE(until([&] { return !site_->sessionAvailable.get(); }));
    inspector->settle();
    EXPECT_TRUE(inspector->findIdentifier("resources.loginCard").has_value());
    EXPECT_FALSE(cloud.copy().hasCookie);
}

// A press reaches the window after the acts before it, named as the page showed the card then: a
// card pressed before the page has drawn the selection bar that 选择 brought (or taken away again
// with 取消) is still that card, and the press is taken in the mode the window is in by then.
TEST_F(ResourcesScreensTest, ACardPressedAsTheListStoodBeforeTheSelectionBarCameOrWentIsTaken) {
    makeModels(false);
    show(view<ResourcesView>());
    ASSERT_TRUE(until([&] { return inspector->findIdentifier("resource.open.1").has_value(); }));
    const NodeRef first = inspector->byIdentifier("resource.open.1");
    const NodeRef second = inspector->byIdentifier("resource.open.2");
    inspector->tap(inspector->byIdentifier("resources.select"));
    ASSERT_TRUE(inspector->findIdentifier("resources.selectionBar").has_value());
    EXPECT_TRUE(inspector->tap(first));
    EXPECT_TRUE(inspector->tap(second));
    EXPECT_EQ(site_->selectedTorrentIDs.get(), (std::set<std::int64_t>{1, 2}));
    EXPECT_EQ(inspector->value(inspector->byIdentifier("resources.selectedCount")), "已选 2 个");
    EXPECT_TRUE(inspector->layerTitles().empty());

    const NodeRef selecting = inspector->byIdentifier("resource.open.1");
    inspector->tap(inspector->byIdentifier("resources.select"));  // 取消
    ASSERT_FALSE(inspector->findIdentifier("resources.selectionBar").has_value());
    EXPECT_TRUE(inspector->tap(selecting));  // outside selection mode: the detail
    EXPECT_TRUE(inspector->findIdentifier("detail.sheet").has_value());
    EXPECT_TRUE(site_->selectedTorrentIDs.get().empty());
}

TEST_F(ResourcesScreensTest, APosterPreviewOpensOnALongPressOnlyWithAnAddress) {
    makeModels(false);
    SiteTorrent withPoster{.id = 5, .title = "Echo", .posterURL = site.origin() + "/posters/5.png"};
    SiteTorrent without{.id = 6, .title = "Foxtrot"};
    show(VStack({view<SiteTorrentCard>(withPoster, false), view<SiteTorrentCard>(without, true)}));
    EXPECT_TRUE(inspector->longPress(inspector->byIdentifier("resource.card.poster.6")));
    EXPECT_TRUE(inspector->layerTitles().empty());
    EXPECT_TRUE(inspector->longPress(inspector->byIdentifier("resource.card.poster.5")));
    EXPECT_TRUE(inspector->findIdentifier("poster.preview").has_value());
    inspector->tap(inspector->byIdentifier("poster.preview.close"));
    EXPECT_FALSE(inspector->findIdentifier("poster.preview").has_value());
    EXPECT_TRUE(inspector->accessibilityAction(inspector->byIdentifier("resource.card.poster.5"), "预览海报"));
    EXPECT_TRUE(inspector->findIdentifier("poster.preview").has_value());
}

}  // namespace resources_screens_tests
