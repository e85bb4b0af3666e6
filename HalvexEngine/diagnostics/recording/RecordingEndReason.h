#pragma once
// Why a live recording ended normally.
#include <string_view>

namespace halvex {

enum class RecordingEndReason {
    stoppedByHost,  // the host stopped it; also the reason when a failure closed the writer
    sourceReset,    // the live source was reset, or the session rebuilt at the current position
    sessionEnded,   // the playback session was torn down
};

std::string_view rawValue(RecordingEndReason reason);  // "stoppedByHost", ...

}  // namespace halvex
