#pragma once
// SystemPlayerHost: the player screen's picture-in-picture host over the engine's current output.
// Owned by the player screen; main executor only.
#include "Platform/Combine/Published.h"

namespace varnu {

class SystemPlayerHost {
public:
    platform::Published<bool> isPictureInPictureActive{false};
};

}  // namespace varnu
