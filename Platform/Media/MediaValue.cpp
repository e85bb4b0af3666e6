/*
 * Converts and compares the values held in a MediaValue's variant, and renders a four-character
 * code as text. Numbers cross between whole and real only in the two accessors; equality keeps the
 * kinds apart.
 */
#include "Platform/Media/MediaValue.h"

#include <cmath>

#include "Platform/Media/FourCharCode.h"

namespace platform {

std::optional<std::int64_t> MediaValue::asInteger() const {
    if (auto* whole = std::get_if<std::int64_t>(&value_)) return *whole;
    if (auto* real = std::get_if<double>(&value_)) {
        // NaN fails the trunc comparison, and the bound sits just under 2^63, so the cast cannot
        // overflow: 3.0 gives 3, 3.5 gives nothing.
        if (std::isfinite(*real) && std::trunc(*real) == *real && std::fabs(*real) < 9.2e18) {
            return static_cast<std::int64_t>(*real);
        }
    }
    return std::nullopt;
}

std::optional<double> MediaValue::asDouble() const {
    if (auto* real = std::get_if<double>(&value_)) return *real;
    if (auto* whole = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*whole);
    return std::nullopt;
}

bool MediaValue::operator==(const MediaValue& other) const {
    if (value_.index() != other.value_.index()) return false;
    if (auto* mine = std::get_if<std::shared_ptr<const MediaDictionary>>(&value_)) {
        const auto& theirs = std::get<std::shared_ptr<const MediaDictionary>>(other.value_);
        if (*mine == theirs) return true;
        // The variant's own comparison would compare pointers, so the maps are compared by
        // content, which recurses through this operator.
        const std::map<std::string, MediaValue, std::less<>>& a = **mine;
        const std::map<std::string, MediaValue, std::less<>>& b = *theirs;
        return a == b;
    }
    return value_ == other.value_;
}

std::string fourCharCodeText(FourCharCode code) {
    std::string text(4, '.');
    for (int i = 0; i < 4; ++i) {
        // Highest byte first: 0x68766331 reads "hvc1".
        const auto byte = static_cast<unsigned char>((code >> (24 - 8 * i)) & 0xFF);
        if (byte >= 0x20 && byte < 0x7F) text[static_cast<std::size_t>(i)] = static_cast<char>(byte);
    }
    return text;
}

}  // namespace platform
