#pragma once
// Private to Platform/UI: which addresses a window embeds in a frame. The renderer draws a frame
// only for such an address and names its origin beside it (the page script takes a frame's
// messages only from that origin); the window host writes them into the page's frame-src.
#include <optional>
#include <string_view>

#include "Platform/Foundation/URL.h"

namespace platform::ui {

// `text` as a URL a frame may show: absolute http or https, a host of letters, digits, dots and
// hyphens (or an IPv6 literal), no user part. Absent otherwise.
std::optional<URL> embeddableAddress(std::string_view text);

}  // namespace platform::ui
