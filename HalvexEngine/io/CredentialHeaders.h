#pragma once
// Which load headers may travel where. The headers of a load (the Emby token and authorization
// among them) go only to the origin of the load: scheme, host (any letter case) and port (the
// scheme's default when none is written). A request to, or a redirect towards, another origin
// carries none of them, whatever their names; the six credential names are also struck from any
// request that leaves the origin. Header names or values that could break a request head (CR, LF,
// NUL, a name that is no HTTP token) never reach a request. Pure functions; any thread.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace platform {
class URLRequest;
}

namespace halvex {

using HTTPHeaderMap = std::map<std::string, std::string>;

// "authorization", "proxy-authorization", "cookie", "x-emby-token", "x-emby-authorization",
// "x-mediabrowser-token".
const std::set<std::string>& credentialHeaderNames();
// True when the name, lower-cased, is not one of the credential names.
bool isForwardableHeader(std::string_view name);

// True when headers of a load from `origin` may be sent to `candidate`: both present with a scheme
// and a host, the same scheme and host ignoring case, and the same effective port.
bool sameOriginForCredentials(const std::optional<platform::URL>& origin,
                              const std::optional<platform::URL>& candidate);

// The load's headers for a request to `target`: all of them on the load's own origin, none elsewhere.
HTTPHeaderMap loadHeadersForTarget(const HTTPHeaderMap& loadHeaders, const platform::URL& loadURL,
                                   const platform::URL& target);

// The request to follow a redirect: a copy of `proposed` with `range` (when given) set; towards
// another origin than `from` every credential field and every load header is removed; within the
// origin the load headers are set again (each replacing a field of the same name).
platform::URLRequest redirectedRequest(const platform::URLRequest& proposed, const platform::URL& from,
                                       const std::optional<std::string>& range, const HTTPHeaderMap& loadHeaders);

// True when the pair can go into a request head as it stands.
bool isSafeHeaderField(std::string_view name, std::string_view value);
// The map without unsafe entries; the names of those left out go to `refusedNames` when given.
HTTPHeaderMap safeHeaderMap(const HTTPHeaderMap& headers, std::vector<std::string>* refusedNames = nullptr);
// Sets every safe entry on the request, replacing a field of the same name.
void applyHeaderMap(platform::URLRequest& request, const HTTPHeaderMap& headers);

}  // namespace halvex
