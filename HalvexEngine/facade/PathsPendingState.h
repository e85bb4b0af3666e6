#pragma once
// Stand-ins the loading paths use until the facade's own error type is in place; each is replaced
// by the real member once it lands.
#include <string>

#include "Platform/Foundation/Error.h"

namespace halvex::facade {

// Will be HalvexEngineError::noVideoStream.
class PendingNoVideoStreamError final : public platform::Error {
public:
    PendingNoVideoStreamError() : Error("No video stream in source") {}
};
inline PendingNoVideoStreamError noVideoStreamError() { return {}; }

}  // namespace halvex::facade
