/*
 * Drives one timebase for a set of audio and video renderers and can hold back a start until they
 * have media. The setRate() calls all end in start(), which either sets the timebase at once or
 * parks the rate in pendingRate_ with a timer. A parked start is released by a renderer's first
 * media, by the removal of a renderer, by switching the delay off or by the timer. lock_ guards
 * the renderer list and the parked start, and methods ending in Locked expect it to be held. It is
 * taken before a renderer's own lock, so renderers must call their observer with no lock held.
 */
#include "Platform/AVFoundation/AVSampleBufferRenderSynchronizer.h"

#include <algorithm>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"

namespace platform {

std::shared_ptr<AVSampleBufferRenderSynchronizer> AVSampleBufferRenderSynchronizer::make() {
    return std::shared_ptr<AVSampleBufferRenderSynchronizer>(
        new AVSampleBufferRenderSynchronizer(AVFoundationEnvironment::clock()));
}

AVSampleBufferRenderSynchronizer::~AVSampleBufferRenderSynchronizer() {
    // The list is copied so that the observers are cleared with lock_ released. The renderers may
    // outlive the synchronizer, and their timebase is not taken from them here.
    std::vector<Renderer> renderers;
    {
        std::lock_guard guard(lock_);
        cancelPendingStartLocked();
        renderers = renderers_;
    }
    for (const auto& r : renderers) {
        std::visit([](const auto& renderer) { renderer->setMediaObserver(nullptr); }, r);
    }
}

float AVSampleBufferRenderSynchronizer::rate() const {
    {
        std::lock_guard guard(lock_);
        // While a start waits the timebase stands at 0, so after setRate(1) this answers 1 from
        // the parked value.
        if (pendingRate_) return *pendingRate_;
    }
    return static_cast<float>(timebase_->rate());
}

CMTime AVSampleBufferRenderSynchronizer::currentTime() const { return timebase_->time(); }

void AVSampleBufferRenderSynchronizer::setRate(float rate) { start(rate, std::nullopt, std::nullopt); }

void AVSampleBufferRenderSynchronizer::setRate(float rate, CMTime time) {
    // A time that is not numeric is dropped, so the call then acts like setRate(rate) and does not
    // jump.
    start(rate, time.isNumeric() ? std::optional<CMTime>(time) : std::nullopt, std::nullopt);
}

void AVSampleBufferRenderSynchronizer::setRate(float rate, CMTime time, Clock::Duration atHostTime) {
    start(rate, time, atHostTime);
}

void AVSampleBufferRenderSynchronizer::start(float rate, std::optional<CMTime> time,
                                             std::optional<Clock::Duration> atHostTime) {
    std::lock_guard guard(lock_);
    // The newest call replaces a waiting start, so setRate(0) during the wait also ends the wait.
    cancelPendingStartLocked();
    // A rate change of a running timeline without a jump goes at once; so does a stop, and a
    // start whose renderers already hold media.
    const bool starts = rate != 0 && (time || timebase_->rate() == 0);
    if (starts && delaysStart_ && !renderersHoldMediaLocked()) {
        if (time) {
            timebase_->setRateAndTime(0, *time);
        } else {
            timebase_->setRate(0);
        }
        pendingRate_ = rate;
        // The timer remembers this number. If it is 6 here and another setRate() follows, the
        // cancel raises the counter to 7, and a late callback carrying 6 is ignored.
        const std::uint64_t generation = ++pendingGeneration_;
        // The timer holds the synchronizer weakly, so a waiting start does not keep it alive.
        std::weak_ptr<AVSampleBufferRenderSynchronizer> weak = weak_from_this();
        pendingTimer_ = clock_.schedule(clock_.deadlineAfter(maximumStartDelay), [weak, generation] {
            if (auto self = weak.lock()) self->releasePendingStart(generation);
        });
        return;
    }
    if (time && atHostTime) {
        timebase_->setRateAndTime(rate, *time, *atHostTime);
    } else if (time) {
        timebase_->setRateAndTime(rate, *time);
    } else {
        timebase_->setRate(rate);
    }
}

bool AVSampleBufferRenderSynchronizer::renderersHoldMediaLocked() const {
    // One renderer without media is enough to hold the start back. With no renderers the answer is
    // true, so a start then goes at once.
    for (const auto& r : renderers_) {
        if (const auto* video = std::get_if<std::shared_ptr<AVSampleBufferVideoRenderer>>(&r)) {
            if (!(*video)->hasSufficientMediaDataForReliablePlaybackStart()) return false;
        } else if (!std::get<std::shared_ptr<AVSampleBufferAudioRenderer>>(r)->holdsMediaForStart()) {
            return false;
        }
    }
    return true;
}

void AVSampleBufferRenderSynchronizer::cancelPendingStartLocked() {
    pendingRate_.reset();
    // Cancelling the timer may come too late for a callback that already waits for lock_; the
    // raised counter makes that callback do nothing. A timer value of 0 means that none is set.
    ++pendingGeneration_;
    if (pendingTimer_ != 0) clock_.cancelTimer(pendingTimer_);
    pendingTimer_ = 0;
}

void AVSampleBufferRenderSynchronizer::beginPendingStartLocked() {
    // Read before the cancel, which empties pendingRate_. The caller must have checked that a
    // start is waiting.
    const float rate = *pendingRate_;
    cancelPendingStartLocked();
    timebase_->setRate(rate);  // from the time it stood at, from now
}

void AVSampleBufferRenderSynchronizer::rendererReceivedMedia() {
    std::lock_guard guard(lock_);
    // Also runs when nothing waits or another renderer is still empty; the start then stays as it
    // was.
    if (!pendingRate_ || !renderersHoldMediaLocked()) return;
    beginPendingStartLocked();
}

void AVSampleBufferRenderSynchronizer::releasePendingStart(std::uint64_t generation) {
    std::lock_guard guard(lock_);
    // The start this timer belonged to may have begun or been replaced. Otherwise it goes now,
    // even if some renderers still hold nothing.
    if (!pendingRate_ || generation != pendingGeneration_) return;
    pendingTimer_ = 0;  // this is its timer firing
    beginPendingStartLocked();
}

bool AVSampleBufferRenderSynchronizer::delaysRateChangeUntilHasSufficientMediaData() const {
    std::lock_guard guard(lock_);
    return delaysStart_;
}

void AVSampleBufferRenderSynchronizer::setDelaysRateChangeUntilHasSufficientMediaData(bool delays) {
    std::lock_guard guard(lock_);
    delaysStart_ = delays;
    // Switching the delay off lets a waiting start go right away; switching it on affects later
    // starts only.
    if (!delays && pendingRate_) beginPendingStartLocked();
}

bool AVSampleBufferRenderSynchronizer::isWaitingForMediaData() const {
    std::lock_guard guard(lock_);
    return pendingRate_.has_value();
}

void AVSampleBufferRenderSynchronizer::addRenderer(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer) {
    if (!renderer) return;
    {
        std::lock_guard guard(lock_);
        // Adding the same renderer twice changes nothing: the second call returns before the
        // observer and the timebase are set again.
        for (const auto& r : renderers_) {
            if (std::holds_alternative<std::shared_ptr<AVSampleBufferVideoRenderer>>(r) &&
                std::get<std::shared_ptr<AVSampleBufferVideoRenderer>>(r) == renderer) {
                return;
            }
        }
        renderers_.emplace_back(renderer);
    }
    std::weak_ptr<AVSampleBufferRenderSynchronizer> weak = weak_from_this();
    // The observer captures a weak pointer because the synchronizer owns the renderer, which owns
    // the observer; a strong one would close a cycle.
    renderer->setMediaObserver([weak] {
        if (auto self = weak.lock()) self->rendererReceivedMedia();
    });
    renderer->setTimebase(timebase_);
}

void AVSampleBufferRenderSynchronizer::addRenderer(const std::shared_ptr<AVSampleBufferAudioRenderer>& renderer) {
    if (!renderer) return;
    {
        std::lock_guard guard(lock_);
        for (const auto& r : renderers_) {
            if (std::holds_alternative<std::shared_ptr<AVSampleBufferAudioRenderer>>(r) &&
                std::get<std::shared_ptr<AVSampleBufferAudioRenderer>>(r) == renderer) {
                return;
            }
        }
        renderers_.emplace_back(renderer);
    }
    // The sound masters the timeline where its output has a clock of its own.
    if (Clock* master = renderer->sink()->masterClock()) timebase_->setSourceClock(*master);
    std::weak_ptr<AVSampleBufferRenderSynchronizer> weak = weak_from_this();
    renderer->setMediaObserver([weak] {
        if (auto self = weak.lock()) self->rendererReceivedMedia();
    });
    renderer->setTimebase(timebase_);
}

void AVSampleBufferRenderSynchronizer::removeRenderer(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer,
                                                      CMTime, const std::function<void(bool)>& completion) {
    bool removed = false;
    {
        std::lock_guard guard(lock_);
        // The time argument is unused, so the removal takes effect at once. A null or unknown
        // renderer matches nothing, and completion then gets false.
        removed = std::erase_if(renderers_, [&](const Renderer& r) {
                      return std::holds_alternative<std::shared_ptr<AVSampleBufferVideoRenderer>>(r) &&
                             std::get<std::shared_ptr<AVSampleBufferVideoRenderer>>(r) == renderer;
                  }) > 0;
    }
    if (removed) {
        // Detached with lock_ released; from here on its media no longer reaches this
        // synchronizer.
        renderer->setMediaObserver(nullptr);
        renderer->setTimebase(nullptr);
        rendererReceivedMedia();  // a start that waited for the one removed may go
    }
    if (completion) completion(removed);
}

void AVSampleBufferRenderSynchronizer::removeRenderer(const std::shared_ptr<AVSampleBufferAudioRenderer>& renderer,
                                                      CMTime, const std::function<void(bool)>& completion) {
    bool removed = false;
    {
        std::lock_guard guard(lock_);
        removed = std::erase_if(renderers_, [&](const Renderer& r) {
                      return std::holds_alternative<std::shared_ptr<AVSampleBufferAudioRenderer>>(r) &&
                             std::get<std::shared_ptr<AVSampleBufferAudioRenderer>>(r) == renderer;
                  }) > 0;
    }
    if (removed) {
        renderer->setMediaObserver(nullptr);
        renderer->setTimebase(nullptr);
        // The removed sink's clock may be the one driving the timebase, so the injected clock is
        // handed over as the one to return to. This comes before a waiting start is released.
        releaseMasterClock(*timebase_, *renderer->sink(), clock_);
        rendererReceivedMedia();  // a start that waited for the one removed may go
    }
    // Runs with no lock held, so the callback may call back into the synchronizer.
    if (completion) completion(removed);
}

std::size_t AVSampleBufferRenderSynchronizer::rendererCount() const {
    std::lock_guard guard(lock_);
    return renderers_.size();
}

}  // namespace platform
