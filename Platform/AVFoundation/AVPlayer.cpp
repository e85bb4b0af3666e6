#include "Platform/AVFoundation/AVPlayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>

#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlaybackBackend.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/MediaSinkListeners.h"

namespace platform {

// The player's pictures as one sink: every call goes to the sinks of the player's layers; ready
// while all of them are (a player without a layer is always ready: its pictures go nowhere).
class AVPlayer::LayerFanOut : public VideoSink,
                              public VideoSink::Listener,
                              public std::enable_shared_from_this<LayerFanOut> {
public:
    explicit LayerFanOut(std::weak_ptr<AVPlayer> player) : player_(std::move(player)) {}

    void addListener(std::weak_ptr<VideoSink::Listener> listener) override { listeners_.add(std::move(listener)); }
    void setTimebase(std::shared_ptr<CMTimebase> timebase) override {
        {
            std::lock_guard guard(lock_);
            timebase_ = timebase;
        }
        for (auto& sink : sinks()) sink->setTimebase(timebase);
    }
    void enqueue(const CMSampleBufferRef& picture) override {
        for (auto& sink : sinks()) sink->enqueue(picture);
    }
    bool isReadyForMoreMediaData() const override {
        for (auto& sink : sinks()) {
            if (!sink->isReadyForMoreMediaData()) return false;
        }
        return true;
    }
    void flush(bool removeDisplayedImage) override {
        for (auto& sink : sinks()) sink->flush(removeDisplayedImage);
    }
    // As far as every layer has its pictures ready.
    double preparedEnd() const override {
        double end = std::numeric_limits<double>::infinity();
        for (auto& sink : sinks()) end = std::min(end, sink->preparedEnd());
        return end;
    }
    // As far ahead as the farthest layer needs.
    double startLead() const override {
        double lead = 0;
        for (auto& sink : sinks()) lead = std::max(lead, sink->startLead());
        return lead;
    }
    bool displaysImage() const override {
        for (auto& sink : sinks()) {
            if (sink->displaysImage()) return true;
        }
        return false;
    }
    VideoSinkMetrics metrics() const override {
        VideoSinkMetrics total;
        for (auto& sink : sinks()) {
            const auto m = sink->metrics();
            total.totalNumberOfFrames = std::max(total.totalNumberOfFrames, m.totalNumberOfFrames);
            total.numberOfDroppedFrames = std::max(total.numberOfDroppedFrames, m.numberOfDroppedFrames);
            total.numberOfCorruptedFrames = std::max(total.numberOfCorruptedFrames, m.numberOfCorruptedFrames);
            total.totalAccumulatedFrameDelay = std::max(total.totalAccumulatedFrameDelay, m.totalAccumulatedFrameDelay);
        }
        return total;
    }

    // A layer joined: it follows the current timeline, and its readiness reaches our listeners. It
    // is a surface of its own, which shows pictures where one that failed could not.
    void layerAdded(AVPlayerLayer& layer) {
        std::shared_ptr<CMTimebase> timebase;
        {
            std::lock_guard guard(lock_);
            timebase = timebase_;
        }
        layer.videoSink()->setTimebase(timebase);
        layer.videoSink()->addListener(weak_from_this());
        videoSinkRestored();
        videoSinkReadyForMoreMediaData();
    }

    void videoSinkReadyForMoreMediaData() override {
        listeners_.forEach([](VideoSink::Listener& l) { l.videoSinkReadyForMoreMediaData(); });
    }
    void videoSinkFailed(const NSError& error) override {
        listeners_.forEach([&](VideoSink::Listener& l) { l.videoSinkFailed(error); });
    }
    void videoSinkRestored() override {
        listeners_.forEach([](VideoSink::Listener& l) { l.videoSinkRestored(); });
    }

private:
    std::vector<std::shared_ptr<VideoSink>> sinks() const {
        std::vector<std::shared_ptr<VideoSink>> out;
        if (auto player = player_.lock()) {
            for (auto& layer : player->layers()) out.push_back(layer->videoSink());
        }
        return out;
    }

    std::weak_ptr<AVPlayer> player_;
    MediaSinkListeners<VideoSink::Listener> listeners_;
    mutable std::mutex lock_;
    std::shared_ptr<CMTimebase> timebase_;
};

// The periodic and boundary observers of one player, timed on the current item's timebase.
//
// Each observer has at most one timer armed, and only that arming may act: arming again cancels
// the timer before and counts a new arming under the observers' lock, so a firing that raced it
// (the timer already taken off the clock when it was cancelled) finds itself stale and does
// nothing. A firing that is current arms the next timer under the same lock before it tells the
// observer, so a change of the timeline on another thread either comes before it (and the firing is
// stale) or after it (and replaces the timer it armed): one chain of ticks, never two.
class AVPlayer::TimeObservers : public std::enable_shared_from_this<TimeObservers> {
public:
    struct Observer {
        bool periodic = true;
        CMTime interval;
        std::vector<CMTime> boundaries;  // sorted
        Executor* queue = nullptr;
        std::function<void(CMTime)> onPeriodic;
        std::function<void()> onBoundary;
        std::atomic<bool> removed{false};
        // Under the observers' lock: the armed timer, the count of armings (a firing of an earlier
        // one is stale), the time the armed timer is for and when on its clock it fires.
        Clock::TimerID timer = 0;
        Clock* timerClock = nullptr;
        std::uint64_t arming = 0;
        std::optional<CMTime> target;
        Clock::Duration deadline{0};
    };

    void bind(std::shared_ptr<CMTimebase> timebase) {
        std::vector<std::shared_ptr<Observer>> observers;
        {
            std::lock_guard guard(lock_);
            timebase_ = timebase;
            observation_.reset();
            last_ = timebase ? timebase->read() : CMTimebase::Reading{kCMTimeZero};
            observers = observers_;
        }
        if (timebase) {
            std::weak_ptr<TimeObservers> weak = weak_from_this();
            auto observation = timebase->addObserver([weak] {
                if (auto self = weak.lock()) self->timebaseChanged();
            });
            std::lock_guard guard(lock_);
            if (timebase_ == timebase) observation_ = std::move(observation);
        }
        for (auto& observer : observers) {
            if (observer->periodic) deliverPeriodic(*observer);
            arm(observer, Arming::fresh);
        }
    }

    void add(const std::shared_ptr<Observer>& observer) {
        {
            std::lock_guard guard(lock_);
            observers_.push_back(observer);
        }
        if (observer->periodic) deliverPeriodic(*observer);
        arm(observer, Arming::fresh);
    }

    void remove(const std::shared_ptr<Observer>& observer) {
        observer->removed = true;
        std::lock_guard guard(lock_);
        std::erase(observers_, observer);
        disarmLocked(*observer);
    }

    void removeAll() {
        std::vector<std::shared_ptr<Observer>> observers;
        {
            std::lock_guard guard(lock_);
            observers = observers_;
        }
        for (auto& observer : observers) remove(observer);
    }

private:
    enum class Arming {
        fresh,        // from where the timeline stands
        keepTarget,   // the timeline runs on from where it stood: the time armed for stays the next one
        afterFiring,  // the armed time was reached: the next one after it
    };

    // A start, a stop or a jump tells the periodic observers at once and times them afresh. A change
    // that keeps the timeline where it stands (a rate written again, or a new rate for a boundary
    // observer) keeps the time each observer waits for, so a tick or boundary the timeline reached
    // while the change ran is not skipped.
    void timebaseChanged() {
        std::vector<std::shared_ptr<Observer>> observers;
        bool rateChanged = false;
        bool timeJumped = false;
        {
            std::lock_guard guard(lock_);
            if (!timebase_) return;
            const CMTimebase::Reading now = timebase_->read();
            const double elapsed = std::chrono::duration<double>(now.sourceTime - last_.sourceTime).count();
            const double expected = CMTimeGetSeconds(last_.time) + elapsed * last_.rate;
            rateChanged = now.rate != last_.rate;
            timeJumped = std::fabs(CMTimeGetSeconds(now.time) - expected) > 0.001;
            last_ = now;
            observers = observers_;
        }
        for (auto& observer : observers) {
            const bool afresh = timeJumped || (rateChanged && observer->periodic);
            if (afresh && observer->periodic) deliverPeriodic(*observer);
            arm(observer, afresh ? Arming::fresh : Arming::keepTarget);
        }
    }

    void deliverPeriodic(Observer& observer) {
        std::shared_ptr<CMTimebase> timebase;
        {
            std::lock_guard guard(lock_);
            timebase = timebase_;
        }
        const CMTime now = timebase ? timebase->time() : kCMTimeZero;
        deliver(observer, [&observer, now] { observer.onPeriodic(now); });
    }

    template <class F>
    void deliver(Observer& observer, F call) {
        if (observer.removed) return;
        if (observer.queue) {
            // Keep the observer alive for the queued call; it checks removal when it runs.
            auto keep = findShared(observer);
            if (!keep) return;
            observer.queue->enqueue([keep, call] {
                if (!keep->removed) call();
            });
        } else {
            call();
        }
    }

    std::shared_ptr<Observer> findShared(const Observer& observer) {
        std::lock_guard guard(lock_);
        for (auto& o : observers_) {
            if (o.get() == &observer) return o;
        }
        return nullptr;
    }

    void arm(const std::shared_ptr<Observer>& observer, Arming how) {
        std::lock_guard guard(lock_);
        armLocked(observer, how);
    }

    // Cancels the armed timer; whatever of it still runs is stale from here on.
    void disarmLocked(Observer& observer) {
        if (observer.timer && observer.timerClock) observer.timerClock->cancelTimer(observer.timer);
        observer.timer = 0;
        observer.timerClock = nullptr;
        observer.target.reset();
        ++observer.arming;
    }

    void armLocked(const std::shared_ptr<Observer>& observer, Arming how) {
        std::optional<CMTime> target = how == Arming::fresh ? std::nullopt : observer->target;
        const std::optional<CMTimebase::Reading> reading = timebase_ && !observer->removed
                                                               ? std::optional(timebase_->read())
                                                               : std::nullopt;
        if (!reading || reading->rate <= 0) {
            disarmLocked(*observer);
            return;
        }
        if (how != Arming::keepTarget || !target) {
            // The next time after where the timeline stands (or after the time just reached, when
            // the clock reads a hair before it).
            double from = CMTimeGetSeconds(reading->time);
            if (how == Arming::afterFiring && target) from = std::max(from, CMTimeGetSeconds(*target));
            target = nextTime(*observer, from);
        }
        if (!target) {
            disarmLocked(*observer);
            return;
        }
        Clock& clock = timebase_->sourceClock();
        const auto due = timebase_->sourceTimeFor(*target);
        // The timeline runs on as it did: the armed timer is for this time at this moment already,
        // or it is due and firing (a new rate moves the moment, and the timer with it). It stays on the clock, which never runs past a time with no
        // timer for it while another thread writes the rate again and again.
        if (how == Arming::keepTarget && observer->timer && observer->timerClock == &clock &&
            (!due || std::chrono::abs(*due - observer->deadline) <= std::chrono::milliseconds(1))) {
            return;
        }
        disarmLocked(*observer);
        // The timeline passed the target since it was read (a thread preempted under load, a jump
        // of the source clock, a kept time reached while the timeline was being changed): the tick
        // or boundary is due now, and its firing arms the next one. Without it the observer would
        // stand until the next start, stop or jump.
        const Clock::Duration when = due.value_or(clock.continuous());
        std::weak_ptr<TimeObservers> weak = weak_from_this();
        std::weak_ptr<Observer> weakObserver = observer;
        const std::uint64_t arming = observer->arming;
        const CMTime time = *target;
        observer->timer = clock.schedule(when, [weak, weakObserver, arming, time] {
            auto self = weak.lock();
            auto fired = weakObserver.lock();
            if (!self || !fired) return;
            {
                std::lock_guard guard(self->lock_);
                if (fired->removed || fired->arming != arming) return;
                fired->timer = 0;
                fired->timerClock = nullptr;
                fired->target = time;
                self->armLocked(fired, Arming::afterFiring);
            }
            if (fired->periodic) {
                self->deliver(*fired, [fired, time] { fired->onPeriodic(time); });
            } else {
                self->deliver(*fired, [fired] { fired->onBoundary(); });
            }
        });
        observer->timerClock = &clock;
        observer->target = target;
        observer->deadline = when;
    }

    static std::optional<CMTime> nextTime(const Observer& observer, double after) {
        if (observer.periodic) {
            const double step = CMTimeGetSeconds(observer.interval);
            if (!(step > 0)) return std::nullopt;
            return CMTimeMakeWithSeconds((std::floor(after / step + 1e-9) + 1) * step, 1000000);
        }
        for (const auto& boundary : observer.boundaries) {
            if (CMTimeGetSeconds(boundary) > after + 1e-6) return boundary;
        }
        return std::nullopt;
    }

    std::mutex lock_;
    std::shared_ptr<CMTimebase> timebase_;
    std::shared_ptr<void> observation_;
    CMTimebase::Reading last_{kCMTimeZero};  // the timeline at its last change
    std::vector<std::shared_ptr<Observer>> observers_;
};

AVPlayer::AVPlayer() = default;

std::shared_ptr<AVPlayer> AVPlayer::make(std::shared_ptr<AVPlayerItem> item) {
    std::shared_ptr<AVPlayer> player(new AVPlayer());
    player->initialize();
    if (item) player->replaceCurrentItem(std::move(item));
    return player;
}

void AVPlayer::initialize() {
    clock_ = &AVFoundationEnvironment::clock();
    factory_ = AVFoundationEnvironment::backends();
    audioOutput_ = AVFoundationEnvironment::surfaces()->makeAudioSink();
    videoOutput_ = std::make_shared<LayerFanOut>(weak_from_this());
    timeObservers_ = std::make_shared<TimeObservers>();
    std::weak_ptr<AVPlayer> weak = weak_from_this();
    auto routeObservation = std::make_shared<AnyCancellable>(observeMediaNotification(
        AVAudioSessionRouteChangeNotification, &AVAudioSession::sharedInstance(), nullptr, [weak](const Notification&) {
            if (auto self = weak.lock())
                self->externalRouteChanged(AVAudioSession::sharedInstance().currentRoute().hasAirPlayOutput());
        }));
    routeObservation_ = routeObservation;
}

AVPlayer::~AVPlayer() {
    routeObservation_.reset();
    timeObservers_->removeAll();
    std::shared_ptr<AVPlaybackBackend> backend;
    std::uint64_t attachment = 0;
    {
        std::lock_guard guard(lock_);
        backend = std::move(backend_);
        attachment = attachment_;
    }
    if (backend) backend->stop();
    if (auto item = currentItem()) {
        item->detach(attachment);
        item->timebase()->setRate(0);
    }
}

bool AVPlayer::replaceCurrentItem(std::shared_ptr<AVPlayerItem> item) {
    auto self = shared_from_this();
    const auto previous = currentItem();
    if (item == previous) return true;
    std::uint64_t attachment = 0;
    if (item) {
        attachment = item->attach(self);
        if (attachment == 0) return false;
    }
    std::shared_ptr<AVPlaybackBackend> oldBackend;
    std::uint64_t oldAttachment = 0;
    {
        std::lock_guard guard(lock_);
        oldBackend = std::move(backend_);
        oldAttachment = std::exchange(attachment_, attachment);
    }
    if (oldBackend) oldBackend->stop();
    if (previous) {
        previous->detach(oldAttachment);
        previous->timebase()->setRate(0);
    }
    currentItem.set(item);
    videoOutput_->setTimebase(item ? item->timebase() : nullptr);
    if (!item) {
        timeObservers_->bind(nullptr);
        const bool wantsPlay = rate() != 0;
        reasonForWaitingToPlay.set(
            wantsPlay ? std::optional<std::string>(std::string(AVPlayerWaitingWithNoItemToPlayReason)) : std::nullopt);
        timeControlStatus.set(wantsPlay ? AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate
                                        : AVPlayerTimeControlStatus::paused);
        return true;
    }
    AVPlaybackContext context{
        item->asset(), item->timebase(), AVPlaybackReporter(item, self, attachment), videoOutput_,
        audioOutput_,  clock_,           item->preferredForwardBufferDuration(),     item->preferredPeakBitRate(),
        volume(),      isMuted()};
    std::shared_ptr<AVPlaybackBackend> backend(factory_->makeBackend(std::move(context)));
    {
        std::lock_guard guard(lock_);
        backend_ = backend;
    }
    timeObservers_->bind(item->timebase());
    backend->start();
    const float requested = rate();
    if (requested != 0) {
        timeControlStatus.set(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
        backend->setRate(requested);
    }
    return true;
}

void AVPlayer::withBackend(const std::function<void(AVPlaybackBackend&)>& call) {
    std::shared_ptr<AVPlaybackBackend> backend;
    {
        std::lock_guard guard(lock_);
        backend = backend_;
    }
    if (backend) call(*backend);
}

void AVPlayer::play() { setRate(defaultRate()); }

void AVPlayer::pause() { setRate(0); }

void AVPlayer::setRate(float newRate) {
    if (!std::isfinite(newRate)) return;
    rate.set(newRate);
    const bool hasItem = currentItem() != nullptr;
    if (newRate == 0) {
        reasonForWaitingToPlay.set(std::nullopt);
        timeControlStatus.set(AVPlayerTimeControlStatus::paused);
    } else if (!hasItem) {
        reasonForWaitingToPlay.set(std::string(AVPlayerWaitingWithNoItemToPlayReason));
        timeControlStatus.set(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
    } else if (timeControlStatus() == AVPlayerTimeControlStatus::paused) {
        timeControlStatus.set(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate);
    }
    withBackend([newRate](AVPlaybackBackend& backend) { backend.setRate(newRate); });
}

void AVPlayer::playImmediately(float newRate) {
    if (!std::isfinite(newRate) || newRate == 0) return;
    rate.set(newRate);
    withBackend([newRate](AVPlaybackBackend& backend) { backend.playImmediately(newRate); });
}

float AVPlayer::defaultRate() const {
    std::lock_guard guard(lock_);
    return defaultRate_;
}

void AVPlayer::setDefaultRate(float newRate) {
    std::lock_guard guard(lock_);
    defaultRate_ = newRate == 0 || !std::isfinite(newRate) ? 1.0f : newRate;
}

void AVPlayer::setVolume(float newVolume) {
    newVolume = std::clamp(newVolume, 0.0f, 1.0f);
    volume.set(newVolume);
    const bool muted = isMuted();
    withBackend([&](AVPlaybackBackend& backend) { backend.setVolume(newVolume, muted); });
}

void AVPlayer::setMuted(bool muted) {
    isMuted.set(muted);
    const float level = volume();
    withBackend([&](AVPlaybackBackend& backend) { backend.setVolume(level, muted); });
}

CMTime AVPlayer::currentTime() const {
    auto item = currentItem();
    return item ? item->currentTime() : kCMTimeZero;
}

void AVPlayer::seek(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter, std::function<void(bool)> completion,
                    Executor* queue) {
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto finish = [once, queue, completion = std::move(completion)](bool finished) {
        if (once->exchange(true) || !completion) return;
        if (queue) {
            queue->enqueue([completion, finished] { completion(finished); });
        } else {
            completion(finished);
        }
    };
    std::shared_ptr<AVPlaybackBackend> backend;
    {
        std::lock_guard guard(lock_);
        backend = backend_;
    }
    if (!backend || !time.isNumeric()) {
        finish(false);
        return;
    }
    backend->seek(time, toleranceBefore, toleranceAfter, finish);
}

void AVPlayer::seek(CMTime time, std::function<void(bool)> completion, Executor* queue) {
    seek(time, kCMTimePositiveInfinity, kCMTimePositiveInfinity, std::move(completion), queue);
}

void AVPlayer::cancelPendingPrerolls() {}

AVPlayer::TimeObserverToken AVPlayer::addPeriodicTimeObserver(CMTime interval, Executor* queue,
                                                              std::function<void(CMTime)> block) {
    auto observer = std::make_shared<TimeObservers::Observer>();
    observer->periodic = true;
    observer->interval = interval;
    observer->queue = queue;
    observer->onPeriodic = std::move(block);
    timeObservers_->add(observer);
    return observer;
}

AVPlayer::TimeObserverToken AVPlayer::addBoundaryTimeObserver(std::vector<CMTime> times, Executor* queue,
                                                              std::function<void()> block) {
    auto observer = std::make_shared<TimeObservers::Observer>();
    observer->periodic = false;
    std::sort(times.begin(), times.end(), [](const CMTime& a, const CMTime& b) { return CMTimeCompare(a, b) < 0; });
    observer->boundaries = std::move(times);
    observer->queue = queue;
    observer->onBoundary = std::move(block);
    timeObservers_->add(observer);
    return observer;
}

void AVPlayer::removeTimeObserver(const TimeObserverToken& token) {
    if (auto observer = std::static_pointer_cast<TimeObservers::Observer>(token)) timeObservers_->remove(observer);
}

bool AVPlayer::allowsExternalPlayback() const {
    std::lock_guard guard(lock_);
    return allowsExternalPlayback_;
}

void AVPlayer::setAllowsExternalPlayback(bool allows) {
    {
        std::lock_guard guard(lock_);
        allowsExternalPlayback_ = allows;
    }
    externalRouteChanged(AVAudioSession::sharedInstance().currentRoute().hasAirPlayOutput());
}

bool AVPlayer::usesExternalPlaybackWhileExternalScreenIsActive() const {
    std::lock_guard guard(lock_);
    return usesExternalPlaybackWhileExternalScreenIsActive_;
}

void AVPlayer::setUsesExternalPlaybackWhileExternalScreenIsActive(bool uses) {
    std::lock_guard guard(lock_);
    usesExternalPlaybackWhileExternalScreenIsActive_ = uses;
}

bool AVPlayer::automaticallyWaitsToMinimizeStalls() const {
    std::lock_guard guard(lock_);
    return automaticallyWaitsToMinimizeStalls_;
}

void AVPlayer::setAutomaticallyWaitsToMinimizeStalls(bool waits) {
    std::lock_guard guard(lock_);
    automaticallyWaitsToMinimizeStalls_ = waits;
}

bool AVPlayer::appliesMediaSelectionCriteriaAutomatically() const {
    std::lock_guard guard(lock_);
    return appliesMediaSelectionCriteriaAutomatically_;
}

void AVPlayer::setAppliesMediaSelectionCriteriaAutomatically(bool applies) {
    std::lock_guard guard(lock_);
    appliesMediaSelectionCriteriaAutomatically_ = applies;
}

bool AVPlayer::preventsDisplaySleepDuringVideoPlayback() const {
    std::lock_guard guard(lock_);
    return preventsDisplaySleep_;
}

void AVPlayer::setPreventsDisplaySleepDuringVideoPlayback(bool prevents) {
    std::lock_guard guard(lock_);
    preventsDisplaySleep_ = prevents;
}

AVPlayerActionAtItemEnd AVPlayer::actionAtItemEnd() const { return AVPlayerActionAtItemEnd::pause; }

std::vector<std::shared_ptr<AVPlayerLayer>> AVPlayer::layers() const {
    std::vector<std::shared_ptr<AVPlayerLayer>> out;
    std::lock_guard guard(lock_);
    for (const auto& weak : layers_) {
        if (auto layer = weak.lock()) out.push_back(std::move(layer));
    }
    return out;
}

void AVPlayer::addLayer(const std::shared_ptr<AVPlayerLayer>& layer) {
    {
        std::lock_guard guard(lock_);
        std::erase_if(layers_, [](const auto& weak) { return weak.expired(); });
        layers_.push_back(layer);
    }
    videoOutput_->layerAdded(*layer);
}

void AVPlayer::removeLayer(const AVPlayerLayer* layer) {
    std::lock_guard guard(lock_);
    std::erase_if(layers_, [layer](const auto& weak) {
        auto strong = weak.lock();
        return !strong || strong.get() == layer;
    });
}

void AVPlayer::itemMediaSelectionRequested(const AVPlayerItem& item, const AVMediaSelectionGroup& group,
                                           const std::optional<AVMediaSelectionOption>& option) {
    if (currentItem().get() != &item) return;
    withBackend([&](AVPlaybackBackend& backend) { backend.selectMediaOption(group, option); });
}

void AVPlayer::itemTrackEnabledChanged(const AVPlayerItem& item, int trackID, bool enabled) {
    if (currentItem().get() != &item) return;
    withBackend([&](AVPlaybackBackend& backend) { backend.setTrackEnabled(trackID, enabled); });
}

void AVPlayer::itemSettingsChanged(const AVPlayerItem& item) {
    if (currentItem().get() != &item) return;
    const double forward = item.preferredForwardBufferDuration();
    withBackend([&](AVPlaybackBackend& backend) { backend.setPreferredForwardBufferDuration(forward); });
}

void AVPlayer::externalRouteChanged(bool airPlayOutput) {
    const bool active = airPlayOutput && allowsExternalPlayback() && currentItem() != nullptr;
    if (isExternalPlaybackActive() != active) isExternalPlaybackActive.set(active);
}

}  // namespace platform
