#pragma once
// Times sample-buffer renderers together: one timebase (rate and time) shared by every renderer
// added to it, so pictures follow the sound. The timebase runs on the injected clock, or on the
// master clock of an audio renderer's sink once one is added (the page's audio clock), keeping
// its time across the switch. Any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "Platform/AVFoundation/AVSampleBufferAudioRenderer.h"
#include "Platform/AVFoundation/AVSampleBufferVideoRenderer.h"
#include "Platform/Media/CMTimebase.h"

namespace platform {

class AVSampleBufferRenderSynchronizer {
public:
    static std::shared_ptr<AVSampleBufferRenderSynchronizer> make();

    const std::shared_ptr<CMTimebase>& timebase() const { return timebase_; }
    float rate() const;
    CMTime currentTime() const;
    void setRate(float rate);
    // The clock jumps to `time` and runs on at `rate`.
    void setRate(float rate, CMTime time);
    void setRate(float rate, CMTime time, Clock::Duration atHostTime);

    void addRenderer(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer);
    void addRenderer(const std::shared_ptr<AVSampleBufferAudioRenderer>& renderer);
    // The renderer leaves the timeline (it keeps what it shows); `completion(true)` runs once the
    // removal took effect, before this returns.
    void removeRenderer(const std::shared_ptr<AVSampleBufferVideoRenderer>& renderer, CMTime atTime,
                        const std::function<void(bool)>& completion = {});
    void removeRenderer(const std::shared_ptr<AVSampleBufferAudioRenderer>& renderer, CMTime atTime,
                        const std::function<void(bool)>& completion = {});
    std::size_t rendererCount() const;

private:
    explicit AVSampleBufferRenderSynchronizer(Clock& clock) : timebase_(std::make_shared<CMTimebase>(clock)) {}
    using Renderer =
        std::variant<std::shared_ptr<AVSampleBufferVideoRenderer>, std::shared_ptr<AVSampleBufferAudioRenderer>>;

    std::shared_ptr<CMTimebase> timebase_;
    mutable std::mutex lock_;
    std::vector<Renderer> renderers_;
};

}  // namespace platform
