/*
 * Draws one scratch cell and turns pointer events into a single request to reveal it. The pointer
 * handler feeds a shared ScratchCellStrokes, which keeps the points for drawing and passes them to
 * its coverage for counting; when one of its methods returns true, the view calls the reveal
 * callback. The strokes are changed in place, so each handler bumps the revision afterwards to
 * have the cell drawn again. The requested flag blocks further requests until the card goes from
 * disabled to enabled with this cell still closed, which restarts the strokes.
 */
#include "VarnuIOS/games/scratch/ScratchCellView.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "VarnuIOS/look/AppTheme.h"

namespace varnu {

using namespace platform::ui;

// A cell 100 points wide gives 24; one of 60 would give 14.4 and is raised to 18, one of 150 would
// give 36 and is cut to 30.
double ScratchCellStrokes::lineWidth(double width) { return std::clamp(width * 0.24, 18.0, 30.0); }

// Opens a stroke unless one is already in progress, then lets move() record the point. The drawing
// flag has to be set before that call, because move() without a stroke calls back into press().
bool ScratchCellStrokes::press(ScratchPoint at, double cellWidth, double cellHeight, bool enabled, bool opened) {
    if (!enabled || requested || opened) return false;
    if (!drawing) {
        drawing = true;
        coverage.beginStroke();
        strokes.emplace_back();
    }
    return move(at, cellWidth, cellHeight, enabled, opened);
}

bool ScratchCellStrokes::move(ScratchPoint at, double cellWidth, double cellHeight, bool enabled, bool opened) {
    if (!enabled || requested || opened) return false;
    if (!drawing) return press(at, cellWidth, cellHeight, enabled, opened);
    width = cellWidth;
    height = cellHeight;
    // press() has appended a stroke before drawing became true, so back() is valid here.
    strokes.back().push_back(at);
    coverage.record(at, cellWidth, cellHeight);
    // A level sweep through the middle touches three rows of ten, 30 sub-cells, and so falls short
    // of 35; the member has to wipe a little more.
    if (coverage.reachedThreshold() && !requested) {
        // Set before returning true, so the moves that follow in the same stroke are turned away
        // at the top and the reveal is asked for once.
        requested = true;
        return true;
    }
    return false;
}

bool ScratchCellStrokes::release(bool enabled, bool opened) {
    // Worked out before drawing is cleared, since the release of a press that was ignored must not
    // count as a tap. Travel is the length of the path: 4 points out and 4 back make 8, which is
    // no tap although the finger ends where it began.
    const bool tap = drawing && coverage.travel < ScratchCoverage::tapTravel && enabled && !requested && !opened;
    drawing = false;
    if (tap) requested = true;
    return tap;
}

bool ScratchCellStrokes::activate(bool enabled, bool opened) {
    if (!enabled || requested || opened) return false;
    requested = true;
    return true;
}

// Also clears requested, which lets the cell ask again. The stored size returns to 0 until the
// next pointer event reports it.
void ScratchCellStrokes::restart() { *this = ScratchCellStrokes{}; }

namespace {

// One wiped stretch of the coating: a capsule of the finger's width from `from` to `to` (a dot
// when they coincide), in the inset colour that lies under the coating, so it reads as erased.
Node scratchWipe(ScratchPoint from, ScratchPoint to, double lineWidth) {
    const double dx = to.x - from.x, dy = to.y - from.y;
    // The extra line width lets the capsule reach half a width past both points, so consecutive
    // stretches overlap at their joints. From (10, 20) to (40, 60) at width 24 the length is 50 +
    // 24 = 74, and the offset (-12, 28) puts the capsule's centre on the midpoint (25, 40).
    const double length = std::hypot(dx, dy) + lineWidth;
    const double degrees = std::atan2(dy, dx) * 180 / std::numbers::pi;
    Node wipe = Capsule().fill(AppTheme::surfaceInset());
    wipe.frame(length, lineWidth)
        .rotationEffect(degrees)
        .offset((from.x + to.x) / 2 - length / 2, (from.y + to.y) / 2 - lineWidth / 2);
    return wipe;
}

}  // namespace

Node ScratchCellView::closedFace(const ScratchCellStrokes& state, bool withTexts) const {
    std::vector<Node> layers{
        Fill(LinearGradient::colors({AppTheme::gold(), Color::srgb(0.57, 0.36, 0.12), AppTheme::gold()},
                                    UnitPoint::topLeading(), UnitPoint::bottomTrailing()))};
    const double lineWidth = ScratchCellStrokes::lineWidth(state.width);
    for (const auto& stroke : state.strokes) {
        if (stroke.empty()) continue;
        // A single point has no pair for the loop below, so it is drawn as a stretch of 0.1
        // points, nearly a round dot.
        if (stroke.size() == 1) layers.push_back(scratchWipe(stroke[0], {stroke[0].x + 0.1, stroke[0].y}, lineWidth));
        for (std::size_t i = 1; i < stroke.size(); ++i)
            layers.push_back(scratchWipe(stroke[i - 1], stroke[i], lineWidth));
    }
    Node coating = ZStack(Alignment::topLeading(), std::move(layers));
    coating.allowsHitTesting(false).accessibilityIdentifier("scratch.coating." + std::to_string(cell_.position));
    if (!withTexts) return ZStack({coating});

    Node column = VStack(HorizontalAlignment::center, 5,
                         {Image("hand.draw.fill").font(Font::title3()),
                          Text(state.requested ? "正在揭晓…" : "刮一刮").font(Font::subheadline().bold()),
                          Text(std::to_string(cost_) + " 银元 / 格").font(Font::system(10))});
    column.lineLimit(1).minimumScaleFactor(0.65).foregroundStyle(Color::black().opacity(0.75)).allowsHitTesting(false);
    return ZStack({coating, column});
}

// A missing net counts as a gain and reads "+0" in green. A negative net brings its own minus sign
// from to_string, so only the plus is added here. A width of 0 means unknown and takes the larger
// prize size.
Node ScratchCellView::openedFace(double width) const {
    const std::int64_t net = cell_.net.value_or(0);
    const bool gain = !cell_.net || net >= 0;
    Node prize = Text(std::to_string(cell_.prize.value_or(0)));
    prize.font(Font::system(width > 0 && width < 110 ? 22 : 26, Font::Weight::bold, Font::Design::rounded))
        .accessibilityIdentifier("scratch.prize." + std::to_string(cell_.position));
    Node netLine = Text(std::string("净额 ") + (gain ? "+" : "") + std::to_string(net));
    netLine.font(Font::system(10, Font::Weight::bold)).foregroundStyle(gain ? AppTheme::green() : AppTheme::inkMuted());
    Node column = VStack(HorizontalAlignment::center, 4,
                         {Image("sparkles").foregroundStyle(AppTheme::gold()), prize, netLine});
    column.foregroundStyle(AppTheme::ink());
    return column;
}

std::optional<Animation> ScratchCellView::turnAnimation(bool reduceMotion) {
    if (reduceMotion) return std::nullopt;
    return Animation::timingCurve(0, 0, 0.58, 1, 0.35);  // ease out
}

Node ScratchCellView::body() {
    // The handlers below hold this shared pointer too, so every rebuild and every event work on
    // the same strokes.
    const auto state = strokes_.get();
    (void)revision_.get();
    const std::string position = std::to_string(cell_.position);
    const Shape shape = Shape::roundedRectangle(14, RoundedCornerStyle::continuous);
    // Both faces stay in place while the cell lives, so that opening it turns one into the other:
    // the coating fades out as the prize fades in (at once under reduce motion). The closed face
    // keeps only its coating once opened, the opened face holds nothing while closed.
    const std::optional<Animation> turn = turnAnimation(environment().accessibilityReduceMotion);
    Node closed = closedFace(*state, !cell_.opened);
    closed.opacity(cell_.opened ? 0 : 1).animation(turn).allowsHitTesting(false).accessibilityHidden();
    std::vector<Node> openedContent;
    // The pointer's reported width is preferred; a cell opened without ever being touched falls
    // back to the grid's width.
    if (cell_.opened) openedContent.push_back(openedFace(state->width > 0 ? state->width : width_));
    Node openedLayer = ZStack(std::move(openedContent));
    openedLayer.opacity(cell_.opened ? 1 : 0)
        .animation(turn)
        .allowsHitTesting(false)
        .accessibilityHidden()  // the cell is one element, read by its label
        .accessibilityIdentifier("scratch.face." + position);
    Node cell = ZStack({Fill(AppTheme::surfaceInset()), closed, openedLayer});
    // Width to height 1.12: the grid gives the width, so the height follows from it.
    cell.aspectRatio(1.12, ContentMode::fit).frame(FrameLimits{.maxWidth = infinity});
    // With a known width the height is pinned as well: 112 points wide gives 100 high.
    if (width_ > 0)
        cell.frame(FrameLimits{.maxWidth = infinity, .minHeight = width_ / 1.12, .maxHeight = width_ / 1.12});
    cell.clipShape(shape)
        .overlay(RoundedRectangle(14, RoundedCornerStyle::continuous).stroke(AppTheme::gold().opacity(0.5), 1))
        .contentShape(shape);

    // Plain copies for the lambdas, which thus judge an event by the values of the build that
    // installed them.
    const bool enabled = enabled_, opened = cell_.opened;
    auto reveal = onReveal_;
    auto revision = revision_.binding();
    auto redraw = [revision] { revision.set(revision.get() + 1); };
    if (!opened) {
        cell.onPointer([state, enabled, opened, reveal, redraw](const PointerEvent& event) {
            const ScratchPoint at{event.x, event.y};
            bool asks = false;
            switch (event.phase) {
                case PointerEvent::Phase::down:
                    asks = state->press(at, event.width, event.height, enabled, opened);
                    break;
                case PointerEvent::Phase::move:
                    // Without this return move() would hand over to press() and begin a stroke in
                    // the middle of a gesture.
                    if (!state->drawing) return;  // a move of a press that this cell ignored
                    asks = state->move(at, event.width, event.height, enabled, opened);
                    break;
                case PointerEvent::Phase::up: asks = state->release(enabled, opened); break;
                // Does not go through release(), so a short stroke that gets cancelled is not
                // taken for a tap. What it wiped stays wiped.
                case PointerEvent::Phase::cancel: state->drawing = false; break;
                default: return;
            }
            redraw();
            if (asks && reveal) reveal();
        });
    }
    cell.accessibilityAddTraits("isButton")
        .accessibilityLabel(opened ? "第" + position + "格，奖额" + std::to_string(cell_.prize.value_or(0)) +
                                         "银元，净额" + std::to_string(cell_.net.value_or(0)) + "银元"
                                   : "刮开第" + position + "格，费用" + std::to_string(cost_) + "银元")
        .accessibilityAction("default",
                             [state, enabled, opened, reveal, redraw] {
                                 if (!state->activate(enabled, opened)) return;
                                 redraw();
                                 if (reveal) reveal();
                             })
        .attribute("requested", state->requested ? "true" : "false")
        .attribute("touched", std::to_string(state->coverage.touched.size()))
        .accessibilityIdentifier("scratch.cell." + position);
    // A card that accepts actions again while this cell is still closed: a whole coating again.
    cell.onChange(enabled, [state, opened, redraw](bool now) {
        // Becoming disabled keeps the strokes, so the wiped coating stays visible while a request
        // runs.
        if (!now || opened) return;
        state->restart();
        redraw();
    });
    return cell;
}

}  // namespace varnu
