/*
 * Checks the range before reading and gives up on the whole field at the first byte that is not a
 * letter.
 */
#include "HalvexEngine/disc/DiscLanguageCode.h"

#include "Platform/Foundation/ByteCursor.h"

namespace halvex {

std::optional<std::string> discLanguageCode(std::span<const std::uint8_t> data, std::size_t offset, std::size_t length) {
    const platform::ByteCursor field(data, "language code");
    if (!field.contains(offset, length)) return std::nullopt;
    std::string code;
    for (const auto byte : field.subAt("language code", offset, length).data()) {
        // 'E' (0x45) becomes 'e' (0x65); a digit such as '1' (0x31) stays as it is and fails the
        // test.
        const auto c = static_cast<char>(byte | 0x20);
        if (c < 'a' || c > 'z') return std::nullopt;
        code.push_back(c);
    }
    if (code == "und") return std::nullopt;
    return code;
}

}  // namespace halvex
