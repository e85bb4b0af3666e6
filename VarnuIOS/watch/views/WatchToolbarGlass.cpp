/*
 * Gives a button's content its rounded backing and border, choosing by `reduceTransparency`
 * between the plain surface colour and a tinted material; the modifiers change `content` in place.
 */
#include "VarnuIOS/watch/views/WatchToolbarGlass.h"

#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

Node WatchToolbarGlass::body(Node content) const {
    const Shape shape = Shape::roundedRectangle(10, RoundedCornerStyle::continuous);
    Node border = RoundedRectangle(10, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1);
    if (reduceTransparency) {
        content.background(AppTheme::surface(), shape).overlay(border).attribute("glass", "solid");
    } else {
        Node material = RoundedRectangle(10, RoundedCornerStyle::continuous).attribute("material", "ultraThin");
        // The surface colour at 55% opacity tints the material while letting it show through.
        material.fill(AppTheme::surface().opacity(0.55));
        content.background(material).overlay(border).attribute("glass", "material");
    }
    return content;
}

}  // namespace varnu
