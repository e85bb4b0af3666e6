#pragma once
// EmbySession: one signed-in Emby account on one server: the server's base address as the client
// normalised it at sign-in, the access token, the user's id and name, and the device id sent with
// every request of the session. Equal when all five texts are equal. Stored (keychain, backups)
// as a JSON object with the five field names as keys, all required. A plain value; any thread.
#include <optional>
#include <string>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct EmbySession {
    std::string serverURL;
    std::string accessToken;
    std::string userID;
    std::string userName;
    std::string deviceID;

    bool operator==(const EmbySession&) const = default;

    platform::JSON toJSON() const;
    // None when a key is missing, null or not a text.
    static std::optional<EmbySession> fromJSON(const platform::JSON& object);
};

}  // namespace varnu
