// The bridge between an IOReader and libavformat: seekability by trial, the live reader's kept
// position, end of data, read deadlines, size reports, cancellation and closing.
#include <gtest/gtest.h>

#include "HalvexEngine/decode/CustomIOReaderBridge.h"
#include "tests/HalvexEngine/decode/DemuxerTestSupport.h"
#include "tests/support/engine/EngineLogCapture.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace halvex {
namespace {

using testing::ScriptedReader;

// Byte i holds the low 8 bits of i * 7, so byte 37 is 259 - 256 = 3. The reader is shared, so a
// test can go on changing its position or answers while a bridge uses the same object.
std::shared_ptr<ScriptedReader> readerOf(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return std::make_shared<ScriptedReader>(std::move(bytes));
}

TEST(CustomIOReaderBridge, SeekabilityIsDecidedByTryingASeek) {
    struct Case {
        const char* name;
        std::function<std::int64_t(std::int64_t, std::int32_t)> seekAnswer;
        bool seekable;
    };
    const std::vector<Case> cases{
        {"plain reader", nullptr, true},
        {"reader that refuses every seek", [](std::int64_t, std::int32_t) -> std::int64_t { return -1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = readerOf(1000);
        // The nullptr row makes an empty std::function, which scripts no answer at all, while the
        // other row answers -1 to each seek.
        reader->seekAnswer = c.seekAnswer;
        CustomIOReaderBridge bridge(reader, false);
        // A refused seek must not fail the open: both rows expect a context, and the refusal shows
        // in isSeekable() alone.
        ASSERT_NO_THROW(bridge.open());
        EXPECT_NE(bridge.context(), nullptr);
        EXPECT_EQ(bridge.isSeekable(), c.seekable);
        // This has to be an ASSERT, since front() on an empty vector is undefined behaviour.
        ASSERT_FALSE(reader->seeks.empty());
        EXPECT_EQ(reader->seeks.front(), std::make_pair(std::int64_t{0}, IOReader::seekSet));  // a rewind, no query
    }
}

// With the live flag set, open() must first ask where the reader stands and then seek back to that
// byte, where a plain reader is rewound to 0. Both rows report byte 1000. The first answers the
// seek back with 1000, which agrees; the second answers 0, which must be logged.
TEST(CustomIOReaderBridge, ALiveReaderKeepsItsPositionAndADisagreeingAnswerIsLogged) {
    struct Case {
        std::int64_t answerToSeekBack;
        bool logged;
    };
    for (const auto& c : {Case{1000, false}, Case{0, true}}) {
        SCOPED_TRACE(c.answerToSeekBack);
        // The capture has to exist before open(), because the message is written while the bridge
        // probes the reader.
        varnu::testing::EngineLogCapture log;
        auto reader = readerOf(4000);
        reader->position = 1000;
        reader->seekAnswer = [&](std::int64_t, std::int32_t whence) -> std::int64_t {
            // The position query gets 1000 in both rows, so the answer to the seek back is the one
            // thing that varies.
            return whence == IOReader::seekCur ? 1000 : c.answerToSeekBack;
        };
        CustomIOReaderBridge bridge(reader, true);
        bridge.open();
        ASSERT_EQ(reader->seeks.size(), 2u);
        EXPECT_EQ(reader->seeks[0], std::make_pair(std::int64_t{0}, IOReader::seekCur));
        EXPECT_EQ(reader->seeks[1], std::make_pair(std::int64_t{1000}, IOReader::seekSet));
        // The expected text contains the second row's numbers, 1000 and 0. For the first row
        // contains() must be false, which is why the result is compared with c.logged and not
        // simply expected to be true.
        EXPECT_EQ(log.contains("[Demuxer] custom source: the reader reported byte 1000 and answered a seek back to it "
                               "with 0, so its position report and its SEEK_SET argument are not on the same axis; "
                               "the source has been repositioned by the seekability probe"),
                  c.logged);
    }
}

// One bridge goes through all the steps, and their order matters: cancel comes after the data and
// deadline checks because reads and seeks fail from then on.
TEST(CustomIOReaderBridge, ReadsEndAtZeroAndFailAfterDeadlineCancelOrClose) {
    auto reader = readerOf(10);
    CustomIOReaderBridge bridge(reader, false);
    bridge.open();
    std::uint8_t buffer[64];
    // The buffer has room for 64 bytes but the reader holds 10, so a short read is returned as its
    // own count and not as an error.
    EXPECT_EQ(CustomIOReaderBridge::readCallback(&bridge, buffer, sizeof buffer), 10);
    EXPECT_EQ(CustomIOReaderBridge::readCallback(&bridge, buffer, sizeof buffer), AVERROR_EOF);  // 0 ends, no retry
    EXPECT_EQ(CustomIOReaderBridge::readCallback(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(CustomIOReaderBridge::readCallback(&bridge, nullptr, 4), -1);

    // A deadline of 0 s fails the next read at once; clearing lets reads through, the flag stays.
    reader->position = 0;
    // The reader was just rewound and has bytes to give, so the -1 below can come from the
    // deadline alone.
    bridge.armReadDeadline(0);
    EXPECT_EQ(CustomIOReaderBridge::readCallback(&bridge, buffer, 4), -1);
    EXPECT_TRUE(bridge.readDeadlineFired());
    EXPECT_EQ(reader->position, 0);  // the reader was not asked
    bridge.clearReadDeadline();
    EXPECT_EQ(CustomIOReaderBridge::readCallback(&bridge, buffer, 4), 4);
    EXPECT_TRUE(bridge.readDeadlineFired());
    // Arming again resets the flag, and 60 s is far enough away not to expire during the test.
    bridge.armReadDeadline(60);
    EXPECT_FALSE(bridge.readDeadlineFired());

    // Cancel here and close below are each called twice, because a repeated call must be
    // tolerated.
    bridge.cancel();
    bridge.cancel();
    EXPECT_TRUE(reader->cancelled);
    EXPECT_EQ(CustomIOReaderBridge::readCallback(&bridge, buffer, 4), -1);
    EXPECT_EQ(CustomIOReaderBridge::seekCallback(&bridge, 0, SEEK_SET), -1);
    bridge.close();
    bridge.close();
    EXPECT_EQ(bridge.context(), nullptr);
    EXPECT_FALSE(reader->closed);  // the bridge never closes the caller's reader
}

// The rows mark where a report counts as unknown. A size of 0 or -1 becomes nullopt, but a
// position of 0 is a valid answer and only the negative one becomes nullopt.
TEST(CustomIOReaderBridge, SizeAndPositionReportsFollowTheReader) {
    struct Case {
        std::int64_t sizeAnswer;
        std::int64_t positionAnswer;
        std::optional<std::int64_t> size;
        std::optional<std::int64_t> position;
    };
    for (const auto& c :
         {Case{5000, 12, 5000, 12}, Case{0, -1, std::nullopt, std::nullopt}, Case{-1, 0, std::nullopt, 0}}) {
        auto reader = readerOf(10);
        // Any other whence answers 0, so the rewind made by open() succeeds in every row, whatever
        // size or position is scripted.
        reader->seekAnswer = [c](std::int64_t, std::int32_t whence) -> std::int64_t {
            if (whence == IOReader::seekSize) return c.sizeAnswer;
            if (whence == IOReader::seekCur) return c.positionAnswer;
            return 0;
        };
        CustomIOReaderBridge bridge(reader, false);
        bridge.open();
        EXPECT_EQ(bridge.knownSize(), c.size);
        EXPECT_EQ(bridge.readerPosition(), c.position);
        EXPECT_EQ(CustomIOReaderBridge::seekCallback(&bridge, 0, AVSEEK_SIZE), c.sizeAnswer);  // passed unchanged
        EXPECT_TRUE(bridge.isCustomReader());
        // Opening and asking for size or position must not count as fetched data; no read callback
        // has run here.
        EXPECT_EQ(bridge.cumulativeBytesFetched(), 0);
    }
}

}  // namespace
}  // namespace halvex
