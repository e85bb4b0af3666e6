#pragma once
// Process-wide switches that tests of the host app turn on to reach failure paths no real source
// provokes on demand. The engine facade's static test operations set them; the playback routes
// read them where they open their pipelines. Any thread.
#include <atomic>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NSError.h"

namespace halvex {

class EngineTestHooks {
public:
    // While on, every audio pipeline a playback route opens fails as if the audio could not be
    // decoded (ForcedAudioPipelineFailure).
    static void setForceAudioPipelineFailure(bool on) { forceAudioPipelineFailure_.store(on); }
    static bool forceAudioPipelineFailure() { return forceAudioPipelineFailure_.load(); }
    // While on, every remux session serves its master playlist, whatever the source and display.
    static void setForceMasterPlaylist(bool on) { forceMasterPlaylist_.store(on); }
    static bool forceMasterPlaylist() { return forceMasterPlaylist_.load(); }
    // While on, a loopback load goes on after its session's start only once the session has failed
    // (at most 30 s), as on a machine too busy to resume the load before the producer meets a defect.
    static void setHoldLoopbackLoadUntilSessionFails(bool on) { holdLoopbackLoadUntilSessionFails_.store(on); }
    static bool holdLoopbackLoadUntilSessionFails() { return holdLoopbackLoadUntilSessionFails_.load(); }

private:
    static inline std::atomic<bool> forceAudioPipelineFailure_{false};
    static inline std::atomic<bool> forceMasterPlaylist_{false};
    static inline std::atomic<bool> holdLoopbackLoadUntilSessionFails_{false};
};

// The failure the switch above stands for: domain "HalvexEngineTestHook", code -462.
class ForcedAudioPipelineFailure : public platform::Error {
public:
    static constexpr const char* domain = "HalvexEngineTestHook";
    static constexpr long code = -462;
    ForcedAudioPipelineFailure() : platform::Error("audio pipeline forced to fail (TEST-ONLY)") {}
    platform::NSError nsError() const { return {domain, code, localizedDescription()}; }
};

}  // namespace halvex
