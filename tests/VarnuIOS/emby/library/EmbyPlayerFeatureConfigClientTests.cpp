// The player feature-configuration client: made with the Emby model, its own short-lived session
// settings and the two configuration addresses on the release host, in order.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/emby/library/EmbyPlayerFeatureConfigClient.h"
#include "VarnuIOS/settings/update/AppUpdateServiceOptions.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace varnu::testing {
namespace {

TEST(EmbyPlayerFeatureConfigClientTest, HoldsItsSessionSettingsAndBothAddressesInOrder) {
    EmbyPlayerFeatureConfigClient client(*platform::URL::parse("https://release.example:8443/base/"));
    ASSERT_EQ(client.urls().size(), 2u);
    EXPECT_EQ(client.urls()[0].absoluteString(), "https://release.example:8443/releases/ios/stable/player-config.json");
    EXPECT_EQ(client.urls()[1].absoluteString(),
              "https://release.example:8443/releases/android/stable/player-config.json");
    EXPECT_EQ(client.configuration().timeoutIntervalForRequest, 5);
    EXPECT_EQ(client.configuration().timeoutIntervalForResource, 5);
    EXPECT_FALSE(client.configuration().waitsForConnectivity);
    EXPECT_FALSE(client.configuration().httpShouldSetCookies);
    EXPECT_FALSE(client.configuration().httpCookieStorage);
    auto session = client.session();
    ASSERT_TRUE(session);
    EXPECT_EQ(client.session(), session);  // one session for the client's life
    EXPECT_EQ(session->configuration().timeoutIntervalForResource, 5);
}

// The configuration lives where the app's builds are published: the client made without a host
// takes the update check's release host (the deployment's setting), not a host of its own.
TEST(EmbyPlayerFeatureConfigClientTest, TakesTheUpdateChecksReleaseHost) {
    EmbyPlayerFeatureConfigClient standard;
    ASSERT_EQ(standard.urls().size(), 2u);
    EXPECT_EQ(standard.urls()[0].absoluteString(),
              "https://" + appReleaseHost() + "/releases/ios/stable/player-config.json");
    EXPECT_EQ(standard.urls()[1].absoluteString(),
              "https://" + appReleaseHost() + "/releases/android/stable/player-config.json");
}

// Its session reaches the configuration files on a release host (here one on loopback).
TEST(EmbyPlayerFeatureConfigClientTest, ItsSessionReadsBothFilesFromTheReleaseHost) {
    LoopbackHTTPServer server;
    std::vector<std::string> asked;
    std::mutex lock;
    for (const char* path :
         {"/releases/ios/stable/player-config.json", "/releases/android/stable/player-config.json"}) {
        server.route(path, [&, path](const LoopbackRequest&) {
            std::lock_guard guard(lock);
            asked.emplace_back(path);
            return LoopbackResponse::text(200, "{}", "application/json");
        });
    }
    EmbyPlayerFeatureConfigClient client(*platform::URL::parse(server.url("/")));
    for (const auto& url : client.urls()) {
        auto [body, response] = platform::blockingWait(client.session()->data(platform::URLRequest(url)));
        EXPECT_EQ(response.statusCode(), 200) << url.absoluteString();
        EXPECT_EQ(std::string(body.begin(), body.end()), "{}");
    }
    std::lock_guard guard(lock);
    EXPECT_EQ(asked, (std::vector<std::string>{"/releases/ios/stable/player-config.json",
                                               "/releases/android/stable/player-config.json"}));
}

class EmbyPlayerFeatureConfigModelTest : public EmbyModelTest {};

TEST_F(EmbyPlayerFeatureConfigModelTest, TheModelMakesOneWhenItIsMade) {
    makeModel();
    ASSERT_TRUE(model->playerFeatureConfigClient());
    EXPECT_EQ(model->playerFeatureConfigClient()->urls().size(), 2u);
}

}  // namespace
}  // namespace varnu::testing
