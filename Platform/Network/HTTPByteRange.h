#pragma once
// The Range request header as the loopback servers read it, in one place.
//
// `servedByteRange` is the rule of a server that always answers a Range with one range of the
// resource (never 416): the first non-empty piece of a "bytes=" set is taken, a suffix "-n" gives the
// last n bytes (at least one), an open "a-" runs to the end, and whatever does not parse falls back
// to the resource's bounds (a start past the end is the last byte; an end before the start is the
// start). A value of any other unit gives the whole resource.
//
// `isByteRangeSet` is the syntax a server forwards to another origin unchanged: "bytes=" and then
// only digits, "-", "," and spaces (so never a line break or a second header).
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace platform {

struct HTTPByteRange {
    std::int64_t first = 0;  // inclusive
    std::int64_t last = 0;   // inclusive
    std::int64_t count() const { return last - first + 1; }
    bool operator==(const HTTPByteRange&) const = default;
};

// The one range served for a Range value and a resource of `length` bytes (at least 1).
HTTPByteRange servedByteRange(std::string_view rangeValue, std::int64_t length);

bool isByteRangeSet(std::string_view rangeValue);

// Decimal digits alone (no sign, no blanks) whose number fits 64 bits; nothing otherwise.
std::optional<std::int64_t> parseDecimalDigits(std::string_view text);

}  // namespace platform
