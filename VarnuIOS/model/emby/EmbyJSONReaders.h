#pragma once
// The tolerant readers of Emby answers that the portal's readers do not already give
// (jsonString, jsonInt64 and jsonBool live in VarnuIOS/model/portal/PortalJSONReaders.h). Pure;
// never fail; any thread.
#include "Platform/Foundation/JSON.h"

namespace varnu {

// A finite JSON number; a text "a/b" (b not 0) as the quotient, else the text as a decimal number,
// kept only when finite and above 0; 0 for anything else (and for no value).
double jsonDouble(const platform::JSON* value);

}  // namespace varnu
