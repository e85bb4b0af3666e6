/*
 * Turns ASS event lines into styled text runs with an optional placement, tidies such runs, and
 * translates WebVTT cue settings. parseASSEvent cuts the text field out of the line, collects
 * visible characters and, when an override block changes the style, flushes them as a run; the
 * result is trimmed at both ends. The two line-tidying methods flatten runs into units, mark the
 * ones to remove and rebuild the runs from the rest, so styling survives. Nothing is kept between
 * calls.
 */
#include "HalvexEngine/subtitles/SubtitleRectText.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>
#include <cstring>

#include "HalvexEngine/subtitles/TextScanning.h"

namespace halvex {

using namespace subtitles_detail;

namespace {

// A run's style: the run record without its text.
using RunStyle = SubtitleTextRun;

// Whether `run` has `style`, compared without copying the run's text.
bool hasStyle(const SubtitleTextRun& run, const RunStyle& style) {
    // flushRun joins neighbouring text when this returns true, so a style field left out of the
    // comparison would let differently styled text melt into one run.
    return run.color == style.color && run.isBold == style.isBold && run.isItalic == style.isItalic &&
           run.isUnderlined == style.isUnderlined && run.isStruckThrough == style.isStruckThrough &&
           run.fontName == style.fontName && run.fontSize == style.fontSize;
}

// One user-perceived character of subtitle text as far as these rules care: a single scalar, or a
// carriage return and line feed pair, which the platform counts as one character.
struct Unit {
    std::size_t run = 0;
    char32_t scalar = 0;  // the carriage return of a pair
    bool isCRLF = false;
    char32_t first() const { return scalar; }
};

// Pairs are looked for inside one run: "a\r\nb" gives three units, while a carriage return ending
// one run and a line feed starting the next stay two units.
std::vector<Unit> unitsOf(const std::vector<SubtitleTextRun>& runs) {
    std::vector<Unit> units;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::u32string s = toScalars(runs[r].text);
        for (std::size_t i = 0; i < s.size(); ++i) {
            const bool pair = s[i] == U'\r' && i + 1 < s.size() && s[i + 1] == U'\n';
            units.push_back({r, s[i], pair});
            if (pair) ++i;
        }
    }
    return units;
}

// Each run keeps the units of its own that are not removed; runs left empty are dropped.
std::vector<SubtitleTextRun> rebuild(const std::vector<SubtitleTextRun>& runs, const std::vector<Unit>& units,
                                     const std::vector<bool>& removed) {
    // The units must come from these same runs, with one entry in removed for each unit. Text is
    // gathered per run index, so a run keeps its place and style even when characters vanish from
    // its middle.
    std::vector<std::u32string> texts(runs.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (removed[i]) continue;
        texts[units[i].run] += units[i].scalar;
        if (units[i].isCRLF) texts[units[i].run] += U'\n';
    }
    std::vector<SubtitleTextRun> out;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (texts[r].empty()) continue;
        SubtitleTextRun run = runs[r];
        run.text = toUTF8(texts[r]);
        out.push_back(std::move(run));
    }
    return out;
}

// The event text of an ASS event line: the Text field of the Dialogue or packet layout, or the
// whole text when the line has neither layout.
std::string eventTextOf(std::string_view event) {
    // Ten pieces with a number first mark the Dialogue layout: "Dialogue:
    // 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi" yields "Hi". The number test keeps ordinary
    // speech with many commas from losing its front; when the layout does not fit, everything
    // after the prefix is the text.
    constexpr std::string_view dialogue = "Dialogue: ";
    if (event.substr(0, dialogue.size()) == dialogue) {
        std::string_view rest = event.substr(dialogue.size());
        auto pieces = splitKeepingEmpty(rest, ',', 10);
        if (pieces.size() == 10 && !pieces[0].empty() && parseInt64(pieces[0])) return pieces[9];
        return std::string(rest);
    }
    // The packet layout has one field fewer, a read order instead of the two times:
    // "0,0,Default,,0,0,0,,Hi" gives nine pieces and again "Hi".
    auto pieces = splitKeepingEmpty(event, ',', 9);
    if (pieces.size() == 9 && !pieces[0].empty() && parseInt64(pieces[0])) return pieces[8];
    return std::string(event);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A flag tag: the letter followed by digits only; none when the rule does not apply (the tag then
// falls through to later rules).
std::optional<std::int64_t> digitsAfter(std::string_view tag, std::string_view prefix) {
    // The digit test separates short tags from longer ones with the same first letter: "b1" gives
    // 1, while "bord2" leaves "ord2" and is refused.
    if (!startsWith(tag, prefix)) return std::nullopt;
    std::string_view rest = tag.substr(prefix.size());
    if (!isAllDigits(rest)) return std::nullopt;
    return parseInt64(rest);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first "&H" + 1 to 6 hex digits + "&" in the text, as BGR. The digits behind an "&H" can
// only end at the first byte that is not one, so each "&H" has one candidate: linear, without a
// regular expression engine per tag.
std::optional<SubtitleColor> overrideColor(std::string_view rest) {
    for (std::size_t at = rest.find("&H"); at != std::string_view::npos; at = rest.find("&H", at + 1)) {
        // A seventh digit is read just to see that there are too many; the cap also keeps a long
        // row of digits from being scanned in full.
        std::size_t end = at + 2;
        while (end < rest.size() && end - at - 2 < 7 && isHexDigit(rest[end])) ++end;
        const std::size_t digits = end - at - 2;
        if (digits < 1 || digits > 6 || end >= rest.size() || rest[end] != '&') continue;
        // One to six checked hex digits are left, so stoul can neither throw nor overflow. Blue is
        // the high byte: "&H0000FF&" reads as 255 and becomes red 255, green 0, blue 0.
        const unsigned long value = std::stoul(std::string(rest.substr(at + 2, digits)), nullptr, 16);
        return SubtitleColor{static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
                             static_cast<std::uint8_t>((value >> 16) & 0xFF)};
    }
    return std::nullopt;
}

// The length of a colour tag's name ("c" or "1c", not followed by a letter) at the start of the
// tag; none for any other tag.
std::optional<std::size_t> colorTagName(std::string_view tag) {
    // The letter test after the "c" keeps "clip(...)" from passing as a colour. "c&HFF&" gives 1
    // and "1c&HFF&" gives 2, the offset where the colour value begins.
    const std::size_t c = tag.substr(0, 1) == "1" ? 1 : 0;
    if (tag.size() <= c || tag[c] != 'c') return std::nullopt;
    if (c + 1 < tag.size() && isASCIILetter(tag[c + 1])) return std::nullopt;
    return c + 1;
}

std::optional<platform::CGPoint> overridePosition(std::string_view tag, double playResX, double playResY) {
    if (!startsWith(tag, "pos(") || tag.back() != ')' || tag.size() < 5) return std::nullopt;
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes;
    // the divisions below depend on it. With 384 by 288, "pos(192,144)" becomes 0.5 and 0.5.
    // Results outside 0 to 1 are not clamped.
    if (!(playResX > 0) || !(playResY > 0)) return std::nullopt;
    std::string_view inner = tag.substr(4, tag.size() - 5);
    // Pieces that are not numbers are passed over; exactly two numbers make a position.
    std::vector<double> numbers;
    for (const auto& piece : splitDroppingEmpty(inner, ",")) {
        if (auto value = parseDouble(trimSpacesAndTabs(piece))) numbers.push_back(*value);
    }
    if (numbers.size() != 2) return std::nullopt;
    return platform::CGPoint{numbers[0] / playResX, numbers[1] / playResY};
}

// Works through the tags of one block from left to right, so a later tag overrides an earlier one.
// Alignment and position sit outside the style: they belong to the whole event and outlive a style
// reset.
void applyOverrideTags(std::string_view block, RunStyle& style, std::optional<long>& alignment,
                       std::optional<platform::CGPoint>& position, double playResX, double playResY) {
    for (const auto& tagText : splitDroppingEmpty(block, "\\")) {
        std::string_view tag = tagText;
        // Whatever follows the "r", such as a style name, is ignored and the style goes back to
        // its defaults; "rnd" tags must not reset it. Reading tag[0] relies on empty pieces having
        // been dropped.
        if (tag[0] == 'r' && !startsWith(tag, "rnd")) {
            style = RunStyle{};
            continue;
        }
        if (const auto name = colorTagName(tag)) {
            // A colour tag without a readable value clears the colour, so a bare "c" returns to
            // the default.
            style.color = overrideColor(tag.substr(*name));
            continue;
        }
        if (auto n = digitsAfter(tag, "b")) {
            style.isBold = *n != 0;
            continue;
        }
        if (auto n = digitsAfter(tag, "i")) {
            style.isItalic = *n != 0;
            continue;
        }
        if (auto n = digitsAfter(tag, "u")) {
            style.isUnderlined = *n != 0;
            continue;
        }
        if (auto n = digitsAfter(tag, "s")) {
            style.isStruckThrough = *n != 0;
            continue;
        }
        // Values outside 1 to 9 leave the earlier alignment in place.
        if (auto n = digitsAfter(tag, "an"); n && *n >= 1 && *n <= 9) {
            alignment = static_cast<long>(*n);
            continue;
        }
        if (startsWith(tag, "fn")) {
            std::string_view rest = tag.substr(2);
            style.fontName = rest.empty() ? std::nullopt : std::optional<std::string>(std::string(rest));
            continue;
        }
        if (startsWith(tag, "fs")) {
            std::string_view rest = tag.substr(2);
            if (rest.empty()) {
                style.fontSize.reset();
                continue;
            }
            // Longer names share this prefix: "fscx120" leaves "cx120", which is not all digits,
            // so the size stays as it was.
            if (isAllDigits(rest)) {
                auto n = parseInt64(rest);
                style.fontSize = n ? std::optional<long>(static_cast<long>(*n)) : std::nullopt;
                continue;
            }
        }
        if (startsWith(tag, "pos(")) {
            if (auto p = overridePosition(tag, playResX, playResY)) position = p;
            continue;
        }
    }
}

// Moves the collected text into the run list under the given style. Joining with an equal
// neighbour undoes needless splits: in "a{\i1}{\i0}b" the second block finds nothing pending, and
// "b" is later added to the run of "a".
void flushRun(std::u32string& pending, std::vector<SubtitleTextRun>& runs, const RunStyle& style) {
    if (pending.empty()) return;
    if (!runs.empty() && hasStyle(runs.back(), style)) {
        runs.back().text += toUTF8(pending);
    } else {
        SubtitleTextRun run = style;
        run.text = toUTF8(pending);
        runs.push_back(std::move(run));
    }
    pending.clear();
}

// Counts the line breaks in the white space before the first visible character, across run
// borders. " \n\nHi" gives 2; a paired carriage return and line feed is one unit, not two.
int leadingLineBreakCount(const std::vector<SubtitleTextRun>& runs) {
    int count = 0;
    for (const auto& unit : unitsOf(runs)) {
        if (!isWhitespace(unit.first())) break;
        if (isLineBreak(unit.first())) ++count;
    }
    return count;
}

// Trims the outer ends of the whole text, not each run: "a " followed by a bold "b" keeps its
// space, since it separates words.
std::vector<SubtitleTextRun> trimmedRuns(std::vector<SubtitleTextRun> runs) {
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const auto& r) { return r.text.empty(); }), runs.end());
    // Runs of white space only leave the front in one erase: one by one would move the rest
    // of the list each time.
    std::size_t first = 0;
    for (; first < runs.size(); ++first) {
        std::u32string s = toScalars(runs[first].text);
        std::size_t a = 0;
        while (a < s.size() && isWhitespace(s[a])) ++a;
        if (a == s.size()) continue;
        runs[first].text = toUTF8(std::u32string_view(s).substr(a));
        break;
    }
    // When nothing visible was found, first equals the size and this empties the list.
    runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(first));
    while (!runs.empty()) {
        std::u32string s = toScalars(runs.back().text);
        std::size_t b = s.size();
        while (b > 0 && isWhitespace(s[b - 1])) --b;
        if (b == 0) {
            runs.pop_back();
            continue;
        }
        runs.back().text = toUTF8(std::u32string_view(s).substr(0, b));
        break;
    }
    return runs;
}

}  // namespace

std::optional<SubtitleRectText::ParsedEvent> SubtitleRectText::parseASSEvent(std::string_view event, double playResX,
                                                                             double playResY) {
    const std::u32string text = toScalars(eventTextOf(event));
    std::u32string pending;
    std::vector<SubtitleTextRun> runs;
    RunStyle style;
    std::optional<long> alignment;
    std::optional<platform::CGPoint> position;

    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = text[i];
        // Three escapes are replaced; a backslash before another character, or at the very end,
        // stays in the text as written.
        if (c == U'\\' && i + 1 < text.size()) {
            const char32_t next = text[i + 1];
            if (next == U'N' || next == U'n') {
                pending += U'\n';
                i += 2;
                continue;
            }
            if (next == U'h') {
                pending += U' ';
                i += 2;
                continue;
            }
        }
        if (c == U'{') {
            const std::size_t close = text.find(U'}', i + 1);
            // An opening brace without a closing one takes everything up to the end as its block,
            // so none of that text is shown.
            const std::size_t end = close == std::u32string::npos ? text.size() : close;
            const std::string block = toUTF8(std::u32string_view(text).substr(i + 1, end - i - 1));
            RunStyle next = style;
            applyOverrideTags(block, next, alignment, position, playResX, playResY);
            // The text member of a style stays empty, so this compares styling alone. The flush
            // uses the old style and must come before the assignment, or the text in front of the
            // block would take on the style set behind it.
            if (!(next == style)) {
                flushRun(pending, runs, style);
                style = next;
            }
            if (close == std::u32string::npos) break;
            i = close + 1;
            continue;
        }
        pending += c;
        ++i;
    }
    // Text after the last style change is still pending here and would otherwise be lost.
    flushRun(pending, runs, style);

    ParsedEvent parsed;
    if (alignment || position) parsed.placement = SubtitleTextPlacement{alignment, position};
    // Counted before trimming, which removes these very line breaks.
    parsed.leadingLineBreaks = leadingLineBreakCount(runs);
    parsed.runs = trimmedRuns(std::move(runs));
    if (parsed.runs.empty()) return std::nullopt;
    return parsed;
}

std::vector<SubtitleTextRun> SubtitleRectText::collapsingBlankLines(const std::vector<SubtitleTextRun>& runs) {
    const auto units = unitsOf(runs);
    std::vector<bool> removed(units.size(), false);
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!isLineBreak(units[i].first())) continue;
        // A line break keeps itself and drops the white space behind it up to the last line break
        // of that stretch. Every later line break of the stretch would drop a part of the same
        // range, so the scan goes on behind the stretch.
        std::size_t last = i;
        std::size_t j = i + 1;
        for (; j < units.size() && isWhitespace(units[j].first()); ++j) {
            if (isLineBreak(units[j].first())) last = j;
        }
        // In "a\n \n\nb" the break at index 1 stays, last is 4, and units 2 to 4 go, leaving
        // "a\nb". White space behind the last break is kept, so the indent in "a\n  b" survives.
        for (std::size_t k = i + 1; k <= last; ++k) removed[k] = true;
        i = j - 1;
    }
    return rebuild(runs, units, removed);
}

std::vector<SubtitleTextRun> SubtitleRectText::trimmingLineEdges(const std::vector<SubtitleTextRun>& runs) {
    const auto units = unitsOf(runs);
    std::vector<bool> removed(units.size(), false);
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i <= units.size(); ++i) {
        if (i < units.size() && !isLineBreak(units[i].first())) continue;
        // [lineStart, i) is one line.
        std::size_t a = lineStart, b = i;
        while (a < b && isWhitespace(units[a].first())) removed[a++] = true;
        while (b > a && isWhitespace(units[b - 1].first())) removed[--b] = true;
        // The break itself is stepped over and stays, so a line of white space becomes an empty
        // line rather than vanishing.
        lineStart = i + 1;
    }
    return rebuild(runs, units, removed);
}

std::optional<SubtitleCue::Body> SubtitleRectText::body(const std::vector<SubtitleTextRun>& runs) {
    if (std::any_of(runs.begin(), runs.end(), [](const auto& r) { return r.isStyled(); })) {
        return SubtitleCue::Body::richText(runs);
    }
    std::string joined;
    for (const auto& run : runs) joined += run.text;
    std::string text = trimWhitespace(joined);
    if (text.empty()) return std::nullopt;
    return SubtitleCue::Body::text(std::move(text));
}

std::optional<std::string> SubtitleRectText::normalizedASSText(std::string_view text) {
    std::string s = replacingAll(text, "\\N", "\n");
    s = replacingAll(s, "\\n", "\n");
    s = replacingAll(s, "\\h", " ");
    s = removingOverrideBlocks(s);
    if (!isValidUTF8(s)) s = toUTF8(toScalars(s));  // what comes out is text, as from every other path
    // Trimming comes after the blocks are gone: in "{\an8} Hi" the space becomes an edge through
    // the removal.
    s = trimWhitespace(s);
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<std::string> SubtitleRectText::dialogueText(std::string_view event) {
    return normalizedASSText(eventTextOf(event));
}

// The first line with the key decides: if its value does not read, later lines are not tried.
// "PlayResX: 640" looked up with "PlayResX" matches the nine bytes "playresx:" and gives 640.
std::optional<double> SubtitleRectText::assHeaderValue(std::string_view key, std::string_view header) {
    const std::string prefix = asciiLowercased(key) + ":";
    const std::u32string scalars = toScalars(header);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= scalars.size(); ++i) {
        if (i < scalars.size() && !isLineBreak(scalars[i])) continue;
        if (i > start) {
            const std::string line = trimWhitespace(toUTF8(std::u32string_view(scalars).substr(start, i - start)));
            if (startsWith(asciiLowercased(line), prefix)) {
                return parseDouble(trimWhitespace(std::string_view(line).substr(prefix.size())));
            }
        }
        start = i + 1;
    }
    return std::nullopt;
}

std::optional<std::string> SubtitleRectText::webVTTSettings(const AVPacket* packet) {
    if (!packet) return std::nullopt;
    std::size_t size = 0;
    const std::uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_WEBVTT_SETTINGS, &size);
    if (!data || size == 0) return std::nullopt;
    // The side data need not end in a zero, so the length must be passed; the result is a copy
    // that does not depend on the packet.
    std::string text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    if (!isValidUTF8(text)) return std::nullopt;
    return text;
}

bool SubtitleRectText::setWebVTTSettings(std::string_view settings, AVPacket* packet) {
    if (settings.empty() || !packet) return false;
    std::uint8_t* data = av_packet_new_side_data(packet, AV_PKT_DATA_WEBVTT_SETTINGS, settings.size());
    if (!data) return false;
    std::memcpy(data, settings.data(), settings.size());
    return true;
}

// Builds a numeric-keypad alignment from a column (0 left to 2 right) and a row (0 bottom to 2
// top), starting at bottom centre. "align:start line:90%,end position:20%" sets column 0 and row
// 0, hence alignment 1, at x 0.2 and y 0.9; a bare "line:0" sets row 2, hence 8, without a
// position.
std::optional<SubtitleTextPlacement> SubtitleRectText::placementFromWebVTTSettings(std::string_view settings) {
    const auto tokens = splitDroppingEmpty(settings, " \t");
    if (tokens.empty()) return std::nullopt;
    int column = 1;
    int row = 0;
    std::optional<double> lineY;
    std::optional<double> positionX;
    bool recognised = false;

    auto horizontalColumn = [](const std::string& value) -> std::optional<int> {
        if (value == "start" || value == "left") return 0;
        if (value == "center" || value == "centre" || value == "middle") return 1;
        if (value == "end" || value == "right") return 2;
        return std::nullopt;
    };
    // Names the edge of the text box that sits on the line: "start" is its top edge, so the text
    // hangs below and gets the top row.
    auto verticalRow = [](const std::string& value) -> std::optional<int> {
        if (value == "start") return 2;
        if (value == "center" || value == "centre" || value == "middle") return 1;
        if (value == "end") return 0;
        return std::nullopt;
    };

    for (const auto& token : tokens) {
        const std::size_t colon = token.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = asciiLowercased(std::string_view(token).substr(0, colon));
        const std::string value = token.substr(colon + 1);
        if (name == "vertical") {
            if (value == "rl" || value == "lr") return std::nullopt;
        } else if (name == "align") {
            if (auto c = horizontalColumn(asciiLowercased(value))) {
                column = *c;
                recognised = true;
            }
        } else if (name == "line") {
            const auto pieces = splitKeepingEmpty(value, ',');
            const std::string& first = pieces[0];
            const std::size_t percent = first.find('%');
            int lineRow = 0;
            std::optional<double> y;
            if (percent != std::string::npos) {
                if (percent + 1 != first.size()) continue;
                auto number = parseDouble(std::string_view(first).substr(0, percent));
                if (!number) continue;
                y = std::clamp(*number / 100.0, 0.0, 1.0);
                lineRow = *y >= 0.5 ? 0 : 2;
            } else {
                if (first.empty()) continue;
                auto number = parseInt64(first);
                if (!number) continue;
                // Negative line numbers count from the bottom in WebVTT, so -1 means the bottom
                // row. No height is derived from a line number.
                lineRow = *number < 0 ? 0 : 2;
            }
            if (pieces.size() > 1) {
                if (auto r = verticalRow(asciiLowercased(pieces[1]))) lineRow = *r;
            }
            // Stored after the checks have passed, so a malformed line setting leaves earlier
            // results alone. A later line number also clears the height of an earlier percentage.
            row = lineRow;
            lineY = y;
            recognised = true;
        } else if (name == "position") {
            const std::string first = splitKeepingEmpty(value, ',')[0];
            if (!first.empty() && first.back() == '%') {
                if (auto number = parseDouble(std::string_view(first).substr(0, first.size() - 1))) {
                    positionX = std::clamp(*number / 100.0, 0.0, 1.0);
                    recognised = true;
                }
            }
        }
    }
    if (!recognised) return std::nullopt;
    SubtitleTextPlacement placement;
    placement.alignment = 1 + column + 3 * row;
    if (lineY) {
        // A position needs a height, so it is given just for percentage lines; without a readable
        // position setting, x follows the column: 0, 0.5 or 1.
        const double x = positionX ? *positionX : (column == 0 ? 0.0 : column == 1 ? 0.5 : 1.0);
        placement.position = platform::CGPoint{x, *lineY};
    }
    return placement;
}

}  // namespace halvex
