#pragma once
// One font the container carries for styled subtitles. Plain value; equality over all fields.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

struct FontAttachment {
    std::string filename;
    std::string mimeType;
    std::vector<std::uint8_t> data;

    bool operator==(const FontAttachment&) const = default;

    // The font MIME types and file extensions, lower-case, built once.
    static const std::set<std::string, std::less<>>& fontMimeTypes();
    static const std::set<std::string, std::less<>>& fontFileExtensions();

    // The demuxer's rule: a font MIME type (any case), or a font extension (any case) with an empty
    // or "application/octet-stream" MIME type.
    static bool isFont(std::string_view filename, std::string_view mimeType);
};

}  // namespace halvex
