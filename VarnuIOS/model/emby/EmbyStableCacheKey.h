#pragma once
// The stable key of an Emby media or image URL: SHA-256 (lowercase hex) of the URL without its
// "api_key", "PlaySessionId" and "DeviceId" query items, so the same stream or picture asked for
// with another token or session has the same key. The stream cache keys its streams by it and the
// poster cache its images. Pure; never fails; any thread.
#include <string>
#include <string_view>

namespace platform {
class URL;
}

namespace varnu {

std::string embyStableCacheKey(const platform::URL& url);
// A text that is no URL: the digest of the text before its first "?".
std::string embyStableCacheKey(std::string_view urlText);

}  // namespace varnu
