/*
 * Pins down the plain value logic of the disc code without opening an image: the byte-to-clip
 * lookup, chapter and title summaries, and error texts. Durations go in as ticks and come out as
 * seconds, with 45000 ticks to the second. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "HalvexEngine/disc/ClipSpan.h"
#include "HalvexEngine/disc/DiscError.h"
#include "HalvexEngine/disc/DiscRecognition.h"

namespace halvex {
namespace {

TEST(ClipSpanTest, FindsTheClipHoldingAByte) {
    const std::vector<ClipSpan> timeline = {{0, 0, 0}, {1000, 10, 5}, {5000, 20, 5}};
    // A clip owns the bytes from its start up to the next start, so 999 is still clip 0 and 1000
    // is clip 1. A negative offset uses the fallback, clamped to the timeline: 7 becomes 2 and -4
    // becomes 0.
    const std::vector<std::tuple<std::int64_t, int, int>> cases = {
        {0, 0, 0}, {999, 0, 0}, {1000, 0, 1}, {4999, 0, 1}, {5000, 0, 2}, {1000000000000, 0, 2}, {-1, 7, 2}, {-1, -4, 0}, {-1, 1, 1}};
    for (const auto& [offset, fallback, expected] : cases) {
        EXPECT_EQ(ClipSpan::clipIndex(offset, timeline, fallback), expected) << offset << " " << fallback;
    }
    // With no timeline there is nothing to clamp to, so the fallback comes back unchanged.
    EXPECT_EQ(ClipSpan::clipIndex(10, {}, 3), 3);
}

TEST(DiscRecognitionTest, ChapterInfosEndAtTheNextChapterAndNeverGoNegative) {
    DiscTitle title;
    // 1350000 ticks are 30 s and the second chapter starts at 10 s, so the last chapter runs to
    // the title's end and gets 20 s.
    title.durationTicks = 1350000;
    title.chapters = {{0, 0}, {1, 450000}};
    auto infos = DiscRecognition::chapterInfos(0, {title});
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], (ChapterInfo{0, "Chapter 1", 0, 10}));
    EXPECT_EQ(infos[1], (ChapterInfo{1, "Chapter 2", 10, 20}));

    DiscTitle odd;
    odd.durationTicks = 90000;
    // The first chapter starts at 10 s but the next at 1 s, so its length is held at 0 rather than
    // -9. The second runs from 1 s to the title's end at 2 s.
    odd.chapters = {{0, 450000}, {1, 45000}};
    auto oddInfos = DiscRecognition::chapterInfos(0, {odd});
    EXPECT_EQ(oddInfos[0].durationSeconds, 0);
    EXPECT_EQ(oddInfos[1].durationSeconds, 1);
    // An index outside the title list, on either side, gives an empty list.
    EXPECT_TRUE(DiscRecognition::chapterInfos(-1, {title}).empty());
    EXPECT_TRUE(DiscRecognition::chapterInfos(1, {title}).empty());
}

TEST(DiscRecognitionTest, TitlesAreNamedByPosition) {
    DiscTitle title;
    title.id = 1;
    title.durationTicks = 90000;
    title.chapters = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_EQ(DiscRecognition::titleInfo(title), (TitleInfo{1, "Title 2", 2.0, 3}));
}

TEST(DiscErrorTest, DescriptionsAndEquality) {
    EXPECT_EQ(DiscError::directoryNotFound("video_ts").description(), "Disc: directory not found (video_ts)");
    EXPECT_EQ(DiscError::malformed("no LVD").description(), "Disc: malformed structure (no LVD)");
    EXPECT_EQ(DiscError::notISO9660().description(), "Disc: not an ISO9660 filesystem");
    EXPECT_EQ(DiscError::notUDF().localizedDescription(), "Disc: not a UDF filesystem");
    EXPECT_EQ(DiscError::malformed("a"), DiscError::malformed("a"));
    // The same detail text under another kind of error must not compare equal.
    EXPECT_NE(DiscError::malformed("a"), DiscError::directoryNotFound("a"));
}

}  // namespace
}  // namespace halvex
