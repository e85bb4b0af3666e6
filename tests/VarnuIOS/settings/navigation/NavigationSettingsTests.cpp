// The floating menu's stored place and geometry, the mascot's badges and picture names, and the
// navigation style and icon theme values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/settings/navigation/AppNavigationStyle.h"
#include "VarnuIOS/settings/navigation/FloatingNavigationPosition.h"
#include "VarnuIOS/settings/navigation/NavigationIconTheme.h"
#include "VarnuIOS/settings/navigation/NavigationMascotPictures.h"

namespace navigation_settings_tests {

using namespace varnu;

TEST(FloatingNavigationPosition, IsReadSanitisedAndStoredClamped) {
    platform::UserDefaults defaults{std::filesystem::path()};
    // With nothing stored, y comes back as 0.12 and not 0, so a missing key must be told apart
    // from a stored zero.
    EXPECT_EQ(FloatingNavigationPosition::stored(defaults), (FloatingNavigationPosition{0, 0.12}));
    // A finite number outside 0 to 1 moves to the nearer end instead of falling back to the
    // default: -3 reads as 0, and 7 reads as 1 rather than 0.12.
    defaults.setDouble(navigationPositionXKey, -3);
    defaults.setDouble(navigationPositionYKey, 7);
    EXPECT_EQ(FloatingNavigationPosition::stored(defaults), (FloatingNavigationPosition{0, 1}));
    defaults.setString(navigationPositionXKey, "0.5");  // a text holds no number
    EXPECT_EQ(FloatingNavigationPosition::stored(defaults).x, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Numbers that are not finite take each axis's default. Infinity is not clamped, or y would be
    // 1 here and not 0.12.
    EXPECT_EQ((FloatingNavigationPosition{nan, inf}.sanitized()), (FloatingNavigationPosition{0, 0.12}));
    // The raw numbers are read back below, past the clamping in stored(), which shows that store()
    // had already limited them before writing.
    FloatingNavigationPosition{1.5, -0.5}.store(defaults);
    EXPECT_EQ(defaults.storedNumber(navigationPositionXKey), 1.0);
    EXPECT_EQ(defaults.storedNumber(navigationPositionYKey), 0.0);
}

TEST(FloatingNavigationLayout, KeepsTheToggleInRangeAndOpensTheMenuWhereItFits) {
    const FloatingNavigationLayout phone{430, 932};
    // The centre keeps 52 from both ends of each axis, so y has 932 - 104 = 828 to travel, and
    // 0.12 of that lands at 151.36.
    EXPECT_EQ(phone.centre({0, 0.12}), (NavigationPoint{52, 52 + 0.12 * (932 - 104)}));
    EXPECT_EQ(phone.centre({0, 1}), (NavigationPoint{52, 932 - 52}));
    // A screen of 80 by 90 is smaller than the two margins of 52 together. The range would be
    // negative, so it counts as empty and both axes stay at 52.
    EXPECT_EQ((FloatingNavigationLayout{80, 90}.centre({1, 1})), (NavigationPoint{52, 52}));
    // A drag far past the edge ends at the edge of the range.
    EXPECT_EQ(phone.dragged({0, 0.12}, 5000, -5000), (FloatingNavigationPosition{1, 0}));
    // A drag is divided by the travel and not by the screen: 163 of 430 - 104 = 326 gives 0.5, and
    // 207 of 828 gives 0.25.
    const FloatingNavigationPosition moved = phone.dragged({0, 0}, 163, 207);
    EXPECT_DOUBLE_EQ(moved.x, 163.0 / 326);
    EXPECT_DOUBLE_EQ(moved.y, 207.0 / 828);
    // Near the top the menu opens below the toggle, near the bottom above it; x stays inside.
    const double half = floatingMenuHalfHeight(false), width = 120;
    // Centred on the toggle at 52, a menu 120 wide would start at -8. It is moved right until its
    // left edge is at 8, which puts its centre at 68.
    EXPECT_EQ(phone.menuCentre({52, 52}, width, half), (NavigationPoint{68, 52 + 34 + half}));
    EXPECT_EQ(phone.menuCentre({52, 880}, width, half), (NavigationPoint{68, 880 - 34 - half}));
    EXPECT_EQ(floatingMenuHalfHeight(true), 151);
    // The sum is 2 * 15 + 54 = 84, so the least width of 88 applies.
    EXPECT_EQ(floatingMenuWidth(15), 88);  // two wide characters and 54 fall under the least width
}

TEST(NavigationIconTheme, BadgesFollowTheAllowancesAndNamesThePicture) {
    struct Case {
        std::optional<std::int64_t> chat, game, shared;
        MascotBadges badges;
    };
    // Each row gives chat, game and shared, then the expected badges. A shared allowance replaces
    // both others, even a chat of 0, as the second row shows. Counts are held to 0 through 3, so 5
    // becomes 3 and -4 becomes 0. The third number is 0.6 in the rows where game has no value.
    const Case cases[] = {
        {5, 1, std::nullopt, {3, 1, 1.0}},
        {0, 9, 2, {2, 2, 1.0}},
        {2, std::nullopt, std::nullopt, {2, 0, 0.6}},
        {std::nullopt, std::nullopt, std::nullopt, {0, 0, 0.6}},
        {-4, 1, std::nullopt, {0, 1, 1.0}},
        {1, 1, -1, {0, 0, 1.0}},
    };
    for (const Case& c : cases) EXPECT_EQ(mascotBadges(c.chat, c.game, c.shared), c.badges);
    EXPECT_EQ(mascotPictureName(NavigationIconTheme::cat, 2, 0), "FloatingIcon_cat_L2_R0");
    // An unknown name falls back to cat here, while navigationIconThemeFromRawValue gives no theme
    // at all, even for a mere difference in case.
    EXPECT_EQ(navigationIconTheme("dog"), NavigationIconTheme::cat);
    EXPECT_EQ(navigationIconTheme("woman"), NavigationIconTheme::woman);
    EXPECT_FALSE(navigationIconThemeFromRawValue("Cat"));
    // Every one of the 80 names has a picture; another name has none.
    int pictures = 0;
    // Each theme adds 4 * 4 = 16 names, so 80 stands for five themes; a new theme needs its
    // sixteen pictures and a new total here.
    for (NavigationIconTheme theme : allNavigationIconThemes)
        for (int left = 0; left <= 3; ++left)
            for (int right = 0; right <= 3; ++right)
                pictures += !navigationMascotSVG(mascotPictureName(theme, left, right)).empty();
    EXPECT_EQ(pictures, 80);
    EXPECT_TRUE(navigationMascotSVG("FloatingIcon_dog_L0_R0").empty());
    EXPECT_TRUE(navigationMascotPicture("FloatingIcon_anime_L3_R3"));
}

TEST(AppNavigationStyle, OnlyTheExactTextFloatingShowsTheFloatingMenu) {
    EXPECT_TRUE(showsFloatingNavigation("floating"));
    // The text is neither trimmed nor case-folded before it is compared, so a trailing space or a
    // capital is enough to miss.
    for (const char* other : {"bottom", "Floating", "", "floating "})
        EXPECT_FALSE(showsFloatingNavigation(other)) << other;
    EXPECT_EQ(appNavigationStyleFromRawValue("bottom"), AppNavigationStyle::bottom);
    EXPECT_EQ(title(AppNavigationStyle::floating), "悬浮液态玻璃");
}

}  // namespace navigation_settings_tests
