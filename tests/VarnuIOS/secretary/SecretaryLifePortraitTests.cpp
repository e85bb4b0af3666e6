// The life portrait's own parts: the strip of six stage portraits is one picture of 3:1, and the
// breathing follows sin(0.55 t) while live and stands at 0 when still.
#include <gtest/gtest.h>

#include <cmath>

#include "VarnuIOS/secretary/SecretaryLifePortrait.h"

namespace secretary_life_portrait_tests {

using varnu::SecretaryLifePortrait;

TEST(SecretaryLifePortrait, TheStagesAreOneStripOfThreeToOne) {
    const auto strip = varnu::secretaryLifeAgesPicture();
    ASSERT_TRUE(strip) << "the strip did not draw (is gdk-pixbuf's SVG loader installed?)";
    EXPECT_EQ(strip->mimeType, "image/png");
    EXPECT_EQ(strip->pixelWidth, 3 * strip->pixelHeight);
    EXPECT_EQ(varnu::secretaryLifeAgesPicture(), strip) << "drawn once";
}

TEST(SecretaryLifePortrait, ItBreathesOnlyWhileLive) {
    for (double t : {0.0, 1.0, 2.856, 1e9}) {
        EXPECT_DOUBLE_EQ(SecretaryLifePortrait::breathing(false, t), 0) << t;
        EXPECT_DOUBLE_EQ(SecretaryLifePortrait::breathing(true, t), std::sin(0.55 * t)) << t;
    }
    // One breath lasts 2π / 0.55 s.
    EXPECT_NEAR(SecretaryLifePortrait::breathing(true, 1 + 2 * M_PI / 0.55), std::sin(0.55), 1e-9);
}

}  // namespace secretary_life_portrait_tests
