// Text forms of the small value types (used by the outline renderer and in test messages).
#include <cstdio>

#include "Platform/UI/Alignment.h"
#include "Platform/UI/Edge.h"
#include "Platform/UI/EnvironmentValues.h"
#include "Platform/UI/NodeData.h"
#include "Platform/UI/Shape.h"
#include "Platform/UI/ShapeStyle.h"

namespace platform::ui {

namespace {
// %g keeps six significant digits and drops trailing zeros: 20.0 gives "20", 0.25 gives "0.25",
// 1234567 gives "1.23457e+06". Values that differ only past the sixth digit therefore read alike
// in descriptions.
std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}
}  // namespace

// The view returned here, as in the other rawValue functions, points at a string literal, so
// callers may keep it without copying.
std::string_view rawValue(HorizontalAlignment a) {
    switch (a) {
        case HorizontalAlignment::leading: return "leading";
        case HorizontalAlignment::center: return "center";
        case HorizontalAlignment::trailing: return "trailing";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new enumerator is left out.
    return "center";
}

std::string_view rawValue(VerticalAlignment a) {
    switch (a) {
        case VerticalAlignment::top: return "top";
        case VerticalAlignment::center: return "center";
        case VerticalAlignment::bottom: return "bottom";
        case VerticalAlignment::firstTextBaseline: return "firstTextBaseline";
        case VerticalAlignment::lastTextBaseline: return "lastTextBaseline";
    }
    return "center";
}

std::string_view rawValue(Alignment a) {
    using H = HorizontalAlignment;
    using V = VerticalAlignment;
    // Rows run top to bottom and columns leading to trailing; the index arithmetic below depends
    // on this order.
    static const char* names[3][3] = {{"topLeading", "top", "topTrailing"},
                                      {"leading", "center", "trailing"},
                                      {"bottomLeading", "bottom", "bottomTrailing"}};
    // Whatever is neither top nor bottom takes the middle row, the text baselines included:
    // firstTextBaseline with leading gives row 1, column 0, "leading".
    int row = a.vertical == V::top ? 0 : a.vertical == V::bottom ? 2 : 1;
    int column = a.horizontal == H::leading ? 0 : a.horizontal == H::trailing ? 2 : 1;
    return names[row][column];
}

std::string_view rawValue(UserInterfaceSizeClass sizeClass) {
    return sizeClass == UserInterfaceSizeClass::regular ? "regular" : "compact";
}

std::string_view rawValue(ScenePhase phase) {
    switch (phase) {
        case ScenePhase::active: return "active";
        case ScenePhase::inactive: return "inactive";
        case ScenePhase::background: return "background";
    }
    return "active";
}

std::string EdgeSet::description() const {
    // The named sets are tried first, so the list below is built only for other combinations. As
    // the empty set has already returned "none", the list never comes out empty.
    if (*this == all()) return "all";
    if (*this == none()) return "none";
    if (*this == horizontal()) return "horizontal";
    if (*this == vertical()) return "vertical";
    std::string text;
    auto add = [&](Edge e, const char* name) {
        if (!contains(e)) return;
        if (!text.empty()) text += ",";
        text += name;
    };
    // The order of these calls fixes the order of the text, however the set was put together:
    // bottom joined with top still reads "top,bottom".
    add(Edge::top, "top");
    add(Edge::leading, "leading");
    add(Edge::bottom, "bottom");
    add(Edge::trailing, "trailing");
    return text;
}

std::string Shape::description() const {
    // The suffix brings its own comma because it follows a number, as in
    // "roundedRectangle(24,continuous)". A capsule has no number before it and spells out its own
    // form.
    std::string suffix = style == RoundedCornerStyle::continuous ? ",continuous" : "";
    std::string name = "rectangle";
    switch (kind) {
        case Kind::rectangle: name = "rectangle"; break;
        case Kind::roundedRectangle: name = "roundedRectangle(" + number(cornerRadius) + suffix + ")"; break;
        case Kind::unevenRoundedRectangle:
            name = "unevenRoundedRectangle(" + number(corners.topLeading) + "," + number(corners.bottomLeading) + "," +
                   number(corners.bottomTrailing) + "," + number(corners.topTrailing) + suffix + ")";
            break;
        case Kind::capsule: name = style == RoundedCornerStyle::continuous ? "capsule(continuous)" : "capsule"; break;
        case Kind::circle: name = "circle"; break;
        case Kind::ellipse: name = "ellipse"; break;
    }
    // Added after the switch so that it applies to every kind: a continuous capsule trimmed to its
    // second half gives "capsule(continuous).trim(0.5,1)". An untrimmed shape keeps its bare name.
    if (trimmed()) name += ".trim(" + number(trimFrom) + "," + number(trimTo) + ")";
    return name;
}

LinearGradient LinearGradient::colors(std::vector<Color> colors, UnitPoint start, UnitPoint end) {
    LinearGradient g;
    g.startPoint = start;
    g.endPoint = end;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        // Dividing by size - 1 puts the last colour exactly at 1: three colours land at 0, 0.5 and
        // 1. A single colour is placed at 0, which avoids dividing zero by zero, and an empty list
        // yields no stops.
        double location = colors.size() < 2 ? 0 : static_cast<double>(i) / static_cast<double>(colors.size() - 1);
        g.stops.push_back(GradientStop{colors[i], location});
    }
    return g;
}

RadialGradient RadialGradient::colors(std::vector<Color> colors, UnitPoint center, double startRadius,
                                      double endRadius) {
    RadialGradient g;
    // Borrowed only for the even spacing of the stops; the two points passed are dropped with the
    // temporary gradient.
    g.stops = LinearGradient::colors(std::move(colors), center, center).stops;
    g.center = center;
    g.startRadius = startRadius;
    g.endRadius = endRadius;
    return g;
}

// Works on a copy and scales both the plain colour and the stops, so it needs no case for the kind
// of style. A plain colour has no stops, and the loop then does nothing.
ShapeStyle ShapeStyle::opacity(double value) const {
    ShapeStyle s = *this;
    s.color_ = s.color_.opacity(value);
    for (auto& stop : s.gradient_.stops) stop.color = stop.color.opacity(value);
    return s;
}

std::string ShapeStyle::description() const {
    if (!isGradient_) return color_.description();
    auto point = [](UnitPoint p) { return "(" + number(p.x) + "," + number(p.y) + ")"; };
    // Joins the stops with arrows, as "a→b", or as "a@0→b@1" with locations.
    auto stops = [this](bool withLocations) {
        std::string text;
        for (std::size_t i = 0; i < gradient_.stops.size(); ++i) {
            if (i) text += "→";
            text += gradient_.stops[i].color.description();
            if (withLocations) text += "@" + number(gradient_.stops[i].location);
        }
        return text;
    };
    // Radial and angular styles also have isGradient_ set and share gradient_, so both must be
    // tested before falling through to the linear form. Their centre is stored as the start point,
    // which is why that is the point printed: "radial(a@0→b@1 (0.5,0.5) 0→100)".
    if (isRadial_) {
        return "radial(" + stops(true) + " " + point(gradient_.startPoint) + " " + number(startRadius_) + "→" +
               number(endRadius_) + ")";
    }
    if (isAngular_)
        return "angular(" + stops(true) + " " + point(gradient_.startPoint) + " from " + number(startAngle_) + ")";
    // Locations are left out here, so two linear gradients that differ only in where their stops
    // lie have the same description, though == tells them apart.
    return "linear(" + stops(false) + " " + point(gradient_.startPoint) + "→" + point(gradient_.endPoint) + ")";
}

std::string_view rawValue(LineCap cap) {
    switch (cap) {
        case LineCap::round: return "round";
        case LineCap::square: return "square";
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the enumerators.
        case LineCap::butt: break;
    }
    return "butt";
}

// These names are more than display text: Window.cpp's modifierContentId puts them into the
// identity path of a modifier's content, so renaming one changes the ids built from it.
std::string_view rawValue(ModifierKind kind) {
    switch (kind) {
        case ModifierKind::padding: return "padding";
        case ModifierKind::frame: return "frame";
        case ModifierKind::offset: return "offset";
        case ModifierKind::zIndex: return "zIndex";
        case ModifierKind::fixedSize: return "fixedSize";
        case ModifierKind::aspectRatio: return "aspectRatio";
        case ModifierKind::layoutPriority: return "layoutPriority";
        case ModifierKind::background: return "background";
        // The three background kinds share one name, so the name alone does not tell which of them
        // a node carries.
        case ModifierKind::backgroundShape: return "background";
        case ModifierKind::backgroundContent: return "background";
        case ModifierKind::overlay: return "overlay";
        case ModifierKind::clipShape: return "clipShape";
        case ModifierKind::cornerRadius: return "cornerRadius";
        case ModifierKind::opacity: return "opacity";
        case ModifierKind::shadow: return "shadow";
        case ModifierKind::scaleEffect: return "scaleEffect";
        case ModifierKind::rotationEffect: return "rotationEffect";
        case ModifierKind::animation: return "animation";
        case ModifierKind::transition: return "transition";
        case ModifierKind::blur: return "blur";
        case ModifierKind::saturation: return "saturation";
        case ModifierKind::mask: return "mask";
        case ModifierKind::fill: return "fill";
        case ModifierKind::stroke: return "stroke";
        case ModifierKind::border: return "border";
        case ModifierKind::hidden: return "hidden";
        case ModifierKind::tint: return "tint";
        case ModifierKind::foregroundStyle: return "foregroundStyle";
        case ModifierKind::preferredColorScheme: return "preferredColorScheme";
        case ModifierKind::font: return "font";
        case ModifierKind::fontWeight: return "fontWeight";
        case ModifierKind::tracking: return "tracking";
        case ModifierKind::lineSpacing: return "lineSpacing";
        case ModifierKind::lineLimit: return "lineLimit";
        case ModifierKind::multilineTextAlignment: return "multilineTextAlignment";
        case ModifierKind::minimumScaleFactor: return "minimumScaleFactor";
        case ModifierKind::textSelection: return "textSelection";
        case ModifierKind::resizable: return "resizable";
        case ModifierKind::scaledTo: return "scaledTo";
        case ModifierKind::disabled: return "disabled";
        case ModifierKind::allowsHitTesting: return "allowsHitTesting";
        case ModifierKind::contentShape: return "contentShape";
        case ModifierKind::attribute: return "attribute";
        case ModifierKind::ignoresSafeArea: return "ignoresSafeArea";
        case ModifierKind::safeAreaInset: return "safeAreaInset";
        case ModifierKind::accessibilityLabel: return "accessibilityLabel";
        // The name differs from the enumerator here; the text form is "accessibilityAddTraits".
        case ModifierKind::accessibilityTraits: return "accessibilityAddTraits";
        case ModifierKind::accessibilityHidden: return "accessibilityHidden";
        case ModifierKind::accessibilityIdentifier: return "accessibilityIdentifier";
    }
    return "?";
}

}  // namespace platform::ui
