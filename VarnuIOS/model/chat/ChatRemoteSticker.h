#pragma once
// ChatRemoteSticker: one item of the portal's sticker and GIF catalogue, with the marker it sends
// and the two rules of the picker's recent list. A value record; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct ChatRemoteSticker {
    std::string id;
    std::string type;  // "sticker" or "gif"
    std::string label;
    std::string url;
    std::string attribution;
    std::optional<std::string> hostedUrl;
    std::optional<std::string> sourceUrl;

    // Keys are the field names; the five texts are required (std::invalid_argument otherwise),
    // hostedUrl and sourceUrl may be absent or null.
    static ChatRemoteSticker decoded(const platform::JSON& object);
    platform::JSON encoded() const;

    // "[贴纸:" + id + "]" for a sticker, "[GIF]" LF url for a GIF, only when it reads back as a
    // marker; none otherwise.
    std::optional<std::string> messageText() const;

    // The entry first, then the others of `current` in order, at most 160.
    static std::vector<std::string> recents(const std::string& adding, const std::vector<std::string>& current);
    // How many recent items a row of `width` points shows: whole 80-point steps (at least 1) × 4,
    // never more than `total`.
    static std::size_t recentCount(std::size_t total, double width);

    bool operator==(const ChatRemoteSticker&) const = default;
};

}  // namespace varnu
