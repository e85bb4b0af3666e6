// Sums and differences held to the 64-bit range.
#include "Platform/Foundation/SaturatingInt64.h"

#include <gtest/gtest.h>

#include <limits>

namespace saturating_int64_tests {

constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();

TEST(SaturatingInt64Tests, HoldsSumsAndDifferencesToTheRange) {
    struct Case {
        std::int64_t a, b, sum, difference;
    };
    // Both signs of overflow are covered for each operation. 0 - lowest would be 2^63, one past
    // highest, so it is held there, while -1 - lowest is exactly highest and needs no holding. A
    // difference cannot be computed as a sum with -b, because the negative of lowest does not fit
    // the type.
    const Case cases[] = {
        {5, 3, 8, 2},
        {-5, 3, -2, -8},
        {highest, 1, highest, highest - 1},
        {highest, -1, highest - 1, highest},
        {lowest, -1, lowest, lowest + 1},
        {lowest, 1, lowest + 1, lowest},
        {lowest, highest, -1, lowest},
        {highest, lowest, -1, highest},
        {0, lowest, lowest, highest},
        {-1, lowest, lowest, highest},
        {1767225600000, lowest, lowest + 1767225600000, highest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::saturatingSum(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(platform::saturatingDifference(c.a, c.b), c.difference) << c.a << " - " << c.b;
    }
}

}  // namespace saturating_int64_tests
