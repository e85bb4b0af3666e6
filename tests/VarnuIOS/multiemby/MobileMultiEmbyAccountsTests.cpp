// Connecting the member's own servers and adding routes to them: the sign-in over HTTPS, the
// local vault, the limit of 30, the label rule, and the checks a route passes before the
// account's token may go there; every server's credentials reach only that server, and the
// store's client follows no redirect to another origin.
#include <nlohmann/json.hpp>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "tests/VarnuIOS/multiemby/MultiEmbyTestSupport.h"

namespace varnu::testing {
namespace mobile_multi_emby_accounts_tests {

using platform::JSON;

class MultiEmbyAccounts : public MultiEmbyTest {
protected:
    void SetUp() override {
        MultiEmbyTest::SetUp();
        load();  // member 7, no external account yet (the portal has no vault: 404)
    }
    // The text a failed store call shows.
    std::string failure(platform::Task<void> task) {
        try {
            run(std::move(task));
        } catch (const platform::CancellationError&) {
            return "cancelled";
        } catch (const platform::Error& error) {
            return error.localizedDescription();
        }
        return "none";
    }
    std::string port(const FakeEmbyServer& server, std::size_t route = 0) {
        return std::to_string(platform::URL::parse(server.origin(route))->port().value_or(0));
    }
    MobileEmbyAccount connectBob() {
        run(store->connect(address(home), "bob", "pw-bob", "家", *nativeModel));
        return store->accounts->back();
    }
};

TEST_F(MultiEmbyAccounts, ConnectingSignsInOverHTTPSAndKeepsTheAccountInTheLocalVault) {
    // Typed without a scheme, with blanks: the canonical HTTPS address.
    run(store->connect("  127.0.0.1:" + port(office) + "/ ", "dave", "pw-dave", "", *nativeModel));
    ASSERT_EQ(store->accounts->size(), 1u);
    const MobileEmbyAccount dave = store->accounts->front();
    EXPECT_EQ(dave.serverID, "office-server");
    EXPECT_EQ(dave.userID, "u-dave");
    EXPECT_EQ(dave.address, "https://127.0.0.1:" + port(office) + "/emby");
    EXPECT_EQ(dave.label, "127.0.0.1");  // the host, without scheme, port or path
    EXPECT_EQ(store->sessions.at(dave.id).accessToken, "token-dave");
    auto local = store->readVault(MobileMultiEmbyStore::localVaultKey(7));
    ASSERT_TRUE(local);
    ASSERT_EQ(local->preferences.accounts.size(), 1u);
    EXPECT_EQ(local->preferences.accounts[0], dave);
    // Its first refresh ended with the call, and the community's server was refreshed beside it.
    EXPECT_TRUE(store->snapshots->contains(dave.id));
    EXPECT_FALSE(community.requestsFor("GET", "/Users/*/Items").empty());
    // The sign-in and the id questions went to the office server alone, each token to its own.
    EXPECT_FALSE(sawToken(community, "token-dave"));
    EXPECT_FALSE(sawToken(home, "token-dave"));
    EXPECT_FALSE(sawToken(office, "token-alice"));
    EXPECT_EQ(office.requestsFor("POST", "/Users/AuthenticateByName").size(), 1u);
}

TEST_F(MultiEmbyAccounts, ConnectFailuresStoreNothing) {
    struct Case {
        const char* name;
        std::string address, user, password;
        std::string message;
    };
    const std::vector<Case> cases{
        {"plain http", "http://127.0.0.1:" + port(office) + "/emby", "dave", "pw-dave", "请输入有效的 HTTPS Emby 地址"},
        {"blanks only", "   ", "dave", "pw-dave", "请输入有效的 HTTPS Emby 地址"},
        {"a query", address(office) + "?x=", "dave", "pw-dave", "请输入有效的 HTTPS Emby 地址"},
        {"a wrong password", address(office), "dave", "nope", "Emby 授权已失效（401）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(store->connect(c.address, c.user, c.password, "", *nativeModel)), c.message);
        EXPECT_TRUE(store->accounts->empty());
        EXPECT_FALSE(store->keychain.read(MobileMultiEmbyStore::localVaultKey(7)));
    }
    load(0);
    EXPECT_EQ(failure(store->connect(address(office), "dave", "pw-dave", "", *nativeModel)), "请先登录 Varnu");
}

TEST_F(MultiEmbyAccounts, ThirtyAccountsAtMostAndReconnectingKeepsTheAccountsId) {
    std::vector<std::pair<MobileEmbyAccount, EmbySession>> entries;
    MobileEmbyAccount carol = accountOn(home, "home-server", "carol", "Carol's");
    entries.emplace_back(carol, sessionOn(home, "carol", "expired-token"));
    for (int n = 1; n < 30; ++n) {
        const std::string user = "x" + std::to_string(n);
        entries.emplace_back(accountOn(home, "home-server", user, user), sessionOn(home, user, "token-" + user));
    }
    storeVault(MobileMultiEmbyStore::localVaultKey(7), vaultOf(entries));
    store->applyVault(MobileMultiEmbyStore::Vault{});
    ASSERT_EQ(store->accounts->size(), 30u);

    EXPECT_EQ(failure(store->connect(address(home), "bob", "pw-bob", "", *nativeModel)), "外服账号数量已达上限");
    EXPECT_EQ(store->accounts->size(), 30u);

    run(store->connect(address(home), "carol", "pw-carol", "", *nativeModel));
    EXPECT_EQ(store->accounts->size(), 30u);
    EXPECT_EQ(store->accounts->back().id, carol.id);
    EXPECT_EQ(store->accounts->back().label, "127.0.0.1");
    EXPECT_EQ(store->sessions.at(carol.id).accessToken, "token-carol");
}

TEST_F(MultiEmbyAccounts, ReconnectingAPortalAccountStoresItLocallyUnderItsId) {
    const MobileEmbyAccount bob = accountOn(home, "home-server", "bob", "Portal bob");
    portal.setExternalEmbyVault(7, vaultOf({{bob, sessionOn(home, "bob", "old-token")}}), 1);
    load();
    ASSERT_EQ(accountLabels(), std::vector<std::string>{"Portal bob"});
    run(store->connect(address(home), "bob", "pw-bob", "Mine", *nativeModel));
    EXPECT_EQ(accountLabels(), std::vector<std::string>{"Mine"});
    EXPECT_EQ(store->accounts->front().id, bob.id);
    EXPECT_EQ(store->readVault(MobileMultiEmbyStore::localVaultKey(7))->preferences.accounts.front().id, bob.id);
}

TEST_F(MultiEmbyAccounts, ARouteOfTheSameServerIsAddedWithoutTheTokenGoingThereFirst) {
    const MobileEmbyAccount bob = connectBob();
    auto lent = store->model(bob, *nativeModel);
    ASSERT_TRUE(lent);
    home.clearLog();

    run(store->addRoute("127.0.0.1:" + port(home, 1), "", bob, *nativeModel));
    const auto routes = store->routes(bob);
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0], (EmbyRoute{bob.address, "主线路", bob.address}));
    EXPECT_EQ(routes[1], (EmbyRoute{address(home, 1), "备用线路", address(home, 1)}));
    EXPECT_EQ(*lent->routes, routes);
    // The stored list never holds the main route.
    auto stored = platform::parseJSON(*defaults->dataForKey(store->routesKey(bob.id)));
    ASSERT_TRUE(stored && stored->is_array());
    EXPECT_EQ(stored->size(), 1u);

    // Before it was added, the new address only heard the identity question, without any token;
    // the server was asked, over its own address and with the token, which addresses are its own.
    for (const auto& request : home.requests()) {
        SCOPED_TRACE(request.method + " " + request.path);
        if (request.route == 1) {
            EXPECT_EQ(request.path, "/System/Info/Public");
            EXPECT_FALSE(request.header("X-Emby-Token"));
            EXPECT_EQ(request.header("X-Emby-Authorization").value_or("").find("Token="), std::string::npos);
        } else {
            EXPECT_EQ(request.path, "/System/Info");
        }
    }

    // The same address again, or the account's own: nothing changes, no failure.
    run(store->addRoute(address(home, 1), "Again", bob, *nativeModel));
    run(store->addRoute(bob.address, "", bob, *nativeModel));
    EXPECT_EQ(store->routes(bob), routes);
}

TEST_F(MultiEmbyAccounts, ARouteThatOnlyRepeatsTheServersIdNeverGetsTheToken) {
    const MobileEmbyAccount bob = connectBob();
    FakeEmbyServer impostor(httpsServer("home-server"));  // repeats the public id of bob's server
    EXPECT_EQ(failure(store->addRoute(address(impostor), "", bob, *nativeModel)),
              MobileMultiEmbyStore::unverifiedRouteMessage);
    EXPECT_EQ(store->routes(bob).size(), 1u);
    EXPECT_FALSE(sawToken(impostor, "token-bob"));
    EXPECT_EQ(impostor.requestCount(), 1u);
}

TEST_F(MultiEmbyAccounts, RouteFailures) {
    const MobileEmbyAccount bob = connectBob();
    EXPECT_EQ(failure(store->addRoute(address(office), "", bob, *nativeModel)), "该线路属于其他 Emby 服务器");
    EXPECT_EQ(failure(store->addRoute("http://127.0.0.1:" + port(home, 1) + "/emby", "", bob, *nativeModel)),
              "请输入有效的 HTTPS Emby 地址");
    MobileEmbyAccount unknown = bob;
    unknown.id = platform::UUID();
    EXPECT_EQ(failure(store->addRoute(address(home, 1), "", unknown, *nativeModel)), "请重新连接服务器");
    EXPECT_EQ(store->routes(bob).size(), 1u);
    EXPECT_FALSE(sawToken(office, "token-bob"));
}

TEST_F(MultiEmbyAccounts, AMemberChangeDuringAConnectionStoresNothing) {
    office.setDelay("/System/Info/Public", std::chrono::milliseconds(300));
    auto connecting = platform::spawn(executor, store->connect(address(office), "dave", "pw-dave", "", *nativeModel));
    ASSERT_TRUE(until([&] { return !office.requestsFor("GET", "/System/Info/Public").empty(); }));
    load(8);
    ASSERT_TRUE(until([&] { return connecting.isFinished(); }));
    EXPECT_THROW(connecting.result(), platform::CancellationError);
    EXPECT_TRUE(store->accounts->empty());
    EXPECT_FALSE(store->keychain.read(MobileMultiEmbyStore::localVaultKey(7)));
}

TEST_F(MultiEmbyAccounts, TheStoresClientFollowsNoRedirectToAnotherOrigin) {
    const MobileEmbyAccount bob = connectBob();
    ASSERT_TRUE(store->snapshots->contains(bob.id));
    office.clearLog();
    home.on("GET", "/Users/*/Views",
            [&](const FakeEmbyRequest&) { return LoopbackResponse::redirect(302, office.url("/Users/u-bob/Views")); });
    run(store->refresh(*nativeModel));
    EXPECT_TRUE(store->unavailable->contains(bob.id));
    EXPECT_EQ(office.requestCount(), 0u);
    EXPECT_FALSE(sawToken(office, "token-bob"));
}

TEST_F(MultiEmbyAccounts, AnAddressPastedInTheRoutesDialogOfALentModelPassesTheStoresChecks) {
    const MobileEmbyAccount bob = connectBob();
    auto lent = store->model(bob, *nativeModel);
    ASSERT_TRUE(lent);
    FakeEmbyServer impostor(httpsServer("home-server"));  // repeats the public id of bob's server
    community.clearLog();
    home.clearLog();
    auto errorShown = [&] { return lent->errorMessage->value_or(""); };

    // Another origin over plain http (the community's server here) is refused by the HTTPS rule.
    lent->addRoutes("", community.origin(0));
    EXPECT_EQ(errorShown(), "请输入有效的 HTTPS Emby 地址");
    // An https address that only repeats the server's id is refused once the server disowns it.
    lent->addRoutes("", address(impostor));
    ASSERT_TRUE(until([&] { return !errorShown().empty(); }));
    EXPECT_EQ(errorShown(), MobileMultiEmbyStore::unverifiedRouteMessage);
    EXPECT_EQ(lent->routes->size(), 1u);
    EXPECT_EQ(store->routes(bob).size(), 1u);

    // The server's second address is added through the store: stored for the account, given to
    // the model, and until then only asked who it is, without the token.
    lent->addRoutes(" 第二 ", "127.0.0.1:" + port(home, 1));
    ASSERT_TRUE(until([&] { return lent->routes->size() == 2; }));
    EXPECT_FALSE(*lent->errorMessage);
    EXPECT_EQ(lent->noticeMessage->value_or(""), "线路已保存");
    EXPECT_EQ(store->routes(bob), *lent->routes);
    EXPECT_EQ(lent->routes->back(), (EmbyRoute{address(home, 1), "第二", address(home, 1)}));
    for (const auto& request : home.requests()) {
        if (request.route == 1) {
            EXPECT_FALSE(request.header("X-Emby-Token")) << request.path;
        }
    }

    // The dialog's health check then goes to the account's own addresses alone.
    run(lent->refreshRouteHealth());
    EXPECT_EQ(lent->routeHealth->size(), 2u);
    EXPECT_FALSE(sawToken(community, "token-bob"));
    EXPECT_FALSE(sawToken(impostor, "token-bob"));
    EXPECT_EQ(impostor.requestCount(), 1u);
}

// A route the member deletes in the routes dialog of an account's model is gone from the account's
// stored routes too: it does not come back with the next model (the next start of the app).
TEST_F(MultiEmbyAccounts, ARouteDeletedInALentModelsDialogStaysDeleted) {
    const MobileEmbyAccount bob = connectBob();
    run(store->addRoute(address(home, 1), "二号", bob, *nativeModel));
    auto lent = store->model(bob, *nativeModel);
    ASSERT_TRUE(lent);
    ASSERT_EQ(lent->routes->size(), 2u);

    lent->deleteRoute(address(home, 1));
    EXPECT_EQ(*lent->routes, (std::vector<EmbyRoute>{{bob.address, "主线路", bob.address}}));
    EXPECT_EQ(store->routes(bob), *lent->routes);
    auto stored = platform::parseJSON(*defaults->dataForKey(store->routesKey(bob.id)));
    ASSERT_TRUE(stored && stored->is_array());
    EXPECT_TRUE(stored->empty());

    // Deleting the account's own address keeps the other stored routes: that address is the
    // account's and stays its main route.
    run(store->addRoute(address(home, 1), "二号", bob, *nativeModel));
    ASSERT_EQ(lent->routes->size(), 2u);
    lent->deleteRoute(bob.address);
    EXPECT_EQ(store->routes(bob), (std::vector<EmbyRoute>{{bob.address, "主线路", bob.address},
                                                          {address(home, 1), "二号", address(home, 1)}}));
}

// The member's own servers stand on domains of their own, none of the community's partner domains.
class MultiEmbyAccountsOnTheirOwnDomains : public MultiEmbyAccounts {
protected:
    void SetUp() override {
        platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeral();
        configuration.additionalTrustedRootCertificatesPEM = {multiEmbyCertificate().certificatePEM};
        EmbyClientOptions options = clientOptions();
        options.partnerDomains = EmbyPartnerDomains{"varnu.example", "partner.example"};
        storeClient = std::make_shared<EmbyClient>(configuration, true, options);
        MultiEmbyAccounts::SetUp();
    }
};

TEST_F(MultiEmbyAccountsOnTheirOwnDomains, ALentModelFailsOverToAnotherAddressOfTheMembersServer) {
    const MobileEmbyAccount bob = connectBob();
    run(store->addRoute(address(home, 1), "二号", bob, *nativeModel));
    auto lent = store->model(bob, *nativeModel);
    ASSERT_TRUE(lent);
    ASSERT_EQ(lent->routes->size(), 2u);
    // The scope its catalog proved over the first address, which a second address must prove too.
    lent->hybridCatalog.identity = EmbyModel::catalogIdentity(store->sessions.at(bob.id));
    lent->hybridCatalog.scope = run(storeClient->verifyCatalogScope(store->sessions.at(bob.id)));
    ASSERT_TRUE(lent->hybridCatalog.scope && lent->hybridCatalog.scope->unrestricted);

    home.stopRoute(0);
    run(lent->reloadLibrariesWithFailover());
    ASSERT_TRUE(lent->activeSession());
    EXPECT_EQ(lent->activeSession()->serverURL, address(home, 1)) << lent->errorMessage->value_or("");
    EXPECT_EQ(lent->noticeMessage->value_or(""), "连接失败，已自动切换到 二号");
}

}  // namespace mobile_multi_emby_accounts_tests
}  // namespace varnu::testing
