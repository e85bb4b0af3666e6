#include "Platform/Network/HTTPByteRange.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform {

std::optional<std::int64_t> parseDecimalDigits(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

HTTPByteRange servedByteRange(std::string_view rangeValue, std::int64_t length) {
    const HTTPByteRange whole{0, length - 1};
    constexpr std::string_view unit = "bytes=";
    if (rangeValue.size() < unit.size()) return whole;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(rangeValue[i])) != unit[i]) return whole;
    }
    const std::string_view set = rangeValue.substr(unit.size());
    std::string_view first;
    for (std::size_t start = 0; start <= set.size();) {
        const auto comma = std::min(set.find(',', start), set.size());
        if (comma > start) {
            first = set.substr(start, comma - start);
            break;
        }
        start = comma + 1;
    }
    const auto dash = first.find('-');
    const std::string_view left = first.substr(0, dash);
    std::optional<std::string_view> right;
    if (dash != std::string_view::npos) right = first.substr(dash + 1, first.find('-', dash + 1) - dash - 1);
    if (left.empty()) {
        const auto n = right ? parseDecimalDigits(*right) : std::nullopt;
        if (!n) return whole;
        const std::int64_t k = *n < 2 ? 1 : std::min(*n, length);
        return {length - k, length - 1};
    }
    const auto s = parseDecimalDigits(left);
    const std::int64_t start = s ? std::clamp<std::int64_t>(*s, 0, length - 1) : 0;
    std::int64_t end = length - 1;
    if (right) {
        if (const auto e = parseDecimalDigits(*right)) end = std::clamp<std::int64_t>(*e, start, length - 1);
    }
    return {start, end};
}

bool isByteRangeSet(std::string_view rangeValue) {
    constexpr std::string_view unit = "bytes=";
    if (rangeValue.size() <= unit.size() || rangeValue.substr(0, unit.size()) != unit) return false;
    rangeValue.remove_prefix(unit.size());
    return std::all_of(rangeValue.begin(), rangeValue.end(),
                       [](unsigned char c) { return std::isdigit(c) || c == '-' || c == ',' || c == ' '; });
}

}  // namespace platform
