#include "Platform/UI/private/FrameAddress.h"

#include <algorithm>

namespace platform::ui {

std::optional<URL> embeddableAddress(std::string_view text) {
    auto url = URL::parse(text);
    if (!url) return std::nullopt;
    const auto origin = url->origin();
    if (!origin || (origin->scheme != "http" && origin->scheme != "https")) return std::nullopt;
    // A user part, or a host whose escapes stand for anything but a plain name, is no address to
    // embed: what the browser would load is not what the text seems to name.
    if (url->user()) return std::nullopt;
    const bool plain = std::all_of(origin->host.begin(), origin->host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
    });
    if (!plain) return std::nullopt;
    return url;
}

}  // namespace platform::ui
