/*
 * Keeps a rendition's text cues without duplicates and within a byte budget, and hands out those
 * that overlap a time window. append does the filtering and accounting, replace resets that state
 * before calling it, and cues filters and sorts a copy so that fillers wait only for the copying.
 */
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"

#include <algorithm>
#include <cmath>

#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {

namespace {
std::string millisecondsText(double seconds) {
    const double value = std::round(seconds * 1000) + 0.0;  // -0 reads as 0
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    return platform::fixedDigits(value, 0);
}
}  // namespace

void NativeSubtitleCueStore::append(const std::vector<SubtitleCue>& cues) {
    for (const auto& cue : cues) {
        const auto text = cue.text();
        if (!text) continue;
        // Start times 1.0004 and 1.0 both give "1000", so a tiny timing difference does not make a
        // second cue.
        std::string key = millisecondsText(cue.startTime) + "|" + millisecondsText(cue.endTime) + "|" + *text;
        if (seenKeys_.count(key)) continue;
        const std::size_t bytes = sizeof(SubtitleCue) + text->size() + key.size();
        // Subtracting from the budget, with the held size capped to it, keeps the unsigned
        // arithmetic from wrapping round.
        if (bytes > byteBudget_ - std::min(heldBytes_, byteBudget_)) {
            if (refusedCues_++ == 0) {
                EngineLog::emit("[HalvexEngine] native subtitle store full at " + std::to_string(cues_.size()) +
                                " cues (" + std::to_string(heldBytes_ / 1024) + " KiB): later cues are not served");
            }
            // Goes on rather than stops: a later, smaller cue may still fit.
            continue;
        }
        seenKeys_.insert(std::move(key));
        heldBytes_ += bytes;
        cues_.push_back(cue);
        maxCueEndSeconds = std::max(maxCueEndSeconds, cue.endTime);
    }
}

void NativeSubtitleCueStore::replace(const std::vector<SubtitleCue>& cues) {
    // append takes no lock itself, so one guard covers emptying and refilling and no reader sees
    // the store in between.
    std::lock_guard guard(lock);
    cues_.clear();
    seenKeys_.clear();
    heldBytes_ = 0;
    refusedCues_ = 0;
    maxCueEndSeconds = 0;
    append(cues);
}

std::vector<WebVTTSegment::Cue> NativeSubtitleCueStore::cues(double from, double to) {
    std::vector<SubtitleCue> copy;
    double shift = 0;
    {
        std::lock_guard guard(lock);
        copy = cues_;
        shift = shiftSeconds;
    }
    std::vector<WebVTTSegment::Cue> out;
    for (const auto& cue : copy) {
        auto text = cue.text();
        if (!text) continue;
        const double start = cue.startTime - shift;
        const double end = cue.endTime - shift;
        // With a shift of 10, a cue at 12 to 15 becomes 2 to 5: a window from 5 to 8 leaves it
        // out, one from 4 to 8 takes it whole.
        if (!(from < end && start < to)) continue;
        out.push_back(WebVTTSegment::Cue{std::max(start, 0.0), std::max(end, 0.0), std::move(*text)});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return out;
}

}  // namespace halvex
