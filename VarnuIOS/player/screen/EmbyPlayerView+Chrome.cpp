// The player's controls state (notices, the auto-hide, the lock, the sleep timer), fullscreen, the
// window's keys and pointer, play/pause, picture in picture and the timeline's edit.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Media/CGImage.h"
#include "Platform/System/Application.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/notifications/VarnuAppDelegate.h"
#include "VarnuIOS/player/SubtitlePictures.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"

namespace varnu {

using namespace std::chrono_literals;
using platform::ui::Binding;
using platform::ui::Node;

namespace {

constexpr auto chromeControlsDelay = 5s;
constexpr auto chromeNoticeDelay = 650ms;
// How long after a mouse's movement brought the controls up (or a menu of theirs closed) a tap on
// the picture keeps them: the page hears a click as a tap only once the double-click interval
// (300 ms) has passed after the release, so this is the press's own time and that wait.
constexpr auto chromeTapKeepsControls = 1500ms;

void chromeCancel(const platform::ui::State<EmbyPlayerView::TaskField>& field) {
    if (field.get()) field.get()->cancel();
}

// Waits `delay` on the screen's clock; false when the wait was cancelled.
platform::Task<bool> chromeWait(std::shared_ptr<EmbyPlayerView> view, platform::Clock::Duration delay) {
    try {
        co_await platform::sleepFor(view->clock(), delay);
    } catch (const platform::CancellationError&) {
        co_return false;
    }
    co_return !platform::isCancelled();
}

platform::Task<void> chromeClearNotice(std::shared_ptr<EmbyPlayerView> view) {
    const bool waited = co_await chromeWait(view, chromeNoticeDelay);
    if (!waited) co_return;
    auto& state = *view->gestureState.get();
    if (!state.mode.get()) state.hud = std::nullopt;
}

platform::Task<void> chromeFinishGestureLater(std::shared_ptr<EmbyPlayerView> view) {
    const bool waited = co_await chromeWait(view, chromeNoticeDelay);
    if (!waited) co_return;
    view->gestureState->hud = std::nullopt;
    view->restartControlsAutoHide();
}

platform::Task<void> chromeAutoHide(std::shared_ptr<EmbyPlayerView> view) {
    const bool waited = co_await chromeWait(view, chromeControlsDelay);
    if (!waited) co_return;
    // Decided against the state at this moment, not the one the wait began with.
    if (!view->controlsHeldOpen() && !view->pointerOverControls.get() && view->showControls.get() &&
        view->firstFrameUp()) {
        view->showControls = false;
    }
}

platform::Task<void> chromeHideUnlockControl(std::shared_ptr<EmbyPlayerView> view) {
    const bool waited = co_await chromeWait(view, chromeControlsDelay);
    if (!waited) co_return;
    view->unlockControlVisible = false;
}

platform::Task<void> chromeSleepTimer(std::shared_ptr<EmbyPlayerView> view, int minutes) {
    const bool waited = co_await chromeWait(view, std::chrono::minutes(minutes));
    if (!waited || view->sleepTimerMinutes.get() != minutes) co_return;
    if (auto controller = view->activeController()) {
        if (controller->engine) controller->engine->pause();
        controller->refreshSnapshot();
    }
    view->showControls = true;
    view->restartControlsAutoHide();
    view->showToast(PlayerGestureHUD{"timer", "定时结束"});
    view->sleepTimerMinutes = 0;
    view->sleepTimerTask = std::nullopt;
}

// The scrub stills of a drag, one request at a time: each round asks the engine for the position
// asked for last and shows what it gives (the picture encoded on the pool, not on the main
// executor), until no newer position waits or the drag ends. A still that arrives after the drag
// ended, after the screen closed or from an engine a switch replaced is not shown.
platform::Task<void> chromeLoadTimelineStills(std::shared_ptr<EmbyPlayerView> view) {
    while (view->timelineEditing.get() && !view->closing.get() && view->timelineStillRequested.get()) {
        const std::int64_t wanted = *view->timelineStillRequested.get();
        view->timelineStillRequested = std::nullopt;
        auto controller = view->activeController();
        if (!controller || !controller->engine) break;
        std::shared_ptr<const platform::CGImage> still;
        try {
            still = co_await controller->engine->scrubThumbnail(static_cast<double>(wanted) / 1000.0,
                                                                EmbyPlayerView::timelineStillPixels);
        } catch (...) {
            still = nullptr;
        }
        if (!still || view->activeController() != controller) continue;
        std::shared_ptr<const platform::ui::Bitmap> picture;
        // Named before the await: the compiler mishandles a capturing lambda temporary inside one
        // (it released the captured still twice).
        std::function<std::shared_ptr<const platform::ui::Bitmap>()> encode = [still] {
            return subtitlePicture(still);
        };
        try {
            picture = co_await platform::blocking(encode);
        } catch (...) {
            picture = nullptr;
        }
        if (picture && view->timelineEditing.get() && !view->closing.get() && view->activeController() == controller)
            view->timelinePreviewStill = std::move(picture);
    }
    view->timelineStillLoading = false;
}

}  // namespace

bool EmbyPlayerView::firstFrameUp() const {
    auto controller = activeController();
    return controller && controller->snapshot.get().hasFirstFrame;
}

void EmbyPlayerView::showToast(PlayerGestureHUD hud) { showToast(std::optional<PlayerGestureHUD>(std::move(hud))); }

void EmbyPlayerView::showToast(std::optional<PlayerGestureHUD> hud) {
    chromeCancel(gestureHUDTask);
    gestureHUDTask = std::nullopt;
    const bool notice = hud.has_value();
    gestureState->hud = std::move(hud);
    if (notice) gestureHUDTask = startTask(chromeClearNotice(self()));
}

void EmbyPlayerView::toggleControls() {
    if (controlsLocked.get()) return;  // taps belong to the lock overlay then
    if (!firstFrameUp()) {
        showControls = true;
        chromeCancel(autoHideTask);
        autoHideTask = std::nullopt;
        return;
    }
    if (showControls.get()) {
        hideControls();
        return;
    }
    showControls = true;
    restartControlsAutoHide();
}

void EmbyPlayerView::finishGesture() {
    gestureState->mode = std::nullopt;
    gestureState->seekPreview = std::nullopt;
    chromeCancel(gestureHUDTask);
    gestureHUDTask = startTask(chromeFinishGestureLater(self()));
}

bool EmbyPlayerView::controlsHeldOpen() const {
    // The route popover, the menu and the sheets keep the chrome as the option pages and the media
    // information do: hidden, it took the menu that hangs from its button with it, and a sheet
    // closed onto a picture without the controls it was opened from.
    return optionPage.get() || showMediaInformation.get() || showRoutePicker.get() || sleepTimerMenuShown.get() ||
           showCasting.get() || showSubtitleImporter.get();
}

void EmbyPlayerView::restartControlsAutoHide() {
    chromeCancel(autoHideTask);
    autoHideTask = std::nullopt;
    if (controlsHeldOpen() || pointerOverControls.get() || !firstFrameUp()) return;
    autoHideTask = startTask(chromeAutoHide(self()));
}

void EmbyPlayerView::holdControlsUnderAPage() {
    chromeCancel(autoHideTask);
    autoHideTask = std::nullopt;
    // The page covers the screen and takes the pointer's movements: where the pointer rests once it
    // closes is known again only when it next moves.
    pointerOverControls = false;
}

void EmbyPlayerView::hideControls() {
    if (!showControls.get() || !firstFrameUp()) return;
    chromeCancel(autoHideTask);
    autoHideTask = std::nullopt;
    showControls = false;
    pointerOverControls = false;  // gone from under the pointer
    // The menu went with the controls that held it.
    sleepTimerMenuShown = false;
}

void EmbyPlayerView::setControlsLocked(bool locked) {
    controlsLocked = locked;
    gestureState->mode = std::nullopt;
    gestureState->seekPreview = std::nullopt;
    PlayerGestureHUD notice;
    if (locked) {
        showControls = false;
        pointerOverControls = false;
        sleepTimerMenuShown = false;  // gone with the controls
        chromeCancel(autoHideTask);
        autoHideTask = std::nullopt;
        revealUnlockControl();
        notice = {"lock.fill", "播放器已锁定"};
    } else {
        unlockControlVisible = false;
        chromeCancel(unlockAutoHideTask);
        unlockAutoHideTask = std::nullopt;
        showControls = true;
        restartControlsAutoHide();
        notice = {"lock.open.fill", "播放器已解锁"};
    }
    showToast(notice);
    // The medium impact haptic has no counterpart in the browser window.
}

void EmbyPlayerView::revealUnlockControl() {
    if (!controlsLocked.get()) return;
    unlockControlVisible = true;
    chromeCancel(unlockAutoHideTask);
    unlockAutoHideTask = std::nullopt;
    unlockAutoHideTask = startTask(chromeHideUnlockControl(self()));
}

void EmbyPlayerView::setSleepTimer(int minutes) {
    chromeCancel(sleepTimerTask);
    sleepTimerTask = std::nullopt;
    sleepTimerMinutes = std::max(minutes, 0);
    if (sleepTimerMinutes.get() < 1) return;
    sleepTimerTask = startTask(chromeSleepTimer(self(), sleepTimerMinutes.get()));
}

void EmbyPlayerView::handleDismissAttempt() {
    if (routeSwitching.get()) return;
    if (controlsLocked.get()) {
        setControlsLocked(false);
        return;
    }
    // Stops and reports the playback, then leaves the screen.
    dismissPlayer();
}

// ---- fullscreen and the window's input ----------------------------------------------------------

void EmbyPlayerView::toggleFullscreen() {
    playerFullscreen = !playerFullscreen.get();
    VarnuAppDelegate::setLandscapeOnly(playerFullscreen.get(), platform::Application::shared());
    showControls = true;
    restartControlsAutoHide();
}

Node EmbyPlayerView::windowBehaviour(Node stack) {
    auto weak = std::weak_ptr<EmbyPlayerView>(self());
    // The page leaving fullscreen by itself (Esc, the browser's own control) writes false: the
    // presentation follows without asking the page again.
    Binding<bool> fullscreen(
        [weak] {
            auto view = weak.lock();
            return view && view->playerFullscreen.get();
        },
        [weak](bool value) {
            auto view = weak.lock();
            if (view && view->playerFullscreen.get() != value) view->toggleFullscreen();
        });
    stack
        .onKeyPress({"Space", "ArrowLeft", "ArrowRight", "Escape", "f", "F"},
                    [weak](const std::string& key) {
                        if (auto view = weak.lock()) view->handlePlayerKey(key);
                    })
        .fullscreen(fullscreen);
    return stack;
}

void EmbyPlayerView::handlePlayerKey(const std::string& key) {
    // Esc leaves the player as its close button does (unlocking a locked player first). The page
    // keeps the key for leaving the browser's fullscreen and for what lies over the player (a
    // popover, a menu or a sheet closes first), so it arrives here only with none of them.
    if (key == "Escape") {
        handleDismissAttempt();
        return;
    }
    // Locked, the keys are as dead as the touches.
    if (controlsLocked.get()) {
        revealUnlockControl();
        return;
    }
    if (key == "Space") {
        togglePlayback();
    } else if (key == "f" || key == "F") {  // F with the shift key or caps lock too
        toggleFullscreen();
    } else if (key == "ArrowLeft" || key == "ArrowRight") {
        const std::int64_t duration = durationMilliseconds();
        if (duration < 1 || routeSwitching.get()) return;
        const bool back = key == "ArrowLeft";
        const std::int64_t target = std::clamp<std::int64_t>(currentPositionMilliseconds() + (back ? -10'000 : 10'000),
                                                             0, duration);
        seek(target, "Seek");
        showToast(back ? PlayerGestureHUD{"gobackward.10", "快退 10 秒"}
                       : PlayerGestureHUD{"goforward.10", "快进 10 秒"});
    }
}

void EmbyPlayerView::pointerMovedOverPicture() {
    if (controlsLocked.get() || !firstFrameUp()) return;
    if (!showControls.get()) {
        showControls = true;
        tapKeepsControlsUntil = clock().continuous() + chromeTapKeepsControls;
    }
    restartControlsAutoHide();
}

void EmbyPlayerView::pointerRestsOverControls(bool over) {
    if (pointerOverControls.get() != over) pointerOverControls = over;
}

void EmbyPlayerView::tapOnPicture() {
    const bool keeps = showControls.get() && firstFrameUp() && !controlsLocked.get() &&
                       clock().continuous() < tapKeepsControlsUntil.get();
    tapKeepsControlsUntil = std::chrono::nanoseconds::min();
    if (!keeps) {
        toggleControls();
        return;
    }
    restartControlsAutoHide();
}

void EmbyPlayerView::sleepTimerMenuShownChanged(bool shown) {
    if (sleepTimerMenuShown.get() == shown) return;
    sleepTimerMenuShown = shown;
    if (shown) {
        chromeCancel(autoHideTask);
        autoHideTask = std::nullopt;
        return;
    }
    // A press on the picture closes the menu and is a tap there too: it closes only the menu, as a
    // press outside a popover does.
    tapKeepsControlsUntil = clock().continuous() + chromeTapKeepsControls;
    restartControlsAutoHide();
}

// ---- play/pause --------------------------------------------------------------------------------

void EmbyPlayerView::togglePlayback() {
    if (routeSwitching.get()) return;
    // At the end the engine has no session left to play on: a play there rolled the picture from
    // its start again under the ended state, which then took no pause and sent no report. The
    // press starts the item again instead.
    if (playedToTheEnd()) {
        if (!restartingAfterEnd.get() && !startInFlight() && !closing.get())
            startTask(startAgainAfterTheEnd(currentItem->id, 0, true));
        showControls = true;
        restartControlsAutoHide();
        return;
    }
    // A press while the engine waits for data is a pause: the button showed the member's intent.
    // While a start loads the engine, the press also changes what the start does once it has.
    const bool wanted = wantsPlayback();
    if (startPlayIntent.get()) startPlayIntent = !wanted;
    if (wanted) {
        if (auto* engine = activeEngine()) engine->pause();
    } else {
        if (auto* engine = activeEngine()) engine->setRate(preference->playbackRate);
        if (auto controller = activeController()) controller->refreshSnapshot();
        if (auto* engine = activeEngine()) engine->play();
    }
    if (auto controller = activeController()) controller->refreshSnapshot();
    showControls = true;
    restartControlsAutoHide();
}

bool EmbyPlayerView::playedToTheEnd() const {
    return displayedPlaybackSnapshot->state.kind() == VarnuPlaybackState::Kind::ended;
}

platform::Task<void> EmbyPlayerView::startAgainAfterTheEnd(std::string itemID, std::int64_t resumeMilliseconds,
                                                           bool autoplay) {
    auto keep = self();
    if (closing.get() || currentItem->id != itemID || restartingAfterEnd.get()) co_return;
    restartingAfterEnd = true;
    struct Done {
        EmbyPlayerView& screen;
        ~Done() { screen.restartingAfterEnd = false; }
    } done{*this};
    cancelAutoNext();
    if (auto* engine = activeEngine()) engine->stop(true);
    if (auto controller = activeController()) controller->refreshSnapshot();
    player = std::shared_ptr<platform::AVPlayer>();
    co_await startPlayback(currentItemIndicatesHDR(), resumeMilliseconds, autoplay, false, true, std::nullopt, true,
                           true, true);
}

// ---- picture in picture -----------------------------------------------------------------------

void EmbyPlayerView::preparePictureInPicture() {
    auto controller = activeController();
    if (!controller || !systemPlayerHost.get()) return;
    std::weak_ptr<HalvexPlaybackController> weakController = controller;
    systemPlayerHost->preparePictureInPicture(controller, [weakController] {
        if (auto held = weakController.lock(); held && held->engine && SystemPlayerHost::setEngineActive) {
            SystemPlayerHost::setEngineActive(*held, false);
        }
    });
}

void EmbyPlayerView::pictureInPictureDidStop() {
    if (auto controller = activeController(); controller && SystemPlayerHost::setEngineActive) {
        SystemPlayerHost::setEngineActive(*controller, false);
    }
}

void EmbyPlayerView::tearDownPictureInPicture() {
    auto host = systemPlayerHost.get();
    if (!host) return;
    host->suppressStopCallback = true;
    if (host->isPictureInPictureActive.get() && host->pictureInPictureController) {
        host->pictureInPictureController->stopPictureInPicture();
    }
    host->tearDownPictureInPicture(false);
}

platform::Task<void> EmbyPlayerView::startPictureInPicture() {
    preparePictureInPicture();
    auto host = systemPlayerHost.get();
    auto pip = host ? host->pictureInPictureController : nullptr;
    // The model's notice is not drawn over the player, so the screen shows each refusal as its
    // other notices too.
    auto refuse = [this](std::string text) {
        model()->noticeMessage = text;
        showToast(PlayerGestureHUD{"pip", std::move(text)});
    };
    if (!pip) {
        refuse("HalvexEngine 当前输出尚未准备好画中画");
        co_return;
    }
    if (platform::AVPictureInPictureController::isPictureInPictureSupported() && pip->isPictureInPicturePossible()) {
        pip->startPictureInPicture();
        showCasting = false;
        co_return;
    }
    refuse("当前 HalvexEngine 输出暂不可用画中画");
}

// ---- the timeline ------------------------------------------------------------------------------

Binding<double> EmbyPlayerView::timelineValueBinding() {
    auto view = self();
    return Binding<double>(
        [view] {
            const auto preview = view->timelinePreviewMilliseconds.get();
            return static_cast<double>(preview ? *preview : view->currentPositionMilliseconds());
        },
        [view](double value) {
            const std::int64_t duration = view->durationMilliseconds();
            if (duration <= 0 || std::isnan(value)) return;
            const auto rounded = static_cast<std::int64_t>(std::llround(std::clamp(value, -1e15, 1e15)));
            view->timelinePreviewMilliseconds = std::clamp<std::int64_t>(rounded, 0, duration);
            if (view->timelineEditing.get()) view->requestTimelineStill(*view->timelinePreviewMilliseconds.get());
        });
}

void EmbyPlayerView::requestTimelineStill(std::int64_t milliseconds) {
    timelineStillRequested = milliseconds;
    // The running request takes the newest position up when it is done.
    if (timelineStillLoading.get()) return;
    timelineStillLoading = true;
    startTask(chromeLoadTimelineStills(self()));
}

void EmbyPlayerView::timelineEditingChanged(bool editing) {
    if (editing) {
        timelineEditing = true;
        timelinePreviewMilliseconds = currentPositionMilliseconds();
        timelinePreviewStill = std::shared_ptr<const platform::ui::Bitmap>();
        requestTimelineStill(*timelinePreviewMilliseconds.get());
        chromeCancel(autoHideTask);
        autoHideTask = std::nullopt;
        return;
    }
    const auto preview = timelinePreviewMilliseconds.get();
    timelineEditing = false;
    timelinePreviewMilliseconds = std::nullopt;
    timelinePreviewStill = std::shared_ptr<const platform::ui::Bitmap>();
    timelineStillRequested = std::nullopt;
    if (preview) seek(*preview, "Seek");
    showControls = true;
    restartControlsAutoHide();
}

}  // namespace varnu
