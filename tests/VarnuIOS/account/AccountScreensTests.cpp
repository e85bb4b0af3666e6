// The wallet, ledger and profile screens through the UI inspector against the fake portal: texts,
// amounts and states as the member sees them.
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/account/profile/PlayerSettingsCard.h"
#include "VarnuIOS/account/profile/ProfileView.h"
#include "VarnuIOS/account/wallet/WalletInventoryPanel.h"
#include "VarnuIOS/account/wallet/WalletView.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakeWallet.h"

namespace account_screens_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;

namespace {

class AccountScreens : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        wallet = std::make_unique<FakeWallet>(portal, 9, varnuUID());
        std::vector<json> rows;
        for (int i = 1; i <= 35; ++i) rows.push_back({{"id", i}, {"label", "流水 " + std::to_string(i)}, {"amount", i == 2 ? -30 : 2400}, {"createdAtMs", 1788000000000LL}});
        wallet->setLedger(rows);
        prepare();
        services = appServices();
        window = std::make_unique<Window>(view<RootView>(services), &executor);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        EXPECT_TRUE(waitFor("mainShell"));
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        AppShellTest::TearDown();
    }
    // What the app finds stored when it starts.
    virtual void prepare() {}
    // The member's site UID (0: an account signed in by Telegram only).
    virtual std::int64_t varnuUID() const { return 123456; }
    bool waitFor(const std::string& identifier) {
        return executor.runUntil([&] { return inspector->findIdentifier(identifier).has_value(); });
    }
    std::string text(const std::string& identifier) { return inspector->value(inspector->byIdentifier(identifier)); }

    // The home tab previews the lobby chat: a served (empty) room keeps its refresh from failing
    // and setting the session's error line, which the wallet shows too.
    FakeChat chat{portal};
    std::unique_ptr<FakeWallet> wallet;
    std::shared_ptr<VarnuAppServices> services;
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

// A member who signed in to the community's Emby server before: its keychain session and two
// saved routes of the fake server, the second one in use.
class AccountScreensWithEmby : public AccountScreens {
protected:
    void prepare() override {
        emby.loadFixture("library");
        EmbySessionStore{}.save(EmbySession{emby.serverURL(0), "token-alice", "u-alice", "alice", "device-1"});
        platform::JSON routes = platform::JSON::array({EmbyRoute{"main", "主线路", emby.serverURL(0)}.toJSON(),
                                                       EmbyRoute{"spare", "备用线路", emby.serverURL(1)}.toJSON()});
        defaults.setData(EmbyModel::routesKey, platform::dataFromString(routes.dump()));
        defaults.setString(EmbyModel::activeRouteKey, "spare");
    }
    FakeEmbyServer emby{FakeEmbyServer::routes(2)};
};

// A member whose account has no site UID: signed in by Telegram only.
class AccountScreensTelegramOnly : public AccountScreens {
protected:
    std::int64_t varnuUID() const override { return 0; }
};

}  // namespace

TEST_F(AccountScreens, WalletShowsTheProfileAndChecksTransfersOnTheModel) {
    auto& in = *inspector;
    ASSERT_TRUE(in.tap(in.byIdentifier("home.wallet")));
    ASSERT_TRUE(waitFor("wallet.balance"));
    EXPECT_EQ(text("wallet.uid"), "123456");
    EXPECT_EQ(text("inventory.invite"), "3 张");
    EXPECT_EQ(text("inventory.rename"), "2 张");
    EXPECT_FALSE(in.findIdentifier("inventory.syncing"));
    EXPECT_EQ(in.value(in.byIdentifier("wallet.exchangeAmount")), "10000");

    // The amount field keeps numeric characters only; the direction switches the unit.
    auto amount = in.byIdentifier("wallet.exchangeAmount");
    ASSERT_TRUE(in.replaceText(amount, "1,000 x"));
    EXPECT_EQ(in.value(amount), "1000");
    EXPECT_TRUE(in.hasText("魔力"));
    ASSERT_TRUE(in.tap(in.byIdentifier("wallet.direction.mo")));
    EXPECT_TRUE(in.hasText("扣除银元后向 Varnu 增加魔力，历史净兑换可能产生手续费。"));
    ASSERT_TRUE(in.tap(in.byIdentifier("wallet.preset.500000")));
    EXPECT_EQ(in.value(in.byIdentifier("wallet.exchangeAmount")), "500000");
    EXPECT_TRUE(in.hasText("50W"));

    // Refused input shows on the message line and reaches no portal.
    ASSERT_TRUE(in.tap(in.byIdentifier("wallet.previewTransfer")));
    ASSERT_TRUE(waitFor("wallet.error"));
    EXPECT_EQ(text("wallet.error"), "请输入有效的收款 UID");
    EXPECT_TRUE(portal.requestsFor("/api/portal/transfers/preview").empty());

    // The full ledger: 30 rows (built as the list is scrolled), then the rest; a negative amount
    // with U+2212.
    ASSERT_TRUE(in.tap(in.byIdentifier("wallet.allLedger")));
    ASSERT_TRUE(waitFor("ledger.total"));
    ASSERT_TRUE(waitFor("ledger.row.1")) << in.outline();
    in.scrollLazyStack(in.byIdentifier("ledger.scroll"), 100);
    ASSERT_TRUE(waitFor("ledger.row.30")) << in.outline();
    EXPECT_FALSE(in.findIdentifier("ledger.row.31"));
    EXPECT_EQ(text("ledger.total"), "共 35 条");
    EXPECT_EQ(text("ledger.amount.2"), "\u221230");
    ASSERT_TRUE(in.tap(in.byIdentifier("ledger.more")));
    ASSERT_TRUE(waitFor("ledger.end"));
    in.scrollLazyStack(in.byIdentifier("ledger.scroll"), 100);
    EXPECT_TRUE(in.findIdentifier("ledger.row.35"));
}

// The fake portal's preview names the member of the UID asked for, as a community's portal does
// (the demo's member who types another UID than the tests' sees that UID in the sheet).
TEST_F(AccountScreens, TheTransferPreviewNamesTheUIDTyped) {
    auto& in = *inspector;
    ASSERT_TRUE(in.tap(in.byIdentifier("home.wallet")));
    ASSERT_TRUE(waitFor("wallet.balance"));
    ASSERT_TRUE(in.replaceText(in.byIdentifier("wallet.transferUID"), "100002"));
    ASSERT_TRUE(in.replaceText(in.byIdentifier("wallet.transferAmount"), "200"));
    ASSERT_TRUE(in.tap(in.byIdentifier("wallet.previewTransfer")));
    ASSERT_TRUE(waitFor("transfer.sheet"));
    EXPECT_TRUE(in.hasText("100002")) << in.outline();
    EXPECT_FALSE(in.hasText("654321")) << in.outline();
}

// Each new outcome on the transfer card's message line, far down the page below the buttons that
// cause it, is brought into view by the very render that shows it, once. Asked for once that render
// had gone, the move came an update later, after the page had drawn the line out of sight.
TEST_F(AccountScreens, WalletBringsEachNewMessageIntoViewWithTheUpdateThatShowsIt) {
    auto& in = *inspector;
    ASSERT_TRUE(in.tap(in.byIdentifier("home.wallet")));
    ASSERT_TRUE(waitFor("wallet.balance"));
    EXPECT_FALSE(in.findIdentifier("wallet.error"));
    std::uint64_t seen = window->scrollRequests().empty() ? 0 : window->scrollRequests().back().sequence;
    // A request made since the last one seen, for the message line.
    const auto askedForTheLine = [&] {
        const auto& requests = window->scrollRequests();
        return !requests.empty() && requests.back().sequence > seen && requests.back().targetId == "wallet.feedback";
    };
    struct Case {
        const char* uid;
        const char* message;
    };
    for (const Case& c : {Case{"", "请输入有效的收款 UID"}, Case{"42", "转赠金额最低 100 银元"}}) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(in.replaceText(in.byIdentifier("wallet.transferUID"), c.uid));
        ASSERT_TRUE(window->tap(in.byIdentifier("wallet.previewTransfer").id));
        // Up to the render that shows the message, nothing run after it.
        ASSERT_TRUE(executor.runUntil([&] {
            const auto line = in.findIdentifier("wallet.error");
            return line && in.value(*line) == c.message;
        }));
        EXPECT_TRUE(askedForTheLine());
        ASSERT_FALSE(window->scrollRequests().empty());
        seen = window->scrollRequests().back().sequence;
        in.settle();
        EXPECT_EQ(window->scrollRequests().back().sequence, seen) << "asked once";
    }
}

// Without a site UID the services page names the account as the header does, not as "UID 0".
TEST_F(AccountScreensTelegramOnly, TheServicesPageNamesATelegramAccountWithoutAUID) {
    auto& in = *inspector;
    ASSERT_TRUE(in.tap(in.byIdentifier("tab.profile")));
    ASSERT_TRUE(waitFor("profile.header"));
    EXPECT_EQ(text("profile.uid"), "Telegram 账号");
    ASSERT_TRUE(in.tap(in.byIdentifier("profile.row.services")));
    EXPECT_EQ(text("services.community"), "已登录 · Telegram 账号");
}

TEST_F(AccountScreens, ProfileHubPagesAndTheirStoredSettings) {
    auto& in = *inspector;
    ASSERT_TRUE(in.tap(in.byIdentifier("tab.profile")));
    ASSERT_TRUE(waitFor("profile.header"));
    EXPECT_EQ(text("profile.uid"), "Varnu UID 123456");
    EXPECT_TRUE(in.findIdentifier("profile.tvLogin"));
    for (const char* row : {"account", "appearance", "notifications", "playback", "miniApp", "services", "support"}) {
        EXPECT_TRUE(in.findIdentifier(std::string("profile.row.") + row)) << row;
    }

    // The services page reads the app's models.
    ASSERT_TRUE(in.tap(in.byIdentifier("profile.row.services")));
    EXPECT_EQ(text("services.community"), "已登录 · UID 123456");
    EXPECT_EQ(text("services.embyState"), "未连接");
    EXPECT_EQ(text("services.site"), "Cookie 未配置");
    EXPECT_EQ(text("services.downloaders"), "尚未配置");
    ASSERT_TRUE(in.navigateBack());

    // The mini-app: 91% at first, a stored 0.2 reads 45%, the slider stores clamped values.
    ASSERT_TRUE(in.tap(in.byIdentifier("profile.row.miniApp")));
    EXPECT_EQ(text("miniApp.percent"), "91%");
    ASSERT_TRUE(in.slide(in.byIdentifier("miniApp.opacity"), 0.45));
    EXPECT_EQ(text("miniApp.percent"), "45%");
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("varnu.miniApp.opacity"), 0.45);
    ASSERT_TRUE(in.slide(in.byIdentifier("miniApp.opacity"), 1.0));
    EXPECT_EQ(text("miniApp.percent"), "100%");
    ASSERT_TRUE(in.navigateBack());

    // Diagnostics can be switched off; the root view stops uploading.
    ASSERT_TRUE(in.tap(in.byIdentifier("profile.row.support")));
    ASSERT_TRUE(in.isOn(in.byIdentifier("diagnostics.enabled")));
    EXPECT_TRUE(
        in.hasText("向社区 VPS 上传版本、系统及错误类别，不包含密码、Cookie、令牌、聊天内容或影视名称。"
                   "离线暂存，登录后自动重试；关闭会清除当前账号待上传记录。"));
    ASSERT_TRUE(in.toggle(in.byIdentifier("diagnostics.enabled")));
    EXPECT_FALSE(defaults.boolForKey("varnu.diagnostics.enabled"));
    ASSERT_TRUE(in.navigateBack());

    // The player settings store every change at once.
    ASSERT_TRUE(in.tap(in.byIdentifier("profile.row.playback")));
    EXPECT_EQ(text("player.subtitleScale.value"), "30");
    EXPECT_EQ(text("player.precacheSize.value"), "512 MB");
    ASSERT_TRUE(in.slide(in.byIdentifier("player.subtitleDelay"), 300));
    EXPECT_EQ(text("player.subtitleDelay.value"), "+300 ms");
    ASSERT_TRUE(in.toggle(in.byIdentifier("player.localPrecache")));
    EXPECT_FALSE(in.findIdentifier("player.precacheSize"));
    auto stored = EmbyPlayerPreferences::load(&defaults);
    EXPECT_EQ(stored.subtitleDelayMilliseconds, 300);
    EXPECT_FALSE(stored.localPrecacheEnabled);
    EXPECT_EQ(EmbyPlayerPreferences::millisecondsText(-300), "-300 ms");
    EXPECT_EQ(EmbyPlayerPreferences::clampedPrecacheSizeMB(1800), 1792);
    EXPECT_EQ(EmbyPlayerPreferences::clampedPrecacheSizeMB(1950), 2048);
    EXPECT_EQ(EmbyPlayerPreferences::clampedPrecacheSizeMB(100), 256);
    ASSERT_TRUE(in.navigateBack());

    // Logout asks first; "取消" keeps the session.
    ASSERT_TRUE(in.tap(in.byIdentifier("profile.row.account")));
    EXPECT_EQ(text("account.telegram"), "已关联，可用于登录");
    ASSERT_TRUE(in.tap(in.byIdentifier("account.logout")));
    ASSERT_TRUE(in.tap(in.byText("取消")));
    EXPECT_EQ(model, nullptr);
    EXPECT_TRUE(in.findIdentifier("mainShell"));
}

// The player settings card alone over an Emby model, as the hub shows it.
class PlayerSettingsOverModel : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        EmbyPlayerPreferences launch;
        launch.subtitleScale = 45;
        launch.save(defaults);
        EmbyClientOptions options;
        options.defaults = &defaults;
        options.clock = &clock;
        EmbyModelServices services;
        services.executor = &executor;
        services.clock = &clock;
        services.defaults = &defaults;
        services.libraryCache = embyLibraryCache.get();
        emby = EmbyModel::make(std::make_shared<EmbyClient>(std::nullopt, false, options), EmbySessionStore{}, nullptr,
                               false, services);
        Node root = view<PlayerSettingsCard>();
        root.environmentObject(emby);
        window = std::make_unique<Window>(std::move(root), &executor);
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        emby.reset();
        AppShellTest::TearDown();
    }
    std::string text(const std::string& identifier) { return inspector->value(inspector->byIdentifier(identifier)); }

    std::shared_ptr<EmbyModel> emby;
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
};

TEST_F(PlayerSettingsOverModel, ShowsAndChangesTheModelsPreferencesSoALaterSaveKeepsThem) {
    auto& in = *inspector;
    EXPECT_EQ(text("player.subtitleScale.value"), "45");

    // A change reaches the model at once, and is stored.
    ASSERT_TRUE(in.slide(in.byIdentifier("player.subtitleDelay"), 300));
    EXPECT_EQ(emby->preferences->subtitleDelayMilliseconds, 300);
    EXPECT_EQ(EmbyPlayerPreferences::load(&defaults).subtitleDelayMilliseconds, 300);
    ASSERT_TRUE(in.slide(in.byIdentifier("player.precacheSize"), 2048));
    EXPECT_EQ(emby->preferences->localPrecacheSizeMB, 2048);
    EXPECT_EQ(text("player.precacheSize.value"), "2048 MB");

    // The size slider offers the sizes the setting keeps, 30 to 75 in steps of 5: what the card shows
    // is what the next launch reads, the largest size too.
    const std::pair<double, int> sizes[] = {{75, 75}, {62, 60}, {24, 30}};
    for (const auto& [slid, kept] : sizes) {
        in.slide(in.byIdentifier("player.subtitleScale"), slid);
        EXPECT_EQ(text("player.subtitleScale.value"), std::to_string(kept)) << slid;
        EXPECT_EQ(EmbyPlayerPreferences::load(&defaults).subtitleScale, kept) << slid;
    }

    // The model saving later writes what the member set, not its launch values.
    emby->savePlayerPreferences();
    const auto stored = EmbyPlayerPreferences::load(&defaults);
    EXPECT_EQ(stored.subtitleDelayMilliseconds, 300);
    EXPECT_EQ(stored.localPrecacheSizeMB, 2048);

    // A change made on the model shows on the card.
    EmbyPlayerPreferences changed = emby->preferences.get();
    changed.localPrecacheEnabled = false;
    emby->preferences = changed;
    executor.runUntilIdle();
    EXPECT_FALSE(in.findIdentifier("player.precacheSize"));
}

TEST(MiniAppOpacity, ClampsAndDropsTheFraction) {
    EXPECT_EQ(ProfileView::miniAppOpacityPercent(std::nan("")), 91);
    EXPECT_EQ(ProfileView::miniAppOpacityPercent(0.2), 45);
    EXPECT_EQ(ProfileView::miniAppOpacityPercent(0.999), 99);
    EXPECT_EQ(ProfileView::miniAppOpacityPercent(3), 100);
    EXPECT_EQ(WalletInventoryPanel::countText(12345), "12345 张");
    EXPECT_EQ(WalletInventoryPanel::countText(std::nullopt), "—");
    EXPECT_EQ(WalletView::presetLabel("100000"), "10W");
    EXPECT_EQ(WalletView::presetLabel("9999"), "9999");
}

TEST_F(AccountScreensWithEmby, ServicesPageShowsTheRestoredEmbySessionOnItsActiveRoute) {
    auto& in = *inspector;
    // The root view's Emby model restored the keychain session and loads the libraries through the
    // route in use, with the stored token.
    ASSERT_TRUE(executor.runUntil([&] { return !emby.requestsFor("GET", "/Users/u-alice/Views").empty(); }));
    const auto views = emby.requestsFor("GET", "/Users/u-alice/Views");
    EXPECT_EQ(views.front().route, 1u);
    EXPECT_EQ(views.front().header("X-Emby-Token").value_or(""), "token-alice");

    ASSERT_TRUE(in.tap(in.byIdentifier("tab.profile")));
    ASSERT_TRUE(in.tap(in.byIdentifier("profile.row.services")));
    EXPECT_EQ(text("services.embyState"), "已连接 备用线路");
    EXPECT_EQ(in.value(in.byIdentifier("services.emby")), "Emby 账号与线路设置");
}

}  // namespace account_screens_tests
