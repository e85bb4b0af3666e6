#pragma once
// The engine's key of an origin for its request books: scheme as written ("http" when the URL has
// none), "://", host as written, ":", and the explicit port, or "-" when the URL names none. No
// case folding and no default ports: "https://h:443" and "https://h" are two keys. Nothing for a
// URL without a host. Pure; any thread.
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"

namespace halvex {

std::optional<std::string> originKey(const platform::URL& url);
inline std::optional<std::string> originKey(const std::optional<platform::URL>& url) {
    return url ? originKey(*url) : std::nullopt;
}

}  // namespace halvex
