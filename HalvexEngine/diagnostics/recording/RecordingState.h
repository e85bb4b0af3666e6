#pragma once
// The published state of the engine's live recording, and its once-a-second progress.
#include <chrono>
#include <cstdint>
#include <variant>

#include "HalvexEngine/diagnostics/recording/RecordingEndReason.h"
#include "HalvexEngine/diagnostics/recording/RecordingFailure.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

struct RecordingProgress {
    platform::URL url;                               // the file being written
    std::chrono::system_clock::time_point startedAt;  // wall clock at the start
    std::int64_t bytesWritten = 0;                     // packet payload, without container overhead
    double durationSeconds = 0;                        // wall-clock seconds since startedAt
    bool operator==(const RecordingProgress&) const = default;
};

struct RecordingIdle {
    bool operator==(const RecordingIdle&) const = default;
};

// recording(progress), ended(reason), failed(failure) or idle (only before the first recording: the
// state keeps its last value afterwards).
using RecordingState = std::variant<RecordingProgress, RecordingEndReason, RecordingFailure, RecordingIdle>;

}  // namespace halvex
