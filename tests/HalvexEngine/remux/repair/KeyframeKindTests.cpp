// What a keyframe opens with and what the encoder says of its GOPs, read from the first picture of
// ffmpeg-made x264 and x265 streams (Annex B, as ffmpeg's raw muxers write them, and the same
// picture length-prefixed as MP4 and Matroska carry it), then from that picture cut and scrambled.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "HalvexEngine/remux/repair/KeyframeKind.h"
#include "HalvexEngine/remux/repair/NALUnitWalker.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace keyframe_kind_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using varnu::testing::MediaFixtures;

struct Encoding {
    const char* name;
    bool hevc;
    std::vector<std::string> settings;  // the encoder's arguments
    EncoderGOPStatement statement;
};

const Encoding kEncodings[] = {
    {"x264-closed", false, {"-c:v", "libx264", "-x264-params", "open-gop=0"}, EncoderGOPStatement::closed},
    {"x264-open", false, {"-c:v", "libx264", "-x264-params", "open-gop=1"}, EncoderGOPStatement::open},
    {"x264-intra-refresh", false, {"-c:v", "libx264", "-x264-params", "intra-refresh=1"}, EncoderGOPStatement::open},
    // Without B-frames x264 leaves its GOP setting out of the message.
    {"x264-no-bframes", false, {"-c:v", "libx264", "-bf", "0"}, EncoderGOPStatement::unstated},
    // A stream whose SEI units were taken out (as some remuxers do) says nothing.
    {"x264-no-sei",
     false,
     {"-c:v", "libx264", "-x264-params", "open-gop=0", "-bsf:v", "filter_units=remove_types=6"},
     EncoderGOPStatement::unstated},
    {"x265-closed",
     true,
     {"-c:v", "libx265", "-x265-params", "log-level=error:open-gop=0"},
     EncoderGOPStatement::closed},
    {"x265-open", true, {"-c:v", "libx265", "-x265-params", "log-level=error:open-gop=1"}, EncoderGOPStatement::open},
};

// The first picture of a 1-picture raw stream: the whole file, Annex B.
Bytes firstPicture(const Encoding& encoding) {
    std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.04"};
    arguments.insert(arguments.end(), encoding.settings.begin(), encoding.settings.end());
    arguments.insert(arguments.end(), {"-frames:v", "1", "-f", encoding.hevc ? "hevc" : "h264"});
    const auto path = MediaFixtures::make(std::string("keyframe-kind-") + encoding.name + ".raw", arguments);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same units with 4-byte big-endian lengths in front, as MP4 and Matroska carry them.
Bytes lengthPrefixed(const Bytes& annexB) {
    Bytes out;
    walkNALUnits(annexB, VideoNALFraming::annexB(), [&](std::span<const std::uint8_t> unit) {
        const auto size = static_cast<std::uint32_t>(unit.size());
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
        out.insert(out.end(), unit.begin(), unit.end());
        return true;
    });
    return out;
}

TEST(KeyframeKind, TheEncodersStatementAndTheFirstPictureIDRInEitherFraming) {
    for (const Encoding& encoding : kEncodings) {
        SCOPED_TRACE(encoding.name);
        const Bytes annexB = firstPicture(encoding);
        ASSERT_GT(annexB.size(), 100u);
        const Bytes prefixed = lengthPrefixed(annexB);
        for (const auto& [bytes, framing] :
             {std::pair{annexB, VideoNALFraming::annexB()}, std::pair{prefixed, VideoNALFraming::lengthPrefixed(4)}}) {
            EXPECT_EQ(encoderGOPStatement(bytes, framing, encoding.hevc), encoding.statement);
            EXPECT_EQ(keyframeKind(bytes, framing, encoding.hevc), KeyframeKind::idr);
        }
        // The other codec's NAL headers find no settings where this codec wrote them.
        EXPECT_EQ(encoderGOPStatement(annexB, VideoNALFraming::annexB(), !encoding.hevc),
                  EncoderGOPStatement::unstated);
    }
}

// Hand-made SEI units: the message's place among others, its size and type bytes, its text.
TEST(KeyframeKind, SettingsMessagesMadeByHand) {
    const auto unit = [](const std::string& text, Bytes before = {}) {
        Bytes payload(16, 0x11);  // the UUID
        payload.insert(payload.end(), text.begin(), text.end());
        payload.push_back(0);
        Bytes sei{0, 0, 1, 0x06};
        sei.insert(sei.end(), before.begin(), before.end());
        sei.push_back(5);
        std::size_t size = payload.size();
        for (; size >= 255; size -= 255) sei.push_back(0xFF);
        sei.push_back(static_cast<std::uint8_t>(size));
        sei.insert(sei.end(), payload.begin(), payload.end());
        sei.push_back(0x80);
        return sei;
    };
    const std::string closed = "x264 - core 164 - options: bframes=3 open_gop=0 intra_refresh=0";
    struct Case {
        const char* name;
        Bytes bytes;
        EncoderGOPStatement statement;
    };
    const Case cases[] = {
        {"closed", unit(closed), EncoderGOPStatement::closed},
        {"after another message", unit(closed, {4, 3, 0xB5, 0, 0x31}), EncoderGOPStatement::closed},
        {"a message over 255 bytes", unit(closed + std::string(300, ' ')), EncoderGOPStatement::closed},
        {"open", unit("x264 - core 164 - options: open_gop=1 intra_refresh=0"), EncoderGOPStatement::open},
        {"half the words", unit("x264 - core 164 - options: open_gop=0"), EncoderGOPStatement::unstated},
        {"a word inside another", unit("x264 - core 164 - options: xopen_gop=0 intra_refresh=0"),
         EncoderGOPStatement::unstated},
        {"another encoder", unit("lavc - options: open_gop=0 intra_refresh=0"), EncoderGOPStatement::unstated},
        {"a size past the unit", Bytes{0, 0, 1, 0x06, 5, 0xFF, 0xFF, 0x20, 'x'}, EncoderGOPStatement::unstated},
        {"a slice before it",
         [&] {
             Bytes bytes{0, 0, 1, 0x65, 0x88, 0x80};
             const Bytes sei = unit(closed);
             bytes.insert(bytes.end(), sei.begin(), sei.end());
             return bytes;
         }(),
         EncoderGOPStatement::unstated},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(encoderGOPStatement(each.bytes, VideoNALFraming::annexB(), false), each.statement);
    }
}

// Cut anywhere and scrambled anywhere, a picture gives some answer and reads nothing outside it.
TEST(KeyframeKind, CutAndScrambledPicturesAreReadWithinTheirBytes) {
    std::mt19937 random(64);
    for (const Encoding& encoding : kEncodings) {
        SCOPED_TRACE(encoding.name);
        const Bytes annexB = firstPicture(encoding);
        const Bytes prefixed = lengthPrefixed(annexB);
        for (const auto& [whole, framing] :
             {std::pair{annexB, VideoNALFraming::annexB()}, std::pair{prefixed, VideoNALFraming::lengthPrefixed(4)}}) {
            for (std::size_t size = 0; size < std::min<std::size_t>(whole.size(), 1200); size += 7) {
                const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
                (void)encoderGOPStatement(cut, framing, encoding.hevc);
                (void)keyframeKind(cut, framing, encoding.hevc);
            }
            for (int round = 0; round < 300; ++round) {
                Bytes scrambled = whole;
                for (int flips = 0; flips < 4; ++flips)
                    scrambled[random() % std::min<std::size_t>(scrambled.size(), 900)] ^= static_cast<std::uint8_t>(
                        1 + random() % 255);
                (void)encoderGOPStatement(scrambled, framing, encoding.hevc);
                (void)keyframeKind(scrambled, framing, encoding.hevc);
            }
        }
    }
}

}  // namespace
}  // namespace keyframe_kind_tests
}  // namespace halvex
