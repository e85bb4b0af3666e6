#pragma once
// The value records the multi-server store hands its screens:
//
// MobileEmbyShelf: one row of items from one library of one server (the virtual recently-added
// shelf of a server has the library "varnu.virtual.recently-added", "最近添加", "recent" and
// `recent` set); its id, the server key, "/" and the library id, is also the key of the layout.
// Its items are one shared list (EmbyItemList): the arranged lists the store builds again at each
// change of a snapshot or of the layout copy a shelf's few fields, not its items.
// MobileEmbyResume: one continue-watching row: the source, its history entry and the same work's
// entries elsewhere (whose own alternatives are empty). MobileEmbyUpdate: one update card of a
// series: its representative episode, on how many servers and how many episodes were found.
// Resume rows and updates are identified by their source's id.
// MobileEmbyBrowseTarget: one server to list or search: the account (none for the community's
// server), the session, the client that sends the request and an optional library id.
//
// Plain values; any thread (a browse target's client is a serial-executor object).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VarnuIOS/model/emby/EmbyHistoryEntry.h"
#include "VarnuIOS/model/emby/EmbyItemList.h"
#include "VarnuIOS/model/emby/EmbyLibrary.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/MobileEmbySource.h"

namespace varnu {

class EmbyClient;

struct MobileEmbyShelf {
    std::optional<MobileEmbyAccount> account;
    EmbyLibrary library;
    EmbyItemList items;
    std::optional<std::int64_t> total;
    bool recent = false;

    bool operator==(const MobileEmbyShelf&) const = default;
    std::string id() const { return mobileEmbyServerKey(account) + "/" + library.id; }
};

struct MobileEmbyResume {
    MobileEmbySource source;
    EmbyHistoryEntry entry;
    std::vector<MobileEmbyResume> alternatives;

    bool operator==(const MobileEmbyResume&) const = default;
    std::string id() const { return source.id(); }
};

struct MobileEmbyUpdate {
    MobileEmbySource source;
    std::int64_t servers = 0;
    std::int64_t episodes = 0;

    bool operator==(const MobileEmbyUpdate&) const = default;
    std::string id() const { return source.id(); }
    // The source's server label, followed by " +" and servers - 1 when found on 2 or more.
    std::string serverBadge() const;
};

struct MobileEmbyBrowseTarget {
    std::optional<MobileEmbyAccount> account;
    EmbySession session;
    std::shared_ptr<EmbyClient> client;
    std::optional<std::string> library;
};

// The virtual library of a server's recently-added shelf.
EmbyLibrary recentlyAddedEmbyLibrary();

}  // namespace varnu
