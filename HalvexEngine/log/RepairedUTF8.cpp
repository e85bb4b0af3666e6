#include "HalvexEngine/log/RepairedUTF8.h"

#include <cstdint>

namespace halvex::detail {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `i`, or 0 when there is none; then `subpart` is the
// length of the maximal ill-formed subpart there (at least 1). The ranges are the well-formed
// byte sequences of the Unicode standard (Table 3-7).
std::size_t sequenceAt(std::string_view text, std::size_t i, std::size_t& subpart) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t trailing = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the first trailing byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        subpart = 1;  // C0, C1, F5-FF or a stray trailing byte
        return 0;
    }
    std::size_t k = i + 1;
    for (std::size_t n = 0; n < trailing; ++n, ++k) {
        const bool inRange = k < text.size() && byte(k) >= (n == 0 ? low : 0x80) && byte(k) <= (n == 0 ? high : 0xBF);
        if (!inRange) {
            subpart = k - i;
            return 0;
        }
    }
    return trailing + 1;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
    std::size_t subpart = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceAt(text, i, subpart);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string repairedUTF8(const char* data, std::size_t size) {
    const std::string_view text(data, size);
    std::string out;
    out.reserve(size);
    std::size_t subpart = 0;
    for (std::size_t i = 0; i < size;) {
        if (const std::size_t length = sequenceAt(text, i, subpart)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append(replacementCharacter);
            i += subpart;
        }
    }
    return out;
}

}  // namespace halvex::detail
