#pragma once
// The credential check of catalog JSON stored on the device (directory work bodies, cached work
// details): no member whose key is a credential ("accesstoken", "api_key", "cookie", ... in any
// letter case) and no http(s) URL text that carries a user, a password or a credential query
// parameter ("api_key", "access_token", "x-emby-token", ...). Pure; any thread.
#include <string>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu {

// Walks `value` (objects, arrays and texts at any depth) and throws CocoaError fileReadCorruptFile
// on the first credential found.
void rejectCredentials(const platform::JSON& value);

// The two tests rejectCredentials applies, for readers that walk JSON text themselves: a member
// key that is a credential, and a text that is an http(s) URL carrying one.
bool isCredentialKey(std::string_view key);
bool isCredentialURLText(std::string_view text);

// `key` lower-cased as the platform lower-cases text (Unicode, so "ACCESSTO\u212AEN" with a Kelvin
// sign lower-cases to "accesstoken" too); plain ASCII takes a fast path.
std::string lowercasedKey(std::string_view key);

}  // namespace varnu
