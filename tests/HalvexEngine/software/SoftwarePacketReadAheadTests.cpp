// The read-ahead over a scripted packet source: budgets from the segment option and free space,
// packets read back in order to the end, a producer failure reaching the consumer once the buffer
// is empty, cache seeks that hit (restarting at the keyframe before the last one at or before the
// target) and misses (emptying the buffer and holding the producer until the landing), and close.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "HalvexEngine/software/SoftwarePacketReadAhead.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"

namespace halvex {
namespace {

using ReadAhead = SoftwarePacketReadAhead;
namespace fs = std::filesystem;

TEST(SoftwarePacketReadAheadTest, BudgetsFollowTheSegmentsAndTheFreeSpace) {
    constexpr std::int64_t gib = 1073741824;
    EXPECT_EQ(ReadAhead::budgets(std::nullopt, std::nullopt).forwardSeconds, 40);
    EXPECT_EQ(ReadAhead::budgets(1, std::nullopt).forwardSeconds, 16);
    EXPECT_EQ(ReadAhead::budgets(5000, std::nullopt).forwardSeconds, 10800);
    EXPECT_EQ(ReadAhead::budgets(10, 200 * gib).byteBudget, 2 * gib);
    EXPECT_EQ(ReadAhead::budgets(10, 200 * gib).chunkTarget, 4194304);
    EXPECT_EQ(ReadAhead::budgets(151, 200 * gib).byteBudget, 50 * gib);
    EXPECT_EQ(ReadAhead::budgets(151, std::nullopt).byteBudget, 2 * gib);
    EXPECT_EQ(ReadAhead::budgets(10, 3).byteBudget, 0);
}

// One video packet a second (time base 1/1000), a keyframe every 10 s, `seconds` of them.
// Like the host's demuxer, a read checks the keep-running predicate under the lock a repositioning
// takes and is refused once it is false: the seek's new position moves the producer's window, so
// the producer may be reading again while the host repositions, and a read of the superseded epoch
// that went ahead would take the first packet of the new position and then be dropped.
class ScriptedSource {
public:
    struct Refused {};
    explicit ScriptedSource(int seconds) : seconds_(seconds) {}
    std::optional<SoftwareStoredPacket> operator()(const std::function<bool()>& keepRunning) {
        std::lock_guard guard(lock_);
        if (keepRunning && !keepRunning()) throw Refused{};
        const int k = next_++;
        if (failAt_ && k == *failAt_) throw std::runtime_error("origin went away");
        if (k >= seconds_) return std::nullopt;
        SoftwareStoredPacket packet;
        packet.pts = packet.dts = k * 1000;
        packet.duration = 1000;
        packet.streamIndex = 0;
        packet.flags = k % 10 == 0 ? 1 : 0;
        packet.timeBaseNumerator = 1;
        packet.timeBaseDenominator = 1000;
        packet.bytes.assign(100, static_cast<std::uint8_t>(k));
        return packet;
    }
    void restartAt(int k) {
        std::lock_guard guard(lock_);
        next_ = k;
    }
    std::optional<int> failAt_;

private:
    std::mutex lock_;
    int next_ = 0;
    int seconds_;
};

class ReadAheadTest : public ::testing::Test {
protected:
    fs::path directory = fs::temp_directory_path() / ("sw-readahead-" + std::to_string(::getpid()));
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>(40);
    void SetUp() override { fs::create_directories(directory); }
    void TearDown() override { fs::remove_all(directory); }
    std::unique_ptr<ReadAhead> make(double forwardSeconds = 1000) {
        ReadAhead::Budgets budgets{forwardSeconds, 1 << 30, 4096};
        auto scripted = source;
        return std::make_unique<ReadAhead>(
            budgets, ReadAhead::Stream{0, 1, 1000}, std::nullopt, 0.0, std::nullopt,
            [scripted](const std::function<bool()>& keepRunning) { return (*scripted)(keepRunning); }, directory);
    }
    static std::int64_t second(const std::optional<SoftwareStoredPacket>& packet) {
        return packet ? packet->pts / 1000 : -1;
    }
};

TEST_F(ReadAheadTest, ReadsInOrderToTheEndAndHitsTheKeyframeBeforeTheTarget) {
    auto readAhead = make();
    readAhead->start();
    // The consumer hook runs before each buffered packet is taken, not for the end.
    int hooked = 0;
    readAhead->setBeforeConsumerOperation([&] { ++hooked; });
    for (int k = 0; k < 40; ++k) ASSERT_EQ(second(readAhead->read({})), k);
    EXPECT_FALSE(readAhead->read({}));
    EXPECT_EQ(hooked, 40);
    readAhead->setBeforeConsumerOperation({});
    ASSERT_TRUE(varnu::testing::eventually([&] { return readAhead->snapshot().ended; }));

    // Keyframes at 0, 10, 20, 30: a target of 25 restarts at 10 (the one before the last), 12 at 0.
    for (const auto& [target, expected] : {std::pair{25.0, 10}, std::pair{12.0, 0}, std::pair{5.0, 0}}) {
        const std::uint64_t generation = readAhead->beginSeek(target);
        EXPECT_TRUE(readAhead->seekInCache(generation, target));
        readAhead->finishSeek(generation, target);
        EXPECT_EQ(second(readAhead->read({})), expected) << target;
    }
    EXPECT_EQ(readAhead->snapshot().cacheSeekHits, 3u);
    EXPECT_EQ(readAhead->snapshot().cacheSeekMisses, 0u);
}

TEST_F(ReadAheadTest, AMissEmptiesTheBufferAndHoldsTheProducerUntilTheLanding) {
    auto readAhead = make(5);  // a five-second window: the producer waits ahead of the reader
    readAhead->start();
    ASSERT_EQ(second(readAhead->read({})), 0);
    // The producer stops once five seconds in front of the position are buffered (packets 0 to 4;
    // the read took 0) and waits there.
    ASSERT_TRUE(varnu::testing::eventually([&] { return readAhead->snapshot().count == 4; }));
    const std::uint64_t generation = readAhead->beginSeek(35);
    EXPECT_FALSE(readAhead->seekInCache(generation, 35));
    const auto afterMiss = readAhead->snapshot();
    EXPECT_EQ(afterMiss.count, 0);
    EXPECT_FALSE(afterMiss.coveredUntilSeconds);
    EXPECT_EQ(afterMiss.cacheSeekMisses, 1u);
    // The host repositions its source, then lands.
    source->restartAt(30);
    readAhead->finishSeek(generation, 35);
    EXPECT_EQ(second(readAhead->read({})), 30);
    EXPECT_EQ(second(readAhead->read({})), 31);
}

TEST_F(ReadAheadTest, AFailureReachesTheConsumerOnceTheBufferIsEmptyAndCloseEndsReads) {
    source->failAt_ = 3;
    auto readAhead = make();
    readAhead->start();
    for (int k = 0; k < 3; ++k) ASSERT_EQ(second(readAhead->read({})), k);
    EXPECT_THROW(readAhead->read({}), std::runtime_error);

    // A read blocked on an empty buffer ends with `closed`.
    source = std::make_shared<ScriptedSource>(1);
    auto waiting = make();
    std::atomic<int> outcome{0};
    std::thread reader([&] {
        try {
            waiting->read({});
            outcome = 1;
        } catch (const ReadAhead::ReadError& error) {
            outcome = error.kind() == ReadAhead::ReadError::Kind::closed ? 2 : 3;
        }
    });
    // Also when an assertion ends the body early: the close ends the read and its thread is joined
    // (one left joinable ends the program without the failure's message).
    const varnu::testing::AtScopeEnd readerEnds([&] {
        if (!reader.joinable()) return;
        waiting->close();
        reader.join();
    });
    ASSERT_TRUE(varnu::testing::eventually([&] { return outcome.load() == 0; }));
    waiting->close();
    reader.join();
    EXPECT_EQ(outcome.load(), 2);
    try {
        waiting->read({});
        FAIL();
    } catch (const ReadAhead::ReadError& error) {
        EXPECT_EQ(error.kind(), ReadAhead::ReadError::Kind::closed);
    }
}

}  // namespace
}  // namespace halvex
