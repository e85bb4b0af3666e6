/*
 * Implements the logic of several small media model types: it names video formats, recognises font
 * attachments, tidies title tags, prints pixel format codes and picks audio channel layouts. The
 * private helpers at the top feed two of these: lowercased serves the font check, while
 * trimmedNonEmpty, which relies on spaceLengthAt, serves the metadata. No function keeps state
 * that changes between calls; the font sets are built on first use and then only read.
 */
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/AudioChannelLayout.h"
#include "HalvexEngine/model/FontAttachment.h"
#include "HalvexEngine/model/MediaMetadata.h"
#include "HalvexEngine/model/SoftwareDecodeProbeResult.h"
#include "HalvexEngine/model/VideoFormat.h"

#include <array>
#include <cstdio>

namespace halvex {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// sequences pass through untouched.
std::string lowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// Length of the white-space or line-break character that starts at `i` (0 when there is none):
// ASCII blanks and controls 9-13, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
std::size_t spaceLengthAt(const std::string& s, std::size_t i) {
    // The cast matters where char is signed: a byte such as 0xC2 would otherwise be negative and
    // never equal the constants below.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (b(i) == ' ' || (b(i) >= 9 && b(i) <= 13)) return 1;
    if (i + 1 < s.size() && b(i) == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
    if (i + 2 < s.size()) {
        // Decodes a three-byte UTF-8 sequence: E2 80 89 gives 0x2000 | 0 | 9 = 0x2009, which lies
        // in the 2000-200A range. The value means something only if the lead byte passes the 0xE0
        // test that follows.
        unsigned cp = ((b(i) & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
        if ((b(i) & 0xF0) == 0xE0 &&
            (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
             cp == 0x205F || cp == 0x3000)) {
            return 3;
        }
    }
    return 0;
}

std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string& s = *text;
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t n = spaceLengthAt(s, start);
        if (n == 0) break;
        start += n;
    }
    std::size_t end = s.size();
    // Steps back over continuation bytes so that a character is tested whole. For the bytes 20 41
    // C2 A0, start is 1 and end is 4; k moves from 3 to 2, the two-byte space matches and end
    // becomes 2. The next pass meets 41 and stops, leaving "A".
    while (end > start) {
        // Find the start of the last character and test it.
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        std::size_t n = spaceLengthAt(s, k);
        // The match must reach exactly to end. In 41 20 80 the stray 80 leads k back to the blank,
        // but 1 + 1 is not 3, so nothing is cut.
        if (n == 0 || k + n != end) break;
        end = k;
    }
    if (end <= start) return std::nullopt;
    return s.substr(start, end - start);
}

}  // namespace

std::string_view name(VideoFormat format) {
    // Indexed by the enumerator's value, so the names must keep the order of VideoFormat.
    static constexpr std::array<std::string_view, 5> kNames{"sdr", "hdr10", "hdr10Plus", "dolbyVision", "hlg"};
    return kNames[static_cast<std::size_t>(format)];
}

const std::set<std::string, std::less<>>& FontAttachment::fontMimeTypes() {
    static const std::set<std::string, std::less<>> types{
        "font/ttf", "font/otf", "font/sfnt", "font/collection", "application/x-truetype-font",
        "application/vnd.ms-opentype", "application/font-sfnt", "application/x-font-ttf", "application/x-font-otf"};
    return types;
}

const std::set<std::string, std::less<>>& FontAttachment::fontFileExtensions() {
    static const std::set<std::string, std::less<>> extensions{"ttf", "otf", "ttc"};
    return extensions;
}

bool FontAttachment::isFont(std::string_view filename, std::string_view mimeType) {
    const std::string mime = lowercased(mimeType);
    // A listed MIME type is enough, whatever the file name. The extension counts only when the
    // type is empty or generic: "A.TTF" with "application/octet-stream" is a font, with
    // "image/png" it is not.
    if (fontMimeTypes().count(mime)) return true;
    auto dot = filename.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string extension = lowercased(filename.substr(dot + 1));
    return fontFileExtensions().count(extension) && (mime.empty() || mime == "application/octet-stream");
}

MediaMetadata MediaMetadata::from(const std::optional<std::string>& title, const std::optional<std::string>& artist,
                                  const std::optional<std::string>& album,
                                  const std::optional<std::string>& albumArtist,
                                  std::optional<std::vector<std::uint8_t>> artworkData) {
    MediaMetadata out;
    out.title = trimmedNonEmpty(title);
    out.artist = trimmedNonEmpty(artist);
    // Runs after trimming, so an artist of blanks alone also gives way to the album artist.
    if (!out.artist) out.artist = trimmedNonEmpty(albumArtist);
    out.album = trimmedNonEmpty(album);
    out.artworkData = std::move(artworkData);
    return out;
}

std::string SoftwareDecodeProbeResult::pixelFormatText(std::uint32_t fourCC) {
    // Large enough: 32 bits need at most 8 hex digits and a terminator.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", fourCC);
    return fourCCString(fourCC) + " (0x" + hex + ")";
}

platform::AudioChannelLayoutTag audioChannelLayoutTag(long channelCount) {
    switch (channelCount) {
        case 1: return platform::kAudioChannelLayoutTag_Mono;
        case 2: return platform::kAudioChannelLayoutTag_Stereo;
        // This tag stands for left, right and LFE, not for a centre channel.
        case 3: return platform::kAudioChannelLayoutTag_DVD_4;
        case 4: return platform::kAudioChannelLayoutTag_MPEG_4_0_A;
        case 5: return platform::kAudioChannelLayoutTag_MPEG_5_0_A;
        case 6: return platform::kAudioChannelLayoutTag_MPEG_5_1_A;
        case 7: return platform::kAudioChannelLayoutTag_MPEG_6_1_A;
        case 8: return platform::kAudioChannelLayoutTag_MPEG_7_1_C;
        default:
            // Counts without a named layout carry their number in the low 16 bits of the tag; the
            // mask keeps the count from altering the layout identifier above them. Ten channels
            // give DiscreteInOrder | 10.
            return platform::kAudioChannelLayoutTag_DiscreteInOrder |
                   static_cast<platform::AudioChannelLayoutTag>(channelCount & 0xFFFF);
    }
}

}  // namespace halvex
