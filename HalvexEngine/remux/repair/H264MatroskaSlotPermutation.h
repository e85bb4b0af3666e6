#pragma once
// The pure part of the Matroska slot permutation (#511): some Matroska files store H.264 block
// timestamps in coding order, so each B-frame-coded picture carries the presentation slot of the
// picture decoded at its position. `evaluate` proves the pattern from sampled timestamps and picture
// order counts; a `Sequence` then gives each picture of a coded video sequence the slot of its own
// display rank. Values only; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/remux/repair/H264CompositionOffsetRepair.h"

namespace halvex {

struct H264MatroskaSlotPermutation {
    using Sample = H264CompositionOffsetRepair::Sample;

    struct Verdict {
        enum class Kind { inconclusive, permute, healthy };
        Kind kind = Kind::inconclusive;
        std::string reason;        // inconclusive only
        std::int64_t pocStep = 0;  // permute only
        bool operator==(const Verdict&) const = default;
    };

    // The slots of the current coded video sequence (from an IDR picture with POC 0 to the next).
    struct Sequence {
        std::int64_t pocStep = 1;
        int videoDelay = 1;
        std::vector<std::int64_t> slots;  // PTS values in arrival order
        int repairedPictures = 0;
        int unrepairedPictures = 0;
        bool awaitingSequenceStart = true;
        std::optional<std::string> brokenReason;
        // Incremented whenever a new coded video sequence starts, so that a rank handed out in an
        // earlier sequence is never matched against this one's slots.
        std::uint64_t generation = 0;

        // The display rank of a picture arriving with `slot` as its PTS, or nothing (counted).
        std::optional<std::int64_t> rank(std::int64_t slot, std::optional<std::int64_t> pictureOrderCount, bool isKeyframe);
    };

    static Verdict evaluate(const std::vector<Sample>& samples, int videoDelay);

    H264MatroskaSlotPermutation() = delete;
};

}  // namespace halvex
