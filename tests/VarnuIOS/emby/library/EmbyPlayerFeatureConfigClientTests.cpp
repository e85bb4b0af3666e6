// The player feature-configuration client: made with the Emby model, its own short-lived session
// settings and the two configuration addresses on the release host, in order.
#include <gtest/gtest.h>

#include "Platform/Network/URLSession.h"
#include "VarnuIOS/emby/library/EmbyPlayerFeatureConfigClient.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"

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

    EmbyPlayerFeatureConfigClient standard;
    EXPECT_TRUE(standard.urls()[0].absoluteString().starts_with(EmbyPlayerFeatureConfigClient::defaultReleaseHost));
}

class EmbyPlayerFeatureConfigModelTest : public EmbyModelTest {};

TEST_F(EmbyPlayerFeatureConfigModelTest, TheModelMakesOneWhenItIsMade) {
    makeModel();
    ASSERT_TRUE(model->playerFeatureConfigClient());
    EXPECT_EQ(model->playerFeatureConfigClient()->urls().size(), 2u);
}

}  // namespace
}  // namespace varnu::testing
