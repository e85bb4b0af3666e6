/*
 * Exercises OCR of picture subtitles from the pixel step up to a whole batch. Rendered text
 * becomes premultiplied images, which are recognised directly or sent through recognizeCues into a
 * NativeSubtitleCueStore, while preparedImage, joinedLines and visionLanguage get small
 * hand-written inputs. The recognition tests use the real recogniser, so their results depend on
 * the language data and fonts installed on the machine. Batch tests spawn a task on a MainExecutor
 * and must drive it with runUntil until it is finished, then read the store under its lock.
 */
#include "HalvexEngine/subtitles/SubtitleImageOCR.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "tests/support/subtitles/SubtitleTools.h"

namespace halvex {
namespace {

using Observation = SubtitleImageOCR::Observation;

// A subtitle picture as the decoders hand it over: premultiplied RGBA.
std::shared_ptr<const platform::CGImage> picture(const std::vector<std::string>& lines, int width = 640,
                                                 int height = 140, const std::string& font = {}) {
    auto rgba = font.empty() ? varnu::testing::renderSubtitlePicture(lines, width, height)
                             : varnu::testing::renderSubtitlePicture(lines, width, height, 40, font);
    // An empty buffer means there is nothing to wrap; callers assert on the null pointer before
    // they dereference the image.
    if (rgba.empty()) return nullptr;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // Integer division rounds down: a channel of 200 at alpha 128 becomes 25600 / 255 = 100.
        // Fully transparent pixels end up as zero in all three channels.
        for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<unsigned char>(rgba[i + c] * rgba[i + 3] / 255);
    }
    return platform::CGImage::make(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                   static_cast<std::size_t>(width) * 4, std::vector<std::uint8_t>(rgba.begin(), rgba.end()));
}

SubtitleCue imageCue(long id, double start, double end, std::shared_ptr<const platform::CGImage> image) {
    SubtitleTextPlacement placement{2, platform::CGPoint{0.5, 0.9}};
    // The placement is fixed for all image cues, so the batch test can check that it survives when
    // the picture is replaced by text.
    return SubtitleCue{id, start, end, SubtitleCue::Body::image(SubtitleImage{std::move(image), {}, {640, 140}, false}),
                       placement};
}

TEST(SubtitleImageOCRTest, RecognisesRenderedTextOnATransparentPicture) {
    auto image = picture({"Hello world"});
    ASSERT_TRUE(image);
    EXPECT_EQ(SubtitleImageOCR::recognizeText(*image, "en"), "Hello world");
    auto twoLines = picture({"First line", "Second line"}, 640, 140);
    ASSERT_TRUE(twoLines);
    EXPECT_EQ(SubtitleImageOCR::recognizeText(*twoLines, std::nullopt), "First line\nSecond line");
    // A picture without lines is still a valid image; recognition has to report no text for it,
    // not an empty string.
    auto blank = picture({});
    ASSERT_TRUE(blank);
    EXPECT_FALSE(SubtitleImageOCR::recognizeText(*blank, "en"));
}

TEST(SubtitleImageOCRTest, ChineseHintSelectsTheSimplifiedChineseData) {
    auto image = picture({"你好世界"}, 640, 140, "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    ASSERT_TRUE(image);
    // The hint becomes "zh", which recognizeText still has to lead to the installed Simplified
    // Chinese data.
    auto text = SubtitleImageOCR::recognizeText(*image, SubtitleImageOCR::visionLanguage("chi"));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "你好世界");
}

TEST(SubtitleImageOCRTest, PreparedImageIsThePictureOnOpaqueBlack) {
    // The first eight bytes are the two pixels, one opaque and one transparent. The other eight
    // are row padding, filled with values that would show up if the stride were ignored.
    std::vector<std::uint8_t> pixels = {200, 100, 50, 255, 0, 0, 0, 0, 60, 60, 60, 128, 1, 2, 3, 4};
    auto image = platform::CGImage::make(2, 1, 16, pixels);  // rows padded to 16 bytes
    ASSERT_TRUE(image);
    auto prepared = SubtitleImageOCR::preparedImage(*image);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->width(), 2u);
    // Over black, premultiplied colours stay as they are and only alpha rises to 255. The result
    // is 8 bytes long, so the padding is gone.
    EXPECT_EQ(prepared->pixels(), (std::vector<std::uint8_t>{200, 100, 50, 255, 0, 0, 0, 255}));
}

TEST(SubtitleImageOCRTest, JoinedLinesTopFirstWithoutBlanks) {
    // The number is a height that grows upwards, so 0.8 comes before 0.2. Each line is trimmed,
    // and one that is then empty is dropped.
    EXPECT_EQ(SubtitleImageOCR::joinedLines({{"low", 0.2}, {" high\n", 0.8}, {"   ", 0.5}}), "high\nlow");
    // Equal heights keep the input order.
    EXPECT_EQ(SubtitleImageOCR::joinedLines({{"a", 0.5}, {"b", 0.5}}), "a\nb");
    EXPECT_FALSE(SubtitleImageOCR::joinedLines({{"  ", 0.5}}));
    EXPECT_FALSE(SubtitleImageOCR::joinedLines({}));
}

TEST(SubtitleImageOCRTest, LanguageHintsAndInstalledLanguages) {
    for (const std::string hint : {"ger", "DEU", " de", "German"}) EXPECT_EQ(SubtitleImageOCR::visionLanguage(hint), "de");
    EXPECT_EQ(SubtitleImageOCR::visionLanguage("chi"), "zh");
    EXPECT_EQ(SubtitleImageOCR::visionLanguage("cat"), "ca");   // ICU's two-letter code
    // An unknown name is passed on in lower case, not rejected.
    EXPECT_EQ(SubtitleImageOCR::visionLanguage("Klingon"), "klingon");
    EXPECT_FALSE(SubtitleImageOCR::visionLanguage(std::nullopt));
    EXPECT_FALSE(SubtitleImageOCR::visionLanguage(" \t"));
    const auto languages = SubtitleImageOCR::supportedRecognitionLanguages(SubtitleImageOCR::Level::accurate);
    EXPECT_NE(std::find(languages.begin(), languages.end(), "en"), languages.end());
    EXPECT_NE(std::find(languages.begin(), languages.end(), "zh-Hans"), languages.end());
    // A hint with no installed language leaves the default languages in force.
    auto image = picture({"Hello world"});
    ASSERT_TRUE(image);
    EXPECT_EQ(SubtitleImageOCR::recognizeText(*image, "de"), "Hello world");
}

TEST(SubtitleImageOCRTest, BatchStoresRecognisedAndTextCuesInOrder) {
    auto store = std::make_shared<NativeSubtitleCueStore>();
    auto hello = picture({"Hello"});
    auto blank = picture({});
    ASSERT_TRUE(hello && blank);
    const std::vector<SubtitleCue> batch = {imageCue(7, 1, 2, hello),
                                            SubtitleCue{8, 2, 3, SubtitleCue::Body::text("B"), std::nullopt},
                                            imageCue(9, 3, 4, blank)};
    // Atomic, so that the count holds whichever thread the recogniser is called on.
    std::atomic<int> calls{0};
    auto recognizer = [&](const platform::CGImage& image, const std::optional<std::string>& code) {
        ++calls;
        // The "eng" hint must arrive already mapped to the two-letter code.
        EXPECT_EQ(code, "en");
        return SubtitleImageOCR::recognizeText(image, code);
    };
    platform::MainExecutor main;
    auto task = platform::spawn(main, SubtitleImageOCR::recognizeCues(batch, "eng", store, recognizer));
    ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }, std::chrono::seconds(60)));
    task.result();
    EXPECT_EQ(calls.load(), 2);
    std::lock_guard guard(store->lock);
    // Three cues went in; the blank picture gave no text, so cue 9 is left out, while text cue 8
    // is stored without a recogniser call.
    ASSERT_EQ(store->cueCount(), 2u);
    const auto& first = store->storedCues()[0];
    EXPECT_EQ(first.id, 7);
    EXPECT_EQ(first.startTime, 1);
    EXPECT_EQ(first.endTime, 2);
    EXPECT_EQ(first.text(), "Hello");
    EXPECT_EQ(first.placement, (SubtitleTextPlacement{2, platform::CGPoint{0.5, 0.9}}));
    EXPECT_EQ(store->storedCues()[1].id, 8);
    // Storing a batch does not mark the store as finished, so further batches can follow.
    EXPECT_FALSE(store->finished);
}

TEST(SubtitleImageOCRTest, TextOnlyBatchNeedsNoRecognition) {
    auto store = std::make_shared<NativeSubtitleCueStore>();
    platform::MainExecutor main;
    bool called = false;
    auto task = platform::spawn(
        main, SubtitleImageOCR::recognizeCues({SubtitleCue{1, 0, 1, SubtitleCue::Body::text("a"), std::nullopt}},
                                              std::nullopt, store, [&](const auto&, const auto&) {
                                                  called = true;
                                                  return std::optional<std::string>();
                                              }));
    ASSERT_TRUE(main.runUntil([&] { return task.isFinished(); }));
    EXPECT_FALSE(called);
    std::lock_guard guard(store->lock);
    EXPECT_EQ(store->cueCount(), 1u);
}

}  // namespace
}  // namespace halvex
