/*
 * Draws the appearance card around one stored text and supplies pieces that other settings code
 * shares: the section name lookup, the card frame and the back control. The picker is bound
 * straight to the stored text, so its segments carry raw values as tags and no separate save step
 * exists. The finished card passes through the shared frame together with the current colour
 * scheme.
 */
#include "VarnuIOS/settings/appearance/AppearanceSettings.h"

#include "VarnuIOS/look/AppAppearanceMode.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/settings/appearance/GlassBackButton.h"
#include "VarnuIOS/settings/appearance/MobileSettingsSection.h"
#include "VarnuIOS/settings/appearance/SettingsCardFrame.h"

namespace varnu {

using namespace platform::ui;

namespace {
// Indexed by the enumerator's value, so the order here must match the declaration of
// MobileSettingsSection; a section inserted in only one place shifts the names after it.
constexpr std::array<std::string_view, 7> sectionNames{"account",  "appearance", "notifications", "playback",
                                                       "miniApp", "services",   "support"};
std::string_view segmentTitle(AppAppearanceMode mode) {
    switch (mode) {
        case AppAppearanceMode::dark: return "深色";
        case AppAppearanceMode::light: return "明亮";
        case AppAppearanceMode::system: return "跟随系统";
    }
    // Reached only by a value outside the three enumerators.
    return "深色";
}
}  // namespace

std::string_view rawValue(MobileSettingsSection section) { return sectionNames[static_cast<std::size_t>(section)]; }

// Compares exactly, case included: "miniApp" finds its section, "miniapp" gives none.
std::optional<MobileSettingsSection> mobileSettingsSectionFromRawValue(std::string_view text) {
    for (MobileSettingsSection section : allMobileSettingsSections) {
        if (rawValue(section) == text) return section;
    }
    return std::nullopt;
}

AppearanceSettings::AppearanceSettings(platform::UserDefaults* store)
    : mode_(this, std::string(appearanceModeKey), "dark", store) {}

Node AppearanceSettings::body() {
    std::vector<Node> segments;
    for (AppAppearanceMode mode : allAppAppearanceModes) {
        // The tag has to be the raw value, since the picker compares it with the stored text; the
        // title is only for display.
        segments.push_back(Text(std::string(segmentTitle(mode))).tag(std::string(rawValue(mode))));
    }
    Node card = VStack(HorizontalAlignment::leading, 12,
                       {Text("外观").font(Font::headline()),
                        Picker("外观", mode_.binding(), std::move(segments)).pickerStyle("segmented").accessibilityIdentifier("appearance.mode"),
                        Text("观影与聊天跟随外观；播放器画面和控制层保持深色。").font(Font::caption()).foregroundStyle(AppTheme::secondaryText())});
    return settingsCardFrame(std::move(card), environment().colorScheme);
}

Node settingsCardFrame(Node content, ColorScheme scheme) {
    // The padding comes before the background so that the surface also covers the padded margin.
    // Depth and outline follow the clip, which would otherwise cut them at the card's edge.
    content.padding(18)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    content = lightCardDepth(std::move(content));
    content.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(AppTheme::line(), 1));
    return content;
}

Node GlassBackButton::body() const {
    Node label = HStack(VerticalAlignment::center, 4, {Image("chevron.left"), Text(title)});
    // A long title stays on one line and may shrink to 80 percent of its size.
    label.font(Font::subheadline().bold())
        .lineLimit(1)
        .minimumScaleFactor(0.8)
        .padding(EdgeSet::horizontal(), 14)
        .padding(EdgeSet::vertical(), 12)
        .background(Capsule(RoundedCornerStyle::continuous).attribute("material", "ultraThin"))
        .overlay(Capsule(RoundedCornerStyle::continuous).stroke(AppTheme::line().opacity(0.6), 1))
        .shadow(Color::black().opacity(0.12), 4, 0, 2);
    Node button = Button(label, action);
    button.buttonStyle("plain").accessibilityLabel("返回" + title);
    return button;
}

}  // namespace varnu
