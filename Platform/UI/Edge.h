/*
 * Gives each edge a bit of its own, so a set of edges is one byte, joined with OR and tested with
 * AND.
 */
#pragma once
// Edges and edge sets for padding, safe areas and insets. Plain values.
#include <cstdint>
#include <string>

namespace platform::ui {

// The HTML renderer indexes its table of popover edge names by these values, so the two must
// change together.
enum class Edge : std::uint8_t { top = 1, leading = 2, bottom = 4, trailing = 8 };

struct EdgeSet {
    // A default-constructed set holds all four edges (1 + 2 + 4 + 8 = 15), not none.
    std::uint8_t bits = 15;
    constexpr EdgeSet() = default;
    // Implicit, so a single edge can be passed where a set is expected; the byte constructor stays
    // explicit.
    constexpr EdgeSet(Edge e) : bits(static_cast<std::uint8_t>(e)) {}
    constexpr explicit EdgeSet(std::uint8_t b) : bits(b) {}
    static constexpr EdgeSet all() { return EdgeSet(std::uint8_t{15}); }
    static constexpr EdgeSet none() { return EdgeSet(std::uint8_t{0}); }
    static constexpr EdgeSet horizontal() { return EdgeSet(std::uint8_t{2 | 8}); }
    static constexpr EdgeSet vertical() { return EdgeSet(std::uint8_t{1 | 4}); }
    constexpr bool contains(Edge e) const { return bits & static_cast<std::uint8_t>(e); }
    constexpr EdgeSet operator|(EdgeSet o) const { return EdgeSet(std::uint8_t(bits | o.bits)); }
    bool operator==(const EdgeSet&) const = default;
    std::string description() const;   // "all", "horizontal", "top,bottom", ...
};
constexpr EdgeSet operator|(Edge a, Edge b) { return EdgeSet(a) | EdgeSet(b); }

struct EdgeInsets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    bool operator==(const EdgeInsets&) const = default;
};

}  // namespace platform::ui
