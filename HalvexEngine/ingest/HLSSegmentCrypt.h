#pragma once
// The AES-128 key in force for one HLS media segment (the key line's URI as written and the IV the
// parser chose), and the one routine every reader decrypts whole segments with. A plain value.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Platform/Foundation/Data.h"

namespace halvex {

struct HLSSegmentCrypt {
    std::string keyURI;             // as written in the key line; the caller resolves it
    std::array<std::uint8_t, 16> iv{};

    bool operator==(const HLSSegmentCrypt&) const = default;

    // AES-128-CBC with PKCS#7 padding over a whole downloaded segment. Nothing (without running
    // the cipher) unless the key and IV are exactly 16 bytes and the segment is non-empty whole
    // blocks; nothing when the final padding does not check out. A segment that is one full
    // padding block gives an empty result. Stateless: any thread, several at once; never logs.
    static std::optional<platform::Data> decryptAES128CBC(std::span<const std::uint8_t> segment,
                                                          std::span<const std::uint8_t> key,
                                                          std::span<const std::uint8_t> iv);
};

}  // namespace halvex
