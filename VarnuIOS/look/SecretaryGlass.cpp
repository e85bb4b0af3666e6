/*
 * Dresses nodes through chained modifiers: secretaryGlass() works on the caller's own node, while
 * edgeTabMaterial() makes a new one from edgeTabCorners().
 */
#include "VarnuIOS/look/SecretaryGlass.h"

#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

Node& secretaryGlass(Node& content) {
    // Padding goes first so the fill and outline enclose it; both name radius 18 and must change
    // together.
    return content.padding(14)
        .background(AppTheme::surface(), Shape::roundedRectangle(18, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(18, RoundedCornerStyle::continuous).stroke(Color::primary().opacity(0.12), 1))
        .shadow(Color::black().opacity(0.10), 6, 0, 2);
}

CornerRadii edgeTabCorners() { return {.topLeading = 12, .bottomLeading = 12}; }

Node edgeTabMaterial() {
    Node material = UnevenRoundedRectangle(edgeTabCorners(), RoundedCornerStyle::continuous);
    material.attribute("material", "regular");
    return material;
}

}  // namespace varnu
