/*
 * Fills buffers from OpenSSL's RAND_bytes and throws CryptoError when it fails.
 */
#include "Platform/Foundation/SecureRandom.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "Platform/Foundation/CryptoError.h"
#include "Platform/Foundation/CryptoLibrary.h"

namespace platform {

void fillRandomBytes(std::span<std::uint8_t> buffer) {
    keepCryptoLibraryStateAtExit();
    std::size_t offset = 0;
    while (offset < buffer.size()) {
        // RAND_bytes takes its length as an int, so a buffer above INT_MAX bytes is filled in
        // several pieces; an empty buffer skips the loop.
        const std::size_t piece = std::min<std::size_t>(buffer.size() - offset, INT_MAX);
        if (RAND_bytes(buffer.data() + offset, static_cast<int>(piece)) != 1) {
            throw CryptoError(CryptoError::Kind::randomFailed, "random bytes unavailable");
        }
        offset += piece;
    }
}

Data randomBytes(std::size_t count) {
    Data bytes(count);
    fillRandomBytes(bytes);
    return bytes;
}

}  // namespace platform
