// The Emby client as the catalog's Emby client: its catalog requests with the standard headers on
// its sessions, the scope check and user marks through it, items read with the catalog
// presentation applied first, and the catalog's summary decoded through the client against the
// fake server's library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/catalog/MobileHybridSnapshot.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "tests/VarnuIOS/emby/EmbyTestSupport.h"

namespace varnu::testing {
namespace {

using nlohmann::json;

// Each test builds its own client, runs its calls to the end with runTask against the fixture's
// fake server, and then checks two sides: the value returned and the requests the server recorded.
// The scope check supplies the server key and root ids that the summary test writes into its
// document, and the user marks are fetched separately and handed to the decoder. Recorded requests
// accumulate within a test, so a count is taken before further calls, while back() picks out the
// latest one.
class EmbyClientCatalogTest : public EmbyClientTest {};

TEST_F(EmbyClientCatalogTest, TheScopeCheckRunsOnTheProbeSessionWithTheStandardHeaders) {
    auto client = makeClient();
    MobileHybridScope scope = runTask(client->verifyCatalogScope(session()));
    EXPECT_EQ(scope.serverKey, platform::SHA256::hexDigest(std::string("fake-emby-server")));
    EXPECT_TRUE(scope.unrestricted);
    // Compared as a vector, so order and duplicates count: the ids must come in ascending order,
    // with the empty root first.
    EXPECT_EQ(scope.rootIDs, (std::vector<std::string>{"", "lib-films", "lib-playlists", "lib-pure-anime",
                                                       "lib-pure-cn", "lib-shows", "lib-unnamed"}));
    // Exactly one request per path is expected, so this loop has to stay ahead of the further
    // scope checks below, which may ask for the same paths again.
    for (const char* path : {"/Users/u-alice", "/System/Info/Public", "/Users/u-alice/Views"}) {
        auto sent = server().requestsFor("GET", path);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0].header("X-Emby-Token"), "token-alice");
        EXPECT_EQ(sent[0].header("User-Agent"), "VarnuIOS/0.7.0");
    }

    // Access to all folders is not enough: one blocked tag already turns unrestricted to false,
    // although the member can still open each library.
    server().setUserPolicy("u-alice", json{{"EnableAllFolders", true}, {"BlockedTags", json::array({"x"})}});
    EXPECT_FALSE(runTask(client->verifyCatalogScope(session())).unrestricted);
    // The token belongs to u-alice but the session names another user, so the check has to fail
    // with the server's 403 instead of returning a scope.
    EXPECT_EQ(embyError(
                  client->verifyCatalogScope(EmbySession{server().serverURL(), "token-alice", "someone-else", "", "d"}))
                  .statusCode(),
              403);
}

TEST_F(EmbyClientCatalogTest, UserMarksComeThroughTheClient) {
    auto client = makeClient();
    auto flags = runTask(client->catalogUserFlags(session(), std::vector<std::string>{"film-1", "film-2"}));
    // The size is asserted before the lookups because indexing a map with a missing id would
    // insert a default entry and hide the absence.
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_TRUE(flags["film-1"].favorite);
    EXPECT_TRUE(flags["film-2"].played);
    auto sent = server().requestsFor("GET", "/Users/u-alice/Items").back();
    EXPECT_EQ(sent.queryItem("Ids"), "film-1,film-2");
    EXPECT_EQ(sent.queryItem("Fields"), "UserData");
}

TEST_F(EmbyClientCatalogTest, AllMarksArePagedOverTheMembersFilmsSeriesAndVideos) {
    auto client = makeClient();
    auto flags = runTask(client->catalogUserFlags(session(), std::nullopt));
    std::set<std::string> ids;
    for (const auto& [id, mark] : flags) ids.insert(id);
    // With no id list the client finds the marked items itself. Collecting the ids into a set
    // makes the comparison independent of the order in which the marks arrive.
    EXPECT_EQ(ids, (std::set<std::string>{"film-1", "film-2", "film-3", "pure-series-1", "series-1", "video-1"}));
    // The first value is the favorite mark and the second is played, so film-1 is a favorite not
    // yet played and film-2 is the reverse.
    EXPECT_EQ(flags["film-1"], (MobileHybridUserFlags{true, false}));
    EXPECT_EQ(flags["film-2"], (MobileHybridUserFlags{false, true}));
    auto sent = server().requestsFor("GET", "/Users/u-alice/Items");
    // Six items fit well inside one page of 1000, so the paging must stop after the request that
    // starts at 0.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].queryItem("IncludeItemTypes"), "Movie,Series,Video");
    EXPECT_EQ(sent[0].queryItem("Limit"), "1000");
    EXPECT_EQ(sent[0].queryItem("StartIndex"), "0");
    EXPECT_EQ(sent[0].header("X-Emby-Token"), "token-alice");

    // A mark set through the client is what the catalog reads next.
    runTask(client->setFavorite(session(), "film-1", false));
    // Only the favorite mark changes: film-1 goes from {true, false} to {false, false}.
    EXPECT_EQ(runTask(client->catalogUserFlags(session(), std::vector<std::string>{"film-1"}))["film-1"],
              (MobileHybridUserFlags{false, false}));
}

TEST_F(EmbyClientCatalogTest, CatalogItemQueriesKeepTheCatalogsOwnItems) {
    auto client = makeClient();
    // Recursive and Fields are passed with values that the client must replace; of the caller's
    // three parameters only ParentId survives.
    json answer = runTask(
        client->catalogItems(session(), {{"ParentId", "lib-films"}, {"Recursive", "false"}, {"Fields", "Overview"}}));
    std::set<std::string> ids;
    for (const auto& item : answer.at("Items")) ids.insert(item.at("Id").get<std::string>());
    EXPECT_EQ(ids, (std::set<std::string>{"film-1", "film-2", "film-3", "folder-1"}))
        << "read recursively whatever the caller asked";
    auto sent = server().requestsFor("GET", "/Users/u-alice/Items").back();
    // The whole query map is compared, so an extra parameter fails the test just as a missing or
    // altered one does.
    EXPECT_EQ(sent.query, (std::map<std::string, std::string>{{"ParentId", "lib-films"},
                                                              {"Recursive", "true"},
                                                              {"Fields", "UserData"},
                                                              {"EnableUserData", "true"},
                                                              {"EnableImages", "false"}}));
}

TEST_F(EmbyClientCatalogTest, TheSummaryIsDecodedThroughTheClientWithTheServersMarks) {
    auto client = makeClient();
    const MobileHybridScope scope = runTask(client->verifyCatalogScope(session()));

    // A summary as the portal relays it: the server's own item objects, one with a directory
    // record, one a loose episode file that a confirmed series identity claims.
    auto entry = [&](const std::string& id, const std::string& library, json item) {
        // With UserData removed, a mark found in the decoded snapshot can only have come from the
        // flags passed to the decoder.
        item.erase("UserData");
        return json{{"id", id}, {"libraryID", library}, {"workKey", "key-" + id}, {"item", std::move(item)}};
    };
    json films = entry("film-1", "lib-films", server().item("film-1"));
    films["directory"] = {{"schemaVersion", 1},   {"workID", "w-harbor"},    {"kind", "movie"},
                          {"title", "静港"},      {"contentVersion", "c-1"}, {"authority", "shared-directory"},
                          {"readModelVersion", 1}};
    // This entry has no directory record, so its canonical id must come from the identity added
    // below: kind tv with work cw-show becomes series|cw-show.
    json loose = entry("video-9", "lib-shows",
                       json{{"Id", "video-9"}, {"Name", "Some.Show.S02E05.1080p.mkv"}, {"Type", "Video"}});
    loose["identity"] = {{"status", "confirmed"}, {"rulesVersion", 1}, {"canonicalWorkID", "cw-show"}, {"kind", "tv"}};
    json document{{"schemaVersion", 1},
                  {"serverKey", scope.serverKey},
                  {"version", "s-1"},
                  {"rootIDs", scope.rootIDs},
                  {"libraries",
                   json::array({{{"id", "lib-films"}, {"name", "Films"}}, {{"id", "lib-shows"}, {"name", "shows"}}})},
                  {"entries", json::array({films, entry("film-2", "lib-films", server().item("film-2")), loose})}};

    std::vector<std::string> ids{"film-1", "film-2", "video-9"};
    // The marks must be in hand before decoding, since decode is called directly, not through
    // runTask, and takes them as an argument.
    auto flags = runTask(client->catalogUserFlags(session(), ids));
    auto snapshot = MobileHybridSnapshot::decode(platform::dataFromString(document.dump()), session(), flags, *client);

    ASSERT_EQ(snapshot.libraryItems["lib-films"].size(), 2u);
    // Items keep the order of the summary's entries, so index 0 is film-1 and index 1 is film-2.
    const EmbyMediaItem& harbor = snapshot.libraryItems["lib-films"][0];
    EXPECT_EQ(harbor.name, "静港") << "the directory's title";
    EXPECT_EQ(harbor.catalogCanonicalID, "movie|w-harbor");
    // The value is larger than 32 bits can hold, so this also checks that the field is read at
    // full width.
    EXPECT_EQ(harbor.runtimeTicks, 72000000000) << "every server field is read by the client's reader";
    EXPECT_TRUE(harbor.isFavorite) << "the marks come from the server, not from the summary";
    EXPECT_TRUE(snapshot.libraryItems["lib-films"][1].isPlayed);
    // Film-2 was asked for too but has no directory record, hence no content version, and is left
    // out rather than given an empty one.
    EXPECT_EQ(snapshot.contentVersions({"film-1", "film-2"}), (std::map<std::string, std::string>{{"film-1", "c-1"}}));
    ASSERT_EQ(snapshot.libraryItems["lib-shows"].size(), 1u);
    EXPECT_EQ(snapshot.libraryItems["lib-shows"][0].catalogCanonicalID, "series|cw-show")
        << "the client's episode classifier";
}

TEST_F(EmbyClientCatalogTest, ItemsAreReadWithTheCatalogPresentationFirst) {
    auto client = makeClient();
    // The server's name, type and series name all conflict with the catalog record, so each check
    // below shows which side won.
    json object{{"Id", "e1"},
                {"Name", "Server name"},
                {"Type", "Series"},
                {"SeriesName", "Old"},
                {"CatalogDirectory",
                 json{{"schemaVersion", 1},
                      {"workID", "w-9"},
                      {"kind", "movie"},
                      {"title", "Catalog Title"},
                      {"authority", "shared-directory"},
                      {"readModelVersion", 1},
                      {"presentation",
                       json{{"poster", json{{"source", "emby"}, {"itemID", "poster-item"}, {"tag", "pt"}}}}}}}};
    EmbyMediaItem item = client->mediaItem(object, session());
    EXPECT_EQ(item.name, "Catalog Title");
    EXPECT_EQ(item.type, "Movie");
    // The record describes a movie, so the series name the server sent is cleared, not carried
    // over.
    EXPECT_EQ(item.seriesName, "");
    EXPECT_EQ(item.catalogCanonicalID, "movie|w-9");
    ASSERT_TRUE(item.catalogIdentity);
    // The catalog's Emby poster is written without the token; it is added when the image loads.
    EXPECT_NE(item.posterURL.find("/Items/poster-item/Images/Primary"), std::string::npos) << item.posterURL;
    EXPECT_EQ(item.posterURL.find("token-alice"), std::string::npos) << item.posterURL;

    // A Video counts as an episode through the S01E02 in its name alone; the object has no series
    // fields and not even an id.
    EXPECT_TRUE(
        client->hasEpisodeIdentity(client->mediaItem(json{{"Name", "Show.S01E02"}, {"Type", "Video"}}, session())));
    EXPECT_FALSE(client->hasEpisodeIdentity(client->mediaItem(json{{"Name", "A Film"}, {"Type", "Movie"}}, session())));
}

}  // namespace
}  // namespace varnu::testing
