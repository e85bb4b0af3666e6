// Every screen of the screen tour in the light appearance, chosen on the settings page with real
// input, at a phone's size and a tablet's: each is photographed and read for texts and symbols that
// do not stand clear of what is behind them (LightAppearance.h); the chat room shows its light
// wallpaper and the player keeps its dark picture and controls.
#include <stdexcept>
#include <string>

#include "tests/VarnuIOS/shell/e2e/LightAppearance.h"

namespace light_appearance_end_to_end_tests {

using namespace varnu::testing;

class LightAppearanceEndToEnd : public LightAppearance {
protected:
    // Signs in to Emby, chooses the light appearance and walks every screen at `width` × `height`.
    void walkInLight(int width, int height) {
        startApp();
        const std::string tag = "light-" + std::to_string(width) + "x" + std::to_string(height);
        const std::string failure = browse(
            [&](HeadlessChromium& browser) {
                signInToEmby(browser);
                if (pageScheme(browser) != "dark")
                    throw std::runtime_error("a fresh install drawn in " + pageScheme(browser));
                chooseAppearance(browser, "明亮");
                see(browser, "document.getElementById('root').className==='light'", "the light appearance");
                browser.click("button.back");
                see(browser, present("profile.row.appearance") + "&&" + absent("page.appearance"), "the profile hub");
                walkEveryScreen(browser, tag);
            },
            width, height);
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure
                                     << "\nand before it: " << ::testing::PrintToString(faults);
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    }
};

TEST_F(LightAppearanceEndToEnd, EveryScreenAtAPhonesSizeStandsClearInTheLightAppearance) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    walkInLight(430, 932);
}

TEST_F(LightAppearanceEndToEnd, EveryScreenAtATabletsSizeStandsClearInTheLightAppearance) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    walkInLight(1024, 1366);
}

}  // namespace light_appearance_end_to_end_tests
