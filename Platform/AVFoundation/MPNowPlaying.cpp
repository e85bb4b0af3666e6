/*
 * Keeps now-playing information and playback state in a centre, and lets a session supply that
 * information live from its first player. Turning automatic publishing on installs a closure in
 * the session's centre and watches on the player. A player event then only tells the centre's
 * observers, who read the information back and get values computed at that moment. The
 * process-wide active session sits behind a lock of its own. Callbacks are copied under a mutex
 * and run after it is released, so they can call back in here.
 */
#include "Platform/AVFoundation/MPNowPlaying.h"

#include <cmath>
#include <utility>

#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"

namespace platform {
namespace {

std::mutex& activeLock() {
    static std::mutex lock;
    return lock;
}

// Weak, so being active does not keep a session alive; read and written under activeLock().
std::weak_ptr<MPNowPlayingSession>& activeSession() {
    static std::weak_ptr<MPNowPlayingSession> session;
    return session;
}

struct ActiveObserver {
    std::weak_ptr<void> token;
    std::function<void()> changed;
};

std::vector<ActiveObserver>& activeObservers() {  // under activeLock()
    static std::vector<ActiveObserver> observers;
    return observers;
}

// Copies the live callbacks under the lock and calls them after it, since a callback that asks for
// active() would otherwise block on the same non-recursive mutex. The copied tokens are strong: an
// observer released after the copy still gets this call.
void notifyActiveChanged() {
    std::vector<std::pair<std::shared_ptr<void>, std::function<void()>>> live;
    {
        std::lock_guard guard(activeLock());
        for (const auto& o : activeObservers()) {
            if (auto token = o.token.lock()) live.emplace_back(std::move(token), o.changed);
        }
    }
    for (const auto& [_, changed] : live) changed();
}

}  // namespace

MPNowPlayingInfoCenter& MPNowPlayingInfoCenter::defaultCenter() {
    static MPNowPlayingInfoCenter center;
    return center;
}

std::optional<MediaDictionary> MPNowPlayingInfoCenter::nowPlayingInfo() const {
    std::function<std::optional<MediaDictionary>()> automatic;
    {
        std::lock_guard guard(lock_);
        // While a session publishes, a value set by hand is kept in info_ but not returned; it
        // shows again once automatic_ is cleared. The closure is copied and called outside the
        // lock because it goes on to read the player.
        if (!automatic_) return info_;
        automatic = automatic_;
    }
    return automatic();
}

void MPNowPlayingInfoCenter::setNowPlayingInfo(std::optional<MediaDictionary> info) {
    {
        std::lock_guard guard(lock_);
        info_ = std::move(info);
        ++updates_;
    }
    notifyChanged();
}

std::shared_ptr<void> MPNowPlayingInfoCenter::observeChanges(std::function<void()> changed) {
    auto token = std::make_shared<int>(0);
    std::lock_guard guard(lock_);
    // Notifying merely skips ended observers; they leave the list here, when the next one
    // registers.
    std::erase_if(observers_, [](const Observer& o) { return o.token.expired(); });
    observers_.push_back({token, std::move(changed)});
    return token;
}

void MPNowPlayingInfoCenter::notifyChanged() {
    std::vector<std::pair<std::shared_ptr<void>, std::function<void()>>> live;
    {
        std::lock_guard guard(lock_);
        for (const auto& o : observers_) {
            if (auto token = o.token.lock()) live.emplace_back(std::move(token), o.changed);
        }
    }
    for (const auto& [_, changed] : live) changed();
}

MPNowPlayingPlaybackState MPNowPlayingInfoCenter::playbackState() const {
    std::lock_guard guard(lock_);
    return state_;
}

void MPNowPlayingInfoCenter::setPlaybackState(MPNowPlayingPlaybackState state) {
    {
        std::lock_guard guard(lock_);
        state_ = state;
    }
    notifyChanged();
}

int MPNowPlayingInfoCenter::updateCount() const {
    std::lock_guard guard(lock_);
    return updates_;
}

std::shared_ptr<MPNowPlayingSession> MPNowPlayingSession::make(std::vector<std::shared_ptr<AVPlayer>> players) {
    // make_shared cannot reach the private constructor. Shared ownership is needed because
    // weak_from_this() yields an empty pointer without it.
    return std::shared_ptr<MPNowPlayingSession>(new MPNowPlayingSession(std::move(players)));
}

MPNowPlayingSession::~MPNowPlayingSession() {
    bool wasActive = false;
    {
        std::lock_guard guard(activeLock());
        // The active reference expires with its session: a set one that expired was this session.
        const std::weak_ptr<MPNowPlayingSession> none;
        auto& current = activeSession();
        // An empty weak_ptr reports expired() just like one whose session ended. Being equivalent
        // to a fresh empty one means it was never set or has been reset, so a session that ends
        // when none was active tells nobody.
        const bool unset = !current.owner_before(none) && !none.owner_before(current);
        if (!unset && current.expired()) {
            current.reset();
            wasActive = true;
        }
    }
    if (wasActive) notifyActiveChanged();
}

std::shared_ptr<MPNowPlayingSession> MPNowPlayingSession::active() {
    std::lock_guard guard(activeLock());
    return activeSession().lock();
}

std::shared_ptr<void> MPNowPlayingSession::observeActiveSession(std::function<void()> changed) {
    auto token = std::make_shared<int>(0);
    std::lock_guard guard(activeLock());
    std::erase_if(activeObservers(), [](const ActiveObserver& o) { return o.token.expired(); });
    activeObservers().push_back({token, std::move(changed)});
    return token;
}

bool MPNowPlayingSession::automaticallyPublishesNowPlayingInfo() const {
    std::lock_guard guard(lock_);
    return automatic_;
}

void MPNowPlayingSession::setAutomaticallyPublishesNowPlayingInfo(bool publishes) {
    {
        std::lock_guard guard(lock_);
        automatic_ = publishes;
    }
    {
        std::lock_guard guard(center_.lock_);
        if (publishes) {
            // The session owns the centre that stores this closure, so a strong capture would form
            // a cycle and keep the session from ending.
            std::weak_ptr<MPNowPlayingSession> weak = weak_from_this();
            center_.automatic_ = [weak]() -> std::optional<MediaDictionary> {
                auto self = weak.lock();
                return self ? self->automaticInfo() : std::nullopt;
            };
        } else {
            center_.automatic_ = nullptr;
        }
    }
    watchPlayer(publishes);
    center_.notifyChanged();
}

void MPNowPlayingSession::watchPlayer(bool publishes) {
    std::vector<std::shared_ptr<void>> watches;
    const std::shared_ptr<AVPlayer> player = players_.empty() ? nullptr : players_.front();
    if (publishes && player) {
        std::weak_ptr<MPNowPlayingSession> weak = weak_from_this();
        auto changed = [weak] {
            if (auto self = weak.lock()) self->center_.notifyChanged();
        };
        // Observation tokens end their observation when released; they are kept type-erased.
        watches.push_back(std::make_shared<NSKeyValueObservation>(
            player->rate.observe({}, [changed](const NSKeyValueObservedChange<float>&) { changed(); })));
        watches.push_back(std::make_shared<NSKeyValueObservation>(player->currentItem.observe(
            {}, [changed](const NSKeyValueObservedChange<std::shared_ptr<AVPlayerItem>>&) { changed(); })));
        // A periodic observer also runs once on every start, stop, seek and item change; the long
        // interval leaves only those (the page extrapolates the position from the rate).
        std::weak_ptr<AVPlayer> weakPlayer = player;
        auto token = player->addPeriodicTimeObserver(CMTimeMakeWithSeconds(3600, 1000), nullptr,
                                                     [changed](CMTime) { changed(); });
        // The int only carries the deleter, which removes the time observer when the last
        // reference goes. The deleter holds the player weakly and skips the removal if the player
        // went first.
        watches.push_back(std::shared_ptr<void>(new int(0), [weakPlayer, token](int* p) {
            delete p;
            if (auto owner = weakPlayer.lock()) owner->removeTimeObserver(token);
        }));
    }
    std::vector<std::shared_ptr<void>> previous;
    {
        std::lock_guard guard(lock_);
        // Storing an empty list is how watching stops. When publishing is set on again, the new
        // watches exist before the old ones end.
        previous = std::exchange(playerWatches_, std::move(watches));
    }
    previous.clear();  // outside the lock: ending an observation may wait for a running handler
}

void MPNowPlayingSession::playerItemInfoChanged(const AVPlayer& player) {
    auto session = active();
    if (!session || !session->automaticallyPublishesNowPlayingInfo()) return;
    if (session->players_.empty() || session->players_.front().get() != &player) return;
    session->center_.notifyChanged();
}

std::optional<MediaDictionary> MPNowPlayingSession::automaticInfo() const {
    if (players_.empty() || !players_.front()) return std::nullopt;
    const auto& player = players_.front();
    auto item = player->currentItem();
    if (!item) return std::nullopt;
    MediaDictionary info = item->nowPlayingInfo().value_or(MediaDictionary{});
    info.set(MPNowPlayingInfoPropertyElapsedPlaybackTime, CMTimeGetSeconds(player->currentTime()));
    info.set(MPNowPlayingInfoPropertyPlaybackRate, static_cast<double>(player->rate()));
    const double duration = CMTimeGetSeconds(item->duration());
    // An indefinite duration reads as NaN and is left out, keeping whatever the item's own
    // information said. Information with just a title, at 12.5 s of 180 s and rate 1, becomes the
    // title plus 12.5, 1.0 and 180.
    if (std::isfinite(duration)) info.set(MPMediaItemPropertyPlaybackDuration, duration);
    return info;
}

bool MPNowPlayingSession::isActive() const {
    std::lock_guard guard(activeLock());
    return activeSession().lock().get() == this;
}

void MPNowPlayingSession::becomeActiveIfPossible(const std::function<void(bool)>& completion) {
    {
        std::lock_guard guard(activeLock());
        // Replacing this one reference is what makes the previous session inactive; sessions keep
        // no flag of their own. A session that is already active passes here too, and observers
        // are told again.
        activeSession() = weak_from_this();
    }
    notifyActiveChanged();
    if (completion) completion(true);
}

}  // namespace platform
