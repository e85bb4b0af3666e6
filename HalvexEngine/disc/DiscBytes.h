#pragma once
// Little- and big-endian field reads of the disc structures. Callers check bounds first.
#include <cstdint>
#include <span>
#include <string>

namespace halvex::discbytes {

inline std::uint16_t le16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
inline std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
    return std::uint32_t(d[at]) | (std::uint32_t(d[at + 1]) << 8) | (std::uint32_t(d[at + 2]) << 16) |
           (std::uint32_t(d[at + 3]) << 24);
}
inline std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}
inline std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
    return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) |
           std::uint32_t(d[at + 3]);
}
// Bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8Replacing(std::span<const std::uint8_t> bytes);

}  // namespace halvex::discbytes
