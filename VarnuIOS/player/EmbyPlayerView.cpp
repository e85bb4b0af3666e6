/*
 * Sets up the player page's state and gives the rest of the view its common lookups: environment
 * objects, the active playback controller and its engine, and task helpers. The page itself is one
 * black fill. Lookups through the playback host yield null when a link is absent, whereas the Emby
 * model is looked up without a fallback, and the clock depends on it.
 */
#include "VarnuIOS/player/EmbyPlayerView.h"

#include <cmath>
#include <stdexcept>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/model/EmbyEpisodeClassifier.h"
#include "VarnuIOS/shell/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

// The item parameter is copied, not moved, because currentItem is derived from it further down the
// list; the context is read once and can be moved.
EmbyPlayerView::EmbyPlayerView(EmbyMediaItem item, std::optional<std::int64_t> pendingInitialResume,
                               bool useInitialVersionMemory, bool rememberInitialVersion,
                               std::optional<MobileEmbyPlayerContext> multiEmbyContext)
    : item(item),
      multiEmbyContext(std::move(multiEmbyContext)),
      pendingInitialResume(this, pendingInitialResume),
      useInitialVersionMemory(this, useInitialVersionMemory),
      rememberInitialVersion(this, rememberInitialVersion),
      currentItem(this, EmbyEpisodeClassifier::seriesTarget(item)),
      nextEpisodePreloader(this, [] { return std::make_shared<EmbyNextEpisodePreloader>(); }),
      remoteControls(this, [] { return std::make_shared<EmbyRemoteControls>(); }),
      systemVolume(this, [] { return std::make_shared<SystemVolumeController>(); }),
      systemPlayerHost(this, [] { return std::make_shared<SystemPlayerHost>(); }),
      castingState(this, [] { return PlayerCastingState::make(platform::mainExecutor()); }),
      gestureState(this, [] { return std::make_shared<PlayerGestureState>(); }),
      playbackHost(this, [] { return HalvexPlaybackHost::make(platform::mainExecutor()); }) {}

EmbyPlayerView::~EmbyPlayerView() = default;

// A view of another type fails the cast and counts as different. Of the context only its presence
// is compared, not its content.
bool EmbyPlayerView::sameInputs(const View& previous) const {
    auto other = dynamic_cast<const EmbyPlayerView*>(&previous);
    return other && other->item == item && other->pendingInitialResume.get() == pendingInitialResume.get() &&
           other->multiEmbyContext.has_value() == multiEmbyContext.has_value();
}

EmbyPlayerPreferences EmbyPlayerView::initialPlayerPreferences() {
    EmbyPlayerPreferences preferences;
    preferences.subtitleScale = EmbyPlayerPreferences::snappedSubtitleScale(30);
    preferences.localPrecacheSizeMB = EmbyPlayerPreferences::clampedPrecacheSizeMB(512);
    return preferences;
}

// --- Environment ----------------------------------------------------------------------------------

std::shared_ptr<AppModel> EmbyPlayerView::appModel() const {
    // A missing AppModel shows up as a logic_error, turned into null here, so callers must check
    // the result. model() lets the same error through.
    try {
        return environmentObject<AppModel>();
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

std::shared_ptr<EmbyModel> EmbyPlayerView::model() const { return environmentObject<EmbyModel>(); }

void EmbyPlayerView::dismiss() const {
    if (environment().dismiss) environment().dismiss();
}

ScenePhase EmbyPlayerView::scenePhase() const { return environment().scenePhase; }

std::optional<PlayerSizeClass> EmbyPlayerView::verticalSizeClass() const {
    const std::string text = environment().value<std::string>("verticalSizeClass");
    if (text == "compact") return PlayerSizeClass::compact;
    if (text == "regular") return PlayerSizeClass::regular;
    return std::nullopt;
}

// --- Shared helpers of the areas ------------------------------------------------------------------

std::shared_ptr<EmbyPlayerView> EmbyPlayerView::self() {
    // Works only while a shared_ptr owns the view, so it must not be called from the constructor.
    return std::static_pointer_cast<EmbyPlayerView>(shared_from_this());
}

platform::Clock& EmbyPlayerView::clock() const { return model()->clock(); }

std::shared_ptr<HalvexPlaybackController> EmbyPlayerView::activeController() const {
    const auto& host = playbackHost.get();
    return host ? host->active.get() : nullptr;
}

// The pointer owns nothing: the local controller reference ends with this call, so don't keep the
// result across a wait.
PlaybackEngine* EmbyPlayerView::activeEngine() const {
    auto controller = activeController();
    return controller ? controller->engine.get() : nullptr;
}

// Meant for use after a suspension: false once the page is closing, the calling task is cancelled
// or another item has become current, so late results for itemID can be dropped.
bool EmbyPlayerView::stillCurrent(const std::string& itemID) const {
    return !closing.get() && !platform::isCancelled() && currentItem->id == itemID;
}

platform::TaskHandle<void> EmbyPlayerView::startTask(platform::Task<void> work) {
    return platform::spawn(platform::mainExecutor(), std::move(work));
}

std::int64_t EmbyPlayerView::toMilliseconds(double seconds) {
    const double value = seconds * 1000.0;
    // Tested before the cast, since converting NaN or infinity to an integer is undefined. Finite
    // values are cut toward zero: 1.2345 s gives 1234.
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(value);
}

// --- The page -------------------------------------------------------------------------------------

Node EmbyPlayerView::body() {
    Node page = ZStack({Fill(Color::black()).ignoresSafeArea()});
    page.accessibilityIdentifier("player.screen");
    return page;
}

}  // namespace varnu
