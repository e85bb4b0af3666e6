/*
 * Decides from a few sampled pictures whether an H.264 stream lost the offset between decode and
 * presentation times, then computes new times picture by picture. evaluate() runs a chain of
 * checks that each give up with a reason, and fills a Plan on the way; cadence() and ladderPhase()
 * supply the parts needed when the decode step is not a whole number of ticks. A Rewriter holds
 * that Plan plus an anchor for the current sequence, and rewrite() turns each picture order count
 * (POC) into a PTS relative to the anchor. The anchor must come from a keyframe, so pictures must
 * arrive in decode order.
 */
#include "HalvexEngine/remux/repair/H264CompositionOffsetRepair.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace halvex {
namespace {

using Repair = H264CompositionOffsetRepair;

std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<std::int64_t> checkedSub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<std::int64_t> checkedMul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

bool known(std::int64_t t) { return t != Repair::noTimestamp; }

}  // namespace

std::optional<std::int64_t> H264CompositionOffsetRepair::scaled(std::int64_t x, std::int64_t a, std::int64_t b) {
    if (x == noTimestamp || a <= 0 || b <= 0) return std::nullopt;
    const auto product = checkedMul(x, a);
    if (!product) return std::nullopt;
    std::int64_t quotient = *product / b;
    const std::int64_t remainder = *product % b;
    const std::int64_t magnitude = remainder < 0 ? -remainder : remainder;
    // Comparing with b - magnitude instead of doubling the remainder cannot overflow. 1001 / 2
    // leaves 500 remainder 1, and 1 >= 1 gives 501; -1001 / 2 gives -501.
    if (magnitude >= b - magnitude) quotient += *product < 0 ? -1 : 1;  // half away from zero
    return quotient;
}

// Finds the fraction behind a step that rounding makes uneven: differences 33, 34, 33, 33, 34, 33
// repeat with p = 3 and sum 100, so the cadence is 100/3. Period 1 is not tried because evaluate()
// handles equal differences itself.
std::optional<H264CompositionOffsetRepair::Cadence> H264CompositionOffsetRepair::cadence(
    const std::vector<std::int64_t>& differences) {
    const std::size_t count = differences.size();
    if (count <= 3) return std::nullopt;
    for (std::size_t p = 2; p <= count / 2; ++p) {
        bool repeats = true;
        // The last repetition may be cut short; what is there must still match the picture p
        // places earlier.
        for (std::size_t i = p; i < count && repeats; ++i) repeats = differences[i] == differences[i - p];
        if (!repeats) continue;
        std::int64_t sum = 0;
        bool overflow = false;
        for (std::size_t i = 0; i < p && !overflow; ++i) {
            const auto next = checkedAdd(sum, differences[i]);
            overflow = !next;
            if (next) sum = *next;
        }
        if (overflow || sum <= 0) continue;
        const auto period = static_cast<std::int64_t>(p);
        if (std::gcd(sum, period) != 1 || sum / period <= 1) continue;
        return Cadence{sum, period};
    }
    return std::nullopt;
}

// Rounding makes each starting phase leave its own pattern. With 100/3 the multiples round to 0,
// 33, 67, 100, so phase 0 shows differences 33, 34, 33 and phase 1 shows 34, 33, 33.
std::optional<std::pair<std::int64_t, std::int64_t>> H264CompositionOffsetRepair::ladderPhase(
    const std::vector<Sample>& samples, Cadence c) {
    if (samples.empty() || c.denominator < 1) return std::nullopt;
    std::optional<std::pair<std::int64_t, std::int64_t>> found;
    int fits = 0;
    for (std::int64_t i = 0; i < c.denominator; ++i) {
        const auto offset = scaled(i, c.numerator, c.denominator);
        if (!offset) continue;
        const auto origin = checkedSub(samples.front().dts, *offset);
        if (!origin) continue;
        bool fit = true;
        for (std::size_t k = 0; k < samples.size() && fit; ++k) {
            const auto step = scaled(static_cast<std::int64_t>(k) + i, c.numerator, c.denominator);
            const auto expected = step ? checkedAdd(*origin, *step) : std::nullopt;
            fit = expected && *expected == samples[k].dts;
        }
        if (fit) {
            ++fits;
            found = std::make_pair(*origin, i);
        }
    }
    // Two fitting phases would put the lattice origin in two places, so an ambiguous sample is
    // refused like one without a fit.
    if (fits != 1) return std::nullopt;
    return found;
}

H264CompositionOffsetRepair::Verdict H264CompositionOffsetRepair::evaluate(const std::vector<Sample>& samples,
                                                                           int videoDelay,
                                                                           std::int64_t streamStartTime,
                                                                           std::int64_t ladderStart) {
    if (videoDelay < 1 || videoDelay > 16)
        return Verdict::inconclusiveBecause("reorder delay " + std::to_string(videoDelay) + " outside 1...16");
    // One picture whose PTS and DTS differ proves that offsets are present. This comes before the
    // sample count check, so even a very short sample can be healthy.
    for (const auto& s : samples)
        if (known(s.pts) && known(s.dts) && s.pts != s.dts) return Verdict::healthy();
    const std::size_t count = samples.size();
    if (count <= 8) return Verdict::inconclusiveBecause("only " + std::to_string(count) + " sampled pictures");
    for (const auto& s : samples)
        if (!known(s.dts) || s.pts != s.dts) return Verdict::inconclusiveBecause("timestamps are not uniformly PTS == DTS");
    // Later steps measure display positions from POC 0, and the rewriter takes its first anchor
    // from this picture.
    if (!samples.front().isKeyframe || samples.front().pictureOrderCount != 0)
        return Verdict::inconclusiveBecause("sample does not start on a picture-order origin");

    std::vector<std::int64_t> differences;
    for (std::size_t i = 1; i < count; ++i) {
        const auto d = checkedSub(samples[i].dts, samples[i - 1].dts);
        if (!d || *d < 1) return Verdict::inconclusiveBecause("decode timestamps do not advance");
        differences.push_back(*d);
    }
    Plan plan;
    const auto [smallest, largest] = std::minmax_element(differences.begin(), differences.end());
    // Equal differences give a whole step. A spread of exactly one tick, such as 33 and 34, can
    // come from rounding a fractional step and needs a cadence; a wider spread cannot be explained
    // that way.
    if (*smallest == *largest) {
        plan.step = *smallest;
    } else if (*largest - *smallest == 1) {
        plan.cadence = cadence(differences);
        if (!plan.cadence) return Verdict::inconclusiveBecause("decode ladder is not uniform");
        plan.step = scaled(1, plan.cadence->numerator, plan.cadence->denominator).value_or(0);
    } else {
        return Verdict::inconclusiveBecause("decode ladder is not uniform");
    }
    if (plan.step < 1) return Verdict::inconclusiveBecause("no ladder step");

    // Without a drop in POC the sampled pictures are already in display order, and equal PTS and
    // DTS would prove nothing.
    bool regresses = false;
    for (std::size_t i = 1; i < count; ++i) regresses = regresses || samples[i].pictureOrderCount < samples[i - 1].pictureOrderCount;
    if (!regresses) return Verdict::inconclusiveBecause("picture order never regresses");
    // gcd(0, x) is x, so the leading POC 0 does no harm. POCs 0, 8, 4, 2, 6 give step 2 and
    // display indices 0, 4, 2, 1, 3; all zeros leave 0 and are refused below. An unreadable POC,
    // stored as -1, ends the check here.
    std::int64_t pocStep = 0;
    for (const auto& s : samples) {
        if (s.pictureOrderCount < 0) return Verdict::inconclusiveBecause("negative picture order count");
        pocStep = std::gcd(pocStep, s.pictureOrderCount);
    }
    if (pocStep < 1) return Verdict::inconclusiveBecause("picture order does not advance");
    plan.pocStep = pocStep;
    std::set<std::int64_t> indices;
    for (const auto& s : samples) {
        if (s.pictureOrderCount % pocStep != 0) return Verdict::inconclusiveBecause("picture order is not a multiple of its step");
        const std::int64_t index = s.pictureOrderCount / pocStep;
        // A second picture with POC 0 in the sample, as when a new sequence starts, repeats index
        // 0 and also ends here.
        if (!indices.insert(index).second)
            return Verdict::inconclusiveBecause("two pictures share display index " + std::to_string(index));
    }
    // Large gaps mean that the POC step does not count single pictures. Twelve samples with a
    // delay of 2 may span at most 14 indices.
    if (*indices.rbegin() - *indices.begin() > static_cast<std::int64_t>(count) + videoDelay)
        return Verdict::inconclusiveBecause("display indices do not fill the sampled window");

    // The lead is the reorder delay in ticks: delay 2 with step 512 gives 1024. With a cadence it
    // is rounded as a whole, so 2 pictures at 100/3 give 67 and not 2 * 33 = 66.
    if (!plan.cadence) {
        const auto lead = checkedMul(videoDelay, plan.step);
        if (!lead) return Verdict::inconclusiveBecause("reorder head does not fit the timeline");
        plan.decodeLead = *lead;
    } else {
        const auto head = scaled(-videoDelay, plan.cadence->numerator, plan.cadence->denominator);
        if (!head || *head >= 0) return Verdict::inconclusiveBecause("cadence does not describe a reorder head");
        plan.decodeLead = -*head;
    }
    if (plan.decodeLead < 1) return Verdict::inconclusiveBecause("no decode lead");

    // When the container's start lies after the first decode time, timestamps move up by that gap,
    // capped at the lead. With lead 1024, start 1024 and reference 0 the shift is 1024, so the
    // first picture gets PTS 1024 and DTS 0; without a shift it gets PTS 0 and DTS -1024.
    const std::int64_t reference = known(ladderStart) ? ladderStart : samples.front().dts;
    if (known(streamStartTime)) {
        const auto difference = checkedSub(streamStartTime, reference);
        if (difference && *difference >= 1) plan.shift = std::min(plan.decodeLead, *difference);
    }

    if (plan.cadence) {
        const auto lattice = ladderPhase(samples, *plan.cadence);
        if (!lattice)
            return Verdict::inconclusiveBecause("ladder does not follow one " + std::to_string(plan.cadence->numerator) +
                                                "/" + std::to_string(plan.cadence->denominator) + " phase");
        plan.latticeOrigin = lattice->first;
        plan.ladderPhase = lattice->second;
        // On a fractional ladder the shift has to be a number of pictures, or shifted times would
        // fall off the lattice. At 100/3 a shift of 67 is ordinal 2, while 50 matches none and is
        // refused.
        if (plan.shift != 0) {
            std::optional<std::int64_t> ordinal;
            for (std::int64_t k = 1; k <= videoDelay && !ordinal; ++k) {
                if (scaled(k, plan.cadence->numerator, plan.cadence->denominator) == plan.shift) ordinal = k;
            }
            if (!ordinal) return Verdict::inconclusiveBecause("reorder head is not a whole number of pictures");
            plan.ladderOrdinalOffset = *ordinal;
        }
    }
    return Verdict::repairWith(plan);
}

// Turns a DTS into its picture number, counted from the first sampled picture as 0. Scaling back
// must return the same ticks: at 100/3, 67 gives 2 and returns 67, but 60 also gives 2, returns 67
// and is rejected.
std::optional<std::int64_t> H264CompositionOffsetRepair::Rewriter::baseOrdinal(std::int64_t dts) const {
    if (!plan.cadence) return std::nullopt;
    const auto sinceOrigin = checkedSub(dts, plan.latticeOrigin);
    if (!sinceOrigin) return std::nullopt;
    const auto ordinal = scaled(*sinceOrigin, plan.cadence->denominator, plan.cadence->numerator);
    if (!ordinal || scaled(*ordinal, plan.cadence->numerator, plan.cadence->denominator) != *sinceOrigin)
        return std::nullopt;
    return checkedSub(*ordinal, plan.ladderPhase);
}

void H264CompositionOffsetRepair::Rewriter::awaitReanchor() {
    sequenceAnchorDTS.reset();
    sequenceBaseOrdinal.reset();
    awaitingReanchor = true;
}

// Each call adds to exactly one of the two counters. Both timestamps are replaced together or not
// at all.
std::optional<std::pair<std::int64_t, std::int64_t>> H264CompositionOffsetRepair::Rewriter::rewrite(
    std::int64_t dts, std::int64_t pictureOrderCount, bool isKeyframe) {
    const auto unrepaired = [this]() -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        ++unrepairedPictures;
        return std::nullopt;
    };
    if (!known(dts) || plan.pocStep < 1) return unrepaired();
    // A keyframe with POC 0 starts a new count, so it replaces the anchor even when none is
    // awaited.
    if (isKeyframe && pictureOrderCount == 0) {
        sequenceAnchorDTS = dts;
        sequenceBaseOrdinal = baseOrdinal(dts);
        awaitingReanchor = false;
    } else if (awaitingReanchor) {
        // After a reset the first keyframe may sit in the middle of a POC count. Its anchor is set
        // back by its display index: POC 6 with pocStep 2 is k = 3, so DTS 10000 with step 512
        // anchors at 8464.
        if (!isKeyframe || pictureOrderCount < 0 || pictureOrderCount % plan.pocStep != 0) return unrepaired();
        const std::int64_t k = pictureOrderCount / plan.pocStep;
        const auto back = checkedMul(k, plan.step);
        const auto anchor = back ? checkedSub(dts, *back) : std::nullopt;
        if (!anchor) return unrepaired();
        sequenceAnchorDTS = anchor;
        const auto base = baseOrdinal(dts);
        // Taking off the same k keeps the cadence path in line with the tick anchor.
        sequenceBaseOrdinal = base ? checkedSub(*base, k) : std::nullopt;
        awaitingReanchor = false;
    }
    if (!sequenceAnchorDTS || pictureOrderCount < 0 || pictureOrderCount % plan.pocStep != 0) return unrepaired();
    const std::int64_t k = pictureOrderCount / plan.pocStep;

    std::optional<std::int64_t> pts;
    // The ordinal is scaled once from the lattice origin, so rounding errors do not add up: three
    // pictures at 100/3 are 100 ticks, where three steps of 33 would be 99.
    if (sequenceBaseOrdinal && plan.cadence) {
        auto ordinal = checkedAdd(k, *sequenceBaseOrdinal);
        if (ordinal) ordinal = checkedAdd(*ordinal, plan.ladderPhase);
        if (ordinal) ordinal = checkedAdd(*ordinal, plan.ladderOrdinalOffset);
        const auto offset = ordinal ? scaled(*ordinal, plan.cadence->numerator, plan.cadence->denominator) : std::nullopt;
        if (offset) pts = checkedAdd(plan.latticeOrigin, *offset);
    }
    // Used for plans without a cadence, and as a fallback when the anchor's DTS is not on the
    // lattice or the scaling overflowed.
    if (!pts) {
        const auto ahead = checkedMul(plan.step, k);
        auto value = checkedAdd(*sequenceAnchorDTS, plan.shift);
        if (value && ahead) pts = checkedAdd(*value, *ahead);
    }
    // DTS keeps its own spacing and moves by shift - decodeLead. With step 512, lead 1024 and no
    // shift, pictures at DTS 0, 512, 1024 with indices 0, 4, 2 become PTS 0, 2048, 1024 and DTS
    // -1024, -512, 0.
    auto newDts = checkedAdd(dts, plan.shift);
    if (newDts) newDts = checkedSub(*newDts, plan.decodeLead);
    // A picture must not be presented before it is decoded, so such a result is discarded.
    if (!pts || !newDts || *pts < *newDts) return unrepaired();
    ++repairedPictures;
    return std::make_pair(*pts, *newDts);
}

}  // namespace halvex
