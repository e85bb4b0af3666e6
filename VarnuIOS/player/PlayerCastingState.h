#pragma once
// PlayerCastingState: follows the system media player that the engine drives and publishes whether
// its output goes to an AirPlay receiver (and which), so the player screen can show the casting
// line and restart locally when a receiver drops out while playing. The engine owns the player;
// this object holds it weakly. Owned by the player screen; main executor only.
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/Published.h"

namespace platform {
class AVPlayer;
class Executor;
}  // namespace platform

namespace varnu {

class PlayerCastingConnectionState {
public:
    enum class Kind { connected, disconnected, failed, local };
    static PlayerCastingConnectionState connected(std::string receiver) {
        return {Kind::connected, std::move(receiver)};
    }
    static PlayerCastingConnectionState disconnected(std::string message) {
        return {Kind::disconnected, std::move(message)};
    }
    static PlayerCastingConnectionState failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static PlayerCastingConnectionState local() { return {Kind::local, {}}; }
    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }  // the receiver's name or the message
    bool operator==(const PlayerCastingConnectionState&) const = default;

private:
    PlayerCastingConnectionState(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

class PlayerCastingState : public std::enable_shared_from_this<PlayerCastingState> {
public:
    static constexpr const char* disconnectedMessage = "AirPlay 连接已断开";
    // `executor`: where the observations' refreshes run (the main executor).
    static std::shared_ptr<PlayerCastingState> make(platform::Executor& executor);

    platform::Published<PlayerCastingConnectionState> connection{PlayerCastingConnectionState::local()};
    platform::Published<bool> isExternalPlaybackActive{false};
    bool shouldResumeAfterDisconnect = false;

    void attach(const std::shared_ptr<platform::AVPlayer>& player);
    void detach();
    void refresh();

private:
    explicit PlayerCastingState(platform::Executor& executor) : executor_(&executor) {}
    platform::Executor* executor_;
    std::weak_ptr<platform::AVPlayer> player_;
    platform::AnyCancellable externalPlaybackObservation_;
    platform::AnyCancellable routeObserver_;
};

}  // namespace varnu
