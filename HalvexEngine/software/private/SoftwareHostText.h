#pragma once
// The software path's log line and the number formats its lines use.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex::software_text {

inline constexpr EngineLogEmitter log{EngineLog::Category::swPlayback};

// "%.<decimals>f".
inline std::string fixed(double value, int decimals) { return platform::fixedDigits(value, decimals); }

// A Float as the platform prints it: "1.0", "1.5", "0.0".
inline std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    std::string out = text;
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

// A count of stream ticks from a double, rounded; none when it is not finite or does not fit.
inline std::optional<std::int64_t> ticks(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(value));
}

}  // namespace halvex::software_text
