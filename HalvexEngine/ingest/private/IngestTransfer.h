#pragma once
// The transfers every HLS ingest reader makes, in one place: the URL sessions they use, the GET
// request of one playlist, segment or key (the load's headers only to the load's own origin), whose
// body is read with a ceiling (BoundedFetch.h), the resolution of a URI against the URL its
// playlist was served from, and the playlist check shared by the VOD reader and the carriage probe.
// Private to the ingest readers; any thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The fetch with a ceiling, and with it the platform's task, URL and request names.
#include "HalvexEngine/ingest/BoundedFetch.h"
#include "HalvexEngine/ingest/HLSFetchedPlaylist.h"
#include "HalvexEngine/io/CredentialHeaders.h"

namespace halvex::ingest {

// An ephemeral session with the engine's trust hook, no cookies and the given time-outs (seconds
// between bytes, seconds for a whole transfer; 0: none).
std::shared_ptr<platform::URLSession> makeSession(double requestTimeout, double resourceTimeout,
                                                  bool reloadIgnoringCaches);

// A GET of `url` with a 60 s time-out and the protocol's cache policy, carrying `loadHeaders` when
// `url` is on the origin of `credentialOrigin` (the URL the load was made with) and none otherwise.
platform::URLRequest makeRequest(const platform::URL& url, const HTTPHeaderMap& loadHeaders,
                                 const platform::URL& credentialOrigin);

// `uri` resolved against `base` and made absolute: nothing when it does not resolve, or resolves to
// a URL without scheme or host.
std::optional<platform::URL> resolve(std::string_view uri, const platform::URL& base);

// The largest playlist text a reader takes (2 MiB).
inline constexpr std::size_t playlistCeiling = 2 * 1024 * 1024;

// The playlist fetch of the VOD reader and the carriage probe: a status outside 200...299 is
// playlistUnreachable with it; a body over 2 MiB or not UTF-8 is playlistInvalid "playlist is not
// bounded UTF-8"; the parser's errors pass through. Gives the playlist and the URL that served it.
platform::Task<HLSFetchedPlaylist> fetchBoundedPlaylist(platform::URLSession& session, const platform::URL& url,
                                                        const HTTPHeaderMap& loadHeaders,
                                                        const platform::URL& credentialOrigin);

}  // namespace halvex::ingest
