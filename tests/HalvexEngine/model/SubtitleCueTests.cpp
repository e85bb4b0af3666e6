/*
 * Pins down how a subtitle cue behaves as a value: what text its body yields, when it counts as
 * forced, and what equality looks at. Cues are built as aggregates in the order identity, two
 * times, body, optional placement, then read back through their accessors. The tests share no
 * state and depend on no order.
 */
#include "HalvexEngine/model/SubtitleCue.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

SubtitleTextRun run(std::string text) {
    SubtitleTextRun r;
    r.text = std::move(text);
    return r;
}

TEST(SubtitleCueTest, RichTextJoinsRunsWithoutSeparator) {
    SubtitleCue cue{1, 0, 1, SubtitleCue::Body::richText({run("Hel"), run("lo")}), std::nullopt};
    EXPECT_EQ(cue.text(), "Hello");
    SubtitleCue empty{2, 0, 1, SubtitleCue::Body::richText({}), std::nullopt};
    // An empty run list must give an empty string and not nullopt, which is what an image body
    // gives; the ASSERT also keeps the dereference below off an empty optional.
    ASSERT_TRUE(empty.text());
    EXPECT_EQ(*empty.text(), "");
    SubtitleCue plain{3, 0, 1, SubtitleCue::Body::text("Hi"), std::nullopt};
    EXPECT_EQ(plain.text(), "Hi");
    EXPECT_EQ(plain.body.kind(), SubtitleCue::Body::Kind::text);
}

TEST(SubtitleCueTest, ImageCueHasNoTextAndCarriesForcedFlag) {
    auto bitmap = platform::CGImage::make(2, 1, 8, std::vector<std::uint8_t>(8, 255));
    ASSERT_TRUE(bitmap);
    SubtitleImage image{bitmap, platform::CGRectMake(10, 20, 2, 1), {1920, 1080}, true};
    SubtitleCue cue{4, 1, 2, SubtitleCue::Body::image(image), std::nullopt};
    EXPECT_FALSE(cue.text());
    EXPECT_TRUE(cue.isForced());
    EXPECT_EQ(cue.body.asImage()->cgImage->width(), 2u);
    image.isForced = false;
    EXPECT_FALSE((SubtitleCue{4, 1, 2, SubtitleCue::Body::image(image), std::nullopt}).isForced());
    EXPECT_FALSE((SubtitleCue{5, 1, 2, SubtitleCue::Body::text("x"), std::nullopt}).isForced());
}

TEST(SubtitleCueTest, EqualityComparesIdentityAndTimesOnly) {
    SubtitleCue a{7, 1.0, 2.0, SubtitleCue::Body::text("one"), std::nullopt};
    // Differs from a in body and placement yet must equal it, while c shares a's body and differs
    // only in its second time, 2.5 against 2.0.
    SubtitleCue b{7, 1.0, 2.0, SubtitleCue::Body::text("two"), SubtitleTextPlacement{8, std::nullopt}};
    SubtitleCue c{7, 1.0, 2.5, SubtitleCue::Body::text("one"), std::nullopt};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(SubtitleCueTest, RunIsStyledByAnyAttribute) {
    EXPECT_FALSE(run("plain").isStyled());
    auto sized = run("x");
    sized.fontSize = 20;
    EXPECT_TRUE(sized.isStyled());
    auto coloured = run("x");
    coloured.color = SubtitleColor{255, 0, 0};
    EXPECT_TRUE(coloured.isStyled());
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_NE((SubtitleColor{255, 0, 0}), (SubtitleColor{255, 0, 1}));
    EXPECT_NE(sized, coloured);
}

TEST(SubtitleCueTest, PlacementComparesBothFields) {
    SubtitleTextPlacement a{2, platform::CGPoint{10, 20}};
    SubtitleTextPlacement b{2, std::nullopt};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (SubtitleTextPlacement{2, platform::CGPoint{10, 20}}));
}

}  // namespace
}  // namespace halvex
