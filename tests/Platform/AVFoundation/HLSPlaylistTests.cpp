// The HLS playlist reader of HLSClientPlayer: masters and media playlists as packagers write them,
// and as hostile origins might.
#include <gtest/gtest.h>

#include <random>

#include "Platform/AVFoundation/HLSPlaylist.h"

namespace platform::hls {
namespace {

// Relative URIs are resolved against this address, so "v/2160.m3u8" lands under /s/abc/ while
// "/abs/1080.m3u8" keeps only the scheme, host and port. The parse result is dereferenced during
// static initialization, before a test could report a failure, so the literal has to stay a valid
// URL.
const URL base = *URL::parse("http://127.0.0.1:8080/s/abc/master.m3u8");

TEST(HLSPlaylistTest, ReadsAMasterWithItsVariantsAndRenditions) {
    // The last two lines end in CRLF and the others in LF, so one text covers both endings. The
    // second rendition's name holds a comma inside its quotes, and the variants and renditions mix
    // relative, root-relative and absolute URIs.
    const char* text =
        "#EXTM3U\n"
        "#EXT-X-INDEPENDENT-SEGMENTS\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,URI=\"a/"
        "en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Deutsch, "
        "Kommentar\",LANGUAGE=\"de\",URI=\"a/de.m3u8\",CHANNELS=\"6\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Forced\",FORCED=YES,URI=\"https://cdn.example/s.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=8000000,AVERAGE-BANDWIDTH=6000000,CODECS=\"hvc1.2.4.L150.B0,ec-3\",RESOLUTION="
        "3840x2160,FRAME-RATE=23.976,AUDIO=\"aud\",SUBTITLES=\"subs\",VIDEO-RANGE=PQ\n"
        "v/2160.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS=\"avc1.640028,mp4a.40.2\"\r\n"
        "/abs/1080.m3u8\r\n";
    auto parsed = parsePlaylist(text, base);
    // Fatal on purpose: std::get below throws if the variant holds another alternative.
    ASSERT_TRUE(std::holds_alternative<MasterPlaylist>(parsed));
    const auto& master = std::get<MasterPlaylist>(parsed);
    ASSERT_EQ(master.variants.size(), 2u);
    const auto& uhd = master.variants[0];
    EXPECT_EQ(uhd.uri, "http://127.0.0.1:8080/s/abc/v/2160.m3u8");
    EXPECT_EQ(uhd.bandwidth, 8000000);
    EXPECT_EQ(uhd.averageBandwidth, 6000000);
    EXPECT_EQ(uhd.codecs, (std::vector<std::string>{"hvc1.2.4.L150.B0", "ec-3"}));
    EXPECT_EQ(uhd.resolution, (std::pair<int, int>{3840, 2160}));
    EXPECT_NEAR(*uhd.frameRate, 23.976, 1e-9);
    EXPECT_EQ(uhd.audioGroup, std::string("aud"));
    EXPECT_EQ(uhd.videoRange, "PQ");
    // Exact equality also proves that the carriage return before the newline did not end up in the
    // URI.
    EXPECT_EQ(master.variants[1].uri, "http://127.0.0.1:8080/abs/1080.m3u8");
    ASSERT_EQ(master.renditions.size(), 3u);
    // Splitting the attribute list at each comma would cut this name after "Deutsch" and lose the
    // attributes that follow it.
    EXPECT_EQ(master.renditions[1].name, "Deutsch, Kommentar");
    EXPECT_EQ(master.renditions[1].channels, std::string("6"));
    EXPECT_TRUE(master.renditions[0].isDefault);
    EXPECT_TRUE(master.renditions[2].forced);
    EXPECT_EQ(master.renditions[2].uri, std::string("https://cdn.example/s.m3u8"));
    // The family is the part before the first dot with leading blanks dropped, so entries of a
    // codec list written with spaces after the commas still compare equal.
    EXPECT_EQ(codecFamily(" ec-3"), "ec-3");
    EXPECT_EQ(codecFamily("hvc1.2.4.L150.B0"), "hvc1");
}

TEST(HLSPlaylistTest, ReadsMediaPlaylistsWithRangesMapsAndDiscontinuities) {
    // The first range gives its offset and the second leaves it out, the map has a range of its
    // own, and the discontinuity and the key come only before the third segment. The assertions
    // below depend on these positions.
    const char* text =
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:100\n"
        "#EXT-X-DISCONTINUITY-SEQUENCE:3\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
        "#EXTINF:6.006,\n#EXT-X-BYTERANGE:1000@720\nmedia.mp4\n"
        "#EXTINF:5.5,title\n#EXT-X-BYTERANGE:2000\nmedia.mp4\n"
        "#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:4,\nhttp://other.example/x.ts\n"
        "#EXT-X-ENDLIST\n";
    auto parsed = parsePlaylist(text, base);
    // The message is evaluated only when the assertion fails. It expects a ParseError then; a text
    // taken for a master would make this std::get throw instead of printing a reason.
    ASSERT_TRUE(std::holds_alternative<MediaPlaylist>(parsed)) << std::get<ParseError>(parsed).reason;
    const auto& media = std::get<MediaPlaylist>(parsed);
    EXPECT_TRUE(media.endList);
    // The text carries both the VOD type and the end tag, so this does not show which of them
    // decides.
    EXPECT_FALSE(media.isLive());
    EXPECT_EQ(media.targetDuration, 6);
    ASSERT_EQ(media.segments.size(), 3u);
    EXPECT_EQ(media.segments[0].sequence, 100);
    EXPECT_EQ(media.segments[0].byteRange->offset, 720);
    // 720 + 1000 = 1720: without an offset, a range starts at the byte after the previous one.
    EXPECT_EQ(media.segments[1].byteRange->offset, 1720);  // follows the previous range
    EXPECT_EQ(media.segments[1].byteRange->length, 2000);
    // A segment starts at the sum of the durations before it, here just the first one's 6.006 s.
    EXPECT_DOUBLE_EQ(media.segments[1].start, 6.006);
    ASSERT_TRUE(media.segments[0].map);
    EXPECT_EQ(media.segments[0].map->uri, "http://127.0.0.1:8080/s/abc/init.mp4");
    EXPECT_EQ(media.segments[0].map->byteRange->length, 720);
    EXPECT_TRUE(media.segments[2].discontinuity);
    // The playlist's discontinuity number belongs to its first segment, and each discontinuity tag
    // adds one from the segment after it: 3 for the first segment, 3 + 1 = 4 for the third.
    EXPECT_EQ(media.segments[0].discontinuitySequence, 3);
    EXPECT_EQ(media.segments[2].discontinuitySequence, 4);
    // A key covers only the segments that come after its tag, so the second one stays clear.
    EXPECT_FALSE(media.segments[1].encrypted);
    EXPECT_TRUE(media.segments[2].encrypted);
    // 6.006 + 5.5 + 4 = 15.506; the tolerance absorbs the rounding of the floating-point sum.
    EXPECT_NEAR(media.totalDuration, 15.506, 1e-9);
}

TEST(HLSPlaylistTest, RefusesWhatIsNotAUsablePlaylist) {
    struct Case {
        const char* name;
        std::string text;
    };
    // The overflow cases sit right at the largest signed 64-bit value, 9223372036854775807.
    // Numbering from ...806 gives the second segment ...807 and leaves no number after it. The
    // range 7@...800 ends exactly at ...807, so it is the next range, one byte long with no
    // offset, that passes the limit. Keep these figures exact when editing: a little lower and the
    // sums fit.
    const std::vector<Case> cases = {
        {"no tag", "#EXTINF:1,\na.ts\n"},
        {"html", "<html></html>"},
        {"empty", ""},
        {"segment without duration", "#EXTM3U\n#EXT-X-TARGETDURATION:1\na.ts\n"},
        {"negative duration", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:-1,\na.ts\n"},
        {"no target duration", "#EXTM3U\n#EXTINF:1,\na.ts\n"},
        {"absurd target duration", "#EXTM3U\n#EXT-X-TARGETDURATION:1e300\n"},
        {"bad byte range", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n#EXT-X-BYTERANGE:x@y\na.ts\n"},
        {"master without a usable variant", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#comment\n"},
        {"unresolvable segment", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://[::1\n"},
        // Figures of a hostile origin past the 64-bit range: no segment or next segment to number,
        // no byte to read.
        {"segment numbers past the range",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:9223372036854775806\n"
         "#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n"},
        {"byte range past the range",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n#EXT-X-BYTERANGE:2@9223372036854775807\na.ts\n"},
        {"byte range after one that ends at the range's end",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n#EXT-X-BYTERANGE:7@9223372036854775800\na.ts\n"
         "#EXTINF:1,\n#EXT-X-BYTERANGE:1\nb.ts\n"},
        {"map byte range past the range",
         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"9223372036854775807@1\"\n"
         "#EXTINF:1,\na.ts\n"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(std::holds_alternative<ParseError>(parsePlaylist(c.text, base))) << c.name;
    }
    // Too many segments: refused, not half-read.
    std::string many = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    many.reserve(kMaximumSegments * 14);
    // The inclusive bound writes one segment more than the maximum, the smallest count that has to
    // be refused.
    for (std::size_t i = 0; i <= kMaximumSegments; ++i) many += "#EXTINF:1,\na.ts\n";
    EXPECT_TRUE(std::holds_alternative<ParseError>(parsePlaylist(many, base)));
}

TEST(HLSPlaylistTest, ReadsSegmentKeys) {
    // Each key tag replaces the one before it, so the six segments show six key states in order:
    // no IV, a full IV, a short IV, another method, another key format, and none.
    const char* text =
        "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/k1.bin\"\n#EXTINF:4,\na.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/"
        "k2\",IV=0x000102030405060708090A0B0C0D0E0F\n#EXTINF:4,\nb.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k3\",IV=0X1f\n#EXTINF:4,\nc.ts\n"
        "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k4\"\n#EXTINF:4,\nd.ts\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"skd://k5\",KEYFORMAT=\"com.example.drm\"\n#EXTINF:4,\ne.ts\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\nf.ts\n";
    auto parsed = parsePlaylist(text, base);
    ASSERT_TRUE(std::holds_alternative<MediaPlaylist>(parsed)) << std::get<ParseError>(parsed).reason;
    const auto& segments = std::get<MediaPlaylist>(parsed).segments;
    ASSERT_EQ(segments.size(), 6u);
    ASSERT_TRUE(segments[0].key);
    EXPECT_EQ(segments[0].key->uri, "http://127.0.0.1:8080/s/abc/keys/k1.bin");
    EXPECT_FALSE(segments[0].key->iv) << "the media sequence number is the IV";
    ASSERT_TRUE(segments[1].key && segments[1].key->iv);
    EXPECT_EQ(*segments[1].key->iv,
              (std::array<std::uint8_t, 16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    ASSERT_TRUE(segments[2].key && segments[2].key->iv);
    // A short IV is a number padded with zeros on the left: 0X1f fills only the last of the 16
    // bytes. The capital X in the prefix is accepted too.
    EXPECT_EQ(*segments[2].key->iv, (std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1f}));
    // Both segments stay marked as encrypted although no key is given, which lets a caller tell
    // "cannot be decrypted" from "needs no decryption". The second uses AES-128, so here it is the
    // key format alone that rules it out.
    for (int i : {3, 4}) {
        EXPECT_TRUE(segments[i].encrypted) << i;
        EXPECT_FALSE(segments[i].key) << "a method or key format this player cannot decrypt: " << i;
    }
    // METHOD=NONE ends the encryption for what follows, so the earlier key must not carry over.
    EXPECT_FALSE(segments[5].encrypted);
    EXPECT_FALSE(segments[5].key);

    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
    // In order: no URI, an IV without digits, an IV of 33 digits where 16 bytes take 32, an IV
    // without its prefix, digits that are not hexadecimal, no method, and a map under a key
    // without an IV. The last is refused although the same key is fine for segments, which have a
    // sequence number to use as the IV; a map has none.
    for (const char* bad :
         {"#EXT-X-KEY:METHOD=AES-128\n", "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x\n",
          "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x0123456789abcdef0123456789abcdef0\n",
          "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=12\n", "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n",
          "#EXT-X-KEY:URI=\"k\"\n", "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"i.mp4\"\n"}) {
        // The lines around the bad tag form a valid playlist with one segment, so a refusal can
        // only come from the tag.
        EXPECT_TRUE(std::holds_alternative<ParseError>(parsePlaylist(head + bad + "#EXTINF:4,\na.ts\n", base))) << bad;
    }
}

TEST(HLSPlaylistTest, AttributeListsTakeQuotedCommasAndRefuseGarbage) {
    auto list = AttributeList::parse("A=1,B=\"x,y\",C=0x1F,D=YES,RES=640x360");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->integer("A"), 1);
    EXPECT_EQ(list->text("B"), std::string("x,y"));
    // The hexadecimal value is read back as text, prefix and case unchanged.
    EXPECT_EQ(list->text("C"), std::string("0x1F"));
    EXPECT_TRUE(list->flag("D"));
    EXPECT_EQ(list->resolution("RES"), (std::pair<int, int>{640, 360}));
    EXPECT_FALSE(list->resolution("A"));
    // In order: a quote never closed, a lowercase name, an empty name, a name without a value, an
    // empty entry between commas, and a blank where a comma should separate.
    for (const char* bad : {"A=\"open", "a=1", "=1", "A", "A=1,,B=2", "A=1 B=2"}) {
        EXPECT_FALSE(AttributeList::parse(bad)) << bad;
    }
}

TEST(HLSPlaylistTest, CorruptedPlaylistsNeverBreakTheReader) {
    const std::string master =
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"E\",URI=\"e.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=100,CODECS=\"avc1.64001e,mp4a.40.2\",AUDIO=\"a\",RESOLUTION=1x1\nv.m3u8\n";
    const std::string media =
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"10@0\"\n#EXTINF:2,\n"
        "#EXT-X-BYTERANGE:5@10\ns.m4s\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\nt.m4s\n#EXT-X-ENDLIST\n";
    const std::string keyed =
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",IV="
        "0x0123456789ABCDEF0123456789abcdef\n"
        "#EXTINF:2,\na.ts\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:2,\nb.ts\n#EXT-X-ENDLIST\n";
    // The fixed seed makes each run produce the same texts, so a failure can be repeated. Adding
    // or reordering draws changes all the texts after them.
    std::mt19937 random(20240611);
    for (const std::string& original : {master, media, keyed}) {
        for (int round = 0; round < 3000; ++round) {
            std::string text = original;
            const int edits = 1 + static_cast<int>(random() % 8);
            // Edits pile up on the same text, so later ones act on what earlier ones left.
            for (int e = 0; e < edits; ++e) {
                // The modulo needs a text that is not empty; the refill at the end of the loop
                // guarantees it for the next edit.
                const std::size_t at = random() % text.size();
                switch (random() % 4) {
                    case 0: text[at] = static_cast<char>(random() % 256); break;
                    case 1: text.erase(at, 1 + random() % 5); break;
                    case 2: text.insert(at, 1, static_cast<char>(random() % 256)); break;
                    default: text = text.substr(0, at); break;
                }
                // Erasing or cutting at position 0 can leave nothing.
                if (text.empty()) text = "#";
            }
            auto parsed = parsePlaylist(text, base);
            // A refusal or a master is an acceptable outcome here. Only a text accepted as a media
            // playlist is checked further, since its segments must then be usable.
            if (auto* m = std::get_if<MediaPlaylist>(&parsed)) {
                for (const auto& s : m->segments) {
                    // This also fails for a duration that is not a number, because comparing NaN
                    // with 0 is false.
                    EXPECT_GE(s.duration, 0);
                    EXPECT_FALSE(s.uri.empty());
                }
            }
        }
    }
}

}  // namespace
}  // namespace platform::hls
