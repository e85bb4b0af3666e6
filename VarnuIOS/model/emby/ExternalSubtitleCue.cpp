/*
 * Turns the raw bytes of a subtitle file into cues. parse first has decodedText choose an
 * encoding, then makes every line end a line feed, and hands the text to readASS or readSRT. That
 * order matters, since both readers split on line feeds alone. They share parseTimestamp for the
 * times and withoutBlocks for the markup. Nothing is kept between calls; undecodable bytes throw,
 * while an unusable line or block is skipped.
 */
#include "VarnuIOS/model/emby/ExternalSubtitleCue.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextEncoding.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu {

namespace {

using platform::StringEncoding;

// A file without a byte-order mark is read as UTF-16 only when it looks like it: a quarter of its
// 16-bit units or more hold a character below U+0100 (every subtitle file has digits, colons and
// line ends). Any even-length 8-bit file would decode as UTF-16 otherwise, as unreadable text.
bool looksLikeUTF16(std::string_view bytes, bool littleEndian) {
    // An odd length cannot be whole 16-bit units. Empty input ends here too, so there is at least
    // one unit below.
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
    std::size_t narrow = 0;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        // The high byte comes second in little-endian order and first in big-endian: "1" is 31 00
        // or 00 31.
        const char high = bytes[2 * i + (littleEndian ? 1 : 0)];
        narrow += high == '\0';
    }
    // Multiplying avoids the rounding of a division: of 10 units, 3 narrow ones pass (12 >= 10)
    // and 2 do not (8).
    return narrow * 4 >= units;
}

// Characters of a private-use area: what Big5 bytes become when read as GB 18030.
std::size_t privateUseCount(const std::string& text) {
    std::size_t count = 0;
    for (char32_t c : platform::unicodeScalars(text)) {
        count += (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0x10FFFF);
    }
    return count;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The separator must not be empty, or `start` would never advance.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The result is a view into the caller's characters and must not outlive them.
std::string_view trimmedBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The whole text must be one finite number: "12abc" gives none. from_chars takes no leading plus,
// so one is removed first, and it accepts "inf" and "nan", which the isfinite test turns away.
std::optional<double> number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The search resumes after each match in the source, so inserted text is never searched again.
// `from` must not be empty.
std::string replacedAll(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0, at = 0;
    while ((at = text.find(from, start)) != std::string::npos) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

// The text without its blocks from `open` to the next `close`, both kept out; an opening with no
// close after it stays, as does all that follows. `inside` more than 0 asks for that many bytes
// other than `close` in a block ("<>" is no tag). One pass: a search from each opening to the
// text's end made a long line of unclosed openings cost minutes.
std::string withoutBlocks(std::string_view text, char open, char close, std::size_t inside) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
        if (at < start) continue;
        const std::size_t end = text.find(close, at + 1);
        if (end == std::string_view::npos) break;  // no block closes after here
        // The opening stays in the text and the next one is tried: with `inside` 1, "a <> <i>b"
        // becomes "a <> b".
        if (end - at - 1 < inside) continue;
        out.append(text.substr(start, at - start));
        // Openings within a removed block are passed over, so blocks do not nest: "{a{b}c}" leaves
        // "c}".
        start = end + 1;
        at = end;
    }
    out.append(text.substr(start));
    return out;
}

// Each byte maps to one byte, so readASS can use prefix lengths found in the copy on the original
// line. The unsigned parameter matters because tolower is undefined for negative values other than
// EOF.
std::string lowercasedASCII(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// The latest format line decides which column holds what for the dialogues after it; until one is
// seen, fixed positions apply.
std::vector<ExternalSubtitleCue> readASS(const std::string& text) {
    std::vector<std::string> format;
    std::vector<ExternalSubtitleCue> cues;
    for (const std::string& rawLine : split(text, "\n")) {
        const std::string line = platform::trimmingWhitespaceAndNewlines(rawLine);
        const std::string lower = lowercasedASCII(line);
        if (lower.starts_with("format:")) {
            format.clear();
            for (const std::string& piece : split(std::string_view(line).substr(7), ",")) {
                if (piece.empty()) continue;
                format.push_back(lowercasedASCII(platform::trimmingWhitespaceAndNewlines(piece)));
            }
            continue;
        }
        if (!lower.starts_with("dialogue:")) continue;
        const std::string rest = platform::trimmingWhitespaceAndNewlines(std::string_view(line).substr(9));
        // The last field takes the remainder with its commas, since spoken text may contain them.
        // With a limit of 10, nine commas separate fields, and in
        // "0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi, you" the tenth is "Hi, you".
        const std::size_t limit = std::max<std::size_t>(format.size(), 10);
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (fields.size() + 1 < limit) {
            const std::size_t comma = rest.find(',', start);
            if (comma == std::string::npos) break;
            fields.push_back(rest.substr(start, comma - start));
            start = comma + 1;
        }
        fields.push_back(rest.substr(start));
        auto position = [&](std::string_view name, std::size_t fallback) {
            auto found = std::find(format.begin(), format.end(), name);
            return found == format.end() ? fallback : static_cast<std::size_t>(found - format.begin());
        };
        const std::size_t startAt = position("start", 1), endAt = position("end", 2),
                          textAt = position("text", limit - 1);
        // A line with too few commas has fewer fields than the format names, so the indexes are
        // checked before use.
        if (startAt >= fields.size() || endAt >= fields.size() || textAt >= fields.size()) continue;
        auto from = ExternalSubtitleCue::parseTimestamp(fields[startAt]);
        auto to = ExternalSubtitleCue::parseTimestamp(fields[endAt]);
        // A cue must end after it starts; one of zero length is dropped.
        if (!from || !to || *from >= *to) continue;
        std::string cleaned = withoutBlocks(fields[textAt], '{', '}', 0);
        // Trimming has to follow these replacements, because an "\h" or "\N" at either end becomes
        // white space only here.
        cleaned = replacedAll(replacedAll(replacedAll(cleaned, "\\N", "\n"), "\\n", "\n"), "\\h", " ");
        cleaned = platform::trimmingWhitespaceAndNewlines(cleaned);
        if (cleaned.empty()) continue;
        // The id counts the cues kept so far, so a dropped dialogue leaves no gap.
        cues.push_back(ExternalSubtitleCue{static_cast<int>(cues.size()), *from, *to, std::move(cleaned)});
    }
    return cues;
}

// The id is the block's index from 0, counted before any check, so skipped blocks leave gaps.
std::vector<ExternalSubtitleCue> readSRT(const std::string& text) {
    std::vector<ExternalSubtitleCue> cues;
    const std::vector<std::string> blocks = split(text, "\n\n");
    for (std::size_t number = 0; number < blocks.size(); ++number) {
        std::vector<std::string> lines;
        for (auto& line : split(blocks[number], "\n")) {
            // Three line feeds in a row leave one at the start of the next block; dropping empty
            // lines absorbs it.
            if (!line.empty()) lines.push_back(std::move(line));
        }
        // Whatever precedes the timing line, such as a cue number, is ignored. A block without an
        // arrow, such as a "WEBVTT" header, gives no cue.
        auto timing = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.find("-->") != std::string::npos; });
        if (timing == lines.end()) continue;
        const std::vector<std::string> ends = split(*timing, "-->");
        if (ends.size() != 2) continue;
        auto from = ExternalSubtitleCue::parseTimestamp(ends[0]);
        // Settings after the end time do no harm, as parseTimestamp stops at the first blank after
        // the time.
        auto to = ExternalSubtitleCue::parseTimestamp(ends[1]);
        if (!from || !to) continue;
        std::string joined;
        for (auto line = timing + 1; line != lines.end(); ++line) {
            if (line != timing + 1) joined += "\n";
            joined += *line;
        }
        // Tags are removed after joining, so one that runs over a line end goes too.
        joined = withoutBlocks(joined, '<', '>', 1);
        if (joined.empty()) continue;
        cues.push_back(ExternalSubtitleCue{static_cast<int>(number), *from, *to, std::move(joined)});
    }
    return cues;
}

}  // namespace

std::optional<std::string> ExternalSubtitleCue::decodedText(std::string_view bytes) {
    // UTF-16 text of Latin letters is well-formed UTF-8 too, full of NUL characters: such a file
    // is read as UTF-16.
    const bool wide = bytes.find('\0') != std::string_view::npos &&
                      (looksLikeUTF16(bytes, true) || looksLikeUTF16(bytes, false));
    // UTF-8 is tried before the older encodings because its byte patterns rarely arise by chance
    // in them, while they may accept UTF-8 bytes as wrong characters.
    if (!wide) {
        if (auto text = platform::decodeText(bytes, StringEncoding::utf8)) return text;
    }
    const bool marked = bytes.size() >= 2 &&
                        ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
    // A byte-order mark is evidence enough: the quarter share of narrow characters is not asked
    // for, so mostly Chinese text qualifies.
    if (marked) {
        if (auto text = platform::decodeText(bytes, StringEncoding::utf16)) return text;
    }
    for (bool little : {true, false}) {
        if (!looksLikeUTF16(bytes, little)) continue;
        if (auto text = platform::decodeText(bytes, little ? StringEncoding::utf16LittleEndian
                                                           : StringEncoding::utf16BigEndian))
            return text;
    }
    // GB 18030 reads nearly every Big5 file too, as private-use characters: the reading with
    // fewer of them is the text.
    auto gb = platform::decodeText(bytes, StringEncoding::gb18030);
    auto big5 = platform::decodeText(bytes, StringEncoding::big5);
    // A tie, such as no private-use characters in either reading, goes to GB 18030.
    if (gb && (!big5 || privateUseCount(*gb) <= privateUseCount(*big5))) return gb;
    if (big5) return big5;
    return platform::decodeText(bytes, StringEncoding::windowsCP1252);
}

std::optional<std::int64_t> ExternalSubtitleCue::parseTimestamp(std::string_view text) {
    text = trimmedBlanks(text);
    std::size_t end = 0;
    while (end < text.size() && !isBlank(text[end]) && text[end] != '\n' && text[end] != '\r') ++end;
    std::string token(text.substr(0, end));
    // number() reads a point as the decimal sign, whereas SRT writes a comma.
    std::replace(token.begin(), token.end(), ',', '.');
    std::vector<std::string> pieces;
    for (auto& piece : split(token, ":")) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    if (pieces.size() < 2) return std::nullopt;
    auto seconds = number(pieces.back());
    if (!seconds) return std::nullopt;
    // Pieces count from the end, so "1:02.5" has no hours. Unreadable minutes or hours count as 0,
    // unlike seconds: "x:05" gives 5000.
    const double minutes = number(pieces[pieces.size() - 2]).value_or(0);
    const double hours = pieces.size() >= 3 ? number(pieces[pieces.size() - 3]).value_or(0) : 0;
    // "00:01:02,500" gives (0 + 60 + 2.5) * 1000 = 62500. Fractions of a millisecond are cut off,
    // not rounded.
    const double milliseconds = std::trunc((hours * 3600 + minutes * 60 + *seconds) * 1000);
    // A value beyond 64 bits (absurd hours) drops the line rather than wrapping.
    if (!std::isfinite(milliseconds) || milliseconds >= 9.2e18 || milliseconds <= -9.2e18) return std::nullopt;
    // The limit of 9.2e18 lies just below 2^63, about 9.223e18, so this cast stays within the
    // range where it is defined.
    return static_cast<std::int64_t>(milliseconds);
}

std::vector<ExternalSubtitleCue> ExternalSubtitleCue::parse(const platform::Data& data) {
    return parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::vector<ExternalSubtitleCue> ExternalSubtitleCue::parse(std::string_view bytes) {
    auto decoded = decodedText(bytes);
    if (!decoded) throw ZeroRerid::message("字幕文件编码无法识别");
    // The pairs must go first: replacing lone carriage returns before them would make two line
    // feeds of each pair, and readSRT would see a block end after every line.
    std::string text = replacedAll(replacedAll(*decoded, "\r\n", "\n"), "\r", "\n");
    bool ass = lowercasedASCII(text).find("[events]") != std::string::npos;
    if (!ass) {
        // Dialogue lines without a section heading still select the ASS reader.
        for (const auto& line : split(text, "\n")) {
            if (lowercasedASCII(platform::trimmingWhitespaceAndNewlines(line)).starts_with("dialogue:")) {
                ass = true;
                break;
            }
        }
    }
    std::vector<ExternalSubtitleCue> cues = ass ? readASS(text) : readSRT(text);
    // Cues with equal starts keep their file order, and ids are not renumbered.
    std::stable_sort(cues.begin(), cues.end(), [](const ExternalSubtitleCue& a, const ExternalSubtitleCue& b) {
        return a.startMilliseconds < b.startMilliseconds;
    });
    return cues;
}

}  // namespace varnu
