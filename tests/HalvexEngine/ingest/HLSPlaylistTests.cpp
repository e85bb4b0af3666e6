/*
 * Runs HLSPlaylist::parse on short playlists written in the tests and checks the typed result or
 * the reason of the error it throws. The helpers media() and master() check the playlist's kind
 * and return a copy of its content, while parseFailure() turns a thrown error into its reason. The
 * tests share no state. Together they fix where the parser is strict and where it falls back: a
 * missing header, target duration or segment list rejects the whole text, while a malformed
 * duration, IV, date or sequence number costs just that value.
 */
#include "HalvexEngine/ingest/HLSPlaylist.h"

#include <gtest/gtest.h>

#include <cmath>

#include "HalvexEngine/ingest/HLSIngestError.h"
#include "Platform/Foundation/ISO8601DateFormatter.h"

namespace halvex {
namespace {

// Returns the reason of the thrown error, or the marker "<parsed>" when nothing was thrown, so a
// text that parses against expectation shows up as a readable mismatch. Exceptions of other types
// pass through to the test.
std::string parseFailure(const std::string& text) {
    try {
        HLSPlaylist::parse(text);
    } catch (const HLSIngestError& error) {
        EXPECT_EQ(error.kind(), HLSIngestError::Kind::playlistInvalid);
        return error.reason();
    }
    return "<parsed>";
}

// ASSERT_ macros cannot be used in a function that returns a value, so a wrong kind is recorded as
// a failure and an empty playlist is returned instead of dereferencing null. The result is a copy
// because the parsed object ends with this call.
HLSMediaPlaylist media(const std::string& text) {
    auto playlist = HLSPlaylist::parse(text);
    EXPECT_TRUE(playlist.isMedia());
    return playlist.media() ? *playlist.media() : HLSMediaPlaylist{};
}

HLSMasterPlaylist master(const std::string& text) {
    auto playlist = HLSPlaylist::parse(text);
    EXPECT_TRUE(playlist.isMaster());
    return playlist.master() ? *playlist.master() : HLSMasterPlaylist{};
}

TEST(HLSPlaylistTest, FailsWithEachOfTheParserReasons) {
    // A comment before the header makes the header count as missing. A bare STREAM-INF tag is
    // enough to make the text a master playlist but gives no variant, and neither does a URI that
    // comes before its tag. The second target duration has a space before the 6, so it is no
    // number, and it replaces the valid one above it. The last text exceeds the limit by the 8
    // bytes of its header line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "missing #EXTM3U"},
        {"  \n\n \r\n", "missing #EXTM3U"},
        {"# comment\n#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\na.ts\n", "missing #EXTM3U"},
        {"#EXTM3U\n#EXT-X-STREAM-INF\nv.m3u8\n", "master playlist without variants"},
        {"#EXTM3U\nv.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", "master playlist without variants"},
        {"#EXTM3U\n#EXTINF:6,\na.ts\n", "missing TARGETDURATION"},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-TARGETDURATION: 6\n#EXTINF:6,\na.ts\n", "missing TARGETDURATION"},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-ENDLIST\n", "no segments"},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n",
         "EXT-X-BYTERANGE not supported"},
        {"#EXTM3U\n" + std::string(HLSPlaylist::maximumTextBytes, '#'), "playlist too large"},
    };
    // The message shows at most 80 characters, since one case is larger than the longest playlist
    // allowed.
    for (const auto& [text, reason] : cases) EXPECT_EQ(parseFailure(text), reason) << text.substr(0, 80);
}

TEST(HLSPlaylistTest, CarriageReturnsBlankLinesAndSpacesDoNotChangeTheResult) {
    const std::string lf =
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:3\n#EXTINF:5.5,title\na.ts\n#EXTINF:6,\nb.ts\n#EXT-X-"
        "ENDLIST\n";
    const std::string crlf =
        "  #EXTM3U\r\n\r\n#EXT-X-TARGETDURATION:6 \r\n\t#EXT-X-MEDIA-SEQUENCE:3\r\n#EXTINF:5.5,title\r\n  a.ts  "
        "\r\n#EXTINF:6,\r\nb.ts\r\n#EXT-X-ENDLIST\r\n";
    EXPECT_EQ(HLSPlaylist::parse(lf), HLSPlaylist::parse(crlf));
    auto playlist = media(lf);
    EXPECT_EQ(playlist.mediaSequence, 3);
    EXPECT_EQ(playlist.targetDuration, 6);
    ASSERT_EQ(playlist.segments.size(), 2u);
    EXPECT_EQ(playlist.segments[0].uri, "a.ts");
    EXPECT_EQ(playlist.segments[0].duration, 5.5);
    EXPECT_TRUE(playlist.hasEndList);
    // The end sequence is one past the last segment: 3 + 2 segments = 5.
    EXPECT_EQ(playlist.endSequence(), 5);
}

TEST(HLSPlaylistTest, MasterPairsStreamLinesWithTheirURIs) {
    // v0.m3u8 has no STREAM-INF before it and the last STREAM-INF has no URI after it, so neither
    // becomes a variant. The unknown tag between a STREAM-INF and v1.m3u8 does not break the pair.
    // The subtitle name holds a comma and "URI=x" inside its quotes, which must not be taken for
    // an attribute.
    auto m = master(
        "#EXTM3U\n"
        "v0.m3u8\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",DEFAULT=YES,URI=\"a/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"inband\",NAME=\"Main\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch, "
        "URI=x\",LANGUAGE=\"de\",FORCED=YES,URI=\"s/de.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",URI=\"s/en.m3u8\",DEFAULT=yes\n"
        "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",URI=\"x\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=\"1280000\",AUDIO=\"aud\",SUBTITLES=\"subs\"\n"
        "#EXT-X-SOMETHING\n"
        "v1.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=12ab\n"
        "v2.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=5\n");
    ASSERT_EQ(m.variants.size(), 2u);
    // A quoted bandwidth is still read as a number. In the next variant "12ab" is not one, so the
    // bandwidth is 0 and the variant is kept.
    EXPECT_EQ(m.variants[0], (HLSVariant{1280000, "v1.m3u8", "aud", "subs"}));
    EXPECT_EQ(m.variants[1], (HLSVariant{0, "v2.m3u8", std::nullopt, std::nullopt}));
    // The group "inband" has no URI, which means its audio travels inside the variant's own
    // segments. It therefore appears neither here nor among the audio renditions.
    EXPECT_EQ(m.demuxedAudioGroupIDs, std::set<std::string>{"aud"});
    ASSERT_EQ(m.audioRenditions.size(), 1u);
    EXPECT_EQ(m.audioRenditions[0], (HLSAudioRendition{"aud", "a/en.m3u8", true}));
    ASSERT_EQ(m.subtitleRenditions.size(), 2u);
    EXPECT_EQ(m.subtitleRenditions[0],
              (HLSSubtitleRendition{"subs", "s/de.m3u8", "Deutsch, URI=x", "de", false, true}));
    // DEFAULT=yes in lower case does not count as YES. A missing NAME gives an empty string, a
    // missing LANGUAGE gives no value.
    EXPECT_EQ(m.subtitleRenditions[1], (HLSSubtitleRendition{"subs", "s/en.m3u8", "", std::nullopt, false, false}));
}

TEST(HLSPlaylistTest, AttributeLookupFollowsTheLineRules) {
    // A name has to start right after the colon or a comma: "ID" is not found inside GROUP-ID, nor
    // LANGUAGE behind a space. The URI inside the quoted NAME is passed over, and X has no closing
    // quote, so it has no value.
    const std::string line =
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"g\",NAME=\"a,URI=bad\",URI=\"good.m3u8\", LANGUAGE=\"en\",X=\"open";
    struct Case {
        const char* name;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"URI", "good.m3u8"},  {"NAME", "a,URI=bad"},      {"ID", std::nullopt}, {"GROUP-ID", "g"},
        {"TYPE", "SUBTITLES"}, {"LANGUAGE", std::nullopt}, {"X", std::nullopt},  {"MISSING", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HLSPlaylist::attributeValue(c.name, line), c.value) << c.name;
    // A bare attribute list without a tag in front works too, with the first name at the very
    // start of the string.
    EXPECT_EQ(HLSPlaylist::attributeValue("A", "A=1,B=2"), "1");
    EXPECT_EQ(HLSPlaylist::attributeValue("B", "A=1,B=2"), "2");
}

// A server's line of a million quoted names is read in one pass: each name inside the quotes
// counted the quotes from the line's start again, and a master playlist of one 7 MB line (inside
// the 8 MiB a playlist may hold) held its reader for many minutes.
TEST(HLSPlaylistTest, AMillionNamesInsideOneQuotedValueAreReadInOnePass) {
    // Every ",URI=x" added below lies inside the open quotes of NAME and must be rejected as a
    // match. The one URI that counts comes after the closing quote.
    std::string line = "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"";
    for (int i = 0; i < 1'000'000; ++i) line += ",URI=x";
    line += "\",URI=\"real.m3u8\"";
    EXPECT_EQ(HLSPlaylist::attributeValue("URI", line), "real.m3u8");
}

TEST(HLSPlaylistTest, SegmentDurationsFallBackToTheTargetDurationThenZero) {
    // first.ts precedes the target duration, so 0 is all there is to fall back on. An empty
    // duration and " 3.0" with its leading space are no numbers and give the target, 4. The comma
    // after 2.5 may be missing. d.ts has no EXTINF of its own and gets 4, not the 2.5 of the
    // segment before it.
    auto p = media(
        "#EXTM3U\nfirst.ts\n#EXT-X-TARGETDURATION:4\n#EXTINF:,title only\na.ts\n#EXTINF: 3.0,\nb.ts\n"
        "#EXTINF:2.5\nc.ts\nd.ts\n");
    ASSERT_EQ(p.segments.size(), 5u);
    EXPECT_EQ(p.segments[0].duration, 0);
    EXPECT_EQ(p.segments[1].duration, 4);
    EXPECT_EQ(p.segments[2].duration, 4);
    EXPECT_EQ(p.segments[3].duration, 2.5);
    EXPECT_EQ(p.segments[4].duration, 4);
}

TEST(HLSPlaylistTest, KeysGiveSequenceNumberOrExplicitIVs) {
    auto p = media(
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:7\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\"\n#EXTINF:6,\na.ts\n#EXTINF:6,\nb.ts\n#EXTINF:6,\nc.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\",IV=0x000102030405060708090A0B0C0D0E0f\n#EXTINF:6,\nd.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k3\",IV=0x0001020304050607080910111213\n#EXTINF:6,\ne.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k4\",IV=0x000102030405060708090a0b0c0d0eZZ\n#EXTINF:6,\nf.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXTINF:6,\ng.ts\n");
    ASSERT_EQ(p.segments.size(), 7u);
    // A key holds for the segments after it until the next key line. c.ts is the third segment
    // under k1, so its IV is the sequence number 7 + 2 = 9 in the last byte, with zeros before it.
    std::array<std::uint8_t, 16> third{};
    third[15] = 9;
    ASSERT_TRUE(p.segments[2].crypt);
    EXPECT_EQ(p.segments[2].crypt->keyURI, "k1");
    EXPECT_EQ(p.segments[2].crypt->iv, third);
    // The IV text mixes upper and lower case hex digits, and both must be read.
    std::array<std::uint8_t, 16> explicitIV{};
    for (int i = 0; i < 16; ++i) explicitIV[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(p.segments[3].crypt->iv, explicitIV);
    EXPECT_EQ(p.segments[4].crypt->iv[15], 11);  // 30 digits: ignored, sequence 7 + 4
    EXPECT_EQ(p.segments[5].crypt->iv[15], 12);  // non-hex pair: ignored
    EXPECT_FALSE(p.segments[6].crypt);
    // The flag describes the playlist as a whole, so it stays set although g.ts, after
    // METHOD=NONE, is in the clear.
    EXPECT_TRUE(p.isEncrypted);
    EXPECT_FALSE(p.hasUnsupportedEncryption);
}

TEST(HLSPlaylistTest, SampleEncryptionAndURIlessKeysAreFlaggedAndCarryNoCrypt) {
    // a.ts has a method that is not supported, b.ts is in the clear, and c.ts has an AES-128 key
    // line without a URI to fetch the key from. None of the three may carry a crypt that looks
    // usable.
    auto p = media(
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:6,\na.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXTINF:6,\nb.ts\n#EXT-X-KEY:METHOD=AES-128\n#EXTINF:6,\nc.ts\n");
    EXPECT_TRUE(p.isEncrypted);
    EXPECT_TRUE(p.hasUnsupportedEncryption);
    for (const auto& s : p.segments) EXPECT_FALSE(s.crypt) << s.uri;
}

TEST(HLSPlaylistTest, ProgramDateTimeRunsWithSegmentDurations) {
    auto p = media(
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-PROGRAM-DATE-TIME:2024-05-01T10:00:00.500Z\n"
        "#EXTINF:6,\na.ts\n#EXTINF:4,\nb.ts\n#EXT-X-PROGRAM-DATE-TIME:garbage\n#EXTINF:4,\nc.ts\n"
        "#EXT-X-PROGRAM-DATE-TIME: 2024-05-01T11:00:00+02:00 \n#EXTINF:4,\nd.ts\n");
    // b.ts starts when the 6 seconds of a.ts are over, at 10:00:06.500. The unreadable date stops
    // the running clock, so c.ts gets no time rather than one counted on from b.ts. The last date
    // is converted from its offset: 11:00 at +02:00 is 09:00 UTC.
    const auto t = *platform::dateFromInternetDateTime("2024-05-01T10:00:00.500Z");
    EXPECT_EQ(p.segments[0].programDateTime, t);
    EXPECT_EQ(p.segments[1].programDateTime, t.addingTimeInterval(6));
    EXPECT_FALSE(p.segments[2].programDateTime);
    EXPECT_EQ(p.segments[3].programDateTime, platform::dateFromInternetDateTime("2024-05-01T09:00:00Z"));
}

TEST(HLSPlaylistTest, DiscontinuitiesMapsAndSequenceTagsAreRead) {
    auto p = media(
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:abc\n#EXT-X-DISCONTINUITY-SEQUENCE:4\n"
        "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:6,\na.m4s\n#EXT-X-DISCONTINUITY\n#EXTINF:6,\nb.m4s\n");
    // "abc" is no number, and the 4 belongs to the discontinuity sequence, a tag of its own that
    // must not be mistaken for this one.
    EXPECT_EQ(p.mediaSequence, 0);
    EXPECT_TRUE(p.hasMap);
    EXPECT_FALSE(p.hasEndList);
    EXPECT_FALSE(p.segments[0].discontinuityBefore);
    EXPECT_TRUE(p.segments[1].discontinuityBefore);
}

// A sequence number is a decimal after at most one sign: any other text leaves it at 0.
TEST(HLSPlaylistTest, AMediaSequenceIsAStrictDecimal) {
    struct Case {
        const char* text;
        std::int64_t sequence;
    };
    const Case cases[] = {{"7", 7}, {"+7", 7}, {"-7", -7}, {"+-7", 0}, {"++7", 0}, {"7 7", 0}, {"7.0", 0}};
    for (const auto& c : cases) {
        auto p = media(std::string("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:") + c.text +
                       "\n#EXTINF:6,\na.ts\n");
        EXPECT_EQ(p.mediaSequence, c.sequence) << c.text;
    }
}

TEST(HLSPlaylistTest, DeterministicCorruptionsNeverCrash) {
    // The media sequence is the largest 64-bit signed value, so the number of the second segment,
    // first + 1, no longer fits that type. The last tag has a quote that is not closed.
    const std::string base =
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-PROGRAM-DATE-TIME:2024-05-01T10:00:00Z\n"
        "#EXTINF:6,\na.ts\n#EXTINF:6,\nb.ts\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\nv.m3u8\n";
    // A fixed seed makes the run repeatable, so a failing text comes up again. The generator
    // relies on unsigned arithmetic, which wraps by definition. Bytes are taken from bit 16
    // upwards because the low bits of such a generator repeat after short periods.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        seed = seed * 1103515245u + 12345u;
        if (round % 3 == 0) {
            // Every third round cuts the text at a length from 0 up to its full size, hence the +
            // 1. The other rounds overwrite four bytes, where the same position may be hit twice.
            text.resize(seed % (text.size() + 1));
        } else {
            for (int k = 0; k < 4; ++k) {
                seed = seed * 1103515245u + 12345u;
                text[seed % text.size()] = static_cast<char>(seed >> 16);
            }
        }
        try {
            const auto playlist = HLSPlaylist::parse(text);
            // The result is null for a text that was read as a master playlist, which has no
            // durations to check.
            if (const auto* p = playlist.media()) {
                ASSERT_TRUE(std::isfinite(p->targetDuration) && p->targetDuration >= 0) << text;
                for (const auto& segment : p->segments) {
                    ASSERT_TRUE(std::isfinite(segment.duration) && segment.duration >= 0) << text;
                }
            }
        } catch (const HLSIngestError& error) {
            EXPECT_EQ(error.kind(), HLSIngestError::Kind::playlistInvalid);
        }
    }
}

// Durations are decimal numbers of at most a day: what the number reader alone would also take (a
// sign, an exponent, "inf", "nan") gave segments of negative, endless or no length, and a live poll
// whose pause is no time at all; a longer one is no wait a clock holds.
TEST(HLSPlaylistTest, DurationsThatAreNoDecimalNumbersAreNotTaken) {
    // Each text is tried in both places: as a segment duration it falls back to the target, 4, and
    // as the target duration it rejects the playlist. 86400.5 is half a second over a day.
    for (const std::string& bad :
         std::vector<std::string>{"inf", "infinity", "nan", "-6", "-0.5", "6e0", "1e400", "0x6", "6.0.0", ".", "",
                                  "86400.5", "1" + std::string(300, '0')}) {
        auto p = media("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:" + bad + ",\na.ts\n");
        ASSERT_EQ(p.segments.size(), 1u) << bad;
        EXPECT_EQ(p.segments[0].duration, 4) << bad;
        EXPECT_EQ(parseFailure("#EXTM3U\n#EXT-X-TARGETDURATION:" + bad + "\n#EXTINF:6,\na.ts\n"),
                  "missing TARGETDURATION")
            << bad;
    }
    // One plus sign is accepted, as are numbers with digits on just one side of the point. The 7
    // differs from the target of 6, so it must come from "7." and not from the fallback.
    EXPECT_EQ(media("#EXTM3U\n#EXT-X-TARGETDURATION:+6\n#EXTINF:.5,\na.ts\n#EXTINF:7.,\nb.ts\n").segments[1].duration,
              7);
}

}  // namespace
}  // namespace halvex
