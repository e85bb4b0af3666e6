#pragma once
// ScratchCellView: one cell of a scratch card. Closed, it lies under a gold coating that the
// member wipes away with the pointer (press and drag over the cell); once 35 of the 100 sub-cells
// of its ScratchCoverage are touched, or on a tap (a stroke under 6 points), it asks its
// container once to reveal it (`onReveal`). Opened, it shows the prize and the net. When the card
// accepts actions again and the cell is still closed, it starts over with a whole coating.
// Main executor only.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/scratch/ScratchCoverage.h"
#include "VarnuIOS/model/portal/ScratchRecords.h"

namespace varnu {

// What a cell remembers of the member's strokes while its identity lives.
struct ScratchCellStrokes {
    std::vector<std::vector<ScratchPoint>> strokes;  // in the cell's own points
    ScratchCoverage coverage;
    bool requested = false;        // the reveal has been asked for
    bool drawing = false;          // a stroke is in progress
    double width = 0, height = 0;  // the cell's size as the pointer last reported it

    // The stroke width of the wiping finger for a cell `width` points wide.
    static double lineWidth(double width);
    // A pointer press, move or release; returns true when it asks for the reveal now.
    bool press(ScratchPoint at, double cellWidth, double cellHeight, bool enabled, bool opened);
    bool move(ScratchPoint at, double cellWidth, double cellHeight, bool enabled, bool opened);
    bool release(bool enabled, bool opened);
    // The accessibility action: asks when the cell may still be revealed.
    bool activate(bool enabled, bool opened);
    void restart();
};

class ScratchCellView : public platform::ui::View {
public:
    // `width`: the width the grid gives the cell (its prize is drawn smaller under 110 points).
    ScratchCellView(ScratchCell cell, bool enabled, std::int64_t cost, std::function<void()> onReveal, double width = 0)
        : cell_(cell), enabled_(enabled), cost_(cost), onReveal_(std::move(onReveal)), width_(width) {}
    platform::ui::Node body() override;

    // How a change of the cell's `opened` is shown: an ease-out of 0.35 s, none under reduce motion.
    static std::optional<platform::ui::Animation> turnAnimation(bool reduceMotion);

private:
    // The coating with the member's strokes, and over it the texts unless `withTexts` is false.
    platform::ui::Node closedFace(const ScratchCellStrokes& state, bool withTexts) const;
    platform::ui::Node openedFace(double width) const;

    ScratchCell cell_;
    bool enabled_;
    std::int64_t cost_;
    std::function<void()> onReveal_;
    double width_;
    platform::ui::StateObject<ScratchCellStrokes> strokes_{this, [] { return std::make_shared<ScratchCellStrokes>(); }};
    platform::ui::State<int> revision_{this, 0};  // bumped whenever the strokes change
};

}  // namespace varnu
