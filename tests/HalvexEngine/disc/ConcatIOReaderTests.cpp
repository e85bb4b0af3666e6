/*
 * Checks that a list of offset and length extents over a base reader behaves as one continuous
 * stream. An in-memory reader serves the plain cases, while a scripted one returns few bytes,
 * fails from a chosen position and records cancellation. The reader under test keeps its position
 * between calls, so the assertions within a test depend on their order.
 */
#include "HalvexEngine/disc/ConcatIOReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HalvexEngine/io/DataIOReader.h"

namespace halvex::concat_io_reader_tests {
namespace {

// Bytes that reveal a wrong offset: since 31 is odd, 256 neighbouring values all differ. For
// example index 100 holds 35 and index 500 holds 147.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return out;
}

// A base that hands out at most `chunk` bytes per read and fails reads at or past `failAt`.
class ScriptedReader : public IOReader {
public:
    ScriptedReader(std::vector<std::uint8_t> data, std::int32_t chunk) : data_(std::move(data)), chunk_(chunk) {}
    std::int32_t read(std::uint8_t* buffer, std::int32_t size) override {
        ++reads;
        // Looks at the start position only, so a read that begins before failAt may run past it.
        if (position_ >= failAt) return -1;
        // The smallest of request, chunk and remaining bytes. Past the end the remainder is
        // negative, which the next line turns into 0, end of data.
        const auto n = std::min<std::int64_t>({size, chunk_, std::int64_t(data_.size()) - position_});
        if (n <= 0) return 0;
        std::copy_n(data_.begin() + position_, n, buffer);
        position_ += n;
        return static_cast<std::int32_t>(n);
    }
    std::int64_t seek(std::int64_t offset, std::int32_t whence) override {
        // The size query comes first and leaves the position alone; other modes than an absolute
        // seek are refused.
        if (whence == seekSize) return std::int64_t(data_.size());
        if (whence != seekSet || offset < 0) return -1;
        position_ = offset;
        return offset;
    }
    void close() override {}
    void cancel() override { cancelled = true; }
    std::int64_t failAt = INT64_MAX;
    int reads = 0;
    std::atomic<bool> cancelled{false};

private:
    std::vector<std::uint8_t> data_;
    std::int32_t chunk_;
    std::int64_t position_ = 0;
};

TEST(ConcatIOReaderTest, ReadsAcrossExtentsAndClampsSeeks) {
    const auto data = pattern(1000);
    ConcatIOReader reader(std::make_shared<DataIOReader>(data), {{100, 10}, {500, 20}});
    std::uint8_t out[15];
    // The first extent gives 10 bytes and the second the remaining 5, in a single call.
    ASSERT_EQ(reader.read(out, 15), 15);
    EXPECT_TRUE(std::equal(out, out + 10, data.begin() + 100));
    EXPECT_TRUE(std::equal(out + 10, out + 15, data.begin() + 500));
    EXPECT_EQ(reader.seek(0, IOReader::seekCur), 15);
    // The extents total 30 bytes, so 40 is clamped to the end, where the next read returns 0.
    EXPECT_EQ(reader.seek(40, IOReader::seekSet), 30);
    EXPECT_EQ(reader.read(out, 15), 0);
    EXPECT_EQ(reader.seek(0, IOReader::seekSize), 30);
    EXPECT_EQ(reader.seek(3, IOReader::seekSet), 3);
    EXPECT_EQ(reader.seek(-1, IOReader::seekSet), -1);
    // 3 - 5 is below zero: the seek fails and the position stays at 3, as the next line checks.
    EXPECT_EQ(reader.seek(-5, IOReader::seekCur), -1);
    EXPECT_EQ(reader.seek(0, IOReader::seekCur), 3);
    EXPECT_EQ(reader.seek(-2, IOReader::seekEnd), 28);
    // A mode with an additional bit set is refused, not masked down to an absolute seek.
    EXPECT_EQ(reader.seek(0, IOReader::seekSet | 0x20000), -1);
    EXPECT_EQ(reader.read(nullptr, 4), -1);
    // An empty request is an error, since 0 would mean the end of the stream.
    EXPECT_EQ(reader.read(out, 0), -1);
}

TEST(ConcatIOReaderTest, SkipsEmptyExtentsAndFillsUnrecordedOnesWithZeros) {
    const auto data = pattern(100);
    ConcatIOReader reader(std::make_shared<DataIOReader>(data),
                          {{10, 4}, {50, 0}, {DiscExtent::zeroFill, 3}, {20, 2}, {0, -5}});
    // 4 + 3 + 2: the extents of length 0 and -5 add nothing.
    EXPECT_EQ(reader.totalLength(), 9);
    std::uint8_t out[16];
    ASSERT_EQ(reader.read(out, 16), 9);
    const std::vector<std::uint8_t> expected = {data[10], data[11], data[12], data[13], 0, 0, 0, data[20], data[21]};
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 9), expected);
}

TEST(ConcatIOReaderTest, FillsRequestsFromABaseThatReturnsFewBytes) {
    auto base = std::make_shared<ScriptedReader>(pattern(200), 3);
    ConcatIOReader reader(base, {{0, 50}});
    std::uint8_t out[20];
    ASSERT_EQ(reader.read(out, 20), 20);
    // At 3 bytes per read, 20 bytes need at least seven base reads: six give 18.
    EXPECT_GE(base->reads, 7);
    EXPECT_TRUE(std::equal(out, out + 20, pattern(200).begin()));
}

TEST(ConcatIOReaderTest, BaseFailureReturnsWhatEarlierExtentsDelivered) {
    auto base = std::make_shared<ScriptedReader>(pattern(200), 1000);
    base->failAt = 150;
    ConcatIOReader reader(base, {{0, 10}, {150, 20}});
    std::uint8_t out[30];
    EXPECT_EQ(reader.read(out, 30), 10);
    EXPECT_EQ(reader.seek(0, IOReader::seekCur), 10);
    EXPECT_EQ(reader.read(out, 30), -1);  // nothing delivered this call: failure, position kept
    EXPECT_EQ(reader.seek(0, IOReader::seekCur), 10);
    base->failAt = INT64_MAX;
    // With the failure gone, the read resumes at position 10, the start of the second extent, so
    // no byte was lost or skipped.
    ASSERT_EQ(reader.read(out, 30), 20);
    EXPECT_EQ(out[0], pattern(200)[150]);
}

TEST(ConcatIOReaderTest, CloseLeavesTheBaseUsableAndCancelReachesIt) {
    auto data = std::make_shared<DataIOReader>(pattern(64));
    ConcatIOReader reader(data, {{0, 8}});
    reader.close();
    std::uint8_t out[4];
    // Closing the concatenation must not close the base, which others may still hold.
    EXPECT_EQ(data->read(out, 4), 4);
    auto scripted = std::make_shared<ScriptedReader>(pattern(8), 8);
    ConcatIOReader over(scripted, {{0, 8}});
    over.cancel();
    EXPECT_TRUE(scripted->cancelled.load());
    EXPECT_EQ(over.makeIndependentReader(), nullptr);
}

TEST(ConcatIOReaderTest, SizeQueryAnswersWhileAnotherThreadReads) {
    auto data = std::make_shared<DataIOReader>(pattern(1 << 20));
    // Declared before the worker, so the thread is joined before the reader is destroyed.
    ConcatIOReader reader(data, {{0, 1 << 19}, {1 << 19, 1 << 19}});
    // Stopped and joined as it goes, also when an assertion ends the body early.
    std::jthread worker([&](const std::stop_token& stop) {
        std::vector<std::uint8_t> buffer(4096);
        while (!stop.stop_requested()) {
            // Rewinds at the end so that the position keeps moving during the size queries.
            if (reader.read(buffer.data(), 4096) == 0) reader.seek(0, IOReader::seekSet);
        }
    });
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(reader.seek(0, IOReader::seekSize), 1 << 20);
}

}  // namespace
}  // namespace halvex::concat_io_reader_tests
