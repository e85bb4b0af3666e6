// The pure helpers of the player's session control: stream request headers, the carry-over of
// stream addresses between routes, engine tracks as Emby streams, the track choice of a candidate
// and the next episode.
#include <gtest/gtest.h>

#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/player/screen/EmbyCandidateSwitch.h"
#include "VarnuIOS/player/screen/EmbyPlayerSessionSupport.h"

namespace varnu {
namespace {

// The signed-out call passes no session and gets the User-Agent alone, although the address lies
// on a saved route. With a session the map grows to four entries: User-Agent, Accept and the two
// X-Emby headers.
TEST(PlayerStreamHeaders, SessionAndSignedOut) {
    const std::vector<EmbyRoute> routes{{"a", "A", "https://a/emby"}, {"b", "B", "http://b:8096"}};
    EXPECT_EQ(embyStreamRequestHeaders(std::nullopt, "https://a/emby/videos/1/stream.mkv", routes),
              (std::map<std::string, std::string>{{"User-Agent", "VarnuIOS/0.7.0"}}));
    EmbySession session{"https://a/emby", "", "u", "n", "dev\"ice"};
    auto headers = embyStreamRequestHeaders(session, "https://a/emby/videos/1/stream.mkv", routes);
    // The count is checked before the lookups because operator[] on a map inserts a key it lacks,
    // so a later count could no longer show that a header was missing.
    EXPECT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers["Accept"], "*/*");
    EXPECT_EQ(headers["X-Emby-Token"], "");
    EXPECT_EQ(headers["X-Emby-Authorization"],
              "MediaBrowser Client=\"Varnu\", Device=\"iOS\", DeviceId=\"dev\"ice\", Version=\"0.7.0\", Token=\"\"");
    // A line break in a stored value would start a header of its own: the credentials stay out.
    for (EmbySession hostile : {EmbySession{"https://a", "tok\r\nX-Evil: 1", "u", "n", "d"},
                                EmbySession{"https://a", "tok", "u", "n", "dev\nice"}}) {
        // The first session has the line break in its token, the second in its device id. One bad
        // value drops both credential headers, so four headers become two and the request still
        // goes out with the rest.
        auto sent = embyStreamRequestHeaders(hostile, "https://a/emby/videos/1/stream.mkv", routes);
        EXPECT_EQ(sent.size(), 2u);
        EXPECT_FALSE(sent.contains("X-Emby-Token"));
        EXPECT_FALSE(sent.contains("X-Emby-Authorization"));
    }
}

// The member's credentials go with a stream on the server's origins only: its address, its other
// saved routes and the app's own stream cache gateway; a stream the server's answer places
// elsewhere is fetched without them, another program's loopback server on this device too (a
// server's stream file naming "127.0.0.1" means the server's machine; the gateway's own addresses
// are in the stream cache's suite).
TEST(PlayerStreamHeaders, TheCredentialsGoOnlyToTheServersOrigins) {
    const EmbySession session{"https://a/emby", "tok", "u", "n", "dev"};
    const std::vector<EmbyRoute> routes{{"a", "A", "https://a/emby"}, {"b", "B", "http://b:8096"}};
    const struct {
        const char* url;
        bool credentials;
    } cases[] = {
        {"https://a/emby/videos/1/stream.mkv?api_key=tok", true},
        {"https://a:443/other/path.mp4", true},  // the same origin, the default port written out
        {"http://b:8096/videos/1/master.m3u8", true},
        {"http://127.0.0.1:41000/gateway/1/stream.mkv", false},
        {"http://localhost:8089/stream", false},
        {"http://127.0.0.1:41000/media/token=00000000000000000000000000000000/key", false},  // not the secret
        {"http://a/emby/videos/1/stream.mkv", false},                                        // another scheme
        {"https://b:8096/videos/1/stream.mkv", false},  // the route's host on another scheme
        {"https://a:8443/emby/videos/1/stream.mkv", false},
        {"https://cdn.example/films/1.mkv", false},
        {"https://a.evil/emby/videos/1/stream.mkv", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto headers = embyStreamRequestHeaders(session, c.url, routes);
        // The two credential headers are one decision: each row expects both or neither. The
        // User-Agent does not depend on the origin and is expected in every row.
        EXPECT_EQ(headers.contains("X-Emby-Token"), c.credentials) << c.url;
        EXPECT_EQ(headers.contains("X-Emby-Authorization"), c.credentials) << c.url;
        // The map is const here, so at() is used: it throws on a missing key instead of inserting
        // one.
        EXPECT_EQ(headers.at("User-Agent"), "VarnuIOS/0.7.0") << c.url;
    }
    // Without saved routes the session's own address still counts.
    EXPECT_TRUE(embyStreamRequestHeaders(session, "https://a/emby/x", {}).contains("X-Emby-Token"));
    EXPECT_FALSE(embyStreamRequestHeaders(session, "http://b:8096/x", {}).contains("X-Emby-Token"));
}

TEST(PlayerStreamCarryOver, RoutesTable) {
    const EmbyRoute a{"a", "A", "https://a/emby"};
    const EmbyRoute b{"b", "B", "http://b:8096"};
    const std::vector<EmbyRoute> routes{a, b};
    struct Case {
        std::string url;
        EmbyRoute target;
        std::string expected;
    } cases[] = {
        {"https://a/emby/videos/42/stream.mkv?api_key=t&PlaySessionId=p", b,
         "http://b:8096/videos/42/stream.mkv?api_key=t&PlaySessionId=p"},
        {"https://a/emby/Videos/42/master.m3u8", b, "http://b:8096/Videos/42/master.m3u8"},
        {"https://a/videos/42/stream.mkv", b, "https://a/videos/42/stream.mkv"},                  // outside the prefix
        {"https://a/emby/Items/42/Images/Primary", b, "https://a/emby/Items/42/Images/Primary"},  // no stream
        {"https://a:443/emby/videos/42/stream.mkv", b, "https://a:443/emby/videos/42/stream.mkv"},  // port differs
        {"https://A/emby/videos/42/stream.mkv", b, "https://A/emby/videos/42/stream.mkv"},  // hosts compared exactly
        {"https://c/emby/videos/42/stream.mkv", b, "https://c/emby/videos/42/stream.mkv"},  // unknown host
        {"http://b:8096/videos/42/stream.mkv", a, "https://a/emby/videos/42/stream.mkv"},
        {"not a url at all", b, "not a url at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(carryStreamURL(c.url, c.target, routes), c.expected) << c.url;

    // A whole source is carried in two ways: its own address moves while its play session and
    // markers stay, but each variant keeps only what is still valid without its loaded details.
    EmbyPlaybackSource source;
    source.url = "https://a/emby/videos/42/stream.mkv";
    source.playSessionID = "ps";
    source.markers.push_back({"IntroStart", 0, ""});
    EmbyPlaybackVariant variant;
    variant.url = "https://a/emby/videos/42/stream.mkv?MediaSourceId=m2";
    variant.mediaSourceID = "m2";
    // The item, play session and markers are filled in on purpose, so that the checks below can
    // see them being cleared.
    variant.item = EmbyMediaItem{};
    variant.playSessionID = "ps-v";
    // This optional holds a list, though an empty one. The later EXPECT_FALSE therefore tests that
    // the optional itself was reset, not that the list has no entries.
    variant.markers = std::vector<EmbyPlaybackMarker>{};
    source.variants = {variant};
    auto carried = carriedOver(source, b, routes);
    EXPECT_EQ(carried.url, "http://b:8096/videos/42/stream.mkv");
    EXPECT_EQ(carried.playSessionID, "ps");
    EXPECT_EQ(carried.markers, source.markers);
    ASSERT_EQ(carried.variants.size(), 1u);
    EXPECT_EQ(carried.variants[0].url, "http://b:8096/videos/42/stream.mkv?MediaSourceId=m2");
    EXPECT_FALSE(carried.variants[0].item);
    EXPECT_FALSE(carried.variants[0].playSessionID);
    EXPECT_FALSE(carried.variants[0].markers);
    // A source with no address and no variants passes through without gaining any.
    EXPECT_TRUE(carriedOver(EmbyPlaybackSource{}, b, routes).variants.empty());
}

VarnuPlaybackTrack track(std::int64_t id, std::string name, std::string codec, std::optional<std::string> language) {
    VarnuPlaybackTrack t;
    t.id = id;
    t.name = std::move(name);
    t.codec = std::move(codec);
    t.language = std::move(language);
    // Six channels are set here so that the titles test can show that the stream built from the
    // track reports 0 and does not take over this number.
    t.channels = 6;
    return t;
}

// A title joins the language's name and the track's own name. A blank or generic name such as
// "Track 2" gives way to the codec in capitals, so jpn with aac becomes "日语 · AAC". The name
// "中文字幕" already contains "中文" and stands alone. The code "und" yields no language at all, and
// other codes are trimmed and put in lower case: " ZH " becomes "zh".
TEST(PlayerEngineTracks, TitlesAndLanguages) {
    struct Case {
        VarnuPlaybackTrack track;
        std::string title, language;
    } cases[] = {
        {track(2, "Track 2", "aac", "jpn"), "日语 · AAC", "jpn"},
        {track(1, "English", "ac3", "en"), "英语 · English", "en"},
        {track(3, "中文字幕", "ass", "zh"), "中文字幕", "zh"},
        {track(4, "", "", "und"), "", ""},
        {track(5, "", "", " ZH "), "中文", "zh"},
        {track(6, "Commentary", "aac", "pt-BR"), "葡萄牙语（巴西） · Commentary", "pt-br"},
        {track(7, "  ", "eac3", std::nullopt), "EAC3", ""},
        // The demuxer's stand-ins for an untitled track read as the language's name and the codec.
        {track(8, "UND (aac)", "aac", "und"), "AAC", ""},
        {track(9, "CHI (aac)", "aac", "chi"), "中文 · AAC", "chi"},
        {track(10, "FRE (ac3)", "ac3", "fre"), "法语 · AC3", "fre"},
    };
    for (const auto& c : cases) {
        auto stream = playbackStream(c.track, 0, {}, "Audio");
        EXPECT_EQ(stream.title, c.title) << c.track.name;
        EXPECT_EQ(stream.displayTitle, c.title);
        EXPECT_EQ(stream.language, c.language);
        // The stream's index is the engine's track id, not its place in the list, so a selected
        // index can be handed back to the engine.
        EXPECT_EQ(stream.index, c.track.id);
        EXPECT_EQ(stream.channels, 0);
        EXPECT_EQ(stream.codec, c.track.codec);
    }
}

// Tracks with little detail of their own borrow codec, language and default flag from the disc's
// catalogue. A track whose id equals an entry's pid takes that entry; otherwise its position among
// the entries of the same kind decides.
TEST(PlayerEngineTracks, DiscCatalogueMatching) {
    EmbyPlaybackSource disc;
    disc.discIndex = EmbyDiscIndex{};
    auto entry = [](std::string kind, std::int64_t pid, std::string codec, std::string language, bool isDefault) {
        EmbyDiscTrack t;
        t.kind = std::move(kind);
        t.pid = pid;
        t.codec = std::move(codec);
        t.language = std::move(language);
        t.isDefault = isDefault;
        return t;
    };
    // The subtitle entry sits between the two audio entries, and the kinds differ in case
    // ("Audio", "audio"). The second audio track must still reach pid 4353, so kinds are compared
    // without case and positions are counted per kind.
    disc.discIndex->tracks = {entry("Audio", 4352, "truehd", "eng", true), entry("subtitle", 4608, "pgs", "chi", false),
                              entry("audio", 4353, "ac3", "ger", false)};
    auto streams = playbackStreams({track(1, "", "", std::nullopt), track(2, "", "", std::nullopt),
                                    track(3, "", "dts", std::nullopt)},
                                   "Audio", &disc);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].codec, "truehd");
    EXPECT_TRUE(streams[0].isDefault);
    EXPECT_EQ(streams[1].language, "ger");
    EXPECT_EQ(streams[1].title, "德语 · AC3");
    EXPECT_EQ(streams[2].codec, "dts");  // no third catalogue entry
    EXPECT_EQ(streams[2].language, "");
    // By position the first track would get the truehd entry. Its id 4353 matches the second audio
    // entry, so ac3 shows that the pid goes before the position.
    auto byPid = playbackStreams({track(4353, "", "", std::nullopt), track(1, "", "", std::nullopt)}, "Audio", &disc);
    EXPECT_EQ(byPid[0].codec, "ac3");
    auto subtitles = playbackStreams({track(9, "", "", std::nullopt)}, "Subtitle", &disc);
    EXPECT_EQ(subtitles[0].codec, "pgs");
    EXPECT_EQ(subtitles[0].type, "Subtitle");
    // A source without a disc index must give the same streams as no source at all.
    EmbyPlaybackSource plain;
    EXPECT_EQ(playbackStreams({track(1, "", "aac", "en")}, "Audio", &plain),
              playbackStreams({track(1, "", "aac", "en")}, "Audio", nullptr));
    EXPECT_TRUE(playbackStreams({}, "Audio", &disc).empty());
}

EmbyPlaybackStream stream(std::int64_t index, std::string type, std::string language, bool isDefault = false) {
    EmbyPlaybackStream s;
    s.index = index;
    s.type = std::move(type);
    s.language = language;
    s.title = language;
    s.displayTitle = language;
    s.isDefault = isDefault;
    return s;
}

// Indexes may differ between the old stream and the candidate, so the language leads the choice:
// the old Japanese track 7 maps to index 2. Without an old track the default is taken, then the
// first one, and -1 stands for no track.
TEST(PlayerCandidateTracks, AudioAndSubtitleChoice) {
    const std::vector<EmbyPlaybackStream> audio{stream(1, "Audio", "eng"), stream(2, "Audio", "jpn", true)};
    EXPECT_EQ(candidateAudioIndex(stream(7, "Audio", "jpn"), audio), 2);
    EXPECT_EQ(candidateAudioIndex(std::nullopt, audio), 2);  // the default
    EXPECT_EQ(candidateAudioIndex(std::nullopt, {stream(4, "Audio", "eng")}), 4);
    EXPECT_EQ(candidateAudioIndex(stream(1, "Audio", "eng"), {}), -1);

    const std::vector<EmbyPlaybackStream> subtitles{stream(3, "Subtitle", "eng"), stream(5, "Subtitle", "chi", true)};
    // A stored -1 means the member turned subtitles off. It wins even though a Chinese track is
    // there to match.
    EmbyContentPlaybackPreference off;
    off.subtitleSelectionStored = true;
    off.subtitleStreamIndex = -1;
    EXPECT_EQ(candidateSubtitleIndex(off, stream(5, "Subtitle", "chi"), subtitles), -1);  // stays off
    EmbyContentPlaybackPreference chosen;
    chosen.subtitleSelectionStored = true;
    chosen.subtitleStreamIndex = 3;
    // The language of the current subtitle outranks the stored index: 3 is stored, but the Chinese
    // stream leads to 5. The stored 3 counts only when there is no current stream, and then it
    // beats the default track 5.
    EXPECT_EQ(candidateSubtitleIndex(chosen, stream(9, "Subtitle", "chi"), subtitles), 5);
    EXPECT_EQ(candidateSubtitleIndex(chosen, std::nullopt, subtitles), 3);
    EXPECT_EQ(candidateSubtitleIndex(chosen, std::nullopt, {}), -1);
}

// The current episode is found in the list by its id. The last episode and one that is not listed
// both have no successor.
TEST(PlayerNextEpisode, ListOrderAndPreloader) {
    EmbyMediaItem one, two, other;
    one.id = "e1";
    two.id = "e2";
    other.id = "x";
    EXPECT_EQ(nextEpisode({one, two}, one)->id, "e2");
    EXPECT_FALSE(nextEpisode({one, two}, two));
    EXPECT_FALSE(nextEpisode({one, two}, other));

    // The result moves in steps rather than as a plain quarter: 300 gives 64, the same as 256, and
    // 1000 gives 128, the same as 512.
    EXPECT_EQ(nextEpisodePrefetchMegabytes(300), 64);
    EXPECT_EQ(nextEpisodePrefetchMegabytes(256), 64);
    EXPECT_EQ(nextEpisodePrefetchMegabytes(512), 128);
    EXPECT_EQ(nextEpisodePrefetchMegabytes(1000), 128);
    EXPECT_EQ(streamCacheIdentifier("http://127.0.0.1:4000/media/abc123"), "abc123");
}

// Either sign is enough for a disc: a path through a BDMV folder, with backslashes too, or an iso
// extension in any case. The last check keeps the .mkv path, so the video type alone decides
// there.
TEST(PlayerDiscItems, PathContainerAndVideoType) {
    EmbyMediaItem item;
    item.path = "D:\\Movies\\Film\\BDMV\\index.bdmv";
    EXPECT_TRUE(isDiscImageItem(item));
    item.path = "/films/film.ISO";
    EXPECT_TRUE(isDiscImageItem(item));
    item.path = "/films/film.mkv";
    EXPECT_FALSE(isDiscImageItem(item));
    item.videoType = "BluRay";
    EXPECT_TRUE(isDiscImageItem(item));
}

}  // namespace
}  // namespace varnu
