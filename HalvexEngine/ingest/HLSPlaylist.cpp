/*
 * Turns playlist text into a master or a media record. parse() cuts the text into trimmed,
 * non-empty lines, looks through them for a variant tag and gives them to the matching line
 * reader. Both readers go through the lines once from top to bottom and carry tag state forward
 * until a URI line uses it, so the order of lines matters. Attributes are looked up by
 * attributeValue(), and values that do not read cleanly mostly become defaults or absent values
 * instead of errors.
 */
#include "HalvexEngine/ingest/HLSPlaylist.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "HalvexEngine/ingest/HLSIngestError.h"
#include "Platform/Foundation/ISO8601DateFormatter.h"
#include "Platform/Foundation/Text.h"

namespace halvex {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Fast path for plain ASCII lines; the Unicode sets only matter for non-ASCII edges.
std::string trimmed(std::string_view line) {
    // The range 0x09 to 0x0D runs from tab to carriage return, so the CR left over from a CRLF
    // line ending is removed here too.
    auto isAsciiSpace = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
    while (!line.empty() && isAsciiSpace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && isAsciiSpace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line.empty()) return {};
    // In UTF-8 each byte of a non-ASCII character is 0x80 or above, so an ASCII byte at both ends
    // rules out a Unicode space at either edge.
    if (static_cast<unsigned char>(line.front()) < 0x80 && static_cast<unsigned char>(line.back()) < 0x80) {
        return std::string(line);
    }
    return platform::trimmingWhitespaceAndNewlines(line);
}

// A duration in seconds: a whole-text decimal floating-point number (no surrounding spaces) of
// digits with at most one "." among them, after an optional "+", and at most a day long (the
// player's playlist reader takes no longer one); nothing otherwise. The number reader alone would
// also take a "-", an exponent, "inf" and "nan": durations of negative, endless or no length; and a
// longer one is no wait a clock can hold.
std::optional<double> parseDuration(std::string_view text) {
    // std::from_chars takes no leading plus sign, so one is removed here; a second one fails the
    // digit check below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto point = text.find('.');
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // "6", "6." and ".5" pass this test, while "1.2.3", "1e3" and "6 " do not.
    if (text.empty() || text == "." ||
        !std::all_of(text.begin(), text.end(), [&](char c) { return isDigit(c) || c == '.'; }) ||
        (point != std::string_view::npos && text.find('.', point + 1) != std::string_view::npos)) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Exactly 86400 still passes. A run of digits too large for a double sets `ec` and is refused
    // as well.
    if (ec != std::errc() || end != text.data() + text.size() || value > 86400) return std::nullopt;
    return value;
}

}  // namespace

std::int64_t HLSMediaPlaylist::endSequence() const {
    std::int64_t end = 0;
    // With mediaSequence 100 and 6 segments the result is 106, the number the next segment added
    // to the list would carry.
    if (__builtin_add_overflow(mediaSequence, static_cast<std::int64_t>(segments.size()), &end)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return end;
}

HLSPlaylist HLSPlaylist::parse(std::string_view text) {
    if (text.size() > maximumTextBytes) throw HLSIngestError::playlistInvalid("playlist too large");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // `start` may equal text.size(); substr() then gives an empty piece, which is dropped, and end
    // + 1 moves past the end and stops the loop, with or without a final newline.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = trimmed(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    // This looks at the first non-empty line, so blank lines may stand before the header.
    if (lines.empty() || !startsWith(lines.front(), "#EXTM3U")) {
        throw HLSIngestError::playlistInvalid("missing #EXTM3U");
    }
    // One variant tag anywhere makes the whole text a master playlist, even after segment lines.
    // The prefix has no colon here, so a bare tag also selects parseMaster(), which then passes
    // over it.
    for (const auto& line : lines) {
        if (startsWith(line, "#EXT-X-STREAM-INF")) return HLSPlaylist(parseMaster(lines));
    }
    return HLSPlaylist(parseMedia(lines));
}

// Looks for the name followed by "=" and tests each hit, because the same letters may end a longer
// name or stand inside a quoted value. In `TYPE=AUDIO,GROUP-ID="a,b"` the name GROUP-ID gives a,b
// with its comma.
std::optional<std::string> HLSPlaylist::attributeValue(std::string_view name, std::string_view line) {
    std::string needle(name);
    needle += '=';
    std::size_t from = 0;
    // The quotes before `counted`, carried from one candidate to the next: a line of many names
    // inside one quoted value is read once, not once more for each of them.
    std::size_t counted = 0, quotes = 0;
    while (from <= line.size()) {
        const auto at = line.find(needle, from);
        if (at == std::string_view::npos) return std::nullopt;
        // For BANDWIDTH in "AVERAGE-BANDWIDTH=900,BANDWIDTH=1000" the first hit follows "-" and is
        // passed over, so the result is 1000.
        bool counts = at == 0 || line[at - 1] == ':' || line[at - 1] == ',';
        if (counts) {
            // An odd number of quotes before the hit means it lies inside a quoted value. Hits
            // come at rising positions, so the count only has to move forward.
            for (; counted < at; ++counted) quotes += line[counted] == '"';
            counts = quotes % 2 == 0;
        }
        if (!counts) {
            from = at + needle.size();
            continue;
        }
        auto rest = line.substr(at + needle.size());
        if (!rest.empty() && rest.front() == '"') {
            const auto close = rest.find('"', 1);
            // An opening quote without a closing one makes the attribute absent. An empty quoted
            // value is present and gives an empty string.
            if (close == std::string_view::npos) return std::nullopt;
            return std::string(rest.substr(1, close - 1));
        }
        const auto comma = rest.find(',');
        return std::string(comma == std::string_view::npos ? rest : rest.substr(0, comma));
    }
    return std::nullopt;
}

// Holds the latest variant tag in `pending` until a line that is not a tag brings its URI. A
// second variant tag before that replaces the first, and a URI line with nothing pending is
// dropped.
HLSMasterPlaylist HLSPlaylist::parseMaster(const std::vector<std::string>& lines) {
    HLSMasterPlaylist master;
    std::optional<HLSVariant> pending;
    for (const auto& line : lines) {
        if (startsWith(line, "#EXT-X-STREAM-INF:")) {
            HLSVariant variant;
            // A BANDWIDTH that does not parse becomes 0; the variant itself is kept.
            if (auto bandwidth = attributeValue("BANDWIDTH", line))
                variant.bandwidth = platform::parseStrictDecimalInt64(*bandwidth).value_or(0);
            // Kept optional because presence alone matters to a consumer: the VOD reader refuses a
            // chosen variant that names an audio group.
            variant.audioGroupID = attributeValue("AUDIO", line);
            variant.subtitleGroupID = attributeValue("SUBTITLES", line);
            pending = std::move(variant);
        } else if (startsWith(line, "#EXT-X-MEDIA:")) {
            const auto type = attributeValue("TYPE", line);
            const auto uri = attributeValue("URI", line);
            const auto group = attributeValue("GROUP-ID", line);
            // In HLS, a rendition without a URI is carried in the variant streams themselves, so
            // there is nothing separate to list.
            if (!type || !uri || !group) continue;
            if (*type == "AUDIO") {
                master.demuxedAudioGroupIDs.insert(*group);
                // Comparing the optional with the text makes an absent DEFAULT false, and a
                // lower-case "yes" too.
                master.audioRenditions.push_back({*group, *uri, attributeValue("DEFAULT", line) == "YES"});
            } else if (*type == "SUBTITLES") {
                master.subtitleRenditions.push_back(
                    {*group, *uri, attributeValue("NAME", line).value_or(""), attributeValue("LANGUAGE", line),
                     attributeValue("DEFAULT", line) == "YES", attributeValue("FORCED", line) == "YES"});
            }
        } else if (startsWith(line, "#")) {
            // Has to stand before the URI branch, or comments and unknown tags would be taken for
            // the pending variant's URI.
            continue;
        } else if (pending) {
            pending->uri = line;
            master.variants.push_back(std::move(*pending));
            pending.reset();
        }
    }
    // Also reached when variant tags were present but no URI line followed them, since a pending
    // variant alone is not added.
    if (master.variants.empty()) throw HLSIngestError::playlistInvalid("master playlist without variants");
    return master;
}

// Two kinds of state run through the loop. The EXTINF duration and the discontinuity mark serve
// one segment and are cleared after it; the key, the target duration and the running clock stay in
// force until another tag changes them.
HLSMediaPlaylist HLSPlaylist::parseMedia(const std::vector<std::string>& lines) {
    struct Key {
        std::optional<std::string> uri;
        std::optional<std::array<std::uint8_t, 16>> iv;
    };
    HLSMediaPlaylist playlist;
    std::optional<double> targetDuration;
    std::optional<Key> key;
    std::optional<platform::Date> programClock;
    double pendingDuration = 0;  // with hasPendingDuration (an optional trips a false warning)
    bool hasPendingDuration = false;
    bool pendingDiscontinuity = false;

    for (const auto& line : lines) {
        const std::string_view view(line);
        if (startsWith(view, "#EXT-X-TARGETDURATION:")) {
            // 22 is the length of the tag with its colon, here and for the sequence tag below. A
            // later tag with an unreadable value clears an earlier good one, and the check after
            // the loop then throws.
            targetDuration = parseDuration(view.substr(22));
        } else if (startsWith(view, "#EXT-X-MEDIA-SEQUENCE:")) {
            // The IVs derived below use the number read so far, so this tag has to come before the
            // first segment.
            playlist.mediaSequence = platform::parseStrictDecimalInt64(view.substr(22)).value_or(0);
        } else if (startsWith(view, "#EXTINF:")) {
            // Cleared first, so an EXTINF without a readable duration falls back to the target
            // duration and does not keep the value of an earlier EXTINF.
            hasPendingDuration = false;
            auto rest = view.substr(8);
            // Takes the first non-empty piece between commas: "9.009,title" gives 9.009 and ",6,x"
            // gives 6. If that piece is unreadable the search ends without trying the next one.
            while (!rest.empty()) {
                const auto comma = rest.find(',');
                const auto piece = rest.substr(0, comma);
                if (!piece.empty()) {
                    const auto value = parseDuration(piece);
                    hasPendingDuration = value.has_value();
                    pendingDuration = value.value_or(0);
                    break;
                }
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        } else if (startsWith(view, "#EXT-X-DISCONTINUITY") && !startsWith(view, "#EXT-X-DISCONTINUITY-SEQUENCE")) {
            // The discontinuity sequence tag shares this prefix but marks no break before a
            // segment, hence the second test in the condition.
            pendingDiscontinuity = true;
        } else if (startsWith(view, "#EXT-X-KEY:")) {
            // A key line without METHOD counts as NONE and ends the key in force.
            const auto method = attributeValue("METHOD", line).value_or("NONE");
            if (method == "NONE") {
                key.reset();
            } else if (method == "AES-128") {
                Key next;
                next.uri = attributeValue("URI", line);
                // An IV that does not parse is left empty, and the segments then get the IV
                // derived from their sequence numbers.
                if (auto iv = attributeValue("IV", line)) next.iv = parseIV(*iv);
                // The flags describe the whole playlist: a later NONE ends the key but does not
                // reset them.
                playlist.isEncrypted = true;
                if (!next.uri) playlist.hasUnsupportedEncryption = true;
                // Stored even without a URI. The segment branch tests for one, so such segments
                // carry no crypt and only the playlist flags tell of the encryption.
                key = std::move(next);
            } else {
                // Drops the previous key, so segments under this method are not marked with an
                // AES-128 key that no longer applies.
                key.reset();
                playlist.isEncrypted = true;
                playlist.hasUnsupportedEncryption = true;
            }
        } else if (startsWith(view, "#EXT-X-PROGRAM-DATE-TIME:")) {
            programClock = platform::dateFromInternetDateTime(trimmed(view.substr(25)));
        } else if (startsWith(view, "#EXT-X-MAP:")) {
            playlist.hasMap = true;
        } else if (startsWith(view, "#EXT-X-ENDLIST")) {
            playlist.hasEndList = true;
        } else if (startsWith(view, "#EXT-X-BYTERANGE")) {
            // Sub-ranges of one resource would each be fetched whole; refuse rather than misplay.
            throw HLSIngestError::playlistInvalid("EXT-X-BYTERANGE not supported");
        } else if (startsWith(view, "#")) {
            continue;
        } else {
            HLSMediaSegment segment;
            segment.uri = line;
            if (key && key->uri) {
                HLSSegmentCrypt crypt;
                crypt.keyURI = *key->uri;
                if (key->iv) {
                    crypt.iv = *key->iv;
                } else {
                    // The sequence number, wrapping like the unsigned 64-bit field it fills.
                    const auto sequence = static_cast<std::uint64_t>(playlist.mediaSequence) +
                                          static_cast<std::uint64_t>(playlist.segments.size());
                    // Writes the number with its highest byte first into the last 8 bytes; the
                    // first 8 stay zero. For sequence 258 the IV ends in 01 02: i = 6 shifts by 8
                    // and i = 7 by 0.
                    for (int i = 0; i < 8; ++i) crypt.iv[8 + i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
                }
                segment.crypt = std::move(crypt);
            }
            segment.duration = hasPendingDuration ? pendingDuration : targetDuration.value_or(0);
            if (programClock) {
                segment.programDateTime = programClock;
                // Moves the clock on by this segment's length, so one date tag dates the segments
                // after it too: from 12:00:00, lengths of 6 and 4 seconds give 12:00:06 and then
                // 12:00:10.
                programClock = programClock->addingTimeInterval(segment.duration);
            }
            segment.discontinuityBefore = pendingDiscontinuity;
            playlist.segments.push_back(std::move(segment));
            hasPendingDuration = false;
            pendingDiscontinuity = false;
        }
    }
    if (!targetDuration) throw HLSIngestError::playlistInvalid("missing TARGETDURATION");
    if (playlist.segments.empty()) throw HLSIngestError::playlistInvalid("no segments");
    playlist.targetDuration = *targetDuration;
    return playlist;
}

std::optional<std::array<std::uint8_t, 16>> HLSPlaylist::parseIV(std::string_view text) {
    const auto clean = trimmed(text);
    std::string_view hex(clean);
    if (startsWith(hex, "0x") || startsWith(hex, "0X")) hex.remove_prefix(2);
    // Shorter values are not padded. The exact length also keeps the index 2 * i + 1 in the loop
    // at 31 or below.
    if (hex.size() != 32) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::array<std::uint8_t, 16> iv{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = nibble(hex[2 * i]);
        const int low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The digits "1f" give 1 * 16 + 15 = 31.
        iv[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return iv;
}

}  // namespace halvex
