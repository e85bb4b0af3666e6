#pragma once
// PlayerGestureState: what the player screen's layers share about the gesture in progress: its mode,
// the scrub target while dragging and the bubble shown now. The screen's gesture callbacks and
// notices write it; the bubble overlay reads `hud`. Owned by the player screen; main executor only.
#include <cstdint>
#include <optional>

#include "Platform/Combine/Published.h"
#include "VarnuIOS/player/screen/PlayerGestureHUD.h"

namespace varnu {

// What a drag on the picture does, decided once per drag.
enum class PlayerGestureMode { seeking, brightness, volume };

class PlayerGestureState {
public:
    PlayerGestureState() = default;

    platform::Published<std::optional<PlayerGestureMode>> mode{std::nullopt};
    platform::Published<std::optional<std::int64_t>> seekPreview{std::nullopt};
    platform::Published<std::optional<PlayerGestureHUD>> hud{std::nullopt};
};

}  // namespace varnu
