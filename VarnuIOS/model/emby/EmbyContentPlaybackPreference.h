#pragma once
// EmbyContentPlaybackPreference: the choices made for one item (audio track, subtitle track or
// none, playback rate, picture gravity), stored per item under "varnu.emby.content-preference." +
// the item id as a data value holding a JSON object with the five field names as keys. Reading
// takes a missing or null key as its default; a key of another JSON type makes the record
// unreadable (the store then uses the default record). A plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Data.h"

namespace varnu {

struct EmbyContentPlaybackPreference {
    std::int64_t audioStreamIndex = -1;
    std::int64_t subtitleStreamIndex = -1;
    bool subtitleSelectionStored = false;
    float playbackRate = 1.0f;
    std::string videoGravity = "aspect";  // "aspect", "fill" or "stretch"

    bool operator==(const EmbyContentPlaybackPreference&) const = default;

    static std::string defaultsKey(std::string_view itemID);  // "varnu.emby.content-preference.<id>"

    platform::Data encoded() const;
    static std::optional<EmbyContentPlaybackPreference> decode(const platform::Data& data);
};

}  // namespace varnu
