#pragma once
// The live audio tap: the stream the app iterates, the monotonic filter in front of it and the
// delivery source's stop action. Made by the facade each time a tap is installed; confined to the
// main thread; tear-down is final and idempotent.
#include <functional>
#include <memory>

#include "HalvexEngine/audio/AudioTapBuffer.h"
#include "HalvexEngine/audio/AudioTapMonotonicFilter.h"
#include "Platform/Concurrency/AsyncStream.h"

namespace halvex {

class AudioTapController {
public:
    using Stream = platform::AsyncStream<AudioTapBuffer>;

    // The stream the app gets keeps the newest 64 buffers: a slow consumer loses the oldest.
    static constexpr std::size_t bufferLimit = 64;

    std::optional<Stream::Continuation> continuation;
    std::shared_ptr<AudioTapMonotonicFilter> filter;
    std::function<void()> stopReader;
    bool torndown = false;

    // Stops the source and finishes the stream, once.
    void tearDown();

    // Yields one buffer into `continuation` (the filter's downstream); the result is ignored.
    static void deliver(const Stream::Continuation& continuation,
                        const std::shared_ptr<platform::AVAudioPCMBuffer>& buffer, bool discontinuity, double time);
};

}  // namespace halvex
