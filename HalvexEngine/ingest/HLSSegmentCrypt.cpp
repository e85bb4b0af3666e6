/*
 * Checks the sizes, then decrypts the whole segment and turns a cipher exception into an empty
 * optional, so callers have a single failure to test for.
 */
#include "HalvexEngine/ingest/HLSSegmentCrypt.h"

#include "Platform/Foundation/AES128CBC.h"
#include "Platform/Foundation/CryptoError.h"

namespace halvex {

std::optional<platform::Data> HLSSegmentCrypt::decryptAES128CBC(std::span<const std::uint8_t> segment,
                                                                std::span<const std::uint8_t> key,
                                                                std::span<const std::uint8_t> iv) {
    // CBC works on 16-byte blocks: 32 bytes pass, 33 do not.
    if (key.size() != 16 || iv.size() != 16 || segment.empty() || segment.size() % 16 != 0) return std::nullopt;
    try {
        return platform::AES128CBC::decrypt(segment, key, iv, platform::AES128CBC::Padding::pkcs7);
    } catch (const platform::CryptoError&) {
        return std::nullopt;
    }
}

}  // namespace halvex
