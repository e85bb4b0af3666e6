// The avatar records' readers, the picture check and the portal calls of the avatar store.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstring>

#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/settings/avatars/AvatarChoice.h"
#include "VarnuIOS/settings/avatars/AvatarPicture.h"
#include "VarnuIOS/settings/avatars/AvatarPortalCalls.h"
#include "VarnuIOS/settings/avatars/CloudAvatar.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

// Gives a shared null value when the object is no object or lacks the key, so callers can test the
// type at once. Otherwise the reference points into the object, which must outlive it.
const JSON& member(const JSON& object, const char* key) {
    static const JSON none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Fractions are cut toward zero, so 7.9 reads as 7; a text, a boolean or null gives the fallback.
std::int64_t numberOr(const JSON& value, std::int64_t fallback) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return static_cast<std::int64_t>(value.get<double>());
    return fallback;
}

// Checks no bounds: the caller must already know that four bytes exist from the offset on. Bytes
// 00 00 02 00 give 512.
std::uint32_t bigEndian32(const platform::Data& d, std::size_t at) {
    return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) | (std::uint32_t(d[at + 2]) << 8) | d[at + 3];
}

}  // namespace

// Lenient reader: a missing or mistyped field keeps its default, so an answer without an avatar
// object still yields a record, with account 0 and revision 0.
CloudAvatar CloudAvatar::fromPortal(const JSON& avatar) {
    CloudAvatar out;
    out.accountID = numberOr(member(avatar, "accountId"), 0);
    if (const JSON& s = member(avatar, "source"); s.is_string()) out.source = s.get<std::string>();
    if (const JSON& a = member(avatar, "avatarId"); a.is_string()) out.avatarID = a.get<std::string>();
    out.revision = numberOr(member(avatar, "revision"), 0);
    return out;
}

// Strict counterpart of fromPortal: one missing or mistyped field rejects the whole record. The
// keys end in "ID" here, while the portal writes "Id".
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

// Must write the same four keys that fromStateFile requires, or a saved record no longer loads.
JSON CloudAvatar::stateFileJSON() const {
    return JSON{{"accountID", accountID}, {"source", source}, {"avatarID", avatarID}, {"revision", revision}};
}

// Accepts an entry only if its id is the fixed prefix plus a number from 1 to 32 and its picture
// lies on the portal's own host and port over https.
std::optional<AvatarChoice> AvatarChoice::fromJSON(const JSON& object, const platform::URL& baseURL) {
    const JSON& id = member(object, "id");
    const JSON& url = member(object, "url");
    if (!id.is_string() || !url.is_string()) return std::nullopt;
    const std::string text = id.get<std::string>();
    constexpr std::string_view prefix = "v1-bottts-";
    if (text.rfind(prefix, 0) != 0) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(prefix.size());
    int number = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // The whole rest must be digits: "7x" stops early and fails, as do an empty rest and "33". A
    // leading zero passes, and the id is kept as received.
    if (error != std::errc() || end != rest.data() + rest.size() || rest.empty() || number < 1 || number > 32) return std::nullopt;
    // Resolving against the base URL lets the portal send a relative path; the origin check below
    // therefore runs on the resolved address.
    auto resolved = platform::URL::parse(url.get<std::string>(), baseURL);
    if (!resolved) return std::nullopt;
    if (resolved->scheme() != std::optional<std::string>("https") || resolved->host() != baseURL.host() ||
        resolved->port() != baseURL.port()) {
        return std::nullopt;
    }
    return AvatarChoice{text, *resolved};
}

std::shared_ptr<const platform::ui::Bitmap> decodeAvatarPicture(const platform::Data& d) {
    auto bitmap = std::make_shared<platform::ui::Bitmap>();
    static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The 24-byte minimum covers the height field at offsets 20 to 23, so both size reads stay
    // inside the data.
    if (d.size() >= 24 && std::memcmp(d.data(), png, 8) == 0 && std::memcmp(d.data() + 12, "IHDR", 4) == 0) {
        bitmap->mimeType = "image/png";
        bitmap->pixelWidth = static_cast<int>(bigEndian32(d, 16));
        bitmap->pixelHeight = static_cast<int>(bigEndian32(d, 20));
    } else if (d.size() >= 10 && (std::memcmp(d.data(), "GIF87a", 6) == 0 || std::memcmp(d.data(), "GIF89a", 6) == 0)) {
        bitmap->mimeType = "image/gif";
        // GIF sizes are little-endian: bytes 2C 01 give 44 + 256 = 300.
        bitmap->pixelWidth = d[6] | (d[7] << 8);
        bitmap->pixelHeight = d[8] | (d[9] << 8);
    } else if (d.size() >= 30 && std::memcmp(d.data(), "RIFF", 4) == 0 && std::memcmp(d.data() + 8, "WEBP", 4) == 0) {
        bitmap->mimeType = "image/webp";
        bitmap->pixelWidth = 1;
        bitmap->pixelHeight = 1;
    } else if (d.size() >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
        // Walk the JPEG segments to the first start-of-frame marker, which carries the size.
        std::size_t i = 2;
        // Keeps the furthest read of a step, the byte at i + 8, inside the data.
        while (i + 9 < d.size()) {
            if (d[i] != 0xFF) return nullptr;
            std::uint8_t marker = d[i + 1];
            std::size_t length = (std::size_t(d[i + 2]) << 8) | d[i + 3];
            // C4, C8 and CC lie in the start-of-frame range but are no frame headers, so they are
            // skipped like other segments.
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                bitmap->mimeType = "image/jpeg";
                // After marker, length and a precision byte, the height comes before the width.
                bitmap->pixelHeight = (d[i + 5] << 8) | d[i + 6];
                bitmap->pixelWidth = (d[i + 7] << 8) | d[i + 8];
                break;
            }
            if (length < 2) return nullptr;
            // The length counts its own two bytes but not the marker's two: at offset 2, a length
            // of 16 leads to offset 20.
            i += 2 + length;
        }
    }
    // Also catches a JPEG that ended before a frame header, and a PNG side too large for int,
    // which turned negative in the cast.
    if (bitmap->mimeType.empty() || bitmap->pixelWidth <= 0 || bitmap->pixelHeight <= 0) return nullptr;
    bitmap->bytes.assign(d.begin(), d.end());
    return bitmap;
}

// The task keeps a reference to the client, which must outlive it; this holds for the calls below
// too.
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
    if (list.is_array()) {
        for (const JSON& entry : list) {
            // A rejected entry is dropped without failing the rest; the others keep the portal's
            // order. An answer without a list gives an empty library.
            if (auto choice = AvatarChoice::fromJSON(entry, client.baseURL())) choices.push_back(std::move(*choice));
        }
    }
    co_return choices;
}

Task<CloudAvatar> postAvatarSelection(PortalClient& client, std::string avatarID, std::int64_t expectedRevision, std::int64_t owner) {
    platform::URL url = client.endpoint("/api/portal/avatar/select");
    // One fresh identifier fills both request fields below. A repeated call makes a new one, so
    // the portal sees a separate request.
    const std::string requestID = platform::UUID().uuidString();
    JSON body = {{"avatarId", avatarID},
                 {"ownerAccountId", owner},
                 {"expectedRevision", expectedRevision},
                 {"requestId", requestID},
                 {"requestKey", requestID}};
    JSON reply = co_await client.request(url, "POST", std::move(body));
    co_return CloudAvatar::fromPortal(member(reply, "avatar"));
}

// The bytes are declared as image/png whatever they hold, so the caller must pass PNG data.
Task<CloudAvatar> uploadAvatarPicture(PortalClient& client, platform::Data png, std::int64_t expectedRevision, std::int64_t owner) {
    std::string token = co_await client.csrfToken();
    // The token is only tested for being empty; the session is then refreshed before the upload
    // starts.
    if (token.empty()) co_await client.refreshSession();
    const std::string idempotencyKey = platform::UUID().uuidString();
    co_await client.uploadAvatar(std::move(png), "image/png", expectedRevision, owner, idempotencyKey, true);
    // The resulting record comes from a second request, so that request can fail after the upload
    // has gone through.
    co_return co_await fetchAvatarState(client);
}

}  // namespace varnu
