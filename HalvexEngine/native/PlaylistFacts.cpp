/*
 * Reduces playlist text to a few facts: a master gives its first variant's URI, a media playlist
 * its end-list flag and summed segment durations, and a parse failure leaves as a
 * std::runtime_error with the same message.
 */
#include "HalvexEngine/native/private/PlaylistFacts.h"

#include <stdexcept>

#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/ingest/HLSPlaylist.h"

namespace halvex::detail {

PlaylistFacts playlistFacts(const std::string& text) {
    PlaylistFacts facts;
    try {
        const auto playlist = HLSPlaylist::parse(text);
        if (const auto* master = playlist.master()) {
            facts.isMaster = true;
            if (!master->variants.empty()) facts.firstVariantURI = master->variants.front().uri;
        } else if (const auto* media = playlist.media()) {
            facts.hasEndList = media->hasEndList;
            for (const auto& segment : media->segments) facts.duration += segment.duration;
        }
    } catch (const HLSIngestError& error) {
        throw std::runtime_error(error.message());
    }
    return facts;
}

}  // namespace halvex::detail
