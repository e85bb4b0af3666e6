#include "HalvexEngine/disc/DiscLanguageCode.h"

namespace halvex {

std::optional<std::string> discLanguageCode(std::span<const std::uint8_t> data, std::size_t offset, std::size_t length) {
    if (offset > data.size() || length > data.size() - offset) return std::nullopt;
    std::string code;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<char>(data[offset + i] | 0x20);
        if (c < 'a' || c > 'z') return std::nullopt;
        code.push_back(c);
    }
    if (code == "und") return std::nullopt;
    return code;
}

}  // namespace halvex
