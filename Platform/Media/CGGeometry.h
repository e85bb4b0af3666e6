#pragma once
// Core Graphics' geometry records: points, sizes and rectangles in floating-point units. Plain values.
namespace platform {

struct CGPoint {
    double x = 0, y = 0;
    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    double width = 0, height = 0;
    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    bool operator==(const CGRect&) const = default;
    static CGRect zero() { return {}; }
};

inline CGRect CGRectMake(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

}  // namespace platform
