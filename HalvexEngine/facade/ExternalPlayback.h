#pragma once
// The engine's AirPlay and external playback: whether a wireless receiver shows the picture, the
// serving choice of the loopback load (the LAN address, the master or the media playlist), the
// receiver's 5-second start check, the edge of the player's external playback with the rebuild it
// asks for (held while a rebuild in place runs, replayed when it ends), and the receivers that did
// not start an HDR master, remembered for the engine's life.
//
// Owned by the facade (std::shared_ptr; its tasks and the player observation hold it weakly) for
// the facade's whole life; confined to the main executor. It talks to the engine only through its
// host (ExternalPlaybackHost).
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class AVPlayer;
}

namespace halvex {

class ExternalPlaybackHost;
class HLSVideoEngine;

class ExternalPlayback : public std::enable_shared_from_this<ExternalPlayback> {
public:
    static std::shared_ptr<ExternalPlayback> make(ExternalPlaybackHost& host);
    ~ExternalPlayback();
    ExternalPlayback(const ExternalPlayback&) = delete;
    ExternalPlayback& operator=(const ExternalPlayback&) = delete;

    // The UID of the first AirPlay output of the audio session's current route; none without one.
    static std::optional<std::string> currentAirPlayReceiverUID();
    static bool audioRouteHasOutput(std::string_view portType);

    // What the loopback load gives the player for `playlist` (the session's loopback playlist):
    // without AirPlay the playlist itself; with it the LAN address of the master, or of the media
    // playlist for a session without master or a receiver that refused an HDR master before.
    struct Serving {
        platform::URL url;          // what the player is given
        bool servesMaster = false;  // the URL is the session's master playlist
    };
    Serving resolveServing(const platform::URL& playlist, const HLSVideoEngine& session);
    // The 5-second start check of a receiver handed the master; a new arming or load generation
    // makes an earlier one do nothing.
    void armReceiverStartCheck(std::uint64_t generation, double startPosition);

    // Follows `player`'s external playback (none: stops following).
    void observe(const std::shared_ptr<platform::AVPlayer>& player);
    // The edge of the player's external playback (a missing value counts as false): hops to the
    // main thread and asks for the rebuild for the LAN or back for loopback.
    void externalPlaybackActiveChanged(std::optional<bool> active);
    // Replays an edge held during a session-preserving reload; called when such a reload ends.
    void reconcileHeldEdge();

    bool airPlayActive() const { return airPlayActive_; }
    bool airPlayServedMasterToReceiver() const { return airPlayServedMasterToReceiver_; }
    const std::set<std::string>& airPlayReceiversRefusingHDRMaster() const {
        return airPlayReceiversRefusingHDRMaster_;
    }

    // Every teardown of the route: the start check ends and nothing is served to a receiver.
    // Whether AirPlay is active follows the player's external playback; the receivers stay.
    void resetForTeardown();

private:
    friend class HalvexEngineTestAccess;  // the facade suites arrange the state through it
    explicit ExternalPlayback(ExternalPlaybackHost& host);
    void applyEdge(bool active);

    ExternalPlaybackHost& host_;
    bool airPlayActive_ = false;
    bool externalPlaybackEdgeHeld_ = false;
    bool airPlayServedMasterToReceiver_ = false;
    platform::TaskHandle<> airPlayProgressWatchdog_;
    std::set<std::string> airPlayReceiversRefusingHDRMaster_;
    platform::AnyCancellable externalPlaybackObservation_;
};

}  // namespace halvex
