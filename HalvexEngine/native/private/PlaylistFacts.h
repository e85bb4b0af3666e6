#pragma once
// What the subtitle proxy needs to know of a fetched playlist, read by the ingest's parser in a
// translation unit of its own (the parser's records and the loopback server's share a name).
#include <optional>
#include <string>

namespace halvex::detail {

struct PlaylistFacts {
    bool isMaster = false;
    std::optional<std::string> firstVariantURI;  // masters
    bool hasEndList = false;                     // media playlists
    double duration = 0;                         // media playlists: the sum of the segment durations
};

// Throws std::runtime_error with the parser's reason when the text is no usable playlist.
PlaylistFacts playlistFacts(const std::string& text);

}  // namespace halvex::detail
