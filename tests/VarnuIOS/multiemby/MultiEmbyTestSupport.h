#pragma once
// What the multi-server store suites share: a scratch home (keychain, settings file, snapshot
// folder), a private main executor driven by the test, a ManualClock for the layout's waits, the
// fake portal with the member's vault and library-order document, and three independent fake Emby
// servers on loopback: the community's (http, the library fixture, alice signed in to the app's
// own model), "home" (https, two routes, users bob and carol) and "office" (https, user dave). The
// https servers present a self-signed certificate that only the store's client of these suites
// trusts. The store is made with that client and the scratch settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionConfiguration.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/emby/library/EmbyPosterNetwork.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalClientOptions.h"
#include "tests/VarnuIOS/emby/library/EmbyTestEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TasksEnd.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/http/TestCertificate.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

// The certificate of every https fake of these suites (made once: key generation is slow).
inline const TestCertificate& multiEmbyCertificate() {
    static const TestCertificate certificate = TestCertificate::selfSigned();
    return certificate;
}

// A poster cache under `folder` whose downloads go through two sessions of their own that trust
// the suites' certificate (the https servers' posters); `sessions`, when given, is told them.
inline std::shared_ptr<EmbyPosterImageCache> multiEmbyPosterCache(
    const std::filesystem::path& folder, std::vector<std::weak_ptr<platform::URLSession>>* sessions = nullptr) {
    platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.additionalTrustedRootCertificatesPEM = {multiEmbyCertificate().certificatePEM};
    EmbyPosterNetwork::Options options;
    options.folder = folder / "poster-misses";
    options.publicSession = platform::URLSession::create(configuration);
    options.sharedSession = platform::URLSession::create(configuration);
    if (sessions) *sessions = {options.publicSession, options.sharedSession};
    return std::make_shared<EmbyPosterImageCache>(folder / "posters", EmbyPosterImageCache::Limits{}, nullptr,
                                                  std::make_shared<EmbyPosterNetwork>(options));
}

inline FakeEmbyServer::Options httpsServer(std::string serverID, std::size_t routes = 1) {
    FakeEmbyServer::Options options = FakeEmbyServer::routes(routes, multiEmbyCertificate());
    options.serverID = std::move(serverID);
    return options;
}

// `count` libraries "Lib 1" ... with two films each ("<prefix> <n>a", "<prefix> <n>b").
inline void seedLibraries(FakeEmbyServer& server, int count, const std::string& prefix) {
    for (int n = 1; n <= count; ++n) {
        const std::string library = prefix + "-lib-" + std::to_string(n);
        server.addView(
            platform::JSON{{"Id", library}, {"Name", "Lib " + std::to_string(n)}, {"CollectionType", "movies"}});
        for (const char* suffix : {"a", "b"}) {
            server.addItem(platform::JSON{{"Id", library + suffix},
                                          {"Name", prefix + " " + std::to_string(n) + suffix},
                                          {"Type", "Movie"},
                                          {"ParentId", library},
                                          {"DateCreated", "2024-0" + std::to_string(1 + n % 9) + "-01T00:00:00Z"}});
        }
    }
}

class MultiEmbyTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychainStore = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychainStore);
        community.loadFixture("library");
        home.addUser("bob", "pw-bob", "u-bob", "token-bob");
        home.addUser("carol", "pw-carol", "u-carol", "token-carol");
        office.addUser("dave", "pw-dave", "u-dave", "token-dave");
        seedLibraries(home, 2, "home");
        seedLibraries(office, 1, "office");
        portal.setMediaLibraryOrder(platform::JSON::array(), 0);

        // The community's own model, signed in as alice, its session in the keychain.
        nativeModel = EmbyModel::make(communityClient, EmbySessionStore{}, nullptr, false, modelServices());
        const EmbySession alice{community.serverURL(0), "token-alice", "u-alice", "alice", "device-1"};
        EmbySessionStore{}.save(alice);
        nativeModel->applySession(alice);
        nativeModel->replaceRoutes({EmbyRoute{"primary", "主线路", alice.serverURL}});

        PortalClientOptions options;
        options.clock = &clock;
        options.locale = "en_US";
        portalClient = std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                      KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"},
                                                      options);
        MobileMultiEmbyStoreServices services;
        services.executor = &executor;
        services.clock = &clock;
        services.defaults = defaults.get();
        services.client = storeClient;
        services.modelServices = modelServices();
        store = std::make_shared<MobileMultiEmbyStore>(services);
    }

    void TearDown() override {
        home.releaseHeld();
        office.releaseHeld();
        store.reset();
        nativeModel.reset();
        // The tasks that must end first: the store's refreshes, the models' loads.
        endEmbyTest(executor, clock, *libraryCache);
    }
    std::size_t tasksRunning() { return varnu::testing::tasksRunning(executor); }
    bool tasksEnd() { return varnu::testing::tasksEnd(executor); }

    EmbyClientOptions clientOptions() { return embyTestClientOptions(defaults.get(), &clock); }
    // The client of the member's own servers: HTTPS only and restricted to the request's origin,
    // trusting the suites' certificate (the trust override lives in the tests alone).
    std::shared_ptr<EmbyClient> restrictedClient() {
        platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeral();
        configuration.additionalTrustedRootCertificatesPEM = {multiEmbyCertificate().certificatePEM};
        return std::make_shared<EmbyClient>(configuration, true, clientOptions());
    }
    EmbyModelServices modelServices() {
        EmbyModelServices s;
        s.executor = &executor;
        s.clock = &clock;
        s.defaults = defaults.get();
        s.libraryCache = libraryCache.get();
        return s;
    }

    template <class T>
    T run(platform::Task<T> task) {
        platform::BlockingWaitOptions options;
        options.executor = &executor;
        options.timeLimit = std::chrono::seconds(60);
        options.whileWaiting = [this] {
            executor.runUntilIdle();
            clock.fireDueTimers();
        };
        return platform::blockingWait(std::move(task), std::move(options));
    }
    bool until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return eventually(condition, limit, [this] {
            executor.runUntilIdle();
            clock.fireDueTimers();
        });
    }

    // The canonical address of a fake https server's route ("https://127.0.0.1:<port>/emby").
    static std::string address(const FakeEmbyServer& server, std::size_t route = 0) { return server.serverURL(route); }
    static EmbySession sessionOn(const FakeEmbyServer& server, const std::string& user, const std::string& token,
                                 std::size_t route = 0) {
        return EmbySession{address(server, route), token, "u-" + user, user, "device-1"};
    }
    static MobileEmbyAccount accountOn(const FakeEmbyServer& server, const std::string& serverID,
                                       const std::string& user, const std::string& label,
                                       platform::UUID id = platform::UUID()) {
        return MobileEmbyAccount{id, serverID, "u-" + user, address(server), label};
    }
    // A vault document of the accounts, each with its session.
    static platform::JSON vaultOf(const std::vector<std::pair<MobileEmbyAccount, EmbySession>>& entries,
                                  int schema = 1) {
        MobileMultiEmbyStore::Vault vault;
        vault.schema = schema;
        for (const auto& [account, session] : entries) {
            vault.preferences.accounts.push_back(account);
            vault.sessions[account.id] = session;
        }
        return vault.toJSON();
    }
    // Writes a vault into one of the member's keychain items ("local." / "vault." + uid).
    void storeVault(const std::string& key, const platform::JSON& vault) {
        store->keychain.write(platform::base64Encode(platform::JSONEncoder().encode(vault)), key);
    }
    void load(std::int64_t uid = 7) { run(store->load(uid, portalClient, *nativeModel)); }

    std::vector<std::string> accountLabels() const {
        std::vector<std::string> labels;
        for (const auto& account : *store->accounts) labels.push_back(account.label);
        return labels;
    }
    // Whether any request a fake received carried `token` (header, query or authorization).
    static bool sawToken(const FakeEmbyServer& server, const std::string& token) {
        for (const auto& request : server.requests()) {
            if (request.target.find(token) != std::string::npos) return true;
            for (const auto& [name, value] : request.headers) {
                if (value.find(token) != std::string::npos) return true;
            }
        }
        return false;
    }

    ScratchDirectory scratch{"multi-emby"};
    std::shared_ptr<platform::Keychain> keychainStore;
    std::unique_ptr<platform::UserDefaults> defaults = std::make_unique<platform::UserDefaults>(scratch.path() /
                                                                                                "settings.json");
    platform::MainExecutor executor;
    platform::ManualClock clock;
    FakeEmbyServer community;
    FakeEmbyServer home{httpsServer("home-server", 2)};
    FakeEmbyServer office{httpsServer("office-server")};
    FakePortal portal;
    std::unique_ptr<EmbyMediaLibraryCache> libraryCache =
        std::make_unique<EmbyMediaLibraryCache>(scratch.path() / "Varnu" / "emby-direct-media-cache", &clock);
    std::shared_ptr<EmbyClient> communityClient = std::make_shared<EmbyClient>(std::nullopt, false, clientOptions());
    std::shared_ptr<EmbyClient> storeClient = restrictedClient();
    std::shared_ptr<EmbyModel> nativeModel;
    std::shared_ptr<PortalClient> portalClient;
    std::shared_ptr<MobileMultiEmbyStore> store;
};

}  // namespace varnu::testing
