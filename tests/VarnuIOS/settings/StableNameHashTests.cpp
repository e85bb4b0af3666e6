/*
 * Pins down a name hash that multiplies by 31 and adds each byte, starting from a given value and
 * wrapping at 64 bits, and the hue fraction derived from it.
 */
#include "VarnuIOS/settings/StableNameHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace varnu {
namespace {

// An empty seed returns the start value. For "abc": 97, then 97 * 31 + 98 = 3105, then 3105 * 31 +
// 99 = 96354.
TEST(StableNameHashTests, GivesTheFixedValuesOfKnownNames) {
    struct Case {
        std::uint64_t start;
        std::string seed;
        std::uint64_t hash;
    } cases[] = {
        {0, "", 0},
        {77, "", 77},
        {0, "a", 97},
        {0, "abc", 96354},
        {1, "a", 31 + 97},
    };
    for (const auto& c : cases) EXPECT_EQ(stableNameHash(c.start, c.seed), c.hash) << c.seed;
}

TEST(StableNameHashTests, HueOffsetIsTheRemainderBy360) {
    EXPECT_DOUBLE_EQ(stableNameHueOffset(""), 0.0);
    // 96354 is 267 * 360 + 234.
    EXPECT_DOUBLE_EQ(stableNameHueOffset("abc"), 234.0 / 360.0);
}

TEST(StableNameHashTests, HashesUTF8BytesNotCharacters) {
    // Two Chinese characters are six bytes.
    const std::string name = "小明";
    ASSERT_EQ(name.size(), 6u);
    std::uint64_t expected = 0;
    // The unsigned type matters: bytes from 0x80 up could otherwise be added as negative numbers.
    for (unsigned char b : name) expected = expected * 31 + b;
    EXPECT_EQ(stableNameHash(0, name), expected);
    EXPECT_NE(stableNameHash(0, name), stableNameHash(0, "\xE5\xB0\x8F"));
}

TEST(StableNameHashTests, WrapsModulo2To64OnLongTexts) {
    const std::string seed = "a long member name that overflows";
    // With thirteen bytes the leading 'a' (97) is multiplied by 31 twelve times, about 2^66, which
    // no longer fits 64 bits.
    ASSERT_GE(seed.size(), 13u);
    // The same recurrence in 128-bit arithmetic, reduced modulo 2^64 at the end.
    unsigned __int128 wide = 0;
    // Masking at each step leaves the remainder unchanged and keeps the next product within 128
    // bits.
    for (unsigned char b : seed) wide = (wide * 31 + b) & ((static_cast<unsigned __int128>(1) << 64) - 1);
    const auto hash = stableNameHash(0, seed);
    EXPECT_EQ(hash, static_cast<std::uint64_t>(wide));
    EXPECT_LT(stableNameHueOffset(seed), 1.0);
    EXPECT_DOUBLE_EQ(stableNameHueOffset(seed), static_cast<double>(hash % 360) / 360.0);
}

}  // namespace
}  // namespace varnu
