/*
 * Checks times held as a value over a timescale: how they compare, convert to and from seconds,
 * add and subtract, and how the invalid and infinite values behave in each.
 */
#include "Platform/Media/CMTime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform {
namespace {

TEST(CMTimeTest, ComparesAcrossTimescales) {
    EXPECT_EQ(CMTimeMake(1, 2), CMTimeMake(2, 4));
    // In 24000ths the two are 1001 and 1000, so the first is later by 1/24000 s.
    EXPECT_EQ(CMTimeCompare(CMTimeMake(1001, 24000), CMTimeMake(1, 24)), 1);
    EXPECT_EQ(CMTimeCompare(kCMTimeInvalid, kCMTimeZero), -1);
    EXPECT_EQ(CMTimeCompare(kCMTimePositiveInfinity, CMTimeMake(1LL << 62, 1)), 1);
    EXPECT_EQ(CMTimeCompare(kCMTimeNegativeInfinity, CMTimeMake(-(1LL << 62), 1)), -1);
    EXPECT_EQ(kCMTimeInvalid, kCMTimeInvalid);
    EXPECT_NE(kCMTimeInvalid, kCMTimeZero);
}

TEST(CMTimeTest, SecondsConversionsRoundToTheTimescale) {
    auto t = CMTimeMakeWithSeconds(1.5, 90000);
    // 1.5 s * 90000 ticks per second = 135000.
    EXPECT_EQ(t.value, 135000);
    EXPECT_EQ(t.timescale, 90000);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(t), 1.5);
    EXPECT_FALSE(CMTimeMakeWithSeconds(std::nan(""), 600).isValid());
    EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeInvalid)));
    EXPECT_FALSE(CMTimeMake(1, 0).isValid());
}

TEST(CMTimeTest, AddsAndSubtractsExactly) {
    auto sum = CMTimeAdd(CMTimeMake(1, 3), CMTimeMake(1, 6));
    // 2/6 + 1/6 = 3/6, which equals 1/2 because equality goes by value, not by the stored
    // fraction.
    EXPECT_EQ(sum, CMTimeMake(1, 2));
    EXPECT_EQ(CMTimeSubtract(CMTimeMake(1, 2), CMTimeMake(1, 2)), kCMTimeZero);
    EXPECT_FALSE(CMTimeAdd(kCMTimeInvalid, kCMTimeZero).isValid());
    EXPECT_EQ(CMTimeAdd(kCMTimePositiveInfinity, CMTimeMake(5, 1)), kCMTimePositiveInfinity);
}

}  // namespace
}  // namespace platform
