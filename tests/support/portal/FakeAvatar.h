#pragma once
// The member's avatar on the fake portal: its state ("/api/portal/avatar/state": the account, the
// source — "none", "system" for a library choice, "upload" for a picture of their own — the
// library id and the revision), the library ("/api/portal/avatar/library", what setLibrary gave),
// a library choice ("/api/portal/avatar/select", taken on the current revision, refused with 409
// on another) and the member's own picture ("/api/portal/avatar": a POST keeps it and counts the
// revision up, a GET answers it — or, after a library choice, the chosen avatar's picture when the
// portal serves the library's pictures — or 404 while there is none). Handlers run on the server's
// threads; every call here is thread-safe.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

class FakeAvatar {
public:
    FakeAvatar(FakePortal& portal, std::int64_t accountID);
    // Its handlers read it: it ends the portal's handlers (FakePortal::endHandlers) before it goes.
    ~FakeAvatar();
    FakeAvatar(const FakeAvatar&) = delete;
    FakeAvatar& operator=(const FakeAvatar&) = delete;

    // The library's entries as the portal lists them: [{"id": "v1-bottts-<n>", "url"}, ...].
    void setLibrary(nlohmann::json avatars);
    // The library with pictures of its own: each (id, picture bytes, a PNG) is listed at the
    // address `origin` + "/api/portal/avatar/library/<id>.png" and served there by `server` (the
    // https side of the portal's origin: the app takes library pictures from nowhere else).
    void serveLibrary(FakePortal& server, const std::string& origin,
                      std::vector<std::pair<std::string, std::string>> pictures);
    // The member chose the library's avatar `avatarID` before (on another device, say): the state
    // reads source "system" at the next revision, and the picture download answers its picture
    // once serveLibrary gave one.
    void choose(const std::string& avatarID);

private:
    nlohmann::json stateLocked() const;

    FakePortal& portal_;
    mutable std::mutex mutex_;
    std::int64_t accountID_;
    std::string source_ = "none";
    std::string avatarID_;
    std::int64_t revision_ = 0;
    std::string picture_, pictureType_;
    nlohmann::json library_ = nlohmann::json::array();
    std::map<std::string, std::string> libraryPictures_;  // by id
};

}  // namespace varnu::testing
