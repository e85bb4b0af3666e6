#pragma once
// A wait for the native player host's readiness, shared by the facade's steps that must not act
// before the item is ready (legible selection, the audible readback).
#include <memory>

#include "Platform/Concurrency/Task.h"

namespace halvex {

class NativeAVPlayerHost;

// Returns once the host's isReady is true (its current value counts), or when the waiting task is
// cancelled.
platform::Task<void> awaitNativeHostReady(std::shared_ptr<NativeAVPlayerHost> host);

}  // namespace halvex
