// The Atmos scan on ffmpeg-made E-AC-3 and the same frames with the JOC flag built in from the
// bitstream syntax: confirmation, each budget, the stream checks, and a corruption loop over the
// bitstream reader.
#include <gtest/gtest.h>

#include <random>

#include "HalvexEngine/decode/AtmosConfirmation.h"
#include "HalvexEngine/decode/EAC3JOCSignal.h"
#include "tests/HalvexEngine/decode/VideoDecodeTestSupport.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {
namespace atmos_confirmation_tests {
namespace {

using testing::openFile;
using varnu::testing::MediaFixtures;

TEST(EAC3JOCSignal, ReadsTheExtensionFlagOfEveryFrame) {
    for (auto [file, joc] : {std::pair{testing::eac3Plain(), false}, std::pair{testing::eac3WithJOC(), true}}) {
        auto demuxer = openFile(file);
        const auto packets = testing::packetsOf(*demuxer, 0);
        ASSERT_GE(packets.size(), 30u);
        for (const auto& packet : packets) {
            const auto frame = EAC3JOCSignal::parseFrame(packet->data, static_cast<std::size_t>(packet->size));
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->frameType, 0);
            EXPECT_EQ(frame->frameSize, static_cast<std::size_t>(packet->size));
            EXPECT_EQ(frame->extensionTypeA, joc);
            EXPECT_EQ(frame->complexityIndexTypeA, joc ? std::optional<int>(16) : std::nullopt);
            EXPECT_EQ(EAC3JOCSignal::packetSignalsJOC(packet->data, static_cast<std::size_t>(packet->size)), joc);
        }
    }
}

TEST(ConfirmEAC3JOC, ConfirmsOnlyTheJOCStream) {
    auto plain = openFile(testing::eac3Plain());
    const auto unconfirmed = confirmEAC3JOC(*plain, 0, 64, 8 * 1024 * 1024, 2.0);
    EXPECT_EQ(unconfirmed.outcome, JOCScanOutcome::decoded);
    EXPECT_FALSE(unconfirmed.confirmsAtmos());
    EXPECT_NE(unconfirmed.lastProfile, std::optional<std::int32_t>(30));
    EXPECT_EQ(unconfirmed.packetsFed, 32);  // the whole second of frames, none with JOC

    auto joc = openFile(testing::eac3WithJOC());
    const auto confirmed = confirmEAC3JOC(*joc, 0, 64, 8 * 1024 * 1024, 2.0);
    EXPECT_EQ(confirmed.outcome, JOCScanOutcome::decoded);
    EXPECT_TRUE(confirmed.confirmsAtmos());
    EXPECT_EQ(confirmed.packetsFed, 1);  // the first decoded frame settles it
}

TEST(ConfirmEAC3JOC, StopsAtEachBudgetAndChecksTheStream) {
    const auto video = MediaFixtures::mp4MoovAtStart();      // H.264 + AAC
    const auto multi = MediaFixtures::matroskaMultiTrack();  // AAC, AC-3, MP3
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::int32_t index;
        std::int64_t packets;
        std::int64_t bytes;
        double seconds;
        JOCScanOutcome outcome;
    };
    const Case cases[] = {
        {"out of range", testing::eac3Plain(), 5, 64, 1 << 23, 2.0, JOCScanOutcome::streamMissing},
        {"negative", testing::eac3Plain(), -1, 64, 1 << 23, 2.0, JOCScanOutcome::streamMissing},
        {"video", video, 0, 64, 1 << 23, 2.0, JOCScanOutcome::streamMissing},
        {"ac-3", multi, 2, 64, 1 << 23, 2.0, JOCScanOutcome::notEAC3},
        {"no packets", testing::eac3Plain(), 0, 0, 1 << 23, 2.0, JOCScanOutcome::packetBudgetSpent},
        {"no time", testing::eac3Plain(), 0, 64, 1 << 23, 0.0, JOCScanOutcome::timeBudgetSpent},
        {"first packet too big", testing::eac3Plain(), 0, 64, 100, 2.0, JOCScanOutcome::byteBudgetSpent},
    };
    for (const auto& c : cases) {
        auto demuxer = openFile(c.file);
        const auto result = confirmEAC3JOC(*demuxer, c.index, c.packets, c.bytes, c.seconds);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.packetsFed, 0) << c.name;
        EXPECT_EQ(result.bytesFed, 0) << c.name;
        EXPECT_FALSE(result.lastProfile) << c.name;
    }
}

TEST(EAC3JOCSignal, SurvivesTruncatedAndCorruptedFrames) {
    auto demuxer = openFile(testing::eac3WithJOC());
    const auto packets = testing::packetsOf(*demuxer, 0);
    std::mt19937 random(171);
    for (int round = 0; round < 20000; ++round) {
        auto bytes = testing::bytesOf(*packets[static_cast<std::size_t>(round) % packets.size()]);
        bytes = round < 200 ? std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + round % 40)
                            : varnu::testing::corruptBytes(std::move(bytes), random);
        if (auto frame = EAC3JOCSignal::parseFrame(bytes.data(), bytes.size())) {
            EXPECT_GE(frame->frameSize, 2u);
        }
        EAC3JOCSignal::packetSignalsJOC(bytes.data(), bytes.size());
    }
}

// A packet of a plain frame and a JOC frame, cut at every length: the scan reads only the packet's
// bytes. Each cut is a buffer of exactly its length (a read past it is caught under
// AddressSanitizer), and once more the cut of the whole buffer, whose bytes past the cut hold the
// JOC frame: a scan that stepped over the end of a cut frame would find that flag.
TEST(EAC3JOCSignal, APacketCutAtEveryLengthIsReadOnlyWithinItself) {
    auto plain = openFile(testing::eac3Plain());
    auto joc = openFile(testing::eac3WithJOC());
    const auto first = testing::bytesOf(*testing::packetsOf(*plain, 0).at(3));
    const auto second = testing::bytesOf(*testing::packetsOf(*joc, 0).at(3));
    std::vector<std::uint8_t> packet = first;
    packet.insert(packet.end(), second.begin(), second.end());
    for (std::size_t length = 0; length <= packet.size(); ++length) {
        const std::vector<std::uint8_t> cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(length));
        const auto alone = EAC3JOCSignal::packetSignalsJOC(cut.data(), cut.size());
        const auto within = EAC3JOCSignal::packetSignalsJOC(packet.data(), length);
        EXPECT_EQ(alone, within) << length;
        // The first frame's head is whole from a few bytes on; the JOC frame counts only once the
        // first frame is.
        if (length < first.size()) {
            EXPECT_NE(within, std::optional<bool>(true)) << length;
        } else if (length >= first.size() + 12) {
            EXPECT_EQ(within, std::optional<bool>(true)) << length;
        }
        if (const auto frame = EAC3JOCSignal::parseFrame(cut.data(), cut.size())) {
            EXPECT_EQ(frame->frameSize, first.size()) << length;
        }
    }
}

}  // namespace
}  // namespace atmos_confirmation_tests
}  // namespace halvex
