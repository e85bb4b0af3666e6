// The provider's native subtitle renditions: their names in the master playlist, and WebVTT cut from
// the cue stores, either one document over the whole program or one per media segment, waiting a
// bounded time for a subtitle reader that lags behind.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/SubtitleRectText.h"
#include "HalvexEngine/subtitles/WebVTTSegment.h"
#include "Platform/Dispatch/ClockedWait.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {
namespace {

std::string subtitleProviderFixed(double value, int digits) { return platform::fixedDigits(value, digits); }

// Only the ASCII digits pass, so an empty string, a sign or a space fails.
bool isDecimalInteger(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Raw ASS event text ("Dialogue: " line or Matroska's "ReadOrder,Layer,...,Text") to the visible
// text; none when nothing visible is left.
std::optional<std::string> strippedASSText(std::string_view text) {
    constexpr std::string_view marker = "Dialogue: ";
    if (text.substr(0, marker.size()) == marker) text.remove_prefix(marker.size());
    std::vector<std::string_view> fields;
    std::string_view rest = text;
    // Splits off the first eight comma-separated fields and leaves the rest uncut, so commas
    // inside the visible text survive. For "0,0,Default,,0,0,0,,Hello, you" the eighth field is
    // the empty one before the text, and rest holds "Hello, you".
    while (fields.size() < 8) {
        const auto comma = rest.find(',');
        if (comma == std::string_view::npos) break;
        fields.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    // Plain text can hold eight commas too, so the first field must also be a number before the
    // prefix is dropped. A line that starts with "Well," fails the test and is normalized whole
    // below.
    if (fields.size() == 8 && isDecimalInteger(fields[0])) return SubtitleRectText::normalizedASSText(rest);
    return SubtitleRectText::normalizedASSText(text);
}

// Order is kept, but with stripASS a cue left with nothing visible is dropped, so the result can
// be shorter than the input.
std::vector<WebVTTSegment::Cue> cleaned(std::vector<WebVTTSegment::Cue> cues, bool stripASS) {
    if (!stripASS) return cues;
    std::vector<WebVTTSegment::Cue> kept;
    kept.reserve(cues.size());
    for (auto& cue : cues) {
        auto text = strippedASSText(cue.text);
        if (!text) continue;
        cue.text = std::move(*text);
        kept.push_back(std::move(cue));
    }
    return kept;
}

}  // namespace

// An entry's ordinal is its position in nativeSubStores, the same number subtitleSegment() uses to
// find the store.
std::vector<SubtitleRenditionEntry> VideoSegmentProvider::subtitleRenditions() {
    std::vector<SubtitleRenditionEntry> entries;
    for (std::size_t ordinal = 0; ordinal < config_.nativeSubStores.size(); ++ordinal) {
        SubtitleRenditionEntry entry;
        entry.ordinal = static_cast<std::int64_t>(ordinal);
        // The info list may be shorter than the store list; stores beyond its end get a language
        // and name worked out from nativeSubLanguages instead.
        if (ordinal < config_.nativeSubRenditionInfos.size()) {
            const auto& info = config_.nativeSubRenditionInfos[ordinal];
            entry.language = info.language;
            entry.name = info.name;
            entry.isForced = info.isForced;
        } else {
            if (ordinal < config_.nativeSubLanguages.size()) entry.language = config_.nativeSubLanguages[ordinal];
            const auto named = entry.language ? languageName(*entry.language) : std::nullopt;
            // Names count from one while ordinals count from zero: ordinal 0 without a known
            // language name becomes "Subtitle 1".
            entry.name = named ? *named : "Subtitle " + std::to_string(ordinal + 1);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool VideoSegmentProvider::subtitlesSpanWholeProgram() { return config_.nativeSubtitleWholeProgram; }

// An ordinal outside the store list gives none. In whole-program mode the index is not looked at,
// so every index yields the whole document.
std::optional<std::string> VideoSegmentProvider::subtitleSegment(std::int64_t ordinal, std::int64_t index) {
    if (!inside(ordinal, config_.nativeSubStores.size())) return std::nullopt;
    auto& store = *config_.nativeSubStores[static_cast<std::size_t>(ordinal)];
    if (config_.nativeSubtitleWholeProgram) return wholeProgramSubtitles(ordinal, store);
    return segmentSubtitles(ordinal, index, store);
}

void VideoSegmentProvider::pause(double seconds) {
    std::unique_lock lock(pauseLock_);
    // The predicate never holds, so a pause ends by the clock and not by a notification. It is the
    // cache's clock, the same one the callers' deadlines are measured on.
    platform::waitFor(pauseCondition_, lock, cache_.clock(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
                      [] { return false; });
}

std::optional<std::string> VideoSegmentProvider::wholeProgramSubtitles(std::int64_t ordinal,
                                                                       NativeSubtitleCueStore& store) {
    auto& clock = cache_.clock();
    // The cast drops any fraction of a second from the limit. The deadline is checked between
    // pauses, so the wait can overrun it by about one poll interval.
    const auto deadline = clock.deadlineAfter(std::chrono::seconds(static_cast<int>(wholeProgramSubtitleWaitSeconds)));
    auto finished = [&] {
        std::lock_guard guard(store.lock);
        return store.finished;
    };
    while (!finished() && clock.continuous() < deadline) pause(subtitlePollSeconds);
    // Read after the wait, so the store gets the shift in force now and not the one from when the
    // request came in. Without a handler it is 0.
    const double shift = config_.currentShiftSeconds ? config_.currentShiftSeconds() : 0;
    {
        std::lock_guard guard(store.lock);
        store.shiftSeconds = shift;
    }
    const auto cues = cleaned(store.cues(0, std::numeric_limits<double>::max()), config_.stripASSMarkupInVTT);
    EngineLog::emit("[HLSVideoEngine] whole-program subtitle .vtt ord=" + std::to_string(ordinal) +
                        " cues=" + std::to_string(cues.size()) + " finished=" + (finished() ? "true" : "false") +
                        " shift=" + subtitleProviderFixed(shift, 2) +
                        " first=" + (cues.empty() ? "-" : subtitleProviderFixed(cues.front().start, 1)) +
                        " last=" + (cues.empty() ? "-" : subtitleProviderFixed(cues.back().end, 1)),
                    EngineLog::Category::hlsServer);
    return WebVTTSegment::document(cues);
}

std::optional<std::string> VideoSegmentProvider::segmentSubtitles(std::int64_t ordinal, std::int64_t index,
                                                                  NativeSubtitleCueStore& store) {
    double start = 0, end = 0;
    {
        // Copies the window out so that stateLock_ is not held during the wait below.
        std::lock_guard guard(stateLock_);
        if (!inside(index, segments_.size())) return std::nullopt;
        const auto& segment = segments_[static_cast<std::size_t>(index)];
        start = segment.startSeconds;
        end = segment.startSeconds + segment.durationSeconds;
    }
    // The read front on the playlist's axis, and whether the reader is done.
    auto front = [&] {
        std::lock_guard guard(store.lock);
        // The shift is taken off the largest cue end: with 130 s and a shift of 10 s the front is
        // at 120 s. An empty store counts as 0.
        const double reach = store.cueCount() > 0 ? store.maxCueEndSeconds - store.shiftSeconds : 0;
        return std::make_pair(reach, store.finished);
    };
    auto& clock = cache_.clock();
    const auto deadline = clock.deadlineAfter(std::chrono::seconds(static_cast<int>(segmentSubtitleWaitSeconds)));
    auto lagging = [&] {
        const auto [reach, finished] = front();
        // Waits only if the reader is close behind or has no cues yet. With reach 120 a segment
        // ending at 126 waits, while one ending at 200 is answered at once with the cues there
        // are. With reach 0 any end past 0 waits.
        return !finished && end > reach && (end <= reach + 30 || reach <= 0);
    };
    while (lagging() && clock.continuous() < deadline) pause(subtitlePollSeconds);
    // Runs the same whether the front caught up or time ran out, so a late reader costs cues and
    // not the response.
    const auto cues = cleaned(store.cues(start, end), config_.stripASSMarkupInVTT);
    EngineLog::emit("[HLSVideoEngine] subtitle .vtt ord=" + std::to_string(ordinal) + " seg=" + std::to_string(index) +
                        " win=[" + subtitleProviderFixed(start, 1) + "," + subtitleProviderFixed(end, 1) + ") inWin=" +
                        std::to_string(cues.size()) + " readMax=" + subtitleProviderFixed(front().first, 1),
                    EngineLog::Category::hlsServer, EngineLog::Level::verbose);
    return WebVTTSegment::mappedDocument(cues, 0, false);
}

}  // namespace halvex
