/*
 * Merges the title and the attached player's clock into the system's now-playing dictionary, and
 * on detach undoes the registrations and the entry. An update reads the whole dictionary, changes
 * four entries and writes it back; an absent or non-object value starts as an empty object.
 */
#include "VarnuIOS/emby/library/EmbyRemoteControls.h"

#include <nlohmann/json.hpp>

namespace varnu {

using platform::NowPlayingInfoCenter;

void EmbyRemoteControls::updateNowPlaying(const std::string& title, double duration) {
    platform::JSON info = center_->nowPlayingInfo().value_or(platform::JSON::object());
    if (!info.is_object()) info = platform::JSON::object();
    info[NowPlayingInfoCenter::titleKey] = title;
    info[NowPlayingInfoCenter::playbackDurationKey] = duration;
    // The player is held weakly, so one already destroyed takes the branch with zeros.
    if (auto clock = player.lock()) {
        info[NowPlayingInfoCenter::elapsedPlaybackTimeKey] = clock->currentTimeSeconds();
        info[NowPlayingInfoCenter::playbackRateKey] = clock->rate();
    } else {
        info[NowPlayingInfoCenter::elapsedPlaybackTimeKey] = 0;
        info[NowPlayingInfoCenter::playbackRateKey] = 0;
    }
    center_->setNowPlayingInfo(std::move(info));
}

void EmbyRemoteControls::detach() {
    // Removal needs the stored tokens, so it comes before the list is cleared.
    for (auto& [command, token] : targets) command->removeTarget(token);
    targets.clear();
    player.reset();
    center_->setNowPlayingInfo(std::nullopt);
}

}  // namespace varnu
