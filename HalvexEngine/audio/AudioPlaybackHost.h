#pragma once
// Plays an audio-only source without the system player: it takes over an opened Demuxer, decodes
// the chosen audio stream with an AudioDecoder and plays it through an AudioOutput. A demux loop on
// the serial queue "engine.audio.demux" keeps at most 8 s of audio queued ahead of the clock, starts
// the clock when the first audio is queued and reports the end once the clock has played out what
// was queued; seeks run on "engine.audio.seek" within an 8 s budget.
//
// Made and driven on the main executor (load, transport, seek, stop; the published values change
// there). `flagsLock_` guards the underscored flags; `demuxCondition_` parks the loop while paused;
// the loop holds its own references to the demuxer, decoder and output and reaches the host only
// weakly, so stop() may drop them while it runs. A loop that ended (at the end of the source or on
// a read error) is started anew by the next play() or by a seek that resumes playback, so a member
// who seeks back after the end hears the source again.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "HalvexEngine/audio/TransportControllable.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/model/PlaybackErrorInfo.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Media/CMTime.h"

namespace platform {
class DispatchQueue;
class DispatchTimer;
}  // namespace platform

namespace halvex {

class AudioDecoder;
class AudioOutput;

class AudioPlaybackHost final : public TransportControllable, public std::enable_shared_from_this<AudioPlaybackHost> {
public:
    class HostError : public std::exception {
    public:
        enum class Kind { noAudioStream };
        Kind kind() const { return Kind::noAudioStream; }
        const char* what() const noexcept override { return "Source has no audio stream"; }
    };

    static constexpr double seekBudgetSeconds = 8;
    static constexpr double queueAheadSeconds = 8;

    // `clock`: where the position poll's timer runs (the media environment's clock when null).
    static std::shared_ptr<AudioPlaybackHost> make(platform::Clock* clock = nullptr);
    ~AudioPlaybackHost() override;

    platform::Published<bool> isReady{false};
    platform::Published<double> currentTime{0};
    platform::Published<double> duration{0};
    platform::Published<float> rate{0};
    platform::Published<std::optional<PlaybackErrorInfo>> failure{std::nullopt};
    platform::Published<bool> didReachEnd{false};

    // Takes over the opened demuxer; throws HostError or the decoder's AudioDecoderError.
    platform::Task<void> load(std::shared_ptr<Demuxer> demuxer, std::optional<int> audioStreamIndex,
                              std::optional<double> startPosition);

    void play() override;
    void pause() override;
    void setRate(float rate) override;
    float volume() const override;
    void setVolume(float volume) override;

    platform::Task<Demuxer::RepositionOutcome> seek(double seconds);
    // Whether playback runs (read under the flags lock); any thread.
    bool isPlaying() const;
    void stop();

    const std::shared_ptr<AudioOutput>& audioOutput() const { return audioOutput_; }
    int audioStreamIndex() const { return audioStreamIndex_; }

private:
    struct LoopContext;
    explicit AudioPlaybackHost(platform::Clock& clock);
    platform::Task<Demuxer::RepositionOutcome> seekBounded(double target, std::function<bool()> isSuperseded);
    void startClockPoll();
    void startDemuxLoop();
    static void runDemuxLoop(const std::shared_ptr<LoopContext>& context);

    platform::Clock& clock_;
    std::shared_ptr<AudioDecoder> audioDecoder_;
    std::shared_ptr<AudioOutput> audioOutput_;
    std::shared_ptr<Demuxer> demuxer_;
    std::unique_ptr<platform::DispatchQueue> demuxQueue_;
    std::unique_ptr<platform::DispatchQueue> seekQueue_;
    bool seekInFlight_ = false;
    bool inFlightSeekResumeIntent_ = false;
    mutable std::mutex flagsLock_;
    bool isPlaying_ = false;
    bool stopRequested_ = false;
    std::condition_variable demuxCondition_;
    int audioStreamIndex_ = -1;
    std::unique_ptr<platform::DispatchTimer> timeTimer_;
    float lastRate_ = 1.0f;
    platform::CMTime initialClockTime_ = platform::kCMTimeZero;
    bool demuxLoopStarted_ = false;
    std::shared_ptr<std::atomic<bool>> loopEnded_;  // set by the current loop when it ends
    bool pausedByHost_ = false;
    bool clockArmed_ = false;
    std::uint64_t seekGeneration_ = 0;
};

}  // namespace halvex
