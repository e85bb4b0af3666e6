#pragma once
// The published state of the engine's live recording and the progress of a running one. The state
// keeps its last value after a recording (never back to idle). Plain values; any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "HalvexEngine/recording/RecordingFailure.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

struct RecordingProgress {
    platform::URL url;                                // the file being written
    std::chrono::system_clock::time_point startedAt;  // wall-clock start
    std::int64_t bytesWritten = 0;                    // packet payload written (no container overhead)
    double durationSeconds = 0;                       // seconds that passed since the start, not media time

    RecordingProgress(platform::URL url, std::chrono::system_clock::time_point startedAt, std::int64_t bytesWritten,
                      double durationSeconds)
        : url(std::move(url)), startedAt(startedAt), bytesWritten(bytesWritten), durationSeconds(durationSeconds) {}
    bool operator==(const RecordingProgress& other) const {
        return url == other.url && startedAt == other.startedAt && bytesWritten == other.bytesWritten &&
               durationSeconds == other.durationSeconds;
    }
};

class RecordingState {
public:
    enum class Kind { recording, ended, failed, idle };

    static RecordingState idle() { return RecordingState(Kind::idle); }
    static RecordingState recording(RecordingProgress progress) {
        RecordingState state(Kind::recording);
        state.progress_ = std::move(progress);
        return state;
    }
    static RecordingState ended(RecordingEndReason reason) {
        RecordingState state(Kind::ended);
        state.reason_ = reason;
        return state;
    }
    static RecordingState failed(RecordingFailure failure) {
        RecordingState state(Kind::failed);
        state.failure_ = std::move(failure);
        return state;
    }

    Kind kind() const { return kind_; }
    // The running recording's progress (recording only).
    const std::optional<RecordingProgress>& progress() const { return progress_; }
    // Why the last recording ended (ended only).
    std::optional<RecordingEndReason> endReason() const { return reason_; }
    // Why the last recording failed (failed only).
    const std::optional<RecordingFailure>& failure() const { return failure_; }

    bool operator==(const RecordingState& other) const {
        return kind_ == other.kind_ && progress_ == other.progress_ && reason_ == other.reason_ &&
               failure_ == other.failure_;
    }

private:
    explicit RecordingState(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::optional<RecordingProgress> progress_;
    std::optional<RecordingEndReason> reason_;
    std::optional<RecordingFailure> failure_;
};

}  // namespace halvex
