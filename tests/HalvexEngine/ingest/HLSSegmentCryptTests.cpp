/*
 * Checks HLSSegmentCrypt::decryptAES128CBC against data encrypted by the platform's own cipher:
 * the sizes it refuses, the plaintext it restores, and the outcome of a wrong IV or key. The
 * optional result separates a refusal from a valid segment whose plaintext is empty.
 */
#include "HalvexEngine/ingest/HLSSegmentCrypt.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/AES128CBC.h"

namespace halvex {
namespace {

platform::Data filled(std::size_t n, std::uint8_t seed) {
    platform::Data d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(seed + i * 7);
    return d;
}

TEST(HLSSegmentCryptTest, RefusesBadSizesWithoutRunningTheCipher) {
    const auto key = filled(16, 1), iv = filled(16, 2), block = filled(32, 3);
    EXPECT_FALSE(HLSSegmentCrypt::decryptAES128CBC(block, filled(15, 1), iv));
    EXPECT_FALSE(HLSSegmentCrypt::decryptAES128CBC(block, filled(32, 1), iv));
    EXPECT_FALSE(HLSSegmentCrypt::decryptAES128CBC(block, key, filled(12, 2)));
    EXPECT_FALSE(HLSSegmentCrypt::decryptAES128CBC({}, key, iv));
    // 1000 is 62 blocks of 16 bytes and 8 bytes more, so it cannot be CBC output.
    EXPECT_FALSE(HLSSegmentCrypt::decryptAES128CBC(filled(1000, 3), key, iv));
}

TEST(HLSSegmentCryptTest, DecryptsPKCS7SegmentsExactly) {
    const auto key = filled(16, 9), iv = filled(16, 4);
    const auto plain = filled(4000, 5);
    const auto cipher = platform::AES128CBC::encrypt(plain, key, iv);
    // 4000 bytes are exactly 250 blocks, and PKCS7 then adds a whole block of padding: 4000 + 16 =
    // 4016.
    ASSERT_EQ(cipher.size(), 4016u);
    EXPECT_EQ(HLSSegmentCrypt::decryptAES128CBC(cipher, key, iv), plain);

    const auto padOnly = platform::AES128CBC::encrypt(platform::Data{}, key, iv);
    ASSERT_EQ(padOnly.size(), 16u);
    auto empty = HLSSegmentCrypt::decryptAES128CBC(padOnly, key, iv);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto otherIV = HLSSegmentCrypt::decryptAES128CBC(cipher, key, filled(16, 77));
    ASSERT_TRUE(otherIV);  // only the first block differs: padding still checks out
    EXPECT_NE(*otherIV, plain);

    // A wrong key almost always breaks the final padding; try a few and accept only nothing or a
    // wrong plaintext, never the right one.
    for (std::uint8_t seed = 20; seed < 30; ++seed) {
        auto wrong = HLSSegmentCrypt::decryptAES128CBC(cipher, filled(16, seed), iv);
        if (wrong) {
            EXPECT_NE(*wrong, plain);
        }
    }
}

}  // namespace
}  // namespace halvex
