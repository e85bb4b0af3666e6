#pragma once
// Where the media stand-ins take their clock, their playback backends and their surfaces from. One
// process-wide environment: by default the system clock, HLSClientPlayer and the headless sinks;
// tests install a ManualClock, the fake backend or headless sinks they keep, and the window host
// installs its own backend factory and surfaces when a window is attached. Objects read the
// environment once, when they are made (a player, a layer, a renderer), so replacing it affects
// only objects made afterwards. Thread-safe.
#include <memory>
#include <utility>

#include "Platform/AVFoundation/AVPlaybackBackend.h"
#include "Platform/AVFoundation/MediaSinks.h"
#include "Platform/Concurrency/Clock.h"

namespace platform {

class AVFoundationEnvironment {
public:
    struct Parts {
        Clock* clock = nullptr;  // must outlive every object made under this environment
        std::shared_ptr<AVPlaybackBackendFactory> backends{};
        std::shared_ptr<MediaSurfaceProvider> surfaces{};
    };

    static Clock& clock();
    static std::shared_ptr<AVPlaybackBackendFactory> backends();
    static std::shared_ptr<MediaSurfaceProvider> surfaces();
    static Parts current();

    // Installs `parts` (missing pieces keep their current value) until the scope ends, which
    // brings back what was there before. Scopes end in reverse order.
    class Scope {
    public:
        explicit Scope(Parts previous) : previous_(std::move(previous)) {}
        Scope(Scope&& other) noexcept
            : previous_(std::move(other.previous_)), active_(std::exchange(other.active_, false)) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;
        ~Scope();

    private:
        Parts previous_;
        bool active_ = true;
    };
    [[nodiscard]] static Scope install(Parts parts);
};

}  // namespace platform
