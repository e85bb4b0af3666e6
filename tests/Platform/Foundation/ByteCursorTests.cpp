/*
 * Checks a bounds-checked reader over borrowed bytes: integers in both byte orders, movement,
 * nested ranges, and the error raised when a call goes past the end. Positions count from a
 * cursor's own start, while a base offset, passed down to sub-cursors, makes the offsets in errors
 * absolute. The tables pair a lambda with its expected outcome and run each case on a fresh
 * cursor, so no case depends on where another stopped.
 */
#include "Platform/Foundation/ByteCursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

// Ascending values make a swapped or skipped byte visible in the result. The tests rely on this
// layout: 1 to 10 at indexes 0 to 9, "MPLS" at 10, two high bytes at 14, end at 16.
const std::vector<std::uint8_t> sample = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                          'M',  'P',  'L',  'S',  0xFF, 0xFE};

TEST(ByteCursorTest, ReadsIntegersOfEveryWidthInBothByteOrders) {
    struct Case {
        const char* name;
        std::function<std::uint64_t(ByteCursor&)> read;
        std::uint64_t value;
        std::size_t width;
    };
    const std::vector<Case> cases = {
        {"u8", [](ByteCursor& c) { return c.u8(); }, 0x01, 1},
        {"be16", [](ByteCursor& c) { return c.be16(); }, 0x0102, 2},
        {"le16", [](ByteCursor& c) { return c.le16(); }, 0x0201, 2},
        {"be24", [](ByteCursor& c) { return c.be24(); }, 0x010203, 3},
        {"le24", [](ByteCursor& c) { return c.le24(); }, 0x030201, 3},
        {"be32", [](ByteCursor& c) { return c.be32(); }, 0x01020304, 4},
        {"le32", [](ByteCursor& c) { return c.le32(); }, 0x04030201, 4},
        {"be40", [](ByteCursor& c) { return c.beUInt(5); }, 0x0102030405, 5},
        {"le48", [](ByteCursor& c) { return c.leUInt(6); }, 0x060504030201, 6},
        {"be64", [](ByteCursor& c) { return c.be64(); }, 0x0102030405060708, 8},
        {"le64", [](ByteCursor& c) { return c.le64(); }, 0x0807060504030201, 8},
    };
    for (const auto& [name, read, value, width] : cases) {
        ByteCursor cursor(sample, "test");
        EXPECT_EQ(read(cursor), value) << name;
        EXPECT_EQ(cursor.position(), width) << name;
    }
    // These are the only sample bytes with the top bit set, so the table above could not reveal a
    // sign extension.
    ByteCursor top(std::span<const std::uint8_t>(sample).last(2), "test");
    EXPECT_EQ(top.be16(), 0xFFFEu);  // no sign extension
    ByteCursor cursor(sample, "test");
    // Nine bytes would fit in the sample: it is the width that is refused, with a different
    // exception from the one for running past the end.
    EXPECT_THROW(cursor.beUInt(0), std::invalid_argument);
    EXPECT_THROW(cursor.leUInt(9), std::invalid_argument);
}

TEST(ByteCursorTest, ReadsBytesStringsAndMovesWithinBounds) {
    ByteCursor cursor(sample, "file");
    EXPECT_TRUE(cursor.peekEquals("\x01\x02"));
    cursor.skip(10);
    EXPECT_TRUE(cursor.peekEquals("MPLS"));
    EXPECT_FALSE(cursor.peekEquals("MPLSXXXX"));  // longer than what remains: false, no throw
    EXPECT_EQ(cursor.string(4), "MPLS");
    EXPECT_EQ(cursor.remaining(), 2u);
    const auto tail = cursor.bytes(2);
    EXPECT_EQ(tail.data(), sample.data() + 14);  // a view, not a copy
    EXPECT_TRUE(cursor.atEnd());
    cursor.seek(16);  // the end itself is a valid position
    cursor.seek(3);
    EXPECT_EQ(cursor.u8(), 0x04);
    EXPECT_TRUE(cursor.has(12));
    EXPECT_FALSE(cursor.has(13));
    // `contains` measures from the start of the range, not from the current position, which is 4
    // here. An empty range at the very end counts as inside. In the last case 1 + size_t(-1) wraps
    // to 0, so a check that added the two would wrongly accept it.
    EXPECT_TRUE(cursor.contains(16, 0));
    EXPECT_FALSE(cursor.contains(17, 0));
    EXPECT_FALSE(cursor.contains(1, std::size_t(-1)));  // no wrap-around
    EXPECT_EQ(cursor.unread().size(), 12u);
}

TEST(ByteCursorTest, SubCursorsAreBoundedAndNamedAfterTheirParents) {
    ByteCursor file(sample, "MPLS", 100);
    file.skip(2);
    auto item = file.sub("PlayItem", 4);
    EXPECT_EQ(file.position(), 6u);  // the parent moved past the range
    EXPECT_EQ(item.tag(), "MPLS PlayItem");
    // The base of 100 plus the two bytes skipped before the range was taken.
    EXPECT_EQ(item.absoluteOffset(), 102u);
    EXPECT_EQ(item.be32(), 0x03040506u);
    auto stn = file.subAt("STN", 10, 4);
    EXPECT_EQ(file.position(), 6u);  // subAt and subFrom leave the parent in place
    EXPECT_EQ(stn.string(4), "MPLS");
    auto rest = file.subFrom("Marks", 14);
    EXPECT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest.subFrom("Mark", 2).size(), 0u);
    // `item` has been read to its end, yet this works because `subAt` counts from the start of the
    // range.
    EXPECT_EQ(item.subAt("Angle", 1, 2).tag(), "MPLS PlayItem Angle");
}

TEST(ByteCursorTest, ReadsPastTheEndThrowNamingTheStructureAndTheOffset) {
    const std::vector<std::uint8_t> file(120, 0);
    struct Case {
        const char* name;
        std::function<void(ByteCursor&)> call;
        std::string message;
        ByteCursorError::Operation operation;
    };
    // The offset reported is where the failing call began: a 4-byte read at 118 would reach 122,
    // but the message says 118. In the "huge subAt" case, size_t(-4) plus 8 wraps to 4, which a
    // summed check would take as inside 120.
    const std::vector<Case> cases = {
        {"be32", [](ByteCursor& c) { c.seek(118), c.be32(); },
         "MPLS PlayItem: read of 4 bytes at offset 118 past end 120", ByteCursorError::Operation::read},
        {"u8 at end", [](ByteCursor& c) { c.seek(120), c.u8(); },
         "MPLS PlayItem: read of 1 byte at offset 120 past end 120", ByteCursorError::Operation::read},
        {"bytes", [](ByteCursor& c) { c.bytes(121); },
         "MPLS PlayItem: read of 121 bytes at offset 0 past end 120", ByteCursorError::Operation::read},
        {"skip", [](ByteCursor& c) { c.skip(100), c.skip(30); },
         "MPLS PlayItem: skip of 30 bytes at offset 100 past end 120", ByteCursorError::Operation::skip},
        {"seek", [](ByteCursor& c) { c.seek(121); },
         "MPLS PlayItem: seek to offset 121 past end 120", ByteCursorError::Operation::seek},
        {"sub", [](ByteCursor& c) { c.skip(110), (void)c.sub("STN", 16); },
         "MPLS PlayItem: range of 16 bytes at offset 110 past end 120", ByteCursorError::Operation::range},
        {"huge subAt", [](ByteCursor& c) { (void)c.subAt("STN", 8, std::size_t(-4)); },
         "MPLS PlayItem: range of 18446744073709551612 bytes at offset 8 past end 120",
         ByteCursorError::Operation::range},
        {"child", [](ByteCursor& c) {
             // The read would end at 18, past the child's 16 bytes though well inside the parent's
             // 120: a child cannot read on into its parent.
             auto stn = c.sub("STN", 16);
             stn.skip(10);
             stn.be64();
         },
         "MPLS PlayItem: read of 8 bytes at offset 10 past end 16", ByteCursorError::Operation::read},
    };
    for (const auto& [name, call, message, operation] : cases) {
        ByteCursor cursor(file, "MPLS PlayItem");
        try {
            call(cursor);
            ADD_FAILURE() << name;
        } catch (const ByteCursorError& error) {
            if (std::string_view(name) == "child") {
                EXPECT_EQ(error.structure(), "MPLS PlayItem STN") << name;
                EXPECT_EQ(error.localizedDescription(), "MPLS PlayItem STN: read of 8 bytes at offset 10 past end 16");
            } else {
                EXPECT_EQ(error.localizedDescription(), message) << name;
            }
            EXPECT_EQ(error.operation(), operation) << name;
        }
    }
}

TEST(ByteCursorTest, OffsetsInErrorsAreAbsoluteAndAFailedReadDoesNotMove) {
    const std::vector<std::uint8_t> sector(2048, 0);
    // The base is 256 * 2048 = 524288. The range starts 440 further on, at 524728, and four bytes
    // are skipped, so the failing read is at 524732 and the end at 524734.
    ByteCursor cursor(sector, "UDF sector", 256 * 2048);
    auto descriptor = cursor.subAt("LVD", 440, 6);
    descriptor.skip(4);
    try {
        descriptor.le32();
        ADD_FAILURE();
    } catch (const ByteCursorError& error) {
        EXPECT_EQ(error.offset(), 256u * 2048 + 444);
        EXPECT_EQ(error.count(), 4u);
        EXPECT_EQ(error.end(), 256u * 2048 + 446);
        EXPECT_STREQ(error.what(), "UDF sector LVD: read of 4 bytes at offset 524732 past end 524734");
        EXPECT_FALSE(isCancellation(error));
    }
    // Two bytes are left, too few for `le32` but enough for `le16`, which succeeds only because
    // the failed read consumed nothing.
    EXPECT_EQ(descriptor.position(), 4u);
    EXPECT_EQ(descriptor.le16(), 0u);
}

TEST(ByteCursorTest, TagsCanNameWhatTheBytesSayAndPathsKeepTheirDepth) {
    // A box reader names each box by its four-character code, a view into the bytes themselves.
    const std::vector<std::uint8_t> boxes = {0, 0, 0, 12, 'm', 'o', 'o', 'v', 0, 0, 0, 1};
    ByteCursor file(boxes, "MP4");
    const auto size = file.be32();
    const auto type = file.bytes(4);
    // The size field counts the eight header bytes already read, so 12 - 8 leaves a payload of 4.
    auto box = file.sub(std::string_view(reinterpret_cast<const char*>(type.data()), 4), size - 8);
    EXPECT_EQ(box.tag(), "MP4 moov");

    ByteCursor deep(boxes, "0");
    const char* names[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    // Each turn assigns a child over its own parent, so a child cannot depend on the parent cursor
    // living on. Of ten levels eight are kept: 7 and then 8 held the last place until 9 replaced
    // them.
    for (const char* name : names) deep = deep.subFrom(name, 0);
    EXPECT_EQ(deep.tag(), "0 1 2 3 4 5 6 9");  // the deepest level replaces the last one kept
}

TEST(ByteCursorTest, AnEmptyRangeReadsNothing) {
    ByteCursor empty(std::span<const std::uint8_t>(), "");
    EXPECT_TRUE(empty.atEnd());
    EXPECT_FALSE(empty.peekEquals("x"));
    EXPECT_TRUE(empty.peekEquals(""));
    empty.seek(0);
    // This proves that the read throws; the `try` below only looks at the message and would pass
    // silently if nothing were thrown.
    EXPECT_THROW(empty.u8(), ByteCursorError);
    try {
        empty.u8();
    } catch (const ByteCursorError& error) {
        EXPECT_STREQ(error.what(), "bytes: read of 1 byte at offset 0 past end 0");
    }
    EXPECT_EQ(empty.subFrom("child", 0).tag(), "child");
}

}  // namespace
}  // namespace platform
