// The downloader-configuration copies: the reader of a stored copy, the backup body, and the rule
// that none of these calls ends the session on a 401.
#include "tests/VarnuIOS/portal/PortalTestSupport.h"

#include <cstdlib>

#include "VarnuIOS/portal/PortalBaseURL.h"
#include "VarnuIOS/portal/PortalError.h"

namespace portal_client_downloader_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

TEST(CloudDownloaderConfigReader, KeepsOnlyUsableCopies) {
    struct Case {
        const char* object;
        bool usable;
    };
    // The kind is matched without regard to case but must be a known one; the id must be a number
    // above zero, so the text "12" and 0 both fail; a name of spaces counts as empty; and the
    // address must be text.
    const Case cases[] = {
        {R"({"id":1,"kind":"QBITTORRENT","name":"家里","url":"http://nas:8080"})", true},
        {R"({"id":1,"kind":"aria2","name":"n","url":"u"})", false},
        {R"({"id":"12","kind":"transmission","name":"n","url":"u"})", false},
        {R"({"id":0,"kind":"transmission","name":"n","url":"u"})", false},
        {R"({"id":3,"kind":"transmission","name":"   ","url":"u"})", false},
        {R"({"id":3,"kind":"transmission","name":"n","url":5})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CloudDownloaderConfig::fromJSON(JSON::parse(c.object)).has_value(), c.usable) << c.object;

    // Name and address are trimmed, the group is not. The flags accept the number 1 as true but
    // not the text "true", so hideURL stays false.
    auto config = *CloudDownloaderConfig::fromJSON(JSON::parse(
        R"({"id":7,"kind":"Transmission","name":"盒子\n","url":" http://box ","password":"","group":" ","hideUrl":"true","isDefault":1})"));
    EXPECT_EQ(config.kind, DownloaderKind::transmission);
    EXPECT_EQ(config.name, "盒子");
    EXPECT_EQ(config.url, "http://box");
    EXPECT_EQ(config.group, " ");
    EXPECT_FALSE(config.hideURL);
    EXPECT_TRUE(config.isDefault);
    // Only an empty group becomes "default"; the single space above was kept as a group of its
    // own.
    EXPECT_EQ(CloudDownloaderConfig::fromJSON(JSON::parse(R"({"id":7,"kind":"transmission","name":"n","url":"u","group":""})"))->group, "default");

    // An entry that is not an object empties the whole list, even with a usable copy beside it,
    // whereas an object that is merely unusable, such as {"id":2}, is skipped alone.
    EXPECT_TRUE(cloudDownloaderConfigs(JSON::parse(R"({"configs":[{"id":1,"kind":"qbittorrent","name":"n","url":"u"},3]})"), "configs").empty());
    EXPECT_EQ(cloudDownloaderConfigs(JSON::parse(R"({"configs":[{"id":1,"kind":"qbittorrent","name":"n","url":"u"},{"id":2}]})"), "configs").size(), 1u);
}

TEST_F(PortalClientTest, DownloaderBackupSendsEightKeysAndA401KeepsTheSession) {
    auto client = makeClient(portal);
    // The name ends in a space on purpose: the backup sends it as it is, while the reader of
    // stored copies would trim it.
    DownloaderConfig a{"local-1", DownloaderKind::qbittorrent, "家里 ", "http://nas:8080", "admin", "home", true, false};
    DownloaderConfig b{"local-2", DownloaderKind::transmission, "盒子", "http://box:9091", "", "default", false, true};
    portal.script("/api/portal/downloader-configs/backup", {FakePortal::json(200, R"({"ok":true})")});
    // Passwords are passed beside each configuration, as the configuration itself has no field for
    // one.
    runTask(client->backupDownloaderConfigs({{a, "secret"}, {b, ""}}));
    JSON body = JSON::parse(portal.requests().back().body);
    ASSERT_EQ(body["servers"].size(), 2u);
    // The whole object is compared, so an extra key would fail too: the local id "local-1" must
    // not be sent.
    EXPECT_EQ(body["servers"][0],
              JSON::parse(R"({"kind":"QBITTORRENT","name":"家里 ","url":"http://nas:8080","username":"admin","password":"secret","group":"home","hideUrl":true,"isDefault":false})"));
    EXPECT_EQ(body["servers"][1]["kind"], "TRANSMISSION");

    // The copy has no username, group or flags and is still usable.
    portal.script("/api/portal/downloader-configs/download",
                  {FakePortal::json(200, R"({"ok":true,"servers":[{"id":4,"kind":"QBITTORRENT","name":"n","url":"u","password":"p"}]})")});
    // Two ids are asked for and one copy comes back; the missing one is not an error.
    auto copies = runTask(client->downloadDownloaderConfigs({4, 5}));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].password, "p");
    EXPECT_EQ(JSON::parse(portal.requests().back().body), JSON::parse(R"({"ids":[4,5]})"));

    // The token serves as the sign of a live session: it is set before the two refused calls and
    // must still be there after both.
    runTask(client->setCsrfToken("tok"));
    portal.script("/api/portal/downloader-configs", {FakePortal::failure(401, "请先登录社区")});
    EXPECT_THROW(runTask(client->fetchDownloaderConfigs()), PortalError);
    portal.script("/api/portal/downloader-configs/delete", {FakePortal::failure(401, "请先登录社区")});
    EXPECT_THROW(runTask(client->deleteDownloaderConfigs({4})), PortalError);
    EXPECT_EQ(runTask(client->csrfToken()), "tok");
}

TEST(PortalBaseURLSetting, AcceptsHttpsOriginsAndPlainHttpOnlyOnLoopback) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"https://portal.example", true},   {"https://portal.example:8443/", true}, {"http://127.0.0.1:8080", true},
        {"http://localhost:1", true},       {"http://[::1]:9", true},               {"http://portal.example", false},
        {"http://10.0.0.2", false},         {"https://portal.example/api", false},  {"https://u:p@portal.example", false},
        {"ftp://portal.example", false},    {"portal.example", false},              {"https://portal.example?x=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(portalBaseURLFromSetting(c.text).has_value(), c.accepted) << c.text;
    // With the variable set, the address may come from the environment and could be plain http on
    // loopback, so the scheme is checked only without it.
    if (!std::getenv("VARNU_PORTAL_BASE_URL")) {
        EXPECT_EQ(portalBaseURL().scheme(), std::optional<std::string>("https"));
    }
}

}  // namespace portal_client_downloader_tests
