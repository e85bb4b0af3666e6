#pragma once
// Keeps the tap's output monotonic: a buffer that overlaps what was delivered is trimmed or
// dropped, a step back of more than the threshold passes as a discontinuity, forward gaps pass.
// Shared by the delivery source's thread; `admit` is serialised by a lock and calls the downstream
// inside it, so buffers reach the stream in admission order.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "HalvexEngine/audio/AudioTapBuffer.h"

namespace halvex {

class AudioTapMonotonicFilter {
public:
    using Downstream = std::function<void(const std::shared_ptr<platform::AVAudioPCMBuffer>&, bool, double)>;

    explicit AudioTapMonotonicFilter(Downstream downstream, double sampleRate = audioTapSampleRate,
                                     double threshold = 0.25)
        : sampleRate_(sampleRate), threshold_(threshold), downstream_(std::move(downstream)) {}

    // Calls the downstream zero or one time, synchronously, with (buffer, discontinuity, time).
    void admit(const std::shared_ptr<platform::AVAudioPCMBuffer>& buffer, bool discontinuity, double time);

    // The frames after the first `count` of the first channel, in a new buffer of the same format;
    // none when nothing remains or the buffer holds no float data.
    static std::shared_ptr<platform::AVAudioPCMBuffer> dropLeadingFrames(const platform::AVAudioPCMBuffer& buffer,
                                                                         platform::AVAudioFrameCount count);

    std::optional<double> lastEnd() const;

private:
    mutable std::mutex lock_;
    std::optional<double> lastEnd_;
    double sampleRate_;
    double threshold_;
    Downstream downstream_;
};

}  // namespace halvex
