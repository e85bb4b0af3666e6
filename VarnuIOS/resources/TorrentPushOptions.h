#pragma once
// What the two push sheets read from their fields: the limit texts as bytes per second, the tags
// text as a list, and the category as sent. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnu {

struct TorrentPushOptions {
    // The largest limit in KiB/s whose bytes per second (× 1024) fit a signed 64-bit integer.
    static constexpr std::int64_t largestLimitKiB = 9'007'199'254'740'991;  // 2^53 - 1

    // A whole text of an optional "+" or "-" and one or more ASCII digits whose value fits a
    // signed 64-bit integer; none for anything else (spaces, separators, other digits, a lone sign).
    static std::optional<std::int64_t> decimalInteger(std::string_view text);
    // A limit the single sheet takes: a decimal integer from 0 to largestLimitKiB.
    static std::optional<std::int64_t> limitKiB(std::string_view text);
    // The batch sheet's check: the empty text, or a limit the single sheet takes.
    static bool isValidBatchLimit(std::string_view text);
    // The batch sheet's conversion: 0 for the empty text or a text that is no limit, else the
    // limit × 1024.
    static std::int64_t bytesPerSecond(std::string_view text);
    // Split at every ASCII comma, each piece trimmed of white space and line breaks, empty pieces
    // dropped; order and repeats kept.
    static std::vector<std::string> tagList(std::string_view text);
    // The category as sent: trimmed of white space and line breaks.
    static std::string category(std::string_view text);
};

}  // namespace varnu
