/*
 * Writes cue lists as WebVTT documents and reads segments back into cues. Both writers pass each
 * cue's text through cleanedCueText, skip the cue if nothing is left, and let appendCue lay out
 * the block. The reader insists on the signature and a valid timestamp map, then scans for timing
 * lines and steps over those it cannot read instead of rejecting the segment. Parsed text keeps
 * its character references, so handing it to a writer escapes their ampersands a second time.
 */
#include "HalvexEngine/subtitles/WebVTTSegment.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "HalvexEngine/subtitles/TextScanning.h"

namespace halvex {

using namespace subtitles_detail;

namespace {

bool isBlankLine(std::string_view line) {
    // An empty line counts as blank. A carriage return does not, so parse folds CR LF into LF
    // before it asks.
    for (char32_t c : toScalars(line)) {
        if (!isSpaceOrTab(c)) return false;
    }
    return true;
}

std::string escapedForWebVTT(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // One pass over the input, so the ampersands of inserted references are not escaped again.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

void appendCue(std::string& out, double start, double end, const std::string& text) {
    out += WebVTTSegment::timestamp(start);
    out += " --> ";
    out += WebVTTSegment::timestamp(end);
    out += '\n';
    out += text;
    // The first line feed ends the text, the second makes the blank line that closes the cue.
    out += "\n\n";
}

}  // namespace

std::string WebVTTSegment::timestamp(double seconds) {
    std::int64_t whole = 0;
    int ms = 0;
    // The range is settled before the cast below, because converting NaN or a value of 2^63 or
    // more to a 64-bit integer is undefined. NaN needs its own test, as it fails every comparison.
    if (std::isnan(seconds) || seconds < 0) {
        whole = 0;
    } else if (!(seconds < 9223372036854775808.0)) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else {
        whole = static_cast<std::int64_t>(seconds);
        const double fraction = seconds - static_cast<double>(whole);
        // Rounds to the nearest millisecond without carrying into the seconds: 1.9996 would round
        // to 1000 ms and is held at 999, giving 00:00:01.999.
        ms = std::min(static_cast<int>(fraction * 1000 + 0.5), 999);
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02" PRId64 ":%02d:%02d.%03d", whole / 3600,
                  static_cast<int>((whole % 3600) / 60), static_cast<int>(whole % 60), ms);
    return buffer;
}

std::string WebVTTSegment::cleanedCueText(std::string_view input) {
    // Blocks go first, so an escape inside braces vanishes with them. "{\i1}One\N\NTwo" becomes
    // "One" and "Two" on adjacent lines, the blank one between them dropped further down.
    std::string text = removingOverrideBlocks(input);
    text = replacingAll(text, "\\N", "\n");
    text = replacingAll(text, "\\n", "\n");
    text = replacingAll(text, "\\h", " ");
    text = trimWhitespace(text);
    if (text.empty()) return text;
    // A blank line would end the cue in the document; keep only the lines with something on them.
    std::string joined;
    std::string normalised = replacingAll(text, "\r\n", "\n");
    for (auto& c : normalised) {
        if (c == '\r') c = '\n';
    }
    for (const auto& line : splitKeepingEmpty(normalised, '\n')) {
        // Only the test uses the trimmed copy; the line itself is kept with its indentation.
        if (trimWhitespace(line).empty()) continue;
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    return escapedForWebVTT(joined);
}

std::string WebVTTSegment::document(const std::vector<Cue>& cues) {
    std::string out = "WEBVTT\n\n";
    for (const auto& cue : cues) {
        const std::string text = cleanedCueText(cue.text);
        if (text.empty()) continue;
        // An end before the start is raised to it, so a cue from 5 to 3 is written as 5 to 5.
        appendCue(out, cue.start, std::max(cue.start, cue.end), text);
    }
    return out;
}

std::string WebVTTSegment::mappedDocument(const std::vector<Cue>& cues, double offset, bool applyingOffset) {
    std::string out = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:0,LOCAL:00:00:00.000\n\n";
    const double shift = applyingOffset ? offset : 0;
    for (const auto& cue : cues) {
        const std::string text = cleanedCueText(cue.text);
        if (text.empty()) continue;
        // With an offset of 10, a cue from 8 to 12 becomes 0 to 2. One from 3 to 6 lies wholly
        // before the offset and stays as a zero-length cue at 0.
        const double start = std::max(cue.start - shift, 0.0);
        const double end = std::max(start, cue.end - shift);
        appendCue(out, start, end, text);
    }
    return out;
}

std::optional<double> WebVTTSegment::parseTime(std::string_view text) {
    const auto pieces = splitKeepingEmpty(text, ':');
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    // Digits only (the last piece with one "." and more digits): the number reader alone would also
    // take a sign, an exponent, "inf" and "nan", times no cue can have.
    std::vector<double> values;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string piece = replacingAll(pieces[i], ",", ".");
        // Only the last piece may have a fraction; elsewhere the point stays in the piece and
        // fails the digit test. "01:02,5" gives 62.5, while "1.5:02" and "1:02." are refused.
        const std::size_t point = i + 1 == pieces.size() ? piece.find('.') : std::string::npos;
        if (!isAllDigits(std::string_view(piece).substr(0, point))) return std::nullopt;
        if (point != std::string::npos && !isAllDigits(std::string_view(piece).substr(point + 1))) return std::nullopt;
        auto value = parseDouble(piece);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    // Minutes and seconds are not held below 60: "00:90:00" is 5400.
    const double seconds = values.size() == 3 ? values[0] * 3600 + values[1] * 60 + values[2]
                                              : values[0] * 60 + values[1];
    // A piece that is finite by itself can still overflow when multiplied.
    if (!std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

std::optional<std::pair<double, std::int64_t>> WebVTTSegment::parseTimestampMap(std::string_view line) {
    constexpr std::string_view tag = "X-TIMESTAMP-MAP";
    if (line.substr(0, tag.size()) != tag) return std::nullopt;
    std::string_view rest = line.substr(tag.size());
    while (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
    const auto pieces = splitDroppingEmpty(rest, ",");
    if (pieces.empty()) return std::nullopt;
    std::optional<double> local;
    std::optional<std::int64_t> mpegts;
    // The two keys may come in either order and unknown ones are skipped. If a key repeats, its
    // last value decides, even one that fails to parse.
    for (const auto& raw : pieces) {
        const std::string piece = trimSpacesAndTabs(raw);
        std::string_view p = piece;
        if (p.substr(0, 6) == "LOCAL:") {
            local = parseTime(p.substr(6));
        } else if (p.substr(0, 7) == "MPEGTS:") {
            mpegts = parseInt64(trimSpacesAndTabs(p.substr(7)));
        }
    }
    if (!local || !mpegts) return std::nullopt;
    return std::make_pair(*local, *mpegts);
}

std::optional<WebVTTSegment> WebVTTSegment::parse(std::string_view text) {
    const auto lines = splitKeepingEmpty(replacingAll(text, "\r\n", "\n"), '\n');
    // Blank lines may precede the signature, and more text may follow it on its line.
    auto firstContent = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return !isBlankLine(l); });
    if (firstContent == lines.end() || firstContent->rfind("WEBVTT", 0) != 0) return std::nullopt;
    auto mapLine = std::find_if(lines.begin(), lines.end(),
                                [](const auto& l) { return l.rfind("X-TIMESTAMP-MAP", 0) == 0; });
    if (mapLine == lines.end()) return std::nullopt;
    // The first map line found decides; a later one is not tried.
    auto anchor = parseTimestampMap(*mapLine);
    if (!anchor) return std::nullopt;

    WebVTTSegment segment;
    segment.anchorLocalSeconds = anchor->first;
    segment.anchorMPEGTS90k = anchor->second;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string& line = lines[i];
        const std::size_t arrow = line.find("-->");
        if (arrow == std::string::npos) {
            ++i;
            continue;
        }
        auto start = parseTime(trimSpacesAndTabs(std::string_view(line).substr(0, arrow)));
        const std::string after = trimSpacesAndTabs(std::string_view(line).substr(arrow + 3));
        // Only the part up to the first space is the end time, so cue settings are dropped:
        // "00:05.000 line:90%" gives 5.
        auto end = parseTime(splitKeepingEmpty(after, ' ')[0]);
        if (!start || !end) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::string body;
        // Everything up to a blank line is cue text, even a line containing an arrow.
        for (; j < lines.size() && !isBlankLine(lines[j]); ++j) {
            if (j > i + 1) body += '\n';
            body += lines[j];
        }
        body = trimWhitespace(body);
        if (!body.empty()) segment.cues.push_back(Cue{*start, *end, std::move(body)});
        // j stands on the blank line or at the end of the list, so this may pass the size, which
        // the loop condition allows.
        i = j + 1;
    }
    return segment;
}

std::vector<SubtitleCue> WebVTTSegment::coalesceCues(std::vector<SubtitleCue> existing,
                                                     const std::vector<SubtitleCue>& incoming) {
    for (const auto& cue : incoming) {
        const std::string* text = cue.body.asText();
        if (!text) continue;
        // The first match alone is widened. "Hi" at 1 to 3 absorbs "Hi" at 3.2 to 5, since 3.2 is
        // within 3.25, and becomes 1 to 5; a start of 3.3 would be appended. Appended cues join
        // the search for later incoming ones.
        auto match = std::find_if(existing.begin(), existing.end(), [&](const SubtitleCue& e) {
            const std::string* existingText = e.body.asText();
            return existingText && *existingText == *text && cue.startTime <= e.endTime + 0.25 &&
                   cue.endTime >= e.startTime - 0.25;
        });
        if (match != existing.end()) {
            match->startTime = std::min(match->startTime, cue.startTime);
            match->endTime = std::max(match->endTime, cue.endTime);
        } else {
            existing.push_back(cue);
        }
    }
    return existing;
}

}  // namespace halvex
