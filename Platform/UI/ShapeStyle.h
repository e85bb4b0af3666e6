#pragma once
// What fills or strokes a shape, a background or text: a colour, a linear gradient, an angular
// (conic) one or a radial one. Plain value.
#include <string>
#include <vector>

#include "Platform/UI/Color.h"

namespace platform::ui {

struct UnitPoint {
    double x = 0.5, y = 0.5;
    bool operator==(const UnitPoint&) const = default;
    static constexpr UnitPoint topLeading() { return {0, 0}; }
    static constexpr UnitPoint top() { return {0.5, 0}; }
    static constexpr UnitPoint topTrailing() { return {1, 0}; }
    static constexpr UnitPoint leading() { return {0, 0.5}; }
    static constexpr UnitPoint center() { return {0.5, 0.5}; }
    static constexpr UnitPoint trailing() { return {1, 0.5}; }
    static constexpr UnitPoint bottomLeading() { return {0, 1}; }
    static constexpr UnitPoint bottom() { return {0.5, 1}; }
    static constexpr UnitPoint bottomTrailing() { return {1, 1}; }
};

struct GradientStop {
    Color color;
    double location = 0;   // 0...1
    bool operator==(const GradientStop&) const = default;
};

struct LinearGradient {
    std::vector<GradientStop> stops;
    UnitPoint startPoint = UnitPoint::top();
    UnitPoint endPoint = UnitPoint::bottom();
    // Colours spread evenly from the first stop at 0 to the last at 1.
    static LinearGradient colors(std::vector<Color> colors, UnitPoint start, UnitPoint end);
    bool operator==(const LinearGradient&) const = default;
};

// Colours swept around `center`, clockwise from `startAngle` degrees (0 points to the trailing
// edge, 90 down), the stops' locations 0...1 making one turn; two stops at one location make a
// hard edge (a pie's wedges).
struct AngularGradient {
    std::vector<GradientStop> stops;
    UnitPoint center = UnitPoint::center();
    double startAngle = 0;
    bool operator==(const AngularGradient&) const = default;
};

// Colours spread outward from `center` (a point of the frame) over the distances `startRadius` to
// `endRadius` points, the stops' locations 0...1 along them; the first colour fills inside the start
// and the last beyond the end.
struct RadialGradient {
    std::vector<GradientStop> stops;
    UnitPoint center = UnitPoint::center();
    double startRadius = 0, endRadius = 0;
    // Colours spread evenly from the first stop at 0 to the last at 1.
    static RadialGradient colors(std::vector<Color> colors, UnitPoint center, double startRadius, double endRadius);
    bool operator==(const RadialGradient&) const = default;
};

class ShapeStyle {
public:
    ShapeStyle() = default;                       // clear
    ShapeStyle(Color c) : color_(c) {}            // NOLINT: a colour is a style, as on the platform
    ShapeStyle(LinearGradient g) : gradient_(std::move(g)), isGradient_(true) {}   // NOLINT
    // Kept as a gradient whose stops are the sweep's and whose start point is its centre.
    ShapeStyle(AngularGradient g)  // NOLINT
        : gradient_{std::move(g.stops), g.center, g.center},
          isGradient_(true),
          isAngular_(true),
          startAngle_(g.startAngle) {}
    // Kept as a gradient whose stops are the gradient's and whose start point is its centre.
    ShapeStyle(RadialGradient g)  // NOLINT
        : gradient_{std::move(g.stops), g.center, g.center},
          isGradient_(true),
          isRadial_(true),
          startRadius_(g.startRadius),
          endRadius_(g.endRadius) {}

    bool isGradient() const { return isGradient_; }
    bool isAngular() const { return isAngular_; }
    double startAngle() const { return startAngle_; }  // angular gradients
    bool isRadial() const { return isRadial_; }
    double startRadius() const { return startRadius_; }  // radial gradients
    double endRadius() const { return endRadius_; }
    const Color& color() const { return color_; }
    const LinearGradient& gradient() const { return gradient_; }
    // The same style with every colour's alpha multiplied.
    ShapeStyle opacity(double value) const;

    std::string description() const;   // colour description or "linear(a→b, topLeading→bottomTrailing)"
    bool operator==(const ShapeStyle&) const = default;

private:
    Color color_;
    LinearGradient gradient_;
    bool isGradient_ = false;
    bool isAngular_ = false;
    double startAngle_ = 0;
    bool isRadial_ = false;
    double startRadius_ = 0, endRadius_ = 0;
};

}  // namespace platform::ui
