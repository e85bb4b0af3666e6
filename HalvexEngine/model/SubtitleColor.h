#pragma once
// The colour of a styled subtitle run, 8 bits per channel. Plain value.
#include <cstdint>

namespace halvex {

struct SubtitleColor {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const SubtitleColor&) const = default;
};

}  // namespace halvex
