#pragma once
// The engine's published diagnostics: the latest telemetry record while a load plays, absent
// before the first tick of a load's sampler and after the load stops. One per engine, created with
// it; main executor only (writes and observer notifications happen there). The sampler is its only
// writer besides the facade's stop, which clears it.
#include <optional>

#include "HalvexEngine/diagnostics/LiveTelemetry.h"
#include "Platform/Combine/Published.h"

namespace halvex {

class EngineDiagnostics {
public:
    platform::Published<std::optional<LiveTelemetry>> liveTelemetry{std::nullopt};
};

}  // namespace halvex
