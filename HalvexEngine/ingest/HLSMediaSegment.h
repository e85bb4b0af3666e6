#pragma once
// One segment of a parsed HLS media playlist. A plain value record (copied, never shared).
#include <optional>
#include <string>

#include "HalvexEngine/ingest/HLSSegmentCrypt.h"
#include "Platform/Foundation/Date.h"

namespace halvex {

struct HLSMediaSegment {
    std::string uri;                       // the URI line as written
    double duration = 0;                   // seconds: EXTINF, else the target duration then known, else 0
    bool discontinuityBefore = false;      // an EXT-X-DISCONTINUITY stands before it
    std::optional<HLSSegmentCrypt> crypt;  // an AES-128 key with a URI is in force
    std::optional<platform::Date> programDateTime;  // wall-clock time of its start

    bool operator==(const HLSMediaSegment&) const = default;
};

}  // namespace halvex
