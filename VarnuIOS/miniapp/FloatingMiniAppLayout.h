#pragma once
// FloatingMiniAppLayout: where the floating mini-app's expanded panel stands and how large it is,
// in the points of the window's canvas (top-left 0, 0; y grows downwards), with its four stored
// settings and the live frame shown while a drag runs. A position that is not finite means the
// panel was never placed, a size that is not finite asks for the default size; the clamp of the
// shared look (floatingPanelFrame) turns any wish into a frame that fits. Plain arithmetic and one
// read or write of the settings; main executor (the settings store is any thread's).
#include <cmath>
#include <limits>

namespace platform {
class UserDefaults;
}

namespace varnu {

struct FloatingMiniAppPoint {
    double x = 0, y = 0;
    bool operator==(const FloatingMiniAppPoint&) const = default;
};

struct FloatingMiniAppSize {
    double width = 0, height = 0;
    bool operator==(const FloatingMiniAppSize&) const = default;
    bool isZero() const { return width == 0 && height == 0; }
};

struct FloatingMiniAppLayout {
    static constexpr double margin = 12;
    static constexpr double defaultWidth = 300, defaultHeight = 340;
    static constexpr const char* xKey = "varnu.miniApp.panel.x";
    static constexpr const char* yKey = "varnu.miniApp.panel.y";
    static constexpr const char* widthKey = "varnu.miniApp.panel.width";
    static constexpr const char* heightKey = "varnu.miniApp.panel.height";

    FloatingMiniAppPoint origin{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    FloatingMiniAppSize size{defaultWidth, defaultHeight};

    // Equal when all four numbers are (two unplaced layouts therefore differ, as NaN does).
    bool operator==(const FloatingMiniAppLayout&) const = default;

    // The stored layout; a key that is missing or holds no number gives its default (x and y: not
    // placed, width 300, height 340). Never fails.
    static FloatingMiniAppLayout load(const platform::UserDefaults& defaults);
    // Writes x, y, width and height, in that order, each as a double.
    void save(platform::UserDefaults& defaults) const;
};

// The wish (x, y, width, height) fitted into a canvas of `containerWidth` × `containerHeight` with
// `margin` kept on the right and bottom edges.
FloatingMiniAppLayout floatingMiniAppFrame(double containerWidth, double containerHeight, double margin, double x,
                                           double y, double width, double height);
inline FloatingMiniAppLayout floatingMiniAppFrame(const FloatingMiniAppSize& canvas,
                                                  const FloatingMiniAppLayout& wish) {
    return floatingMiniAppFrame(canvas.width, canvas.height, FloatingMiniAppLayout::margin, wish.origin.x,
                                wish.origin.y, wish.size.width, wish.size.height);
}

// The layout once a move (or a resize) drag of total translation `t` ended on `frame`.
FloatingMiniAppLayout floatingMiniMovedLayout(const FloatingMiniAppLayout& frame, const FloatingMiniAppSize& canvas,
                                              const FloatingMiniAppSize& t);
FloatingMiniAppLayout floatingMiniResizedLayout(const FloatingMiniAppLayout& frame, const FloatingMiniAppSize& canvas,
                                                const FloatingMiniAppSize& t);

}  // namespace varnu
