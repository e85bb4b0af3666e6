/*
 * Collects ASS events packet by packet and writes them out as one script on demand. add() cuts a
 * packet into lines, rebuilds each valid one as a Dialogue line and keeps it in arrival order,
 * while seen_ holds a key for each accepted event so that repeats fall out. script() sorts only
 * pointers, so it changes nothing and may be called between calls to add().
 */
#include "HalvexEngine/subtitles/ASSScriptBuilder.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "HalvexEngine/subtitles/TextScanning.h"

namespace halvex {

using namespace subtitles_detail;

namespace {

// The shortest text that reads back as the same double, with ".0" on whole numbers (12.5, 3.0).
std::string roundTripText(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // The letters let "1e+30", "inf" and "nan" through unchanged; a plain "3" becomes "3.0".
    if (text.find_first_of(".eEna") == std::string::npos) text += ".0";
    return text;
}

// Lines at line feeds that stand alone (a "\r\n" pair is one character of the text).
std::vector<std::string_view> eventLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
        lines.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    // Text that ends in a line feed yields an empty last line here, which add() skips.
    lines.push_back(text.substr(start));
    return lines;
}

// A ReadOrder field: not empty, an optional sign, then digits only (of any length).
bool isReadOrder(std::string_view field) {
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) field.remove_prefix(1);
    return isAllDigits(field);
}

}  // namespace

ASSScriptBuilder::ASSScriptBuilder(std::string_view header) {
    header_.reserve(header.size());
    for (char c : header) {
        if (c != '\0') header_ += c;
    }
}

bool ASSScriptBuilder::add(std::string_view rawEventText, double start, double end) {
    bool added = false;
    for (std::string_view line : eventLines(rawEventText)) {
        if (line.empty()) continue;
        const auto fields = splitKeepingEmpty(line, ',', 9);
        if (fields.size() != 9 || !isReadOrder(fields[0])) continue;
        // The key holds the exact times and the whole line with its ReadOrder, so events less than
        // a centisecond apart stay distinct.
        std::string key = roundTripText(start) + "|" + roundTripText(end) + "|";
        key += line;
        if (!seen_.insert(std::move(key)).second) continue;
        // ReadOrder is dropped and the times go in after Layer: "4,0,Default,,0,0,0,,Hi" from 1 to
        // 2.5 becomes "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hi".
        std::string dialogue = "Dialogue: " + fields[1] + "," + timestamp(start) + "," + timestamp(end);
        for (std::size_t i = 2; i < 9; ++i) dialogue += "," + fields[i];
        events_.push_back(Event{start, events_.size(), std::move(dialogue)});
        added = true;
    }
    return added;
}

std::string ASSScriptBuilder::script() const {
    std::vector<const Event*> ordered;
    ordered.reserve(events_.size());
    for (const auto& event : events_) ordered.push_back(&event);
    std::stable_sort(ordered.begin(), ordered.end(), [](const Event* a, const Event* b) {
        if (a->start != b->start) return a->start < b->start;
        return a->seq < b->seq;
    });
    std::string out = header_;
    if (header_.find("[Events]") == std::string::npos) {
        out += "\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text";
    }
    for (const Event* event : ordered) {
        out += '\n';
        out += event->line;
    }
    return out;
}

void ASSScriptBuilder::reset() {
    // Both go together: keys left behind would make add() refuse the same events when they come
    // again.
    events_.clear();
    seen_.clear();
}

std::string ASSScriptBuilder::timestamp(double seconds) {
    // NaN needs its own test because it compares false with 0.
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    // Centiseconds; times beyond what 64 bits hold are clamped rather than overflowing.
    const double scaled = std::round(seconds * 100);
    const std::int64_t c = scaled >= 9.2e18 ? INT64_C(9200000000000000000) : static_cast<std::int64_t>(scaled);
    char buffer[64];
    // 3661.239 seconds gives c = 366124, printed as 1:01:01.24.
    std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d:%02d.%02d", c / 360000,
                  static_cast<int>((c % 360000) / 6000), static_cast<int>((c % 6000) / 100), static_cast<int>(c % 100));
    return buffer;
}

}  // namespace halvex
