#pragma once
// Decides which decoded PGS cues of one subtitle channel may be published. PGS display sets carry
// only a start and can reach the drainer late (after a seek it re-reads the store from 15 s back;
// the pump and the prefetcher deliver packets the playhead has passed): the gate holds back cues
// that arrive long after they began and, after a drainer restart, reconstructs the one display
// set that should be on screen at the playhead. A plain value kept per channel by the facade on
// the main thread; no locking.
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "HalvexEngine/subtitles/SubtitlePacketStore.h"

namespace halvex {

struct PGSStaleArrivalGate {
    static constexpr double defaultStaleEpsilonSeconds = 5.0;

    double staleEpsilonSeconds = defaultStaleEpsilonSeconds;
    std::vector<SubtitleCue> heldCues;                 // stale cues kept back until the next trim
    bool reconstructing = false;                       // from a drainer restart until a cue at or after the playhead
    std::vector<SubtitleCue> reconstructionCandidates; // latest-starting cues seen at or before the playhead

    // The gate a drainer restart installs: the old epsilon, reconstructing, nothing held.
    static PGSStaleArrivalGate restarted(const PGSStaleArrivalGate* previous);

    // During reconstruction: collects the latest cues that began at or before the playhead (only
    // when `covered`); once a cue begins at or after the playhead, ends reconstruction and returns
    // the cues after the playhead plus the candidates still showing, cut to the next start.
    std::vector<SubtitleCue> reconstruct(const std::vector<SubtitleCue>& cues, bool covered, double playhead);

    // The screen changes at `trimTime`: candidates spanning it and all held cues end there; the
    // held cues still showing at the playhead are returned and the held list empties.
    std::vector<SubtitleCue> trim(double trimTime, double playhead);

    // Ends a reconstruction no live arrival will end: the candidates showing at the playhead.
    std::vector<SubtitleCue> finishReconstruction(double playhead);

    // Outside reconstruction: whether an event's cues are stale (every one began more than the
    // epsilon before the playhead; an empty list publishes nothing and changes nothing). Stale cues replace `heldCues` when `covered`; the result says
    // whether to publish the cues (true) or not.
    bool admit(const std::vector<SubtitleCue>& cues, bool covered, double playhead);

    // Whether the store is known to hold every packet from the latest start among the event's cues
    // that began at or before the playhead up to the playhead; true when no cue began by then or
    // the store holds no harvest span.
    static bool eventCovered(const std::vector<SubtitleCue>& cues, double playhead, const SubtitlePacketStore& store);

    // The channel's selection changed or was cleared: nothing held, no candidates, not reconstructing.
    void clear();
};

}  // namespace halvex
