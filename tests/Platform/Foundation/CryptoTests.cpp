// SHA-256 known answers, AES-128-CBC against the NIST CBC vectors, padding on and off, and every
// refusal (sizes, lengths, bad padding) as a typed error.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "Platform/Foundation/AES128CBC.h"
#include "Platform/Foundation/CryptoError.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/SecureRandom.h"
#include "tests/support/core/Process.h"

using platform::AES128CBC;
using platform::CryptoError;
using platform::Data;

namespace {

// Turns pairs of hex digits into bytes: "2b7e" gives 0x2b, 0x7e. An empty string gives empty Data,
// and std::stoi throws on a pair that does not start with a hex digit.
Data fromHex(std::string_view hex) {
    Data out;
    // The test on i + 1 keeps the two-character read inside the string; a lone last digit is
    // dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

const Data nistKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Data nistIV = fromHex("000102030405060708090a0b0c0d0e0f");
// Four AES blocks, 64 bytes, so the vectors cover the chaining between blocks as well as the use
// of the IV.
const Data nistPlain = fromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const Data nistCipher = fromHex(
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");

// Runs fn and returns the kind of the CryptoError it throws. An exception of another type is not
// caught here and fails the calling test.
template <typename Fn>
CryptoError::Kind kindOf(Fn&& fn) {
    try {
        fn();
    } catch (const CryptoError& error) {
        return error.kind();
    }
    // Reached when fn returns normally. The failure is recorded here because the value returned
    // below merely satisfies the signature.
    ADD_FAILURE() << "no CryptoError";
    return CryptoError::Kind::library;
}

}  // namespace

TEST(SHA256, MatchesKnownVectors) {
    struct Case { std::string input; const char* hex; };
    // The 56-byte message is a boundary case: SHA-256 adds at least 9 bytes of padding, and 56 + 9
    // = 65 no longer fits one 64-byte block, so a second block is needed. The million bytes fill
    // 15625 blocks exactly, which leaves the padding a block of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // Text, Data and the raw hash turned to hex are separate ways in, and they must agree on
        // the same digest.
        EXPECT_EQ(platform::SHA256::hexDigest(c.input), c.hex) << c.input.size();
        EXPECT_EQ(platform::SHA256::hexDigest(platform::dataFromString(c.input)), c.hex);
        EXPECT_EQ(platform::lowercaseHexString(platform::SHA256::hash(c.input)), c.hex);
    }
}

TEST(SHA256, HashesTextAsItsUTF8Bytes) {
    // Six ASCII bytes and two characters of three bytes each, 12 bytes in UTF-8.
    const std::string text = "12345|纯净";
    EXPECT_EQ(platform::SHA256::hexDigest(text), platform::SHA256::hexDigest(platform::dataFromString(text)));
    EXPECT_EQ(platform::SHA256::hexDigest(text).size(), 64u);
}

// Bytes hashed piece by piece, in pieces of any size, give the one-shot digest.
TEST(SHA256, AHasherFedPieceByPieceGivesTheWholeDigest) {
    // The 17 extra bytes leave a short last piece for the sizes 1 << 20 and 4096, and keep the
    // total off a 64-byte block edge.
    platform::Data bytes(3 * 1024 * 1024 + 17);
    // i * 7 alone repeats every 256 bytes; i >> 9 adds one more for each further 512, so byte 0 is
    // 0 and byte 512 is 1. A chunk that is skipped or swapped with its neighbour then tends to
    // show in the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    const std::string whole = platform::SHA256::hexDigest(bytes);
    // 1000003 leaves 3 when divided by 64, so its pieces end inside a SHA-256 block and the hasher
    // has to carry the rest over to the next update.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1000003}}) {
        platform::SHA256::Hasher hasher;
        // std::min shortens the last piece, since subspan must not reach past the end of the
        // bytes.
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            hasher.update(std::span<const std::uint8_t>(bytes).subspan(at, std::min(piece, bytes.size() - at)));
        EXPECT_EQ(platform::lowercaseHexString(hasher.finalize()), whole) << piece;
    }
    // With no update at all, finalize must give the digest of empty input.
    platform::SHA256::Hasher empty;
    EXPECT_EQ(platform::lowercaseHexString(empty.finalize()), platform::SHA256::hexDigest(std::string_view()));
}

TEST(AES128CBC, MatchesNistVectorsWithoutPadding) {
    EXPECT_EQ(AES128CBC::encrypt(nistPlain, nistKey, nistIV, AES128CBC::Padding::none), nistCipher);
    EXPECT_EQ(AES128CBC::decrypt(nistCipher, nistKey, nistIV, AES128CBC::Padding::none), nistPlain);
}

TEST(AES128CBC, Pkcs7RoundTripsEveryLengthAroundBlockEdges) {
    // Lengths just below, on and just above a block edge, where the amount of padding changes
    // most.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 4000u}) {
        const Data plain(length, 0x5a);
        const Data cipher = AES128CBC::encrypt(plain, nistKey, nistIV);
        // PKCS#7 adds 1 to 16 bytes, so whole blocks still grow by one: 15 gives 16, 16 gives 32,
        // 4000 gives 4016.
        EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16) << length;
        EXPECT_EQ(AES128CBC::decrypt(cipher, nistKey, nistIV), plain) << length;
    }
}

// In CBC a cipher block depends on the plaintext up to and including its own block, so padding
// added at the end cannot alter the first 64 bytes.
TEST(AES128CBC, Pkcs7CipherOfWholeBlocksStartsWithTheUnpaddedCipher) {
    const Data padded = AES128CBC::encrypt(nistPlain, nistKey, nistIV);
    // Asserted first because std::equal reads as many bytes from padded as nistCipher holds.
    ASSERT_EQ(padded.size(), nistPlain.size() + 16);
    EXPECT_TRUE(std::equal(nistCipher.begin(), nistCipher.end(), padded.begin()));
}

TEST(AES128CBC, OneFullPaddingBlockDecryptsToEmpty) {
    // Empty input becomes sixteen bytes of 0x10, which decryption strips down to nothing.
    const Data cipher = AES128CBC::encrypt(Data{}, nistKey, nistIV);
    ASSERT_EQ(cipher.size(), 16u);
    EXPECT_TRUE(AES128CBC::decrypt(cipher, nistKey, nistIV).empty());
}

TEST(AES128CBC, RefusesBadSizesAndLengthsWithTypedErrors) {
    const Data block(16, 0);
    struct Case { const char* name; std::function<void()> call; CryptoError::Kind kind; };
    // One argument is wrong in each case, so the expected kind has a single cause. 1000 is 62
    // blocks and 8 bytes, 20 is one block and 4 bytes; an empty ciphertext is refused because even
    // empty input encrypts to one padded block.
    const Case cases[] = {
        {"15-byte key", [&] { AES128CBC::decrypt(nistCipher, Data(15, 1), nistIV); }, CryptoError::Kind::invalidKeySize},
        {"32-byte key", [&] { AES128CBC::decrypt(nistCipher, Data(32, 1), nistIV); }, CryptoError::Kind::invalidKeySize},
        {"12-byte IV", [&] { AES128CBC::decrypt(nistCipher, nistKey, Data(12, 1)); }, CryptoError::Kind::invalidIVSize},
        {"encrypt with short key", [&] { AES128CBC::encrypt(block, Data(8, 1), nistIV); }, CryptoError::Kind::invalidKeySize},
        {"empty ciphertext", [&] { AES128CBC::decrypt(Data{}, nistKey, nistIV); }, CryptoError::Kind::invalidInputLength},
        {"1000-byte ciphertext", [&] { AES128CBC::decrypt(Data(1000, 3), nistKey, nistIV); }, CryptoError::Kind::invalidInputLength},
        {"unpadded encrypt of partial block", [&] { AES128CBC::encrypt(Data(20, 3), nistKey, nistIV, AES128CBC::Padding::none); },
         CryptoError::Kind::invalidInputLength},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kindOf(c.call), c.kind) << c.name;
    }
}

// The byte before that final 0x10 is 0x37, whereas a full padding block needs sixteen bytes of
// 0x10. The padding must be checked whole, not just its last byte.
TEST(AES128CBC, BadFinalPaddingIsDecryptFailed) {
    // The NIST ciphertext's last block decrypts to plaintext whose last byte (0x10) claims a full
    // padding block that is not there.
    EXPECT_EQ(kindOf([&] { AES128CBC::decrypt(nistCipher, nistKey, nistIV); }), CryptoError::Kind::decryptFailed);
    // A block whose plaintext ends in 0x00 is never valid PKCS#7.
    const Data zeroEnded = AES128CBC::encrypt(Data(16, 0), nistKey, nistIV, AES128CBC::Padding::none);
    EXPECT_EQ(kindOf([&] { AES128CBC::decrypt(zeroEnded, nistKey, nistIV); }), CryptoError::Kind::decryptFailed);
}

TEST(AES128CBC, DifferentIVsGiveDifferentPlaintext) {
    const Data cipher = AES128CBC::encrypt(nistPlain, nistKey, nistIV, AES128CBC::Padding::none);
    // Differs from nistIV in bytes 1 to 15. CBC decryption mixes the IV into the first block
    // alone, so the later three blocks still come out right and the comparison fails on the first.
    Data sequenceIV(16, 0);
    sequenceIV[15] = 9;
    EXPECT_NE(AES128CBC::decrypt(cipher, nistKey, sequenceIV, AES128CBC::Padding::none), nistPlain);
}

TEST(SecureRandom, GivesTheRequestedCountOfVaryingBytes) {
    EXPECT_TRUE(platform::randomBytes(0).empty());
    const Data a = platform::randomBytes(32);
    const Data b = platform::randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two equal draws of 32 random bytes have a chance of 1 in 2^256, so this does not fail by
    // luck.
    EXPECT_NE(a, b);
}

namespace crypto_tests {

// Started again with VARNU_CRYPTO_EXIT_PROBE set, this program makes its first use of OpenSSL while
// it starts (as a static initialiser using a UUID or a digest does), asks OpenSSL to say when it
// frees its state, and ends: threads still hashing or in a handshake at an exit run on what OpenSSL
// freed, so it must leave its state to the system whichever of our calls came first.
const bool exitProbe = [] {
    const char* first = std::getenv("VARNU_CRYPTO_EXIT_PROBE");
    // An ordinary test run leaves here, before any OpenSSL call.
    if (!first) return false;
    const std::string use(first);
    const Data key(16, 1), iv(16, 2), plain(16, 3);
    // The value picks one of the four calls below, so that call is the first use of the library in
    // this process.
    if (use == "random") platform::randomBytes(8);
    if (use == "digest") platform::SHA256::hash(std::string_view("probe"));
    if (use == "hasher") platform::SHA256::Hasher().update(plain);
    if (use == "cipher") AES128CBC::encrypt(plain, key, iv, AES128CBC::Padding::none);
    // Registered after the chosen call, so the registration cannot stand in for the first use.
    // OpenSSL runs the handler when it cleans up its state.
    OPENSSL_atexit([] {
        // Written straight to descriptor 1, without stream buffers that may be gone this late in
        // the exit. The - 1 leaves out the terminating zero.
        constexpr char said[] = "freed at exit\n";
        (void)!::write(1, said, sizeof said - 1);
    });
    // Ends the process during static initialisation, before main, so no test runs and nothing else
    // is printed. std::exit still runs the registered exit handlers, which is what the probe is
    // about.
    std::exit(0);
}();

}  // namespace crypto_tests

TEST(CryptoLibrary, ItsStateIsLeftToTheSystemAtExitWhicheverUseCameFirst) {
    for (const std::string use : {"random", "digest", "hasher", "cipher"}) {
        varnu::testing::ProcessOptions options;
        options.environment = {"VARNU_CRYPTO_EXIT_PROBE=" + use};
        // On Linux this path names the running program, so the child is this same test binary with
        // the probe variable set.
        const auto ran = varnu::testing::runProcess({"/proc/self/exe"}, options);
        // Checked as well as the output, because a child that crashed early would also print
        // nothing.
        EXPECT_EQ(ran.exitCode, 0) << use;
        // Any text here would be the handler's "freed at exit", a sign that OpenSSL cleaned up.
        EXPECT_EQ(ran.output, "") << "first use: " << use;
    }
}
