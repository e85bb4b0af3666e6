#pragma once
// Times sample-buffer renderers together: one timebase (rate and time) shared by every renderer
// added to it, so pictures follow the sound. The timebase runs on the injected clock, or on the
// master clock of an audio renderer's sink once one is added (the page's audio clock), keeping
// its time across the switch. Any thread.
//
// As the platform's synchronizer does by default, a rate change that starts the timeline (from a
// standstill, or with a jump to a new time) waits until every renderer holds media for the start
// (`delaysRateChangeUntilHasSufficientMediaData`): until then the timebase stands at the start
// time, so the first pictures are not already late when a decoder is still filling its pipeline.
// `rate()` answers the rate asked for meanwhile. A renderer that gets nothing does not hold the
// timeline longer than `maximumStartDelay` of the clock.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "Platform/AVFoundation/AVSampleBufferAudioRenderer.h"
#include "Platform/AVFoundation/AVSampleBufferVideoRenderer.h"
#include "Platform/Media/CMTimebase.h"

namespace platform {

class AVSampleBufferRenderSynchronizer : public std::enable_shared_from_this<AVSampleBufferRenderSynchronizer> {
public:
    static std::shared_ptr<AVSampleBufferRenderSynchronizer> make();
    ~AVSampleBufferRenderSynchronizer();

    // The longest a start waits for its renderers' media.
    static constexpr Clock::Duration maximumStartDelay = std::chrono::seconds(1);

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

    bool delaysRateChangeUntilHasSufficientMediaData() const;
    void setDelaysRateChangeUntilHasSufficientMediaData(bool delays);
    // Whether a start waits for media now (the timebase stands while `rate()` is not 0).
    bool isWaitingForMediaData() const;

private:
    explicit AVSampleBufferRenderSynchronizer(Clock& clock)
        : clock_(clock), timebase_(std::make_shared<CMTimebase>(clock)) {}
    using Renderer =
        std::variant<std::shared_ptr<AVSampleBufferVideoRenderer>, std::shared_ptr<AVSampleBufferAudioRenderer>>;

    // A start: `rate` from `time` (absent: from where the timebase stands).
    void start(float rate, std::optional<CMTime> time, std::optional<Clock::Duration> atHostTime);
    bool renderersHoldMediaLocked() const;
    void cancelPendingStartLocked();
    // The waiting start runs now, at its rate.
    void beginPendingStartLocked();
    // A renderer took its first media since a flush; a waiting start may go.
    void rendererReceivedMedia();
    void releasePendingStart(std::uint64_t generation);

    Clock& clock_;
    std::shared_ptr<CMTimebase> timebase_;
    mutable std::mutex lock_;
    std::vector<Renderer> renderers_;
    bool delaysStart_ = true;
    std::optional<float> pendingRate_;   // the start that waits for media
    std::uint64_t pendingGeneration_ = 0;
    Clock::TimerID pendingTimer_ = 0;
};

}  // namespace platform
