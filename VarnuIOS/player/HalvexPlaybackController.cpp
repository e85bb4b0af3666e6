/*
 * Builds a controller around one engine and keeps a single published snapshot in step with it.
 * make() constructs the object, then has it create and subscribe to an engine, using a factory and
 * launch arguments that the whole process shares under one mutex. Engine changes, new subtitle
 * cues and the end of a load lead to refreshSnapshot(), which reads the engine anew and replaces
 * the snapshot whole. A failed start leaves a controller without an engine, so callers test
 * `engine` first.
 */
#include "VarnuIOS/player/HalvexPlaybackController.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"

namespace varnu {

namespace {

// One mutex guards both the factory and the launch arguments. Function-local statics are built on
// first use, so the setters also work during another unit's static initialisation.
std::mutex& factoryLock() {
    static std::mutex lock;
    return lock;
}
HalvexPlaybackController::EngineFactory& engineFactory() {
    static HalvexPlaybackController::EngineFactory factory;
    return factory;
}
std::vector<std::string>& launchArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}
bool diagnosticsEnabled() {
    std::lock_guard lock(factoryLock());
    for (const auto& a : launchArguments()) {
        if (a == "--playback-diagnostics") return true;
    }
    return false;
}

// The shortest decimal text that reads back to the same double.
std::string shortest(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    // Keeps the first precision that parses back to the same value: 0.1 gives "0.1", where 17
    // digits would give 0.10000000000000001, and 1500 gives "1.5e+03" at two digits.
    for (int precision = 1; precision <= 17; ++precision) {
        char attempt[64];
        std::snprintf(attempt, sizeof attempt, "%.*g", precision, value);
        if (std::strtod(attempt, nullptr) == value) return attempt;
    }
    // Seventeen digits reproduce every finite double, so NaN, which never equals itself, ends up
    // here.
    return text;
}

// Fields not set here keep their defaults, so a failure drops the earlier position, tracks and
// chapters.
VarnuPlaybackSnapshot failedSnapshot(const std::string& text, std::string phase, std::string kind) {
    VarnuPlaybackSnapshot s;
    s.state = VarnuPlaybackState::failed(text);
    s.phase = std::move(phase);
    s.errorMessage = text;
    s.errorKind = std::move(kind);
    return s;
}

}  // namespace

void HalvexPlaybackController::setEngineFactory(EngineFactory factory) {
    std::lock_guard lock(factoryLock());
    engineFactory() = std::move(factory);
}

void HalvexPlaybackController::setLaunchArguments(std::vector<std::string> arguments) {
    std::lock_guard lock(factoryLock());
    launchArguments() = std::move(arguments);
}

std::shared_ptr<HalvexPlaybackController> HalvexPlaybackController::make(platform::Clock* clock) {
    // Two steps, because weak_from_this() in observeEngine() yields nothing until a shared_ptr
    // owns the object.
    std::shared_ptr<HalvexPlaybackController> controller(new HalvexPlaybackController(clock));
    controller->initialise();
    return controller;
}

HalvexPlaybackController::HalvexPlaybackController(platform::Clock* clock)
    : clock_(clock ? clock : &platform::systemClock()) {}

HalvexPlaybackController::~HalvexPlaybackController() { cancellables.clear(); }

void HalvexPlaybackController::initialise() {
    EngineFactory factory;
    {
        std::lock_guard lock(factoryLock());
        // Copied under the lock and called outside it, so a factory that itself takes this
        // non-recursive mutex cannot deadlock.
        factory = engineFactory();
    }
    try {
        if (!factory) throw HalvexPlaybackControllerError("HalvexEngine 初始化失败");
        engine = factory();
        if (!engine) throw HalvexPlaybackControllerError("HalvexEngine 初始化失败");
    } catch (const std::exception& error) {
        // A throwing, absent or null-returning factory ends here: make() still returns a
        // controller, with a null engine and the reason in both startupError and the snapshot.
        engine.reset();
        startupError = std::optional<std::string>(error.what());
        snapshot = failedSnapshot(startupError->value_or("HalvexEngine 初始化失败"), "error:startup",
                                  "engineInitializationFailed");
        return;
    }
    engine->setDeactivatesAudioSessionOnStop(true);
    observeEngine();
}

void HalvexPlaybackController::observeEngine() {
    if (!engine) return;
    // The controller owns the subscriptions and they own these callbacks; a strong capture would
    // be a cycle that keeps it alive for good.
    std::weak_ptr<HalvexPlaybackController> weak = weak_from_this();
    cancellables.push_back(engine->subscribe(
        [weak] {
            if (auto self = weak.lock()) self->refreshSnapshot();
        },
        [weak](std::vector<halvex::SubtitleCue> cues) {
            if (auto self = weak.lock()) {
                // Cues are stored before the refresh, so whoever reacts to the new snapshot
                // already finds them.
                self->subtitleCues = std::move(cues);
                self->refreshSnapshot();
            }
        }));
}

halvex::LoadOptions HalvexPlaybackController::loadOptions(const std::string& url,
                                                          std::map<std::string, std::string> headers) {
    halvex::LoadOptions options;
    options.httpHeaders = std::move(headers);
    options.declaredDurationSeconds.reset();
    std::string path, extension;
    // A URL that does not parse leaves path and extension empty, and so gets neither the disc
    // limits nor native HLS.
    if (auto parsed = platform::URL::parse(url)) {
        path = parsed->path();
        extension = platform::lowercased(parsed->pathExtension());
    }
    if (path == "/v1/disc-stream" || extension == "iso") {
        options.maxConcurrentSourceRequests = 1;
        options.probesize = 4'194'304;
        options.maxAnalyzeDuration = 5'000'000;
    }
    options.nativeRemoteHLS = extension == "m3u8" || extension == "m3u";
    options.prepareNativeSubtitles = true;
    options.eagerNativeSubtitleReaders = false;
    return options;
}

platform::Task<void> HalvexPlaybackController::load(std::string url, std::map<std::string, std::string> headers,
                                                    std::optional<double> startPosition) {
    // Keeps the controller alive while the coroutine is suspended in the engine's load.
    auto self = shared_from_this();
    if (!engine) throw HalvexPlaybackControllerError(startupError->value_or("HalvexEngine 初始化失败"));
    auto options = loadOptions(url, std::move(headers));
    options.confirmAtmos = true;
    options.autoplay = true;
    // Clears the latch of an earlier load; otherwise each refresh would go on publishing that
    // failure.
    hardwareRouteFailure.reset();
    // A missing, NaN or infinite start becomes 0, as does a negative one; 12.5 stays 12.5. Until
    // the engine's clock passes 0, snapshots show this value as the position.
    lastValidPosition = startPosition && std::isfinite(*startPosition) ? std::max(0.0, *startPosition) : 0;
    timingStarted = clock().uptime();
    loggedFirstFrame = false;
    std::optional<double> start;
    if (lastValidPosition > 0) start = lastValidPosition;
    co_await engine->load(url, start, std::move(options), std::nullopt, std::nullopt);
    // Here the refusal is thrown to the caller; a route that turns to software after the load is
    // caught by refreshSnapshot() instead.
    if (engine->videoRoute() == halvex::VideoRoute::software) {
        engine->stop(true);
        throw HalvexPlaybackControllerError(softwareRouteRefusal);
    }
    refreshSnapshot();
}

void HalvexPlaybackController::refreshSnapshot() {
    // Returning early preserves the startup failure snapshot that initialise() published.
    if (!engine) return;
    if (engine->videoRoute() == halvex::VideoRoute::software && !hardwareRouteFailure) {
        // Latched before the stop, so a refresh caused by stopping does not stop again. The
        // failure then stays published until a new load resets it, whatever route the engine
        // reports.
        hardwareRouteFailure = softwareRouteLatch;
        engine->stop(true);
    }
    if (hardwareRouteFailure) {
        snapshot = failedSnapshot(*hardwareRouteFailure, "error:hardwareRoute", "hardwareRouteRequired");
        return;
    }
    const double time = engine->currentTime();
    if (diagnosticsEnabled()) {
        const auto now = std::chrono::steady_clock::now();
        // The min() marker is tested first because subtracting it from the current time would
        // overflow.
        if (lastClockDiagnosticAt == std::chrono::steady_clock::time_point::min() ||
            now - lastClockDiagnosticAt >= std::chrono::seconds(5)) {
            lastClockDiagnosticAt = now;
            const auto native = engine->nativePlayerTime();
            std::printf("[VarnuClock] engine=%s source=%s native=%s rate=%s state=%s\n", shortest(time).c_str(),
                        shortest(engine->sourceTime()).c_str(), native ? shortest(*native).c_str() : "-1.0",
                        native ? shortest(engine->nativePlayerRate()).c_str() : "0.0",
                        engine->state().description().c_str());
            std::fflush(stdout);
        }
    }
    // A clock at 0 or not finite keeps the last good position: after a resume at 600 s, a clock
    // still at 0 shows 600.
    if (std::isfinite(time) && time > 0) lastValidPosition = time;
    if (engine->hasFirstFrameReadyForDisplay() && !loggedFirstFrame && timingStarted) {
        loggedFirstFrame = true;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock().uptime() - *timingStarted).count();
        std::printf("[VarnuPlayback] loadToFirstFrameMs=%lld route=%s\n", static_cast<long long>(ms),
                    routeLabel(engine->videoRoute()).c_str());
        std::fflush(stdout);
    }
    // Starts from an empty snapshot, so an error or disc title that has gone away does not linger.
    VarnuPlaybackSnapshot s;
    s.state = VarnuPlaybackState::from(engine->state());
    s.phase = phaseLabel(engine->playbackPhase());
    s.isBuffering = engine->isBuffering();
    s.isSeeking = engine->isSeeking();
    s.isSessionReady = engine->isSessionReady();
    s.hasFirstFrame = engine->hasFirstFrameReadyForDisplay();
    s.position = lastValidPosition;
    s.pictureAspectRatio = engine->pictureAspectRatio();
    s.pictureFillsView = engine->videoGravity() != PlaybackVideoGravity::fit;
    const double buffered = engine->bufferedPosition();
    // A buffered value that is not finite falls back to the position; a duration that is not
    // finite becomes 0.
    s.bufferedPosition = std::isfinite(buffered) ? std::max(0.0, buffered) : lastValidPosition;
    const double duration = engine->duration();
    s.duration = std::isfinite(duration) ? std::max(0.0, duration) : 0;
    s.videoFormat = varnuVideoFormat(engine->videoFormat());
    s.sourceVideoFormat = varnuVideoFormat(engine->sourceVideoFormat());
    s.sourceDVProfile = engine->sourceDVProfile();
    s.videoRoute = routeLabel(engine->videoRoute());
    s.audioDelivery = audioDeliveryLabel(engine->audioDelivery());
    s.container = engine->sourceContainerFormat();
    s.videoCodec = engine->sourceVideoCodecName();
    s.audioTracks = convertEach<VarnuPlaybackTrack>(engine->audioTracks());
    s.subtitleTracks = convertEach<VarnuPlaybackTrack>(engine->subtitleTracks());
    s.discTitles = convertEach<VarnuPlaybackTitle>(engine->discTitles());
    if (auto selected = engine->selectedDiscTitle()) s.selectedDiscTitleID = selected->id;
    auto chapters = engine->discChapters();
    // Disc chapters win; the media's own chapters are used when the disc has none.
    s.chapters = convertEach<VarnuPlaybackChapter>(chapters.empty() ? engine->mediaChapters() : chapters);
    if (auto error = engine->errorInfo()) {
        s.errorMessage = error->message;
        s.errorKind = error->kind.rawValue;
        s.errorUnderlyingDomain = error->underlyingDomain;
        s.errorUnderlyingCode = error->underlyingCode;
    }
    snapshot = std::move(s);
}

}  // namespace varnu
