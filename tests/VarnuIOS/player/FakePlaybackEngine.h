#pragma once
// A scriptable PlaybackEngine for the bridge's suites: its published values are plain fields a
// test sets (then calls changed()), its transport calls are recorded, and a load ends as the test
// scripts it (an error, a route, a picture at the start position).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Media/CGImage.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/player/PlaybackEngine.h"

namespace varnu::testing {

class FakePlaybackEngine : public PlaybackEngine {
public:
    struct Load {
        std::string url;
        std::optional<double> startPosition;
        halvex::LoadOptions options;
        std::optional<std::int32_t> audioSourceStreamIndex;
    };

    halvex::PlaybackState stateValue = halvex::PlaybackState::idle();
    halvex::PlaybackPhase phaseValue = halvex::PlaybackPhase::idle();
    double time = 0, source = 0, buffered = 0, length = 0;
    halvex::VideoFormat format = halvex::VideoFormat::sdr;
    halvex::VideoRoute route = halvex::VideoRoute::none;
    halvex::AudioDelivery delivery = halvex::AudioDelivery::none;
    std::vector<halvex::TrackInfo> audio, subtitles;
    bool buffering = false, seeking = false, ready = false, firstFrame = false;
    std::vector<halvex::TitleInfo> titles;
    std::vector<halvex::ChapterInfo> chapters, media;
    std::optional<halvex::PlaybackErrorInfo> error;
    std::optional<int> audioTrack;
    std::optional<std::string> waitingReason;  // the system player's, as nativePlayerWaitingReason()
    float currentVolume = 1;

    // What a load does: the route it ends on, an error it throws, whether it shows a picture at
    // the start position.
    halvex::VideoRoute routeAfterLoad = halvex::VideoRoute::loopback;
    std::optional<std::string> loadFailure;
    bool pictureAfterLoad = true;

    std::vector<Load> loads;
    std::vector<std::string> calls;  // "play", "pause", "stop", "rate 1.5", "volume 0", "gravity fill", ...

    void changed() {
        for (auto& s : subscribers_) s.first();
    }

    halvex::PlaybackState state() const override { return stateValue; }
    halvex::PlaybackPhase playbackPhase() const override { return phaseValue; }
    double currentTime() const override { return time; }
    double sourceTime() const override { return source; }
    std::optional<double> nativePlayerTime() const override { return std::nullopt; }
    double nativePlayerRate() const override { return 0; }
    std::optional<std::string> nativePlayerWaitingReason() const override { return waitingReason; }
    double bufferedPosition() const override { return buffered; }
    double duration() const override { return length; }
    halvex::VideoFormat videoFormat() const override { return format; }
    halvex::VideoFormat sourceVideoFormat() const override { return format; }
    std::optional<std::int64_t> sourceDVProfile() const override { return std::nullopt; }
    std::optional<std::string> sourceContainerFormat() const override { return std::string("matroska"); }
    std::optional<std::string> sourceVideoCodecName() const override { return std::string("hevc"); }
    halvex::VideoRoute videoRoute() const override { return route; }
    halvex::AudioDelivery audioDelivery() const override { return delivery; }
    std::vector<halvex::TrackInfo> audioTracks() const override { return audio; }
    std::vector<halvex::TrackInfo> subtitleTracks() const override { return subtitles; }
    bool isBuffering() const override { return buffering; }
    bool isSeeking() const override { return seeking; }
    bool isSessionReady() const override { return ready; }
    bool hasFirstFrameReadyForDisplay() const override { return firstFrame; }
    std::vector<halvex::TitleInfo> discTitles() const override { return titles; }
    std::optional<halvex::TitleInfo> selectedDiscTitle() const override { return std::nullopt; }
    std::vector<halvex::ChapterInfo> discChapters() const override { return chapters; }
    std::vector<halvex::ChapterInfo> mediaChapters() const override { return media; }
    std::optional<halvex::PlaybackErrorInfo> errorInfo() const override { return error; }
    std::optional<int> activeAudioTrackIndex() const override { return audioTrack; }
    float volume() const override { return currentVolume; }

    platform::AnyCancellable subscribe(std::function<void()> onChange,
                                       std::function<void(std::vector<halvex::SubtitleCue>)> onCues) override {
        subscribers_.emplace_back(std::move(onChange), std::move(onCues));
        return platform::AnyCancellable([] {});
    }

    platform::Task<void> load(std::string url, std::optional<double> startPosition, halvex::LoadOptions options,
                              std::optional<std::int32_t> audioIndex, std::optional<int>) override {
        loads.push_back(Load{url, startPosition, options, audioIndex});
        if (loadFailure) throw std::runtime_error(*loadFailure);
        route = routeAfterLoad;
        ready = true;
        delivery = halvex::AudioDelivery::streamCopy;
        if (pictureAfterLoad) {
            firstFrame = true;
            time = startPosition.value_or(0);
        }
        co_return;
    }
    void play() override { calls.push_back("play"); }
    void pause() override { calls.push_back("pause"); }
    void stop(bool) override {
        calls.push_back("stop");
        if (journal) journal->push_back("stop");
    }
    // Outlives the engine: what a test reads after the engine's owner is gone.
    std::shared_ptr<std::vector<std::string>> journal;
    void setRate(float rate) override { calls.push_back("rate " + std::to_string(rate)); }
    void selectAudioTrack(int index, double) override {
        calls.push_back("audio " + std::to_string(index));
        audioTrack = index;
    }
    void setVolume(float v) override {
        currentVolume = v;
        calls.push_back("volume " + std::to_string(static_cast<int>(v * 100)));
    }
    void setDeactivatesAudioSessionOnStop(bool d) override { calls.push_back(d ? "deactivates" : "keeps session"); }
    void setVideoGravity(PlaybackVideoGravity g) override {
        gravity = g;
        calls.push_back(g == PlaybackVideoGravity::fill      ? "gravity fill"
                        : g == PlaybackVideoGravity::stretch ? "gravity stretch"
                                                             : "gravity fit");
    }

    double pictureAspectRatio() const override { return aspect; }
    PlaybackVideoGravity videoGravity() const override { return gravity; }
    double aspect = 0;
    PlaybackVideoGravity gravity = PlaybackVideoGravity::fit;

    void bindView() override { calls.push_back("bind"); }
    void unbindView() override { calls.push_back("unbind"); }
    std::string pictureSurface() const override { return surface; }
    std::string surface;  // the page surface of the engine's layer; none until the test names one
    platform::Task<void> seek(double seconds) override {
        calls.push_back("seek " + std::to_string(seconds));
        time = seconds;
        co_return;
    }
    void selectSubtitleTrack(int index) override { calls.push_back("subtitle " + std::to_string(index)); }
    void clearSubtitle() override { calls.push_back("subtitle off"); }
    void selectChapter(int id) override { calls.push_back("chapter " + std::to_string(id)); }
    void selectDiscTitle(int id) override { calls.push_back("title " + std::to_string(id)); }
    std::shared_ptr<platform::AVPlayer> currentAVPlayer() const override { return nullptr; }
    void setPictureInPictureActive(bool active) override { calls.push_back(active ? "pip on" : "pip off"); }

    // Scrub stills: the positions asked for; with a gate, each still waits for an hour of that
    // clock before it comes (a white 4 x 2 picture).
    std::vector<double> stillRequests;
    platform::ManualClock* stillGate = nullptr;
    platform::Task<std::shared_ptr<const platform::CGImage>> scrubThumbnail(double seconds, int) override {
        stillRequests.push_back(seconds);
        if (stillGate) co_await platform::sleepFor(*stillGate, std::chrono::hours(1));
        co_return platform::CGImage::make(4, 2, 16, std::vector<std::uint8_t>(32, 255));
    }

private:
    std::vector<std::pair<std::function<void()>, std::function<void(std::vector<halvex::SubtitleCue>)>>> subscribers_;
};

// Makes every playback controller's engine a FakePlaybackEngine, set up by `script` when one is
// given, and keeps each in `engines` as it is made, until the next factory is set.
inline void recordFakeEngines(std::vector<FakePlaybackEngine*>& engines,
                              std::function<void(FakePlaybackEngine&)> script = {}) {
    HalvexPlaybackController::setEngineFactory([&engines, script = std::move(script)] {
        auto engine = std::make_unique<FakePlaybackEngine>();
        if (script) script(*engine);
        engines.push_back(engine.get());
        return engine;
    });
}

}  // namespace varnu::testing
