#pragma once
// HLS playlists as HLSClientPlayer reads them: the master (variants and renditions) and media
// playlists (segments with their durations, byte ranges, discontinuities, init maps and keys).
// Outside input: every attribute is checked, URIs are resolved against the playlist's own URL and
// kept only when they resolve, and sizes are bounded (a playlist of more than kMaximumSegments
// segments or variants is refused, not half-read). Pure functions; any thread.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Foundation/URL.h"

namespace platform::hls {

inline constexpr std::size_t kMaximumPlaylistBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaximumSegments = 200000;
inline constexpr std::size_t kMaximumVariants = 1000;

// An attribute list (NAME=value, NAME="quoted", ...). Absent when the text is not one.
class AttributeList {
public:
    static std::optional<AttributeList> parse(std::string_view text);
    std::optional<std::string> text(std::string_view name) const;  // quoted or enumerated value
    std::optional<std::int64_t> integer(std::string_view name) const;
    std::optional<double> decimal(std::string_view name) const;
    std::optional<std::pair<int, int>> resolution(std::string_view name) const;
    bool flag(std::string_view name) const;  // YES

private:
    std::map<std::string, std::string, std::less<>> values_;
};

struct Variant {
    std::string uri;
    std::int64_t bandwidth = 0;
    std::optional<std::int64_t> averageBandwidth;
    std::vector<std::string> codecs;  // RFC 6381 entries as declared ("hvc1.2.4.L120.B0", "ec-3")
    std::optional<std::pair<int, int>> resolution;
    std::optional<double> frameRate;
    std::optional<std::string> audioGroup;
    std::optional<std::string> subtitlesGroup;
    std::string videoRange;
};

struct Rendition {
    std::string type;  // AUDIO, SUBTITLES, CLOSED-CAPTIONS, VIDEO
    std::string groupID;
    std::string name;
    std::optional<std::string> language;
    std::optional<std::string> uri;
    bool isDefault = false;
    bool autoselect = false;
    bool forced = false;
    std::optional<std::string> channels;
    std::optional<std::string> characteristics;
};

struct MasterPlaylist {
    std::vector<Variant> variants;
    std::vector<Rendition> renditions;
};

struct ByteRange {
    std::int64_t length = 0;
    std::int64_t offset = 0;
};

// The key of AES-128 segments (METHOD=AES-128, KEYFORMAT identity): the whole segment is AES-128
// CBC with PKCS#7 padding, under the 16 bytes the key URI serves. Without an IV the segment's media
// sequence number, big-endian in 16 bytes, is the IV.
struct SegmentKey {
    std::string uri;
    std::optional<std::array<std::uint8_t, 16>> iv;
    bool operator==(const SegmentKey&) const = default;
};

struct InitMap {
    std::string uri;
    std::optional<ByteRange> byteRange;
    std::optional<SegmentKey> key;  // the map lies under an AES-128 key (which then names its IV)
    bool operator==(const InitMap& o) const {
        return uri == o.uri && byteRange.has_value() == o.byteRange.has_value() &&
               (!byteRange || (byteRange->length == o.byteRange->length && byteRange->offset == o.byteRange->offset)) &&
               key == o.key;
    }
};

struct Segment {
    std::string uri;
    double duration = 0;
    double start = 0;  // on the playlist's timeline (sum of the durations before it)
    std::optional<ByteRange> byteRange;
    std::optional<InitMap> map;
    std::int64_t sequence = 0;
    std::int64_t discontinuitySequence = 0;
    bool discontinuity = false;
    bool encrypted = false;         // a key other than NONE applies
    std::optional<SegmentKey> key;  // set when that key is AES-128, the one method this player decrypts
};

struct MediaPlaylist {
    double targetDuration = 0;
    std::int64_t mediaSequence = 0;
    std::int64_t discontinuitySequence = 0;
    bool endList = false;
    std::optional<std::string> playlistType;  // VOD, EVENT
    std::vector<Segment> segments;
    double totalDuration = 0;
    bool isLive() const { return !endList; }
};

struct ParseError {
    std::string reason;
};

using Playlist = std::variant<MasterPlaylist, MediaPlaylist, ParseError>;

// `base` is the URL the playlist was read from (after redirects).
Playlist parsePlaylist(std::string_view text, const URL& base);

// The codec of an RFC 6381 entry as a four-character code name ("hvc1", "avc1", "mp4a", "ec-3",
// ...: the part before the first dot).
std::string codecFamily(std::string_view entry);

}  // namespace platform::hls
