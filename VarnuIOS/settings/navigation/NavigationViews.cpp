// The navigation settings card, the mascot, the theme tiles and the menu's glass.
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/settings/appearance/SettingsCardFrame.h"
#include "VarnuIOS/settings/navigation/AppNavigationSettings.h"
#include "VarnuIOS/settings/navigation/AppNavigationStyle.h"
#include "VarnuIOS/settings/navigation/NavigationGlassSurface.h"
#include "VarnuIOS/settings/navigation/NavigationIconTheme.h"
#include "VarnuIOS/settings/navigation/NavigationIconThemePicker.h"
#include "VarnuIOS/settings/navigation/NavigationMascotPictures.h"
#include "VarnuIOS/settings/navigation/NavigationMascotView.h"

namespace varnu {

using namespace platform::ui;

namespace {

// A theme's picture at `side` points; without the picture (no SVG loader), a disc of its tint.
Node mascotPicture(NavigationIconTheme theme, int left, int right, double side) {
    // The name is both the lookup key and the "image" attribute set below, which is present even
    // when the disc stands in for the picture.
    const std::string name = mascotPictureName(theme, left, right);
    Node picture;
    if (auto bitmap = navigationMascotPicture(name)) {
        // The bitmap has one fixed size while `side` varies, so it must be resizable to follow the
        // frame.
        picture = Image(std::move(bitmap)).resizable().attribute("interpolation", "high");
    } else {
        picture = Circle().fill(tint(theme));
    }
    picture.frame(side, side).attribute("image", name);
    return picture;
}

}  // namespace

// Uses the same key and default as the picker, so given the same store both read one stored
// choice.
NavigationMascotView::NavigationMascotView(platform::UserDefaults* store, std::optional<std::int64_t> chat,
                                           std::optional<std::int64_t> game, bool expanded,
                                           std::optional<std::int64_t> shared)
    : themeRaw_(this, std::string(navigationIconThemeKey), std::string(defaultNavigationIconTheme), store),
      chat_(chat),
      game_(game),
      expanded_(expanded),
      shared_(shared) {}

Node NavigationMascotView::body() {
    const MascotBadges badges = mascotBadges(chat_, game_, shared_);
    // The stored text goes through navigationIconTheme, so one that names no theme shows the cat
    // instead of failing.
    Node picture = mascotPicture(navigationIconTheme(themeRaw_.get()), badges.left, badges.right, 76);
    picture.opacity(badges.opacity).shadow(Color::black().opacity(0.16), 3, 0, 2).attribute("animation", "none");
    // The picture keeps its 76 points but the layout counts only the 52-point place, so it
    // overhangs by (76 - 52) / 2 = 12 points on each side. Framing the picture itself at 52 would
    // shrink the mascot.
    Node place = ZStack({picture});
    place.frame(52, 52).attribute("expanded", expanded_ ? "true" : "false");
    return place;
}

NavigationIconThemePicker::NavigationIconThemePicker(platform::UserDefaults* store)
    : themeRaw_(this, std::string(navigationIconThemeKey), std::string(defaultNavigationIconTheme), store) {}

Node NavigationIconThemePicker::body() {
    // Tiles are compared by theme, not by stored text, so exactly one tile is selected even when
    // the text names no theme. The text itself stays as it is until a tile is tapped.
    const NavigationIconTheme selected = navigationIconTheme(themeRaw_.get());
    auto stored = themeRaw_.binding();
    std::vector<Node> tiles;
    for (NavigationIconTheme theme : allNavigationIconThemes) {
        const bool isSelected = theme == selected;
        std::vector<Node> caption{Text(std::string(title(theme)))};
        if (isSelected) caption.push_back(Image("checkmark.circle.fill"));
        Node line = HStack(VerticalAlignment::center, 3, std::move(caption));
        // One line that may shrink to 80 % keeps the tiles equally high, although the selected
        // caption also has to fit the check mark.
        line.font(Font::caption2().bold()).lineLimit(1).minimumScaleFactor(0.8);
        // Shown with all badges lit, so the tiles do not depend on the day's allowances.
        Node picture = mascotPicture(theme, 3, 3, 60);
        picture.aspectRatio(std::nullopt, ContentMode::fit);
        Node label = VStack(HorizontalAlignment::center, 5, {picture, line});
        const auto shape = RoundedCornerStyle::continuous;
        // The order counts: the width limit and padding come before the background and border, so
        // both enclose the whole padded tile and not just the picture and caption.
        label.foregroundStyle(isSelected ? AppTheme::accent() : AppTheme::ink())
            .frame(FrameLimits{.maxWidth = infinity})
            .padding(EdgeSet::vertical(), 7)
            .background(RoundedRectangle(14, shape).fill(isSelected ? AppTheme::accent().opacity(0.12)
                                                                    : AppTheme::pageBackground().opacity(0.2)))
            .overlay(RoundedRectangle(14, shape).stroke(isSelected ? AppTheme::accent() : AppTheme::line(),
                                                        isSelected ? 2 : 1));
        const std::string raw(rawValue(theme));
        // Captures copies, since the action runs after this loop and its locals are gone. It
        // writes the raw value, the form navigationIconTheme reads back.
        Node tile = Button(label, [stored, raw] { stored.set(raw); });
        // The plain style leaves the colours set on the label alone. The identifier uses the raw
        // value, as in "iconTheme.cat", so it does not change with the caption.
        tile.buttonStyle("plain")
            .accessibilityLabel(std::string(title(theme)) + "悬浮图标")
            .accessibilityIdentifier("iconTheme." + raw);
        if (isSelected) tile.accessibilityAddTraits("isSelected");
        tiles.push_back(std::move(tile));
    }
    // Fits as many columns of at least 74 points as the width allows, which leaves room for the
    // 60-point picture. At 330 points, four columns and three gaps take 4 × 74 + 3 × 10 = 326, so
    // the fifth tile wraps to a second row.
    GridItem column = GridItem::adaptive(74);
    column.spacing = 10;
    Node grid = LazyVGrid({column}, 10, std::move(tiles));
    return VStack(HorizontalAlignment::leading, 10,
                  {Text("悬浮图标样式").font(Font::subheadline().bold()), grid,
                   Text("左侧为聊天徽记，右侧为游戏徽记。共享额度下两侧同步变化，每侧最多亮 3 "
                        "枚，完整剩余次数可在展开菜单中查看。数据未就绪时淡化图案。"
                        "展开菜单的玻璃底色随样式变化，样式仅保存在本机。")
                       .font(Font::caption())
                       .foregroundStyle(AppTheme::secondaryText())});
}

// Keeps the pointer besides binding the style to it, because body() hands the same store to the
// icon picker. The store is not owned and has to outlive this view.
AppNavigationSettings::AppNavigationSettings(platform::UserDefaults* store)
    : store_(store), style_(this, std::string(navigationStyleKey), std::string(defaultNavigationStyle), store) {}

Node AppNavigationSettings::body() {
    std::vector<Node> segments;
    // Each segment's tag is the style's raw value, the same text style_ holds, which is how the
    // picker matches the selection and what it writes back.
    for (AppNavigationStyle style : allAppNavigationStyles)
        segments.push_back(Text(std::string(title(style))).tag(std::string(rawValue(style))));
    Node picker = Picker("导航样式", style_.binding(), std::move(segments));
    picker.pickerStyle("segmented").accessibilityIdentifier("navigation.style");
    Node card = VStack(HorizontalAlignment::leading, 12,
                       {Text("导航菜单").font(Font::headline()), picker, view<NavigationIconThemePicker>(store_),
                        Text("悬浮菜单可自由拖动并记住位置。点击图标纵向展开；切换页面不收起，点击内容或图标才收起。")
                            .font(Font::caption())
                            .foregroundStyle(AppTheme::secondaryText())});
    card.foregroundStyle(AppTheme::ink()).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    Node framed = settingsCardFrame(std::move(card), environment().colorScheme);
    framed.accessibilityIdentifier("navigation.card");
    return framed;
}

// Works on its own copy of `content` and returns it decorated.
Node navigationGlassSurface(Node content, bool reduceTransparency, ColorScheme scheme, std::string_view themeRaw,
                            bool circular) {
    const Color tinted = tint(navigationIconTheme(themeRaw));
    // 26 is half of the 52-point element, which is what turns a square of that size into a circle.
    const double radius = circular ? 26 : 28;
    const auto style = RoundedCornerStyle::continuous;
    // The tint strength is fixed at 0.18 in this branch; `scheme` is read only for the translucent
    // glass below.
    if (reduceTransparency) {
        content
            .background(ZStack({RoundedRectangle(radius, style).fill(AppTheme::surface()),
                                RoundedRectangle(radius, style).fill(tinted.opacity(0.18))}))
            .overlay(RoundedRectangle(radius, style).stroke(tinted.opacity(0.35), 1));
        return content;
    }
    const double wash = scheme == ColorScheme::dark ? 0.2 : 0.12;
    // In both branches the tint lies above the base layer; the other way round the base would hide
    // it.
    content
        .background(ZStack({RoundedRectangle(radius, style).attribute("material", "ultraThin"),
                            RoundedRectangle(radius, style).fill(tinted.opacity(wash))}))
        .overlay(RoundedRectangle(radius, style).stroke(tinted.opacity(0.35), 1))
        .shadow(Color::black().opacity(0.15), 8, 0, 3);
    return content;
}

}  // namespace varnu
