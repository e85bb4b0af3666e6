#pragma once
// Picture in picture of the software route: the content source and playback delegate over the
// sample-buffer renderer's display layer. It tells the system's controller which time range can be
// shown and whether playback is paused, and turns play, pause and skip into the engine's transport.
// The facade makes one per software load and publishes it; the host app builds the controller over
// `layer` and forwards the delegate calls here.
//
// Main thread only. It keeps the layer alive and holds the engine weakly through SoftwarePiPEngine
// (the facade's side of it), so a released engine answers "infinite range, paused" and ignores
// commands.
#include <memory>

#include "HalvexEngine/model/PlaybackState.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Media/CMTimeRange.h"

namespace halvex {

// What the source reads and drives of the engine (implemented by the facade).
class SoftwarePiPEngine {
public:
    virtual ~SoftwarePiPEngine() = default;
    virtual PlaybackState state() const = 0;
    virtual double duration() const = 0;
    // The playback clock's source time and current time in seconds.
    virtual double clockSourceTime() const = 0;
    virtual double clockCurrentTime() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // The engine's seek with the host as its origin.
    virtual platform::Task<void> seekFromHost(double seconds) = 0;
};

class SoftwarePiPSource {
public:
    SoftwarePiPSource(std::shared_ptr<platform::AVSampleBufferDisplayLayer> layer, bool isLive,
                      std::weak_ptr<SoftwarePiPEngine> engine)
        : layer_(std::move(layer)), isLive_(isLive), engine_(std::move(engine)) {}

    const std::shared_ptr<platform::AVSampleBufferDisplayLayer>& layer() const { return layer_; }
    platform::CMTimeRange timeRange() const;
    bool isPaused() const;
    void setPlaying(bool playing);
    // Seeks by `seconds` from the current time (not before 0); returns at once.
    void skip(double seconds);

private:
    std::shared_ptr<platform::AVSampleBufferDisplayLayer> layer_;
    bool isLive_;
    std::weak_ptr<SoftwarePiPEngine> engine_;
};

}  // namespace halvex
