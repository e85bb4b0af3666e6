#include "Platform/Foundation/FixedDigits.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace platform {

std::string fixedDigits(double value, int digits) {
    digits = std::max(digits, 0);
    // The longest text: a sign, the 309 integer digits of the largest double, the point, the digits.
    std::string text(static_cast<std::size_t>(std::numeric_limits<double>::max_exponent10) + 4 +
                         static_cast<std::size_t>(digits),
                     '\0');
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed,
                                            digits);
    text.resize(error == std::errc() ? static_cast<std::size_t>(end - text.data()) : 0);
    return text;
}

}  // namespace platform
