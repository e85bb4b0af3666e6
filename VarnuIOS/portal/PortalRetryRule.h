#pragma once
// The rule that decides whether a portal request may be sent a second time after a transport
// failure: a GET always may; anything else only when its JSON body carries a "requestKey" (the
// key lets the portal recognise the second copy of a mutation). Pure; any thread.
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu {

// True when `method` upper-cased is "GET", or `body` is a non-empty JSON object with the
// top-level key "requestKey" (any value). False for a null body, an empty one, a non-object, or a
// key nested deeper.
bool isRetryablePortalRequest(std::string_view method, const platform::JSON* body);

}  // namespace varnu
