#pragma once
// One byte range of a disc image that is part of a file or title. An offset below 0 marks a range
// that is allocated but not recorded on the image (UDF extent types 1 and 2): it reads as zeros.
// A plain value.
#include <cstdint>

namespace halvex {

struct DiscExtent {
    std::int64_t offset = 0;
    std::int64_t length = 0;

    static constexpr std::int64_t zeroFill = -1;
    bool isZeroFill() const { return offset < 0; }

    bool operator==(const DiscExtent&) const = default;
};

}  // namespace halvex
