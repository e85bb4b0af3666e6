#pragma once
// The audio tap's reader on the native route over the loopback remux session: it decodes the
// fragmented-MP4 audio segments the session has already stored, running at most about 10 s ahead
// of the playhead and re-anchoring when the playhead jumps, and hands each chunk to the tap's
// filter on the segments' axis shifted onto the source timeline.
//
// start() runs it on its own named thread ("com.halvexengine.audiotap", utility), which holds the
// reader weakly and ends when the reader is stopped or gone; stop() may come from any thread and
// wakes the thread at once. Everything but `stopped_` belongs to that thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "HalvexEngine/audio/AudioTapBuffer.h"

namespace halvex {

class LoopbackAudioReader : public std::enable_shared_from_this<LoopbackAudioReader> {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Dependencies {
        std::function<std::optional<double>()> playhead;
        std::function<double()> shiftSeconds;
        std::function<int(double)> anchorIndex;
        std::function<std::optional<Bytes>(int)> initData;
        std::function<std::optional<Bytes>(int)> segmentData;
        std::function<int()> highestStoredIndex;
        std::function<std::vector<AudioTapChunk>(const Bytes&, const Bytes&)> decodeSegment;
        std::function<void(const AudioTapBuffer&)> emit;
    };

    explicit LoopbackAudioReader(Dependencies dependencies) : deps_(std::move(dependencies)) {}
    ~LoopbackAudioReader();

    void start();
    void stop();
    // One step: true when it was productive (the next follows at once), false when idle.
    bool step();

private:
    Dependencies deps_;
    std::mutex lock_;
    std::condition_variable condition_;
    bool stopped_ = false;
    std::optional<int> nextIndex_;
    std::optional<double> lastDecodedEndPTS_;
    bool pendingDiscontinuity_ = true;
    int missStreak_ = 0;
    std::thread thread_;
};

}  // namespace halvex
