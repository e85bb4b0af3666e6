#pragma once
// ATSC A/53 cc_data as the caption path takes it: runs of three-byte constructs (cc_valid and
// cc_type, then the two caption bytes as transmitted). A namespace of pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvex {

class CCDataParser {
public:
    // One caption construct: cc_type (0 field-1 line-21 data, 1 field-2 data, 2 and 3 DTVCC data)
    // and its two bytes, parity bit included.
    struct CCTriplet {
        std::uint8_t type = 0;
        std::uint8_t data0 = 0;
        std::uint8_t data1 = 0;
        bool operator==(const CCTriplet&) const = default;
    };

    // Whole groups of three bytes among the first `count` (a trailing partial group is ignored);
    // groups without cc_valid (0x04) are dropped.
    static std::vector<CCTriplet> parse(const std::uint8_t* bytes, std::size_t count);

    CCDataParser() = delete;
};

}  // namespace halvex
