// The HDR subtitle canvas on its own: when it draws again (signature and bounds), where its labels
// and bitmaps go, the styles of runs, and the gain applied to bitmaps and their page form.
#include <gtest/gtest.h>

#include <cmath>

#include "VarnuIOS/player/HDRSubtitleCanvasView.h"
#include "VarnuIOS/player/SubtitleOverlayLayout.h"

namespace varnu {
namespace {

using halvex::SubtitleCue;

// No placement means the label stacks up from the bottom of the canvas. The start time is left at
// the cue's default, as the canvas draws whatever cues it is handed. The id matters more than the
// text: it is part of what decides whether the canvas draws again.
SubtitleCue textCue(long id, std::string text, std::optional<halvex::SubtitleTextPlacement> placement = {}) {
    SubtitleCue cue;
    cue.id = id;
    cue.endTime = 10;
    cue.body = SubtitleCue::Body::text(std::move(text));
    cue.placement = placement;
    return cue;
}

// A w x h bitmap of one premultiplied colour, placed at `rect` (fractions of a 320 x 240 canvas).
SubtitleCue imageCue(long id, platform::CGRect rect, std::uint8_t grey = 200, std::uint8_t alpha = 255,
                     std::size_t w = 4, std::size_t h = 2) {
    // Rows are packed with no padding, so the stride handed to make() is w * 4 bytes. As the
    // colour is premultiplied, grey should not exceed alpha.
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {grey, grey, grey, alpha});
    halvex::SubtitleImage image;
    image.cgImage = platform::CGImage::make(w, h, w * 4, std::move(pixels));
    image.position = rect;
    image.canvasSize = {320, 240};
    SubtitleCue cue;
    cue.id = id;
    cue.endTime = 10;
    cue.body = SubtitleCue::Body::image(image);
    return cue;
}

// The values pass through normalized(), so a canvas gets the normalised settings and not always
// the literal arguments.
EmbyPlayerPreferences prefs(int scale = 30, int margin = 0, bool background = false) {
    EmbyPlayerPreferences p;
    p.subtitleScale = scale;
    p.subtitleMargin = margin;
    p.subtitleBackground = background;
    return p.normalized();
}

// A canvas of W x H with insets, after one layout pass of the given input.
struct Canvas {
    HDRSubtitleCanvasView view;
    Canvas(double W, double H, double top = 0, double bottom = 0) {
        view.setBounds({{0, 0}, {W, H}});
        view.setSafeAreaInsets(top, bottom);
    }
    // update() takes in the new input and layoutSubviews() does the drawing, so a test has to run
    // both before it reads frames or counts.
    void show(const std::vector<SubtitleCue>& cues, const EmbyPlayerPreferences& p = prefs(), double gain = 1) {
        view.update(cues, p, gain);
        view.layoutSubviews();
    }
    // The index follows the order of the cues. at() throws when there is no such subview and
    // std::get throws when it is a bitmap, so a wrong kind fails the test at once. Fetch the
    // reference again after another show(), since a rebuild changes the list it points into.
    const HDRSubtitleLabel& label(std::size_t i) const { return std::get<HDRSubtitleLabel>(view.subviews().at(i)); }
    const HDRSubtitleImageView& image(std::size_t i) const {
        return std::get<HDRSubtitleImageView>(view.subviews().at(i));
    }
};

TEST(HDRSubtitleCanvasTest, GainFollowsTheHeadroomOnlyForHDRFormats) {
    struct Case {
        double headroom;
        VarnuVideoFormat format;
        double gain;
    };
    for (const Case& c : {Case{1, VarnuVideoFormat::hdr10, 1}, Case{3, VarnuVideoFormat::dolbyVision, 1.45},
                          Case{1.2, VarnuVideoFormat::hlg, 1.2}, Case{0.5, VarnuVideoFormat::hdr10Plus, 1},
                          Case{3, VarnuVideoFormat::sdr, 1}, Case{3, VarnuVideoFormat::unknown, 1}}) {
        EXPECT_DOUBLE_EQ(SubtitleOverlayLayout::gain(c.headroom, c.format), c.gain) << c.headroom;
    }
}

// The expected counts are running totals over one canvas, so each step relies on those before it;
// adding or moving a show() shifts every later number.
TEST(HDRSubtitleCanvasTest, RebuildsOnlyWhenTheSignatureOrTheBoundsChange) {
    Canvas canvas(0, 400);
    canvas.show({textCue(1, "one")});
    EXPECT_EQ(canvas.view.rebuildCount(), 0);  // zero width: nothing until a real size
    EXPECT_TRUE(canvas.view.needsRebuild());
    canvas.view.setBounds({{0, 0}, {600, 400}});
    canvas.view.layoutSubviews();
    EXPECT_EQ(canvas.view.rebuildCount(), 1);
    EXPECT_EQ(canvas.view.renderedBounds(), (platform::CGRect{{0, 0}, {600, 400}}));
    EXPECT_FALSE(canvas.view.needsRebuild());

    canvas.show({textCue(1, "one")});  // equal input
    EXPECT_EQ(canvas.view.rebuildCount(), 1);
    canvas.show({textCue(1, "changed text, same id")});  // content alone does not redraw
    EXPECT_EQ(canvas.view.rebuildCount(), 1);
    // The canvas keeps the cues of its last accepted signature, so the new text under the old id
    // is dropped and not merely left undrawn. A cue whose words change needs a new id to appear.
    EXPECT_EQ(*canvas.view.cues().front().body.asText(), "one");
    auto other = prefs();
    other.subtitleDelayMilliseconds = 500;  // preferences outside the signature
    canvas.show({textCue(1, "one")}, other);
    EXPECT_EQ(canvas.view.rebuildCount(), 1);

    canvas.view.setBounds({{0, 0}, {800, 400}});  // a bounds change alone
    canvas.view.layoutSubviews();
    EXPECT_EQ(canvas.view.rebuildCount(), 2);
    // The bounds now equal those last drawn, so a repeated layout pass costs nothing.
    canvas.view.layoutSubviews();
    EXPECT_EQ(canvas.view.rebuildCount(), 2);

    // Each setting is changed and then put back, and both steps redraw: 2 + 3 × 2 = 8 for scale,
    // margin and background.
    for (auto change : {prefs(35), prefs(30, 10), prefs(30, 0, true)}) {
        canvas.show({textCue(1, "one")}, change);
        canvas.show({textCue(1, "one")}, prefs());
    }
    EXPECT_EQ(canvas.view.rebuildCount(), 8);
    canvas.show({textCue(1, "one")}, prefs(), 1.2);                     // the gain
    canvas.show({textCue(1, "one"), textCue(2, "two")}, prefs(), 1.2);  // the cue ids
    EXPECT_EQ(canvas.view.rebuildCount(), 10);
    EXPECT_EQ(canvas.view.cueIDs(), (std::vector<long>{1, 2}));
    // The ids and the gain both change here, yet it is one new signature and so one rebuild. An
    // empty cue list still has to rebuild, or the old labels would stay on screen.
    canvas.show({});
    EXPECT_EQ(canvas.view.rebuildCount(), 11);
    EXPECT_TRUE(canvas.view.subviews().empty());
}

TEST(HDRSubtitleCanvasTest, UnplacedLabelsStackUpwardsFromTheBottomOffset) {
    Canvas canvas(1000, 800, 20, 30);
    canvas.show({textCue(1, "first"), textCue(2, "second")}, prefs(30, 0, true));
    ASSERT_EQ(canvas.view.subviews().size(), 2u);
    const double offset = SubtitleOverlayLayout::canvasBottomOffset(800, 20, 30, 30, 0);
    // The bottom inset of 30 plus 64 makes 94, so the first label ends at 706. At 46 high it
    // starts at 660, and the second label ends 8 above that, at 652.
    EXPECT_DOUBLE_EQ(offset, 94);  // B + 64
    const auto& first = canvas.label(0).frame;
    const auto& second = canvas.label(1).frame;
    EXPECT_DOUBLE_EQ(first.origin.y + first.size.height, 800 - offset);
    EXPECT_DOUBLE_EQ(second.origin.y + second.size.height, first.origin.y - 8);
    EXPECT_DOUBLE_EQ(first.origin.x, (1000 - first.size.width) / 2);
    EXPECT_TRUE(canvas.label(0).background);
    EXPECT_DOUBLE_EQ(first.size.height, 30 * 1.2 + 10);  // one line
}

TEST(HDRSubtitleCanvasTest, PlacedLabelsFollowTheKeypadAndStayInside) {
    // Positions are numbered as on a keypad: 8 is top centre, 1 bottom left and 7 top left.
    Canvas canvas(1000, 800, 40, 30);
    halvex::SubtitleTextPlacement top{8, std::nullopt}, bottomLeft{1, std::nullopt},
        corner{7, platform::CGPoint{1.0, 0.0}};
    canvas.show({textCue(1, "top", top), textCue(2, "left", bottomLeft), textCue(3, "corner", corner)}, prefs(30, 200));
    const auto& t = canvas.label(0).frame;
    EXPECT_DOUBLE_EQ(t.origin.x + t.size.width / 2, 500);
    EXPECT_DOUBLE_EQ(t.origin.y, 40 + 14);
    const auto& l = canvas.label(1).frame;
    EXPECT_DOUBLE_EQ(l.origin.x, 14);
    EXPECT_DOUBLE_EQ(l.origin.y + l.size.height, 800 - 64);  // the margin does not move it
    // The point is a fraction of the canvas, so x = 1.0 would start the label at 1000, wholly
    // outside; it is pushed left until its right edge is there. An explicit point may also lie
    // within the top inset: y stays 0, not 40.
    const auto& c = canvas.label(2).frame;
    EXPECT_DOUBLE_EQ(c.origin.x + c.size.width, 1000);
    EXPECT_DOUBLE_EQ(c.origin.y, 0);
}

TEST(HDRSubtitleCanvasTest, RunsCarryTheirSizeFontColourAndStyles) {
    halvex::SubtitleTextRun run;
    run.text = "x";
    run.fontSize = 32;
    run.fontName = "No Such Font Family";
    run.color = halvex::SubtitleColor{255, 0, 51};
    run.isBold = true;
    run.isUnderlined = true;
    run.isStruckThrough = true;
    const auto rich = HDRSubtitleCanvasView::runStyle(run, 40, 1.45, true);
    // A run's own size is relative to 16 and scaled by the preference: 32 × 40 / 16 = 80. A run
    // without a size takes the 40 itself.
    EXPECT_DOUBLE_EQ(rich.fontSize, 80);
    EXPECT_FALSE(rich.fontName);  // the semibold system font
    run.fontName = "DejaVu Serif";  // installed with the subtitle fonts
    EXPECT_EQ(HDRSubtitleCanvasView::runStyle(run, 40, 1.45, true).fontName,
              std::optional<std::string>("DejaVu Serif"));
    // The name starts with an installed family, but the whole string has to be acceptable: with a
    // quote and more text after it, no font name comes back.
    run.fontName = "DejaVu Serif\"; x";
    EXPECT_FALSE(HDRSubtitleCanvasView::runStyle(run, 40, 1.45, true).fontName);
    EXPECT_TRUE(rich.isBold);
    EXPECT_TRUE(rich.isUnderlined && rich.isStruckThrough);
    EXPECT_DOUBLE_EQ(rich.color[0], 1.45);
    EXPECT_DOUBLE_EQ(rich.color[1], 0);
    // Each channel is divided by 255 and then multiplied by the gain, so 51 becomes 0.2 and then
    // 0.29. Results above 1 are kept, not clipped, as the first channel shows.
    EXPECT_DOUBLE_EQ(rich.color[2], 0.2 * 1.45);
    halvex::SubtitleTextRun plain;
    plain.text = "y";
    const auto white = HDRSubtitleCanvasView::runStyle(plain, 40, 1, false);
    EXPECT_DOUBLE_EQ(white.fontSize, 40);
    EXPECT_EQ(white.color, (std::array<double, 3>{1, 1, 1}));

    Canvas canvas(1000, 800);
    SubtitleCue cue;
    cue.id = 4;
    cue.endTime = 10;
    halvex::SubtitleTextRun a, b;
    a.text = "Ital";
    a.isItalic = true;
    b.text = "ic";
    b.color = halvex::SubtitleColor{0, 0, 255};
    cue.body = SubtitleCue::Body::richText({a, b});
    canvas.show({cue}, prefs(), 1.45);
    ASSERT_EQ(canvas.label(0).runs.size(), 2u);
    EXPECT_TRUE(canvas.label(0).runs[0].isItalic);
    // A run without a colour is white and gets the gain too, so it is as bright as the coloured
    // runs beside it.
    EXPECT_EQ(canvas.label(0).runs[0].color, (std::array<double, 3>{1.45, 1.45, 1.45}));
    EXPECT_DOUBLE_EQ(canvas.label(0).runs[1].color[2], 1.45);
}

TEST(HDRSubtitleCanvasTest, LabelsWrapInsideTheirLimits) {
    HDRSubtitleRunStyle run;
    run.text = std::string(200, 'a');
    run.fontSize = 20;
    const auto size = HDRSubtitleCanvasView::fittingSize({run}, 300, 1000);
    EXPECT_LE(size.width, 300);
    // More than two lines of 24 points: a single long word has to be broken, for there is no space
    // to wrap at.
    EXPECT_GT(size.height, 20 * 1.2 * 2);
    run.text = "字幕\n二行";
    const auto cjk = HDRSubtitleCanvasView::fittingSize({run}, 300, 30);
    // Each of these characters is a full font size wide, so two on a line make 2 × 20 = 40. The
    // two lines need 48 in height, which the limit cuts to 30.
    EXPECT_DOUBLE_EQ(cjk.width, 40);
    EXPECT_DOUBLE_EQ(cjk.height, 30);  // two lines, cut at the limit
}

TEST(HDRSubtitleCanvasTest, BitmapsAreBrightenedOncePerCueAndGainAndKeptInsideTheInsets) {
    Canvas canvas(640, 480, 20, 30);
    // A bitmap a tenth of the width from the left, a twentieth of the height from the top, a fifth
    // of the width wide and a tenth of the height high.
    const auto cue = imageCue(7, {{0.1, 0.05}, {0.2, 0.1}});
    canvas.show({cue}, prefs(30, 40), 1);
    const auto& plain = canvas.image(0);
    EXPECT_FALSE(plain.boosted);  // gain 1: the bitmap itself
    // The image context is made only once a bitmap needs brightening.
    EXPECT_FALSE(canvas.view.imageContext());
    EXPECT_DOUBLE_EQ(plain.frame.origin.x, 64);
    EXPECT_DOUBLE_EQ(plain.frame.size.width, 128);
    EXPECT_DOUBLE_EQ(plain.frame.size.height, 48);
    EXPECT_DOUBLE_EQ(plain.frame.origin.y, 20);  // 24 - 40 raised above the top inset: moved to it

    canvas.show({cue}, prefs(30, 40), 1.45);
    const auto& bright = canvas.image(0);
    ASSERT_TRUE(bright.boosted);
    ASSERT_TRUE(canvas.view.imageContext());
    EXPECT_EQ(canvas.view.imageContext()->renderCount(), 1);
    EXPECT_EQ(canvas.view.imageContext()->outputColorSpace(), kExtendedSRGBColorSpace);
    EXPECT_FALSE(canvas.view.imageContext()->cachesIntermediates());
    // The key joins the cue id and the gain, so the same bitmap at another gain is a separate
    // entry.
    EXPECT_EQ(canvas.view.boostedImages().count("7:1.45"), 1u);
    EXPECT_NEAR(bright.boosted->component(0, 0, 0), 200 / 255.0 * 1.45, 1e-3);
    // The gain applies to colour only; alpha stays 1 in the last pixel of the 4 x 2 bitmap.
    EXPECT_NEAR(bright.boosted->component(3, 1, 3), 1, 1e-3);
    ASSERT_TRUE(bright.boosted->picture);
    // cICP is the PNG chunk that names the colour space, which the page needs to read the values
    // as brighter than standard white.
    EXPECT_NE(bright.boosted->picture->bytes.find("cICP"), std::string::npos);

    canvas.view.setBounds({{0, 0}, {1280, 960}});  // a new layout keeps the brightened bitmap
    canvas.view.layoutSubviews();
    EXPECT_EQ(canvas.view.imageContext()->renderCount(), 1);
    // Cue 7 keeps its id and gain, so its key is the same, yet the second render shows that
    // brightened bitmaps do not outlive a signature change.
    canvas.show({cue, textCue(8, "and text")}, prefs(30, 40), 1.45);  // a new signature brightens again
    EXPECT_EQ(canvas.view.imageContext()->renderCount(), 2);

    // Kept above the bottom inset; a zero-size rectangle is one point.
    Canvas low(640, 480, 20, 30);
    // The top would be at 230 / 240 × 480 = 460, below the limit of 450 set by the inset, so the
    // one-point image moves up to 449.
    low.show({imageCue(9, {{0, 230.0 / 240}, {0, 0}})}, prefs(30, -100));
    EXPECT_DOUBLE_EQ(low.image(0).frame.size.width, 1);
    EXPECT_DOUBLE_EQ(low.image(0).frame.origin.y, 480 - 30 - 1);
}

TEST(HDRSubtitleCanvasTest, HalfFloatsRoundTripAndPremultipliedColoursAreStraightened) {
    // All of these are exact in half precision, among them the largest finite value, the smallest
    // normal one and the smallest subnormal one. 0.1 and 1.45 are not, hence the tolerances
    // further down.
    for (float value : {0.0f, 1.0f, 1.5f, 0.5f, -2.0f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f}) {
        EXPECT_FLOAT_EQ(floatFromHalf(halfFromFloat(value)), value) << value;
    }
    EXPECT_NEAR(floatFromHalf(halfFromFloat(0.1f)), 0.1f, 1e-4);
    EXPECT_NEAR(floatFromHalf(halfFromFloat(1.45f)), 1.45f, 1e-3);
    // Values too large for a half become infinity and do not stop at 65504.
    EXPECT_TRUE(std::isinf(floatFromHalf(halfFromFloat(1e6f))));
    HDRSubtitleImageContext context(kExtendedSRGBColorSpace, kExtendedSRGBColorSpace);
    // Half-transparent white, premultiplied: (128, 128, 128, 128).
    auto image = platform::CGImage::make(1, 1, 4, {128, 128, 128, 128});
    auto boosted = context.renderColorMatrix(*image, 1.45);
    ASSERT_TRUE(boosted);
    // Colour is divided by alpha before the gain: 128 / 128 = 1, then 1.45. Without that division
    // it would come out near 0.73.
    EXPECT_NEAR(boosted->component(0, 0, 0), 1.45, 1e-2);
    EXPECT_NEAR(boosted->component(0, 0, 3), 128 / 255.0, 1e-3);
}

}  // namespace
}  // namespace varnu
