#include "Platform/AVFoundation/HLSPlaylist.h"

#include <charconv>
#include <cmath>

namespace platform::hls {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<double> parseDecimal(std::string_view text) {
    text = trim(text);
    if (text.empty() || text.size() > 64) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = trim(text);
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// "<n>[@<o>]"
std::optional<ByteRange> parseByteRange(std::string_view text, std::int64_t nextOffset) {
    const auto at = text.find('@');
    auto length = parseInteger(text.substr(0, at));
    if (!length || *length <= 0) return std::nullopt;
    ByteRange range{*length, nextOffset};
    if (at != std::string_view::npos) {
        auto offset = parseInteger(text.substr(at + 1));
        if (!offset) return std::nullopt;
        range.offset = *offset;
    }
    // A range whose end lies past the 64-bit offsets is no range of any resource.
    std::int64_t end = 0;
    if (__builtin_add_overflow(range.offset, range.length, &end)) return std::nullopt;
    return range;
}

// An IV: 0x followed by 1 to 32 hexadecimal digits, right-aligned in 16 bytes.
std::optional<std::array<std::uint8_t, 16>> parseIV(std::string_view text) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    text.remove_prefix(2);
    if (text.size() > 32) return std::nullopt;
    std::array<std::uint8_t, 16> iv{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[text.size() - 1 - i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        iv[15 - i / 2] |= static_cast<std::uint8_t>(i % 2 ? digit << 4 : digit);
    }
    return iv;
}

std::optional<std::string> resolve(std::string_view reference, const URL& base) {
    reference = trim(reference);
    if (reference.empty()) return std::nullopt;
    auto url = URL::parse(reference, base);
    if (!url) return std::nullopt;
    return url->absoluteString();
}

std::vector<std::string> splitCodecs(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        auto piece = trim(
            std::string_view(list).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::optional<AttributeList> AttributeList::parse(std::string_view text) {
    AttributeList list;
    std::size_t i = 0;
    text = trim(text);
    while (i < text.size()) {
        const std::size_t nameStart = i;
        while (i < text.size() && text[i] != '=') {
            const char c = text[i];
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
            ++i;
        }
        if (i >= text.size() || i == nameStart) return std::nullopt;
        std::string name(text.substr(nameStart, i - nameStart));
        ++i;  // '='
        std::string value;
        if (i < text.size() && text[i] == '"') {
            const auto close = text.find('"', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            value = std::string(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            const std::size_t valueStart = i;
            while (i < text.size() && text[i] != ',') ++i;
            value = std::string(trim(text.substr(valueStart, i - valueStart)));
            // Unquoted values (numbers, enumerated strings, resolutions) hold no blank or quote.
            if (value.empty() || value.find_first_of(" \t\"") != std::string::npos) return std::nullopt;
        }
        list.values_.insert_or_assign(std::move(name), std::move(value));
        if (i < text.size()) {
            if (text[i] != ',') return std::nullopt;
            ++i;
        }
    }
    return list;
}

std::optional<std::string> AttributeList::text(std::string_view name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> AttributeList::integer(std::string_view name) const {
    auto value = text(name);
    return value ? parseInteger(*value) : std::nullopt;
}

std::optional<double> AttributeList::decimal(std::string_view name) const {
    auto value = text(name);
    return value ? parseDecimal(*value) : std::nullopt;
}

std::optional<std::pair<int, int>> AttributeList::resolution(std::string_view name) const {
    auto value = text(name);
    if (!value) return std::nullopt;
    const auto x = value->find('x');
    if (x == std::string::npos) return std::nullopt;
    auto w = parseInteger(std::string_view(*value).substr(0, x));
    auto h = parseInteger(std::string_view(*value).substr(x + 1));
    if (!w || !h || *w <= 0 || *h <= 0 || *w > 65535 || *h > 65535) return std::nullopt;
    return std::pair<int, int>{static_cast<int>(*w), static_cast<int>(*h)};
}

bool AttributeList::flag(std::string_view name) const { return text(name) == std::optional<std::string>("YES"); }

std::string codecFamily(std::string_view entry) {
    entry = trim(entry);
    return std::string(entry.substr(0, entry.find('.')));
}

Playlist parsePlaylist(std::string_view text, const URL& base) {
    if (text.size() > kMaximumPlaylistBytes) return ParseError{"playlist larger than the limit"};
    // A byte-order mark may precede the tag.
    if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string_view> lines;
    {
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            auto line = trim(text.substr(start, end - start));
            if (!line.empty()) lines.push_back(line);
            start = end + 1;
        }
    }
    if (lines.empty() || lines.front() != "#EXTM3U") return ParseError{"not an HLS playlist (no #EXTM3U)"};

    bool isMaster = false;
    for (auto line : lines) {
        if (startsWith(line, "#EXT-X-STREAM-INF:")) {
            isMaster = true;
            break;
        }
    }

    if (isMaster) {
        MasterPlaylist master;
        std::optional<Variant> pending;
        for (std::size_t n = 1; n < lines.size(); ++n) {
            const auto line = lines[n];
            if (startsWith(line, "#EXT-X-STREAM-INF:")) {
                auto attributes = AttributeList::parse(line.substr(18));
                pending.reset();
                if (!attributes) continue;  // an unusable variant is skipped, not trusted
                Variant v;
                v.bandwidth = attributes->integer("BANDWIDTH").value_or(0);
                v.averageBandwidth = attributes->integer("AVERAGE-BANDWIDTH");
                if (auto codecs = attributes->text("CODECS")) v.codecs = splitCodecs(*codecs);
                v.resolution = attributes->resolution("RESOLUTION");
                v.frameRate = attributes->decimal("FRAME-RATE");
                v.audioGroup = attributes->text("AUDIO");
                v.subtitlesGroup = attributes->text("SUBTITLES");
                v.videoRange = attributes->text("VIDEO-RANGE").value_or("");
                pending = std::move(v);
            } else if (startsWith(line, "#EXT-X-MEDIA:")) {
                auto attributes = AttributeList::parse(line.substr(13));
                if (!attributes) continue;
                Rendition r;
                auto type = attributes->text("TYPE");
                auto group = attributes->text("GROUP-ID");
                auto name = attributes->text("NAME");
                if (!type || !group || !name) continue;
                r.type = *type;
                r.groupID = *group;
                r.name = *name;
                r.language = attributes->text("LANGUAGE");
                if (auto uri = attributes->text("URI")) {
                    r.uri = resolve(*uri, base);
                    if (!r.uri) continue;
                }
                r.isDefault = attributes->flag("DEFAULT");
                r.autoselect = attributes->flag("AUTOSELECT");
                r.forced = attributes->flag("FORCED");
                r.channels = attributes->text("CHANNELS");
                r.characteristics = attributes->text("CHARACTERISTICS");
                if (master.renditions.size() >= kMaximumVariants) return ParseError{"too many renditions"};
                master.renditions.push_back(std::move(r));
            } else if (line.front() != '#') {
                if (!pending) continue;
                if (auto uri = resolve(line, base)) {
                    pending->uri = *uri;
                    if (master.variants.size() >= kMaximumVariants) return ParseError{"too many variants"};
                    master.variants.push_back(std::move(*pending));
                }
                pending.reset();
            }
        }
        if (master.variants.empty()) return ParseError{"master playlist without a usable variant"};
        return master;
    }

    MediaPlaylist media;
    double start = 0;
    double duration = -1;  // of the next segment; -1 until its EXTINF
    std::optional<ByteRange> range;
    std::optional<InitMap> map;
    bool discontinuity = false;
    bool encrypted = false;
    std::optional<SegmentKey> key;
    std::int64_t nextOffset = 0;
    bool sawTarget = false;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const auto line = lines[n];
        if (startsWith(line, "#EXT-X-TARGETDURATION:")) {
            auto value = parseDecimal(line.substr(22));
            if (!value || *value <= 0 || *value > 86400) return ParseError{"bad EXT-X-TARGETDURATION"};
            media.targetDuration = *value;
            sawTarget = true;
        } else if (startsWith(line, "#EXT-X-MEDIA-SEQUENCE:")) {
            auto value = parseInteger(line.substr(22));
            if (!value) return ParseError{"bad EXT-X-MEDIA-SEQUENCE"};
            media.mediaSequence = *value;
        } else if (startsWith(line, "#EXT-X-DISCONTINUITY-SEQUENCE:")) {
            auto value = parseInteger(line.substr(30));
            if (!value) return ParseError{"bad EXT-X-DISCONTINUITY-SEQUENCE"};
            media.discontinuitySequence = *value;
        } else if (line == "#EXT-X-ENDLIST") {
            media.endList = true;
        } else if (startsWith(line, "#EXT-X-PLAYLIST-TYPE:")) {
            media.playlistType = std::string(trim(line.substr(21)));
        } else if (startsWith(line, "#EXTINF:")) {
            auto body = line.substr(8);
            auto value = parseDecimal(body.substr(0, body.find(',')));
            if (!value || *value < 0 || *value > 86400) return ParseError{"bad EXTINF"};
            duration = *value;
        } else if (startsWith(line, "#EXT-X-BYTERANGE:")) {
            range = parseByteRange(line.substr(17), nextOffset);
            if (!range) return ParseError{"bad EXT-X-BYTERANGE"};
        } else if (line == "#EXT-X-DISCONTINUITY") {
            discontinuity = true;
        } else if (startsWith(line, "#EXT-X-MAP:")) {
            auto attributes = AttributeList::parse(line.substr(11));
            auto uri = attributes ? attributes->text("URI") : std::nullopt;
            auto resolved = uri ? resolve(*uri, base) : std::nullopt;
            if (!resolved) return ParseError{"bad EXT-X-MAP"};
            InitMap next{*resolved, std::nullopt, std::nullopt};
            if (auto r = attributes->text("BYTERANGE")) {
                next.byteRange = parseByteRange(*r, 0);
                if (!next.byteRange) return ParseError{"bad EXT-X-MAP BYTERANGE"};
            }
            next.key = key;
            if (encrypted && (!key || !key->iv)) return ParseError{"EXT-X-MAP under a key without an IV"};
            map = std::move(next);
        } else if (startsWith(line, "#EXT-X-KEY:")) {
            auto attributes = AttributeList::parse(line.substr(11));
            if (!attributes) return ParseError{"bad EXT-X-KEY"};
            const std::string method = attributes->text("METHOD").value_or("");
            if (method.empty()) return ParseError{"EXT-X-KEY without METHOD"};
            encrypted = method != "NONE";
            key.reset();
            if (method == "AES-128" && attributes->text("KEYFORMAT").value_or("identity") == "identity") {
                auto uri = attributes->text("URI");
                auto resolved = uri ? resolve(*uri, base) : std::nullopt;
                if (!resolved) return ParseError{"EXT-X-KEY without a usable URI"};
                SegmentKey next{*resolved, std::nullopt};
                if (auto iv = attributes->text("IV")) {
                    next.iv = parseIV(*iv);
                    if (!next.iv) return ParseError{"bad EXT-X-KEY IV"};
                }
                key = std::move(next);
            }
        } else if (line.front() != '#') {
            if (duration < 0) return ParseError{"segment without EXTINF"};
            auto uri = resolve(line, base);
            if (!uri) return ParseError{"segment URI does not resolve"};
            if (media.segments.size() >= kMaximumSegments) return ParseError{"too many segments"};
            Segment s;
            s.uri = *uri;
            s.duration = duration;
            s.start = start;
            s.byteRange = range;
            s.map = map;
            s.discontinuity = discontinuity;
            s.encrypted = encrypted;
            s.key = key;
            // Each segment's number and the one after the last (a live playlist's next) fit 64 bits.
            std::int64_t after = 0;
            if (__builtin_add_overflow(media.mediaSequence, static_cast<std::int64_t>(media.segments.size()) + 1,
                                       &after))
                return ParseError{"EXT-X-MEDIA-SEQUENCE numbers past the 64-bit range"};
            s.sequence = after - 1;
            if (range) nextOffset = range->offset + range->length;
            start += duration;
            media.segments.push_back(std::move(s));
            duration = -1;
            range.reset();
            discontinuity = false;
        }
    }
    if (!sawTarget) return ParseError{"media playlist without EXT-X-TARGETDURATION"};
    std::int64_t discontinuities = media.discontinuitySequence;
    for (auto& s : media.segments) {
        if (s.discontinuity) ++discontinuities;
        s.discontinuitySequence = discontinuities;
    }
    media.totalDuration = start;
    return media;
}

}  // namespace platform::hls
