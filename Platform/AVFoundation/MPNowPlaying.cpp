#include "Platform/AVFoundation/MPNowPlaying.h"

#include <cmath>

#include "Platform/AVFoundation/AVPlayer.h"

namespace platform {
namespace {

std::mutex& activeLock() {
    static std::mutex lock;
    return lock;
}

std::weak_ptr<MPNowPlayingSession>& activeSession() {
    static std::weak_ptr<MPNowPlayingSession> session;
    return session;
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
        if (!automatic_) return info_;
        automatic = automatic_;
    }
    return automatic();
}

void MPNowPlayingInfoCenter::setNowPlayingInfo(std::optional<MediaDictionary> info) {
    std::lock_guard guard(lock_);
    info_ = std::move(info);
    ++updates_;
}

MPNowPlayingPlaybackState MPNowPlayingInfoCenter::playbackState() const {
    std::lock_guard guard(lock_);
    return state_;
}

void MPNowPlayingInfoCenter::setPlaybackState(MPNowPlayingPlaybackState state) {
    std::lock_guard guard(lock_);
    state_ = state;
}

int MPNowPlayingInfoCenter::updateCount() const {
    std::lock_guard guard(lock_);
    return updates_;
}

std::shared_ptr<MPNowPlayingSession> MPNowPlayingSession::make(std::vector<std::shared_ptr<AVPlayer>> players) {
    return std::shared_ptr<MPNowPlayingSession>(new MPNowPlayingSession(std::move(players)));
}

MPNowPlayingSession::~MPNowPlayingSession() = default;

bool MPNowPlayingSession::automaticallyPublishesNowPlayingInfo() const {
    std::lock_guard guard(lock_);
    return automatic_;
}

void MPNowPlayingSession::setAutomaticallyPublishesNowPlayingInfo(bool publishes) {
    {
        std::lock_guard guard(lock_);
        automatic_ = publishes;
    }
    std::lock_guard guard(center_.lock_);
    if (publishes) {
        std::weak_ptr<MPNowPlayingSession> weak = weak_from_this();
        center_.automatic_ = [weak]() -> std::optional<MediaDictionary> {
            auto self = weak.lock();
            return self ? self->automaticInfo() : std::nullopt;
        };
    } else {
        center_.automatic_ = nullptr;
    }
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
        activeSession() = weak_from_this();
    }
    if (completion) completion(true);
}

}  // namespace platform
