#pragma once
// The cues of one natively presented subtitle rendition, served to the system player as WebVTT.
// Fillers (external-track fill, OCR, the facade's native readers and closed captions, the remux
// session's tap) put cues in; the loopback and remote-HLS providers take them out shifted onto
// the playlist's timeline. Shared by reference (std::shared_ptr) between fillers and readers on
// any thread.
//
// Locking contract: `lock` (not recursive) guards every other field. `append` and the fields
// `finished`, `shiftSeconds`, `maxCueEndSeconds` and `cueCount()` are used only while the caller
// holds `lock`; `replace` and `cues(from:to:)` take it themselves and must not be called with it
// held.
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "HalvexEngine/model/SubtitleCue.h"
#include "HalvexEngine/subtitles/WebVTTSegment.h"

namespace halvex {

class NativeSubtitleCueStore {
public:
    // What one store may hold: the cue text, its duplicate key and the cue record itself, counted
    // per accepted cue. A film's subtitles take well under a megabyte; the cues come from outside
    // media, so a stream with endless events must not take the process's memory with it.
    static constexpr std::size_t defaultByteBudget = 64u * 1024 * 1024;

    NativeSubtitleCueStore() = default;
    explicit NativeSubtitleCueStore(std::size_t byteBudget) : byteBudget_(byteBudget) {}
    NativeSubtitleCueStore(const NativeSubtitleCueStore&) = delete;
    NativeSubtitleCueStore& operator=(const NativeSubtitleCueStore&) = delete;

    std::mutex lock;

    // --- Guarded by `lock` ----------------------------------------------------------------------
    double shiftSeconds = 0;      // subtracted from every cue time when served
    bool finished = false;        // the filler delivered everything it will deliver
    double maxCueEndSeconds = 0;  // the largest end among accepted cues; 0 when empty

    // Adds the text and rich-text cues in order (image cues are never stored), skipping any whose
    // start and end (in whole milliseconds, rounded half away from zero) and text were accepted
    // before. Once the byte budget is spent no further cue is accepted (the first refusal is
    // logged); `replace` empties the store and its budget with it. Caller holds `lock`.
    void append(const std::vector<SubtitleCue>& cues);
    // Cues refused because the budget was spent. Caller holds `lock`.
    std::size_t refusedCueCount() const { return refusedCues_; }
    // Caller holds `lock`.
    std::size_t cueCount() const { return cues_.size(); }
    // How far the store reaches on the served (playlist) axis: the largest cue end less the
    // shift, 0 when empty. A playhead on the source's axis compares with it after subtracting
    // `shiftSeconds` too. Caller holds `lock`.
    double servedReadMaxSeconds() const { return cues_.empty() ? 0 : maxCueEndSeconds - shiftSeconds; }
    // The accepted cues in arrival order, unchanged. Caller holds `lock`.
    const std::vector<SubtitleCue>& storedCues() const { return cues_; }

    // --- Taking `lock` themselves -----------------------------------------------------------------
    // Swaps in a whole new cue list (duplicates dropped as by append); `finished` and
    // `shiftSeconds` stay.
    void replace(const std::vector<SubtitleCue>& cues);
    // The cues whose shifted span overlaps (from, to) strictly, shifted and raised to 0, sorted by
    // start (stable). The lock is held only to copy the cues and the shift.
    std::vector<WebVTTSegment::Cue> cues(double from, double to);

private:
    std::vector<SubtitleCue> cues_;
    std::set<std::string> seenKeys_;
    std::size_t byteBudget_ = defaultByteBudget;
    std::size_t heldBytes_ = 0;
    std::size_t refusedCues_ = 0;
};

}  // namespace halvex
