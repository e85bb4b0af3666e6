#include "Platform/AVFoundation/AVSampleBufferRenderSynchronizer.h"

#include <algorithm>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"

namespace platform {

std::shared_ptr<AVSampleBufferRenderSynchronizer> AVSampleBufferRenderSynchronizer::make() {
    return std::shared_ptr<AVSampleBufferRenderSynchronizer>(
        new AVSampleBufferRenderSynchronizer(AVFoundationEnvironment::clock()));
}

float AVSampleBufferRenderSynchronizer::rate() const { return static_cast<float>(timebase_->rate()); }

CMTime AVSampleBufferRenderSynchronizer::currentTime() const { return timebase_->time(); }

void AVSampleBufferRenderSynchronizer::setRate(float rate) { timebase_->setRate(rate); }

void AVSampleBufferRenderSynchronizer::setRate(float rate, CMTime time) {
    if (!time.isNumeric()) {
        timebase_->setRate(rate);
        return;
    }
    timebase_->setRateAndTime(rate, time);
}

void AVSampleBufferRenderSynchronizer::setRate(float rate, CMTime time, Clock::Duration atHostTime) {
    timebase_->setRateAndTime(rate, time, atHostTime);
}

void AVSampleBufferRenderSynchronizer::addRenderer(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer) {
    if (!renderer) return;
    {
        std::lock_guard guard(lock_);
        for (const auto& r : renderers_) {
            if (std::holds_alternative<std::shared_ptr<AVSampleBufferVideoRenderer>>(r) &&
                std::get<std::shared_ptr<AVSampleBufferVideoRenderer>>(r) == renderer) {
                return;
            }
        }
        renderers_.emplace_back(renderer);
    }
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
    renderer->setTimebase(timebase_);
}

void AVSampleBufferRenderSynchronizer::removeRenderer(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer,
                                                      CMTime, const std::function<void(bool)>& completion) {
    bool removed = false;
    {
        std::lock_guard guard(lock_);
        removed = std::erase_if(renderers_, [&](const Renderer& r) {
                      return std::holds_alternative<std::shared_ptr<AVSampleBufferVideoRenderer>>(r) &&
                             std::get<std::shared_ptr<AVSampleBufferVideoRenderer>>(r) == renderer;
                  }) > 0;
    }
    if (removed) renderer->setTimebase(nullptr);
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
    if (removed) renderer->setTimebase(nullptr);
    if (completion) completion(removed);
}

std::size_t AVSampleBufferRenderSynchronizer::rendererCount() const {
    std::lock_guard guard(lock_);
    return renderers_.size();
}

}  // namespace platform
