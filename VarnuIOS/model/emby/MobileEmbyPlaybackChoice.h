#pragma once
// MobileEmbyPlaybackChoice: one playable copy of an item on one of the member's servers: its
// server and item (`media`), a playback source already prepared on that server (play session,
// media source, method, address), and the text the member sees ("<server> · <version>"). The
// multi-server store makes them; the player's version page lists them. A plain value; any thread.
#include <string>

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
        return mobileEmbyServerKey(media.account) + "/" + media.item.id + "/" + prepared.mediaSourceID + "/" +
               prepared.method;
    }
};

}  // namespace varnu
