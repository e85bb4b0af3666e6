// The scratch screen's rules without a window: a cell's strokes (a tap, a short band, the
// threshold reached mid-stroke, strokes adding up, a disabled or opened cell, the accessibility
// action, a restart) and the figures the panels derive from a snapshot (defaults, the remaining
// cost held at the 64-bit limit, the signed net, the countdown, the side-by-side layout).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/games/scratch/ScratchCellView.h"
#include "VarnuIOS/games/scratch/ScratchGameView.h"

namespace scratch_screen_rules_tests {

using namespace varnu;

// The coverage grid is 10 × 10, so a sub-cell here is 10 wide and 9 high. A horizontal stroke at y
// = 20 falls in row 2 and touches rows 1 to 3; one at y = 60 falls in row 6 and touches rows 5 to
// 7. The two bands therefore share no sub-cell, which makes the counts below add up.
constexpr double w = 100, h = 90;

// A stroke along the points, pressed, moved and released while the cell may be revealed;
// returns how many times the cell asked for its reveal.
int stroke(ScratchCellStrokes& cell, const std::vector<ScratchPoint>& points, bool enabled = true,
           bool opened = false) {
    // Press, move and release each answer whether the reveal is asked for now, so the sum catches
    // a second request as well as a missing one. At least one point is needed.
    int asks = cell.press(points.front(), w, h, enabled, opened);
    for (std::size_t i = 1; i < points.size(); ++i) asks += cell.move(points[i], w, h, enabled, opened);
    return asks + cell.release(enabled, opened);
}

TEST(ScratchCellStrokes, ATapAsksOnceAndABandOfThirtySubCellsDoesNot) {
    ScratchCellStrokes tapped;
    // Both points fall in the same sub-cell, so just nine are touched, far fewer than the thirty
    // of the band below that doesn't ask. It is the short travel that makes this a tap.
    EXPECT_EQ(stroke(tapped, {{50, 45}, {52, 45}}), 1);  // 2 points of travel
    EXPECT_TRUE(tapped.requested);
    EXPECT_EQ(stroke(tapped, {{50, 45}}), 0) << "asked for already";
    EXPECT_EQ(tapped.strokes.size(), 1u) << "a requested cell draws nothing more";

    ScratchCellStrokes band;
    // Three rows across all ten columns touch 30 sub-cells, still under the threshold, and 90
    // points of travel are too many for a tap.
    EXPECT_EQ(stroke(band, {{5, 20}, {50, 20}, {95, 20}}), 0);
    EXPECT_EQ(band.coverage.touched.size(), 30u);
    EXPECT_FALSE(band.requested);
    EXPECT_FALSE(band.drawing);
    ASSERT_EQ(band.strokes.size(), 1u);
    // The drawn stroke keeps the three given points, not the path filled in between them for the
    // coverage.
    EXPECT_EQ(band.strokes[0].size(), 3u);
}

TEST(ScratchCellStrokes, StrokesAddUpAndTheThresholdAsksWhileTheStrokeGoesOn) {
    ScratchCellStrokes cell;
    // Columns 0 to 4 lie on the path and the mark reaches one further, so 6 columns × 3 rows give
    // 18.
    ASSERT_EQ(stroke(cell, {{5, 20}, {45, 20}}), 0);            // 18 sub-cells
    // At the right border the mark covers only columns 8 and 9, which adds 2 × 3 = 6.
    EXPECT_EQ(cell.press({95, 60}, w, h, true, false), false);  // 24
    EXPECT_DOUBLE_EQ(cell.coverage.travel, 0) << "travel starts again with each stroke";
    // The path from column 9 back to column 5 touches columns 4 to 9, which makes 18 for this band
    // and 18 + 18 = 36 in all.
    EXPECT_TRUE(cell.move({50, 60}, w, h, true, false)) << "the second band reaches 35";
    EXPECT_EQ(cell.coverage.touched.size(), 36u);
    EXPECT_TRUE(cell.requested);
    EXPECT_FALSE(cell.move({5, 60}, w, h, true, false)) << "once only";
    // The movement that reaches the threshold is still drawn, so the press and that one move make
    // two points.
    EXPECT_EQ(cell.strokes.back().size(), 2u) << "further movement draws nothing";
    EXPECT_FALSE(cell.release(true, false));
    EXPECT_FALSE(cell.drawing);
}

TEST(ScratchCellStrokes, ADisabledOrOpenedCellNeitherDrawsNorAsks) {
    struct Case {
        bool enabled, opened;
    };
    // The one combination left out is an enabled, unopened cell, which the other tests use.
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
        ScratchCellStrokes cell;
        EXPECT_EQ(stroke(cell, {{50, 45}}, c.enabled, c.opened), 0);
        // After the tap, this route crosses both bands and would pass the threshold, so both ways
        // of asking are tried.
        EXPECT_EQ(stroke(cell, {{5, 20}, {95, 20}, {95, 60}, {5, 60}}, c.enabled, c.opened), 0);
        EXPECT_TRUE(cell.strokes.empty());
        EXPECT_TRUE(cell.coverage.touched.empty());
        EXPECT_FALSE(cell.activate(c.enabled, c.opened));
    }
}

TEST(ScratchCellStrokes, TheAccessibilityActionAsksOnceAndARestartGivesAWholeCoating) {
    ScratchCellStrokes cell;
    // Thirty touched sub-cells don't ask yet, but they leave a stroke and coverage behind for the
    // restart to clear.
    ASSERT_EQ(stroke(cell, {{5, 20}, {95, 20}}), 0);
    EXPECT_TRUE(cell.activate(true, false));
    EXPECT_FALSE(cell.activate(true, false));
    // The action and the strokes share the `requested` flag, so a tap after the action asks for
    // nothing.
    EXPECT_EQ(stroke(cell, {{50, 45}}), 0);
    cell.restart();
    EXPECT_FALSE(cell.requested);
    EXPECT_TRUE(cell.strokes.empty());
    EXPECT_TRUE(cell.coverage.touched.empty());
    EXPECT_EQ(stroke(cell, {{50, 45}}), 1) << "asks again after the restart";
}

// A width of 100 gives 24, between the limits; 0 and 50 are held at 18, and 400 at 30.
TEST(ScratchCellStrokes, TheWipeIsAQuarterOfTheCellWideWithinEighteenAndThirty) {
    EXPECT_DOUBLE_EQ(ScratchCellStrokes::lineWidth(0), 18);
    EXPECT_DOUBLE_EQ(ScratchCellStrokes::lineWidth(50), 18);
    EXPECT_DOUBLE_EQ(ScratchCellStrokes::lineWidth(100), 24);
    EXPECT_DOUBLE_EQ(ScratchCellStrokes::lineWidth(400), 30);
}

// The nets belong to positions 1 upwards. An opened cell past the end of the list nets 0, and
// entries past the opened cells are ignored, so a test names just the figures it needs. The status
// is independent of `opened`.
ScratchSnapshot snapshotWith(std::int64_t cost, int opened, std::vector<std::int64_t> nets = {},
                             std::string status = "open") {
    ScratchCard card{7, std::move(status), 0, {}};
    for (int p = 1; p <= 9; ++p) {
        ScratchCell cell{p, p <= opened, std::nullopt, std::nullopt};
        if (cell.opened) {
            cell.prize = 0;
            cell.net = static_cast<std::size_t>(p - 1) < nets.size() ? nets[p - 1] : 0;
        }
        card.cells.push_back(cell);
    }
    return {cost, 30, card};
}

TEST(ScratchBoardFigures, DefaultsRemainingCostAndTheSignedNet) {
    const auto none = ScratchBoardFigures::of(std::nullopt);
    EXPECT_EQ(none.cost, 100);
    EXPECT_EQ(none.idleSeconds, 30);
    EXPECT_EQ(none.remainingCells, 9);
    // Nine cells remain at a cost of 100, yet the remaining cost is 0, since without a card there
    // is nothing to pay for.
    EXPECT_EQ(none.remainingCost, 0);
    EXPECT_FALSE(none.hasOpenCard);
    // Zero takes a plus sign too.
    EXPECT_EQ(ScratchBoardFigures::signedNet(none.openedNet), "+0");

    const auto four = ScratchBoardFigures::of(snapshotWith(50, 4));
    EXPECT_EQ(four.openedCount, 4);
    // Five unopened cells at 50 each.
    EXPECT_EQ(four.remainingCost, 250);
    EXPECT_EQ(four.remainingCells, 5);
    EXPECT_TRUE(four.hasOpenCard);

    // 120 - 30 = 90, with the plus sign written out; the next case sums to -50 + 20 = -30.
    EXPECT_EQ(ScratchBoardFigures::signedNet(ScratchBoardFigures::of(snapshotWith(100, 2, {120, -30})).openedNet),
              "+90");
    EXPECT_EQ(ScratchBoardFigures::signedNet(ScratchBoardFigures::of(snapshotWith(100, 2, {-50, 20})).openedNet),
              "-30");
    EXPECT_FALSE(ScratchBoardFigures::of(snapshotWith(100, 9, {}, "completed")).hasOpenCard);

    // A cost no cell could ever be worth is held at the limit instead of overflowing.
    const auto huge = ScratchBoardFigures::of(snapshotWith(std::numeric_limits<std::int64_t>::max() / 2, 1));
    EXPECT_EQ(huge.remainingCost, std::numeric_limits<std::int64_t>::max());
}

TEST(ScratchBoardFigures, TheCountdownRoundsUpAndStopsAtZero) {
    // Times are in milliseconds and the result is in whole seconds: 2400 left is 2.4 s and shows
    // as 3, while exactly 1000 shows as 1.
    const double now = 1.9e12;
    EXPECT_EQ(ScratchBoardFigures::secondsLeft(now + 2400, now), 3);
    EXPECT_EQ(ScratchBoardFigures::secondsLeft(now + 1000, now), 1);
    EXPECT_EQ(ScratchBoardFigures::secondsLeft(now, now), 0);
    EXPECT_EQ(ScratchBoardFigures::secondsLeft(now - 5000, now), 0);
    // Converting a double outside the 64-bit range to an integer is undefined in C++, so the value
    // must be limited before the cast. NaN compares false with everything and needs its own way to
    // 0.
    EXPECT_EQ(ScratchBoardFigures::secondsLeft(1e300, now), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ScratchBoardFigures::secondsLeft(std::nan(""), now), 0);
}

TEST(ScratchBoardFigures, ThePanelsStandSideBySideOnlyWhenBothFit) {
    EXPECT_FALSE(ScratchBoardFigures::wide(358));  // a phone
    EXPECT_FALSE(ScratchBoardFigures::wide(700));  // 420 + 24 + 260 = 704
    EXPECT_TRUE(ScratchBoardFigures::wide(704));
    // With the gap of 24 this leaves 800 - 456 - 24 = 320 for the other panel, above its minimum
    // of 260.
    EXPECT_DOUBLE_EQ(ScratchBoardFigures::cardPanelWidth(800), 456);
    EXPECT_DOUBLE_EQ(ScratchBoardFigures::cardPanelWidth(1040), 580);
    // On a window of compact height the card panel keeps to 320, and the two stand side by side
    // from 604 on (a phone of 667 on its side, 635 inside the insets).
    EXPECT_DOUBLE_EQ(ScratchBoardFigures::cardPanelWidth(900, true), 320);
    // The 320 holds even when the window is narrower than that.
    EXPECT_DOUBLE_EQ(ScratchBoardFigures::cardPanelWidth(300, true), 320);
    EXPECT_TRUE(ScratchBoardFigures::wide(635, true));
    // 320 + 24 + 260 = 604 is the first width that fits.
    EXPECT_FALSE(ScratchBoardFigures::wide(603, true));
    EXPECT_TRUE(ScratchBoardFigures::wide(604, true));
}

// A cell on a window of its own, opened or not, with or without reduce motion: what the opened
// face draws with (its opacity and the animation of a change).
struct CellFace {
    // An opened cell gets prize 60 and net -40, an unopened one neither. Reduce motion is set once
    // the window exists, and settling afterwards lets the face take it up before a test looks.
    CellFace(bool opened, bool reduceMotion)
        : window(platform::ui::view<ScratchCellView>(
                     ScratchCell{3, opened, opened ? std::optional<std::int64_t>(60) : std::nullopt,
                                 opened ? std::optional<std::int64_t>(-40) : std::nullopt},
                     true, 100, [] {}, 120),
                 &executor),
          inspector(window, [this] { executor.runUntilIdle(); }) {
        window.setAccessibilityReduceMotion(reduceMotion);
        inspector.settle();
    }
    // Finds the first modifier of that kind on the face of cell 3, or null if there is none. The
    // pointer leads into the inspected elements, so it must not outlive this object.
    const platform::ui::Modifier* modifier(platform::ui::ModifierKind kind) const {
        const auto& e = inspector.element(inspector.byIdentifier("scratch.face.3"));
        for (const auto& m : e.node->modifiers)
            if (m.kind == kind) return &m;
        return nullptr;
    }
    // Members are built in this order and destroyed in reverse: the window takes the executor's
    // address and the inspector works on the window, so the order must stay.
    platform::MainExecutor executor;
    platform::ui::Window window;
    platform::ui::Inspector inspector;
};

TEST(ScratchCellView, OpeningFadesThePrizeInWithAnEaseOutUnlessMotionIsReduced) {
    using platform::ui::ModifierKind;
    for (bool opened : {false, true}) {
        CellFace cell(opened, false);
        const auto* opacity = cell.modifier(ModifierKind::opacity);
        // Stops the test before a missing modifier is dereferenced.
        ASSERT_NE(opacity, nullptr);
        // The modifier is present on both faces, 0 before opening and 1 after, so the change has
        // two values to animate between.
        EXPECT_EQ(opacity->amount, opened ? 1 : 0);
        const auto* animation = cell.modifier(ModifierKind::animation);
        ASSERT_NE(animation, nullptr);
        EXPECT_TRUE(animation->flag);
        // The first four figures are the usual ease-out control points: quick at first, then
        // slowing.
        EXPECT_EQ(animation->animation, platform::ui::Animation::timingCurve(0, 0, 0.58, 1, 0.35));
        EXPECT_EQ(cell.inspector.hasText("刮一刮"), !opened);
        EXPECT_EQ(cell.inspector.hasText("60"), opened) << "the prize only on the opened face";
    }
    CellFace reduced(true, true);
    const auto* animation = reduced.modifier(ModifierKind::animation);
    ASSERT_NE(animation, nullptr);
    // The animation modifier is still there under reduce motion; only its flag is off, so the test
    // checks the flag rather than a missing modifier.
    EXPECT_FALSE(animation->flag) << "under reduce motion the face shows at once";
    EXPECT_TRUE(reduced.inspector.hasText("60"));
    EXPECT_TRUE(reduced.inspector.hasText("净额 -40"));
}

}  // namespace scratch_screen_rules_tests
