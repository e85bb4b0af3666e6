#pragma once
// What the engine's external playback (ExternalPlayback) needs of the engine around it: its clock
// and load generation, whether a rebuild in place runs, the loaded route, the rebuild itself, and
// the loopback session and system player a receiver is handed. The facade implements it over its
// own state; tests may implement it with plain fields.
//
// Every call is made on the main thread, by the ExternalPlayback that holds the host, and returns
// at once (the rebuild starts its own main-thread task). The host outlives the ExternalPlayback.
#include <cstdint>
#include <memory>

namespace platform {
class Clock;
class URL;
}  // namespace platform

namespace halvex {

class HLSVideoEngine;

class ExternalPlaybackHost {
public:
    virtual ~ExternalPlaybackHost() = default;

    // ---- clock and load ----
    // The clock the receiver's start check sleeps on (the engine's; a ManualClock in tests).
    virtual platform::Clock& clock() = 0;
    // The published playhead (PlaybackClock.currentTime), in seconds.
    virtual double currentTime() const = 0;
    // The load generation now; every teardown moves it on.
    virtual std::uint64_t loadGeneration() const = 0;

    // ---- the route and its rebuild ----
    // A session-preserving rebuild in place runs now.
    virtual bool sessionPreservingReloadInFlight() const = 0;
    // A source is loaded and the system player plays it (the native backend).
    virtual bool playsLoadedSourceOnSystemPlayer() const = 0;
    // The load plays the remote playlist itself (the remote-HLS bypass), and whether that load
    // serves it through a loopback subtitle proxy of its own.
    virtual bool isRemoteHLSBypass() const = 0;
    virtual bool hasRemoteHLSSubtitleProxy() const = 0;
    // Starts the rebuild of the session at its position, same source and selection (a main-thread
    // task; the rebuild publishes its own failure).
    virtual void rebuildAtCurrentPosition() = 0;
    // The picture counts as shown: an external screen shows it, whatever the local layer says.
    virtual void latchFirstFrameForExternalScreen() = 0;
    // An external screen holds the picture now, and whether the published player itself plays
    // externally (for the reconciliation's log line).
    virtual bool externalScreenHoldsPicture() const = 0;
    virtual bool playerPlaysExternally() const = 0;

    // ---- the receiver ----
    // The loopback route's remux session; none on every other route.
    virtual std::shared_ptr<HLSVideoEngine> remuxSession() const = 0;
    // The system player of the loopback route exists.
    virtual bool hasNativePlayer() const = 0;
    // Hands the system player `url` from `startPosition` under the session's contract and plays.
    virtual void playOnNativePlayer(const platform::URL& url, double startPosition) = 0;
    // The session stopped serving its subtitle renditions (published as such).
    virtual void subtitleRenditionsNoLongerServed() = 0;
};

}  // namespace halvex
