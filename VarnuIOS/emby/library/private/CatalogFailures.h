#pragma once
// How the catalog sync flow reads a failure: a refusal by the portal (its 401 or 403), a refusal by
// the member's own Emby server (an authorization failure), or the portal's HTTP status. One set of
// predicates for the summary, the bootstrap, the work details and the directory installation.
// Private to the model; pure; any thread.
#include <exception>
#include <optional>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"

namespace varnu::catalog_failures {

// The status of an HTTP answer of the portal; none for any other failure.
std::optional<int> portalStatus(const std::exception_ptr& error);
// The portal answered 401 or 403.
bool isPortalRefusal(const std::exception_ptr& error);
// The member's Emby server refused the session (an authorization failure).
bool isEmbyRefusal(const std::exception_ptr& error);
// Either of the two: the catalog is withdrawn for the member.
bool isCatalogRefusal(const std::exception_ptr& error);

// The value of a shared run (a summary refresh, a bootstrap) for one more awaiter: false when it
// failed.
platform::Task<bool> valueOrFalse(platform::TaskHandle<bool> run);

}  // namespace varnu::catalog_failures
