/*
 * Checks the byte queue that carries data from a writing thread to a reading one. A write appends
 * its whole block, waiting while the queue is at or above its capacity; a read takes what is
 * there, up to the size asked, and waits while the queue is empty. After finish, queued bytes can
 * still be read and then reads return 0; after cancel, reads return -1 at once. Writes after
 * either return false. The threaded tests do not depend on which side gets there first.
 */
#include "HalvexEngine/ingest/ByteFIFO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/core/AtScopeEnd.h"

namespace halvex {
namespace {

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t start = 0) {
    std::vector<std::uint8_t> out(n);
    // The values wrap at 256, so a block may start anywhere in the sequence.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
    return out;
}

TEST(ByteFIFOTest, ReadsInPiecesThenReturnsZeroAfterFinish) {
    ByteFIFO fifo;
    ASSERT_TRUE(fifo.write(bytes(10)));
    std::uint8_t out[4];
    EXPECT_EQ(fifo.read(out, 4), 4);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(fifo.read(out, 4), 4);
    EXPECT_EQ(out[0], 4);
    // Ten bytes in reads of four leave two: a short read, not a wait for more.
    EXPECT_EQ(fifo.read(out, 4), 2);
    EXPECT_EQ(out[1], 9);
    fifo.finish();
    EXPECT_EQ(fifo.read(out, 4), 0);
    EXPECT_FALSE(fifo.write(bytes(3)));
    EXPECT_EQ(fifo.count(), 0);
}

TEST(ByteFIFOTest, CancelMakesQueuedBytesUnreadable) {
    ByteFIFO fifo;
    fifo.write(bytes(5));
    fifo.finish();
    fifo.cancel();
    std::uint8_t out[8];
    EXPECT_EQ(fifo.read(out, 8), -1);
    EXPECT_FALSE(fifo.write(bytes(1)));
}

TEST(ByteFIFOTest, BlockedReadIsReleasedByWriteFinishOrCancel) {
    for (int how = 0; how < 3; ++how) {
        ByteFIFO fifo;
        // -2 is none of the expected results (3, 0 or -1), so it would show that the read stored
        // nothing.
        std::atomic<std::int64_t> result{-2};
        std::thread reader([&] {
            std::uint8_t out[8];
            result = fifo.read(out, 8);
        });
        if (how == 0) fifo.write(bytes(3));
        if (how == 1) fifo.finish();
        if (how == 2) fifo.cancel();
        reader.join();
        EXPECT_EQ(result.load(), how == 0 ? 3 : (how == 1 ? 0 : -1));
    }
}

TEST(ByteFIFOTest, WriterWaitsAtCapacityAndAWriteLetInAppendsWhole) {
    ByteFIFO fifo(16);
    ASSERT_TRUE(fifo.write(bytes(15)));
    ASSERT_TRUE(fifo.write(bytes(8)));  // let in below the bound: the queue exceeds it by one write
    EXPECT_EQ(fifo.count(), 23);
    std::atomic<bool> written{false};
    std::thread writer([&] { written = fifo.write(bytes(4)); });
    std::uint8_t out[8];
    EXPECT_EQ(fifo.read(out, 8), 8);  // 15 left: below the bound, the writer proceeds
    // The writer's four bytes join the 15 left, which makes the 19 checked below.
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(fifo.count(), 19);

    ByteFIFO blocked(4);
    blocked.write(bytes(4));
    // Starts as true, so false afterwards can only come from the refused write.
    std::atomic<bool> second{true};
    std::thread stuck([&] { second = blocked.write(bytes(1)); });
    blocked.cancel();
    stuck.join();
    EXPECT_FALSE(second.load());
}

TEST(ByteFIFOTest, StreamsEveryByteInOrderBetweenTwoThreads) {
    ByteFIFO fifo(1024);
    constexpr int total = 200000;
    std::thread writer([&] {
        // Each block carries on where the last stopped: block one ends with 999 mod 256 = 231, and
        // block two starts at 1000 mod 256 = 232.
        for (int i = 0; i < total; i += 1000) fifo.write(bytes(1000, static_cast<std::uint8_t>(i)));
        fifo.finish();
    });
    // Also when an assertion ends the reads early: the writer, which may wait for room, is let go
    // and joined (one left joinable ends the program without the failure's message).
    const varnu::testing::AtScopeEnd writerEnds([&] {
        if (!writer.joinable()) return;
        fifo.cancel();
        writer.join();
    });
    std::vector<std::uint8_t> received;
    // 777 does not divide 1000, so reads cut across the written blocks.
    std::uint8_t out[777];
    while (true) {
        const auto n = fifo.read(out, sizeof out);
        ASSERT_GE(n, 0);
        if (n == 0) break;
        received.insert(received.end(), out, out + n);
    }
    writer.join();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) ASSERT_EQ(received[i], static_cast<std::uint8_t>(i)) << i;
}

}  // namespace
}  // namespace halvex
