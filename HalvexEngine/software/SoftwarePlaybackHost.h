#pragma once
// Plays one source through the engine's own demuxer and decoders into the display layer of its
// SampleBufferRenderer, for the sources the facade sends down the software route (codecs without
// hardware decoding, interlaced or stereo video, forward-only sources, local files, the command-line
// player). It owns for one session the Demuxer, one video decoder (libavcodec, or the decompression
// session for HEVC it decodes), the AudioDecoder of the selected audio stream and an AudioOutput
// whose render synchronizer is the session clock: the display layer's video renderer is attached to
// that synchronizer, so pictures are shown against the audio clock. A source without audio still
// gets an output (its synchronizer is the clock).
//
// A live source with a rewind window keeps its recent packets in a PacketRingBuffer on disk: the
// ring writer reads the demuxer into it and the live feeder plays it out, so the session can rewind
// inside the window and draw scrub stills from it (SoftwareStillExtractor). While a live recording
// runs (LiveRecordingHost), every packet read also goes to its sink.
//
// Made, loaded and driven on the main executor (load, transport, seek, stop; published values and
// the 0.25 s clock tick live there). The demux-and-decode loop (or the live ring writer) runs on
// the serial queue "engine.sw.demux", the live feeder on "engine.sw.feed", blocking seeks on
// "engine.sw.seek", scrub stills on "engine.sw.still" (one at a time, newest request wins); the
// loops reach the host only through SoftwareLoopServices, which hold it weakly. Locks: `framesEnqueuedLock_`, `flagsLock_`,
// `feedLock_`, `liveEdgeLock_` and `recordingSinkLock_` are leaves, each taken for one read or
// write; `demuxCondition_` is waited on (with `conditionLock_`) in 0.5 s slices and broadcast on
// every change of play state, stop, seek and end of media. Every seek takes a new generation;
// pictures, failures and ends of an older generation are dropped.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/audio/TransportControllable.h"
#include "HalvexEngine/decode/CCDataParser.h"
#include "HalvexEngine/decode/DeinterlaceFilter.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/PlaybackErrorInfo.h"
#include "HalvexEngine/model/SubtitleCue.h"
#include "HalvexEngine/recording/LiveRecordingHost.h"
#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Media/CGGeometry.h"
#include "Platform/Media/CGImage.h"
#include "Platform/Media/CMSampleBuffer.h"
#include "Platform/Media/CMTime.h"
#include "Platform/Media/CVPixelBuffer.h"

struct AVPacket;
struct AVStream;

namespace platform {
class DispatchQueue;
class DispatchTimer;
}  // namespace platform

namespace halvex {

class AudioDecoder;
class AudioLookaheadState;
class AudioOutput;
class EmbeddedSubtitleDecoder;
class PacketRingBuffer;
class SampleBufferRenderer;
class SoftwareStillExtractor;
class SoftwarePacketReadAhead;
class SoftwareLoopServices;
class VideoDecodingPipeline;

// State the demux loop shares with the clock tick; every field under `lock`.
struct SWPlaybackDiagState {
    std::mutex lock;
    double lastAudioPts = NAN;
    std::uint64_t audioFlushGeneration = 0;
    int parked = 0;
    bool rebuffering = false;
    bool sourceExhausted = false;
};

class SoftwarePlaybackHost final : public TransportControllable,
                                   public LiveRecordingHost,
                                   public std::enable_shared_from_this<SoftwarePlaybackHost> {
public:
    // Numbers the live scrub still requests; `value` only under `lock`.
    class StillRequestCounter {
    public:
        std::mutex lock;
        std::uint64_t value = 0;
    };

    class HostError : public std::exception {
    public:
        enum class Kind { noVideoStream };
        Kind kind() const { return Kind::noVideoStream; }
        const char* what() const noexcept override { return "Source has no video stream"; }
    };

    static constexpr double seekTimeoutSeconds = 8;
    static constexpr double endOfMediaParkLimitSeconds = 5;

    // `clock`: where the tick and the end-of-media wait run (the media environment's clock when null).
    static std::shared_ptr<SoftwarePlaybackHost> make(std::string_view videoGravity, platform::Clock* clock = nullptr);
    ~SoftwarePlaybackHost() override;
    SoftwarePlaybackHost(const SoftwarePlaybackHost&) = delete;
    SoftwarePlaybackHost& operator=(const SoftwarePlaybackHost&) = delete;

    // ---- published (main thread) -----------------------------------------------------------
    platform::Published<bool> isReady{false};
    platform::Published<double> currentTime{0};
    platform::Published<double> sourceClockSeconds{0};
    platform::Published<double> duration{0};
    platform::Published<float> rate{0};
    platform::Published<std::optional<PlaybackErrorInfo>> failure{std::nullopt};
    platform::Published<bool> didReachEnd{false};
    platform::Published<bool> isVideoReadyForDisplay{false};
    platform::Published<std::optional<platform::CGSize>> videoDisplaySize{std::nullopt};

    // ---- set by the facade -------------------------------------------------------------------
    std::function<void()> onFirstHDR10PlusDetected;
    std::function<void(std::vector<CCDataParser::CCTriplet>, double)> onA53Captions;
    std::function<void(double)> onLiveEdge;
    // Read for every use by the loop, under `tapLock()`.
    void setAudioTapSink(std::function<void(const platform::CMSampleBufferRef&)> sink);
    void setSubtitleTapSink(std::function<void(std::int32_t, const AVPacket&, int, int, bool)> sink);
    // Before the load.
    DeinterlaceConfig deinterlaceConfig;
    bool preserveASSMarkupForSubtitleTap = false;
    std::optional<int> teletextPageForSubtitleTap;
    // Background audio only: video is neither decoded nor shown (the facade sets it, then this
    // broadcasts); leaveBackgroundAudioOnly() ends it.
    void enterBackgroundAudioOnly();
    void leaveBackgroundAudioOnly();

    // ---- load and transport ------------------------------------------------------------------
    // Takes over the opened demuxer; throws HostError or the video decoder's open error.
    platform::Task<void> load(std::shared_ptr<Demuxer> demuxer, std::optional<double> startPosition,
                              std::optional<int> audioStreamIndex, bool isLive,
                              std::optional<double> dvrWindowSeconds = std::nullopt,
                              std::optional<int> forwardBufferSegments = std::nullopt);
    void play() override;
    void pause() override;
    void setRate(float rate) override;
    float volume() const override;
    void setVolume(float volume) override;
    void stop();
    // Moves the session to a session time (landed, stalled or superseded).
    platform::Task<Demuxer::RepositionOutcome> seek(double seconds);

    // ---- helpers of the facade -------------------------------------------------------------
    void setAudioDelay(double seconds);
    std::optional<double> newestEnqueuedVideoSeconds() const;
    double liveEdgeSeconds() const;
    std::optional<double> knownLiveEdgeSeconds() const;
    std::optional<double> bufferedPositionSeconds() const;
    double sourceTime(double sessionTime) const;
    std::unique_ptr<EmbeddedSubtitleDecoder> embeddedSubtitleDecoder(std::int32_t streamIndex) const;
    void setCompositedSubtitles(std::vector<SubtitleCue> cues, bool enabled);
    // A still of the live scrub bar at a session time, from the rewind ring, at most `maxWidth`
    // pixels wide: none for an on-demand session, without a ring or still extractor, or when a
    // newer request overtook this one before its turn.
    platform::Task<std::shared_ptr<const platform::CGImage>> liveScrubStill(double atSessionSeconds, int maxWidth);

    // ---- LiveRecordingHost (any thread) ------------------------------------------------------
    // The best video stream, then the best audio stream, of the demuxer; empty without one.
    std::vector<RecordingStreamDescriptor> recordingStreamDescriptors() override;
    void setRecordingSink(std::shared_ptr<LiveRecordingSink> sink) override;

    // ---- what the facade and tests read ----------------------------------------------------
    const std::shared_ptr<SampleBufferRenderer>& renderer() const { return renderer_; }
    const std::shared_ptr<AudioOutput>& audioOutput() const { return audioOutput_; }
    const std::shared_ptr<Demuxer>& demuxer() const { return demuxer_; }
    const std::shared_ptr<VideoDecodingPipeline>& videoDecoder() const { return videoDecoder_; }
    const std::shared_ptr<SoftwarePacketReadAhead>& vodPacketReadAhead() const { return vodPacketReadAhead_; }
    int videoStreamIndex() const { return videoStreamIndex_; }
    int audioStreamIndex() const { return audioStreamIndex_; }
    AudioDelivery audioDelivery() const { return audioDelivery_; }
    bool isLive() const { return isLive_; }
    platform::CMTime initialClockTime() const { return initialClockTime_; }
    std::int64_t framesEnqueued() const;
    bool pausedBeforeFirstFrame() const;
    std::uint64_t seekGeneration() const;
    // Whether playback runs (read under the flags lock); any thread.
    bool isPlaying() const;
    double clockSessionZero() const;
    const std::shared_ptr<SWPlaybackDiagState>& demuxDiag() const { return demuxDiag_; }
    const std::shared_ptr<PacketRingBuffer>& dvrRing() const { return dvrRing_; }
    const std::shared_ptr<SoftwareStillExtractor>& stillExtractor() const { return stillExtractor_; }
    std::int64_t feedCursor() const;

private:
    friend class SoftwareLoopServices;
    struct LoopInputs;
    SoftwarePlaybackHost(std::string_view videoGravity, platform::Clock& clock);

    // Frame path and milestones.
    void handleFrame(const platform::CVPixelBufferRef& pixelBuffer, platform::CMTime pts,
                     std::optional<std::vector<std::uint8_t>> hdr10Plus);
    void presentFirstFrameUnderPause(std::uint64_t generation, double pictureSeconds);
    void restartStoppedClock();
    void parkClockAtEnd();
    void parkNow();
    void installReadinessObserver();
    void publishDisplaySize(platform::CGSize size);
    void startTimeTimer();
    void tick();
    void surfaceCheck();
    void diagnosticsTick(double clock);

    // Loops.
    void startLoops();
    static void runDemuxLoop(const std::shared_ptr<LoopInputs>& inputs);
    static void runRingWriter(const std::shared_ptr<LoopInputs>& inputs);
    static void runLiveFeeder(const std::shared_ptr<LoopInputs>& inputs);
    void makeDVRRing(double windowSeconds);
    void makeStillExtractor(const AVStream& videoStream);
    void rewindLive(double target, bool resume);
    void reportFailureOnMain(std::string message, std::uint64_t generation);
    void reportEndOfMediaOnMain(std::uint64_t generation);

    platform::Task<Demuxer::RepositionOutcome> seekBounded(double target, int anchorStreamIndex, double timeout,
                                                           std::function<bool()> isSuperseded);
    void broadcast();
    bool stopRequested() const;

    platform::Clock& clock_;
    mutable std::mutex framesEnqueuedLock_;
    std::int64_t framesEnqueued_ = 0;
    std::shared_ptr<SampleBufferRenderer> renderer_;
    std::shared_ptr<VideoDecodingPipeline> videoDecoder_;
    std::shared_ptr<AudioDecoder> audioDecoder_;
    std::shared_ptr<AudioOutput> audioOutput_;
    std::shared_ptr<Demuxer> demuxer_;
    std::shared_ptr<SoftwarePacketReadAhead> vodPacketReadAhead_;
    std::unique_ptr<platform::DispatchQueue> demuxQueue_;
    std::unique_ptr<platform::DispatchQueue> seekQueue_;
    bool seekInFlight_ = false;
    bool inFlightSeekResumeIntent_ = false;
    mutable std::mutex flagsLock_;
    bool isPlaying_ = false;
    bool stopRequested_ = false;
    bool pausedBeforeFirstFrame_ = false;
    float lastRate_ = 1.0f;
    bool backgroundAudioOnly_ = false;
    std::mutex conditionLock_;
    std::condition_variable demuxCondition_;
    int videoStreamIndex_ = -1;
    int audioStreamIndex_ = -1;
    double audioDelaySeconds_ = 0;
    AudioDelivery audioDelivery_ = AudioDelivery::none;
    double videoTimeBaseSeconds_ = 0;
    double audioTimeBaseSeconds_ = 0;
    std::unique_ptr<platform::DispatchQueue> stillQueue_;
    std::shared_ptr<SoftwareStillExtractor> stillExtractor_;
    std::shared_ptr<StillRequestCounter> stillRequests_ = std::make_shared<StillRequestCounter>();
    std::shared_ptr<PacketRingBuffer> dvrRing_;
    // The live marker of the ring's scratch directory, held while the ring lives: a directory left
    // by a host that died (its lock gone with the process) is swept by the next segment cache.
    int dvrRingMarker_ = -1;
    std::shared_ptr<LiveRecordingSink> recordingSink_;
    mutable std::mutex recordingSinkLock_;
    bool isLive_ = false;
    mutable std::mutex liveEdgeLock_;
    double sessionStartPts_ = NAN;
    double newestSourcePts_ = NAN;
    std::unique_ptr<platform::DispatchQueue> feedQueue_;
    mutable std::mutex feedLock_;
    std::int64_t feedCursor_ = 0;
    bool sourceEnded_ = false;
    std::shared_ptr<AudioLookaheadState> audioLookahead_;
    bool clockArmed_ = false;
    double clockSessionZero_ = 0;
    std::uint64_t seekGeneration_ = 0;
    std::uint64_t settledSeekGeneration_ = 0;
    std::uint64_t decodeGeneration_ = 0;
    bool pausedByHost_ = false;
    bool didParkClockAtEnd_ = false;
    std::unique_ptr<platform::DispatchTimer> timeTimer_;
    std::unique_ptr<platform::DispatchTimer> endParkTimer_;
    platform::AnyCancellable readyForDisplayObserver_;
    int surfaceCheckTicksSeen_ = 0;
    bool surfaceChecked_ = false;
    platform::CMTime initialClockTime_ = platform::kCMTimeZero;
    bool demuxLoopStarted_ = false;
    mutable std::mutex tapLock_;
    std::function<void(const platform::CMSampleBufferRef&)> audioTapSink_;
    std::function<void(std::int32_t, const AVPacket&, int, int, bool)> subtitleTapSink_;
    std::set<int> subtitleStreamIndices_;
    std::map<int, std::pair<int, int>> subtitleStreamTimeBases_;
    std::set<int> splitDisplaySetSubtitleStreamIndices_;
    std::shared_ptr<SWPlaybackDiagState> demuxDiag_ = std::make_shared<SWPlaybackDiagState>();
    int diagTickCounter_ = 0;
    double diagPrevClock_ = NAN;
    std::int64_t diagPrevDropped_ = 0;
    std::int64_t diagPrevEnqueued_ = 0;
    double diagPrevDelay_ = 0;
    std::int64_t diagPrevHandedOver_ = 0;
    std::int64_t diagPrevLost_ = 0;
    double diagMinVideoLead_;
    bool didEmitParkedDiag_ = false;
};

}  // namespace halvex
