#pragma once
// MobileEmbyPlayerContext: what the player screen is handed for an item of one of the member's
// extra Emby servers: the server's label, a source prepared by the multi-server browser, whether
// to start playing, the same work on the other servers, and how to make that server the active one.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VarnuIOS/emby/model/EmbyMediaItem.h"
#include "VarnuIOS/emby/model/EmbyPlaybackSource.h"

namespace varnu {

struct MobileEmbyPlayerAlternative {
    std::string serverLabel;
    EmbyMediaItem item;
};

struct MobileEmbyPlayerContext {
    std::string label;
    std::optional<EmbyPlaybackSource> prepared;
    bool startsPlaying = true;
    std::vector<MobileEmbyPlayerAlternative> alternatives;
    std::function<void()> activate;
};

}  // namespace varnu
