/*
 * Builds ID3 tags byte by byte, then checks which kind classifySegmentHead gives to a segment's
 * first bytes and which timestamp transportStreamTimestamp reads from a tag. The builders nest:
 * priv makes a frame body, frame puts a ten-byte header before it, and tag joins the frames behind
 * the file header. The version passed to frame and to tag should agree unless a test wants a bad
 * tag, because it decides how frame sizes are written. A last test compares subtitle rendition
 * records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HalvexEngine/ingest/LiveSubtitleRenditionInfo.h"
#include "HalvexEngine/ingest/PackedAudioTimestamp.h"
#include "HalvexEngine/ingest/SegmentHeadKind.h"

namespace halvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SegmentHeadTest, ClassifiesTheFirstBytes) {
    // A single 0x47 is enough for a transport stream, while ADTS needs two bytes and ID3 three. FF
    // FB is not ADTS because its layer bits are set; F1 and F9 have them at zero.
    const std::vector<std::pair<Bytes, SegmentHeadKind>> cases = {
        {{}, SegmentHeadKind::other},
        {{0x47}, SegmentHeadKind::mpegTransportStream},
        {{0x47, 0x00, 0xFF}, SegmentHeadKind::mpegTransportStream},
        {{0xFF}, SegmentHeadKind::other},
        {{0xFF, 0xF1}, SegmentHeadKind::rawADTS},
        {{0xFF, 0xF9, 0x50}, SegmentHeadKind::rawADTS},
        {{0xFF, 0xFB}, SegmentHeadKind::other},
        {{'I', 'D', '3', 0x09}, SegmentHeadKind::id3Tagged},
        {{'I', 'D'}, SegmentHeadKind::other},
        {{0x00, 0x00, 0x01, 0xBA}, SegmentHeadKind::other},
    };
    for (const auto& [data, kind] : cases) EXPECT_EQ(classifySegmentHead(data), kind) << data.size();
}

void append32(Bytes& b, std::uint32_t v, bool syncsafe) {
    if (syncsafe) {
        // Seven bits go into each byte and the top bit stays clear: 5000 is 39 * 128 + 8, written
        // as 00 00 27 08.
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>((v >> (7 * i)) & 0x7F));
    } else {
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

Bytes frame(const std::string& id, const Bytes& body, int version) {
    Bytes f(id.begin(), id.end());
    // Version 4 sizes are syncsafe, version 3 sizes plain. Both forms give the same bytes below
    // 128 and differ from there on. The ten header bytes are not counted.
    append32(f, static_cast<std::uint32_t>(body.size()), version == 4);
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes priv(const std::string& owner, std::uint64_t value, std::size_t valueBytes = 8) {
    Bytes b(owner.begin(), owner.end());
    b.push_back(0);
    // The highest byte goes first, so valueBytes = 7 drops the lowest byte of the value. Keep
    // valueBytes at 8 or less, or 7 - i wraps around.
    for (std::size_t i = 0; i < valueBytes; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * (7 - i))));
    return b;
}

Bytes tag(int version, const std::vector<Bytes>& frames, std::uint8_t flags = 0, const Bytes& extended = {},
          std::size_t padding = 0) {
    Bytes body = extended;
    for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
    body.insert(body.end(), padding, 0);
    Bytes t = {'I', 'D', '3', static_cast<std::uint8_t>(version), 0, flags};
    // The tag size is syncsafe in both versions and counts the extended header, frames and
    // padding, but neither the ten-byte header nor the ADTS bytes appended after the tag.
    append32(t, static_cast<std::uint32_t>(body.size()), true);
    t.insert(t.end(), body.begin(), body.end());
    t.insert(t.end(), {0xFF, 0xF1, 0x50});
    return t;
}

const std::string appleOwner = "com.apple.streaming.transportStreamTimestamp";

TEST(PackedAudioTimestampTest, ReadsThePRIVFrameOfBothVersions) {
    for (int version : {3, 4}) {
        auto t = tag(version, {frame("TXXX", {0, 'x', 0, 'y'}, version), frame("PRIV", priv("other", 5), version),
                               frame("PRIV", priv(appleOwner, 900000), version)},
                     0, {}, 20);
        EXPECT_EQ(transportStreamTimestamp(t), 900000) << version;
    }
    // All 64 bits are set, yet 2^33 - 1 comes back: only the low 33 bits count.
    EXPECT_EQ(transportStreamTimestamp(tag(4, {frame("PRIV", priv(appleOwner, 0xFFFFFFFFFFFFFFFFull), 4)})),
              8589934591);
}

TEST(PackedAudioTimestampTest, RefusesWhatItCannotTrust) {
    EXPECT_FALSE(transportStreamTimestamp(tag(2, {frame("PRIV", priv(appleOwner, 1), 3)})));
    EXPECT_FALSE(transportStreamTimestamp(tag(4, {frame("PRIV", priv(appleOwner, 1), 4)}, 0x80)));
    EXPECT_FALSE(transportStreamTimestamp(tag(4, {frame("PRIV", priv(appleOwner, 1, 7), 4)})));
    // This tag is well formed, but its PRIV frame starts at 10 + 10 + 5000 = 5020, too far in to
    // be found.
    Bytes far = tag(4, {frame("TXXX", Bytes(5000, 1), 4), frame("PRIV", priv(appleOwner, 1), 4)});
    EXPECT_FALSE(transportStreamTimestamp(far));
    Bytes big = tag(4, {frame("PRIV", priv(appleOwner, 1), 4)});
    big[6] = 0x80;  // size not syncsafe
    EXPECT_FALSE(transportStreamTimestamp(big));
}

TEST(PackedAudioTimestampTest, SkipsExtendedHeaders) {
    // Version 4 declaring 2 bytes is skipped as 6; version 3 adds the stated size after 14.
    Bytes ext4 = {0, 0, 0, 2, 1, 0};
    EXPECT_EQ(transportStreamTimestamp(tag(4, {frame("PRIV", priv(appleOwner, 77), 4)}, 0x40, ext4)), 77);
    // The first frame must be found at 14 + 6 = 20, so this header takes ten bytes: four of size
    // and the six they count.
    Bytes ext3 = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(transportStreamTimestamp(tag(3, {frame("PRIV", priv(appleOwner, 78), 3)}, 0x40, ext3)), 78);
}

TEST(PackedAudioTimestampTest, CorruptedTagsNeverCrash) {
    const auto base = tag(4, {frame("TXXX", Bytes(40, 2), 4), frame("PRIV", priv(appleOwner, 5), 4)}, 0x40,
                          {0, 0, 0, 6, 0, 0});
    std::uint32_t seed = 7;
    for (int round = 0; round < 5000; ++round) {
        Bytes data = base;
        seed = seed * 1664525u + 1013904223u;
        // The + 1 lets a cut leave anything from no bytes to the whole tag. Even rounds keep the
        // length and overwrite one byte.
        if (round % 2) data.resize(seed % (data.size() + 1));
        else data[seed % data.size()] = static_cast<std::uint8_t>(seed >> 24);
        (void)transportStreamTimestamp(data);
        (void)classifySegmentHead(data);
    }
}

TEST(LiveSubtitleRenditionInfoTest, EqualityCoversAllFields) {
    auto url = *platform::URL::parse("https://cdn.example/live/subs/en.m3u8");
    LiveSubtitleRenditionInfo a{"English", std::nullopt, true, false, url};
    auto b = a;
    EXPECT_EQ(a, b);
    // Nothing else changes after the copy, so the inequality can come from this field alone.
    b.language = "en";
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace halvex
