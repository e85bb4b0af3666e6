/*
 * Answers the picture-in-picture delegate from the engine's clock and state and passes its
 * commands on; each call locks the weak engine pointer afresh and holds the engine only while it
 * runs.
 */
#include "HalvexEngine/model/SoftwarePiPSource.h"

#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"

namespace halvex {

platform::CMTimeRange SoftwarePiPSource::timeRange() const {
    auto engine = engine_.lock();
    const double duration = engine ? engine->duration() : 0;
    if (!engine || isLive_ || !std::isfinite(duration) || duration <= 0) {
        return platform::CMTimeRangeMake(platform::kCMTimeNegativeInfinity, platform::kCMTimePositiveInfinity);
    }
    // Source time minus current time is where playback second 0 lies on the source clock: source
    // 105 s at current 5 s gives a range that starts at 100 s.
    const double start = engine->clockSourceTime() - engine->clockCurrentTime();
    return platform::CMTimeRangeMake(platform::CMTimeMakeWithSeconds(start, 600),
                                     platform::CMTimeMakeWithSeconds(duration, 600));
}

bool SoftwarePiPSource::isPaused() const {
    auto engine = engine_.lock();
    return !engine || engine->state().kind() != PlaybackState::Kind::playing;
}

void SoftwarePiPSource::setPlaying(bool playing) {
    auto engine = engine_.lock();
    if (!engine) return;
    if (playing) {
        engine->play();
    } else {
        engine->pause();
    }
}

void SoftwarePiPSource::skip(double seconds) {
    auto engine = engine_.lock();
    if (!engine) return;
    // At 4 s a skip of -10 seeks to 0; there is no upper bound here.
    const double target = std::max(engine->clockCurrentTime() + seconds, 0.0);
    platform::spawn(platform::mainExecutor(), engine->seekFromHost(target));
}

}  // namespace halvex
