#pragma once
// PlayerGestureState: the state of the player screen's gesture surface (the gesture in progress,
// the seek preview, the indicator). Owned by the player screen; main executor only.

namespace varnu {

class PlayerGestureState {
public:
    PlayerGestureState() = default;
};

}  // namespace varnu
