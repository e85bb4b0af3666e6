// The six tabs and the screens a member opens from them (ScreenTour.h), walked in Chromium with real
// input at a phone's size (430 × 932), at a small phone's (375 × 667) and at a tablet's, upright
// (1024 × 1366) and on its side (1366 × 1024).
#include "tests/VarnuIOS/shell/e2e/ScreenTour.h"

namespace screen_tour_end_to_end_tests {

using namespace varnu::testing;

class ScreenTourEndToEnd : public ScreenTour {};

TEST_F(ScreenTourEndToEnd, EveryTabAndTheScreensUnderItFitAPhoneAndATabletUprightAndOnItsSide) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    startApp();
    std::string failure = browse([&](HeadlessChromium& browser) { signInToEmby(browser); });
    ASSERT_TRUE(failure.empty()) << failure;

    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1024, 1366}, Size{1366, 1024}, Size{430, 932}, Size{375, 667}}) {
        const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
        failure = browse([&](HeadlessChromium& browser) { walkEveryScreen(browser, tag); }, size.width, size.height);
        ASSERT_TRUE(failure.empty()) << tag << ": " << failure
                                     << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace screen_tour_end_to_end_tests
