#pragma once
// EmbyContinuePlaybackSelection: what the player is to open: an item and the position (ms) at
// which to start (0: the beginning). Identity: the item's `id`. A plain value.
#include <cstdint>
#include <string>

#include "VarnuIOS/model/emby/EmbyMediaItem.h"

namespace varnu {

struct EmbyContinuePlaybackSelection {
    EmbyMediaItem item;
    std::int64_t positionMilliseconds = 0;

    bool operator==(const EmbyContinuePlaybackSelection&) const = default;
    const std::string& id() const { return item.id; }
};

}  // namespace varnu
