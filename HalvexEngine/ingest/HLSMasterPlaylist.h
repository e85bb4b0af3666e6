#pragma once
// A parsed HLS master playlist: its variants and the renditions that carry their own URI.
// A plain value record.
#include <set>
#include <string>
#include <vector>

#include "HalvexEngine/ingest/HLSAudioRendition.h"
#include "HalvexEngine/ingest/HLSSubtitleRendition.h"
#include "HalvexEngine/ingest/HLSVariant.h"

namespace halvex {

struct HLSMasterPlaylist {
    std::vector<HLSVariant> variants;              // playlist order; never empty after a parse
    std::set<std::string> demuxedAudioGroupIDs;    // GROUP-ID of every audio rendition with a URI
    std::vector<HLSAudioRendition> audioRenditions;
    std::vector<HLSSubtitleRendition> subtitleRenditions;

    bool operator==(const HLSMasterPlaylist&) const = default;
};

}  // namespace halvex
