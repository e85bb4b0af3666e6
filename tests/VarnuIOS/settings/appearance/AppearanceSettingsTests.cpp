// The appearance card, the settings sections and the back button.
#include <gtest/gtest.h>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/look/AppAppearanceMode.h"
#include "VarnuIOS/settings/appearance/AppearanceSettings.h"
#include "VarnuIOS/settings/appearance/GlassBackButton.h"
#include "VarnuIOS/settings/appearance/MobileSettingsSection.h"
#include "tests/support/core/TestEnvironment.h"

namespace appearance_settings_tests {

using namespace varnu;
using namespace platform::ui;

TEST(AppearanceSettingsTest, ChoosingASegmentStoresItsTextAtOnce) {
    varnu::testing::ScratchDirectory scratch("appearance");
    // The store and the executor are declared before the window that receives their addresses, so
    // they are destroyed after it.
    platform::UserDefaults defaults(scratch.path() / "settings.json");
    platform::MainExecutor executor;
    Window window(view<AppearanceSettings>(&defaults), &executor);
    // The callback lets the inspector drain queued work, so checks after settle, pick or tap see
    // the finished state.
    Inspector in(window, [&] { executor.runUntilIdle(); });
    in.settle();
    auto picker = in.byIdentifier("appearance.mode");
    EXPECT_EQ(in.value(picker), "dark");  // a fresh install reads dark
    ASSERT_TRUE(in.pick(picker, "system"));
    // Nothing else is pressed between the pick and this read, so the choice itself must write the
    // value.
    EXPECT_EQ(defaults.stringForKey("varnu.appearance.mode"), std::optional<std::string>("system"));
    EXPECT_TRUE(in.hasText("观影与聊天跟随外观；播放器画面和控制层保持深色。"));
}

TEST(AppearanceSettingsTest, StoredTextsMapToSchemes) {
    EXPECT_EQ(preferredColorScheme("light"), ColorScheme::light);
    EXPECT_EQ(preferredColorScheme("system"), std::nullopt);
    // Matching is exact: "Dark" is not recognised as such but lands on dark through the same
    // fallback as the empty and unknown texts. An empty optional is reserved for "system", where
    // no scheme is forced.
    for (const char* text : {"dark", "", "Dark", "sepia"}) EXPECT_EQ(preferredColorScheme(text), ColorScheme::dark) << text;
}

TEST(MobileSettingsSectionTest, RawValuesAreTheCaseNamesExactly) {
    EXPECT_EQ(allMobileSettingsSections.size(), 7u);
    EXPECT_EQ(rawValue(MobileSettingsSection::miniApp), "miniApp");
    EXPECT_EQ(mobileSettingsSectionFromRawValue("appearance"), MobileSettingsSection::appearance);
    // The lookup is case-sensitive, and an unknown text gives an empty optional instead of a
    // default section.
    EXPECT_EQ(mobileSettingsSectionFromRawValue("Appearance"), std::nullopt);
}

TEST(GlassBackButtonTest, ReadsOutReturnAndTheTitle) {
    platform::MainExecutor executor;
    int taps = 0;
    GlassBackButton back{"观影", [&] { ++taps; }};
    Window window(back.body(), &executor);
    Inspector in(window, [&] { executor.runUntilIdle(); });
    in.settle();
    auto buttons = in.findAll(NodeKind::button);
    // Stops the test here if the button is missing, since buttons[0] is used below.
    ASSERT_EQ(buttons.size(), 1u);
    // The label read out is "返回" followed directly by the given title, so "观影" becomes "返回观影".
    EXPECT_NE(in.outline().find("返回观影"), std::string::npos) << in.outline();
    in.tap(buttons[0]);
    EXPECT_EQ(taps, 1);
}

}  // namespace appearance_settings_tests
