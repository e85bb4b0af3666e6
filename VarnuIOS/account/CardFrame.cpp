/*
 * Frames the content by a chain of modifiers whose order matters: padding comes first, so the
 * background and the clip cover the padded area.
 */
#include "VarnuIOS/account/CardFrame.h"

#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

Node cardFrame(Node content, ColorScheme scheme, Color stroke, double radius, double padding) {
    content.padding(padding).background(appCardSurface(scheme)).clipShape(Shape::roundedRectangle(radius, RoundedCornerStyle::continuous));
    content = lightCardDepth(content);
    // Uses the clip's radius and corner style so that the outline follows its edge.
    content.overlay(RoundedRectangle(radius, RoundedCornerStyle::continuous).stroke(stroke, 1));
    return content;
}

}  // namespace varnu
