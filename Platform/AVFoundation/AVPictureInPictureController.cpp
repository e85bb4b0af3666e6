/*
 * Runs picture in picture between a presenter, which shows the window, and a delegate, which hears
 * of it through tasks queued on the main executor. A start queues the will-start call, asks the
 * presenter, and ends either with the active flag and did-start or with the failure call. A stop
 * from the app and one from the system meet in systemStopped, so both give the same pair of calls.
 * The presenter is shared by the whole process behind its own mutex, while a controller's lock_
 * guards its settings and the starting flag.
 */
#include "Platform/AVFoundation/AVPictureInPictureController.h"

#include "Platform/Concurrency/MainExecutor.h"

namespace platform {
namespace {

// The headless presenter: shows nothing, accepts every start while supported.
class HeadlessPresenter : public AVPictureInPicturePresenter {
public:
    bool isSupported() const override { return supported; }
    // Runs done before returning, so a caller must not hold a lock that done takes.
    void start(AVPictureInPictureController&, std::function<void(std::optional<NSError>)> done) override {
        if (!supported) {
            done(NSError("AVKitErrorDomain", -1001, "Picture in Picture is not supported."));
            return;
        }
        done(std::nullopt);
    }
    void stop(AVPictureInPictureController&) override {}
    // Atomic because isSupported and start read it after presenter() has released the state's
    // lock.
    std::atomic<bool> supported{true};
};

struct PresenterState {
    std::mutex lock;
    std::shared_ptr<HeadlessPresenter> headless = std::make_shared<HeadlessPresenter>();
    std::shared_ptr<AVPictureInPicturePresenter> installed;
};

PresenterState& presenters() {
    static PresenterState state;
    return state;
}

std::shared_ptr<AVPictureInPicturePresenter> presenter() {
    auto& state = presenters();
    std::lock_guard guard(state.lock);
    if (state.installed) return state.installed;
    return state.headless;
}

}  // namespace

AVPictureInPictureContentSource AVPictureInPictureContentSource::forPlayerLayer(std::shared_ptr<AVPlayerLayer> layer) {
    AVPictureInPictureContentSource source;
    source.playerLayer = std::move(layer);
    return source;
}

AVPictureInPictureContentSource AVPictureInPictureContentSource::forSampleBufferDisplayLayer(
    std::shared_ptr<AVSampleBufferDisplayLayer> layer,
    std::weak_ptr<AVPictureInPictureSampleBufferPlaybackDelegate> playbackDelegate) {
    AVPictureInPictureContentSource source;
    source.sampleBufferDisplayLayer = std::move(layer);
    source.playbackDelegate = std::move(playbackDelegate);
    return source;
}

bool AVPictureInPictureController::isPictureInPictureSupported() { return presenter()->isSupported(); }

void AVPictureInPictureController::setPresenter(std::shared_ptr<AVPictureInPicturePresenter> installed) {
    auto& state = presenters();
    std::lock_guard guard(state.lock);
    state.installed = std::move(installed);
}

void AVPictureInPictureController::setHeadlessSupported(bool supported) {
    auto& state = presenters();
    std::lock_guard guard(state.lock);
    state.headless->supported = supported;
}

std::shared_ptr<AVPictureInPictureController> AVPictureInPictureController::make(
    AVPictureInPictureContentSource source) {
    std::shared_ptr<AVPictureInPictureController> controller(new AVPictureInPictureController(std::move(source)));
    const bool hasLayer = controller->source_.playerLayer || controller->source_.sampleBufferDisplayLayer;
    // Worked out at creation, so the presenter and its support must be in place before a
    // controller is made.
    controller->isPictureInPicturePossible.set(hasLayer && isPictureInPictureSupported());
    return controller;
}

std::shared_ptr<AVPictureInPictureController> AVPictureInPictureController::make(std::shared_ptr<AVPlayerLayer> layer) {
    return make(AVPictureInPictureContentSource::forPlayerLayer(std::move(layer)));
}

void AVPictureInPictureController::setDelegate(std::weak_ptr<AVPictureInPictureControllerDelegate> delegate) {
    std::lock_guard guard(lock_);
    delegate_ = std::move(delegate);
}

bool AVPictureInPictureController::requiresLinearPlayback() const {
    std::lock_guard guard(lock_);
    return requiresLinearPlayback_;
}

void AVPictureInPictureController::setRequiresLinearPlayback(bool required) {
    std::lock_guard guard(lock_);
    requiresLinearPlayback_ = required;
}

bool AVPictureInPictureController::canStartPictureInPictureAutomaticallyFromInline() const {
    std::lock_guard guard(lock_);
    return automaticFromInline_;
}

void AVPictureInPictureController::setCanStartPictureInPictureAutomaticallyFromInline(bool can) {
    std::lock_guard guard(lock_);
    automaticFromInline_ = can;
}

// The delegate is looked up when the task runs, so a delegate set in the meantime gets the call,
// and nothing is called if the controller or delegate is gone. The locked self keeps the
// controller alive during the call, which is why callers may capture a bare this.
void AVPictureInPictureController::notify(const std::function<void(AVPictureInPictureControllerDelegate&)>& call) {
    std::weak_ptr<AVPictureInPictureController> weak = weak_from_this();
    mainExecutor().enqueue([weak, call] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<AVPictureInPictureControllerDelegate> delegate;
        {
            std::lock_guard guard(self->lock_);
            delegate = self->delegate_.lock();
        }
        // Called outside lock_, since a delegate may call back into methods that take this mutex,
        // which is not recursive.
        if (delegate) call(*delegate);
    });
}

void AVPictureInPictureController::startPictureInPicture() {
    {
        std::lock_guard guard(lock_);
        // starting_ covers the time between the request and the presenter's answer, when the
        // active flag is still false; without it a second call would ask the presenter again.
        if (starting_ || isPictureInPictureActive()) return;
        starting_ = true;
    }
    // Queued before the presenter is asked, because a presenter may answer within start, as the
    // headless one does, and did-start would then be queued ahead of will-start.
    notify([this](AVPictureInPictureControllerDelegate& d) { d.willStartPictureInPicture(*this); });
    std::weak_ptr<AVPictureInPictureController> weak = weak_from_this();
    presenter()->start(*this, [weak](std::optional<NSError> error) {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->lock_);
            self->starting_ = false;
        }
        if (error) {
            // By now starting_ is cleared and the active flag was not set, so the app can try
            // again after a failure.
            const NSError failure = *error;
            self->notify([self = self.get(), failure](AVPictureInPictureControllerDelegate& d) {
                d.failedToStartPictureInPicture(*self, failure);
            });
            return;
        }
        self->isPictureInPictureActive.set(true);
        self->notify(
            [self = self.get()](AVPictureInPictureControllerDelegate& d) { d.didStartPictureInPicture(*self); });
    });
}

void AVPictureInPictureController::stopPictureInPicture() {
    if (!isPictureInPictureActive()) return;
    presenter()->stop(*this);
    // If the presenter's stop has itself called systemStopped, the flag is already false and this
    // call returns at once, so the delegate is not told twice.
    systemStopped();
}

void AVPictureInPictureController::systemStopped() {
    if (!isPictureInPictureActive()) return;
    notify([this](AVPictureInPictureControllerDelegate& d) { d.willStopPictureInPicture(*this); });
    isPictureInPictureActive.set(false);
    notify([this](AVPictureInPictureControllerDelegate& d) { d.didStopPictureInPicture(*this); });
}

void AVPictureInPictureController::invalidatePlaybackState() {
    std::lock_guard guard(lock_);
    ++invalidations_;
}

int AVPictureInPictureController::playbackStateInvalidations() const {
    std::lock_guard guard(lock_);
    return invalidations_;
}

void AVPictureInPictureController::systemSetPlaying(bool playing) {
    // Called directly on the caller's thread, not queued as in notify. A source made by
    // forPlayerLayer has no playback delegate, so nothing happens for it.
    if (auto delegate = source_.playbackDelegate.lock()) delegate->setPlaying(*this, playing);
}

void AVPictureInPictureController::systemSkip(CMTime interval, std::function<void()> completion) {
    if (auto delegate = source_.playbackDelegate.lock()) {
        delegate->skipByInterval(*this, interval, std::move(completion));
    } else if (completion) {
        // With no delegate to do the skip, completion still runs, so the caller is not left
        // waiting.
        completion();
    }
}

std::optional<CMTimeRange> AVPictureInPictureController::systemTimeRange() {
    if (auto delegate = source_.playbackDelegate.lock()) return delegate->timeRangeForPlayback(*this);
    return std::nullopt;
}

// Tells a missing delegate (nullopt) apart from playback that is running (false).
std::optional<bool> AVPictureInPictureController::systemIsPlaybackPaused() {
    if (auto delegate = source_.playbackDelegate.lock()) return delegate->isPlaybackPaused(*this);
    return std::nullopt;
}

}  // namespace platform
