#pragma once
// EmbySession: one signed-in Emby account on one server: the server's base address as normalised at
// sign-in, the access token, the user's id and name, and the device id sent with every request.
// Equal when all five texts are equal. A plain value; any thread.
//
// The catalog reads `serverURL`, `userID` and `accessToken` and never writes a session. This
// header holds the record as the Emby client's records define it; the Emby client's area takes it
// over (with its stored form) when it lands, and the catalog then includes it from there.
#include <string>

namespace varnu {

struct EmbySession {
    std::string serverURL;
    std::string accessToken;
    std::string userID;
    std::string userName;
    std::string deviceID;

    bool operator==(const EmbySession&) const = default;
};

}  // namespace varnu
