/*
 * Copies pure ASCII straight into the string and sends other bytes through UTF-16 and back, the
 * round trip that replaces invalid sequences.
 */
#include "HalvexEngine/disc/DiscBytes.h"

#include "Platform/Foundation/Text.h"

namespace halvex::discbytes {

std::string utf8Replacing(std::span<const std::uint8_t> bytes) {
    bool ascii = true;
    for (auto b : bytes) ascii = ascii && b < 0x80;
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (ascii) return std::string(view);
    return platform::utf8(platform::utf16(view));
}

}  // namespace halvex::discbytes
