#pragma once
// The portal calls of the avatar store, made through the portal client's request routine (all four
// switches on) and raw avatar transfers. Each resumes on its caller's executor and throws what the
// routine throws (PortalError invalidResponse when no URL can be formed).
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "VarnuIOS/avatars/AvatarChoice.h"
#include "VarnuIOS/avatars/CloudAvatar.h"

namespace varnu {

class PortalClient;

// GET "/api/portal/avatar/state": the reply's "avatar" object.
platform::Task<CloudAvatar> fetchAvatarState(PortalClient& client);
// GET "/api/portal/avatar/library": the qualifying entries of "avatars", in the portal's order.
platform::Task<std::vector<AvatarChoice>> fetchAvatarLibrary(PortalClient& client);
// POST "/api/portal/avatar/select" {"avatarId","ownerAccountId","expectedRevision","requestId",
// "requestKey"} (request id and key one upper-case UUID, so a repeat is safe): the new state.
platform::Task<CloudAvatar> postAvatarSelection(PortalClient& client, std::string avatarID, std::int64_t expectedRevision,
                                                std::int64_t owner);
// Refreshes the session first when the client holds no CSRF token, uploads the PNG with a fresh
// idempotency key and reads the new state.
platform::Task<CloudAvatar> uploadAvatarPicture(PortalClient& client, platform::Data png, std::int64_t expectedRevision,
                                                std::int64_t owner);

}  // namespace varnu
