#pragma once
// Puts caption data taken from video packets in decode order back into presentation order: each
// picture's pairs wait, sorted by presentation time, until the decode time has passed them. A
// value; its owner serialises the calls.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace halvex {

struct A53ReorderBuffer {
    struct Pair {  // one field-1 byte pair
        std::uint8_t d0 = 0;
        std::uint8_t d1 = 0;
        bool operator==(const Pair&) const = default;
    };
    struct Group {  // the pairs of one picture
        double pts = 0;
        std::vector<Pair> pairs;
        bool operator==(const Group&) const = default;
    };

    static constexpr std::size_t maxPendingGroups = 512;

    std::vector<Group> pending;  // sorted by pts, arrival order among equal times
    double maxDTS = -std::numeric_limits<double>::infinity();
    bool overflowed = false;  // once more than maxPendingGroups waited; stays set

    // Adds one picture's pairs and returns the groups now due, in presentation order. Without a
    // decode time nothing is released. A decode time more than a second below the highest seen
    // drops everything pending (the stream jumped back).
    std::vector<Group> push(std::vector<Pair> pairs, double pts, std::optional<double> dts);
};

}  // namespace halvex
