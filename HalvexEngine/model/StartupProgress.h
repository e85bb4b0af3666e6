#pragma once
// How far a load has come towards its first frame: the latest checkpoint reached by one startup
// generation. The facade publishes it; progress never moves backwards within a generation.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvex {

enum class StartupCheckpoint : int {
    dispatched = 0,
    sourceOpened = 1,
    containerOpened = 2,
    streamsProbed = 3,
    displayPrepared = 4,
    routed = 5,
    sessionConstructed = 6,
    ready = 7,
    presenting = 8,
};

// The work that follows checkpoint n is the stage at position n.
enum class StartupStage {
    connecting, openingContainer, analyzingStreams, preparingDisplay, selectingRoute,
    buildingSession, preparingPlayback, awaitingFirstFrame, presenting,
};

const std::array<StartupCheckpoint, 9>& allStartupCheckpoints();
std::optional<StartupCheckpoint> startupCheckpointFromRawValue(int raw);  // 0...8
std::string_view name(StartupCheckpoint checkpoint);
std::string_view rawValue(StartupStage stage);  // the case name
std::optional<StartupStage> startupStageFromRawValue(std::string_view raw);

struct StartupProgress {
    std::uint64_t generation = 0;
    StartupCheckpoint checkpoint = StartupCheckpoint::dispatched;

    bool operator==(const StartupProgress&) const = default;

    static constexpr int total = 8;
    int completed() const { return static_cast<int>(checkpoint); }
    double fraction() const { return completed() * 0.125; }
    bool isComplete() const { return checkpoint == StartupCheckpoint::presenting; }
    StartupStage stage() const { return static_cast<StartupStage>(completed()); }

    // The facade's advance rule: changes only for the same generation and a later checkpoint.
    // Returns true when `progress` moved.
    static bool advance(std::optional<StartupProgress>& progress, StartupCheckpoint checkpoint,
                        std::uint64_t generation);
};

}  // namespace halvex
