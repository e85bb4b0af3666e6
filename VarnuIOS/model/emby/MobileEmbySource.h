#pragma once
// The records that name the member's own (external) Emby servers beside the community's:
//
// MobileEmbyAccount: one external account: its identity in the store and the vault, the server's
// own id, the user id, the server address the session was made for (the canonical HTTPS form
// ending in "/emby") and the name shown for the server. Equal when all five fields are equal.
// Stored in the vault as a JSON object with the five field names as keys, all required texts
// ("id" a UUID text).
//
// MobileEmbySource: an item together with the account it comes from; no account means the
// community's server. Its id, the server key, "/" and the item id, never collides across servers.
//
// Server keys and labels: "varnu" and "Varnu" for the community's server, the account id as
// upper-case UUID text and the account's label otherwise. Plain values; any thread.
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

struct MobileEmbyAccount {
    platform::UUID id;
    std::string serverID;
    std::string userID;
    std::string address;
    std::string label;

    bool operator==(const MobileEmbyAccount&) const = default;

    platform::JSON toJSON() const;
    // None when a key is missing or not a text, or "id" is no UUID text.
    static std::optional<MobileEmbyAccount> fromJSON(const platform::JSON& object);
};

// "varnu" without an account, else the account id as upper-case UUID text.
std::string mobileEmbyServerKey(const std::optional<MobileEmbyAccount>& account);
// "Varnu" without an account, else the account's label.
std::string mobileEmbyServerLabel(const std::optional<MobileEmbyAccount>& account);
// Both without an account, or both with accounts of equal ids (server ids and addresses play no
// part: two accounts on one server are two servers).
bool isSameMobileEmbyServer(const std::optional<MobileEmbyAccount>& a, const std::optional<MobileEmbyAccount>& b);

struct MobileEmbySource {
    std::optional<MobileEmbyAccount> account;
    EmbyMediaItem item;

    bool operator==(const MobileEmbySource&) const = default;

    // The server key, "/" and the item id.
    std::string id() const { return mobileEmbyServerKey(account) + "/" + item.id; }
};

}  // namespace varnu
