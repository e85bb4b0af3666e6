// Reading item objects of server answers into records: defaults, the main media source, streams,
// HDR and 4K, cast, image addresses, catalog fields, versions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "Platform/Foundation/URL.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/EmbyDirectoryDetail.h"
#include "VarnuIOS/model/emby/EmbyJSONReaders.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "tests/support/emby/FakeEmbyServer.h"

namespace varnu::testing {
namespace {

using nlohmann::json;

// Names and values come back decoded, so "tok en" can be compared directly. An address that does
// not parse gives an empty map, and a parameter without a value reads as "", which looks the same
// as a missing one when looked up with [].
std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> out;
    auto parsed = platform::URL::parse(url);
    if (!parsed) return out;
    for (const auto& item : parsed->queryItems()) out[item.name] = item.value.value_or("");
    return out;
}

// An address that does not parse gives an empty path.
std::string pathOf(const std::string& url) {
    auto parsed = platform::URL::parse(url);
    return parsed ? parsed->path() : std::string();
}

class EmbyItemReadingTest : public ::testing::Test {
protected:
    EmbyMediaItem read(const json& object) { return client.mediaItem(object, session); }
    // An unknown id gives a null value, which reads as an item of defaults, so a mistyped id shows
    // up as failed expectations. Each item looked at needs an "Id", because the lookup on a const
    // object does not allow for a missing key.
    json fixtureItem(const std::string& id) {
        std::ifstream in(FakeEmbyServer::fixturePath("library"));
        json fixture = json::parse(in);
        for (const auto& item : fixture["items"]) {
            if (item["Id"] == id) return item;
        }
        return json();
    }

    EmbyClient client;
    // The address ends in a slash and the token holds a space, so the tests notice a doubled slash
    // in a path or a token that is not encoded.
    EmbySession session{"http://media.varnu.invalid:8096/emby/", "tok en", "u1", "alice", "d1"};
};

// The whole record is compared, so a field added with another default shows up here.
TEST_F(EmbyItemReadingTest, AnEmptyObjectGivesTheDefaults) {
    EmbyMediaItem item = read(json::object());
    EmbyMediaItem expected;
    expected.name = "未命名视频";
    expected.type = "Video";
    // Both lists are present but empty, which differs from the unset state of the optional fields.
    expected.landscapeArtworkURLs = std::vector<std::string>{};
    // Without "UserData" the favourite and played flags are only defaults, and this false tells
    // callers not to take them as the user's real state.
    expected.personalStateKnown = false;
    expected.resourceVersions = std::vector<EmbyResourceVersion>{};
    EXPECT_EQ(item, expected);
    EXPECT_EQ(read(json::array()), expected);
    // The placeholder is for display only. An empty name leaves the sort name empty, and an empty
    // "SortName" falls back to the name, as "B" shows.
    EXPECT_EQ(read(json{{"Name", ""}}).name, "未命名视频");
    EXPECT_EQ(read(json{{"Name", ""}}).sortName, "");
    EXPECT_EQ(read(json{{"Name", "B"}, {"SortName", ""}}).sortName, "B");
}

TEST_F(EmbyItemReadingTest, AFullFilmIsReadFromItsMainSource) {
    EmbyMediaItem item = read(fixtureItem("film-1"));
    EXPECT_EQ(item.id, "film-1");
    EXPECT_EQ(item.year, 2019);
    // Ticks are a ten-millionth of a second, so this is 7200 seconds, or two hours.
    EXPECT_EQ(item.runtimeTicks, 72'000'000'000);
    EXPECT_EQ(item.sortName, "Quiet Harbor");
    EXPECT_EQ(item.container, "mkv");
    EXPECT_TRUE(item.isFavorite);
    EXPECT_FALSE(item.isPlayed);
    EXPECT_EQ(item.personalStateKnown, true);
    EXPECT_TRUE(item.hasHDR);
    EXPECT_TRUE(item.has4K);
    EXPECT_EQ(item.audioCodecs, (std::vector<std::string>{"ac3", "truehd"}));
    ASSERT_TRUE(item.versionStreams);
    EXPECT_EQ(item.versionStreams->size(), 4u);  // the item's own list is empty: the main source's
    EXPECT_TRUE((*item.versionStreams)[1].isAtmos);
    EXPECT_EQ((*item.versionStreams)[0].averageFrameRate, 23.976023);
    EXPECT_EQ(item.providerIDs, (std::map<std::string, std::string>{{"Tmdb", "12345"}, {"Imdb", "tt0012345"}}));
    ASSERT_TRUE(item.resourceVersions);
    ASSERT_EQ(item.resourceVersions->size(), 1u);
    EXPECT_EQ((*item.resourceVersions)[0].name, "2160p REMUX");
    EXPECT_FALSE((*item.resourceVersions)[0].label);

    // Cast: actors and entries without a type; the director is left out.
    ASSERT_EQ(item.cast.size(), 2u);
    EXPECT_EQ(item.cast[0].name, "Ana Lima");
    EXPECT_EQ(pathOf(item.cast[0].imageURL), "/emby/Items/person-1/Images/Primary");
    EXPECT_EQ(queryOf(item.cast[0].imageURL), (std::map<std::string, std::string>{{"maxHeight", "260"}, {"api_key", "tok en"}, {"tag", "ptag-1"}}));
    // A lookup in the map gives "" for a missing key, so this states that the person's address
    // carries no tag.
    EXPECT_EQ(queryOf(item.cast[1].imageURL)["tag"], "");

    // Images: poster 700, landscape list 1200 (backdrop then thumb), backdrop the first of it.
    EXPECT_EQ(item.posterURL.rfind("http://media.varnu.invalid:8096/emby/Items/film-1/Images/Primary?", 0), 0u) << item.posterURL;
    EXPECT_EQ(queryOf(item.posterURL), (std::map<std::string, std::string>{{"maxHeight", "700"}, {"api_key", "tok en"}, {"tag", "primary-film-1"}}));
    ASSERT_EQ(item.landscapeArtworkURLs->size(), 2u);
    EXPECT_EQ(pathOf((*item.landscapeArtworkURLs)[0]), "/emby/Items/film-1/Images/Backdrop");
    EXPECT_EQ(queryOf((*item.landscapeArtworkURLs)[0])["tag"], "backdrop-film-1");
    EXPECT_EQ(pathOf((*item.landscapeArtworkURLs)[1]), "/emby/Items/film-1/Images/Thumb");
    // The backdrop is taken from the landscape list, so the two agree on the first picture.
    EXPECT_EQ(item.backdropURL, (*item.landscapeArtworkURLs)[0]);
}

TEST_F(EmbyItemReadingTest, TheMainSourceIsTheOneOfTheItemsPath) {
    // The item's path and the second source's differ in slashes and letter case but name the same
    // file. The matching source must win over the first one, and the width of 3840 against 100
    // shows that the streams are taken from it as well.
    json object{{"Path", "C:\\Media\\Films\\Movie.MKV"},
                {"MediaSources", json::array({json{{"Path", "C:/media/films/other.mkv"}, {"VideoType", "Other"}, {"MediaStreams", json::array({json{{"Type", "Video"}, {"Width", 100}}})}},
                                             json{{"Path", "c:/media/FILMS/movie.mkv"}, {"VideoType", "VideoFile"}, {"Container", "mkv"},
                                                  {"MediaStreams", json::array({json{{"Type", "Video"}, {"Width", 3840}}})}}})}};
    EmbyMediaItem item = read(object);
    EXPECT_EQ(item.videoType, "VideoFile");
    EXPECT_EQ(item.container, "mkv");
    EXPECT_TRUE(item.has4K);

    // No source has the path of a disc folder. For a path ending in BDMV the source with the
    // "bluray" container is then preferred, although it stands second.
    json disc{{"Path", "/discs/Film/BDMV"},
              {"MediaSources", json::array({json{{"Path", "/discs/Film.mkv"}, {"VideoType", "A"}}, json{{"Path", "/x"}, {"Container", "bluray"}, {"VideoType", "B"}}})}};
    EXPECT_EQ(read(disc).videoType, "B");
    // With no disc container left and no matching path, the first source is the fallback.
    disc["MediaSources"][1]["Container"] = "mkv";
    EXPECT_EQ(read(disc).videoType, "A");
}

// The item's own stream list is used whole or not at all; it is not merged with that of the
// source.
TEST_F(EmbyItemReadingTest, StreamsOfTheItemWinOverTheSources) {
    json object{{"MediaStreams", json::array({json{{"Type", "Audio"}, {"Codec", "aac"}}, json{{"Type", "AUDIO"}, {"Codec", "aac"}}})},
                {"MediaSources", json::array({json{{"MediaStreams", json::array({json{{"Type", "Audio"}, {"Codec", "dts"}}})}}})}};
    EmbyMediaItem item = read(object);
    // Codecs are listed once each, while the stream list keeps both entries.
    EXPECT_EQ(item.audioCodecs, (std::vector<std::string>{"aac"}));
    EXPECT_EQ(item.versionStreams->size(), 2u);
    // An empty list counts as no list, so the source's streams take over.
    object["MediaStreams"] = json::array();
    EXPECT_EQ(read(object).audioCodecs, (std::vector<std::string>{"dts"}));
    object["MediaSources"] = "none";
    // With no usable source either, the streams are unset and not an empty list.
    EXPECT_FALSE(read(object).versionStreams);
}

TEST_F(EmbyItemReadingTest, HDRAndUHDFollowTheFirstVideoStreamAndTheCatalogFlags) {
    // Sets the type last, so each case lists just the fields it is about.
    auto video = [](json fields) {
        fields["Type"] = "Video";
        return json{{"MediaStreams", json::array({fields})}};
    };
    struct Case {
        std::string name;
        json object;
        bool hdr, uhd;
    };
    // One sign of HDR is enough, even against a range of "SDR", and the letters "pq" count inside
    // a longer codec name such as "apq". For 4K either side is enough: 3839 by 2160 passes on its
    // height, 3840 by 1600 on its width, and 3839 by 2159 on neither. Widths may arrive as text,
    // and the catalog flags work with no stream at all.
    const std::vector<Case> cases{
        {"pq transfer over an SDR range", video({{"VideoRange", "SDR"}, {"ColorTransfer", "smpte2084"}}), true, false},
        {"the letters pq anywhere", video({{"Codec", "apq"}}), true, false},
        {"dolby vision profile", video({{"Profile", "Dolby Vision"}}), true, false},
        {"plain", video({{"VideoRange", "SDR"}, {"Codec", "h264"}}), false, false},
        {"3839 by 2160", video({{"Width", 3839}, {"Height", 2160}}), false, true},
        {"3840 by 1600", video({{"Width", 3840}, {"Height", 1600}}), false, true},
        {"3839 by 2159", video({{"Width", 3839}, {"Height", 2159}}), false, false},
        {"widths as text", video({{"Width", "3840"}}), false, true},
        {"catalog flags", json{{"CatalogHasHDR", 1}, {"CatalogHas4K", "YES"}}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmbyMediaItem item = read(c.object);
        EXPECT_EQ(item.hasHDR, c.hdr);
        EXPECT_EQ(item.has4K, c.uhd);
    }
}

TEST_F(EmbyItemReadingTest, UserDataCatalogAndOptionalFields) {
    // The presence of the key decides whether the personal state is known: an empty object and
    // even null count, unlike a missing key.
    EmbyMediaItem item = read(json{{"UserData", json::object()}});
    EXPECT_EQ(item.personalStateKnown, true);
    EXPECT_FALSE(item.isPlayed);
    EXPECT_TRUE(read(json{{"UserData", json{{"Played", "YES"}}}}).isPlayed);
    EXPECT_EQ(read(json{{"UserData", nullptr}}).personalStateKnown, true);

    json catalog{{"Id", "i"},
                 {"ParentIndexNumber", 2},
                 {"CatalogLabel", ""},
                 {"CatalogPosterURL", "https://art.example/p.jpg"},
                 {"ProviderIds", json{{"Tmdb", 7}}},
                 {"CatalogDirectory",
                  json{{"schemaVersion", 1}, {"workID", "w-1"}, {"kind", "tv"}, {"title", "Show"}, {"seasonNumbers", json::array({0, 1, 2, 1900, 1899})}}}};
    item = read(catalog);
    EXPECT_EQ(item.parentIndexNumber, 2);
    // An empty label is kept as a set value and is not turned into an unset one.
    EXPECT_EQ(item.serverCatalogLabel, "");
    // The catalog's address is used as it stands, with no token or size added.
    EXPECT_EQ(item.posterURL, "https://art.example/p.jpg");
    // The id here is a number, not text, and with no usable entry the field stays unset.
    EXPECT_FALSE(item.providerIDs);
    ASSERT_TRUE(item.catalogIdentity);
    // The kind "tv" becomes "series" in the canonical id, while "movie" below keeps its name.
    EXPECT_EQ(item.catalogCanonicalID, "series|w-1");
    // Season numbers run from 1 to 1899: 0 and 1900 are dropped one by one and the rest keep their
    // order.
    EXPECT_EQ(item.catalogSeasonNumbers, (std::vector<std::int64_t>{1, 2, 1899}));
    catalog["CatalogDirectory"]["kind"] = "movie";
    // A number out of range is just skipped, but an element of the wrong kind makes the whole list
    // unset.
    catalog["CatalogDirectory"]["seasonNumbers"] = json::array({1, "2"});
    // Unlike a stream's width, this number is not accepted as text.
    catalog["ParentIndexNumber"] = "2";
    item = read(catalog);
    EXPECT_EQ(item.catalogCanonicalID, "movie|w-1");
    EXPECT_FALSE(item.catalogSeasonNumbers);
    EXPECT_FALSE(item.parentIndexNumber);
}

TEST_F(EmbyItemReadingTest, StreamsAndVersionsReadTolerantly) {
    // Numbers and flags are accepted as text, and a missing index reads as -1 because 0 is a valid
    // stream index. The rate text is a fraction: 24000 / 1001 is about 23.976.
    EmbyPlaybackStream stream = EmbyPlaybackStream::fromServerObject(json{{"IsForced", "1"}, {"Channels", "6"}, {"RealFrameRate", "24000/1001"}});
    EXPECT_EQ(stream.index, -1);
    EXPECT_TRUE(stream.isForced);
    EXPECT_EQ(stream.channels, 6);
    EXPECT_NEAR(stream.realFrameRate, 23.976, 0.001);
    EXPECT_TRUE(EmbyPlaybackStream::fromServerObject(json{{"DisplayTitle", "English E-AC-3 JOC"}}).isAtmos);

    // An empty stream object still counts as a stream. The label is read only when it is text, so
    // the number 4 below leaves it unset.
    EmbyResourceVersion version = EmbyResourceVersion::fromMediaSource(json{{"Id", "v"}, {"label", "4K"}, {"MediaStreams", json::array({json::object()})}});
    EXPECT_EQ(version.label, "4K");
    EXPECT_EQ(version.streams.size(), 1u);
    EXPECT_FALSE(EmbyResourceVersion::fromMediaSource(json{{"label", 4}}).label);
}

TEST_F(EmbyItemReadingTest, CastIsCappedAtThirtyActors) {
    json people = json::array();
    // The first person is a writer and is filtered out. That the cast still reaches 30 and begins
    // with "p1" shows that the cap is applied to the people kept, not to the first 30 entries,
    // which would leave 29.
    for (int i = 0; i < 40; ++i) people.push_back(json{{"Id", "p" + std::to_string(i)}, {"Name", "n"}, {"Type", i == 0 ? "Writer" : "Actor"}});
    people.push_back(json{{"Id", "no-name"}});
    EXPECT_EQ(read(json{{"People", people}}).cast.size(), 30u);
    EXPECT_EQ(read(json{{"People", people}}).cast.front().id, "p1");
}

TEST_F(EmbyItemReadingTest, ImageAddressesNeedAnIdAndATagAndAreNotRepeated) {
    // The item has no backdrop of its own, so the parent's is used. The parent and the series name
    // the same thumb of "s1", which gives one address twice. The empty "PrimaryImageTag" has to
    // fall through to the one in "ImageTags".
    json object{{"Id", "e1"},
                {"BackdropImageTags", json::array()},
                {"ParentBackdropItemId", "s1"},
                {"ParentBackdropImageTags", json::array({"pb"})},
                {"ParentThumbItemId", "s1"},
                {"ParentThumbImageTag", "t"},
                {"SeriesId", "s1"},
                {"SeriesThumbImageTag", "t"},
                {"PrimaryImageTag", ""},
                {"ImageTags", json{{"Primary", "from-tags"}}}};
    EmbyMediaItem item = read(object);
    ASSERT_EQ(item.landscapeArtworkURLs->size(), 2u);  // the series thumb repeats the parent's thumb
    EXPECT_EQ(pathOf((*item.landscapeArtworkURLs)[0]), "/emby/Items/s1/Images/Backdrop");
    EXPECT_EQ(queryOf(item.posterURL)["tag"], "from-tags");

    // A base address that cannot be parsed gives an empty picture address; the item itself is
    // still read.
    EmbySession broken{"not a url at all", "t", "u", "n", "d"};
    EXPECT_EQ(client.mediaItem(object, broken).posterURL, "");
}

TEST_F(EmbyItemReadingTest, FrameRatesReadFromNumbersAndTexts) {
    struct Case {
        json value;
        double expected;
    };
    // Text must be a whole unsigned number or a fraction: "30/" and " 25" give 0, as does a
    // division by zero. The sign matters only in text, where "-25" gives 0, while the JSON number
    // -3.5 passes through unchanged.
    for (const auto& c : std::vector<Case>{{23.976, 23.976}, {"24000/1001", 24000.0 / 1001}, {"25", 25}, {"-25", 0}, {"1/0", 0},
                                           {"abc", 0}, {json::array(), 0}, {"30/", 0}, {" 25", 0}, {-3.5, -3.5}}) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_DOUBLE_EQ(jsonDouble(&c.value), c.expected);
    }
    // A null pointer stands for a missing field and reads as 0.
    EXPECT_EQ(jsonDouble(nullptr), 0);
}

}  // namespace
}  // namespace varnu::testing

// --- A work's catalog directory body ------------------------------------------------------------------

namespace varnu::testing {
namespace {

// Reuses the client and session of the item tests but goes through the bytes of a whole answer, so
// the parsing step is covered along with the reading.
class EmbyDirectoryDetailTest : public EmbyItemReadingTest {
protected:
    // Hides the base class's read, which takes one item object; here the value is written out and
    // read as a complete body.
    EmbyDirectoryDetail read(const json& body) {
        const std::string text = body.dump();
        return client.directoryDetail(platform::Data(text.begin(), text.end()), session);
    }
    // Reduces the outcome to one text: the message of the client's own error, "reader" for another
    // exception such as a parse failure, or "none" on success. The handler for the specific error
    // comes first so that the general one cannot take it.
    std::string failure(const std::string& text) {
        try {
            client.directoryDetail(platform::Data(text.begin(), text.end()), session);
        } catch (const ZeroRerid& error) {
            return error.localizedDescription();
        } catch (const std::exception&) {
            return "reader";
        }
        return "none";
    }
};

TEST_F(EmbyDirectoryDetailTest, TheBodyMustBeVersionOneWithAListOfRelatedObjects) {
    struct Case {
        std::string body, expected;
    };
    const std::string invalid = "服务端媒体目录格式无效";
    // Text that does not parse is a failure of the reader, while readable JSON of the wrong shape
    // gives the client's own message. The version must be a number equal to 1, so "1" is refused
    // and 1.0 accepted. The list of related items is strict down to its elements, but a wrong kind
    // in "seasons" or "libraryNames" is tolerated.
    for (const auto& c :
         {Case{"not json", "reader"}, Case{"{\"schemaVersion\":1,", "reader"}, Case{"[]", invalid}, Case{"{}", invalid},
          Case{"{\"relatedItems\":[]}", invalid}, Case{"{\"schemaVersion\":2,\"relatedItems\":[]}", invalid},
          Case{"{\"schemaVersion\":\"1\",\"relatedItems\":[]}", invalid}, Case{"{\"schemaVersion\":1}", invalid},
          Case{"{\"schemaVersion\":1,\"relatedItems\":{}}", invalid},
          Case{"{\"schemaVersion\":1,\"relatedItems\":[{},3]}", invalid},
          Case{"{\"schemaVersion\":1,\"relatedItems\":[]}", "none"},
          Case{"{\"schemaVersion\":1.0,\"relatedItems\":[],\"seasons\":7,\"libraryNames\":[]}", "none"}})
        EXPECT_EQ(failure(c.body), c.expected) << c.body;
    // Cut anywhere, a valid body fails with one of the two failures or reads; it never crashes.
    const std::string whole =
        R"({"schemaVersion":1,"relatedItems":[{"Id":"a","Name":"A"}],"seasons":[{"id":"s","episodes":[{"Id":"e"}]}],"libraryNames":{"l":"Films"}})";
    // Runs from the empty text to the body without its last character. No exact outcome is set for
    // each cut, only that it is one of the three known ones.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const std::string outcome = failure(whole.substr(0, cut));
        EXPECT_TRUE(outcome == "reader" || outcome == invalid || outcome == "none") << cut;
    }
}

TEST_F(EmbyDirectoryDetailTest, ABodyNestedPastTheReadersDepthFailsAsUnreadable) {
    // A million levels of arrays in the directory record (or in an item): every copy and walk of a
    // value is recursive, so such a body must fail as unreadable, never reach them.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    // The brackets are balanced and the required fields are in place, so depth is the only reason
    // to fail. The body is put together as text because a json value this deep would itself be
    // walked recursively.
    EXPECT_EQ(failure("{\"schemaVersion\":1,\"relatedItems\":[],\"directory\":{\"id\":\"w\",\"x\":" + deep + "}}"),
              "reader");
    EXPECT_EQ(failure("{\"schemaVersion\":1,\"relatedItems\":[{\"Id\":\"a\",\"x\":" + deep + "}]}"), "reader");
}

TEST_F(EmbyDirectoryDetailTest, ASeasonNumberPastThe64BitRangeReadsAsNone) {
    struct Case {
        json number;
        std::int64_t read;
    };
    // A fraction is cut off, so 2.9 reads as 2. A 64-bit integer ends near 9.2e18, and converting
    // a double beyond it is undefined in C++, so 1e30 has to be caught before the conversion and
    // reads as 0.
    for (const auto& c : {Case{json(2.0), 2}, Case{json(2.9), 2}, Case{json(1e30), 0}, Case{json(-1e30), 0}}) {
        SCOPED_TRACE(c.number.dump());
        const json body{{"schemaVersion", 1},
                        {"relatedItems", json::array()},
                        {"seasons", json::array({json{{"id", "s"}, {"indexNumber", c.number}}})}};
        const EmbyDirectoryDetail detail = read(body);
        // A number that cannot be used does not cost the season its place in the list.
        ASSERT_EQ(detail.seasons.size(), 1u);
        EXPECT_EQ(detail.seasons[0].indexNumber, c.read);
    }
}

TEST_F(EmbyDirectoryDetailTest, ItemsSeasonsAndNamesWithTheWorksDirectoryRecord) {
    // This record differs from the body's directory in each field but the version, so a mix-up of
    // the two would show.
    const json own{{"schemaVersion", 1}, {"workID", "own-work"}, {"kind", "movie"}, {"title", "Own"}};
    const json body{
        {"schemaVersion", 1},
        {"directory", {{"id", "w-7"}, {"kind", "tv"}, {"title", "Harbor"}}},
        {"relatedItems", json::array({json{{"Id", "series-1"}, {"Name", "Harbor"}, {"Type", "Series"}},
                                      json{{"Id", "film-2"}, {"Name", "Other"}, {"CatalogDirectory", own}}})},
        {"unassignedItems", json::array({json{{"Id", "series-9"}, {"Name", "Loose Harbor"}, {"Type", "Series"}}})},
        {"seasons",
         json::array(
             {json{{"id", "s3"},
                   {"name", "Season 3"},
                   {"indexNumber", 3},
                   {"episodes",
                    json::array(
                        {json{{"Id", "e1"}, {"SeriesId", "series-9"}, {"Type", "Episode"}},
                         json{{"Id", "e2"}, {"ParentIndexNumber", 1}, {"SeriesName", "Kept"}, {"Type", "Episode"}}})}},
              json{{"name", "no id"}},
              json{{"id", "s0"}, {"name", 5}, {"episodes", json::array({json{{"Id", "e3"}}})}}})},
        {"libraryNames", {{"lib-1", "剧集"}}}};
    const EmbyDirectoryDetail detail = read(body);
    ASSERT_EQ(detail.related.size(), 3u);
    EXPECT_EQ(detail.related[0].id, "series-1");
    EXPECT_EQ(detail.related[2].id, "series-9");  // unassigned after related
    ASSERT_TRUE(detail.related[0].catalogIdentity);
    // The item has no record of its own, so it takes the one built from the body's directory,
    // whose "id" becomes the work id.
    EXPECT_EQ(detail.related[0].catalogIdentity->workID, "w-7");
    ASSERT_TRUE(detail.related[1].catalogIdentity);
    EXPECT_EQ(detail.related[1].catalogIdentity->workID, "own-work");  // its own record stays
    ASSERT_EQ(detail.seasons.size(), 2u);                              // the season without an id is left out
    const EmbySeason& third = detail.seasons[0];
    EXPECT_EQ(third.id, "s3");
    EXPECT_EQ(third.name, "Season 3");
    EXPECT_EQ(third.indexNumber, 3);
    EXPECT_FALSE(third.versionLabel);
    ASSERT_EQ(third.episodes.size(), 2u);
    // An episode without a season number takes it from the season that holds it. The next episode
    // says 1 and keeps it, even inside season 3.
    EXPECT_EQ(third.episodes[0].parentIndexNumber, 3);
    EXPECT_EQ(third.episodes[0].seriesName, "Loose Harbor");  // from the unassigned series entry
    EXPECT_EQ(third.episodes[1].parentIndexNumber, 1);
    EXPECT_EQ(third.episodes[1].seriesName, "Kept");
    const EmbySeason& special = detail.seasons[1];
    // A name that is not text reads as empty, and the season stays because it has an id.
    EXPECT_EQ(special.name, "");
    EXPECT_EQ(special.indexNumber, 0);
    ASSERT_EQ(special.episodes.size(), 1u);
    // The season's missing number reads as 0 and is handed on as a set value, so the episode does
    // not end up with an unset one.
    EXPECT_EQ(special.episodes[0].parentIndexNumber, 0);
    EXPECT_EQ(detail.libraryNames, (std::map<std::string, std::string>{{"lib-1", "剧集"}}));

    // A directory without "id" still gives the items a record of version 1, without a work id:
    // one that the catalog reading does not take.
    json noID = body;
    noID["directory"] = {{"kind", "tv"}, {"title", "Harbor"}};
    // A library name that is not text is left out, which here empties the map.
    noID["libraryNames"] = {{"lib-1", 3}};
    const EmbyDirectoryDetail withoutID = read(noID);
    EXPECT_FALSE(withoutID.related[0].catalogIdentity);
    EXPECT_TRUE(withoutID.libraryNames.empty());
}

}  // namespace
}  // namespace varnu::testing
