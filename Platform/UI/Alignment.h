/*
 * Pairs a horizontal and a vertical guide into one comparable value, with constexpr factories for
 * the nine edge, corner and centre combinations and text names through the rawValue overloads.
 */
#pragma once
// Alignment guides as the stacks, frames and overlays take them. Plain values.
#include <string_view>

namespace platform::ui {

enum class HorizontalAlignment { leading, center, trailing };
// The two baseline guides have no factory below; build them by braces, as in
// Alignment{HorizontalAlignment::leading, VerticalAlignment::firstTextBaseline}.
enum class VerticalAlignment { top, center, bottom, firstTextBaseline, lastTextBaseline };

struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;
    // Both axes must match: top() differs from topLeading() because center is not leading.
    bool operator==(const Alignment&) const = default;

    // Empty braces take the member defaults, so changing a default also changes what this returns.
    static constexpr Alignment center() { return {}; }
    // Braces fill the fields in declaration order, horizontal first.
    static constexpr Alignment leading() { return {HorizontalAlignment::leading, VerticalAlignment::center}; }
    static constexpr Alignment trailing() { return {HorizontalAlignment::trailing, VerticalAlignment::center}; }
    static constexpr Alignment top() { return {HorizontalAlignment::center, VerticalAlignment::top}; }
    static constexpr Alignment bottom() { return {HorizontalAlignment::center, VerticalAlignment::bottom}; }
    static constexpr Alignment topLeading() { return {HorizontalAlignment::leading, VerticalAlignment::top}; }
    static constexpr Alignment topTrailing() { return {HorizontalAlignment::trailing, VerticalAlignment::top}; }
    static constexpr Alignment bottomLeading() { return {HorizontalAlignment::leading, VerticalAlignment::bottom}; }
    static constexpr Alignment bottomTrailing() { return {HorizontalAlignment::trailing, VerticalAlignment::bottom}; }
};

std::string_view rawValue(HorizontalAlignment);
std::string_view rawValue(VerticalAlignment);
std::string_view rawValue(Alignment);   // "topLeading", "center", ...

}  // namespace platform::ui
