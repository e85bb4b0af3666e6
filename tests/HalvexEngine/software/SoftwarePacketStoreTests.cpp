// The read-ahead's stores: packet coverage (range merging, the bound, presentation coverage from
// reordered timestamps and its invalidation), the stored-packet value through AVPacket and its
// binary property list (with a corruption loop), and the disk queue (chunking, retention, cursors,
// sticky failures, the stale-directory sweep and close).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "HalvexEngine/software/SoftwarePacketCoverage.h"
#include "HalvexEngine/software/SoftwarePacketDiskFIFO.h"
#include "HalvexEngine/software/SoftwareStoredPacket.h"
#include "tests/support/core/ByteCorruption.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {
namespace {

using Range = SoftwarePacketCoverage::Range;
using Kind = SoftwarePacketDiskFIFO::Failure::Kind;
namespace fs = std::filesystem;

// In the fourth case the bound of 2 is already reached, so 40 to 50, which touches nothing, is
// dropped and the older ranges stay. In the fifth, 10 to 40 is accepted at the same bound because
// it joins both ranges into one.
TEST(SoftwarePacketCoverageTest, MergesTouchingRangesAndKeepsItsBound) {
    struct Case {
        std::vector<Range> inserts;
        std::size_t maximum;
        std::vector<Range> expected;
    };
    const std::vector<Case> cases{
        {{{0, 10}, {20, 30}, {10, 20}}, 16, {{0, 30}}}, {{{0, 10}, {12, 20}}, 16, {{0, 10}, {12, 20}}},
        {{{0, 10}, {12, 20}, {5, 15}}, 16, {{0, 20}}},  {{{0, 10}, {20, 30}, {40, 50}}, 2, {{0, 10}, {20, 30}}},
        {{{0, 10}, {20, 30}, {10, 40}}, 2, {{0, 40}}},
    };
    for (const Case& c : cases) {
        SoftwarePacketCoverage coverage(c.maximum);
        // The cases are written as start and end, while insert takes a start and a duration.
        for (const Range& range : c.inserts) coverage.insert(range.start, range.end - range.start);
        EXPECT_EQ(coverage.ranges(), c.expected);
    }
    SoftwarePacketCoverage coverage;
    EXPECT_FALSE(coverage.insert(0, 0));
    EXPECT_FALSE(coverage.insert(AV_NOPTS_VALUE, 10));
    EXPECT_TRUE(coverage.ranges().empty());

    // Tick 90000 is left uncovered between the two inserts. At 1/90000 the time 1.0 s falls
    // exactly on it and has no covered end, while 0.5 s is tick 45000 in the first range, which
    // ends at 1.0 s. Range ends are therefore exclusive, and a one-tick hole is not bridged.
    SoftwarePacketCoverage holed;
    holed.insert(0, 90000);
    holed.insert(90001, 90000 - 1);
    EXPECT_FALSE(holed.coveredEnd(1.0, 1, 90000));
    EXPECT_EQ(holed.coveredEnd(0.5, 1, 90000), 1.0);
    EXPECT_FALSE(holed.coveredEnd(NAN, 1, 90000));
    EXPECT_FALSE(holed.coveredEnd(0.5, 0, 90000));
}

TEST(SoftwarePacketCoverageTest, VideoCoverageReleasesInPresentationOrderAndInvalidatesOnLateStamps) {
    // With a reorder depth of 2, two timestamps are held back and each further one releases the
    // smallest: 3000 releases 0, then 9000 releases 3000. Coverage runs between released
    // timestamps, so it reaches 3000 until finish releases 6000 and 9000.
    SoftwareVideoPacketCoverage video(1, 90000, 2);
    for (std::int64_t pts : {0, 6000}) EXPECT_TRUE(video.insert(pts));
    EXPECT_FALSE(video.emittedPTS());
    EXPECT_TRUE(video.insert(3000));
    EXPECT_EQ(video.emittedPTS(), 0);
    EXPECT_TRUE(video.insert(9000));
    EXPECT_EQ(video.emittedPTS(), 3000);
    EXPECT_EQ(video.coverage().ranges(), (std::vector<Range>{{0, 3000}}));
    video.finish();
    EXPECT_EQ(video.coverage().ranges(), (std::vector<Range>{{0, 9000}}));

    // Two seconds apart is a gap, not coverage.
    SoftwareVideoPacketCoverage sparse(1, 90000, 1);
    for (std::int64_t pts : {0, 180000}) sparse.insert(pts);
    sparse.finish();
    EXPECT_TRUE(sparse.coverage().ranges().empty());

    // At depth 1 the three inserts have released 0 and 3000, so 1000 arrives behind what was
    // already emitted. That invalidates the whole coverage: even 9000, which would be in order, is
    // refused until reset.
    SoftwareVideoPacketCoverage late(1, 90000, 1);
    for (std::int64_t pts : {0, 3000, 6000}) late.insert(pts);
    EXPECT_FALSE(late.insert(1000));
    EXPECT_TRUE(late.isInvalidated());
    EXPECT_EQ(late.lateTimestampCount(), 1);
    EXPECT_FALSE(late.insert(9000));
    late.reset();
    EXPECT_TRUE(late.insert(9000));

    // Reset clears a late timestamp but not bad constructor arguments: a depth of 0 or 33, a zero
    // numerator or a negative denominator leaves the object refusing inserts for good.
    for (const auto& [depth, num, den] : {std::tuple{0, 1, 90000}, {33, 1, 90000}, {2, 0, 90000}, {2, 1, -1}}) {
        SoftwareVideoPacketCoverage invalid(num, den, depth);
        EXPECT_TRUE(invalid.isInvalidated());
        invalid.reset();
        EXPECT_TRUE(invalid.isInvalidated());
        EXPECT_FALSE(invalid.insert(0));
    }
    // The flag says whether the second end must be present. When it is set, a missing second end
    // gives no result; when it is clear, the first end stands alone. With both present the
    // smaller, 5.0, wins.
    EXPECT_FALSE(combinedCoveredEnd(std::nullopt, 5.0, true));
    EXPECT_EQ(combinedCoveredEnd(7.0, std::nullopt, false), 7.0);
    EXPECT_FALSE(combinedCoveredEnd(7.0, std::nullopt, true));
    EXPECT_EQ(combinedCoveredEnd(7.0, 5.0, true), 5.0);
}

TEST(SoftwareStoredPacketTest, RoundTripsThroughAVPacketAndItsPropertyListAndRejectsCorruption) {
    AVPacket* raw = av_packet_alloc();
    ASSERT_EQ(av_new_packet(raw, 5), 0);
    std::memcpy(raw->data, "\x00\x00\x01\x65\x88", 5);
    raw->pts = 123456;
    raw->dts = 123000;
    raw->duration = 3003;
    raw->pos = 777;
    raw->stream_index = 2;
    raw->flags = AV_PKT_FLAG_KEY;
    raw->time_base = AVRational{1, 90000};
    std::uint8_t* side = av_packet_new_side_data(raw, AV_PKT_DATA_NEW_EXTRADATA, 3);
    std::memcpy(side, "abc", 3);
    // The source packet is freed on the next line, payload and side data included, so the stored
    // value has to own copies of both.
    const SoftwareStoredPacket stored = SoftwareStoredPacket::make(*raw);
    av_packet_free(&raw);
    EXPECT_TRUE(stored.isKeyframe());
    EXPECT_EQ(stored.bytes.size(), 5u);
    ASSERT_EQ(stored.sideData.size(), 1u);

    const std::vector<std::uint8_t> plist = stored.encoded();
    // This has to stop the test on a short result, since the next line reads eight bytes from the
    // start.
    ASSERT_GE(plist.size(), 8u);
    EXPECT_EQ(std::string(plist.begin(), plist.begin() + 8), "bplist00");
    EXPECT_EQ(SoftwareStoredPacket::decode(plist), stored);

    PacketHandle again = stored.makePacket();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pts, 123456);
    EXPECT_EQ(again->dts, 123000);
    EXPECT_EQ(again->stream_index, 2);
    EXPECT_EQ(again->size, 5);
    // Converting back and comparing whole values also reaches fields not checked singly above, as
    // far as the equality operator compares them.
    EXPECT_EQ(SoftwareStoredPacket::make(*again), stored);

    EXPECT_THROW(SoftwareStoredPacket::decode(std::vector<std::uint8_t>{}), SoftwareStoredPacket::DecodeError);
    // The fixed seed gives the same random sequence on each run, so a failing input can be
    // reproduced. A mutation may still decode, so a normal return is accepted; an exception other
    // than DecodeError leaves the loop and fails the test.
    std::mt19937 random(37);
    for (int i = 0; i < 3000; ++i) {
        const auto bytes = varnu::testing::corruptBytes(plist, random);
        try {
            (void)SoftwareStoredPacket::decode(bytes);
        } catch (const SoftwareStoredPacket::DecodeError&) {
        }
    }
}

class SoftwarePacketDiskFIFOTest : public ::testing::Test {
protected:
    // The process id separates concurrent runs and the test name separates tests within one
    // process, so TearDown removes only this test's tree.
    fs::path parent = fs::temp_directory_path() / ("sw-fifo-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(parent); }
    void TearDown() override { fs::remove_all(parent); }
    static std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t value) {
        return std::vector<std::uint8_t>(count, value);
    }
    static Kind failureOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const SoftwarePacketDiskFIFO::Failure& failure) {
            return failure.kind();
        }
        // ADD_FAILURE is used because FAIL returns from the function and needs a void one. The
        // value returned below is only a filler: a caller expecting closed would match it, but the
        // test has already been marked as failed.
        ADD_FAILURE() << "no failure";
        return Kind::closed;
    }
    std::size_t chunkFiles(const SoftwarePacketDiskFIFO& fifo) const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(fifo.storageDirectory())) {
            count += entry.path().extension() == ".packets";
        }
        return count;
    }
};

TEST_F(SoftwarePacketDiskFIFOTest, ChunksRecordsAndReadsThemInOrder) {
    EXPECT_EQ(failureOf([&] { SoftwarePacketDiskFIFO(7, false, parent, std::chrono::system_clock::now()); }),
              Kind::invalidChunkTarget);
    // Each record takes an eight-byte header plus its payload. Two one-byte records need 18 bytes,
    // over the target of 10, so each opens its own chunk. The five-byte record takes 13 and is
    // still stored whole, so the target is no limit on record size.
    SoftwarePacketDiskFIFO fifo(10, false, parent, std::chrono::system_clock::now());
    EXPECT_EQ((fs::status(fifo.storageDirectory()).permissions() & fs::perms::all), fs::perms::owner_all);
    EXPECT_FALSE(fifo.readNext());
    EXPECT_EQ(fifo.append(bytes(1, 1)).chunkID, 0u);
    EXPECT_EQ(fifo.append(bytes(1, 2)).chunkID, 1u);
    EXPECT_EQ(fifo.append(bytes(5, 3)).chunkID, 2u);
    EXPECT_EQ(fifo.append({}).chunkID, 3u);
    EXPECT_EQ(fifo.snapshot().diskBytes, 9 + 9 + 13 + 8);
    EXPECT_EQ(fifo.readNext(), bytes(1, 1));
    EXPECT_EQ(fifo.readNext(), bytes(1, 2));
    EXPECT_EQ(fifo.readNext(), bytes(5, 3));
    // An empty record comes back as an engaged optional holding no bytes, which keeps it distinct
    // from the nullopt that marks an empty queue.
    EXPECT_EQ(fifo.readNext(), std::vector<std::uint8_t>{});
    EXPECT_FALSE(fifo.readNext());
    // Non-retaining: what was read is gone, and numbering starts again.
    EXPECT_EQ(chunkFiles(fifo), 0u);
    EXPECT_EQ(fifo.append(bytes(2, 4)).chunkID, 0u);
    EXPECT_EQ(failureOf([&] { fifo.seek(SoftwarePacketDiskFIFO::Cursor{}); }), Kind::retentionDisabled);
    fifo.close();
    fifo.close();
    EXPECT_TRUE(fifo.snapshot().isClosed);
    EXPECT_EQ(failureOf([&] { fifo.append(bytes(1, 1)); }), Kind::closed);
}

TEST_F(SoftwarePacketDiskFIFOTest, RetainingCursorsRereadUntilResetAndCorruptionSticks) {
    // A 20-byte payload makes a 28-byte record, so two fit in a 64-byte chunk and the ten records
    // spread over chunks 0 to 4.
    SoftwarePacketDiskFIFO fifo(64, true, parent, std::chrono::system_clock::now());
    std::vector<SoftwarePacketDiskFIFO::Cursor> cursors;
    for (std::uint8_t i = 0; i < 10; ++i) cursors.push_back(fifo.append(bytes(20, i)));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(fifo.readNext());
    EXPECT_FALSE(fifo.readNext());
    fifo.seek(cursors[0]);
    // The record count covers what lies ahead of the reader, so seeking back to the first cursor
    // raises it from zero to 10 again.
    EXPECT_EQ(fifo.snapshot().recordCount, 10);
    EXPECT_EQ(fifo.readNext(), bytes(20, 0));
    fifo.seek(cursors[6]);
    EXPECT_EQ(fifo.snapshot().recordCount, 10 - cursors[6].recordIndex);
    EXPECT_EQ(fifo.readNext(), bytes(20, 6));
    fifo.trimConsumed(-1);
    // The reader stands past record 6, in chunk 3, so trimming must have dropped at least chunk 0.
    // An absent oldest chunk becomes 0 and fails the check.
    EXPECT_GE(fifo.snapshot().oldestChunkID.value_or(0), 1u);

    fifo.reset();
    // Reset invalidates cursors handed out earlier, even though chunk numbering restarts at 0.
    EXPECT_EQ(failureOf([&] { fifo.seek(cursors[6]); }), Kind::invalidCursor);

    // A header that claims more than the chunk holds.
    fifo.append(bytes(4, 9));
    const fs::path chunk = fifo.storageDirectory() / "0.packets";
    {
        // Opening for both input and output overwrites the header without truncating the chunk.
        // The enclosing block closes the stream, so the bytes reach the file before the read.
        std::fstream file(chunk, std::ios::in | std::ios::out | std::ios::binary);
        const char huge[8] = {0, 0, 0, 0, 0x7f, 0, 0, 0};
        file.write(huge, 8);
    }
    EXPECT_EQ(failureOf([&] { fifo.readNext(); }), Kind::corruptRecord);
    // The failure is sticky: append, which never touches the damaged record, reports the same kind
    // until reset clears it.
    EXPECT_EQ(failureOf([&] { fifo.append(bytes(1, 1)); }), Kind::corruptRecord);
    EXPECT_TRUE(fifo.snapshot().hasFailure);
    fifo.reset();
    fifo.append(bytes(3, 5));
    EXPECT_EQ(fifo.readNext(), bytes(3, 5));
}

TEST_F(SoftwarePacketDiskFIFOTest, SweepsDayOldUnlockedDirectoriesOnly) {
    const auto now = std::chrono::system_clock::now();
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(30);
    const std::string uuidA = "halvex-software-packets-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const std::string uuidB = "halvex-software-packets-1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    const std::string notUUID = "halvex-software-packets-something";
    for (const auto& name : {uuidA, uuidB, notUUID}) {
        fs::create_directories(parent / name);
        std::ofstream(parent / name / "session.lock") << "";
        // The time is set last because creating the lock file inside the directory would refresh
        // its modification time and make it look new.
        fs::last_write_time(parent / name, old);
    }
    // A flock belongs to the open file description, so this descriptor conflicts with one the
    // sweep opens itself, even within one process. It must stay open until the sweep returns.
    const int held = ::open((parent / uuidB / "session.lock").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto result = SoftwarePacketDiskFIFO::sweepStaleDirectories(parent, "", now);
    ::close(held);
    EXPECT_FALSE(fs::exists(parent / uuidA));
    EXPECT_TRUE(fs::exists(parent / uuidB));
    EXPECT_TRUE(fs::exists(parent / notUUID));
    EXPECT_EQ(result.removedCount, 1);
    // Directories passed over, whether locked or without a UUID in the name, do not count as
    // failures.
    EXPECT_EQ(result.failureCount, 0);
}

}  // namespace
}  // namespace halvex
