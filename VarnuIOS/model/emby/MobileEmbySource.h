#pragma once
// MobileEmbySource: an item together with the member's own (external) Emby account it comes from;
// no account means the community's server. MobileEmbyAccount holds only what the screens that
// name a source read today: the account's id and its display label. A plain value; any thread.
#include <optional>
#include <string>

#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

struct MobileEmbyAccount {
    platform::UUID id;
    std::string label;
    bool operator==(const MobileEmbyAccount&) const = default;
};

struct MobileEmbySource {
    std::optional<MobileEmbyAccount> account;
    EmbyMediaItem item;

    // The server key ("varnu" for the community's server, else the account id in upper case),
    // "/" and the item id.
    std::string id() const { return (account ? account->id.uuidString() : std::string("varnu")) + "/" + item.id; }
};

}  // namespace varnu
