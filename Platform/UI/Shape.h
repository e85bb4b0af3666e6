#pragma once
// The shapes views are drawn in or clipped to. Plain value.
#include <string>

namespace platform::ui {

enum class RoundedCornerStyle { circular, continuous };

struct Shape {
    enum class Kind { rectangle, roundedRectangle, capsule, circle, ellipse };
    Kind kind = Kind::rectangle;
    double cornerRadius = 0;                              // roundedRectangle only
    RoundedCornerStyle style = RoundedCornerStyle::circular;

    static Shape rectangle() { return {}; }
    static Shape roundedRectangle(double radius, RoundedCornerStyle s = RoundedCornerStyle::circular) {
        return {Kind::roundedRectangle, radius, s};
    }
    static Shape capsule(RoundedCornerStyle s = RoundedCornerStyle::circular) { return {Kind::capsule, 0, s}; }
    static Shape circle() { return {Kind::circle, 0, RoundedCornerStyle::circular}; }
    static Shape ellipse() { return {Kind::ellipse, 0, RoundedCornerStyle::circular}; }

    std::string description() const;   // "roundedRectangle(24,continuous)", "capsule", ...
    bool operator==(const Shape&) const = default;
};

}  // namespace platform::ui
