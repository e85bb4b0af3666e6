// The Emby client as the catalog's Emby client: its catalog requests with the standard headers on
// its sessions, the scope check and user marks through it, and items read with the catalog
// presentation applied first.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/emby/model/EmbyMediaItem.h"
#include "tests/VarnuIOS/emby/EmbyTestSupport.h"

namespace varnu::testing {
namespace {

using nlohmann::json;

class EmbyClientCatalogTest : public EmbyClientTest {};

TEST_F(EmbyClientCatalogTest, TheScopeCheckRunsOnTheProbeSessionWithTheStandardHeaders) {
    auto client = makeClient();
    MobileHybridScope scope = runTask(client->verifyCatalogScope(session()));
    EXPECT_EQ(scope.serverKey, platform::SHA256::hexDigest(std::string("fake-emby-server")));
    EXPECT_TRUE(scope.unrestricted);
    EXPECT_EQ(scope.rootIDs,
              (std::vector<std::string>{"", "lib-films", "lib-playlists", "lib-pure-anime", "lib-pure-cn", "lib-shows", "lib-unnamed"}));
    for (const char* path : {"/Users/u-alice", "/System/Info/Public", "/Users/u-alice/Views"}) {
        auto sent = server().requestsFor("GET", path);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0].header("X-Emby-Token"), "token-alice");
        EXPECT_EQ(sent[0].header("User-Agent"), "VarnuIOS/0.7.0");
    }

    server().setUserPolicy("u-alice", json{{"EnableAllFolders", true}, {"BlockedTags", json::array({"x"})}});
    EXPECT_FALSE(runTask(client->verifyCatalogScope(session())).unrestricted);
    EXPECT_EQ(embyError(client->verifyCatalogScope(EmbySession{server().serverURL(), "token-alice", "someone-else", "", "d"})).statusCode(), 403);
}

TEST_F(EmbyClientCatalogTest, UserMarksComeThroughTheClient) {
    auto client = makeClient();
    auto flags = runTask(client->catalogUserFlags(session(), std::vector<std::string>{"film-1", "film-2"}));
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_TRUE(flags["film-1"].favorite);
    EXPECT_TRUE(flags["film-2"].played);
    auto sent = server().requestsFor("GET", "/Users/u-alice/Items").back();
    EXPECT_EQ(sent.queryItem("Ids"), "film-1,film-2");
    EXPECT_EQ(sent.queryItem("Fields"), "UserData");
}

TEST_F(EmbyClientCatalogTest, ItemsAreReadWithTheCatalogPresentationFirst) {
    auto client = makeClient();
    json object{{"Id", "e1"},
                {"Name", "Server name"},
                {"Type", "Series"},
                {"SeriesName", "Old"},
                {"CatalogDirectory", json{{"schemaVersion", 1},
                                          {"workID", "w-9"},
                                          {"kind", "movie"},
                                          {"title", "Catalog Title"},
                                          {"authority", "shared-directory"},
                                          {"readModelVersion", 1},
                                          {"presentation", json{{"poster", json{{"source", "emby"}, {"itemID", "poster-item"}, {"tag", "pt"}}}}}}}};
    EmbyMediaItem item = client->mediaItem(object, session());
    EXPECT_EQ(item.name, "Catalog Title");
    EXPECT_EQ(item.type, "Movie");
    EXPECT_EQ(item.seriesName, "");
    EXPECT_EQ(item.catalogCanonicalID, "movie|w-9");
    ASSERT_TRUE(item.catalogIdentity);
    // The catalog's Emby poster is written without the token; it is added when the image loads.
    EXPECT_NE(item.posterURL.find("/Items/poster-item/Images/Primary"), std::string::npos) << item.posterURL;
    EXPECT_EQ(item.posterURL.find("token-alice"), std::string::npos) << item.posterURL;

    EXPECT_TRUE(client->hasEpisodeIdentity(client->mediaItem(json{{"Name", "Show.S01E02"}, {"Type", "Video"}}, session())));
    EXPECT_FALSE(client->hasEpisodeIdentity(client->mediaItem(json{{"Name", "A Film"}, {"Type", "Movie"}}, session())));
}

}  // namespace
}  // namespace varnu::testing
