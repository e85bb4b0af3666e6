#pragma once
// A chapter start of a disc title, in 45 kHz ticks from the start of the title. A plain value.
#include <cstdint>

namespace halvex {

struct DiscChapter {
    int id = 0;                   // 0 to m-1 in ascending start order
    std::uint64_t startTicks = 0;

    bool operator==(const DiscChapter&) const = default;
};

}  // namespace halvex
