// The exact text of the loopback playlists and response heads: HLS clients read them byte for byte.
#include <gtest/gtest.h>

#include <cmath>

#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "tests/support/remux/FakeSegmentProvider.h"

namespace halvex {
namespace {

using varnu::testing::FakeSegmentProvider;

// The provider member is declared first because the server is constructed from it and members
// initialise in declaration order. The rig's own pointer also keeps the provider alive: once the
// last outside owner is gone, the server's playlists shrink to the bare header line, as the test
// without a provider shows.
struct Rig {
    std::shared_ptr<FakeSegmentProvider> provider;
    HLSLocalServer server;
    explicit Rig(FakeSegmentProvider::Config config)
        : provider(std::make_shared<FakeSegmentProvider>(std::move(config))), server(provider) {}
};

std::string lines(std::initializer_list<std::string> items) {
    std::string out;
    for (const auto& item : items) out += item + "\n";
    return out;
}

// The range is half open, so segmentLines(2, 5, "6.000") lists seg2 to seg4 and equal bounds give
// an empty string. The duration is passed as finished text, which keeps the expected rounding
// visible in each test.
std::string segmentLines(std::int64_t from, std::int64_t to, const std::string& duration) {
    std::string out;
    for (auto i = from; i < to; ++i) out += "#EXTINF:" + duration + ",\nseg" + std::to_string(i) + ".mp4\n";
    return out;
}

// Sets only the durations. Everything else stays at the Config defaults, under which the media
// playlist is a finished VOD one that starts at segment 0.
FakeSegmentProvider::Config vod(std::vector<double> durations) {
    FakeSegmentProvider::Config config;
    config.durations = std::move(durations);
    return config;
}

TEST(HLSPlaylistText, MasterPlaylistWritesEveryAttributeInOrder) {
    auto config = vod({6});
    config.codecs = "hvc1.2.4.L150.B0,ec-3";
    config.supplementalCodecs = "dvh1.08.06/db1p";
    config.bandwidth = 18'000'000;
    config.averageBandwidth = 12'000'000;
    config.resolution = VideoResolution{3840, 2160};
    // The playlist carries three decimals, so this value must come out as 23.976.
    config.frameRate = 23.976023976;
    config.videoRange = HLSVideoRange::pq;
    config.hdcpLevel = "TYPE-1";
    config.closedCaptions = "NONE";
    config.audio = AudioRenditionEntry{"en", "English"};
    // The second track has no language, so its line leaves out LANGUAGE altogether instead of
    // writing an empty value. The first number ends up in the URI, as in subs_1.m3u8. The entries
    // differ in their last field too, yet both lines read DEFAULT=NO,AUTOSELECT=NO.
    config.subtitles = {{0, "zh-Hans", "简体中文", false}, {1, std::nullopt, "Signs", true}};
    Rig rig(config);
    const auto media = std::string(
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"简体中文\",LANGUAGE=\"zh-Hans\",DEFAULT=NO,AUTOSELECT=NO,"
        "URI=\"subs_0.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Signs\",DEFAULT=NO,AUTOSELECT=NO,URI=\"subs_1.m3u8\"\n");
    EXPECT_EQ(rig.server.masterPlaylist(false),
              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n" + media +
                  "#EXT-X-STREAM-INF:BANDWIDTH=18000000,AVERAGE-BANDWIDTH=12000000,CODECS=\"hvc1.2.4.L150.B0,ec-3\","
                  "SUPPLEMENTAL-CODECS=\"dvh1.08.06/db1p\",RESOLUTION=3840x2160,FRAME-RATE=23.976,VIDEO-RANGE=PQ,"
                  "HDCP-LEVEL=TYPE-1,AUDIO=\"aud\",CLOSED-CAPTIONS=NONE,SUBTITLES=\"subs\"\nmedia.m3u8\n");
    // Passing true removes SUPPLEMENTAL-CODECS and nothing else; the other attributes keep their
    // order and the media lines are the same.
    EXPECT_EQ(rig.server.masterPlaylist(true),
              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n" + media +
                  "#EXT-X-STREAM-INF:BANDWIDTH=18000000,AVERAGE-BANDWIDTH=12000000,CODECS=\"hvc1.2.4.L150.B0,ec-3\","
                  "RESOLUTION=3840x2160,FRAME-RATE=23.976,VIDEO-RANGE=PQ,HDCP-LEVEL=TYPE-1,AUDIO=\"aud\","
                  "CLOSED-CAPTIONS=NONE,SUBTITLES=\"subs\"\nmedia.m3u8\n");
}

TEST(HLSPlaylistText, MasterPlaylistMinimalAndAbsent) {
    auto config = vod({6});
    config.codecs = "avc1.640028";
    Rig rig(config);
    EXPECT_EQ(rig.server.masterPlaylist(false),
              lines({"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-INDEPENDENT-SEGMENTS",
                     "#EXT-X-STREAM-INF:BANDWIDTH=5000000,CODECS=\"avc1.640028\"", "media.m3u8"}));
    // Without a codecs string no variant is offered at all: the answer is the header line alone,
    // not a stream entry lacking CODECS.
    Rig none(vod({6}));
    EXPECT_EQ(none.server.masterPlaylist(false), "#EXTM3U\n");
}

// A track name is free text placed inside a quoted attribute. Double quotes turn into single
// quotes and CR and LF are dropped, so the text after the line break stays inside NAME and does
// not become a tag that ends the playlist.
TEST(HLSPlaylistText, QuotedNamesCannotBreakOutOfTheirAttribute) {
    auto config = vod({6});
    config.codecs = "avc1.640028";
    config.subtitles = {{0, "en", "Commentary \"director\"\r\n#EXT-X-ENDLIST", false}};
    Rig rig(config);
    const auto master = rig.server.masterPlaylist(false);
    EXPECT_NE(master.find("NAME=\"Commentary 'director'#EXT-X-ENDLIST\",LANGUAGE=\"en\""), std::string::npos) << master;
    // Three header lines, one subtitle line, the stream line and the URI make six. A line feed
    // surviving from the name would make it seven.
    EXPECT_EQ(std::count(master.begin(), master.end(), '\n'), 6);
}

TEST(HLSPlaylistText, VODMediaPlaylist) {
    Rig rig(vod({6.0, 6.0, 2.5}));
    EXPECT_EQ(rig.server.mediaPlaylist(),
              lines({"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:6", "#EXT-X-MEDIA-SEQUENCE:0",
                     "#EXT-X-PLAYLIST-TYPE:VOD", "#EXT-X-MAP:URI=\"init.mp4\"", "#EXTINF:6.000,", "seg0.mp4",
                     "#EXTINF:6.000,", "seg1.mp4", "#EXTINF:2.500,", "seg2.mp4", "#EXT-X-ENDLIST"}));
}

TEST(HLSPlaylistText, TargetDurationRoundsToThousandthsBeforeTheCeiling) {
    const struct {
        double longest;
        std::string target;
    } cases[] = {{6.0004, "6"}, {6.0006, "7"}, {0.2, "1"}, {10.0, "10"}};
    for (const auto& c : cases) {
        // The fixed 1.0 second segment is the longer one in the 0.2 case, which is why that target
        // is 1.
        Rig rig(vod({1.0, c.longest}));
        EXPECT_NE(rig.server.mediaPlaylist().find("#EXT-X-TARGETDURATION:" + c.target + "\n"), std::string::npos)
            << c.longest;
    }
}

TEST(HLSPlaylistText, EmptyWindowStillWritesHeaderMapAndEnd) {
    auto config = vod({4, 4});
    // The window's fields are the end index (exclusive), the first index, the refresh number and
    // the discontinuity sequence. With nothing listed, the two 4 second segments do not count and
    // the target duration falls to its floor of 1.
    config.window = MediaPlaylistWindow{0, 0, std::nullopt, 0};
    Rig rig(config);
    EXPECT_EQ(rig.server.mediaPlaylist(),
              lines({"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:1", "#EXT-X-MEDIA-SEQUENCE:0",
                     "#EXT-X-PLAYLIST-TYPE:VOD", "#EXT-X-MAP:URI=\"init.mp4\"", "#EXT-X-ENDLIST"}));
}

TEST(HLSPlaylistText, InitVersionChangeAfterTheDiscontinuityLine) {
    auto config = vod({});
    config.durations.assign(42, 4.0);
    config.discontinuities = {40};
    // Segments from index 40 on need init version 2, whose map is named init2.mp4.
    config.initVersionFrom = {{40, 2}};
    Rig rig(config);
    const auto text = rig.server.mediaPlaylist();
    // The order matters as much as the presence: the discontinuity comes first, then the new map,
    // then the first segment that needs it.
    EXPECT_NE(text.find("seg39.mp4\n#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"init2.mp4\"\n#EXTINF:4.000,\nseg40.mp4\n"),
              std::string::npos);
    EXPECT_EQ(text.find("init2.mp4"), text.rfind("init2.mp4"));  // named once

    // The header map must already name init2.mp4 here, because segments 40 and 41 are the only
    // ones listed. The discontinuity before segment 40 is still written, and EXTINF follows it
    // directly, so the map is not repeated.
    config.window = MediaPlaylistWindow{42, 40, std::nullopt, 0};  // starting inside version 2
    Rig late(config);
    EXPECT_NE(late.server.mediaPlaylist().find("#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MAP:URI=\"init2.mp4\"\n#EXT-X-DISCONTINUITY\n#EXTINF"),
              std::string::npos);
}

TEST(HLSPlaylistText, EventPlaylistGrowsThenEnds) {
    // The zero-length middle segment is left out of the media playlist, but numbering does not
    // close up: seg0 is followed by seg2.
    auto config = vod({4, 0, 3.5});
    config.kind = HLSPlaylistKind::event;
    // A refresh number, 7 here, means the playlist can still grow: it is written as the refresh
    // tag and there is no end tag.
    config.window = MediaPlaylistWindow{3, 0, 7, 0};
    Rig rig(config);
    EXPECT_EQ(rig.server.mediaPlaylist(),
              lines({"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:4", "#EXT-X-MEDIA-SEQUENCE:0",
                     "#EXT-X-PLAYLIST-TYPE:EVENT", "#EXT-X-TARNWICK-REFRESH:7", "#EXT-X-MAP:URI=\"init.mp4\"",
                     "#EXTINF:4.000,", "seg0.mp4", "#EXTINF:3.500,", "seg2.mp4"}));
    // Subtitle playlists list the zero-length segment too.
    EXPECT_EQ(rig.server.subtitlePlaylist(1),
              lines({"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:4", "#EXT-X-MEDIA-SEQUENCE:0",
                     "#EXT-X-PLAYLIST-TYPE:EVENT", "#EXTINF:4.000,", "subs_1_0.vtt", "#EXTINF:0.000,", "subs_1_1.vtt",
                     "#EXTINF:3.500,", "subs_1_2.vtt"}));

    // Only the window changes; the kind is still event. Clearing the refresh number alone turns
    // the type to VOD, removes the refresh tag and adds the end tag.
    rig.provider->configure([](auto& c) { c.window = MediaPlaylistWindow{3, 0, std::nullopt, 0}; });
    const auto finished = rig.server.mediaPlaylist();
    EXPECT_NE(finished.find("#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MAP"), std::string::npos);
    EXPECT_EQ(finished.find("TARNWICK"), std::string::npos);
    EXPECT_TRUE(finished.ends_with("seg2.mp4\n#EXT-X-ENDLIST\n"));
}

// Shared base for the live tests. Ten 6 second segments with a window from 2 up to but excluding
// 10 leave eight, or 48 seconds. The rejoin point, 1.5 seconds into segment 4, lies two segments
// past the window start: 2 x 6 + 1.5 = 13.5. The hold-back is three target durations, 18 seconds.
FakeSegmentProvider::Config liveConfig() {
    auto config = vod({});
    config.kind = HLSPlaylistKind::live;
    config.durations.assign(10, 6.0);
    config.window = MediaPlaylistWindow{10, 2, 17, 3};
    config.supportsBlockingReload = true;
    config.discontinuities = {5};
    config.rejoin = LiveRejoinStart{4, 1.5};
    return config;
}

TEST(HLSPlaylistText, LivePlaylistWhileGrowing) {
    Rig rig(liveConfig());
    EXPECT_EQ(rig.server.mediaPlaylist(),
              lines({"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,HOLD-BACK=18.000",
                     "#EXT-X-TARGETDURATION:6", "#EXT-X-MEDIA-SEQUENCE:2", "#EXT-X-DISCONTINUITY-SEQUENCE:3",
                     "#EXT-X-START:TIME-OFFSET=13.500,PRECISE=YES", "#EXT-X-TARNWICK-REFRESH:17",
                     "#EXT-X-MAP:URI=\"init.mp4\""}) +
                  segmentLines(2, 5, "6.000") + "#EXT-X-DISCONTINUITY\n" + segmentLines(5, 10, "6.000"));
    // Building the playlist also reports back to the provider: the window's first index, and the
    // start offset paired with that index, since the offset is measured from there. Both lists are
    // checked while only one playlist has been built.
    EXPECT_EQ(rig.provider->liveItemAxisNotes(), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(rig.provider->startOffsetNotes(), (std::vector<std::pair<std::int64_t, double>>{{2, 13.5}}));

    // Without blocking reload just the CAN-BLOCK-RELOAD part goes; the hold-back is still
    // announced.
    rig.provider->configure([](auto& c) { c.supportsBlockingReload = false; });
    EXPECT_NE(rig.server.mediaPlaylist().find("#EXT-X-SERVER-CONTROL:HOLD-BACK=18.000\n"), std::string::npos);
}

TEST(HLSPlaylistText, LiveStartOffsetRules) {
    // Offsets count from segment 2, and the latest one allowed is 48 - 18 = 30. Segment 7 at 0.0
    // gives exactly 30 and is kept; 0.5 more is dropped. Negative and NaN seconds count as zero,
    // so segment 4 gives 12.000. An offset that rounds to 0.000 is still written.
    const struct {
        LiveRejoinStart rejoin;
        std::optional<std::string> line;
    } cases[] = {
        {{4, -3.0}, "#EXT-X-START:TIME-OFFSET=12.000,PRECISE=YES"},
        {{2, 0.0004}, "#EXT-X-START:TIME-OFFSET=0.000,PRECISE=YES"},
        {{7, 0.0}, "#EXT-X-START:TIME-OFFSET=30.000,PRECISE=YES"},  // exactly three target durations before the edge
        {{7, 0.5}, std::nullopt},                                    // inside the last three target durations
        {{8, 0.0}, std::nullopt},
        {{1, 0.0}, std::nullopt},  // below the window
        {{10, 0.0}, std::nullopt},
        {{4, NAN}, "#EXT-X-START:TIME-OFFSET=12.000,PRECISE=YES"},
    };
    for (const auto& c : cases) {
        auto config = liveConfig();
        config.rejoin = c.rejoin;
        Rig rig(config);
        const auto text = rig.server.mediaPlaylist();
        const auto at = text.find("#EXT-X-START:");
        if (c.line) {
            // Matching the refresh line as well pins the start tag's position directly before it.
            EXPECT_NE(text.find(*c.line + "\n#EXT-X-TARNWICK-REFRESH:17"), std::string::npos) << text;
        } else {
            EXPECT_EQ(at, std::string::npos) << c.rejoin.segmentIndex << " + " << c.rejoin.secondsIntoSegment;
            // An offset that was not written must not be reported either, or the provider would
            // hold a start position no client was given.
            EXPECT_TRUE(rig.provider->startOffsetNotes().empty());
        }
    }
}

TEST(HLSPlaylistText, LivePlaylistWithdrawnIsServedAsAFinishedAsset) {
    auto config = liveConfig();
    // Withdrawal overrides the refresh number still set in the window. The tags for a growing
    // playlist (server control, start, refresh) disappear and the end tag is added, while the
    // window, discontinuity sequence and segments stay as they were.
    config.withdrawn = true;
    Rig rig(config);
    EXPECT_EQ(rig.server.mediaPlaylist(),
              lines({"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:6", "#EXT-X-MEDIA-SEQUENCE:2",
                     "#EXT-X-DISCONTINUITY-SEQUENCE:3", "#EXT-X-MAP:URI=\"init.mp4\""}) +
                  segmentLines(2, 5, "6.000") + "#EXT-X-DISCONTINUITY\n" + segmentLines(5, 10, "6.000") +
                  "#EXT-X-ENDLIST\n");
    // The subtitle playlist differs from the media one here: it gains a VOD type line and loses
    // both the discontinuity sequence and the discontinuity lines.
    const auto subtitles = rig.server.subtitlePlaylist(0);
    EXPECT_TRUE(subtitles.starts_with("#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:2\n"
                                      "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:6.000,\nsubs_0_2.vtt\n"))
        << subtitles;
    EXPECT_TRUE(subtitles.ends_with("subs_0_9.vtt\n#EXT-X-ENDLIST\n"));
    EXPECT_EQ(subtitles.find("DISCONTINUITY"), std::string::npos);
}

// While live, the subtitle playlist repeats the media playlist's sequence numbers and its break
// before segment 5, which keeps the two aligned. It carries no server control, start, refresh or
// map line.
TEST(HLSPlaylistText, LiveSubtitlePlaylistCarriesDiscontinuities) {
    Rig rig(liveConfig());
    std::string expected = lines({"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:6", "#EXT-X-MEDIA-SEQUENCE:2",
                                  "#EXT-X-DISCONTINUITY-SEQUENCE:3"});
    for (int i = 2; i < 10; ++i) {
        if (i == 5) expected += "#EXT-X-DISCONTINUITY\n";
        expected += "#EXTINF:6.000,\nsubs_0_" + std::to_string(i) + ".vtt\n";
    }
    EXPECT_EQ(rig.server.subtitlePlaylist(0), expected);
}

TEST(HLSPlaylistText, WholeProgramSubtitlePlaylist) {
    auto config = vod({6.0, 6.0, 2.5004});
    // One file covers the whole programme, so the playlist has a single entry as long as all
    // segments together: 6 + 6 + 2.5004 = 14.5004, written as 14.500 with a target of 15. The live
    // kind and refresh number below have no effect on it.
    config.subtitlesWholeProgram = true;
    config.kind = HLSPlaylistKind::live;  // whatever the kind
    config.window = MediaPlaylistWindow{3, 0, 4, 0};
    Rig rig(config);
    EXPECT_EQ(rig.server.subtitlePlaylist(3),
              lines({"#EXTM3U", "#EXT-X-VERSION:7", "#EXT-X-TARGETDURATION:15", "#EXT-X-MEDIA-SEQUENCE:0",
                     "#EXT-X-PLAYLIST-TYPE:VOD", "#EXTINF:14.500,", "subs_3_0.vtt", "#EXT-X-ENDLIST"}));
}

TEST(HLSPlaylistText, NoProviderGivesAnEmptyPlaylist) {
    std::shared_ptr<FakeSegmentProvider> gone = std::make_shared<FakeSegmentProvider>(vod({4}));
    HLSLocalServer server(gone);
    // This drops the last outside reference. The server must not keep the provider alive itself,
    // and both playlists have to cope with it being gone.
    gone.reset();
    EXPECT_EQ(server.mediaPlaylist(), "#EXTM3U\n");
    EXPECT_EQ(server.masterPlaylist(false), "#EXTM3U\n");
}

// The key is case-sensitive and values are not percent-decoded. An unusable value is skipped
// instead of ending the search, so abc followed by 7 yields 7. Empty pieces between ampersands are
// ignored, and negative numbers are refused while 0 is accepted.
TEST(HLSPlaylistText, BlockingReloadSequenceFromTheQuery) {
    const struct {
        std::string query;
        std::optional<std::int64_t> msn;
    } cases[] = {
        {"", std::nullopt},
        {"_HLS_msn=12", 12},
        {"_HLS_msn=abc&_HLS_msn=7", 7},
        {"_HLS_MSN=7", std::nullopt},
        {"_HLS_part=2&_HLS_msn=0", 0},
        {"_HLS_msn=-1", std::nullopt},
        {"_HLS_msn=", std::nullopt},
        {"&&_HLS_msn=5&", 5},
        {"_HLS_msn=%35", std::nullopt},
        {"_HLS_msn==5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HLSLocalServer::blockingReloadMSN(c.query), c.msn) << c.query;
}

// One number with .m3u8 names a track's playlist, and two with .vtt name a track and a segment.
// The leading slash is optional. A missing, extra or non-numeric part rejects the whole path
// instead of giving a partial result.
TEST(HLSPlaylistText, SubtitlePaths) {
    using Parsed = std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>>;
    const struct {
        std::string path;
        Parsed parsed;
    } cases[] = {
        {"/subs_2.m3u8", Parsed{{2, std::nullopt}}},
        {"/subs_2_15.vtt", Parsed{{2, 15}}},
        {"subs_0_0.vtt", Parsed{{0, 0}}},
        {"/subs_.m3u8", std::nullopt},
        {"/subs_2_.vtt", std::nullopt},
        {"/subs_x_1.vtt", std::nullopt},
        {"/subs_1_2_3.vtt", std::nullopt},
        {"/sub_1.m3u8", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HLSLocalServer::parseSubtitlePath(c.path), c.parsed) << c.path;
}

TEST(HLSPlaylistText, ResponseHeads) {
    EXPECT_EQ(HLSLocalServer::responseHead(200, 42, "video/mp4"),
              "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 42\r\nAccess-Control-Allow-Origin: *\r\n"
              "Cache-Control: no-cache\r\nConnection: keep-alive\r\n\r\n");
    // Without a content type the head also omits the cross-origin and cache lines.
    EXPECT_EQ(HLSLocalServer::responseHead(404, 0, std::nullopt),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(HLSLocalServer::unavailableResponseHead(),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nCache-Control: no-cache\r\n"
              "Connection: keep-alive\r\n\r\n");
    EXPECT_EQ(HLSLocalServer::chunkedResponseHead("video/mp4"),
              "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nTransfer-Encoding: chunked\r\n"
              "Access-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n\r\n");
    // The relayed type comes from elsewhere, so its CR and LF are removed. The Set-Cookie text
    // then remains part of the Content-Type value and cannot start a header of its own.
    EXPECT_EQ(HLSLocalServer::relayResponseHead(206, "video/mp2t\r\nSet-Cookie: x=1", std::string_view("bytes 0-9/100"),
                                                10),
              "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nContent-Type: video/mp2tSet-Cookie: x=1\r\n"
              "Content-Range: bytes 0-9/100\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\n"
              "Cache-Control: no-cache\r\nConnection: keep-alive\r\n\r\n");
    // The match includes the line end right after 512 letters, so it proves that the 600 letter
    // value was cut there.
    const auto longType = HLSLocalServer::relayResponseHead(200, std::string(600, 'a'), std::nullopt, 0);
    EXPECT_NE(longType.find("Content-Type: " + std::string(512, 'a') + "\r\n"), std::string::npos);
    EXPECT_EQ(HLSLocalServer::reasonPhrase(416), "Range Not Satisfiable");
    // A code without a known phrase still gets a non-empty one, built from its number.
    EXPECT_EQ(HLSLocalServer::reasonPhrase(418), "Status 418");
    // Chunked transfer coding gives sizes in hexadecimal, without prefix or padding; a size of 0
    // marks the last chunk.
    EXPECT_EQ(HLSLocalServer::chunkSizeLine(0x1a2f), "1a2f\r\n");
    EXPECT_EQ(HLSLocalServer::chunkSizeLine(0), "0\r\n");
}

// The token is the first path component of the served URLs, so it must need no escaping. Two calls
// in a row have to differ.
TEST(HLSPlaylistText, PathTokensAreFreshLowerCaseHex) {
    const auto a = HLSLocalServer::makePathToken();
    const auto b = HLSLocalServer::makePathToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace halvex
