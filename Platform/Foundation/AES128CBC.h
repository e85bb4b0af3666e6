#pragma once
// AES-128 in CBC mode over whole buffers, with PKCS#7 padding on or off: the one-shot cipher that
// HLS segment decryption needs (and encryption, so tests can make ciphertext). Stateless; any
// thread, several at once.
//
// Every refusal is a CryptoError, never a crash: a key or IV that is not exactly 16 bytes is
// refused before the cipher runs; so is ciphertext that is empty or not whole blocks (with
// padding), or input that is not whole blocks (without padding). A final block whose padding does
// not check out (usually a wrong key) is `decryptFailed`. A wrong key whose last block happens to
// unpad cleanly cannot be noticed: the result is wrong plaintext of a plausible length.
#include <cstdint>
#include <span>

#include "Platform/Foundation/Data.h"

namespace platform {

struct AES128CBC {
    static constexpr std::size_t keySize = 16;
    static constexpr std::size_t blockSize = 16;

    enum class Padding { pkcs7, none };

    // The plaintext; with pkcs7 the 1 to 16 padding bytes are removed (one full padding block
    // gives an empty result).
    static Data decrypt(std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> iv, Padding padding = Padding::pkcs7);

    // The ciphertext; with pkcs7 always 1 to 16 bytes longer than the plaintext (a whole
    // block is added to plaintext that is already whole blocks).
    static Data encrypt(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> iv, Padding padding = Padding::pkcs7);
};

}  // namespace platform
