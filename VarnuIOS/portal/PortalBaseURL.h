#pragma once
// portalBaseURL: the portal's base URL, a deployment setting. The build-time default is an https
// origin (CMake cache variable VARNU_PORTAL_DEFAULT_BASE_URL); the environment variable
// VARNU_PORTAL_BASE_URL overrides it for tests and local runs. Read once, on first use; any thread.
#include <optional>
#include <string_view>

#include "Platform/Foundation/URL.h"

namespace varnu {

// The process-wide portal base URL (made once on first use).
const platform::URL& portalBaseURL();

// `text` as a portal base URL: an origin (scheme and host, optional port, no user, query or
// fragment, a path of at most "/") whose scheme is "https", or "http" only for a loopback host
// (127.0.0.1, ::1, localhost). None for anything else, so a stray setting can never send the
// session in the clear to another machine.
std::optional<platform::URL> portalBaseURLFromSetting(std::string_view text);

}  // namespace varnu
