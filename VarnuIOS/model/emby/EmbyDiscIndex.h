#pragma once
// EmbyDiscIndex and EmbyDiscTrack: the index of one Blu-ray or DVD title chosen for playback (its
// playlist, running time, chapters, angles, tracks and an optional transport-stream address) as
// it travels with a playback source, and the one rule that says whether a path, container list or
// video type names a disc image. Stored as JSON objects keyed by the field names, every key
// required except "streamURL" (missing or null: no address; left out when writing none). Plain
// values; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JSON.h"

namespace varnu {

struct EmbyDiscTrack {
    std::string kind;
    std::int64_t pid = 0;
    std::int64_t streamType = 0;
    std::string codec;
    std::string language;
    std::int64_t channels = 0;
    std::int64_t sampleRate = 0;
    bool isDefault = false;
    bool isForced = false;

    bool operator==(const EmbyDiscTrack&) const = default;

    std::string id() const;  // kind + ":" + pid

    platform::JSON toJSON() const;
    static std::optional<EmbyDiscTrack> fromJSON(const platform::JSON& object);
};

struct EmbyDiscIndex {
    std::int64_t playlist = 0;
    std::int64_t titleIndex = 0;
    std::int64_t durationMilliseconds = 0;
    std::int64_t chapterCount = 0;
    std::int64_t angleCount = 0;
    bool wasCached = false;
    std::optional<std::string> streamURL;  // absolute URL text
    std::int64_t streamBytes = 0;
    std::int64_t trackCatalogVersion = 0;
    std::vector<EmbyDiscTrack> tracks;

    bool operator==(const EmbyDiscIndex&) const = default;

    // True when the path (lower-cased, "\" read as "/") ends with ".iso", contains "/bdmv/" or ends
    // with "/bdmv"; else when the first non-empty comma-separated part of the lower-cased container
    // is "iso", "bluray" or "dvd"; else when the lower-cased video type is "bluray" or "dvd".
    static bool isDiscSource(std::string_view path, std::string_view container, std::string_view videoType);

    platform::JSON toJSON() const;
    static std::optional<EmbyDiscIndex> fromJSON(const platform::JSON& object);
};

}  // namespace varnu
