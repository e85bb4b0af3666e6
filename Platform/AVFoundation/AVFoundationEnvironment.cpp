/*
 * Holds the process-wide clock, playback backend factory and surface provider that playback code
 * runs on, and lets a caller swap them for a limited time. One mutex guards every read and change.
 * The shared parts are handed out as shared pointers, so a holder keeps its object alive across a
 * swap; the clock is a plain reference and must outlive its users.
 */
#include "Platform/AVFoundation/AVFoundationEnvironment.h"

#include <mutex>

#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/SystemClock.h"

namespace platform {
namespace {

std::mutex& environmentLock() {
    static std::mutex lock;
    return lock;
}

// Call with environmentLock held, since the reference exposes the shared state itself. The
// defaults are built on first use.
AVFoundationEnvironment::Parts& environment() {
    static AVFoundationEnvironment::Parts parts{&systemClock(), std::make_shared<HLSClientPlayerFactory>(),
                                                std::make_shared<HeadlessMediaSurfaces>(systemClock())};
    return parts;
}

}  // namespace

Clock& AVFoundationEnvironment::clock() {
    std::lock_guard guard(environmentLock());
    return *environment().clock;
}

std::shared_ptr<AVPlaybackBackendFactory> AVFoundationEnvironment::backends() {
    std::lock_guard guard(environmentLock());
    return environment().backends;
}

std::shared_ptr<MediaSurfaceProvider> AVFoundationEnvironment::surfaces() {
    std::lock_guard guard(environmentLock());
    return environment().surfaces;
}

AVFoundationEnvironment::Parts AVFoundationEnvironment::current() {
    std::lock_guard guard(environmentLock());
    return environment();
}

// Null parts leave the current ones in place. The returned Scope restores the whole previous set
// when destroyed, so nested installs must end in reverse order.
AVFoundationEnvironment::Scope AVFoundationEnvironment::install(Parts parts) {
    std::lock_guard guard(environmentLock());
    Parts& now = environment();
    Parts previous = now;
    if (parts.clock) now.clock = parts.clock;
    if (parts.backends) now.backends = std::move(parts.backends);
    if (parts.surfaces) now.surfaces = std::move(parts.surfaces);
    return Scope(std::move(previous));
}

AVFoundationEnvironment::Scope::~Scope() {
    if (!active_) return;
    std::lock_guard guard(environmentLock());
    environment() = std::move(previous_);
}

}  // namespace platform
