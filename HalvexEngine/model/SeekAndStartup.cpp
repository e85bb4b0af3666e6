/*
 * Holds the text forms of seek events and startup steps, and moves the startup progress forward.
 * Origins, rejections, checkpoints and stages take their names from tables indexed by enum value,
 * so table order must follow enum order. advance() is the one function here that changes state,
 * and it writes a log line for each step it accepts.
 */
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/RawValueTable.h"
#include "HalvexEngine/model/SeekEvent.h"
#include "HalvexEngine/model/StartupProgress.h"
#include "Platform/Foundation/FixedDigits.h"

#include <cstdio>

namespace halvex {
namespace {

constexpr std::array<std::string_view, 3> kOrigins{"programmatic", "nativeScrub", "deferred"};
constexpr std::array<std::string_view, 2> kRejections{"noActiveSession", "liveWithoutDVR"};
// Also supplies the names in the startup log line, through name().
constexpr std::array<std::string_view, 9> kCheckpointNames{
    "dispatched", "sourceOpened", "containerOpened", "streamsProbed", "displayPrepared",
    "routed",     "sessionConstructed", "ready",     "presenting"};
constexpr std::array<std::string_view, 9> kStageNames{
    "connecting",     "openingContainer",  "analyzingStreams",   "preparingDisplay", "selectingRoute",
    "buildingSession", "preparingPlayback", "awaitingFirstFrame", "presenting"};

using detail::enumFromRawValue;

// Keeps seek times at two decimals in the log text.
std::string twoDecimals(double value) { return platform::fixedDigits(value, 2); }

}  // namespace

std::string_view rawValue(SeekEvent::Origin v) { return kOrigins[static_cast<std::size_t>(v)]; }
std::optional<SeekEvent::Origin> seekOriginFromRawValue(std::string_view raw) {
    return enumFromRawValue<SeekEvent::Origin>(kOrigins, raw);
}
std::string_view rawValue(SeekEvent::Rejection v) { return kRejections[static_cast<std::size_t>(v)]; }
std::optional<SeekEvent::Rejection> seekRejectionFromRawValue(std::string_view raw) {
    return enumFromRawValue<SeekEvent::Rejection>(kRejections, raw);
}

// A landed seek reads like `seek#7 programmatic landed rendered=12.48 target=12.50`.
std::string SeekEvent::description() const {
    std::string outcomeText;
    // The rendered time and the rejection are read only under the kind they belong to; the other
    // kinds print just their name.
    switch (outcome.kind()) {
        case Outcome::Kind::landed: outcomeText = "landed rendered=" + twoDecimals(outcome.renderedTime()); break;
        case Outcome::Kind::rejected: outcomeText = "rejected(" + std::string(rawValue(outcome.rejection())) + ")"; break;
        case Outcome::Kind::began: outcomeText = "began"; break;
        case Outcome::Kind::stalled: outcomeText = "stalled"; break;
        case Outcome::Kind::superseded: outcomeText = "superseded"; break;
    }
    return "seek#" + std::to_string(id) + " " + std::string(rawValue(origin)) + " " + outcomeText +
           " target=" + twoDecimals(target);
}

const std::array<StartupCheckpoint, 9>& allStartupCheckpoints() {
    static constexpr std::array<StartupCheckpoint, 9> all{
        StartupCheckpoint::dispatched,      StartupCheckpoint::sourceOpened, StartupCheckpoint::containerOpened,
        StartupCheckpoint::streamsProbed,   StartupCheckpoint::displayPrepared, StartupCheckpoint::routed,
        StartupCheckpoint::sessionConstructed, StartupCheckpoint::ready,    StartupCheckpoint::presenting};
    return all;
}

std::optional<StartupCheckpoint> startupCheckpointFromRawValue(int raw) {
    // The bound 8 matches the nine checkpoints and has to grow with them; -1 and 9 both give
    // nullopt instead of a cast to a value without a name.
    if (raw < 0 || raw > 8) return std::nullopt;
    return static_cast<StartupCheckpoint>(raw);
}

std::string_view name(StartupCheckpoint c) { return kCheckpointNames[static_cast<std::size_t>(c)]; }
std::string_view rawValue(StartupStage s) { return kStageNames[static_cast<std::size_t>(s)]; }
std::optional<StartupStage> startupStageFromRawValue(std::string_view raw) {
    return enumFromRawValue<StartupStage>(kStageNames, raw);
}

// Returns true only when the progress really moved, so a caller can tell a change from a report
// that was ignored. Empty progress stays empty.
bool StartupProgress::advance(std::optional<StartupProgress>& progress, StartupCheckpoint checkpoint,
                              std::uint64_t generation) {
    if (!progress) return false;
    // A report from another generation is dropped, as is a repeated or earlier checkpoint. Steps
    // may be skipped: from routed (5), ready (7) is accepted without sessionConstructed (6), and a
    // later report of 6 is then refused.
    if (progress->generation != generation || checkpoint <= progress->checkpoint) return false;
    progress->checkpoint = checkpoint;
    EngineLog::emit("[HalvexEngine] #361 startup " + std::to_string(static_cast<int>(checkpoint)) + "/" +
                        std::to_string(total) + " " + std::string(name(checkpoint)) + " (gen " +
                        std::to_string(generation) + ")",
                    EngineLog::Category::engine);
    return true;
}

}  // namespace halvex
