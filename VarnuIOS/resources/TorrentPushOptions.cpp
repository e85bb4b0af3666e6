/*
 * Turns field texts into the values a push sends; the limit functions build on one another, so the
 * range check in limitKiB also guards the conversion to bytes.
 */
#include "VarnuIOS/resources/TorrentPushOptions.h"

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"

namespace varnu {

std::optional<std::int64_t> TorrentPushOptions::decimalInteger(std::string_view text) {
    return platform::parseStrictDecimalInt64(text);
}

std::optional<std::int64_t> TorrentPushOptions::limitKiB(std::string_view text) {
    auto value = decimalInteger(text);
    // The upper bound keeps × 1024 in range: 9,007,199,254,740,991 × 1024 is 2^63 - 1024, while
    // one KiB/s more would give 2^63 and overflow.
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
    // `<=` lets a text ending in a comma take a last, empty piece, which is dropped; substr at
    // size() is valid. "a, b,,a" gives a, b, a.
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
