#pragma once
// The remote command centre stand-in: the commands the system sends to what plays (play, pause,
// toggle, seek to a position, skip forward/backward by an interval) and the handlers the app
// registers for them. Headless nothing sends commands; the window relays the page's Media Session
// actions here. Handlers run on the thread that delivers the command (the main executor in the
// app and the window). Thread-safe.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class MPRemoteCommandHandlerStatus {
    success = 0,
    noSuchContent = 100,
    noActionableNowPlayingItem = 110,
    deviceNotFound = 120,
    commandFailed = 200
};

// What a command carries: the position asked for (changePlaybackPosition) or the interval of a skip.
struct MPRemoteCommandEvent {
    std::optional<double> positionTime;  // seconds
    std::optional<double> interval;      // seconds
};

class MPRemoteCommand {
public:
    using Handler = std::function<MPRemoteCommandHandlerStatus(const MPRemoteCommandEvent&)>;

    explicit MPRemoteCommand(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    bool isEnabled() const;
    void setEnabled(bool enabled);
    // Registers a handler; the token removes it (removeTarget). Enables nothing by itself.
    [[nodiscard]] std::shared_ptr<void> addTarget(Handler handler);
    void removeTarget(const std::shared_ptr<void>& token);
    bool hasTargets() const;
    // Skip commands: the intervals offered (seconds), the first one used when none comes with it.
    std::vector<double> preferredIntervals() const;
    void setPreferredIntervals(std::vector<double> intervals);

    // Delivers the command to every handler (in registration order); commandFailed when it is
    // disabled or has none, otherwise the first status that is not success (or success).
    MPRemoteCommandHandlerStatus send(const MPRemoteCommandEvent& event = {});

    // Called with no lock held whenever the enabled flag or the targets change (the window tells
    // its page which actions it handles).
    void setChangeListener(std::function<void()> listener);

private:
    struct Target {
        std::shared_ptr<int> token;
        Handler handler;
    };
    void changed();

    const std::string name_;
    mutable std::mutex lock_;
    bool enabled_ = true;
    std::vector<Target> targets_;
    std::vector<double> intervals_{15};
    std::function<void()> listener_;
};

class MPRemoteCommandCenter {
public:
    // The process's centre.
    static MPRemoteCommandCenter& sharedCommandCenter();
    MPRemoteCommandCenter();

    MPRemoteCommand playCommand{"play"};
    MPRemoteCommand pauseCommand{"pause"};
    MPRemoteCommand togglePlayPauseCommand{"togglePlayPause"};
    MPRemoteCommand stopCommand{"stop"};
    MPRemoteCommand changePlaybackPositionCommand{"changePlaybackPosition"};
    MPRemoteCommand skipForwardCommand{"skipForward"};
    MPRemoteCommand skipBackwardCommand{"skipBackward"};

    // Every command above, in that order.
    std::vector<MPRemoteCommand*> commands();
};

}  // namespace platform
