/*
 * Stands between the player's controller and one HalvexEngine, forwarding commands and reading
 * published values on demand. A registered factory lets the controller create adapters without
 * naming this type. Engine signals become callbacks queued on the main executor, so a listener
 * that reads the getters finds values already stored. Calls that wait hold the engine themselves
 * and do not need the adapter to survive the wait. The engine's view is bound by a count, so
 * overlapping pictures share one binding.
 */
#include "VarnuIOS/player/HalvexEngineAdapter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/HalvexPlayerView.h"
#include "HalvexEngine/model/PlaybackClock.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Media/CALayer.h"
#include "Platform/Media/CGImage.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"

namespace varnu {

namespace {

// Coalesces the facade's will-change announcements into one main-executor call per burst, run
// after the announced values are stored. Shared with the queued jobs; `ended` stops them.
struct AdapterChangeRelay {
    // May be empty, which is why it is tested before each call.
    std::function<void()> changed;
    bool queued = false;
    bool ended = false;
};

}  // namespace

HalvexEngineAdapter::HalvexEngineAdapter()
    : engine_(halvex::HalvexEngine::make()), view_(halvex::HalvexPlayerView::make()) {}

// Unbinds whatever bindings_ says, so a picture that never called unbindView does not keep the
// view bound to the engine.
HalvexEngineAdapter::~HalvexEngineAdapter() {
    // Releasing the engine stops nothing by itself; the controller stopped it already.
    if (view_ && engine_) engine_->unbind(view_);
}

void HalvexEngineAdapter::install(const std::vector<std::string>& arguments) {
    HalvexPlaybackController::setLaunchArguments(arguments);
    // The factory captures nothing, so it can be called at any later time and as often as needed;
    // each call returns a new adapter owned by the caller.
    HalvexPlaybackController::setEngineFactory(
        []() -> std::unique_ptr<PlaybackEngine> { return std::make_unique<HalvexEngineAdapter>(); });
    // Without this argument no handler is set here, and the engine's log lines are not printed by
    // this code.
    if (std::find(arguments.begin(), arguments.end(), "--playback-diagnostics") != arguments.end()) {
        halvex::EngineLog::setHandler([](const std::string& line) {
            std::printf("[HalvexDiagnostic] %s\n", line.c_str());
            // Output to a pipe or file is block-buffered by default; flushing lets each line
            // appear at once and survive an abrupt exit.
            std::fflush(stdout);
        });
    }
}

// --- Published values -----------------------------------------------------------------------------

halvex::PlaybackState HalvexEngineAdapter::state() const { return engine_->state.get(); }
halvex::PlaybackPhase HalvexEngineAdapter::playbackPhase() const { return engine_->playbackPhase.get(); }
double HalvexEngineAdapter::currentTime() const { return engine_->currentTime(); }
double HalvexEngineAdapter::sourceTime() const { return engine_->sourceTime(); }

std::optional<double> HalvexEngineAdapter::nativePlayerTime() const {
    const auto& player = engine_->currentAVPlayer.get();
    // No native player gives no value, which a caller can tell apart from a player standing at 0
    // seconds.
    if (!player) return std::nullopt;
    return player->currentTime().seconds();
}

double HalvexEngineAdapter::nativePlayerRate() const {
    const auto& player = engine_->currentAVPlayer.get();
    // Here a missing player and a paused one both read as 0; nativePlayerTime tells them apart.
    return player ? static_cast<double>(player->rate.value()) : 0.0;
}

std::optional<std::string> HalvexEngineAdapter::nativePlayerWaitingReason() const {
    const auto& player = engine_->currentAVPlayer.get();
    // The reason is passed on only while the player is actually waiting to play; playing, paused
    // or absent all give none.
    if (!player ||
        player->timeControlStatus.value() != platform::AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate)
        return std::nullopt;
    return player->reasonForWaitingToPlay.value();
}

double HalvexEngineAdapter::bufferedPosition() const { return engine_->bufferedPosition(); }
double HalvexEngineAdapter::duration() const { return engine_->duration.get(); }
halvex::VideoFormat HalvexEngineAdapter::videoFormat() const { return engine_->videoFormat.get(); }
halvex::VideoFormat HalvexEngineAdapter::sourceVideoFormat() const { return engine_->sourceVideoFormat.get(); }

std::optional<std::int64_t> HalvexEngineAdapter::sourceDVProfile() const {
    const auto& profile = engine_->sourceDVProfile.get();
    // An unknown profile stays absent instead of turning into 0, which would read as a real
    // profile number.
    if (!profile) return std::nullopt;
    return static_cast<std::int64_t>(*profile);
}

std::optional<std::string> HalvexEngineAdapter::sourceContainerFormat() const {
    return engine_->sourceContainerFormat.get();
}
std::optional<std::string> HalvexEngineAdapter::sourceVideoCodecName() const {
    return engine_->sourceVideoCodecName.get();
}
halvex::VideoRoute HalvexEngineAdapter::videoRoute() const { return engine_->videoRoute.get(); }
halvex::AudioDelivery HalvexEngineAdapter::audioDelivery() const { return engine_->audioDelivery.get(); }
std::vector<halvex::TrackInfo> HalvexEngineAdapter::audioTracks() const { return engine_->audioTracks.get(); }
std::vector<halvex::TrackInfo> HalvexEngineAdapter::subtitleTracks() const { return engine_->subtitleTracks.get(); }
bool HalvexEngineAdapter::isBuffering() const { return engine_->isBuffering.get(); }
bool HalvexEngineAdapter::isSeeking() const { return engine_->isSeeking.get(); }
bool HalvexEngineAdapter::isSessionReady() const { return engine_->isSessionReady.get(); }
bool HalvexEngineAdapter::hasFirstFrameReadyForDisplay() const { return engine_->hasFirstFrameReadyForDisplay.get(); }
std::vector<halvex::TitleInfo> HalvexEngineAdapter::discTitles() const { return engine_->discTitles.get(); }
std::optional<halvex::TitleInfo> HalvexEngineAdapter::selectedDiscTitle() const {
    return engine_->selectedDiscTitle.get();
}
std::vector<halvex::ChapterInfo> HalvexEngineAdapter::discChapters() const { return engine_->discChapters.get(); }
std::vector<halvex::ChapterInfo> HalvexEngineAdapter::mediaChapters() const { return engine_->mediaChapters.get(); }
std::optional<halvex::PlaybackErrorInfo> HalvexEngineAdapter::errorInfo() const { return engine_->errorInfo.get(); }
std::optional<int> HalvexEngineAdapter::activeAudioTrackIndex() const { return engine_->activeAudioTrackIndex.get(); }
float HalvexEngineAdapter::volume() const { return engine_->volume(); }

// Hands both callbacks to jobs on the main executor and returns the handle that ends them all. The
// jobs share the relay, not the adapter, so one that runs late touches no adapter member of its
// own. The relay's flags are plain bools without a lock, so signals, jobs and cancelling are
// expected on the same executor.
platform::AnyCancellable HalvexEngineAdapter::subscribe(std::function<void()> changed,
                                                        std::function<void(std::vector<halvex::SubtitleCue>)> cues) {
    auto relay = std::make_shared<AdapterChangeRelay>();
    relay->changed = std::move(changed);
    // Held by pointer so that the returned handle's closure can own the subscriptions after this
    // method returns.
    auto tokens = std::make_shared<std::vector<platform::AnyCancellable>>();
    tokens->push_back(engine_->objectWillChange().sink([relay](const std::monostate&) {
        // The first signal of a burst queues the job and the rest return here: three changes in a
        // row lead to one call.
        if (relay->queued || relay->ended) return;
        relay->queued = true;
        platform::mainExecutor().enqueue([relay] {
            // Cleared before the callback runs, so a change made inside the callback queues a
            // fresh job instead of being lost.
            relay->queued = false;
            if (!relay->ended && relay->changed) relay->changed();
        });
    }));
    // The clock is an object of its own whose ticks never pass through the facade's change signal
    // (on the remote-HLS route nothing else changes while the picture plays), so its current time
    // and buffered position are followed directly: every value is handed over on a job of its own,
    // after it is stored.
    auto tick = [relay](double) {
        platform::mainExecutor().enqueue([relay] {
            if (!relay->ended && relay->changed) relay->changed();
        });
    };
    tokens->push_back(engine_->clock().currentTime().sink(tick));
    tokens->push_back(engine_->clock().bufferedPosition().sink(tick));
    // The cue list a subscriber gets at once is the current one; it is handed over like every
    // later list, on a job of its own.
    tokens->push_back(engine_->subtitleCues.sink([relay, cues](const std::vector<halvex::SubtitleCue>& list) {
        if (!cues) return;
        // The list is captured by value because the reference is only good during the signal,
        // while the job runs later.
        platform::mainExecutor().enqueue([relay, cues, list] {
            if (!relay->ended) cues(list);
        });
    }));
    return platform::AnyCancellable([relay, tokens] {
        // Cancelling stops new signals but does not recall jobs already queued; those still run,
        // see `ended` and do nothing. Setting it first also covers anything that cancelling itself
        // may trigger.
        relay->ended = true;
        for (auto& token : *tokens) token.cancel();
    });
}

// --- Transport ------------------------------------------------------------------------------------

platform::Task<void> HalvexEngineAdapter::load(std::string url, std::optional<double> startPosition,
                                               halvex::LoadOptions options,
                                               std::optional<std::int32_t> audioSourceStreamIndex,
                                               std::optional<int> discTitleID) {
    auto parsed = platform::URL::parse(url);
    // An address that does not parse ends the call before the engine is touched, so the current
    // playback is not disturbed by it.
    if (!parsed) throw HalvexPlaybackControllerError("无效的播放地址");
    // The local copy keeps the engine alive until the load finishes, and no member of the adapter
    // is used after this point.
    auto engine = engine_;
    co_await engine->load(*parsed, startPosition, std::move(options), audioSourceStreamIndex, discTitleID);
}

void HalvexEngineAdapter::play() { engine_->play(); }
void HalvexEngineAdapter::pause() { engine_->pause(); }
void HalvexEngineAdapter::stop(bool resetDisplayCriteria) { engine_->stop(resetDisplayCriteria, std::nullopt); }
void HalvexEngineAdapter::setRate(float rate) { engine_->setRate(rate); }
// The second argument is ignored: the switch goes by index alone.
void HalvexEngineAdapter::selectAudioTrack(int index, double) { engine_->selectAudioTrack(index); }
void HalvexEngineAdapter::setVolume(float volume) { engine_->setVolume(volume); }
void HalvexEngineAdapter::setDeactivatesAudioSessionOnStop(bool deactivates) {
    engine_->setDeactivatesAudioSessionOnStop(deactivates);
}

double HalvexEngineAdapter::pictureAspectRatio() const {
    const double width = engine_->sourceVideoWidth.get(), height = engine_->sourceVideoHeight.get();
    const double pixel = engine_->sourceVideoPixelAspectRatio();
    // 0 stands for "size not known yet" and also keeps the division below from dividing by zero.
    if (width <= 0 || height <= 0) return 0;
    // The pixel shape widens or narrows the stored size: 1440 × 1080 with pixels of 4:3 gives
    // about 1.78. A pixel ratio that is not finite or not positive counts as square.
    return width * (std::isfinite(pixel) && pixel > 0 ? pixel : 1.0) / height;
}

void HalvexEngineAdapter::setVideoGravity(PlaybackVideoGravity gravity) {
    gravity_ = gravity;
    // Fill keeps the proportions and crops, stretch fills the bounds and distorts, fit keeps the
    // whole picture and leaves bars.
    switch (gravity) {
        case PlaybackVideoGravity::fill:
            engine_->setVideoGravity(std::string(platform::AVLayerVideoGravityResizeAspectFill));
            break;
        case PlaybackVideoGravity::stretch:
            engine_->setVideoGravity(std::string(platform::AVLayerVideoGravityResize));
            break;
        case PlaybackVideoGravity::fit:
            engine_->setVideoGravity(std::string(platform::AVLayerVideoGravityResizeAspect));
            break;
    }
}

platform::Task<void> HalvexEngineAdapter::seek(double seconds) {
    // Held for the length of the wait, as in load.
    auto engine = engine_;
    co_await engine->seek(seconds);
}

void HalvexEngineAdapter::selectSubtitleTrack(int index) { engine_->selectSubtitleTrack(index); }
void HalvexEngineAdapter::clearSubtitle() { engine_->clearSubtitle(); }

void HalvexEngineAdapter::selectChapter(int id) { engine_->selectChapter(id); }
void HalvexEngineAdapter::selectDiscTitle(int id) { engine_->selectTitle(id); }

std::shared_ptr<platform::AVPlayer> HalvexEngineAdapter::currentAVPlayer() const {
    return engine_->currentAVPlayer.get();
}

void HalvexEngineAdapter::setPictureInPictureActive(bool active) { engine_->setPictureInPictureActive(active); }

std::shared_ptr<halvex::SoftwarePiPSource> HalvexEngineAdapter::softwarePiPSource() const {
    return engine_->softwarePiPSource.get();
}

std::shared_ptr<platform::AVPlayerLayer> HalvexEngineAdapter::nativePlayerLayer() const {
    return engine_->nativePlayerLayer();
}

// --- Picture --------------------------------------------------------------------------------------

// Two pictures of one engine may be on screen for a moment (the old and the new surface of a new
// route); the view stays bound until the last of them goes.
void HalvexEngineAdapter::bindView() {
    // Only the step from 0 to 1 binds. With two pictures the count goes 1, 2, then back to 1 when
    // the old one leaves, and the view stays bound throughout.
    if (bindings_++ == 0) engine_->bind(view_);
}

void HalvexEngineAdapter::unbindView() {
    // The test against 0 ignores a surplus call. Without it the count could reach -1, and the next
    // bindView would then see -1 rather than 0 and skip the bind.
    if (bindings_ > 0 && --bindings_ == 0) engine_->unbind(view_);
}

std::string HalvexEngineAdapter::pictureSurface() const {
    auto layer = engine_->currentVideoLayer();
    // The cast gives null when the environment's surfaces are of another kind. That case, a
    // missing layer and an empty name all fall through to the base class's answer.
    auto surfaces = std::dynamic_pointer_cast<platform::WindowMediaSurfaces>(
        platform::AVFoundationEnvironment::surfaces());
    if (layer && surfaces) {
        std::string name = surfaces->surfaceName(*layer);
        if (!name.empty()) return name;
    }
    return PlaybackEngine::pictureSurface();
}

// --- Scrub stills -----------------------------------------------------------------------------------

platform::Task<std::shared_ptr<const platform::CGImage>> HalvexEngineAdapter::scrubThumbnail(double seconds,
                                                                                             int maxWidth) {
    // The engine outlives this wait even if the adapter goes: the task holds it.
    auto engine = engine_;
    std::shared_ptr<const platform::CGImage> still;
    try {
        still = co_await engine->scrubThumbnail(seconds, maxWidth);
    } catch (...) {
        // A still is optional, so any failure becomes null and the caller has one case to handle
        // rather than an exception.
        still = nullptr;
    }
    co_return still;
}

}  // namespace varnu
