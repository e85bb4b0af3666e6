#pragma once
// A WebVTT subtitle rendition of a live master playlist, as the live ingest reader reports it to
// the facade (which offers it as a subtitle track). A plain value record.
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"

namespace halvex {

struct LiveSubtitleRenditionInfo {
    std::string name;                     // NAME
    std::optional<std::string> language;  // LANGUAGE; absent when the playlist gives none
    bool isDefault = false;               // DEFAULT=YES
    bool isForced = false;                // FORCED=YES
    platform::URL playlistURL;            // the rendition's media playlist, resolved against the master's URL

    bool operator==(const LiveSubtitleRenditionInfo&) const = default;
};

}  // namespace halvex
