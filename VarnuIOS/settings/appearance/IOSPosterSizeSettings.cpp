/*
 * Builds the poster size card from the size list, with the picker bound directly to the stored
 * text. The finished column goes through the shared card frame with the current colour scheme.
 */
#include "VarnuIOS/settings/appearance/IOSPosterSizeSettings.h"

#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/settings/appearance/IOSPosterSize.h"
#include "VarnuIOS/settings/appearance/SettingsCardFrame.h"

namespace varnu {

using namespace platform::ui;

IOSPosterSizeSettings::IOSPosterSizeSettings(platform::UserDefaults* store)
    : posterSize_(this, posterSizeKey, "medium", store) {}

Node IOSPosterSizeSettings::body() {
    std::vector<Node> segments;
    // The raw value is the tag because the picker matches it against the stored text.
    for (IOSPosterSize size : allPosterSizes)
        segments.push_back(Text(std::string(title(size))).tag(std::string(rawValue(size))));
    Node picker = Picker("海报尺寸", posterSize_.binding(), std::move(segments));
    picker.pickerStyle("segmented").accessibilityIdentifier("posterSize.picker");
    Node card = VStack(HorizontalAlignment::leading, 12,
                       {Text("观影海报尺寸").font(Font::headline()), picker,
                        Text("应用于观影首页和媒体库，仅保存在本机。")
                            .font(Font::caption())
                            .foregroundStyle(AppTheme::secondaryText())});
    // Widens the column before it is framed, so the card's surface and outline span the full width
    // rather than hugging the text.
    card.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    Node framed = settingsCardFrame(std::move(card), environment().colorScheme);
    framed.accessibilityIdentifier("posterSize.card");
    return framed;
}

}  // namespace varnu
