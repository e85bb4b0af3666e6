/*
 * Sorts picture cues by their start time against the playhead into those that go out now, those
 * that wait and those that are dropped. After restarted(), reconstruct() gathers candidates over
 * as many calls as it takes until a cue reaches the playhead, or finishReconstruction() ends the
 * wait. Outside that phase admit() judges one event at a time and parks covered stale cues in
 * heldCues, where they stay until trim() gives them an end. eventCovered() reads the packet store
 * and touches no gate state.
 */
#include "HalvexEngine/subtitles/PGSStaleArrivalGate.h"

#include <algorithm>
#include <optional>

namespace halvex {

namespace {
// The end is exclusive: at t = 10 a cue ending at 10 is gone and one starting at 10 shows, so
// back-to-back cues don't overlap.
bool showing(const SubtitleCue& cue, double t) { return cue.startTime <= t && t < cue.endTime; }
}  // namespace

PGSStaleArrivalGate PGSStaleArrivalGate::restarted(const PGSStaleArrivalGate* previous) {
    PGSStaleArrivalGate gate;
    gate.staleEpsilonSeconds = previous ? previous->staleEpsilonSeconds : defaultStaleEpsilonSeconds;
    gate.reconstructing = true;
    return gate;
}

std::vector<SubtitleCue> PGSStaleArrivalGate::reconstruct(const std::vector<SubtitleCue>& cues, bool covered,
                                                          double playhead) {
    std::vector<SubtitleCue> stale;
    if (covered) {
        for (const auto& cue : cues) {
            if (cue.startTime <= playhead) stale.push_back(cue);
        }
    }
    if (!stale.empty()) {
        double latest = stale.front().startTime;
        for (const auto& cue : stale) latest = std::max(latest, cue.startTime);
        // With candidates at 12 s, an event whose latest start is 10 changes nothing, while one at
        // 12 or 15 replaces them. Replacing on an equal start keeps a display set that is read
        // twice from doubling.
        if (reconstructionCandidates.empty() || !(latest < reconstructionCandidates.front().startTime)) {
            reconstructionCandidates.clear();
            for (const auto& cue : stale) {
                if (cue.startTime == latest) reconstructionCandidates.push_back(cue);
            }
        }
    }
    const bool reachesPlayhead =
        std::any_of(cues.begin(), cues.end(), [&](const SubtitleCue& c) { return c.startTime >= playhead; });
    // The candidates stay stored for the next call.
    if (!reachesPlayhead) return {};

    reconstructing = false;
    std::vector<SubtitleCue> result;
    std::optional<double> nextStart;
    for (const auto& cue : cues) {
        if (cue.startTime > playhead) {
            result.push_back(cue);
            nextStart = nextStart ? std::min(*nextStart, cue.startTime) : cue.startTime;
        }
    }
    for (auto candidate : reconstructionCandidates) {
        if (!showing(candidate, playhead)) continue;
        // A candidate running from 10 to 40 with the next start at 14 ends at 14.
        if (nextStart) candidate.endTime = std::min(candidate.endTime, *nextStart);
        result.push_back(std::move(candidate));
    }
    reconstructionCandidates.clear();
    return result;
}

std::vector<SubtitleCue> PGSStaleArrivalGate::trim(double trimTime, double playhead) {
    for (auto& candidate : reconstructionCandidates) {
        if (candidate.startTime < trimTime && trimTime < candidate.endTime) candidate.endTime = trimTime;
    }
    std::vector<SubtitleCue> released;
    for (auto& cue : heldCues) {
        // A held cue that starts at or after trimTime gets an end no later than its start, so
        // showing() rejects it and it is dropped.
        cue.endTime = std::min(cue.endTime, trimTime);
        if (showing(cue, playhead)) released.push_back(std::move(cue));
    }
    heldCues.clear();
    return released;
}

std::vector<SubtitleCue> PGSStaleArrivalGate::finishReconstruction(double playhead) {
    if (!reconstructing) return {};
    reconstructing = false;
    std::vector<SubtitleCue> released;
    for (auto& cue : reconstructionCandidates) {
        if (showing(cue, playhead)) released.push_back(std::move(cue));
    }
    reconstructionCandidates.clear();
    return released;
}

bool PGSStaleArrivalGate::admit(const std::vector<SubtitleCue>& cues, bool covered, double playhead) {
    if (cues.empty()) return false;
    const bool allStale = std::all_of(cues.begin(), cues.end(), [&](const SubtitleCue& c) {
        // With the playhead at 100 and an epsilon of 5, a start of 94.9 is stale and 95 is not. A
        // single cue that is not stale admits the whole event.
        return c.startTime < playhead - staleEpsilonSeconds;
    });
    if (!allStale) return true;
    // Stale cues that are not covered leave the cues already held untouched.
    if (covered) heldCues = cues;
    return false;
}

bool PGSStaleArrivalGate::eventCovered(const std::vector<SubtitleCue>& cues, double playhead,
                                       const SubtitlePacketStore& store) {
    std::optional<double> latest;
    for (const auto& cue : cues) {
        if (cue.startTime <= playhead) latest = latest ? std::max(*latest, cue.startTime) : cue.startTime;
    }
    if (!latest || !store.hasHarvestSpan()) return true;
    return store.harvestCovers(*latest, playhead);
}

void PGSStaleArrivalGate::clear() {
    heldCues.clear();
    reconstructionCandidates.clear();
    reconstructing = false;
}

}  // namespace halvex
