#pragma once
// The system's now-playing information (what the lock screen and the control centre show of the
// media playing) and its remote commands, as recording stand-ins: the centre keeps the dictionary
// the app last stored (a JSON object keyed by the platform's property names, or none), and a
// remote command keeps the handlers added to it until they are removed by their token. Tests
// read both; nothing is shown on Linux. Main executor only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace platform {

class NowPlayingInfoCenter {
public:
    static constexpr const char* titleKey = "MPMediaItemPropertyTitle";
    static constexpr const char* playbackDurationKey = "MPMediaItemPropertyPlaybackDuration";
    static constexpr const char* elapsedPlaybackTimeKey = "MPNowPlayingInfoPropertyElapsedPlaybackTime";
    static constexpr const char* playbackRateKey = "MPNowPlayingInfoPropertyPlaybackRate";

    // The process's centre.
    static NowPlayingInfoCenter& defaultCenter();

    NowPlayingInfoCenter();
    ~NowPlayingInfoCenter();
    NowPlayingInfoCenter(const NowPlayingInfoCenter&) = delete;
    NowPlayingInfoCenter& operator=(const NowPlayingInfoCenter&) = delete;

    // The information shown now (a JSON object); none clears it from the lock screen.
    std::optional<JSON> nowPlayingInfo() const;
    void setNowPlayingInfo(std::optional<JSON> info);

private:
    std::unique_ptr<JSON> info_;
};

class RemoteCommand {
public:
    using Token = std::uint64_t;
    // Adds a handler; the token removes it again.
    Token addTarget(std::function<void()> handler);
    void removeTarget(Token token);
    std::size_t targetCount() const { return handlers_.size(); }
    // Runs every handler (the person pressed the control).
    void fire() const;

private:
    Token next_ = 1;
    std::map<Token, std::function<void()>> handlers_;
};

}  // namespace platform
