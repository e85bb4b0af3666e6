// Construction, lifecycle observers, the public getters and settable properties, and the
// process-wide testing hooks of the facade.
#include "HalvexEngine/HalvexEngine.h"

#include "HalvexEngine/model/EngineTestHooks.h"

#include <algorithm>
#include <atomic>

#include "HalvexEngine/decode/DeinterlaceFilter.h"
#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/log/FFmpegLogBridge.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayerHDRSupport.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/System/ApplicationNotifications.h"
#include "Platform/System/NotificationCenter.h"

namespace halvex {

namespace {

std::atomic<bool> gForceSoftwarePath{false};
std::atomic<int> gSourceThrottleKbps{0};

}  // namespace

// ---- construction ----------------------------------------------------------------------------

HalvexEngine::HalvexEngine(ConstructionKey)
    : timeSource_(platform::AVFoundationEnvironment::clock()),
      clock_(PlaybackClock::makeForEngine()),
      diagnostics_(std::make_unique<EngineDiagnostics>()) {
    // FFmpeg's log level, flags and callback (process-wide, applied again by every engine); the
    // runtime summary line is written once per process.
    installFFmpegLogBridge();
    // The shared hardware deinterlace warm-up starts with its first use, once per process.
    static const bool warmupStarted = [] {
        (void)DeinterlaceHardwareWarmup::shared();
        return true;
    }();
    (void)warmupStarted;
    // The audio-session category is set off the main thread and not awaited here; the first load
    // waits for it. The task holds no reference to the engine.
    audioSession_.audioSessionCategoryTask = platform::spawn(platform::sharedPool(), configureAudioSessionCategory());
}

std::shared_ptr<HalvexEngine> HalvexEngine::make() {
    auto engine = std::make_shared<HalvexEngine>(ConstructionKey{});
    engine->installLifecycleObservers();
    return engine;
}

HalvexEngine::~HalvexEngine() {
    // An engine let go without a stop (a switch's discarded candidate) ends its probes and checks:
    // they hold it weakly and would find it gone only when their wait on the clock ran out, asleep
    // on the main executor till then (the memory probe for its whole interval).
    telemetry_.resetForTeardown();
    telemetry_.resetForLoad();
    // The grace window's task holds the engine weakly and ends with it: the background time it
    // asked for is given back here, or the app would hold it until the system took it away.
    background_.backgroundGraceTask.cancel();
    endBackgroundGraceAssertion();
    // Tasks that hold the native host while they wait end too: the remote playlist's subtitle
    // discovery waits for the host to be ready, which a failed or torn-down item never is, and the
    // host's own tasks wait on the asset's loads (its probe, on an origin that may never answer),
    // which only the item's teardown cancels. Left to them, the host outlived the engine for good,
    // with its player, the player's loading thread and its connections.
    subtitles_.resetForTeardown();
    if (nativeHost_) nativeHost_->tearDownItem();
}

void HalvexEngine::installLifecycleObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<HalvexEngine> weak = weak_from_this();
    platform::Executor* main = &platform::mainExecutor();
    auto background = center.addObserver(std::string(platform::UIApplicationDidEnterBackgroundNotification), main,
                                         [weak](const platform::Notification&) {
                                             platform::spawn(platform::mainExecutor(),
                                                             [weak]() -> platform::Task<void> {
                                                                 if (auto engine = weak.lock())
                                                                     engine->handleDidEnterBackground();
                                                                 co_return;
                                                             });
                                         });
    auto active = center.addObserver(std::string(platform::UIApplicationDidBecomeActiveNotification), main,
                                     [weak](const platform::Notification&) {
                                         platform::spawn(platform::mainExecutor(), [weak]() -> platform::Task<void> {
                                             if (auto engine = weak.lock()) engine->handleDidBecomeActive();
                                             co_return;
                                         });
                                     });
    const void* sharedSession = &platform::AVAudioSession::sharedInstance();
    auto interruption = center.addObserver(
        std::string(platform::AVAudioSessionInterruptionNotification), main,
        [weak, sharedSession](const platform::Notification& notification) {
            if (platform::mediaNotificationObject(notification) != sharedSession) return;
            // The user information is read here, synchronously; the handler runs in a new task.
            AudioSessionInterruption info{
                platform::unsignedInUserInfo(notification.userInfo, platform::AVAudioSessionInterruptionTypeKey),
                platform::unsignedInUserInfo(notification.userInfo, platform::AVAudioSessionInterruptionOptionKey),
                platform::unsignedInUserInfo(notification.userInfo, platform::AVAudioSessionInterruptionReasonKey)};
            platform::spawn(platform::mainExecutor(), [weak, info]() -> platform::Task<void> {
                if (auto engine = weak.lock()) engine->handleAudioSessionInterruption(info);
                co_return;
            });
        });
    lifecycleObservers_->add(std::move(background));
    lifecycleObservers_->add(std::move(active));
    lifecycleObservers_->add(std::move(interruption));
}

void HalvexEngine::LifecycleObserverBag::add(platform::AnyCancellable token) {
    std::lock_guard guard(lock_);
    tokens_.push_back(std::move(token));
}

std::size_t HalvexEngine::LifecycleObserverBag::count() const {
    std::lock_guard guard(lock_);
    return tokens_.size();
}

HalvexEngine::LifecycleObserverBag::~LifecycleObserverBag() {
    // In list order (a vector destroys its elements in an unspecified order).
    for (auto& token : tokens_) token.cancel();
}

// ---- getters -----------------------------------------------------------------------------------

double HalvexEngine::currentTime() const { return clock_->currentTime().get(); }
double HalvexEngine::sourceTime() const { return clock_->sourceTime().get(); }
float HalvexEngine::progress() const { return clock_->progress().get(); }
double HalvexEngine::bufferedPosition() const { return clock_->bufferedPosition().get(); }
double HalvexEngine::liveEdgeTime() const { return clock_->liveEdgeTime().get(); }
std::optional<HalvexEngine::SecondsRange> HalvexEngine::seekableLiveRange() const {
    return clock_->seekableLiveRange().get();
}
bool HalvexEngine::isAtLiveEdge() const { return clock_->isAtLiveEdge().get(); }
double HalvexEngine::behindLiveSeconds() const { return clock_->behindLiveSeconds().get(); }
double HalvexEngine::clockLeadSeconds() const { return clock_->currentTime().get() - clock_->sourceTime().get(); }

PresentationAxisMap HalvexEngine::presentationAxisMap() const { return axis_.presentationAxisMirror->load(); }

double HalvexEngine::activeProducerShiftSeconds() const {
    return nativeVideoSession_ ? nativeVideoSession_->playlistShiftSeconds() : 0.0;
}

double HalvexEngine::frameAhead() const { return activeProducerShiftSeconds() - playlistShiftSeconds.get(); }

std::shared_ptr<platform::AVPlayerLayer> HalvexEngine::nativePlayerLayer() const {
    return nativeHost_ ? nativeHost_->playerLayer : nullptr;
}

DisplayCapabilities HalvexEngine::displayCapabilities() {
    const bool hdr = platform::AVPlayerHDRSupport::eligibleForHDRPlayback();
    const auto modes = platform::AVPlayerHDRSupport::availableHDRModes();
    DisplayCapabilities caps;
    caps.supportsHDR = hdr;
    caps.supportsDolbyVision = modes.dolbyVision;
    caps.supportsHDR10 = modes.hdr10 || hdr;
    caps.supportsHLG = modes.hlg || hdr;
    return caps;
}

// ---- settable properties -------------------------------------------------------------------------

void HalvexEngine::setPictureInPictureActive(bool active) {
    settings_.pictureInPictureActive = active;
    if (!softwareHost_) return;
    std::vector<SubtitleCue> merged = subtitleCues.get();
    merged.insert(merged.end(), secondarySubtitleCues->begin(), secondarySubtitleCues->end());
    softwareHost_->setCompositedSubtitles(std::move(merged), active);
}

void HalvexEngine::setVideoGravity(std::string gravity) {
    settings_.videoGravity = std::move(gravity);
    if (nativeHost_) nativeHost_->playerLayer->setVideoGravity(settings_.videoGravity);
    if (softwareHost_ && softwareHost_->renderer())
        softwareHost_->renderer()->displayLayer->setVideoGravity(settings_.videoGravity);
}

// ---- testing hooks -----------------------------------------------------------------------------

void HalvexEngine::setForceSoftwarePathForTesting(bool force) { gForceSoftwarePath = force; }
bool HalvexEngine::forceSoftwarePathForTesting() { return gForceSoftwarePath; }
// One switch for every route: the hosts read it where they open their audio pipelines.
void HalvexEngine::setForceAudioPipelineFailureForTesting(bool force) {
    EngineTestHooks::setForceAudioPipelineFailure(force);
}
bool HalvexEngine::forceAudioPipelineFailureForTesting() { return EngineTestHooks::forceAudioPipelineFailure(); }
void HalvexEngine::setForceMasterPlaylistForTesting(bool force) { EngineTestHooks::setForceMasterPlaylist(force); }
bool HalvexEngine::forceMasterPlaylistForTesting() { return EngineTestHooks::forceMasterPlaylist(); }
void HalvexEngine::setSourceThrottleKbpsForTesting(int kbps) {
    gSourceThrottleKbps = std::max(0, kbps);
    AVIOReader::setSourceThrottleKbpsForTesting(gSourceThrottleKbps);
}
int HalvexEngine::sourceThrottleKbpsForTesting() { return gSourceThrottleKbps; }

}  // namespace halvex
