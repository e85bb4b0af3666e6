/*
 * Grows one open span per writer as times arrive, folds finished spans into one sorted list, and
 * answers coverage queries from both together. A span leaves the open map only through close,
 * which hands it to the merge. Queries work on a copy, so they change nothing.
 */
#include "HalvexEngine/subtitles/SubtitleHarvestCoverage.h"

#include <algorithm>
#include <cmath>

namespace halvex {

void SubtitleHarvestCoverage::extend(Writer writer, double t) {
    if (!std::isfinite(t)) return;
    auto it = open.find(writer);
    if (it == open.end()) {
        open[writer] = Span{t, t};
    } else if (t > it->second.through) {
        it->second.through = t;
    }
}

void SubtitleHarvestCoverage::extendBounded(Writer writer, double t) {
    if (!std::isfinite(t)) return;
    auto it = open.find(writer);
    if (it != open.end() && t > it->second.through && t - it->second.through > boundedStepSeconds) {
        // Closing must come first, because the assignment below would overwrite the old span and
        // lose it. From 100, a time of 130 still extends the span; 131 starts a new one.
        close(writer);
        open[writer] = Span{t, t};
        return;
    }
    extend(writer, t);
}

void SubtitleHarvestCoverage::close(Writer writer) {
    auto it = open.find(writer);
    if (it == open.end()) return;
    const Span span = it->second;
    open.erase(it);
    mergeClosed(span.from, span.through);
}

void SubtitleHarvestCoverage::mergeClosed(double from, double through) {
    if (!(through > from)) return;
    Span merged{from, through};
    std::vector<Span> result;
    result.reserve(closed.size() + 1);
    bool placed = false;
    for (const Span& span : closed) {
        if (placed || span.through < merged.from - mergeTolerance) {
            result.push_back(span);
        } else if (span.from > merged.through + mergeTolerance) {
            result.push_back(merged);
            result.push_back(span);
            placed = true;
        } else {
            // The merged span keeps growing, so one call can bridge several neighbours: with 0–10
            // and 20–30 closed, adding 10.2–19.9 leaves 0–30.
            merged.from = std::min(merged.from, span.from);
            merged.through = std::max(merged.through, span.through);
        }
    }
    if (!placed) result.push_back(merged);
    std::stable_sort(result.begin(), result.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    // Drops the earliest spans, so a later query there can answer false although the packets were
    // read.
    if (result.size() > maxClosedSpans) result.erase(result.begin(), result.end() - maxClosedSpans);
    closed = std::move(result);
}

bool SubtitleHarvestCoverage::covers(double from, double through) const {
    if (!std::isfinite(from) || !std::isfinite(through) || !(from < through)) return true;
    std::vector<Span> spans = closed;
    for (const auto& [writer, span] : open) spans.push_back(span);
    // Open spans were appended unsorted and may overlap others; the sweep needs ascending starts.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    double reached = from;
    for (const Span& span : spans) {
        if (span.from > reached + mergeTolerance) return false;
        reached = std::max(reached, span.through);
        if (through <= reached) return true;
    }
    return through <= reached;
}

}  // namespace halvex
