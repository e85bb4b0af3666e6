/*
 * Cuts a video's timeline into playlist segments and judges how far its keyframes can carry those
 * cuts. Three builders make a plan, from declared start times, from a keyframe index or from a
 * fixed stride, and return an empty one when their input can't be used. Each segment carries two
 * clocks, ticks on the source's axis and seconds counted from the plan's start, and neighbours
 * share a tick boundary. The measured keyframe spacing gives the stride for the fixed cut, and
 * short segments can be merged in a finished plan. Apart from the spacing probe, which moves its
 * source's read position, the functions only compute.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "HalvexEngine/remux/session/HLSVideoEngine.h"

namespace halvex {
namespace {

// Floor in seconds for a listed duration, so a builder never lists zero or a negative length.
constexpr double kMinimumListedDuration = 0.001;
// Applies to the last segment after merging, whatever minimum the caller asked for.
constexpr double kLastSegmentMinimumSeconds = 4.0;

// trunc(seconds / tick) as ticks, saturated at the 64-bit range.
std::int64_t ticksFor(double seconds, TimeBase timeBase) {
    const double ticks = std::trunc(seconds / timeBase.tickSeconds());
    // Written as a negated comparison so NaN lands here too. Casting a double outside the 64-bit
    // range is undefined, hence the limits before the cast. An ordinary value such as 2.5 s at
    // 1/90000 gives 225000.
    if (!(ticks < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    if (!(ticks > -9.2e18)) return std::numeric_limits<std::int64_t>::min() + 1;
    return static_cast<std::int64_t>(ticks);
}

double listed(double seconds) { return std::max(seconds, kMinimumListedDuration); }

// The second segment must directly follow the first, or the tick range would cover a hole that the
// added duration doesn't. The start and the discontinuity mark of the first stay.
void absorbInto(HLSVideoEngine::Segment& into, const HLSVideoEngine::Segment& following) {
    into.endPts = following.endPts;
    into.durationSeconds += following.durationSeconds;
}

}  // namespace

// Accepts an index whose keyframes span enough time and leave no gap over the limit. At 1/1000,
// keyframes 0, 4000 and 20000 span 20 s, but their 16 s gap fails a limit of 12. The input may be
// unsorted, as a sorted copy is used.
bool HLSVideoEngine::keyframeIndexUsable(const std::vector<std::int64_t>& keyframes, TimeBase timeBase,
                                         double durationSeconds, double maxGapSeconds, double minSpanSeconds) {
    if (keyframes.size() < 2 || !(durationSeconds > 0) || !timeBase.isValid()) return false;
    auto sorted = keyframes;
    std::sort(sorted.begin(), sorted.end());
    const double tick = timeBase.tickSeconds();
    if (static_cast<double>(sorted.back() - sorted.front()) * tick < minSpanSeconds) return false;
    double largestGap = 0;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        largestGap = std::max(largestGap, static_cast<double>(sorted[i] - sorted[i - 1]) * tick);
    }
    return largestGap <= maxGapSeconds;
}

// Keeps the declared times for the playlist but cuts the source slightly earlier, so a frame
// stamped a little before its declared start still falls into its segment. Starts 0, 6 and 12 at
// 1/90000 with anchor 0 cut the second segment at 495000, which is 5.5 s, while it is listed at 6.
std::vector<HLSVideoEngine::Segment> HLSVideoEngine::sourceDeclaredPlan(const std::vector<double>& startTimes,
                                                                        TimeBase timeBase, std::int64_t anchorPts,
                                                                        double durationSeconds) {
    if (startTimes.size() < 2 || !(durationSeconds > 0) || !timeBase.isValid() || startTimes.front() != 0) return {};
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < startTimes.size(); ++i) {
        // Start times must rise strictly; a duplicate, a step back or NaN rejects the whole plan.
        if (!(startTimes[i] > startTimes[i - 1])) return {};
        smallest = std::min(smallest, startTimes[i] - startTimes[i - 1]);
    }
    // Half the smallest interval at most, so an early cut can't reach back to the previous start.
    const double guard = std::min(smallest / 2, 0.5);
    const double last = startTimes.back();
    // When the last start isn't before the duration, the last segment gets the smallest interval
    // as its length: starts 0, 6, 12 with a duration of 10 end at 18.
    const double planEnd = last < durationSeconds ? durationSeconds : last + smallest;
    auto cutAt = [&](std::size_t i) { return anchorPts + ticksFor(startTimes[i] - guard, timeBase); };

    std::vector<Segment> plan;
    plan.reserve(startTimes.size());
    for (std::size_t i = 0; i < startTimes.size(); ++i) {
        const bool isLast = i + 1 == startTimes.size();
        Segment segment;
        // The first segment starts at the anchor itself, since the guard would put it before the
        // source's first frame.
        segment.startPts = i == 0 ? anchorPts : cutAt(i);
        segment.endPts = isLast ? anchorPts + ticksFor(planEnd, timeBase) : cutAt(i + 1);
        segment.startSeconds = startTimes[i];
        segment.durationSeconds = listed((isLast ? planEnd : startTimes[i + 1]) - startTimes[i]);
        plan.push_back(segment);
    }
    return plan;
}

// Ends each segment at the first keyframe at or past the next multiple of 4 seconds. The multiples
// count from the first keyframe, so a late cut doesn't shift the later ones. Keyframes at 0, 3, 5,
// 7 and 9 s with a duration of 11 give 0 to 5, 5 to 9 and 9 to 11.
std::vector<HLSVideoEngine::Segment> HLSVideoEngine::keyframeAlignedPlan(const std::vector<std::int64_t>& keyframes,
                                                                         TimeBase timeBase, double durationSeconds) {
    if (keyframes.size() < 2 || !timeBase.isValid()) return {};
    auto sorted = keyframes;
    std::sort(sorted.begin(), sorted.end());
    const double tick = timeBase.tickSeconds();
    const std::int64_t first = sorted.front();
    const std::int64_t end = first + ticksFor(durationSeconds, timeBase);
    auto secondsSinceFirst = [&](std::int64_t pts) { return static_cast<double>(pts - first) * tick; };

    std::vector<Segment> plan;
    std::size_t start = 0;
    for (int k = 1;; ++k) {
        // Starting one past the current keyframe makes every segment advance, even where a long
        // gap has already passed several multiples.
        std::size_t next = start + 1;
        while (next < sorted.size() && secondsSinceFirst(sorted[next]) < 4.0 * k) ++next;
        Segment segment;
        segment.startPts = sorted[start];
        segment.startSeconds = secondsSinceFirst(sorted[start]);
        if (next >= sorted.size()) {
            segment.endPts = end;
            segment.durationSeconds = listed(durationSeconds - segment.startSeconds);
            plan.push_back(segment);
            return plan;
        }
        segment.endPts = sorted[next];
        segment.durationSeconds = listed(secondsSinceFirst(sorted[next]) - segment.startSeconds);
        plan.push_back(segment);
        start = next;
    }
}

// Reads forward from a seek until a second keyframe gives the distance to the first. The source is
// left wherever the scan ended, so seek again before reading it in order.
HLSVideoEngine::IRAPSpacing HLSVideoEngine::measureIRAPSpacing(PacketScanSource& source, std::int32_t streamIndex,
                                                               TimeBase timeBase, double fromSeconds) {
    if (!timeBase.isValid()) return IRAPSpacing::noneFound();
    source.seek(std::max(fromSeconds, 0.0));
    const double tick = timeBase.tickSeconds();
    std::optional<std::int64_t> firstKeyframe;
    // The limit counts packets of every stream, which bounds the scan even when the wanted stream
    // hardly appears.
    for (int read = 0; read < irapScanPacketLimit; ++read) {
        auto packet = source.nextPacket();
        if (!packet) break;
        if (packet->streamIndex != streamIndex) continue;
        const std::int64_t time = isSetTimestamp(packet->pts) ? packet->pts : packet->dts;
        if (!isSetTimestamp(time)) continue;
        if (!firstKeyframe) {
            if (packet->isKeyframe) firstKeyframe = time;
            continue;
        }
        const double since = static_cast<double>(time - *firstKeyframe) * tick;
        // A second keyframe at the same time is no interval and the scan goes on. This test comes
        // before the budget test, so a keyframe just past the budget still yields its real
        // distance.
        if (packet->isKeyframe && since > 0) return IRAPSpacing::measured(since);
        if (since > irapScanBudgetSeconds) return IRAPSpacing::exceedsBudget(irapScanBudgetSeconds);
    }
    return firstKeyframe ? IRAPSpacing::singleIRAP(irapScanBudgetSeconds) : IRAPSpacing::noneFound();
}

double HLSVideoEngine::uniformStride(const IRAPSpacing& spacing) {
    if (spacing.kind == IRAPSpacing::Kind::noneFound) return 4;
    if (!(std::isfinite(spacing.seconds) && spacing.seconds > 0)) return 4;
    if (spacing.seconds >= 4) return spacing.seconds;
    // A whole number of keyframe intervals: with the steady spacing of an encoder's fixed GOP every
    // boundary falls on a keyframe, so the segments cut there last what the playlist lists.
    return spacing.seconds * std::ceil(4 / spacing.seconds - 1e-9);
}

// Cuts at equal steps and shortens the last segment to the duration: 10 s at a stride of 4 gives 0
// to 4, 4 to 8 and 8 to 10.
std::vector<HLSVideoEngine::Segment> HLSVideoEngine::uniformStridePlan(TimeBase timeBase, std::int64_t anchorPts,
                                                                       double durationSeconds, double stride) {
    if (!(durationSeconds > 0) || !timeBase.isValid()) return {};
    if (!(std::isfinite(stride) && stride > 0)) stride = 4;
    const double countValue = std::max(1.0, std::ceil(durationSeconds / stride));
    // The duration may come from outside (a server's declared run time, a container header): a plan
    // longer than any film is cut at the cap instead of growing to gigabytes.
    const auto count = static_cast<std::size_t>(std::min(countValue, static_cast<double>(kMaximumUniformPlanSegments)));
    std::vector<Segment> plan;
    plan.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Multiplied rather than added up, so rounding doesn't build up and each end equals the
        // next start.
        const double start = stride * static_cast<double>(i);
        const double end = std::min(stride * static_cast<double>(i + 1), durationSeconds);
        Segment segment;
        segment.startPts = anchorPts + ticksFor(start, timeBase);
        segment.endPts = anchorPts + ticksFor(end, timeBase);
        segment.startSeconds = start;
        segment.durationSeconds = listed(end - start);
        plan.push_back(segment);
    }
    return plan;
}

// Merges short segments backwards, then a short first one forwards, then a short last one
// backwards. With a minimum of 2, durations 1, 5, 1.5, 6 and 3 become 1, 6.5, 6 and 3, then 7.5, 6
// and 3, and finally 7.5 and 9; the total stays 16.5.
std::vector<HLSVideoEngine::Segment> HLSVideoEngine::coalescingShortSegments(const std::vector<Segment>& plan,
                                                                             double minimumSeconds) {
    if (plan.size() < 2 || !(minimumSeconds > 0)) return plan;
    std::vector<Segment> out;
    out.reserve(plan.size());
    for (const auto& segment : plan) {
        if (!out.empty() && segment.durationSeconds < minimumSeconds) {
            absorbInto(out.back(), segment);
        } else {
            out.push_back(segment);
        }
    }
    // The first segment has nothing before it to join, so the second takes over its start and its
    // discontinuity mark.
    if (out.size() >= 2 && out.front().durationSeconds < minimumSeconds) {
        auto& second = out[1];
        second.startPts = out.front().startPts;
        second.startSeconds = out.front().startSeconds;
        second.discontinuous = out.front().discontinuous;
        second.durationSeconds += out.front().durationSeconds;
        out.erase(out.begin());
    }
    // The size is tested again because the merge above may have left a single segment.
    if (out.size() >= 2 && out.back().durationSeconds < kLastSegmentMinimumSeconds) {
        absorbInto(out[out.size() - 2], out.back());
        out.pop_back();
    }
    return out;
}

}  // namespace halvex
