// The coverage measure of a scratch cell: the 3 × 3 mark, the border clamp, the filled-in path
// between two locations, the travel of a stroke and the threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VarnuIOS/games/scratch/ScratchCoverage.h"

namespace scratch_coverage_tests {

using varnu::ScratchCoverage;
using varnu::ScratchPoint;

TEST(ScratchCoverage, MarkCoversNineSubCellsAndFewerAtTheBorder) {
    struct Case {
        ScratchPoint at;
        std::set<int> touched;
    };
    const Case cases[] = {
        {{55, 55}, {44, 45, 46, 54, 55, 56, 64, 65, 66}},  // the middle of a 100 × 100 cell
        {{0, 0}, {0, 1, 10, 11}},
        {{-40, 55}, {40, 41, 50, 51, 60, 61}},  // left of the cell: column 0
        {{140, 55}, {48, 49, 58, 59, 68, 69}},  // right of it: column 9
        {{55, -5}, {4, 5, 6, 14, 15, 16}},      // above: row 0
        {{55, 1e9}, {84, 85, 86, 94, 95, 96}},  // far below: row 9
        {{std::numeric_limits<double>::quiet_NaN(), 0}, {0, 1, 10, 11}},
    };
    for (const auto& c : cases) {
        ScratchCoverage coverage;
        coverage.mark(c.at, 100, 100);
        EXPECT_EQ(coverage.touched, c.touched) << c.at.x << "," << c.at.y;
    }
}

TEST(ScratchCoverage, RecordFillsThePathAndCountsTravel) {
    ScratchCoverage coverage;
    coverage.record({5, 55}, 100, 100);
    EXPECT_EQ(coverage.travel, 0);
    coverage.record({95, 55}, 100, 100);  // across the middle row: rows 4..6, all columns
    EXPECT_DOUBLE_EQ(coverage.travel, 90);
    EXPECT_EQ(coverage.touched.size(), 30u);
    EXPECT_FALSE(coverage.reachedThreshold());
    // The same location again marks it once more and adds no travel.
    coverage.record({95, 55}, 100, 100);
    EXPECT_DOUBLE_EQ(coverage.travel, 90);
    // A new stroke starts its travel at 0 and keeps what was touched.
    coverage.beginStroke();
    coverage.record({5, 85}, 100, 100);
    EXPECT_EQ(coverage.travel, 0);
    EXPECT_TRUE(coverage.reachedThreshold());  // rows 7..9 at the left add more than five
    EXPECT_EQ(coverage.lastPoint, (ScratchPoint{5, 85}));
}

TEST(ScratchCoverage, CellWithoutAreaChangesNothing) {
    ScratchCoverage coverage;
    coverage.record({5, 5}, 0, 100);
    coverage.record({5, 5}, 100, -1);
    coverage.record({5, 5}, std::numeric_limits<double>::quiet_NaN(), 100);
    EXPECT_EQ(coverage, ScratchCoverage{});
}

TEST(ScratchCoverage, FarAndEndlessMovesAreBounded) {
    ScratchCoverage coverage;
    coverage.record({0, 0}, 100, 100);
    coverage.record({1e12, 1e12}, 100, 100);  // at most 200 marks, all at the corner after the first
    EXPECT_LE(coverage.touched.size(), 100u);
    coverage.record({std::numeric_limits<double>::infinity(), 0}, 100, 100);
    EXPECT_TRUE(std::isfinite(coverage.travel));
    EXPECT_LE(coverage.touched.size(), 100u);
}

}  // namespace scratch_coverage_tests
