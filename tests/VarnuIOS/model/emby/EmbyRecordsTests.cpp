// The Emby records: stored forms, derived values, the playback-source helpers, the preferences
// and the access token in stored image addresses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/emby/EmbyContentPlaybackPreference.h"
#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyImageToken.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyLibraryPreferences.h"
#include "VarnuIOS/model/emby/EmbyMediaSort.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/model/emby/EmbyRoute.h"
#include "VarnuIOS/model/emby/EmbySeason.h"
#include "VarnuIOS/model/emby/EmbySeriesPlaybackRateStore.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {
namespace {

using nlohmann::json;

// Gives JSON in the form the preferences store and decode, so tests can plant stored values that
// the types themselves would not write.
platform::Data bytes(const json& value) { return platform::JSONEncoder().encode(value); }

// The token "secret" sits in all four image addresses, those of the cast member, poster, backdrop
// and landscape artwork, so a field missed when storing is found by a plain text search. Several
// optional fields are filled as well.
EmbyMediaItem sampleItem() {
    EmbyMediaItem item;
    item.id = "i1";
    item.name = "Name";
    item.type = "Movie";
    item.year = 2020;
    item.cast = {EmbyPerson{"p1", "Ana", "Lead", "http://s/emby/Items/p1/Images/Primary?maxHeight=260&api_key=secret&tag=t"}};
    item.posterURL = "http://s/emby/Items/i1/Images/Primary?maxHeight=700&api_key=secret&tag=p";
    item.backdropURL = "http://s/emby/Items/i1/Images/Backdrop?api_key=secret";
    item.audioCodecs = {"aac"};
    item.parentIndexNumber = 1;
    item.landscapeArtworkURLs = std::vector<std::string>{"http://s/emby/Items/i1/Images/Backdrop?api_key=secret"};
    item.versionStreams = std::vector<EmbyPlaybackStream>{EmbyPlaybackStream{}};
    item.personalStateKnown = false;
    item.providerIDs = std::map<std::string, std::string>{{"Tmdb", "1"}};
    item.resourceVersions = std::vector<EmbyResourceVersion>{{"v", "/p", "n", {}, std::nullopt}};
    return item;
}

TEST(EmbyRecordsTest, StoredFormsRoundTripWithTheirKeys) {
    EmbySession session{"https://s/emby", "tok", "u", "n", "d"};
    // The session's own stored form does keep the token, unlike that of an item, since it is the
    // place the token is restored from.
    EXPECT_EQ(session.toJSON(), (json{{"serverURL", "https://s/emby"}, {"accessToken", "tok"}, {"userID", "u"}, {"userName", "n"}, {"deviceID", "d"}}));
    EXPECT_EQ(EmbySession::fromJSON(session.toJSON()), session);
    EXPECT_EQ(EmbyRoute::fromJSON(EmbyRoute{"primary", "主线路", "http://x"}.toJSON()), (EmbyRoute{"primary", "主线路", "http://x"}));
    // An unknown key is ignored, so a stored form with additional fields still reads.
    EXPECT_EQ(EmbyLibrary::fromJSON(json{{"id", "a"}, {"name", "b"}, {"collectionType", "c"}, {"extra", 1}}), (EmbyLibrary{"a", "b", "c"}));

    EmbyMediaItem plain;
    json written = plain.toJSON();
    // Pins how many keys a default item writes, so a change to the stored form is noticed here.
    EXPECT_EQ(written.size(), 23u);
    EXPECT_EQ(EmbyMediaItem::fromJSON(written), plain);
    // For an optional field null means the same as a missing key.
    json withNull = written;
    withNull["parentIndexNumber"] = nullptr;
    EXPECT_EQ(EmbyMediaItem::fromJSON(withNull), plain);
    // A value of the wrong type rejects the whole item, and so does a missing required key below.
    // Nothing is converted or filled in silently.
    json badYear = written;
    badYear["year"] = "2020";
    EXPECT_FALSE(EmbyMediaItem::fromJSON(badYear));
    json missing = written;
    missing.erase("isPlayed");
    EXPECT_FALSE(EmbyMediaItem::fromJSON(missing));
    // Being optional allows a field to be absent, not to have another type: a number in place of
    // the label rejects the item.
    json wrongOptional = written;
    wrongOptional["serverCatalogLabel"] = 3;
    EXPECT_FALSE(EmbyMediaItem::fromJSON(wrongOptional));

    EmbyHistoryEntry entry{sampleItem(), 1, 2, 3, true};
    EXPECT_EQ(entry.toJSON()["recordedLocally"], true);
    // A missing flag reads as unset, which must stay distinct from false, so the two entries below
    // compare unequal.
    json noFlag = entry.toJSON();
    noFlag.erase("recordedLocally");
    auto read = EmbyHistoryEntry::fromJSON(noFlag);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->recordedLocally);
    EmbyHistoryEntry withFalse = *read;
    withFalse.recordedLocally = false;
    EXPECT_NE(*read, withFalse);

    EmbySeason season{"s", "Season 1", 1, "http://s/p?api_key=k&tag=1", {plain}, std::nullopt};
    // Five keys for six fields: the unset version label is not written.
    EXPECT_EQ(season.toJSON().size(), 5u);
    EXPECT_EQ(EmbySeason::fromJSON(season.toJSON())->episodes.size(), 1u);
}

TEST(EmbyRecordsTest, StoredItemsNeverCarryTheAccessToken) {
    EmbyMediaItem item = sampleItem();
    // Searching the whole text covers nested fields such as the cast and the artwork list without
    // naming them.
    std::string stored = item.toJSON().dump();
    EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
    auto read = EmbyMediaItem::fromJSON(item.toJSON());
    ASSERT_TRUE(read);
    // The token is cut from the middle of the query and its neighbours stay joined. Where it was
    // the sole parameter, as in the backdrop, the question mark goes too.
    EXPECT_EQ(read->posterURL, "http://s/emby/Items/i1/Images/Primary?maxHeight=700&tag=p");
    EXPECT_EQ(read->backdropURL, "http://s/emby/Items/i1/Images/Backdrop");

    EmbySession session{"http://s/emby", "secret", "u", "n", "d"};
    EmbyMediaItem restored = addingAccessTokens(*read, session);
    // The token returns at the end of the query, so a restored address is not the same text as the
    // original, where it stood in the middle.
    EXPECT_EQ(restored.posterURL, "http://s/emby/Items/i1/Images/Primary?maxHeight=700&tag=p&api_key=secret");
    EXPECT_EQ(restored.cast[0].imageURL, "http://s/emby/Items/p1/Images/Primary?maxHeight=260&tag=t&api_key=secret");

    struct Case {
        std::string url, stripped;
    };
    // The parameter is found in any case and in percent-encoded form. The rest must survive
    // untouched: a fragment, a parameter without a value, and "%2B", which would change meaning if
    // it were decoded to a plus.
    for (const auto& c : std::vector<Case>{{"http://s/x?API_KEY=a&b=1#f", "http://s/x?b=1#f"},
                                           {"http://s/x?api_key=a", "http://s/x"},
                                           {"http://s/x?api%5Fkey=a&c", "http://s/x?c"},
                                           {"http://s/x?b=%2B", "http://s/x?b=%2B"},
                                           {"", ""}}) {
        EXPECT_EQ(strippingAccessToken(c.url), c.stripped) << c.url;
    }
    // The token goes back only to the session's own origin.
    for (std::string url : {"https://s/x", "http://s:81/x", "http://other/x", "relative/x", "http://s/x?api_key=other"}) {
        // The scheme, port or host differs, or the address is relative, so sending the token there
        // would reveal it to another place. The last address already has a token and keeps its
        // own.
        EXPECT_EQ(addingAccessToken(url, session), url);
    }
    // Host case and the explicit port 80 do not make another origin for http. The bare question
    // mark is used as it is, without an extra ampersand.
    EXPECT_EQ(addingAccessToken("http://S:80/x?", session), "http://S:80/x?api_key=secret");
}

TEST(EmbyRecordsTest, StreamsReadTheirStoredFormTolerantlyAndStrictlyByType) {
    // Missing keys take their defaults, so an empty object is a valid stream, with -1 as the index
    // that stands for none.
    auto empty = EmbyPlaybackStream::fromJSON(json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, EmbyPlaybackStream{});
    EXPECT_EQ(empty->index, -1);
    // Tolerance ends at the type: digits in a string are rejected, while null counts as missing
    // and a whole number is accepted for the frame rate.
    EXPECT_FALSE(EmbyPlaybackStream::fromJSON(json{{"index", "1"}}));
    EXPECT_TRUE(EmbyPlaybackStream::fromJSON(json{{"index", nullptr}, {"averageFrameRate", 24}}));
    EmbyPlaybackStream stream;
    stream.type = "Audio";
    stream.index = 2;
    stream.averageFrameRate = 23.976;
    EXPECT_EQ(stream.toJSON().size(), 22u);
    EXPECT_EQ(EmbyPlaybackStream::fromJSON(stream.toJSON()), stream);
    EXPECT_EQ(stream.id(), "Audio-2");

    // A marker needs its name key, though the name may be empty. The id is built from type and
    // start, so the name has no part in it.
    EXPECT_FALSE(EmbyPlaybackMarker::fromJSON(json{{"type", "t"}, {"startMilliseconds", 1}}));
    EXPECT_EQ(EmbyPlaybackMarker::fromJSON(json{{"type", "t"}, {"startMilliseconds", 1}, {"name", ""}})->id(), "t-1");
}

TEST(EmbyRecordsTest, DiscIndexesAndTheDiscRule) {
    EmbyDiscIndex index;
    index.tracks = {EmbyDiscTrack{"audio", 4352, 0x83, "truehd", "eng", 8, 48000, true, false}};
    json written = index.toJSON();
    // An unset stream address is left out, whereas the track list is written even when empty
    // because reading fails without it.
    EXPECT_FALSE(written.contains("streamURL"));
    EXPECT_EQ(EmbyDiscIndex::fromJSON(written), index);
    EXPECT_EQ(index.tracks[0].id(), "audio:4352");
    written.erase("tracks");
    EXPECT_FALSE(EmbyDiscIndex::fromJSON(written));
    EXPECT_EQ(EmbyDiscIndex{}.toJSON()["tracks"], json::array());
    EmbyDiscIndex cached = index;
    // The cached flag takes part in equality, so an index read from a cache differs from the same
    // one freshly made.
    cached.wasCached = true;
    EXPECT_NE(cached, index);

    struct Case {
        std::string path, container, videoType;
        bool disc;
    };
    // BDMV must be a whole part of the path, in any case and with either slash, so "bdmv.mkv" is
    // no disc. Of a container list the first non-empty entry decides: "BluRay,mkv" is a disc and
    // "mkv,bluray" is not. "iso" counts as a container or an extension but not as a video type.
    for (const auto& c : std::vector<Case>{{"D:\\Films\\Film\\BDMV\\index.bdmv", "", "", true},
                                           {"/films/Film/bdmv", "", "", true},
                                           {"/films/bdmv.mkv", "", "", false},
                                           {"/films/film.ISO", "", "", true},
                                           {"", "BluRay,mkv", "", true},
                                           {"", "mkv,bluray", "", false},
                                           {"", ",iso", "", true},
                                           {"", "", "DVD", true},
                                           {"", "", "iso", false}}) {
        EXPECT_EQ(EmbyDiscIndex::isDiscSource(c.path, c.container, c.videoType), c.disc) << c.path << "|" << c.container << "|" << c.videoType;
    }
}

TEST(EmbyRecordsTest, SourceHelpers) {
    EmbyPlaybackStream audio1, audio2, subtitle, subtitles;
    audio1.type = "audio";
    audio2.type = "AUDIO";
    subtitle.type = "Subtitle";
    subtitles.type = "Subtitles";
    EmbyPlaybackSource source;
    source.url = "http://s/emby/Videos/1/stream.mkv?api_key=t";
    source.method = "Transcode";
    source.container = "m3u8";
    source.playSessionID = "ps";
    source.mediaSourceID = "ms";
    source.streams = {audio1, subtitle, audio2, subtitles};
    source.markers = {EmbyPlaybackMarker{"Chapter", 0, "x"}};
    // The stream type is compared without regard to case but as a whole word, so "Subtitles" is
    // not counted as a subtitle stream.
    EXPECT_EQ(source.audioStreams().size(), 2u);
    EXPECT_EQ(source.subtitleStreams().size(), 1u);

    EmbyDiscIndex index;
    index.streamURL = "http://127.0.0.1:9876/title.ts";
    // A disc index with a stream address takes over address, method and container together.
    // Keeping "Transcode" or "m3u8" beside the new address would describe the wrong stream.
    EmbyPlaybackSource disc = source.applyingDiscIndex(index);
    EXPECT_EQ(disc.url, "http://127.0.0.1:9876/title.ts");
    EXPECT_EQ(disc.method, "DirectPlay");
    EXPECT_EQ(disc.container, "ts");
    EmbyDiscIndex noStream;
    // Without a stream address the source keeps its own, and passing no index removes the one set
    // before.
    EXPECT_EQ(source.applyingDiscIndex(noStream).url, source.url);
    EXPECT_FALSE(disc.applyingDiscIndex(std::nullopt).discIndex);

    EmbyPlaybackVariant variant;
    variant.url = "http://s/v2";
    variant.method = "DirectPlay";
    variant.discIndex = std::nullopt;
    // Switching versions inherits the play session and markers the variant leaves unset. The disc
    // index is not inherited, since it would tie the new version to the old disc.
    EmbyPlaybackSource switched = variant.playbackSource(disc);
    EXPECT_EQ(switched.playSessionID, "ps");
    EXPECT_EQ(switched.markers, disc.markers);
    EXPECT_FALSE(switched.discIndex);
    // A value that is set but empty counts as set: it replaces the source's value instead of
    // inheriting it.
    variant.playSessionID = "";
    variant.markers = std::vector<EmbyPlaybackMarker>{};
    EXPECT_EQ(variant.playbackSource(disc).playSessionID, "");
    EXPECT_TRUE(variant.playbackSource(disc).markers.empty());

    EmbyMediaItem item;
    item.id = "1";
    // A source with no variants offers itself as the single one, so a version list is not empty.
    auto labeled = source.labeledVariants(item);
    ASSERT_EQ(labeled.size(), 1u);
    EXPECT_EQ(labeled[0].url, source.url);
    EXPECT_EQ(labeled[0].playSessionID, "ps");
    EXPECT_EQ(labeled[0].name, "版本信息待获取");
    EXPECT_EQ(labeled[0].id(), "1|ms|Transcode|" + source.url);
    EmbyPlaybackVariant renamed = labeled[0];
    // The name is left out of the id, so a selection survives a label that changes once more is
    // known.
    renamed.name = "other";
    EXPECT_EQ(renamed.id(), labeled[0].id());

    // The label falls back step by step: display title, then title, then language with the codec
    // in capitals, then whichever of those is there, and last an empty text.
    EmbyPlaybackStream label;
    EXPECT_EQ(label.displayLabel(), "");
    label.codec = "ass";
    EXPECT_EQ(label.displayLabel(), "ASS");
    label.language = "eng";
    label.codec = "aac";
    EXPECT_EQ(label.displayLabel(), "eng · AAC");
    label.title = "Title";
    EXPECT_EQ(label.displayLabel(), "Title");
    label.displayTitle = "Display";
    EXPECT_EQ(label.displayLabel(), "Display");

    // The host must match exactly. Another address of the loopback range and a name that merely
    // ends in "localhost" are both refused.
    for (std::string url : {"http://127.0.0.1:1/x", "http://localhost/x"}) EXPECT_TRUE(isLoopbackHost(url)) << url;
    for (std::string url : {"http://127.0.0.2/x", "http://notlocalhost/x", "/relative"}) EXPECT_FALSE(isLoopbackHost(url)) << url;
}

TEST(EmbyRecordsTest, DerivedValuesAndTexts) {
    struct Runtime {
        std::int64_t ticks;
        std::string text;
    };
    // One minute is 600,000,000 ticks and parts of a minute are dropped: one tick less gives no
    // text, and 45,000,000,000 ticks are 75 minutes, shown as 1 hour 15. From 60 minutes on, the
    // hour form is used even with 0 minutes left.
    for (const auto& c : std::vector<Runtime>{{599'999'999, ""},
                                              {-5, ""},
                                              {600'000'000, "1 分钟"},
                                              {35'999'999'999, "59 分钟"},
                                              {36'000'000'000, "1 小时 0 分"},
                                              {45'000'000'000, "1 小时 15 分"}}) {
        EmbyMediaItem item;
        item.runtimeTicks = c.ticks;
        EXPECT_EQ(item.runtimeText(), c.text) << c.ticks;
    }
    // A playlist is known by its collection type in any case, or by its trimmed name even when the
    // type says movies. Both must match whole, so a suffix is enough to fail.
    EXPECT_TRUE((EmbyLibrary{"1", "x", "PLAYLISTS"}).isPlaylist());
    EXPECT_FALSE((EmbyLibrary{"1", "x", "playlists2"}).isPlaylist());
    EXPECT_TRUE((EmbyLibrary{"1", " 播放列表\n", "movies"}).isPlaylist());
    EXPECT_FALSE((EmbyLibrary{"1", "播放列表 2", "movies"}).isPlaylist());

    EXPECT_EQ(ZeroRerid::authorization(401).localizedDescription(), "Emby 授权已失效（401）");
    EXPECT_EQ(ZeroRerid::message("").localizedDescription(), "");
    EXPECT_EQ(ZeroRerid::invalidServerURL().localizedDescription(), "请输入有效的 Emby 服务器地址（含 http:// 或 https://）");
    EXPECT_EQ(embyMediaSortFromRawValue("year"), EmbyMediaSort::year);
    // Raw values are matched with their case, so a stored "Recent" gives no sort order.
    EXPECT_FALSE(embyMediaSortFromRawValue("Recent"));
    EXPECT_EQ(label(EmbyMediaSort::recent), "最近添加");
}

TEST(EmbyPreferencesTest, PlayerPreferencesAreNormalisedWhenReadAndSaved) {
    EXPECT_EQ(EmbyPlayerPreferences::decode(bytes(json::object())), EmbyPlayerPreferences{});
    // The values are off the step or out of range and are corrected rather than rejected: 52 snaps
    // to 50, 20000 is cut to 10000 and 300 goes to 256.
    auto read = EmbyPlayerPreferences::decode(bytes(
        json{{"subtitleScale", 52}, {"subtitleDelayMilliseconds", 20000}, {"subtitleMargin", -500}, {"audioDelayMilliseconds", -6000}, {"localPrecacheSizeMB", 300}}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->subtitleScale, 50);
    EXPECT_EQ(read->subtitleDelayMilliseconds, 10000);
    EXPECT_EQ(read->subtitleMargin, -100);
    EXPECT_EQ(read->audioDelayMilliseconds, -5000);
    EXPECT_EQ(read->localPrecacheSizeMB, 256);
    EXPECT_TRUE(read->autoNextEpisode);
    EXPECT_FALSE(EmbyPlayerPreferences::decode(bytes(json{{"autoNextEpisode", "yes"}})));

    platform::UserDefaults defaults("");
    // Decoding such data fails, and loading then returns the defaults as a whole.
    defaults.setData(EmbyPlayerPreferences::defaultsKey, bytes(json{{"autoNextEpisode", "yes"}}));
    EXPECT_EQ(EmbyPlayerPreferences::load(&defaults), EmbyPlayerPreferences{});
    EmbyPlayerPreferences custom;
    // The field can hold any number in memory. Saving is what brings it to 256, so the stored form
    // is already normal.
    custom.localPrecacheSizeMB = 300;
    custom.save(defaults);
    EXPECT_EQ(json::parse(platform::stringFromData(*defaults.dataForKey(EmbyPlayerPreferences::defaultsKey)))["localPrecacheSizeMB"], 256);

    struct Scale {
        std::int64_t in, out;
    };
    // The scale moves in steps of 5 between 30 and 75: 32 is nearer to 30 and 33 to 35. The
    // smallest integer checks that the rounding does not overflow.
    for (const auto& c : std::vector<Scale>{{0, 30}, {32, 30}, {33, 35}, {74, 75}, {1000, 75}, {std::numeric_limits<std::int64_t>::min(), 30}})
        EXPECT_EQ(EmbyPlayerPreferences::snappedSubtitleScale(c.in), c.out) << c.in;
    // Steps of 256 with halves rounded up: 384 is 1.5 steps and becomes 512, 1919 is just under
    // 7.5 and becomes 1792, and 1920 becomes 2048. The result stays between 256 and 2048.
    for (const auto& c : std::vector<Scale>{{128, 256}, {384, 512}, {1919, 1792}, {1920, 2048}, {std::numeric_limits<std::int64_t>::max(), 2048}, {-1, 256}})
        EXPECT_EQ(EmbyPlayerPreferences::clampedPrecacheSizeMB(c.in), c.out) << c.in;
    // Halves round away from zero on both sides, 150 to 200 and -150 to -200, so positive and
    // negative delays behave alike.
    EXPECT_EQ(EmbyPlayerPreferences::snap(150, 100, -5000, 5000), 200);
    EXPECT_EQ(EmbyPlayerPreferences::snap(-150, 100, -5000, 5000), -200);
    // A value that is not a number ends at the lower bound, and a step of 0 skips the rounding and
    // just limits the value, so neither one reaches the result.
    EXPECT_EQ(EmbyPlayerPreferences::snap(std::numeric_limits<double>::quiet_NaN(), 100, -5000, 5000), -5000);
    EXPECT_EQ(EmbyPlayerPreferences::snap(123, 0, -100, 100), 100);
    EXPECT_EQ(EmbyPlayerPreferences::millisecondsText(150), "+150 ms");
    EXPECT_EQ(EmbyPlayerPreferences::millisecondsText(0), "0 ms");
    EXPECT_EQ(EmbyPlayerPreferences::millisecondsText(-150), "-150 ms");
}

TEST(EmbyPreferencesTest, ContentPreferencesAndSeriesRates) {
    EXPECT_EQ(EmbyContentPlaybackPreference::decode(bytes(json::object())), EmbyContentPlaybackPreference{});
    auto faster = EmbyContentPlaybackPreference::decode(bytes(json{{"playbackRate", 1.5}}));
    ASSERT_TRUE(faster);
    EXPECT_EQ(faster->playbackRate, 1.5f);
    EXPECT_EQ(faster->videoGravity, "aspect");
    EXPECT_FALSE(EmbyContentPlaybackPreference::decode(bytes(json{{"videoGravity", 1}})));
    EXPECT_EQ(EmbyContentPlaybackPreference::defaultsKey("i1"), "varnu.emby.content-preference.i1");

    // The series id is trimmed and preferred. The name serves when there is no id, with case and
    // accents folded so that spellings of one title share a rate, and with neither there is no
    // key.
    EXPECT_EQ(EmbySeriesPlaybackRateStore::key(" 123 ", "x"), "varnu.emby.series-playback-rate.id:123");
    EXPECT_EQ(EmbySeriesPlaybackRateStore::key("", " Café Ünïon "), "varnu.emby.series-playback-rate.name:cafe union");
    EXPECT_FALSE(EmbySeriesPlaybackRateStore::key("", "   "));
    platform::UserDefaults defaults("");
    EmbySeriesPlaybackRateStore store{&defaults};
    store.setRate(1.25f, "s1", "");
    EXPECT_EQ(store.rate("s1", ""), 1.25f);
    for (double bad : {0.0, -1.0}) {
        // The value is written past setRate so that reading has to refuse it by itself: a rate of
        // zero or less is treated as none stored.
        defaults.setDouble("varnu.emby.series-playback-rate.id:s2", bad);
        EXPECT_FALSE(store.rate("s2", ""));
    }
    // The text "1.5" is not converted to a number, so it counts as no rate.
    defaults.setString("varnu.emby.series-playback-rate.id:s3", "1.5");
    EXPECT_FALSE(store.rate("s3", ""));
    // An infinite rate is dropped before it is stored, which is why the key is checked and not the
    // rate.
    store.setRate(std::numeric_limits<float>::infinity(), "s4", "");
    EXPECT_FALSE(defaults.contains("varnu.emby.series-playback-rate.id:s4"));
}

TEST(EmbyPreferencesTest, LibraryLayoutLoadsOrFallsBack) {
    platform::UserDefaults defaults("");
    EXPECT_EQ(EmbyLibraryPreferences::load(&defaults), EmbyLibraryPreferences{});
    // An empty object gives the same defaults as nothing stored at all.
    defaults.setData(EmbyLibraryPreferences::defaultsKey, bytes(json::object()));
    EXPECT_EQ(EmbyLibraryPreferences::load(&defaults), EmbyLibraryPreferences{});
    EmbyLibraryPreferences layout{{"b", "a"}, {"h"}};
    defaults.setData(EmbyLibraryPreferences::defaultsKey, bytes(layout.toJSON()));
    EXPECT_EQ(EmbyLibraryPreferences::load(&defaults), layout);
}

}  // namespace
}  // namespace varnu
