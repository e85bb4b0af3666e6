/*
 * Decides from a sample of pictures whether presentation slots were stored in coding order, and
 * then works out which slot belongs to which picture. The proof yields the picture order step, and
 * the sequence divides each picture order count by that step to get a display rank. A rank is an
 * index into the slots collected so far and may point past their end, so the caller has to wait
 * for later arrivals. Pictures must be passed in arrival order.
 */
#include "HalvexEngine/remux/repair/H264MatroskaSlotPermutation.h"

#include <numeric>
#include <set>

namespace halvex {
namespace {

using Verdict = H264MatroskaSlotPermutation::Verdict;

Verdict inconclusive(std::string reason) { return {Verdict::Kind::inconclusive, std::move(reason), 0}; }

}  // namespace

Verdict H264MatroskaSlotPermutation::evaluate(const std::vector<Sample>& samples, int videoDelay) {
    if (videoDelay < 1 || videoDelay > 16)
        return inconclusive("reorder delay " + std::to_string(videoDelay) + " outside 1...16");
    // A PTS that falls between neighbours shows slots already reordered for display. This comes
    // before the count check, so two pictures can be enough for a healthy verdict.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].pts != noTimestamp && samples[i - 1].pts != noTimestamp && samples[i].pts < samples[i - 1].pts)
            return {Verdict::Kind::healthy, {}, 0};
    }
    const std::size_t count = samples.size();
    if (count <= 8) return inconclusive("only " + std::to_string(count) + " sampled pictures");
    for (const auto& s : samples)
        if (s.pts == noTimestamp) return inconclusive("presentation slots are not all stated");
    for (std::size_t i = 1; i < count; ++i)
        if (samples[i].pts == samples[i - 1].pts) return inconclusive("two pictures share a presentation slot");
    // Ranks count from an IDR picture, so the sample has to begin at picture order 0.
    if (!samples.front().isKeyframe || samples.front().pictureOrderCount != 0)
        return inconclusive("sample does not start on a picture-order origin");

    bool regresses = false;
    for (std::size_t i = 1; i < count; ++i) regresses = regresses || samples[i].pictureOrderCount < samples[i - 1].pictureOrderCount;
    if (!regresses) return inconclusive("picture order never regresses");
    // Starting from 0, the gcd takes the first nonzero count as it is. Counts 0, 8, 4, 2, 6 give
    // step 2 and ranks 0, 4, 2, 1, 3. The session passes -1 for an unreadable count, which the
    // negative test turns away.
    std::int64_t pocStep = 0;
    for (const auto& s : samples) {
        if (s.pictureOrderCount < 0) return inconclusive("negative picture order count");
        pocStep = std::gcd(pocStep, s.pictureOrderCount);
    }
    if (pocStep < 1) return inconclusive("picture order does not advance");
    std::set<std::int64_t> ranks;
    for (const auto& s : samples) {
        if (s.pictureOrderCount % pocStep != 0) return inconclusive("picture order is not a multiple of its step");
        const std::int64_t rank = s.pictureOrderCount / pocStep;
        // A second sequence inside the sample restarts at rank 0 and ends here as a duplicate.
        if (!ranks.insert(rank).second) return inconclusive("two pictures share display rank " + std::to_string(rank));
    }
    if (*ranks.rbegin() - *ranks.begin() > static_cast<std::int64_t>(count) + videoDelay)
        return inconclusive("display ranks do not fill the sampled window");
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t rank = samples[i].pictureOrderCount / pocStep;
        // In the example above, the picture at index 3 has rank 1 and is 2 slots behind, which
        // needs a reorder delay of at least 2.
        const std::int64_t behind = static_cast<std::int64_t>(i) - rank;
        if (behind > videoDelay)
            return inconclusive("picture " + std::to_string(i) + " is " + std::to_string(behind) +
                                " slots behind its own, past a reorder delay of " + std::to_string(videoDelay));
    }
    return {Verdict::Kind::permute, {}, pocStep};
}

std::optional<std::int64_t> H264MatroskaSlotPermutation::Sequence::rank(std::int64_t slot,
                                                                       std::optional<std::int64_t> pictureOrderCount,
                                                                       bool isKeyframe) {
    if (brokenReason) return std::nullopt;
    // Such a keyframe might open a new sequence, so it is unclear which ladder its slot belongs
    // to.
    if (isKeyframe && !pictureOrderCount) {
        brokenReason = "a keyframe carries no readable picture order";
        return std::nullopt;
    }
    // The new ladder starts with this picture's own slot as rank 0, and the raised generation
    // invalidates ranks given out earlier.
    if (isKeyframe && pictureOrderCount == 0) {
        slots.assign(1, slot);
        awaitingSequenceStart = false;
        ++generation;
        ++repairedPictures;
        return 0;
    }
    if (!awaitingSequenceStart && !slots.empty()) {
        if (slot == noTimestamp || slot <= slots.back()) {
            brokenReason = "the slot ladder stopped rising";
            return std::nullopt;
        }
        const auto index = static_cast<std::int64_t>(slots.size());
        // The slot is stored even if this picture gets no rank, because it may be the display slot
        // of another picture.
        slots.push_back(slot);
        if (pictureOrderCount && *pictureOrderCount >= 0 && pocStep >= 1 && *pictureOrderCount % pocStep == 0) {
            const std::int64_t r = *pictureOrderCount / pocStep;
            if (index - r <= videoDelay && r - index <= 32) {
                ++repairedPictures;
                return r;
            }
        }
    }
    ++unrepairedPictures;
    return std::nullopt;
}

}  // namespace halvex
