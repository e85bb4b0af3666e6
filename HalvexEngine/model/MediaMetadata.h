#pragma once
// The container's title metadata for now-playing information. Plain value; equality over all fields.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

struct MediaMetadata {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::vector<std::uint8_t>> artworkData;

    bool operator==(const MediaMetadata&) const = default;

    // A title, artist or album; artwork alone does not count.
    bool hasDisplayMetadata() const { return title || artist || album; }

    // From raw container tags: each text trimmed of white space and line breaks, empty counting as
    // absent; the artist falls back to the album artist; artwork passes through.
    static MediaMetadata from(const std::optional<std::string>& title, const std::optional<std::string>& artist,
                              const std::optional<std::string>& album, const std::optional<std::string>& albumArtist,
                              std::optional<std::vector<std::uint8_t>> artworkData);
};

}  // namespace halvex
