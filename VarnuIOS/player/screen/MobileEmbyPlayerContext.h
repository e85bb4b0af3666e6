#pragma once
// What the player screen is handed for an item of one of the member's Emby servers when the
// multi-server browser opens it: the server's label, a source already prepared for the item,
// whether to start playing, the copies of a work on the member's other servers, and how to move
// the playback to one of them.
//
// MobileEmbyPlaybackChoice names one playable copy of an item on one server: its server and item
// (`media`), a source prepared there, and the text the member sees ("<server> · <version>").
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/MobileEmbySource.h"

namespace varnu {

struct MobileEmbyPlaybackChoice {
    MobileEmbySource media;
    EmbyPlaybackSource prepared;
    std::string label;

    // "<server>/<item id>/<media source id>/<play method>", the server being the account's id in
    // upper-case UUID text or "varnu" for the community's own server.
    std::string id() const {
        const std::string server = media.account ? media.account->id.uuidString() : std::string("varnu");
        return server + "/" + media.item.id + "/" + prepared.mediaSourceID + "/" + prepared.method;
    }
};

struct MobileEmbyPlayerContext {
    std::string label;
    std::optional<EmbyPlaybackSource> prepared;
    bool startsPlaying = true;
    // The copies of the given item on the member's other servers.
    std::function<platform::Task<std::vector<MobileEmbyPlaybackChoice>>(EmbyMediaItem)> alternatives;
    // Moves the playback to the copy, at the position (ms), playing or paused.
    std::function<void(const MobileEmbyPlaybackChoice&, std::int64_t, bool)> activate;
};

}  // namespace varnu
