#pragma once
// EmbyRemoteControls: how the Emby player screen tells the system what plays (the lock screen's
// title, duration, elapsed time and rate) and takes it away again when playback ends. The player
// screen owns one for its life and calls it on the main executor. No player is attached and no
// remote command is registered in the running app (the fields stay empty); both are handled.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/System/NowPlayingInfoCenter.h"

namespace varnu {

// The clock of an attached player: where it is and how fast it goes.
class NowPlayingClock {
public:
    virtual ~NowPlayingClock() = default;
    virtual double currentTimeSeconds() const = 0;
    virtual double rate() const = 0;
};

class EmbyRemoteControls {
public:
    // `center`: the system's centre when null.
    explicit EmbyRemoteControls(platform::NowPlayingInfoCenter* center = nullptr)
        : center_(center ? center : &platform::NowPlayingInfoCenter::defaultCenter()) {}

    std::weak_ptr<NowPlayingClock> player;
    std::vector<std::pair<platform::RemoteCommand*, platform::RemoteCommand::Token>> targets;

    // Sets title, duration (seconds), elapsed time and rate in the centre's dictionary (the
    // player's, else the integer 0 for both), keeping the other entries there.
    void updateNowPlaying(const std::string& title, double duration);
    // Removes the registered targets, drops the player and clears the centre.
    void detach();

private:
    platform::NowPlayingInfoCenter* center_;
};

}  // namespace varnu
