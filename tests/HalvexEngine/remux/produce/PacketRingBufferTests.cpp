// The packet ring buffer of the live rewind window, on a real scratch directory: the window keeps
// the stretch behind the newest packet from the newest keyframe already outside it (a keyframe
// exactly at the cutoff counts), sequence numbers stay valid while their packet is kept and name
// nothing once it left, one file per kept packet and none for evicted ones, scrub stills within the
// keyframe lead, a close that empties the ring and deletes its directory once, and readers that race
// the appends never see another packet's bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "HalvexEngine/remux/produce/PacketRingBuffer.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"

namespace halvex {
namespace {

using varnu::testing::eventually;
using varnu::testing::ScratchDirectory;

// A payload that names its packet.
std::vector<std::uint8_t> payload(std::int64_t n, std::size_t size = 16) {
    std::vector<std::uint8_t> bytes(size, static_cast<std::uint8_t>(n));
    std::memcpy(bytes.data(), &n, sizeof n);
    return bytes;
}

std::int64_t packetNumber(const PacketRingBuffer::Packet& packet) {
    std::int64_t n = 0;
    std::memcpy(&n, packet.bytes.data(), sizeof n);
    return n;
}

std::size_t filesIn(const std::filesystem::path& directory) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++n;
    return n;
}

class PacketRingBufferTest : public ::testing::Test {
protected:
    ScratchDirectory scratch{"packet-ring"};
    std::filesystem::path directory = scratch.path() / "dvr";
    std::int64_t appended = 0;

    void SetUp() override { std::filesystem::create_directories(directory); }

    // Video every 0.5 s from `from` to `to` (inclusive), a keyframe every 2 s.
    void appendVideo(PacketRingBuffer& ring, double from, double to) {
        for (double t = from; t <= to + 1e-9; t += 0.5) {
            ring.append(payload(appended++), std::fmod(t, 2.0) == 0.0, true, t);
        }
    }
    std::optional<double> firstKeptPts(PacketRingBuffer& ring) {
        auto first = ring.packet(ring.firstSequence());
        return first ? std::optional<double>(first->pts) : std::nullopt;
    }
};

TEST_F(PacketRingBufferTest, TheWindowStartsAtTheNewestKeyframeAlreadyOutsideIt) {
    PacketRingBuffer ring(directory, 60);
    appendVideo(ring, 0, 99.5);
    EXPECT_EQ(firstKeptPts(ring), 38.0);  // cutoff 39.5: the newest keyframe at or before it
    EXPECT_TRUE(ring.packet(ring.firstSequence())->isKeyframe);
    EXPECT_EQ(ring.firstSequence(), 76);
    ring.append(payload(appended++), true, true, 100);
    EXPECT_EQ(firstKeptPts(ring), 40.0);  // cutoff 40: a keyframe exactly at it counts
    // Every kept packet has its file and no evicted one does.
    EXPECT_EQ(static_cast<std::int64_t>(filesIn(directory)), ring.count());
    EXPECT_EQ(ring.count(), 121);
}

TEST_F(PacketRingBufferTest, AStretchWithoutAnOldKeyframeIsKeptWhole) {
    PacketRingBuffer ring(directory, 10);
    ring.append(payload(0), true, true, 0);
    for (int i = 1; i <= 100; ++i) ring.append(payload(i), false, true, i);  // 100 s without a keyframe
    ring.append(payload(101), false, false, 100.5);                          // audio
    EXPECT_EQ(ring.firstSequence(), 0);
    EXPECT_EQ(ring.count(), 102);
    ring.append(payload(102), true, true, 101);  // a keyframe inside the window evicts nothing yet
    EXPECT_EQ(ring.firstSequence(), 0);
    ring.append(payload(103), false, true, 111);  // cutoff 101: now that keyframe starts the window
    EXPECT_EQ(ring.firstSequence(), 102);
    EXPECT_EQ(ring.count(), 2);
    EXPECT_EQ(filesIn(directory), 2u);
}

TEST_F(PacketRingBufferTest, SequenceNumbersNameTheirPacketWhileItIsKept) {
    PacketRingBuffer ring(directory, 4);
    appendVideo(ring, 0, 20);  // 41 packets, sequences 0 ... 40
    const auto newest = ring.packet(40);
    ASSERT_TRUE(newest);
    EXPECT_EQ(packetNumber(*newest), 40);
    EXPECT_EQ(newest->pts, 20.0);
    EXPECT_EQ(newest->bytes.copy(), payload(40));
    EXPECT_FALSE(ring.packet(41));
    EXPECT_FALSE(ring.packet(ring.firstSequence() - 1));  // left the window
    EXPECT_FALSE(ring.packet(-1));
    for (std::int64_t s = ring.firstSequence(); s <= 40; ++s) EXPECT_EQ(packetNumber(*ring.packet(s)), s);
    // A file that vanished reads as missing.
    std::filesystem::remove(directory / "pkt-40.bin");
    EXPECT_FALSE(ring.packet(40));
}

TEST_F(PacketRingBufferTest, KeyframeLookupsFindTheNewestAtOrBeforeAndTheOldest) {
    PacketRingBuffer ring(directory, 60);
    appendVideo(ring, 10, 20);
    EXPECT_FALSE(ring.keyframe(9.9));  // before the oldest keyframe
    EXPECT_EQ(ring.oldestKeyframe(), 0);
    EXPECT_EQ(ring.packet(*ring.oldestKeyframe())->pts, 10.0);
    EXPECT_EQ(ring.packet(*ring.keyframe(13.9))->pts, 12.0);
    EXPECT_EQ(ring.packet(*ring.keyframe(14))->pts, 14.0);
    EXPECT_EQ(ring.packet(*ring.keyframe(1000))->pts, 20.0);

    PacketRingBuffer empty(scratch.path(), 60);
    EXPECT_FALSE(empty.oldestKeyframe());
    EXPECT_FALSE(empty.keyframe(0));
}

TEST_F(PacketRingBufferTest, AScrubStillReadsFromItsKeyframeThroughTheVideoAfterItsTime) {
    PacketRingBuffer ring(directory, 600);
    // Video every second with a keyframe at 0 and 40, audio between.
    for (int t = 0; t <= 60; ++t) {
        ring.append(payload(appended++), t == 0 || t == 40, true, t);
        ring.append(payload(appended++), false, false, t + 0.5);
    }
    struct Case {
        std::string name;
        int maxPackets;
        double around;
        std::vector<double> pts;  // nothing when empty
    };
    const std::vector<Case> cases{
        {"3 s after its keyframe: the keyframe through four video packets past the time",
         900,
         43,
         {40, 41, 42, 43, 44, 45, 46, 47}},
        {"15 s after its keyframe: too long a decode run", 900, 55, {}},
        {"12 s after: just within the lead",
         900,
         52,
         {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56}},
        {"a run longer than allowed", 10, 43, {}},
        {"before every keyframe", 900, -1, {}},
        {"past the newest packet, 20.7 s after its keyframe", 900, 60.7, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packets = ring.videoPackets(c.maxPackets, 4, c.around, 12);
        if (c.pts.empty()) {
            EXPECT_FALSE(packets);
            continue;
        }
        ASSERT_TRUE(packets);
        std::vector<double> pts;
        for (const auto& packet : *packets) {
            EXPECT_TRUE(packet.isVideo);
            pts.push_back(packet.pts);
        }
        EXPECT_EQ(pts, c.pts);
        EXPECT_TRUE(packets->front().isKeyframe);
    }
    // The time lies past the newest packet and the copy reached the end of the ring: the run ends
    // at the last video packet.
    const auto tail = ring.videoPackets(900, 4, 60.7, 30);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->front().pts, 40.0);
    EXPECT_EQ(tail->back().pts, 60.0);
    EXPECT_EQ(tail->size(), 21u);
    // A keyframe whose file is gone: no still that would start without it.
    std::filesystem::remove(directory / ("pkt-" + std::to_string(80) + ".bin"));  // the keyframe at 40
    EXPECT_FALSE(ring.videoPackets(900, 4, 43, 12));
}

TEST_F(PacketRingBufferTest, CloseEmptiesTheRingAndDeletesItsDirectoryOnce) {
    PacketRingBuffer ring(directory, 60);
    appendVideo(ring, 0, 10);
    ring.close();
    EXPECT_EQ(ring.count(), 0);
    EXPECT_FALSE(ring.packet(0));
    EXPECT_FALSE(ring.oldestKeyframe());
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(directory); }));
    std::filesystem::create_directories(directory);
    ring.close();
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return std::filesystem::exists(directory); },
                                               std::chrono::milliseconds(100)));
}

TEST_F(PacketRingBufferTest, AFailedWriteLeavesTheRingAsItWas) {
    PacketRingBuffer ring(directory, 60);
    appendVideo(ring, 0, 2);
    std::filesystem::remove_all(directory);
    EXPECT_THROW(ring.append(payload(99), true, true, 3), std::system_error);
    EXPECT_EQ(ring.count(), 5);
    EXPECT_EQ(ring.keyframe(3), 4);  // the keyframe that failed was never indexed
}

TEST_F(PacketRingBufferTest, ReadersRacingTheAppendsReadOnlyTheirOwnPackets) {
    PacketRingBuffer ring(directory, 2);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> mismatches{0};
    std::thread reader([&] {
        while (!done) {
            const auto first = ring.firstSequence();
            for (std::int64_t s = first; s < first + ring.count(); ++s) {
                if (auto packet = ring.packet(s)) {
                    ++reads;
                    if (packetNumber(*packet) != s) ++mismatches;
                }
            }
            if (auto still = ring.videoPackets(900, 4, 1e9, 1e9)) {
                if (!still->front().isKeyframe) ++mismatches;
            }
        }
    });
    for (int i = 0; i < 3000; ++i) ring.append(payload(i, 64), i % 10 == 0, true, i * 0.04);
    done = true;
    reader.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(static_cast<std::int64_t>(filesIn(directory)), ring.count());
}

}  // namespace
}  // namespace halvex
