#pragma once
// HalvexEngineAdapter: the app's PlaybackEngine over the real engine (halvex::HalvexEngine). Reads
// return the facade's published values; transport, selection and stop are forwarded; the engine's
// picture goes to the player view the adapter owns, bound to the engine while a screen shows it.
// The facade announces a change before it stores the value, so the adapter hands `changed` one
// coalesced main-executor job per burst of changes, run after the values are stored. The clock's
// current time and buffered position are an object of their own: each of their values gets a job.
//
// install() makes it the factory of every HalvexPlaybackController and, with the launch argument
// "--playback-diagnostics", echoes the engine's log lines to standard output. Main executor only.
#include <memory>
#include <string>
#include <vector>

#include "VarnuIOS/player/PlaybackEngine.h"

namespace halvex {
class HalvexEngine;
class HalvexPlayerView;
}  // namespace halvex

namespace varnu {

class HalvexEngineAdapter : public PlaybackEngine {
public:
    HalvexEngineAdapter();
    ~HalvexEngineAdapter() override;

    // Installs the adapter as the controllers' engine factory (and the engine log's handler when
    // `arguments` hold "--playback-diagnostics"). Call once at launch, before any player screen.
    static void install(const std::vector<std::string>& arguments);

    const std::shared_ptr<halvex::HalvexEngine>& engine() const { return engine_; }

    halvex::PlaybackState state() const override;
    halvex::PlaybackPhase playbackPhase() const override;
    double currentTime() const override;
    double sourceTime() const override;
    std::optional<double> nativePlayerTime() const override;
    double nativePlayerRate() const override;
    std::optional<std::string> nativePlayerWaitingReason() const override;
    double bufferedPosition() const override;
    double duration() const override;
    halvex::VideoFormat videoFormat() const override;
    halvex::VideoFormat sourceVideoFormat() const override;
    std::optional<std::int64_t> sourceDVProfile() const override;
    std::optional<std::string> sourceContainerFormat() const override;
    std::optional<std::string> sourceVideoCodecName() const override;
    halvex::VideoRoute videoRoute() const override;
    halvex::AudioDelivery audioDelivery() const override;
    std::vector<halvex::TrackInfo> audioTracks() const override;
    std::vector<halvex::TrackInfo> subtitleTracks() const override;
    bool isBuffering() const override;
    bool isSeeking() const override;
    bool isSessionReady() const override;
    bool hasFirstFrameReadyForDisplay() const override;
    std::vector<halvex::TitleInfo> discTitles() const override;
    std::optional<halvex::TitleInfo> selectedDiscTitle() const override;
    std::vector<halvex::ChapterInfo> discChapters() const override;
    std::vector<halvex::ChapterInfo> mediaChapters() const override;
    std::optional<halvex::PlaybackErrorInfo> errorInfo() const override;
    std::optional<int> activeAudioTrackIndex() const override;
    float volume() const override;

    platform::AnyCancellable subscribe(std::function<void()> changed,
                                       std::function<void(std::vector<halvex::SubtitleCue>)> cues) override;

    platform::Task<void> load(std::string url, std::optional<double> startPosition, halvex::LoadOptions options,
                              std::optional<std::int32_t> audioSourceStreamIndex,
                              std::optional<int> discTitleID) override;
    void play() override;
    void pause() override;
    void stop(bool resetDisplayCriteria) override;
    void setRate(float rate) override;
    void selectAudioTrack(int index, double resumePosition) override;
    void setVolume(float volume) override;
    void setDeactivatesAudioSessionOnStop(bool deactivates) override;
    void setVideoGravity(PlaybackVideoGravity gravity) override;
    double pictureAspectRatio() const override;
    PlaybackVideoGravity videoGravity() const override { return gravity_; }
    platform::Task<void> seek(double seconds) override;
    void selectSubtitleTrack(int index) override;
    void clearSubtitle() override;
    void selectChapter(int id) override;
    void selectDiscTitle(int id) override;
    std::shared_ptr<platform::AVPlayer> currentAVPlayer() const override;
    std::shared_ptr<halvex::SoftwarePiPSource> softwarePiPSource() const override;
    std::shared_ptr<platform::AVPlayerLayer> nativePlayerLayer() const override;
    void setPictureInPictureActive(bool active) override;

    void bindView() override;
    void unbindView() override;
    std::string pictureSurface() const override;

    // The engine's scrub stills (the remux session's cached segments, a live software ring).
    platform::Task<std::shared_ptr<const platform::CGImage>> scrubThumbnail(double seconds, int maxWidth) override;

private:
    std::shared_ptr<halvex::HalvexEngine> engine_;
    std::shared_ptr<halvex::HalvexPlayerView> view_;
    int bindings_ = 0;
    PlaybackVideoGravity gravity_ = PlaybackVideoGravity::fit;
};

}  // namespace varnu
