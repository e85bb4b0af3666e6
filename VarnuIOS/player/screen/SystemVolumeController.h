#pragma once
// SystemVolumeController: reads and sets the system volume for the player screen's gestures.
// Owned by the player screen; main executor only.

namespace varnu {

class SystemVolumeController {
public:
    SystemVolumeController() = default;
};

}  // namespace varnu
