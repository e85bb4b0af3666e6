// The Emby configuration backup through the portal: the round trip from one device to a new one,
// the refusal to send the password and token to a portal that is not https, the reading of the
// portal's record (rules and a corruption loop), and the recovery's race and classification.
#include <random>

#include "Platform/Concurrency/TaskHandle.h"

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyCloudRouteRecovery.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalClientOptions.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/http/TestCertificate.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using platform::JSON;

// A portal that keeps the one backup it was sent.
class CloudTest : public EmbyModelTest {
protected:
    std::shared_ptr<PortalClient> portalClient(FakePortal& fake, const std::optional<TestCertificate>& tls) {
        PortalClientOptions options;
        options.clock = &clock;
        options.locale = "en_US";
        if (tls) options.additionalTrustedRootCertificatesPEM = {tls->certificatePEM};
        fake.on("/api/portal/emby-config", [this](const LoopbackRequest&) {
            std::lock_guard lock(mutex);
            JSON reply = {{"ok", true}, {"hasConfig", stored.has_value()}, {"updatedAtMs", 1700000000000}};
            if (stored) reply["config"] = *stored;
            return FakePortal::json(200, reply.dump());
        });
        fake.on("/api/portal/emby-config/backup", [this](const LoopbackRequest& request) {
            std::lock_guard lock(mutex);
            stored = JSON::parse(request.body)["config"];
            return FakePortal::json(200, R"({"ok":true,"updatedAtMs":1700000000000})");
        });
        return std::make_shared<PortalClient>(fake.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                              KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}, options);
    }
    // Another phone: an empty keychain, no settings, no snapshot files.
    void becomeNewDevice() {
        model.reset();
        executor.runUntilIdle();
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain-2");
        platform::Keychain::setShared(keychain);
        for (const auto& key : defaults->allKeys()) defaults->removeObject(key);
        libraryCache = std::make_unique<EmbyMediaLibraryCache>(scratch.path() / "cache-2", &clock);
    }

    std::mutex mutex;
    std::optional<JSON> stored;
};

TEST_F(CloudTest, BackupRestoresTheAccountOnANewDevice) {
    const auto certificate = TestCertificate::selfSigned();
    FakePortal portal(certificate);
    makeModel(portalClient(portal, certificate));
    signIn();
    model->addRoutes("备用", emby.serverURL(1));
    run(model->portalAccountChanged(7));
    model->passwordInput = std::string("secret");
    run(model->overwriteCloudBackup());
    ASSERT_EQ(*model->noticeMessage, std::optional<std::string>("Emby 配置已覆盖到云端"))
        << model->errorMessage->value_or("");
    EXPECT_EQ(*model->cloudBackupUpdatedAtMilliseconds, 1700000000000);
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(stored);
        EXPECT_EQ((*stored)["serverUrl"], emby.serverURL(0));
        EXPECT_EQ((*stored)["password"], "secret");
        EXPECT_EQ((*stored)["accessToken"], "token-alice");
        EXPECT_EQ((*stored)["routes"].size(), 2u);
    }

    becomeNewDevice();
    makeModel(portalClient(portal, certificate));
    run(model->portalAccountChanged(7));
    EXPECT_EQ(*model->noticeMessage, std::optional<std::string>("已从 Varnu 云端恢复 Emby 配置"))
        << model->errorMessage->value_or("");
    ASSERT_TRUE(model->hasSession());
    EXPECT_EQ((*model->session)->accessToken, "token-alice");
    // The first address to answer wins; the other stays a route.
    const std::string address = (*model->session)->serverURL;
    EXPECT_TRUE(address == emby.serverURL(0) || address == emby.serverURL(1)) << address;
    EXPECT_EQ(model->routes->size(), 2u);
    EXPECT_EQ(model->activeSession()->serverURL, address);
    EXPECT_EQ(EmbySessionStore{}.load(), *model->session);
    EXPECT_FALSE(model->libraries->empty());
    EXPECT_FALSE(*model->cloudBackupLoading);
    EXPECT_EQ(defaults->integerForKey(EmbyModel::cloudUpdatedKey(7)), 1700000000000);

    // Once per member and process: a second sign-in event does not restore again.
    const auto requests = portal.requestsFor("/api/portal/emby-config").size();
    model->signOut();
    run(model->portalAccountChanged(7));
    EXPECT_EQ(portal.requestsFor("/api/portal/emby-config").size(), requests);
    EXPECT_FALSE(model->hasSession());
}

// The dialogs' buttons pressed twice before the window draws them disabled: the second press, while
// the first is on its way, sends nothing (one upload, one restore); the next press after the first
// has ended goes.
TEST_F(CloudTest, ACloudPressWhileTheSameIsOnItsWaySendsNothingMore) {
    const auto certificate = TestCertificate::selfSigned();
    FakePortal portal(certificate);
    makeModel(portalClient(portal, certificate));
    signIn();
    run(model->portalAccountChanged(7));
    model->passwordInput = std::string("secret");
    struct Case {
        std::string name;
        std::function<platform::Task<void>()> press;
        std::string path;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"overwrite", [&] { return model->overwriteCloudBackup(); }, "/api/portal/emby-config/backup",
         "Emby 配置已覆盖到云端"},
        {"restore", [&] { return model->restoreCloudBackup(); }, "/api/portal/emby-config",
         "已下载并恢复 Emby 云端备份"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = portal.requestsFor(c.path).size();
        const std::size_t signIns = emby.requestsFor("POST", "/Users/AuthenticateByName").size();
        model->noticeMessage = std::nullopt;
        auto first = platform::spawn(executor, c.press());
        auto second = platform::spawn(executor, c.press());
        ASSERT_TRUE(until([&] { return first.isFinished() && second.isFinished(); }));
        EXPECT_EQ(portal.requestsFor(c.path).size() - before, 1u);
        EXPECT_LE(emby.requestsFor("POST", "/Users/AuthenticateByName").size() - signIns, 1u);
        EXPECT_EQ(*model->noticeMessage, std::optional<std::string>(c.notice)) << model->errorMessage->value_or("");
        EXPECT_FALSE(*model->cloudBackupLoading);
        run(c.press());
        EXPECT_EQ(portal.requestsFor(c.path).size() - before, 2u) << "the next press after the first has ended";
    }
}

TEST_F(CloudTest, PasswordAndTokenNeverGoToAPortalInTheClear) {
    FakePortal portal;  // plain http
    makeModel(portalClient(portal, std::nullopt));
    signIn();
    model->portalUID = 7;
    model->passwordInput = std::string("secret");
    run(model->overwriteCloudBackup());
    EXPECT_EQ(*model->errorMessage, std::optional<std::string>("Emby 配置覆盖云端失败，请稍后重试"));
    EXPECT_TRUE(portal.requestsFor("/api/portal/emby-config/backup").empty());
    EXPECT_TRUE(portal.requestsFor("/api/portal/emby-config").empty());
}

TEST_F(CloudTest, ParsedBackupFollowsTheRecordRules) {
    const EmbyPartnerDomains domains{"127.0.0.1", "localhost"};
    const std::string server = emby.serverURL(0);
    JSON routes = JSON::array();
    for (int i = 0; i < 150; ++i) routes.push_back({{"url", "https://r" + std::to_string(i) + ".localhost/emby"}});
    struct Case {
        std::string label;
        JSON config;
        std::optional<std::size_t> routeCount;  // none: no backup
        std::string firstRouteName;
    };
    const std::vector<Case> cases = {
        {"schema 2", {{"schemaVersion", 2}, {"serverUrl", server}, {"username", "alice"}}, std::nullopt, ""},
        {"outside the policy", {{"serverUrl", "https://emby.example.org"}, {"username", "alice"}}, std::nullopt, ""},
        {"no login name", {{"serverUrl", server}, {"username", "  "}}, std::nullopt, ""},
        {"server route first",
         {{"serverUrl", server}, {"username", "alice"}, {"routes", {{{"url", "https://line.localhost"}}}}},
         2,
         "主线路"},
        {"150 routes", {{"serverUrl", server}, {"username", "alice"}, {"routes", routes}}, 101, "主线路"},
        {"unnamed route", {{"serverUrl", server}, {"username", "alice"}, {"routes", {{{"url", server}}}}}, 1, "127"},
    };
    for (const auto& c : cases) {
        auto parsed = PortalEmbyCloudConfig::parse(c.config, domains);
        ASSERT_EQ(parsed.has_value(), c.routeCount.has_value()) << c.label;
        if (!parsed) continue;
        EXPECT_EQ(parsed->routes.size(), *c.routeCount) << c.label;
        EXPECT_EQ(parsed->routes.front().name, c.firstRouteName) << c.label;
        EXPECT_EQ(parsed->routes.front().url.empty(), false);
    }
}

TEST_F(CloudTest, CorruptedSnapshotRepliesNeverBreakTheReader) {
    const EmbyPartnerDomains domains{"127.0.0.1", "localhost"};
    const JSON reply = {{"ok", true},
                        {"hasConfig", true},
                        {"updatedAtMs", "1700000000000"},
                        {"config",
                         {{"schemaVersion", 1},
                          {"serverUrl", emby.serverURL(0)},
                          {"username", "alice"},
                          {"password", "secret"},
                          {"routes", {{{"id", "a"}, {"name", "A"}, {"url", emby.serverURL(1)}}}}}}};
    const std::string text = reply.dump();
    std::mt19937 random(2112);
    std::size_t parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        auto bytes = corruptBytes(std::vector<std::uint8_t>(text.begin(), text.end()), random);
        JSON value = JSON::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (!value.is_object() || !value.contains("config")) continue;
        (void)portalMilliseconds(value.value("updatedAtMs", JSON()));
        if (auto config = PortalEmbyCloudConfig::parse(value["config"], domains)) {
            ++parsed;
            EXPECT_FALSE(config->username.empty());
            EXPECT_FALSE(config->routes.empty());
            EXPECT_EQ(config->routes.front().url.empty(), false);
        }
    }
    EXPECT_GT(parsed, 0u);
}

TEST_F(CloudTest, RecoveryRaceKeepsThreeInFlightAndClassifiesFailures) {
    // Five addresses whose attempts end in order of their delays; the third succeeds first.
    std::vector<std::string> urls;
    for (int i = 0; i < 5; ++i) urls.push_back("https://r" + std::to_string(i) + ".localhost/emby");
    std::mutex lock;
    int running = 0, most = 0;
    std::vector<std::string> started;
    auto operation = [&](std::string url) -> platform::Task<EmbySession> {
        {
            std::lock_guard guard(lock);
            started.push_back(url);
            most = std::max(most, ++running);
        }
        const int index = url[9] - '0';
        const auto delay = index == 2 ? 1s : std::chrono::seconds(5 + index);
        std::exception_ptr failure;
        try {
            co_await platform::sleepFor(clock, delay);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard guard(lock);
            --running;
        }
        if (failure) std::rethrow_exception(failure);
        if (index != 2) throw ZeroRerid::authorization(401);
        co_return EmbySession{url, "t", "u", "n", "d"};
    };
    auto handle = platform::spawn(executor, EmbyCloudRouteRecovery::firstSuccess(urls, operation));
    ASSERT_TRUE(until([&] { return clock.pendingTimerCount() >= 3; }));
    clock.advance(1s);
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    const EmbySession won = handle.result();
    EXPECT_EQ(won.serverURL, urls[2]);
    EXPECT_EQ(most, 3);
    EXPECT_EQ(started.size(), 3u);

    struct Case {
        std::string label;
        std::vector<std::exception_ptr> failures;
        EmbyCloudRouteFailure::Kind expected;
    };
    const std::vector<Case> cases = {
        {"all refused",
         {std::make_exception_ptr(ZeroRerid::authorization(401)),
          std::make_exception_ptr(ZeroRerid::authorization(403))},
         EmbyCloudRouteFailure::Kind::credentialsRejected},
        {"one refused, one timed out",
         {std::make_exception_ptr(ZeroRerid::authorization(403)),
          std::make_exception_ptr(platform::URLError(platform::URLError::timedOut))},
         EmbyCloudRouteFailure::Kind::unavailable},
        {"policy refusal",
         {std::make_exception_ptr(ZeroRerid::message("媒体服务器身份校验失败"))},
         EmbyCloudRouteFailure::Kind::unavailable},
    };
    for (const auto& c : cases) {
        std::vector<std::string> addresses(urls.begin(), urls.begin() + static_cast<std::ptrdiff_t>(c.failures.size()));
        auto failing = [&](std::string url) -> platform::Task<EmbySession> {
            const auto position = std::find(addresses.begin(), addresses.end(), url) - addresses.begin();
            std::rethrow_exception(c.failures[static_cast<std::size_t>(position)]);
            co_return EmbySession{};
        };
        try {
            run(EmbyCloudRouteRecovery::firstSuccess(addresses, failing));
            ADD_FAILURE() << c.label << ": succeeded";
        } catch (const EmbyCloudRouteFailure& failure) {
            EXPECT_EQ(failure.kind(), c.expected) << c.label;
        }
    }
}

TEST_F(CloudTest, BackupWithoutCredentialsFailsWithoutARequest) {
    makeModel();
    PortalEmbyCloudConfig config;
    config.serverURL = emby.serverURL(0);
    config.username = "alice";
    config.routes = {EmbyRoute{"a", "A", emby.serverURL(0)}};
    emby.clearLog();
    try {
        run(model->recoverCloudSession(config));
        ADD_FAILURE() << "recovered";
    } catch (const EmbyCloudRouteFailure& failure) {
        EXPECT_EQ(failure.kind(), EmbyCloudRouteFailure::Kind::noCredentials);
        EXPECT_EQ(failure.localizedDescription(), "云端配置没有完整的登录凭据，请重新登录 Emby 后备份");
    }
    EXPECT_EQ(emby.requestCount(), 0u);
}

}  // namespace
}  // namespace varnu::testing
