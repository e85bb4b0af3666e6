// The avatar records' readers and the portal calls of the avatar store.
#include <nlohmann/json.hpp>

#include <charconv>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/avatars/AvatarChoice.h"
#include "VarnuIOS/avatars/AvatarPortalCalls.h"
#include "VarnuIOS/avatars/CloudAvatar.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

// Returns a reference into `object`, or to one shared null when `object` is no JSON object or
// lacks the key, so reading from a missing parent gives null too. The reference lives only as long
// as `object`: callers keep the reply in a named local.
const JSON& member(const JSON& object, const char* key) {
    static const JSON none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// A JSON number as a whole number (a fraction cut towards zero); one past the 64-bit range is as
// absent as a value of another type.
std::int64_t numberOr(const JSON& value, std::int64_t fallback) {
    if (!value.is_number()) return fallback;
    return platform::readJSONInt64(value).value_or(fallback);
}

}  // namespace

// Lenient where fromStateFile is strict: a field missing or of the wrong type keeps its fallback.
// A reply without an avatar object thus becomes account 0, which AvatarStore drops, since it asks
// only for accounts from 1 up.
CloudAvatar CloudAvatar::fromPortal(const JSON& avatar) {
    CloudAvatar out;
    out.accountID = numberOr(member(avatar, "accountId"), 0);
    if (const JSON& s = member(avatar, "source"); s.is_string()) out.source = s.get<std::string>();
    if (const JSON& a = member(avatar, "avatarId"); a.is_string()) out.avatarID = a.get<std::string>();
    out.revision = numberOr(member(avatar, "revision"), 0);
    return out;
}

// One field missing or of the wrong type and there is no record. The keys are stateFileJSON's
// spelling ("accountID", "avatarID"), not the portal's ("accountId", "avatarId"); change reader
// and writer together, or stored files stop loading.
std::optional<CloudAvatar> CloudAvatar::fromStateFile(const JSON& object) {
    const JSON& account = member(object, "accountID");
    const JSON& source = member(object, "source");
    const JSON& avatarID = member(object, "avatarID");
    const JSON& revision = member(object, "revision");
    if (!account.is_number() || !source.is_string() || !avatarID.is_string() || !revision.is_number()) return std::nullopt;
    CloudAvatar out;
    out.accountID = numberOr(account, 0);
    out.source = source.get<std::string>();
    out.avatarID = avatarID.get<std::string>();
    out.revision = numberOr(revision, 0);
    return out;
}

JSON CloudAvatar::stateFileJSON() const {
    return JSON{{"accountID", accountID}, {"source", source}, {"avatarID", avatarID}, {"revision", revision}};
}

std::optional<AvatarChoice> AvatarChoice::fromJSON(const JSON& object, const platform::URL& baseURL) {
    const JSON& id = member(object, "id");
    const JSON& url = member(object, "url");
    if (!id.is_string() || !url.is_string()) return std::nullopt;
    const std::string text = id.get<std::string>();
    constexpr std::string_view prefix = "v1-bottts-";
    if (text.rfind(prefix, 0) != 0) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(prefix.size());
    int number = 0;
    // from_chars stops at the first character that is no digit, so the end must be reached:
    // "v1-bottts-12" gives 12, while a rest of "12x", an empty rest and 33 are refused.
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error != std::errc() || end != rest.data() + rest.size() || rest.empty() || number < 1 || number > 32) return std::nullopt;
    auto resolved = platform::URL::parse(url.get<std::string>(), baseURL);
    if (!resolved) return std::nullopt;
    // Compared on the resolved address, so an absolute one naming another host is caught too.
    // Https is required whatever scheme baseURL has.
    if (resolved->scheme() != std::optional<std::string>("https") || resolved->host() != baseURL.host() ||
        resolved->port() != baseURL.port()) {
        return std::nullopt;
    }
    return AvatarChoice{text, *resolved};
}

// The client is held by reference across the await, so the caller must keep it alive until the
// task ends; AvatarStore does so with the shared_ptr in its own coroutine.
Task<CloudAvatar> fetchAvatarState(PortalClient& client) {
    platform::URL url = client.endpoint("/api/portal/avatar/state");
    JSON reply = co_await client.request(url, "GET", std::nullopt);
    co_return CloudAvatar::fromPortal(member(reply, "avatar"));
}

Task<std::vector<AvatarChoice>> fetchAvatarLibrary(PortalClient& client) {
    platform::URL url = client.endpoint("/api/portal/avatar/library");
    JSON reply = co_await client.request(url, "GET", std::nullopt);
    std::vector<AvatarChoice> choices;
    const JSON& list = member(reply, "avatars");
    // A reply without the array gives an empty list, not an error, and an entry that does not
    // qualify drops out without costing the others.
    if (list.is_array()) {
        for (const JSON& entry : list) {
            if (auto choice = AvatarChoice::fromJSON(entry, client.baseURL())) choices.push_back(std::move(*choice));
        }
    }
    co_return choices;
}

Task<CloudAvatar> postAvatarSelection(PortalClient& client, std::string avatarID, std::int64_t expectedRevision, std::int64_t owner) {
    platform::URL url = client.endpoint("/api/portal/avatar/select");
    const std::string requestID = platform::UUID().uuidString();
    JSON body = {{"avatarId", avatarID},
                 {"ownerAccountId", owner},
                 {"expectedRevision", expectedRevision},
                 {"requestId", requestID},
                 {"requestKey", requestID}};
    JSON reply = co_await client.request(url, "POST", std::move(body));
    co_return CloudAvatar::fromPortal(member(reply, "avatar"));
}

Task<CloudAvatar> uploadAvatarPicture(PortalClient& client, platform::Data png, std::int64_t expectedRevision, std::int64_t owner) {
    std::string token = co_await client.csrfToken();
    // The token is read only to see whether a refresh is due; it is not passed on.
    if (token.empty()) co_await client.refreshSession();
    const std::string idempotencyKey = platform::UUID().uuidString();
    co_await client.uploadAvatar(std::move(png), "image/png", expectedRevision, owner, idempotencyKey, true);
    // The upload's own result is not used: the new revision comes from this second request, which
    // therefore has to follow the upload.
    co_return co_await fetchAvatarState(client);
}

}  // namespace varnu
