#pragma once
// The access token in image addresses. Item, season and cast image addresses carry the session's
// token as "api_key" while they are in memory (so screens can load them as they stand), but the
// token is a secret of the keychain: stored forms (defaults, caches, backups) are written without
// it, and the addresses get it back, only for the session's own origin, when a session's records
// are restored or an image is loaded. Pure functions; any thread.
#include <string>
#include <string_view>

namespace varnu {

struct EmbyMediaItem;
struct EmbyPerson;
struct EmbySeason;
struct EmbySession;

// The address without its "api_key" query items (name compared without regard to case); the other
// query items keep their text and order, and the "?" goes when nothing is left. Text that holds no
// such item comes back unchanged.
std::string strippingAccessToken(std::string_view url);

// The address with "api_key" = the session's token appended, when it is an absolute URL of the
// session's origin (scheme, host, port of `serverURL`) that has no "api_key" item yet; anything
// else (another origin, a relative or unparsable text, an empty text) comes back unchanged.
std::string addingAccessToken(std::string_view url, const EmbySession& session);

// The records with the token stripped from, or added to, every image address they hold (poster,
// backdrop, landscape artwork, cast images, season posters, episodes).
EmbyMediaItem strippingAccessTokens(EmbyMediaItem item);
EmbyMediaItem addingAccessTokens(EmbyMediaItem item, const EmbySession& session);
EmbySeason addingAccessTokens(EmbySeason season, const EmbySession& session);

}  // namespace varnu
