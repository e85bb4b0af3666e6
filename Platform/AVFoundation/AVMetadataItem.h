#pragma once
// One metadata item (an item's external metadata, the NAME of an HLS rendition): an identifier and
// a value. A plain value.
#include <optional>
#include <string>
#include <vector>

#include "Platform/Media/MediaValue.h"

namespace platform {

// The identifier under which a rendition's NAME attribute appears among an option's common metadata.
inline constexpr const char* AVMetadataIdentifierHLSName = "m3u8/NAME";
inline constexpr const char* AVMetadataCommonIdentifierTitle = "common/title";
inline constexpr const char* AVMetadataCommonIdentifierArtwork = "common/artwork";
inline constexpr const char* AVMetadataIdentifierDescription = "common/description";

struct AVMetadataItem {
    std::string identifier;
    std::optional<MediaValue> value;
    std::optional<std::string> extendedLanguageTag;

    std::optional<std::string> stringValue() const {
        if (value && value->asString()) return *value->asString();
        return std::nullopt;
    }
    bool operator==(const AVMetadataItem&) const = default;
};

using AVMetadataItems = std::vector<AVMetadataItem>;

}  // namespace platform
