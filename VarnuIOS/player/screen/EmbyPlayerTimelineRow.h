#pragma once
// EmbyPlayerTimelineRow: the bottom bar's timeline between its two time labels (the time played,
// the seek bar, the whole length). A playing film moves its position ten times a second; the row
// follows it by itself (`moves`: every write of the screen's shown snapshot), so only the row's
// body is made again then, not the whole screen's, and only when what it shows changed: the time
// played as its label reads it, or the played part or the buffered end by a device pixel of the
// track it was last laid out on (a snapshot that moves them by less makes nothing). What the screen decides (the length, a position shown instead
// of the playing one, the cached stretches, the drag's still, the room the bar's other items take)
// are its compared inputs; a change of one comes with the screen's own body. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Combine/Publisher.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/player/VarnuPlaybackSnapshot.h"

namespace varnu {

class EmbyPlayerTimelineRow : public platform::ui::View {
public:
    struct Inputs {
        std::int64_t durationMilliseconds = 0;
        // A dragged preview, or the time held while the engine waits for data: shown instead of
        // the playing position.
        std::optional<std::int64_t> shownMilliseconds;
        std::vector<std::pair<double, double>> cachedSegments;  // fractions of the whole media
        std::shared_ptr<const platform::ui::Bitmap> still;      // the drag's scrub still
        // What the bar's other items, its gaps and paddings take of the width beside the row's
        // labels and slider (points).
        double fixedWidth = 0;
        double stillWidth = 160;  // the still's width in the drag's bubble (points)
        bool operator==(const Inputs&) const = default;
    };
    // What the row reads when it makes its body: the playing position (milliseconds) and the
    // engine's buffered end as a fraction of the media.
    struct Progress {
        std::int64_t positionMilliseconds = 0;
        std::optional<double> bufferedFraction;
    };
    struct Actions {
        std::function<Progress()> progress;
        // What a snapshot about to be written (`moves` tells of it before the screen holds it)
        // will make `progress` read.
        std::function<Progress(const VarnuPlaybackSnapshot&)> progressOf;
        // The track's length as the row was last laid out (points; 0 before), kept by the screen
        // for the rows it makes one after another (a new row compares on it at once).
        std::shared_ptr<double> laidOutTrack;
        platform::ui::Binding<double> value;       // the slider's value (the preview while dragging)
        std::function<void(bool)> editingChanged;  // a drag began (true) or ended (false)
        std::function<void()> hover;               // a mouse moves over the slider
    };

    EmbyPlayerTimelineRow(Inputs inputs, platform::Publisher<VarnuPlaybackSnapshot> moves, Actions actions)
        : inputs(std::move(inputs)), moves(std::move(moves)), actions(std::move(actions)) {}

    platform::ui::Node body() override;
    // Equal `inputs` (the actions and the followed source are the screen's, the same all along).
    bool sameInputs(const platform::ui::View& previous) const override;

    const Inputs inputs;
    const platform::Publisher<VarnuPlaybackSnapshot> moves;
    const Actions actions;

    // What the row shows of `progress`: its label's text, the slider's value as a screen reader
    // reads it, and the grid steps of the played part and of the buffered end on a track `track`
    // points long (all the position's milliseconds while the row has not been laid out).
    struct Shown {
        std::string elapsed, read;
        double played = 0, buffered = -1;
        bool operator==(const Shown&) const = default;
    };
    static Shown shownOf(const Inputs& inputs, const Progress& progress, double track, double displayScale);
};

}  // namespace varnu
