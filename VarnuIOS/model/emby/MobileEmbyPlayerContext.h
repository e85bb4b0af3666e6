#pragma once
// MobileEmbyPlayerContext: what the player screen is handed for an item played through the
// multi-server screens, on any of the member's servers (the community's included): the server's
// label, a source already prepared for the item, whether to start playing, the lookup of the same
// work on the member's other servers, how to move the playback to one of those copies, and how to
// end the play sessions that a lookup prepared and the member did not pick. Kept below both the
// store that fills it and the screens that hand it on, so neither includes the other. A plain
// value; its functions run on the main executor.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/MobileEmbyPlaybackChoice.h"

namespace varnu {

struct MobileEmbyPlayerContext {
    std::string label;
    std::optional<EmbyPlaybackSource> prepared;
    bool startsPlaying = true;
    // The copies of the given item on the member's other servers.
    std::function<platform::Task<std::vector<MobileEmbyPlaybackChoice>>(EmbyMediaItem)> alternatives;
    // Moves the playback to the copy, at the position (ms), playing or paused.
    std::function<void(const MobileEmbyPlaybackChoice&, std::int64_t, bool)> activate;
    // Ends, on their servers, the play sessions the given choices hold, except the one of the
    // choice whose id is `kept`: a lookup prepares a play session on every server it offers, and
    // the copies not picked must not stay open there. May be empty (nothing to end).
    std::function<void(std::vector<MobileEmbyPlaybackChoice>, std::optional<std::string> kept)> release;
};

}  // namespace varnu
