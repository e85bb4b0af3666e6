#pragma once
// Small decisions of the native route that other parts of the engine call: the loopback URL an
// AirPlay receiver can reach, the audible-selection readback line (HV#458), the software host's
// audio feeder verdict, the item-death revive gate, the master-rejection record, and the records of
// the software-path escalation (#561) and of the startup readiness poll. Plain values; any thread
// unless stated.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/model/LoadOptionEnums.h"
#include "HalvexEngine/model/SoftwarePathEscalation.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

namespace AirPlayPlaylistDecision {
enum class ReceiverPlaylist { master, media };
// The loopback playlist URL with its host replaced by one a receiver can reach; for `media` the
// session's media playlist beside the master. Absent when the URL cannot be rebuilt.
std::optional<platform::URL> receiverURL(const platform::URL& loopbackURL, const std::string& host,
                                         ReceiverPlaylist playlist);
}  // namespace AirPlayPlaylistDecision

namespace AudibleSelectionReadback {
struct Option {
    std::string displayName;
    std::optional<std::string> languageTag;
    bool operator==(const Option&) const = default;
};
// The "[HalvexEngine] HV#458 audible readback: ..." line.
std::string statement(const std::optional<std::string>& served, bool isMaster, bool hasAudibleGroup,
                      const std::vector<Option>& options, const std::optional<Option>& resolved);
}  // namespace AudibleSelectionReadback

// The software host's audio feeder position; both values only under `lock`.
class AudioLookaheadState {
public:
    std::mutex lock;
    int cursor = 0;
    double lastFedPTS = 0;
    // 0 nothing, 1 pause the clock to rebuffer, 2 resume the clock.
    static int feederVerdict(bool rebuffering, bool starved, bool released, double fedPTS, double clock);
};

// A budget of recoveries that refills once playback progressed.
struct ItemDeathReviveGate {
    int maxAttempts = 3;
    int attempts = 0;
    std::optional<double> lastPosition;
    double progressEpsilon = 0.5;
    // One more death at playhead `position`; true while the attempt is allowed.
    bool admit(double position);
    bool operator==(const ItemDeathReviveGate&) const = default;
};

// The system player refused the loopback master: the facade falls back to another form of the media.
struct DisplayRejection {
    long code = 0;
    std::string message;
    std::optional<std::string> domain;
    bool operator==(const DisplayRejection&) const = default;
};

// The answer of the startup readiness poll, by name.
std::string_view name(StartupReadiness readiness);

}  // namespace halvex
