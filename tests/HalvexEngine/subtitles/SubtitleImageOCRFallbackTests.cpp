// Runs in a process of its own: the recognizer's accurate-failed and degraded-logged flags last
// for the life of the process.
#include "HalvexEngine/subtitles/SubtitleImageOCR.h"

#include <gtest/gtest.h>

#include "tests/HalvexEngine/log/LogCapture.h"

namespace halvex {
namespace {

using Level = SubtitleImageOCR::Level;
using Observation = SubtitleImageOCR::Observation;

// Three requests make four backend calls: the first tries accurate and falls back to fast, and the
// next two go straight to fast.
TEST(SubtitleImageOCRFallbackTest, AccurateFailureSwitchesToFastForTheProcessAndLogsOnce) {
    testing::LogCapture log;
    std::vector<std::pair<Level, std::optional<std::string>>> calls;
    bool fastFails = false;
    SubtitleImageOCR::setBackendForTesting(
        [&](const platform::CGImage& prepared, Level level,
            const std::optional<std::string>& language) -> SubtitleImageOCR::BackendResult {
            calls.emplace_back(level, language);
            // The source image is all zero bytes, so an alpha of 255 in its first pixel can only
            // come from the background.
            EXPECT_EQ(prepared.pixels()[3], 255);  // drawn on opaque black
            if (level == Level::accurate) return std::string("engine error");
            if (fastFails) return std::string("fast engine error");
            // Given in the wrong order on purpose: the larger position is higher up, so 0.9 comes
            // before 0.1 in the joined text.
            return std::vector<Observation>{{"bottom", 0.1}, {"top", 0.9}};
        });
    auto image = platform::CGImage::make(4, 2, 16, std::vector<std::uint8_t>(32, 0));
    ASSERT_TRUE(image);

    EXPECT_EQ(SubtitleImageOCR::recognizeText(*image, "de"), "top\nbottom");
    EXPECT_EQ(SubtitleImageOCR::recognizeText(*image, std::nullopt), "top\nbottom");
    // With both levels failing there is no text, and the expected log still holds just the one
    // line from the first failure.
    fastFails = true;
    EXPECT_FALSE(SubtitleImageOCR::recognizeText(*image, "de"));

    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (std::pair<Level, std::optional<std::string>>{Level::accurate, "de"}));
    EXPECT_EQ(calls[1].first, Level::fast);
    EXPECT_EQ(calls[2].first, Level::fast);  // accurate is not tried again
    EXPECT_EQ(calls[3].first, Level::fast);
    EXPECT_EQ(log.handled(),
              std::vector<std::string>{"[SubtitleOCR] degraded: Vision accurate perform failed: engine error"});

    // The fake backend refers to locals of this test, so it must be removed before they go out of
    // scope.
    SubtitleImageOCR::setBackendForTesting(nullptr);
}

}  // namespace
}  // namespace halvex
