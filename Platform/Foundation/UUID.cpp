/*
 * Makes, parses and prints 16-byte identifiers. Parsing and printing mirror each other: the dashes
 * at text positions 8, 13, 18 and 23 are the ones printed before bytes 4, 6, 8 and 10, so
 * fromString() reads back what uuidString() writes.
 */
#include "Platform/Foundation/UUID.h"

#include "Platform/Foundation/SecureRandom.h"

namespace platform {
namespace {

constexpr bool isDashPosition(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

int uuidHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

UUID::UUID() {
    fillRandomBytes(bytes_);
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0f) | 0x40);  // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3f) | 0x80);  // RFC 4122 variant
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t byteIndex = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Each group has an even number of digits, so a pair never spans a dash in well-formed
        // text, and the 32 digits left beside four dashes fill exactly 16 bytes. "E6" gives 14 <<
        // 4 | 6, which is 0xE6.
        const int high = uuidHexValue(text[i]);
        const int low = isDashPosition(i + 1) ? -1 : uuidHexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byteIndex++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0f]);
    }
    return out;
}

}  // namespace platform

std::size_t std::hash<platform::UUID>::operator()(const platform::UUID& uuid) const noexcept {
    // The bytes are random already; fold them into one word.
    std::size_t value = 0;
    // Multiplying before each addition makes the result depend on the order of the bytes; overflow
    // simply wraps, as std::size_t is unsigned.
    for (std::uint8_t byte : uuid.bytes()) value = value * 131 + byte;
    return value;
}
