#pragma once
// A parsed HLS media playlist: target duration, media sequence, segments and the flags the ingest
// readers decide on. A plain value record. The sequence number of segments[i] is mediaSequence + i;
// mediaSequence + segments.size() is the end sequence.
#include <cstdint>
#include <vector>

#include "HalvexEngine/ingest/HLSMediaSegment.h"

namespace halvex {

struct HLSMediaPlaylist {
    double targetDuration = 0;
    std::int64_t mediaSequence = 0;
    std::vector<HLSMediaSegment> segments;  // never empty after a parse
    bool hasEndList = false;
    bool isEncrypted = false;               // a key line whose METHOD is not NONE
    bool hasUnsupportedEncryption = false;  // a method other than NONE/AES-128, or AES-128 without URI
    bool hasMap = false;                    // an EXT-X-MAP line (attributes not read)

    // mediaSequence + number of segments, saturating instead of overflowing.
    std::int64_t endSequence() const;

    bool operator==(const HLSMediaPlaylist&) const = default;
};

}  // namespace halvex
