#include <algorithm>
#include <cmath>
#include <optional>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/CustomTabBar.h"
#include "VarnuIOS/look/FloatingPanelFrame.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

Node lightCardDepth(Node content) {
    static const Color shadow = Color::adaptive(Color::srgb(66 / 255.0, 107 / 255.0, 130 / 255.0, 0.10), Color::clear());
    content.shadow(shadow, 12, 0, 4);
    return content;
}

Node appCardSurface(ColorScheme scheme) {
    if (scheme == ColorScheme::dark) return Fill(AppTheme::surface());
    return Fill(LinearGradient::colors({AppTheme::surface(), AppTheme::surfaceMuted().opacity(0.75)}, UnitPoint::topLeading(),
                                       UnitPoint::bottomTrailing()));
}

Node appPageBackdrop(ColorScheme scheme) {
    Node backdrop = Fill(AppTheme::pageBackground());
    if (scheme == ColorScheme::light) {
        LinearGradient glow{{{Color::srgb(217 / 255.0, 236 / 255.0, 241 / 255.0), 0},
                             {Color::clear(), 0.5},
                             {Color::srgb(242 / 255.0, 235 / 255.0, 221 / 255.0, 0.5), 1}},
                            UnitPoint::topLeading(),
                            UnitPoint::bottomTrailing()};
        backdrop.overlay(Fill(glow));
    }
    backdrop.allowsHitTesting(false).accessibilityHidden(true);
    return backdrop;
}

Node PrimaryCapsuleButtonStyle::makeBody(Node label, bool isPressed) {
    label.font(Font::headline())
        .foregroundStyle(AppTheme::onAccent())
        .padding(EdgeSet::horizontal(), 22)
        .frame(FrameLimits{.minHeight = 48})
        .background(AppTheme::accent().opacity(isPressed ? 0.72 : 1.0))
        .clipShape(Shape::capsule(RoundedCornerStyle::continuous))
        .scaleEffect(isPressed ? 0.98 : 1.0);
    return label;
}

Node emptyArtwork(std::string symbolName, Color tint) {
    Node art = Fill(LinearGradient::colors({AppTheme::surfaceMuted(), tint.opacity(0.3)}, UnitPoint::topLeading(),
                                           UnitPoint::bottomTrailing()));
    art.overlay(Image(std::move(symbolName)).font(Font::system(34, Font::Weight::semibold)).foregroundStyle(tint));
    return art;
}

Node sectionHeading(std::string headingTitle, std::optional<std::string> detail) {
    std::vector<Node> row;
    // A heading's title is a short label: it keeps its line and lets the detail text give way.
    row.push_back(Text(std::move(headingTitle))
                      .font(Font::title3().bold())
                      .foregroundStyle(AppTheme::ink())
                      .fixedSize(true, false));
    if (detail) row.push_back(Text(std::move(*detail)).font(Font::subheadline()).foregroundStyle(AppTheme::inkMuted()));
    row.push_back(Spacer());
    return HStack(VerticalAlignment::firstTextBaseline, 8, std::move(row));
}

namespace {

// The least width of a badge whose text may be cut: its dot and its first six characters with an
// ellipsis, at the caption's size (an ideograph a full em of 12 points, anything narrower about 7).
// A text of ten characters or fewer (the app's own words: "在线", "需要 Cookie", "剩余 3 局") is
// never cut: a row gives way around it, as the platform keeps a short label whole beside a longer
// one; a longer text (a table's phase from the portal, a downloader's group) is.
std::optional<double> badgeLeastWidth(const std::string& text) {
    if (platform::graphemeCount(text) <= 10) return std::nullopt;
    double width = 12 + 7 + 7 + 12 + 12;  // the paddings, the dot, the gap, the ellipsis
    for (unsigned char byte : platform::prefixGraphemes(text, 6)) {
        if ((byte & 0xC0) == 0x80) continue;  // within a character
        width += byte >= 0xE0 ? 12 : 7;
    }
    return width;
}

}  // namespace

Node statusBadge(std::string text, Color color) {
    const std::optional<double> least = badgeLeastWidth(text);
    Node badge = HStack(VerticalAlignment::center, 7,
                        {Circle().fill(color).frame(7, 7),
                         Text(std::move(text)).font(Font::caption().weight(Font::Weight::semibold)).lineLimit(1)});
    // The capsule is drawn behind the badge, not cut out of it: as the badge gives way its text is
    // cut inside the capsule's padding, with an ellipsis.
    badge.foregroundStyle(color)
        .padding(EdgeSet::horizontal(), 12)
        .padding(EdgeSet::vertical(), 8)
        .background(color.opacity(0.11), Shape::capsule(RoundedCornerStyle::continuous));
    if (least) {
        // In a row too narrow for everything the badge gives way first, down to its first
        // characters, so the titles and buttons beside it keep their lines.
        badge.frame(FrameLimits{.minWidth = *least}).layoutPriority(-1);
    } else {
        badge.fixedSize(true, false);
    }
    return badge;
}

namespace {
// An item of the tab bar: its icon's capsule beside its title (the taller), or above its one line
// of title 5 points apart. Held at that height, the bar stands as high as CustomTabBar::height says.
double tabItemHeight(bool compactHeight) { return compactHeight ? 26 : 30 + 5 + 13; }
}  // namespace

Node CustomTabBar::body() {
    std::vector<Node> items;
    const AppTab selected = selection_.get();
    // On a window of compact height (a phone on its side) every point of height counts: each item's
    // title stands beside its icon, as the system's own bar does there, and the bar is lower.
    const bool compactHeight = environment().verticalSizeClass == UserInterfaceSizeClass::compact;
    for (AppTab tab : allAppTabs) {
        const bool isSelected = tab == selected;
        Node icon = Image(std::string(symbol(tab)));
        icon.font(Font::system(18, Font::Weight::semibold))
            .foregroundStyle(isSelected ? AppTheme::ink() : AppTheme::inkMuted())
            .frame(48, compactHeight ? 26 : 30)
            .background(isSelected ? AppTheme::accent() : Color::clear())
            .clipShape(Shape::capsule(RoundedCornerStyle::continuous));
        Node caption = Text(std::string(title(tab)));
        caption.font(Font::caption2().weight(isSelected ? Font::Weight::bold : Font::Weight::medium))
            .foregroundStyle(isSelected ? AppTheme::ink() : AppTheme::inkMuted())
            .lineLimit(1);
        Node label = compactHeight ? HStack(VerticalAlignment::center, 4, {icon, caption})
                                   : VStack(HorizontalAlignment::center, 5, {icon, caption});
        const double itemHeight = tabItemHeight(compactHeight);
        label.frame(FrameLimits{.maxWidth = infinity, .minHeight = itemHeight, .maxHeight = itemHeight})
            .contentShape(Shape::rectangle());
        auto binding = selection_;
        Node item = Button(label, [binding, tab] { binding.set(tab); });
        item.buttonStyle("plain")
            .accessibilityLabel(std::string(title(tab)))
            .accessibilityIdentifier("tab." + std::string(rawValue(tab)));
        if (isSelected) item.accessibilityAddTraits("isSelected");
        items.push_back(std::move(item));
    }
    Node bar = HStack(VerticalAlignment::center, 2, std::move(items));
    bar.accessibilityAddTraits("isTabBar")
        .padding(compactHeight ? EdgeInsets{5, 8, 3, 8} : EdgeInsets{9, 8, 5, 8})
        .background(Fill(AppTheme::surfaceMuted()).ignoresSafeArea(EdgeSet(Edge::bottom)))
        .overlay(Rectangle().fill(AppTheme::line().opacity(0.55)).frame(std::nullopt, 1), Alignment::top());
    return bar;
}

double CustomTabBar::height(bool compactHeight) {
    // The padding above and below the items, and the items.
    return (compactHeight ? 5 + 3 : 9 + 5) + tabItemHeight(compactHeight);
}

FloatingPanelFrame floatingPanelFrame(double W, double H, double m, double x, double y, double width, double height) {
    FloatingPanelFrame f;
    const double widthLimit = std::max(W - 2 * m, 240.0);
    f.width = std::isfinite(width) ? std::min(std::max(width, 240.0), widthLimit) : std::min(widthLimit, 300.0);
    const double heightLimit = std::max(H - 2 * m, 280.0);
    f.height = std::isfinite(height) ? std::min(std::max(height, 280.0), heightLimit) : std::min(heightLimit, 340.0);
    const double rightLimit = std::max(W - f.width - m, 0.0);
    const double bottomLimit = std::max(H - f.height - m, 0.0);
    f.x = std::isfinite(x) ? std::min(std::max(x, 0.0), rightLimit) : rightLimit;
    f.y = std::isfinite(y) ? std::min(std::max(y, 0.0), bottomLimit) : std::max(std::min(bottomLimit, 72.0), 0.0);
    return f;
}

}  // namespace varnu
