#pragma once
// The shapes views are drawn in or clipped to. Plain value.
#include <string>
#include <string_view>

namespace platform::ui {

enum class RoundedCornerStyle { circular, continuous };
// How the ends of a stroke are drawn.
enum class LineCap { butt, round, square };
std::string_view rawValue(LineCap);  // "butt", "round", "square" (also the SVG names)

// The radius of each corner of a rectangle whose corners differ (a tab rounded on one side only).
struct CornerRadii {
    double topLeading = 0, bottomLeading = 0, bottomTrailing = 0, topTrailing = 0;
    bool operator==(const CornerRadii&) const = default;
};

struct Shape {
    enum class Kind { rectangle, roundedRectangle, unevenRoundedRectangle, capsule, circle, ellipse };
    Kind kind = Kind::rectangle;
    double cornerRadius = 0;                              // roundedRectangle only
    RoundedCornerStyle style = RoundedCornerStyle::circular;
    // The part of the outline that is drawn (Node::trim): from `trimFrom` to `trimTo` of its
    // length, 0...1, a circle's starting at the trailing edge and running clockwise.
    double trimFrom = 0, trimTo = 1;
    bool trimmed() const { return trimFrom > 0 || trimTo < 1; }
    CornerRadii corners{};  // unevenRoundedRectangle only

    static Shape rectangle() { return {}; }
    static Shape roundedRectangle(double radius, RoundedCornerStyle s = RoundedCornerStyle::circular) {
        return {Kind::roundedRectangle, radius, s};
    }
    static Shape unevenRoundedRectangle(CornerRadii radii, RoundedCornerStyle s = RoundedCornerStyle::circular) {
        Shape shape{Kind::unevenRoundedRectangle, 0, s};
        shape.corners = radii;
        return shape;
    }
    static Shape capsule(RoundedCornerStyle s = RoundedCornerStyle::circular) { return {Kind::capsule, 0, s}; }
    static Shape circle() { return {Kind::circle, 0, RoundedCornerStyle::circular}; }
    static Shape ellipse() { return {Kind::ellipse, 0, RoundedCornerStyle::circular}; }

    // "roundedRectangle(24,continuous)", "unevenRoundedRectangle(12,12,0,0)" (top leading, bottom
    // leading, bottom trailing, top trailing), "capsule", "circle.trim(0,0.25)"
    std::string description() const;
    bool operator==(const Shape&) const = default;
};

}  // namespace platform::ui
