#pragma once
// The Range request header as the loopback servers read it, in one place: two rules, one for each
// kind of server, over the same reading of the unit, the list and the digits.
//
// `servedByteRange` is the rule of a server that always answers a Range with one range of the
// resource (never 416): the first non-empty element of a "bytes=" set is taken, a suffix "-n" gives the
// last n bytes (at least one), an open "a-" runs to the end, and whatever does not parse falls back
// to the resource's bounds (a start past the end is the last byte; an end before the start is the
// start). A value of any other unit gives the whole resource.
//
// `requestedByteRange` is the rule of a server that answers a range as HTTP says, and sends the
// whole body where HTTP lets it ignore one: see RequestedByteRange.
//
// `isByteRangeSet` is the syntax a server forwards to another origin unchanged: "bytes=" and then
// only digits, "-", "," and spaces (so never a line break or a second header).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HTTPByteRange {
    std::int64_t first = 0;  // inclusive
    std::int64_t last = 0;   // inclusive
    std::int64_t count() const { return last - first + 1; }
    bool operator==(const HTTPByteRange&) const = default;
};

// The one range served for a Range value and a resource of `length` bytes (at least 1).
HTTPByteRange servedByteRange(std::string_view rangeValue, std::int64_t length);

// What a request's Range field asks of a body of `length` (> 0) bytes. One range of bytes
// ("bytes=a-b", "bytes=a-" or "bytes=-n", the unit in any case; a last byte past the end is cut
// to it) that overlaps the body is a part of it (206); one that starts at or past the end, or a
// suffix of 0 bytes, cannot be satisfied (416). Anything else asks for the whole body, as HTTP lets
// a server ignore a range it will not answer: no Range field, more than one, a list of several
// ranges, another unit, a malformed one (numbers too long to hold included: they count as past the
// end), or one under If-Range (a server that gives no validators can match none).
struct RequestedByteRange {
    enum class Kind { whole, part, unsatisfiable };
    Kind kind = Kind::whole;
    std::int64_t first = 0;
    std::int64_t last = 0;  // inclusive
    // The answer holds the body's every byte (a part from the first byte to the last included).
    bool carriesEveryByteOf(std::int64_t length) const {
        return kind == Kind::whole || (kind == Kind::part && first == 0 && last == length - 1);
    }
};
// `fieldLines` are a request head's field lines (HTTPRequestHead::fieldLines).
RequestedByteRange requestedByteRange(const std::vector<std::string>& fieldLines, std::int64_t length);

bool isByteRangeSet(std::string_view rangeValue);

// Decimal digits alone (no sign, no blanks) whose number fits 64 bits; nothing otherwise.
std::optional<std::int64_t> parseDecimalDigits(std::string_view text);

}  // namespace platform
