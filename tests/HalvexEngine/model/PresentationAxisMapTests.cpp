/*
 * Tests the conversion between item time and source time, where source equals item plus a shift
 * and each seam sets the shift from its item time onwards. Appending a seam edits the tail of the
 * list, and lookups in either direction pick the seam that applies. The last test shares a map
 * between threads through an atomic box.
 */
#include "HalvexEngine/model/PresentationAxisMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace halvex {
namespace {

TEST(PresentationAxisMapTest, EmptyMapConvertsNothing) {
    PresentationAxisMap map;
    EXPECT_TRUE(map.isEmpty());
    EXPECT_FALSE(map.sourceSeconds(1));
    EXPECT_FALSE(map.itemSeconds(1));
    EXPECT_FALSE(map.shiftSeconds(1));
}

TEST(PresentationAxisMapTest, AnchoredMapShiftsEverywhere) {
    auto map = PresentationAxisMap::anchored(5);
    EXPECT_EQ(map.sourceSeconds(0), 5);
    EXPECT_EQ(map.itemSeconds(5), 0);
    // An anchored map has no lower bound: -1000 + 5 gives -995. A time that is not a number gives
    // no result.
    EXPECT_EQ(map.sourceSeconds(-1000), -995);
    EXPECT_FALSE(map.sourceSeconds(std::nan("")));
}

TEST(PresentationAxisMapTest, SeamAppliesFromItsOwnItemTime) {
    auto map = PresentationAxisMap::anchored(0);
    // The shift comes first and the item time second. Item 29.9 keeps shift 0, while item 30
    // already belongs to the new seam and gives 30 + 100 = 130.
    map.appendSeam(100, 30);
    EXPECT_EQ(map.sourceSeconds(29.9), 29.9);
    EXPECT_EQ(map.sourceSeconds(30), 130);
    EXPECT_EQ(map.shiftSeconds(30), 100);
    EXPECT_EQ(map.itemSeconds(130), 30);
    EXPECT_EQ(map.itemSeconds(20), 20);
}

TEST(PresentationAxisMapTest, SourceInASkippedStretchMapsToTheSeamStart) {
    // Item 0..30 plays source 0..30, item 30.. plays source 130..: source 30..130 was jumped over.
    // The inverse must land where playback resumes, never on an item time that plays other source.
    auto map = PresentationAxisMap::anchored(0);
    map.appendSeam(100, 30);
    // The new seam alone would give 110 - 100 = 10, which lies before its start at 30, so the
    // result is raised to 30.
    EXPECT_EQ(map.itemSeconds(110), 30);
    auto back = map.sourceSeconds(*map.itemSeconds(110));
    EXPECT_EQ(back, 130);
}

TEST(PresentationAxisMapTest, OverlappingSourceTimesPreferTheNewestSeam) {
    auto map = PresentationAxisMap::anchored(100);
    map.appendSeam(0, 30);  // the session restarted earlier in the source
    // Both seams can explain source 110: the older at item 10, the newer at item 110. The newer
    // one wins.
    EXPECT_EQ(map.itemSeconds(110), 110);
    EXPECT_EQ(map.itemSeconds(100), 100);
    EXPECT_EQ(map.itemSeconds(20), -80);  // only the older seam explains it
}

TEST(PresentationAxisMapTest, AppendingReplacesLaterSeams) {
    auto map = PresentationAxisMap::anchored(0);
    map.appendSeam(10, 30);
    map.appendSeam(20, 60);
    // A seam at 30 removes the existing ones at 30 and 60, so the anchor and the new seam remain.
    map.appendSeam(5, 30);
    ASSERT_EQ(map.seams().size(), 2u);
    EXPECT_EQ(map.seams()[1], (PresentationAxisMap::Seam{30, 5}));
    // The pairs here are item time, then shift, the reverse of the argument order of appendSeam.
    PresentationAxisMap late({{10, 1}, {20, 2}});
    late.appendSeam(7, 5);  // before every seam: one seam that applies from the beginning
    ASSERT_EQ(late.seams().size(), 1u);
    EXPECT_TRUE(std::isinf(late.seams()[0].itemSeconds));
    EXPECT_EQ(late.seams()[0].shiftSeconds, 7);
}

TEST(PresentationAxisMapTest, KeepsAtMostSixtyFourSeams) {
    auto map = PresentationAxisMap::anchored(0);
    // The anchor plus 64 seams is one too many, so the anchor is dropped. The seam with shift 1,
    // appended at item 10, becomes the first and is stretched back to minus infinity, so early
    // times still convert.
    for (int i = 1; i <= 64; ++i) map.appendSeam(i, i * 10.0);
    ASSERT_EQ(map.seams().size(), PresentationAxisMap::maxSeams);
    EXPECT_EQ(map.seams()[0].shiftSeconds, 1);
    EXPECT_TRUE(std::isinf(map.seams()[0].itemSeconds) && map.seams()[0].itemSeconds < 0);
    EXPECT_EQ(map.seams()[1].itemSeconds, 20);
}

TEST(PresentationAxisMapTest, AtomicBoxPublishesWholeCopies) {
    AtomicPresentationAxisMap box;
    EXPECT_TRUE(box.load().isEmpty());
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) box.store(PresentationAxisMap::anchored(i));
    });
    for (int i = 0; i < 500; ++i) {
        auto copy = box.load();
        // A reader may see the empty map or any stored one, but these hold at most one seam.
        EXPECT_LE(copy.seams().size(), 1u);
    }
    // Joining first makes the last store, 499, the value that the final load must return.
    writer.join();
    EXPECT_EQ(box.load(), PresentationAxisMap::anchored(499));
}

}  // namespace
}  // namespace halvex
