/*
 * Merges two signals, the player's external playback flag and audio route changes, into one
 * published connection state. Neither signal carries its value into the state: both queue
 * refresh() on the executor, which reads the player and the route again, so repeated or late
 * signals settle on the current facts. An inactive player is judged by the connection published
 * before it.
 */
#include "VarnuIOS/player/PlayerCastingState.h"

#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/Text.h"

namespace varnu {

std::shared_ptr<PlayerCastingState> PlayerCastingState::make(platform::Executor& executor) {
    return std::shared_ptr<PlayerCastingState>(new PlayerCastingState(executor));
}

void PlayerCastingState::attach(const std::shared_ptr<platform::AVPlayer>& player) {
    // Attaching the same player again keeps its observations and only repeats the settings and the
    // refresh below. The player must not be null, as it is dereferenced in either case.
    if (player_.lock() != player) {
        detach();
        player_ = player;
        std::weak_ptr<PlayerCastingState> weak = weak_from_this();
        // The closures hold this object weakly, so a queued refresh neither keeps it alive nor
        // runs after it is gone.
        auto refreshLater = [weak, executor = executor_] {
            executor->enqueue([weak] {
                if (auto self = weak.lock()) self->refresh();
            });
        };
        externalPlaybackObservation_ = player->isExternalPlaybackActive.observe({.initial = true, .newValue = true},
                                                                                [refreshLater](const auto&) {
                                                                                    refreshLater();
                                                                                });
        routeObserver_ = platform::observeMediaNotification(platform::AVAudioSessionRouteChangeNotification, nullptr,
                                                            executor_, [refreshLater](const platform::Notification&) {
                                                                refreshLater();
                                                            });
    }
    player->setAllowsExternalPlayback(true);
    player->setUsesExternalPlaybackWhileExternalScreenIsActive(true);
    refresh();
}

// A refresh still queued when this runs finds no player and publishes local again.
void PlayerCastingState::detach() {
    externalPlaybackObservation_.cancel();
    routeObserver_.cancel();
    player_.reset();
    isExternalPlaybackActive = false;
    shouldResumeAfterDisconnect = false;
    connection = PlayerCastingConnectionState::local();
}

void PlayerCastingState::refresh() {
    auto player = player_.lock();
    const bool active = player && player->isExternalPlaybackActive();
    // Copied before the assignments below replace it.
    const auto previous = *connection;
    isExternalPlaybackActive = active;
    if (active) {
        std::string name;
        const auto outputs = platform::AVAudioSession::sharedInstance().currentRoute().outputs;
        if (!outputs.empty()) name = platform::trimmingWhitespaceAndNewlines(outputs.front().portName);
        connection = PlayerCastingConnectionState::connected(name.empty() ? "AirPlay 设备" : name);
        return;
    }
    // Only the step from connected to inactive reports a disconnection. The next inactive refresh
    // sees disconnected here, falls through to local and clears the resume flag.
    if (previous.kind() == PlayerCastingConnectionState::Kind::connected) {
        shouldResumeAfterDisconnect = player && player->rate() > 0;
        connection = PlayerCastingConnectionState::disconnected(disconnectedMessage);
        return;
    }
    shouldResumeAfterDisconnect = false;
    connection = PlayerCastingConnectionState::local();
}

}  // namespace varnu
