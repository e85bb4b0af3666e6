// ffmpeg-made HLS: the parser reads what a real packager writes, and AES-128 segments decrypt to
// transport streams with both the explicit and the sequence-number IV.
#include <gtest/gtest.h>

#include <fstream>

#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/ingest/HLSPlaylist.h"
#include "HalvexEngine/ingest/HLSPlaylistTracker.h"
#include "HalvexEngine/ingest/SegmentHeadKind.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/disc/FixtureTools.h"
#include "tests/support/disc/HLSFixtures.h"

namespace halvex {
namespace {

using varnu::testing::readFileBytes;

std::string readText(const std::filesystem::path& path) {
    auto bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Data passes when it is a whole number of 188-byte packets that each begin with the sync byte
// 0x47. Empty data is refused first: 0 % 188 is 0 and the loop would not run, so it would
// otherwise count as a stream.
bool isTransportStream(const platform::Data& data) {
    if (data.empty() || data.size() % 188 != 0) return false;
    for (std::size_t i = 0; i < data.size(); i += 188) {
        if (data[i] != 0x47) return false;
    }
    return true;
}

// Shared body of the two AES-128 tests; explicitIV picks which IV rule is checked. The ASSERT_
// macros return from the enclosing function, so it has to return void, and a fatal failure ends
// this helper rather than the calling test.
void expectSegmentsDecrypt(const varnu::testing::HLSFixture& fixture, bool explicitIV) {
    const auto playlist = HLSPlaylist::parse(readText(fixture.playlist));
    ASSERT_TRUE(playlist.isMedia());
    const auto& media = *playlist.media();
    EXPECT_TRUE(media.isEncrypted);
    EXPECT_FALSE(media.hasUnsupportedEncryption);
    EXPECT_TRUE(media.hasEndList);
    // The loop below would pass on an empty list, and the last part reads segments[1], so the
    // count is checked fatally first.
    ASSERT_GE(media.segments.size(), 3u);
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
        const auto& segment = media.segments[i];
        ASSERT_TRUE(segment.crypt) << segment.uri;
        EXPECT_EQ(segment.crypt->keyURI, "enc.key");
        if (explicitIV) {
            // The explicit IV holds each checked byte's own index. Byte 1 would be 0 in an IV made
            // from a small sequence number, so it tells the two rules apart.
            EXPECT_EQ(segment.crypt->iv[1], 1);
            EXPECT_EQ(segment.crypt->iv[15], 15);
        } else {
            EXPECT_EQ(media.mediaSequence, 5);
            // With the media sequence at 5, segments 0, 1 and 2 must end in 5, 6 and 7. The cast
            // keeps the low byte, which is the part of the big-endian number that iv[15] holds.
            EXPECT_EQ(segment.crypt->iv[15], static_cast<std::uint8_t>(media.mediaSequence + i));
        }
        const auto cipher = readFileBytes(fixture.directory / segment.uri);
        // The ciphertext must not already look like a transport stream, or the same check on the
        // decrypted bytes would prove nothing.
        EXPECT_NE(classifySegmentHead(cipher), SegmentHeadKind::mpegTransportStream);
        const auto plain = HLSSegmentCrypt::decryptAES128CBC(cipher, fixture.key, segment.crypt->iv);
        ASSERT_TRUE(plain) << segment.uri;
        EXPECT_TRUE(isTransportStream(*plain)) << segment.uri;
        EXPECT_EQ(classifySegmentHead(*plain), SegmentHeadKind::mpegTransportStream);
    }
    // The explicit-IV and the sequence-IV of the same segment give different plaintexts.
    const auto& first = media.segments[1];
    // CBC mixes the IV into the first block alone. Changing its last byte alters byte 15 of the
    // plaintext by the same 0x5A and leaves the padding at the end intact, so decryption still
    // returns a value.
    auto other = first.crypt->iv;
    other[15] ^= 0x5A;
    const auto cipher = readFileBytes(fixture.directory / first.uri);
    auto wrong = HLSSegmentCrypt::decryptAES128CBC(cipher, fixture.key, other);
    ASSERT_TRUE(wrong);
    // Both sides are optionals, and a failed decryption on the right would also count as
    // different. The loop above has already shown that this segment decrypts with its own IV.
    EXPECT_NE(wrong, HLSSegmentCrypt::decryptAES128CBC(cipher, fixture.key, first.crypt->iv));
}

TEST(HLSFixtureTest, AES128SegmentsWithExplicitIVDecryptToTransportStream) {
    expectSegmentsDecrypt(varnu::testing::hlsAES128WithIV(), true);
}

TEST(HLSFixtureTest, AES128SegmentsWithSequenceNumberIVDecryptToTransportStream) {
    expectSegmentsDecrypt(varnu::testing::hlsAES128SequenceIV(), false);
}

TEST(HLSFixtureTest, LiveWindowJoinsAtTheEdgeAndFollowsGrowth) {
    const auto live = varnu::testing::hlsLiveWindow();
    const auto parsed = HLSPlaylist::parse(readText(live.playlist));
    ASSERT_TRUE(parsed.isMedia());
    const auto& window = *parsed.media();
    EXPECT_FALSE(window.hasEndList);
    EXPECT_FALSE(window.isEncrypted);
    ASSERT_EQ(window.segments.size(), 4u);
    EXPECT_GT(window.mediaSequence, 0);
    for (const auto& s : window.segments) {
        EXPECT_TRUE(std::filesystem::exists(live.directory / s.uri)) << s.uri;
        EXPECT_EQ(classifySegmentHead(readFileBytes(live.directory / s.uri)), SegmentHeadKind::mpegTransportStream);
    }

    // One-second segments, target 1: the threshold is 8 s but a four-segment window caps at 3.
    HLSPlaylistTracker tracker;
    // The segments come from the tail of the window: the oldest of the four is left out and the
    // last one handed out is the newest listed.
    auto joined = tracker.newSegments(window);
    EXPECT_EQ(joined.size(), 3u);
    EXPECT_EQ(joined.back().uri, window.segments.back().uri);

    // The same window again, then one that slid by one with a new segment.
    EXPECT_TRUE(tracker.newSegments(window).empty());
    auto slid = window;
    // A segment's number is mediaSequence plus its index, so the number must go up as the front
    // entry is erased, or the remaining entries would be renumbered. For a window starting at N,
    // the added entry becomes N + 4, the single number not yet handed out.
    slid.mediaSequence += 1;
    slid.segments.erase(slid.segments.begin());
    slid.segments.push_back(window.segments.front());
    slid.segments.back().uri = "next.ts";
    auto fresh = tracker.newSegments(slid);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].uri, "next.ts");
}

TEST(HLSFixtureTest, ClearVODParsesAndTruncationsFailCleanly) {
    const auto vod = varnu::testing::hlsClearVOD();
    const auto text = readText(vod.playlist);
    const auto parsed = HLSPlaylist::parse(text);
    ASSERT_TRUE(parsed.isMedia());
    double total = 0;
    for (const auto& s : parsed.media()->segments) total += s.duration;
    EXPECT_NEAR(total, 4.0, 0.2);
    // Tries the prefixes of 0, 3, 6 and so on bytes. A prefix may still parse; if it does not, the
    // error must be an HLSIngestError of kind playlistInvalid. An exception of another type is not
    // caught here and fails the test.
    for (std::size_t cut = 0; cut < text.size(); cut += 3) {
        try {
            (void)HLSPlaylist::parse(text.substr(0, cut));
        } catch (const HLSIngestError& error) {
            EXPECT_EQ(error.kind(), HLSIngestError::Kind::playlistInvalid);
        }
    }
}

TEST(HLSFixtureTest, MasterPlaylistListsTheVariantAndItsDemuxedAudio) {
    const auto fixture = varnu::testing::hlsMasterWithDemuxedAudio();
    const auto parsed = HLSPlaylist::parse(readText(fixture.playlist));
    ASSERT_TRUE(parsed.isMaster());
    const auto& master = *parsed.master();
    ASSERT_EQ(master.variants.size(), 1u);
    EXPECT_EQ(master.variants[0].uri, "out_0.m3u8");
    EXPECT_GT(master.variants[0].bandwidth, 0);
    EXPECT_EQ(master.variants[0].audioGroupID, "group_aud");
    // The group counts as demuxed because its audio rendition has a URI of its own.
    EXPECT_EQ(master.demuxedAudioGroupIDs, std::set<std::string>{"group_aud"});
    ASSERT_EQ(master.audioRenditions.size(), 1u);
    EXPECT_EQ(master.audioRenditions[0], (HLSAudioRendition{"group_aud", "out_English.m3u8", true}));
    // Both media playlists it names parse, and their segments are transport streams.
    for (const auto& uri : {master.variants[0].uri, master.audioRenditions[0].uri}) {
        const auto media = HLSPlaylist::parse(readText(fixture.directory / uri));
        ASSERT_TRUE(media.isMedia()) << uri;
        // The media playlists lie directly in the fixture directory, so their segment URIs are
        // joined to that directory.
        for (const auto& segment : media.media()->segments) {
            EXPECT_EQ(classifySegmentHead(readFileBytes(fixture.directory / segment.uri)),
                      SegmentHeadKind::mpegTransportStream);
        }
    }
}

}  // namespace
}  // namespace halvex
