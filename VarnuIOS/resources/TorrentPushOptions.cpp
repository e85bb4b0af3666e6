#include "VarnuIOS/resources/TorrentPushOptions.h"

#include <charconv>

#include "Platform/Foundation/Text.h"

namespace varnu {

std::optional<std::int64_t> TorrentPushOptions::decimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // The magnitude as unsigned, so that the most negative value reads too.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative) {
        if (magnitude > largest) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > largest + 1) return std::nullopt;
    if (magnitude == largest + 1) return INT64_MIN;
    return -static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> TorrentPushOptions::limitKiB(std::string_view text) {
    auto value = decimalInteger(text);
    if (!value || *value < 0 || *value > largestLimitKiB) return std::nullopt;
    return value;
}

bool TorrentPushOptions::isValidBatchLimit(std::string_view text) { return text.empty() || limitKiB(text).has_value(); }

std::int64_t TorrentPushOptions::bytesPerSecond(std::string_view text) {
    auto value = limitKiB(text);
    return value ? *value * 1024 : 0;
}

std::vector<std::string> TorrentPushOptions::tagList(std::string_view text) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                          : comma - start);
        std::string tag = platform::trimmingWhitespaceAndNewlines(piece);
        if (!tag.empty()) tags.push_back(std::move(tag));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return tags;
}

std::string TorrentPushOptions::category(std::string_view text) {
    return platform::trimmingWhitespaceAndNewlines(text);
}

}  // namespace varnu
