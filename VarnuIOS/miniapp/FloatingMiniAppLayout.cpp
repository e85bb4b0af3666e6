/*
 * Loads and stores the panel's frame and works out where a drag takes it. A loaded layout is only
 * a wish, as loading does not clamp: the host fits it to its canvas with floatingMiniAppFrame
 * before the panel is drawn. Moves and resizes add the drag's translation to a fitted frame and
 * pass the sum through that same clamp, so the frame shown during a drag and the one stored at its
 * end follow one rule.
 */
#include "VarnuIOS/miniapp/FloatingMiniAppLayout.h"

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/look/FloatingPanelFrame.h"
#include "VarnuIOS/miniapp/FloatingMiniAppPanel.h"

namespace varnu {

namespace {

double storedOr(const platform::UserDefaults& defaults, const char* key, double fallback) {
    // Only a number counts: a text (or any other kind) under the key is as good as none.
    const std::optional<double> value = defaults.storedNumber(key);
    // Tests presence, not value: a stored 0 is kept and does not turn into the fallback.
    return value ? *value : fallback;
}

}  // namespace

FloatingMiniAppLayout FloatingMiniAppLayout::load(const platform::UserDefaults& defaults) {
    FloatingMiniAppLayout layout;
    // NaN and not 0, since 0 is a real place on the canvas's edge.
    const double unplaced = std::numeric_limits<double>::quiet_NaN();
    layout.origin = {storedOr(defaults, xKey, unplaced), storedOr(defaults, yKey, unplaced)};
    layout.size = {storedOr(defaults, widthKey, defaultWidth), storedOr(defaults, heightKey, defaultHeight)};
    return layout;
}

void FloatingMiniAppLayout::save(platform::UserDefaults& defaults) const {
    // A value that is not finite cannot be stored (the store refuses it); the key then keeps what it
    // held, which the clamp treats the same way on the next load.
    defaults.setDouble(xKey, origin.x);
    defaults.setDouble(yKey, origin.y);
    defaults.setDouble(widthKey, size.width);
    defaults.setDouble(heightKey, size.height);
}

FloatingMiniAppLayout floatingMiniAppFrame(double containerWidth, double containerHeight, double margin, double x,
                                           double y, double width, double height) {
    const FloatingPanelFrame f = floatingPanelFrame(containerWidth, containerHeight, margin, x, y, width, height);
    FloatingMiniAppLayout layout;
    layout.origin = {f.x, f.y};
    layout.size = {f.width, f.height};
    return layout;
}

FloatingMiniAppLayout FloatingMiniAppPanel::displayedLayout(const FloatingMiniAppLayout& layout,
                                                            const FloatingMiniAppSize& canvas,
                                                            const FloatingMiniAppSize& moveTranslation,
                                                            const FloatingMiniAppSize& resizeTranslation) {
    // Translations are totals since the press, so each applies to the undragged `layout`: from x
    // 100, moves reported as 10 and then 25 ask for 125, not 135. A move wins if both are set.
    if (!moveTranslation.isZero()) return floatingMiniMovedLayout(layout, canvas, moveTranslation);
    if (!resizeTranslation.isZero()) return floatingMiniResizedLayout(layout, canvas, resizeTranslation);
    return layout;
}

FloatingMiniAppLayout floatingMiniMovedLayout(const FloatingMiniAppLayout& frame, const FloatingMiniAppSize& canvas,
                                              const FloatingMiniAppSize& t) {
    // Needs a finite origin: NaN plus a translation stays NaN, and the move would be lost.
    return floatingMiniAppFrame(canvas.width, canvas.height, FloatingMiniAppLayout::margin, frame.origin.x + t.width,
                                frame.origin.y + t.height, frame.size.width, frame.size.height);
}

FloatingMiniAppLayout floatingMiniResizedLayout(const FloatingMiniAppLayout& frame, const FloatingMiniAppSize& canvas,
                                                const FloatingMiniAppSize& t) {
    // The origin stays as the wish: 300 × 340 dragged by (40, -20) asks for 340 × 320.
    return floatingMiniAppFrame(canvas.width, canvas.height, FloatingMiniAppLayout::margin, frame.origin.x,
                                frame.origin.y, frame.size.width + t.width, frame.size.height + t.height);
}

}  // namespace varnu
