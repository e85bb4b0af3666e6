// The catalog identity of an item and the presentation rewrite: confirmed identities, shared
// directory names, overview, episode numbering and the poster rules, with the access token kept out
// of every stored poster address.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/catalog/CatalogPresentation.h"
#include "VarnuIOS/model/catalog/MobileDirectoryIdentity.h"
#include "tests/support/catalog/TestEmbyCatalogClient.h"

namespace catalog_presentation_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace {

// The port and the /emby base path come back in the poster address checked further down, and the
// token text is what that test searches for, so a change here has to be matched there.
const EmbySession session{"https://emby.example:8920/emby", "secret-token", "user-1", "Member", "device-1"};
// Completes an artwork path in the form the poster rules accept; the case ending in ABC shows that
// a shorter, upper-case tail is refused.
const std::string hex64(64, 'a');

// Parses the text afresh on each call, so no case sees what another one's rewrite did to an item.
JSON rewrite(const std::string& item) { return applyCatalogPresentation(JSON::parse(item), session, testPresentationSettings()); }

}  // namespace

TEST(DirectoryIdentity, ReadsOnlyAValidRecord) {
    // Holds only the record's text; the loop puts it under CatalogDirectory, where fromItem looks
    // for it.
    struct Case {
        const char* directory;
        bool valid;
    };
    // One length on each side of the workID bound: 256 characters are still accepted, 257 are not.
    const std::string long256(256, 'w');
    const std::string long257(257, 'w');
    // An empty title passes but a missing one does not, the kind is matched with its case, and
    // schemaVersion must be the number 1, not the text. The last case shows that optional fields
    // of the wrong type do not make fromItem refuse the record.
    const Case cases[] = {
        {R"({"schemaVersion":1,"workID":"w","kind":"tv","title":""})", true},
        {R"({"schemaVersion":2,"workID":"w","kind":"tv","title":"t"})", false},
        {R"({"schemaVersion":"1","workID":"w","kind":"tv","title":"t"})", false},
        {R"({"schemaVersion":1,"workID":"","kind":"tv","title":"t"})", false},
        {R"({"schemaVersion":1,"workID":"w","kind":"Movie","title":"t"})", false},
        {R"({"schemaVersion":1,"workID":"w","kind":"movie"})", false},
        {R"({"schemaVersion":1,"workID":"w","kind":"movie","title":"t","readModelVersion":"2","authority":7})", true},
    };
    for (const auto& c : cases) {
        JSON item = {{"CatalogDirectory", JSON::parse(c.directory)}};
        EXPECT_EQ(MobileDirectoryIdentity::fromItem(item).has_value(), c.valid) << c.directory;
    }
    for (auto [id, valid] : {std::pair{long256, true}, std::pair{long257, false}}) {
        // Each inner pair starts with a string, so nlohmann builds objects from these braces and
        // not arrays.
        JSON item = {{"CatalogDirectory", {{"schemaVersion", 1}, {"workID", id}, {"kind", "tv"}, {"title", "t"}}}};
        EXPECT_EQ(MobileDirectoryIdentity::fromItem(item).has_value(), valid);
    }

    // Sets several optional fields and leaves authority out, so the round trip below covers both
    // present and absent ones.
    auto identity = *MobileDirectoryIdentity::fromItem(JSON::parse(
        R"({"CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"tv","title":"t","contentVersion":"c","readModelVersion":3,"displayLibraryID":"lib"}})"));
    EXPECT_EQ(identity.contentVersion, "c");
    EXPECT_EQ(identity.readModelVersion, 3);
    EXPECT_EQ(identity.authority, std::nullopt);
    // toJSON gives the bare record without the CatalogDirectory wrapper, which is why it goes back
    // through fromJSON and not fromItem.
    JSON coded = identity.toJSON();
    EXPECT_FALSE(coded.contains("authority")) << "absent optionals are left out";
    EXPECT_EQ(MobileDirectoryIdentity::fromJSON(coded), identity);
    // fromJSON is stricter than fromItem here: the table above accepts an item whose
    // readModelVersion is the text "2", while the coded form with "3" is refused as a whole.
    coded["readModelVersion"] = "3";
    EXPECT_EQ(MobileDirectoryIdentity::fromJSON(coded), std::nullopt) << "a present value of the wrong type";
}

TEST(CatalogPresentation, RewritesNamesNumberingAndOverview) {
    struct Case {
        const char* name;
        std::string item;
        // The item arrives const, and operator[] on a const nlohmann object needs the key to
        // exist, so a key that should be gone is tested with contains.
        std::function<void(const JSON&)> check;
    };
    // The first case pins that an item without a record comes back unchanged, empty Overview
    // included. The last one has a valid record with no overview to offer, and there the empty
    // Overview is removed.
    const Case cases[] = {
        {"no record", R"({"Name":"n","Type":"Movie","Overview":""})", [](const JSON& j) { EXPECT_EQ(j, JSON::parse(R"({"Name":"n","Type":"Movie","Overview":""})")); }},
        {"invalid record", R"({"Name":"n","CatalogDirectory":{"schemaVersion":2,"workID":"w","kind":"movie","title":"T"}})",
         [](const JSON& j) { EXPECT_EQ(j["Name"], "n"); }},
        {"confirmed identity without kind", R"({"Name":"n","CatalogConfirmedIdentity":{"status":"confirmed","canonicalWorkID":"c"}})",
         [](const JSON& j) {
             // The confirmed identity is copied into CatalogDirectory with schemaVersion 1 added
             // and canonicalWorkID repeated as workID. Lacking kind and title it still does not
             // read as a valid identity, so the name stays.
             EXPECT_EQ(j["CatalogDirectory"], JSON::parse(R"({"status":"confirmed","canonicalWorkID":"c","schemaVersion":1,"workID":"c"})"));
             EXPECT_FALSE(MobileDirectoryIdentity::fromItem(j));
             EXPECT_EQ(j["Name"], "n");
         }},
        {"confirmed identity", R"({"Name":"n","Type":"Series","CatalogConfirmedIdentity":{"status":"confirmed","canonicalWorkID":"c","kind":"movie","title":"T"}})",
         [](const JSON& j) { EXPECT_EQ(j["Type"], "Movie") << "a movie work never shows as a series"; }},
        {"shared movie, read model 0", R"({"Name":"n","Type":"Series","SeriesName":"s","CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"movie","title":"T","authority":"shared-directory","readModelVersion":0}})",
         [](const JSON& j) {
             // Read model 0 leaves the names alone, yet the kind still corrects Type from Series
             // to Movie: the two rules do not depend on each other.
             EXPECT_EQ(j["Name"], "n");
             EXPECT_EQ(j["SeriesName"], "s");
             EXPECT_EQ(j["Type"], "Movie");
         }},
        {"shared movie, read model 1", R"({"Name":"n","Type":"Video","SeriesId":"x","SeriesName":"s","ParentIndexNumber":1,"IndexNumber":2,"CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"movie","title":"T","authority":"shared-directory","readModelVersion":1}})",
         [](const JSON& j) {
             // From read model 1 the shared title replaces the item's name, and whatever would
             // place a film inside a series is removed.
             EXPECT_EQ(j["Name"], "T");
             EXPECT_EQ(j["Type"], "Movie");
             for (const char* key : {"SeriesId", "SeriesName", "ParentIndexNumber", "IndexNumber"}) EXPECT_FALSE(j.contains(key)) << key;
         }},
        {"shared tv episode", R"({"Name":"第三集","Type":"Episode","CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"tv","title":"剧","authority":"shared-directory","readModelVersion":1,"seasonNumber":1,"episodeNumber":3}})",
         [](const JSON& j) {
             // An episode keeps its own name; the shared title goes to SeriesName, and
             // seasonNumber 1 and episodeNumber 3 become ParentIndexNumber and IndexNumber.
             EXPECT_EQ(j["Name"], "第三集");
             EXPECT_EQ(j["SeriesName"], "剧");
             EXPECT_EQ(j["ParentIndexNumber"], 1);
             EXPECT_EQ(j["IndexNumber"], 3);
         }},
        {"episode number 0", R"({"Name":"e","Type":"Episode","CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"tv","title":"剧","seasonNumber":1,"episodeNumber":0}})",
         [](const JSON& j) {
             // Unlike the case above, this record has neither authority nor readModelVersion, and
             // its episode number is 0; neither the title nor the number reaches the item.
             EXPECT_FALSE(j.contains("SeriesName"));
             EXPECT_FALSE(j.contains("IndexNumber"));
         }},
        {"own overview kept", R"({"Overview":"mine","CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"tv","title":"t","presentation":{"overview":"theirs"}}})",
         [](const JSON& j) { EXPECT_EQ(j["Overview"], "mine"); }},
        {"overview taken as it is", R"({"Overview":"","CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"tv","title":"t","presentation":{"overview":{"zh":"简介"}}}})",
         [](const JSON& j) { EXPECT_EQ(j["Overview"], JSON::parse(R"({"zh":"简介"})")); }},
        {"empty overview dropped", R"({"Overview":"","CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"tv","title":"t"}})",
         [](const JSON& j) { EXPECT_FALSE(j.contains("Overview")); }},
    };
    for (const auto& c : cases) {
        // The expectations sit in lambdas that do not know their case, so the trace is what names
        // it in a failure.
        SCOPED_TRACE(c.name);
        c.check(rewrite(c.item));
    }
}

TEST(CatalogPresentation, ChoosesThePosterByTheArtworkRules) {
    const std::string artworkPath = "/api/portal/media-artwork/" + hex64;
    // `extra` is spliced in right after Type and so must begin with a comma or be empty; `poster`
    // is a whole JSON object. Type is fixed to Movie, so the case of a tv work on a Video item is
    // written out in full.
    auto item = [&](const std::string& extra, const std::string& poster, const char* kind = "movie") {
        return std::string(R"({"Id":"i","Type":"Movie")") + extra + R"(,"CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":")" + kind +
               R"(","title":"t","presentation":{"poster":)" + poster + "}}}";
    };
    struct Case {
        const char* name;
        std::string item;
        // Empty means that the rewrite must not write a CatalogPosterURL at all.
        std::optional<std::string> poster;
    };
    // An item's own poster wins unless the artwork is marked preferred or a tv work sits on a film
    // item. Outside addresses need https, a known host and no port, user, query or fragment. In
    // the line break case the raw string holds a JSON escape, so the parsed path is 64 valid
    // digits followed by a real newline; a match that stops at the line's end would let it
    // through.
    const Case cases[] = {
        {"portal artwork path", item("", R"({"url":")" + artworkPath + R"("})"), "http://127.0.0.1:9/api/portal/media-artwork/" + hex64},
        {"own poster kept", item(R"(,"PrimaryImageTag":"t1")", R"({"url":")" + artworkPath + R"("})"), std::nullopt},
        {"own poster in ImageTags kept", item(R"(,"ImageTags":{"Primary":"t1"})", R"({"url":")" + artworkPath + R"("})"), std::nullopt},
        {"preferred artwork wins", item(R"(,"PrimaryImageTag":"t1")", R"({"preferred":true,"url":")" + artworkPath + R"("})"),
         "http://127.0.0.1:9/api/portal/media-artwork/" + hex64},
        {"a tv work on a film item", std::string(R"({"Id":"i","Type":"Video","PrimaryImageTag":"t1","CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"tv","title":"t","presentation":{"poster":{"url":"https://img.community.example/p.jpg"}}}})"),
         "https://img.community.example/p.jpg"},
        {"film database path", item("", R"({"url":"https://image.film-db.example/t/p/w500/x.jpg"})"), "https://image.film-db.example/t/p/w500/x.jpg"},
        {"film database other path", item("", R"({"url":"https://image.film-db.example/x.jpg"})"), std::nullopt},
        {"film site image host", item("", R"({"url":"https://img3.film-site.example/p.webp"})"), "https://img3.film-site.example/p.webp"},
        {"artwork host with artwork path", item("", R"({"url":"https://artwork.example)" + artworkPath + R"("})"), "https://artwork.example" + artworkPath},
        {"artwork host other path", item("", R"({"url":"https://artwork.example/api/portal/media-artwork/ABC"})"), std::nullopt},
        {"http", item("", R"({"url":"http://img.community.example/p.jpg"})"), std::nullopt},
        {"port", item("", R"({"url":"https://img.community.example:8443/p.jpg"})"), std::nullopt},
        {"user", item("", R"({"url":"https://u@img.community.example/p.jpg"})"), std::nullopt},
        {"query", item("", R"({"url":"https://img.community.example/p.jpg?x=1"})"), std::nullopt},
        {"fragment", item("", R"({"url":"https://img.community.example/p.jpg#x"})"), std::nullopt},
        {"unknown host", item("", R"({"url":"https://elsewhere.example/p.jpg"})"), std::nullopt},
        {"portal path with a line break", item("", R"({"url":")" + artworkPath + R"(\n"})"), std::nullopt},
        {"emby item id with a slash falls to its url", item("", R"({"source":"emby","itemID":"a/b","tag":"t","url":"https://img.community.example/p.jpg"})"),
         "https://img.community.example/p.jpg"},
    };
    for (const auto& c : cases) {
        JSON rewritten = rewrite(c.item);
        if (c.poster) {
            // The default turns a missing key into an ordinary mismatch that names the case, where
            // indexing or at() would not.
            EXPECT_EQ(rewritten.value("CatalogPosterURL", ""), *c.poster) << c.name;
        } else {
            EXPECT_FALSE(rewritten.contains("CatalogPosterURL")) << c.name;
        }
    }
}

// Items are stored whole (history, library snapshots, hero selections), so the address of an Emby
// poster is written without the member's access token; the loader adds it for the server's origin.
TEST(CatalogPresentation, EmbyPosterAddressesCarryNoAccessToken) {
    // The space in the item id is deliberate: path() below has to give it back as part of a single
    // path segment.
    JSON rewritten = rewrite(
        R"({"Id":"i","Type":"Movie","CatalogArtwork":{"source":"emby","itemID":"item 7","tag":"abc"},"CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"movie","title":"t"}})");
    const std::string poster = rewritten["CatalogPosterURL"];
    auto url = platform::URLComponents::parse(poster);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), "/emby/Items/item 7/Images/Primary");
    EXPECT_EQ(url->host(), "emby.example");
    EXPECT_EQ(url->port(), 8920);
    auto items = *url->queryItems();
    // Sorted so that the order of the parameters does not matter; comparing the whole list still
    // fails on any extra one, such as a token.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(items, (std::vector<platform::URLQueryItem>{{"maxHeight", "700"}, {"tag", "abc"}}));
    // Searches the whole item, since the token must not turn up in another field either.
    EXPECT_EQ(rewritten.dump().find("secret-token"), std::string::npos);

    EmbyMediaItem parsed;
    // Reads the rewritten item as a stored one would be read: the poster passes through unchanged,
    // and the canonical id joins kind and workID as "movie|w".
    applyCatalogItemFields(parsed, rewritten);
    EXPECT_EQ(parsed.posterURL, poster);
    EXPECT_EQ(parsed.catalogCanonicalID, "movie|w");
}

TEST(CatalogPresentation, CatalogFieldsOfTheParsedItem) {
    EmbyMediaItem item;
    // Of these six numbers only 1, 2 and 1899 are kept: 0 and -3 lie below the accepted range and
    // 1900 just above it.
    applyCatalogItemFields(item, JSON::parse(R"({"CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"tv","title":"t","seasonNumbers":[0,1,2,1899,1900,-3]}})"));
    // The kind "tv" is written as "series" in the canonical id, while "movie" stays as it is.
    EXPECT_EQ(item.catalogCanonicalID, "series|w");
    EXPECT_EQ(item.catalogSeasonNumbers, (std::vector<std::int64_t>{1, 2, 1899}));
    // The same item is filled again on purpose: a record without seasonNumbers must clear the list
    // left by the previous call, not keep it.
    applyCatalogItemFields(item, JSON::parse(R"({"CatalogDirectory":{"schemaVersion":1,"workID":"w","kind":"tv","title":"t"}})"));
    EXPECT_EQ(item.catalogSeasonNumbers, std::nullopt);
    // An item with no record at all clears the identity and the canonical id too.
    applyCatalogItemFields(item, JSON::object());
    EXPECT_EQ(item.catalogIdentity, std::nullopt);
    EXPECT_EQ(item.catalogCanonicalID, std::nullopt);
}

}  // namespace catalog_presentation_tests
