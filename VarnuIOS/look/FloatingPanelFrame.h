#pragma once
// floatingPanelFrame: keeps the floating mini-app panel inside its container. A value that is not
// finite (infinite or NaN) means "not set". Sizes keep their minimum (240 × 280) even in a smaller
// container; the position keeps the margin on the right and bottom edges only. Pure; any thread.
namespace varnu {

struct FloatingPanelFrame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FloatingPanelFrame&) const = default;
};

FloatingPanelFrame floatingPanelFrame(double containerWidth, double containerHeight, double margin, double x, double y,
                                      double width, double height);

}  // namespace varnu
