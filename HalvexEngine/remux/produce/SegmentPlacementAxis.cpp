/*
 * Composes the playlist shift when a producer run is placed, then corrects it from where the
 * player really holds that segment. registerRun stores a run's axis, measurePlacement turns it
 * into a shift and leaves a single pending placement, and confirmPlacement, placementReadout or
 * placementHeldFromLanding takes that placement and moves, rolls back or keeps the shift. Two
 * fields feed the next composition: the placement offset and the learned displacement subtracted
 * from it. Methods copy fields under the lock, do their arithmetic and hook calls unlocked, and
 * lock again to store, because the mutex is not recursive.
 */
#include "HalvexEngine/remux/produce/SegmentPlacementAxis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "HalvexEngine/remux/produce/private/ProducerSupport.h"

namespace halvex {

namespace {

using producer::format;

std::string s3(double value) { return format("%.3f", value); }

// The comparisons treat a gap of up to and including this value as no change, so rounding noise
// neither republishes a shift nor counts as a new displacement.
constexpr double sameAxis = 0.001;  // seconds under which two axes count as one

}  // namespace

SegmentPlacementAxis::SegmentPlacementAxis(Hooks hooks) : hooks_(std::move(hooks)) {}

void SegmentPlacementAxis::log(const std::string& line) const {
    // Calling an empty std::function throws, so each hook is tested before use; an unset shift or
    // source start reads as 0 and an unset advertisedStart as no plan.
    if (hooks_.log) hooks_.log(line);
}

SegmentPlacementAxis::Registration SegmentPlacementAxis::registerRun(std::int64_t index, double presented,
                                                                     double carried) {
    std::lock_guard guard(anchorShiftLock_);
    // Erasing is also the test: the count is 1 only if the index was marked, so one mark makes one
    // registration a re-cut and a later run at the same index is an ordinary one.
    const bool isRecut = fields_.recutIndices.erase(index) > 0;
    const EpochAxis axis{presented, carried, isRecut};
    fields_.axes.registerEpoch(index, axis);
    // measurePlacement notes the index even when it finds no axis, so a match here tells the
    // caller that the fetch came first and that placement had no axis to work with.
    return {axis, fields_.lastPlacedIndex == index};
}

void SegmentPlacementAxis::markRecut(std::int64_t index) {
    std::lock_guard guard(anchorShiftLock_);
    fields_.recutIndices.insert(index);
}

void SegmentPlacementAxis::forgetRecut(std::int64_t index) {
    std::lock_guard guard(anchorShiftLock_);
    fields_.recutIndices.erase(index);
}

void SegmentPlacementAxis::measurePlacement(std::int64_t index) {
    if (hooks_.isLive) return;
    std::optional<EpochAxis> axis;
    double displacement = 0;
    double offset = 0;
    {
        std::lock_guard guard(anchorShiftLock_);
        // Stored before the lookup and before the early returns below, because registerRun needs
        // to see a fetch that arrived ahead of its run's axis.
        fields_.lastPlacedIndex = index;
        if (auto found = fields_.axes.epochs.find(index); found != fields_.axes.epochs.end()) axis = found->second;
        displacement = fields_.lastPlacementDisplacement;
        offset = fields_.placementOffsetSeconds;
    }
    if (!axis) return;
    const auto advertised = hooks_.advertisedStart ? hooks_.advertisedStart(index) : std::nullopt;
    if (!advertised) return;
    const double oldShift = hooks_.shift ? hooks_.shift() : 0;
    // The new shift is carried + correction + base, which is presented + base for an ordinary run
    // and carried + base for a re-cut. With presented 10, carried 8, offset 0, displacement 0.1
    // and advertised 30, correction is 2 and base -0.1: the stored offset becomes 1.9 and the
    // shift 9.9, from item 30.1. As a re-cut the same run stores -0.1 and publishes 7.9.
    const double correction = axis->isRecut ? 0 : axis->presented - axis->carried;
    const double base = offset - displacement;
    std::optional<PublishedPlacement> previous;
    {
        std::lock_guard guard(anchorShiftLock_);
        previous = fields_.lastPublishedPlacement;
        // Only one placement can be pending, so an unread one is overwritten and merely logged.
        // The old offset is kept for a rollback, and the current delivery serial lets
        // hasPublishedPlacement ignore deliveries made before this point.
        fields_.lastPublishedPlacement = PublishedPlacement{index, *advertised, *axis,
                                                            base,  offset,      fields_.segmentDeliverySerial};
        fields_.placementOffsetSeconds = correction + base;
    }
    const std::string seg = "seg" + std::to_string(index);
    if (previous) {
        log("[HLSVideoEngine] #418 seg" + std::to_string(previous->index) + " superseded before it was measured; " +
            seg + " measures the axis it left behind");
    }
    const double newShift = axis->carried + correction + base;
    log("[HLSVideoEngine] #418 " + seg + " placed (advertised " + s3(*advertised) + "s, worth " +
        s3(axis->carried + correction) + "s, sitting " + s3(displacement) + "s below its axis): axis shift " +
        s3(oldShift) + "s -> " + s3(newShift) + "s from item " + s3(*advertised - base) + "s");
    {
        std::lock_guard guard(anchorShiftLock_);
        fields_.placementOffsetSeconds = correction + base;
    }
    if (hooks_.publishShift) hooks_.publishShift(newShift, *advertised - base);
}

void SegmentPlacementAxis::recordSegmentDelivery(std::int64_t index, bool succeeded) {
    if (hooks_.isLive) return;
    std::lock_guard guard(anchorShiftLock_);
    fields_.segmentDeliverySerial += 1;
    // Keeps the map bounded on long sessions: past 128 entries, those more than 64 segments from
    // the current one go. A delivery of segment 200 then leaves 136 to 264, so the map never
    // exceeds 129 entries.
    if (fields_.segmentDeliveryByIndex.size() > 128) {
        std::erase_if(fields_.segmentDeliveryByIndex, [&](const auto& entry) {
            const std::int64_t distance = entry.first - index;
            return distance > 64 || distance < -64;
        });
    }
    fields_.segmentDeliveryByIndex[index] = Delivery{fields_.segmentDeliverySerial, succeeded};
    if (succeeded && !fields_.firstDeliveredIndexSinceSeek) fields_.firstDeliveredIndexSinceSeek = index;
}

void SegmentPlacementAxis::settleAxisAfterSeek(bool playerHoldsLanding, double landing) {
    if (hooks_.isLive) return;
    {
        std::lock_guard guard(anchorShiftLock_);
        // Cleared before any early return, so even a seek that keeps its axis lets the next
        // successful delivery become the segment landingRunStatement reads.
        fields_.firstDeliveredIndexSinceSeek.reset();
    }
    const double shift = hooks_.shift ? hooks_.shift() : 0;
    const bool subSecond = std::fabs(shift) < 1;
    // Falls through to the discard only for a non-zero shift strictly between -1 and 1 that the
    // player does not already hold: 0.4 is dropped, 1.0 and 1.2 stay. Of the kept cases, only a
    // sub-second shift the player holds is logged.
    if (!(subSecond && !playerHoldsLanding) || shift == 0) {
        if (playerHoldsLanding && subSecond && shift != 0) {
            log("[HLSVideoEngine] #534 axis " + s3(shift) + "s kept at the seek landing " + s3(landing) +
                "s (AVPlayer already holds it, so nothing rebuilds)");
        }
        return;
    }
    log("[HLSVideoEngine] #418 axis " + s3(shift) + "s discarded at the seek landing " + s3(landing) +
        "s (AVPlayer snaps a sub-second axis)");
    const double sourceStart = hooks_.sourceStartSeconds ? hooks_.sourceStartSeconds() : 0;
    {
        std::lock_guard guard(anchorShiftLock_);
        // A placement still pending was composed on the axis being dropped; a later read-out of it
        // would move the shift away from the 0 published below.
        fields_.lastPublishedPlacement.reset();
        fields_.placementOffsetSeconds = 0 - sourceStart;
    }
    if (hooks_.publishShift) hooks_.publishShift(0, landing);
}

std::pair<double, bool> SegmentPlacementAxis::recordDisplacement(const PublishedPlacement& placement,
                                                                 double measuredBase) {
    const double d = placement.offsetInForce - measuredBase;
    // The clamp limits how far one reading can pull the next composition. With offset 0 in force
    // and a measured base of -0.1 the distance is 0.1; a base of -0.4 gives 0.4 and is learned as
    // 0.25. A non-finite reading or one within 1 ms of zero resets the distance to 0.
    const double learned = (!std::isfinite(d) || std::fabs(d) <= sameAxis) ? 0 : std::clamp(d, -0.25, 0.25);
    double old = 0;
    {
        std::lock_guard guard(anchorShiftLock_);
        old = fields_.lastPlacementDisplacement;
        fields_.lastPlacementDisplacement = learned;
    }
    if (std::fabs(learned - old) <= sameAxis) return {learned, false};
    log("[HLSVideoEngine] #418 seg" + std::to_string(placement.index) + " sat " + s3(learned) +
        "s below the axis it composed on, not " + s3(old) + "s; the next composition starts there (displacement " +
        s3(placement.offsetInForce) + "s, base measured " + s3(measuredBase) + "s)");
    return {learned, true};
}

std::string SegmentPlacementAxis::displacementLesson(double value, unsigned flags) {
    // Tested first, so a rebuilt timeline wins even if the changed flag is set too.
    if (flags & lessonRebuiltTimeline) {
        return "taught nothing, read off a rebuilt timeline; the distance stays " + s3(value) + "s";
    }
    if (flags & lessonChanged) return "taught the distance " + s3(value) + "s";
    return "taught the standing distance " + s3(value) + "s again";
}

bool SegmentPlacementAxis::landingRunStatement(const std::vector<std::pair<double, double>>& heldRanges,
                                               double landing) {
    if (hooks_.isLive) return false;
    EpochAxisTable axes;
    double offset = 0;
    double displacement = 0;
    std::optional<std::int64_t> first;
    {
        std::lock_guard guard(anchorShiftLock_);
        // A pending placement will get its own read-out, so this check stands aside for it.
        // Without a delivery since the last landing there is no segment to compare with the held
        // range.
        if (fields_.lastPublishedPlacement || !fields_.firstDeliveredIndexSinceSeek) return false;
        axes = fields_.axes;
        offset = fields_.placementOffsetSeconds;
        displacement = fields_.lastPlacementDisplacement;
        first = fields_.firstDeliveredIndexSinceSeek;
    }
    const std::int64_t i = *first;
    const auto* run = axes.atOrBefore(i);
    if (!run) return false;
    const double carried = run->second.carried;
    const auto g = hooks_.advertisedStart ? hooks_.advertisedStart(i) : std::nullopt;
    if (!g) return false;
    const double h = hooks_.shift ? hooks_.shift() : 0;
    std::optional<double> opens;
    for (const auto& [start, end] : heldRanges) {
        // Both ends count as inside, and the first matching range wins even if a later one
        // overlaps it.
        if (std::isfinite(start) && std::isfinite(end) && start <= landing && landing <= end) {
            opens = start;
            break;
        }
    }
    if (!opens) return false;
    const double l = *opens;
    const double o = *g - l + carried;
    // Both tests must hold, so a run lying near its mapped place is left alone. With advertised
    // 30, carried 2, offset 4, displacement 0 and a shift of 6, the session maps the segment to
    // item 26. A range opening at 30 is 4 s from there and 0 s from the playlist position, so the
    // shift becomes 30 - 30 + 2 = 2.
    const bool mappedElsewhere = std::fabs(l - (*g - (offset - displacement))) > 0.5;
    const bool opensAtOwnPosition = std::fabs(l - *g) <= 0.5;
    if (!(mappedElsewhere && opensAtOwnPosition && std::fabs(o - h) > sameAxis)) return false;
    log("[HLSVideoEngine] #481 the run holding the landing at item " + s3(landing) + "s opens at " + s3(l) +
        "s, which is seg" + std::to_string(i) + "'s own playlist position " + s3(*g) + "s, so it carries " + s3(o) +
        "s and not the " + s3(h) + "s this session was mapping with");
    {
        std::lock_guard guard(anchorShiftLock_);
        fields_.placementOffsetSeconds = o - run->second.presented;
    }
    if (hooks_.publishShift) hooks_.publishShift(o, l);
    return true;
}

std::optional<SegmentPlacementAxis::PublishedPlacement> SegmentPlacementAxis::takePlacement() {
    std::lock_guard guard(anchorShiftLock_);
    auto taken = std::move(fields_.lastPublishedPlacement);
    // Moving out of an optional leaves it engaged, so without the reset the placement would still
    // look pending and could be read twice.
    fields_.lastPublishedPlacement.reset();
    return taken;
}

namespace {

// Rebuilds the shift measurePlacement published for this placement, from the values stored in it.
double composedAxis(const SegmentPlacementAxis::PublishedPlacement& p) {
    return p.assumedBase + (p.epoch.isRecut ? p.epoch.carried : p.epoch.presented);
}

double offsetPart(const SegmentPlacementAxis::PublishedPlacement& p) {
    return p.epoch.isRecut ? 0 : p.epoch.presented - p.epoch.carried;
}

}  // namespace

void SegmentPlacementAxis::confirmPlacement(bool reuseDisplacement, double itemSeconds, double clock) {
    if (hooks_.isLive) return;
    const auto taken = takePlacement();
    if (!taken) return;
    const auto& p = *taken;
    // The base the player really used. Continuing the run with presented 10, carried 8 and
    // advertised 30, now composed on base 0 with shift 10: held from item 30.1, it measures base
    // -0.1, so the shift moves to 9.9 and the stored offset from 2 to 1.9. The placement is
    // already consumed here, even if the item time is not finite.
    const double base = p.advertisedStart - itemSeconds;
    if (!std::isfinite(base)) return;
    const double part = offsetPart(p);
    const double measured = base + p.epoch.carried + part;
    const double published = p.assumedBase + p.epoch.carried + part;
    std::string lesson;
    // A range on a rebuilt timeline does not show how far the player sat below the axis, so the
    // learned distance stays as it was, while the axis below may still move.
    if (reuseDisplacement) {
        double standing = 0;
        {
            std::lock_guard guard(anchorShiftLock_);
            standing = fields_.lastPlacementDisplacement;
        }
        lesson = displacementLesson(standing, lessonRebuiltTimeline);
    } else {
        const auto [learned, changed] = recordDisplacement(p, base);
        lesson = displacementLesson(learned, changed ? lessonChanged : 0);
    }
    const std::string seg = "seg" + std::to_string(p.index);
    // Both sums share carried and part, so this compares only the two bases. The displacement has
    // already been learned by now, even when the shift needs no publishing.
    if (std::fabs(measured - published) <= sameAxis) {
        log("[HLSVideoEngine] #418 " + seg + " placement confirmed: AVPlayer holds it from item " + s3(itemSeconds) +
            "s, base " + s3(base) + "s as published; " + lesson);
        return;
    }
    log("[HLSVideoEngine] #418 " + seg + " placed on base " + s3(base) + "s, not " + s3(p.assumedBase) +
        "s (AVPlayer holds it from item " + s3(itemSeconds) + "s, clock " + s3(clock) + "s, residual " +
        format("%+.3f", base - p.assumedBase) + "s): axis " + s3(published) + "s -> " + s3(measured) + "s; " + lesson);
    {
        std::lock_guard guard(anchorShiftLock_);
        fields_.placementOffsetSeconds = base + part;
    }
    if (hooks_.publishShift) hooks_.publishShift(measured, itemSeconds);
}

std::optional<SegmentPlacementAxis::PublishedPlacement> SegmentPlacementAxis::lastPublishedPlacement() const {
    std::lock_guard guard(anchorShiftLock_);
    return fields_.lastPublishedPlacement;
}

std::optional<bool> SegmentPlacementAxis::hasPublishedPlacement() const {
    std::lock_guard guard(anchorShiftLock_);
    if (!fields_.lastPublishedPlacement) return std::nullopt;
    const auto found = fields_.segmentDeliveryByIndex.find(fields_.lastPublishedPlacement->index);
    if (found == fields_.segmentDeliveryByIndex.end()) return std::nullopt;
    // An entry from before the composition says nothing about this placement: composed at serial
    // 7, only a delivery numbered 8 or later counts. The result has three states, and false means
    // served since but not successfully.
    if (found->second.serial <= fields_.lastPublishedPlacement->deliverySerialAtCompose) return std::nullopt;
    return found->second.delivered;
}

void SegmentPlacementAxis::placementReadout(bool playerHoldsBytes, bool segmentServed) {
    // Takes the placement whatever the outcome, so each composition gets one read-out, including
    // the one that finds the segment still being served.
    const auto taken = takePlacement();
    if (!taken) return;
    const auto& p = *taken;
    const std::string seg = "seg" + std::to_string(p.index);
    const double composed = composedAxis(p);
    if (!segmentServed) {
        log("[HLSVideoEngine] #418 " + seg + " is still being served; nothing to read yet, keeping the composed axis " +
            s3(composed) + "s");
        return;
    }
    if (playerHoldsBytes) {
        log("[HLSVideoEngine] #418 " + seg +
            " opened no run of its own to measure, but AVPlayer holds those bytes; keeping the composed axis " +
            s3(composed) + "s");
        return;
    }
    // Undoes the composition by going back to the offset that was in force before it. With carried
    // 8 and offset 0 in force, a composed 9.9 returns to 8 and the next run composes from 0 again.
    const double rolledBack = p.epoch.carried + p.offsetInForce;
    const double item = p.advertisedStart - p.assumedBase;
    log("[HLSVideoEngine] #418 " + seg + " never reached AVPlayer's timeline (nothing held at " + s3(item) +
        "s); rolling the composed axis " + s3(composed) + "s back to " + s3(rolledBack) + "s");
    {
        std::lock_guard guard(anchorShiftLock_);
        fields_.placementOffsetSeconds = p.offsetInForce;
    }
    if (hooks_.publishShift) hooks_.publishShift(rolledBack, item);
}

bool SegmentPlacementAxis::placementHeldFromLanding(double landing) {
    if (hooks_.isLive) return false;
    const auto pending = lastPublishedPlacement();
    if (!pending) return false;
    const double start = pending->advertisedStart - pending->assumedBase;
    const auto next = hooks_.advertisedStart ? hooks_.advertisedStart(pending->index + 1) : std::nullopt;
    // The segment's span on the item timeline, open-ended when the plan has no next segment. With
    // starts 30 and 34 and base -0.1 it runs from 30.1 to 34.1. Both limits are excluded, so a
    // landing exactly on the start is not consumed here and can still be measured.
    const double end = next ? *next - pending->assumedBase : std::numeric_limits<double>::infinity();
    if (!(landing > start && landing < end)) return false;
    const auto taken = takePlacement();
    // The lock was released after the peek above, so another thread may have consumed the
    // placement in between.
    if (!taken) return false;
    const auto& p = *taken;
    log("[HLSVideoEngine] #418 seg" + std::to_string(p.index) + " holds the player's landing at item " + s3(landing) +
        "s, past its composed start " + s3(p.advertisedStart - p.assumedBase) +
        "s: the run the player opened there begins at the landing wherever the segment sits, so it measures "
        "nothing; keeping the composed axis " +
        s3(composedAxis(p)) + "s");
    return true;
}

std::optional<double> SegmentPlacementAxis::closestTime(double time,
                                                        const std::vector<std::pair<double, double>>& pairs) {
    std::optional<double> best;
    for (const auto& [candidate, value] : pairs) {
        (void)value;
        if (!std::isfinite(candidate) || std::fabs(candidate - time) > 0.5) continue;
        // The strict comparison keeps the first of two equally near candidates.
        if (!best || std::fabs(candidate - time) < std::fabs(*best - time)) best = candidate;
    }
    return best;
}

bool SegmentPlacementAxis::rangesContain(const std::vector<std::pair<double, double>>& ranges, double time) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
        // Both ends are inclusive, but a range with an infinite or NaN end is rejected whole, even
        // if the time lies past its start.
        return std::isfinite(range.first) && std::isfinite(range.second) && range.first <= time && time <= range.second;
    });
}

SegmentPlacementAxis::Snapshot SegmentPlacementAxis::snapshot() const {
    // One lock covers the whole copy, so its fields agree with each other.
    std::lock_guard guard(anchorShiftLock_);
    return fields_;
}

}  // namespace halvex
