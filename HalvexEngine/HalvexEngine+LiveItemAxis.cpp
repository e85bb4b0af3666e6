// The live item axis of the loopback route: a fresh item of the same live playlist starts its own
// clock at the first segment its playlist listed, below the session's clock by the session time that
// playlist began into. That offset is stated once per item (from the manifest that placed the item,
// or measured off the segment cache), folded into every conversion while the item plays, and the
// rejoin placement audit reports the item's clock against the producer's segments.
#include <cmath>
#include <cstdio>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {

namespace {

std::string liveAxisFixed2(double value) { return platform::fixedDigits(value, 2); }

// Session seconds of an item time: the newest seam at or before it, else the published shift.
double liveAxisSessionSeconds(const PresentationAxisMap& axis, double itemSeconds, double publishedShift) {
    // Newest seam first, so an item time is read with the latest shift that had begun by then.
    for (auto seam = axis.seams().rbegin(); seam != axis.seams().rend(); ++seam) {
        if (seam->itemSeconds <= itemSeconds) return itemSeconds + seam->shiftSeconds;
    }
    return itemSeconds + publishedShift;
}

constexpr EngineLogEmitter liveAxisLog{EngineLog::Category::engine};

}  // namespace

// ---- the live item axis state ----------------------------------------------------------------------

void HalvexEngine::LiveItemAxisState::resetForTeardown() {
    // The offset and the generations go together: an offset kept without its generation would be
    // added to the times of an unrelated item. The value -1 stands for no item.
    liveItemAxisOffsetSeconds = 0;
    liveItemAxisOffsetGeneration = -1;
    liveRejoinPlacementGeneration = -1;
    liveItemAxisStatedGeneration = -1;
    liveItemAxisArmedGeneration = -1;
    liveAcceptedItemGeneration = -1;
    // The rejoin audit is of the item that rejoined, which the teardown ends.
    liveRejoinAuditUntil.reset();
    liveRejoinAuditLastEmit.reset();
}

// The distance between where the producer's oldest segment lies in the session and where the
// item's range starts once shifted. A floor of 130, an item start of 0 and a shift of 100 give 30.
// A negative result becomes 0.
std::optional<double> HalvexEngine::measuredLiveItemAxisOffset() const {
    if (!nativeHost_) return std::nullopt;
    const double start = nativeHost_->seekableStart.get();
    // An item that has no seekable range yet cannot be measured. The negated comparison also turns
    // away values that are not numbers.
    if (!(start < nativeHost_->seekableEnd.get())) return std::nullopt;
    const auto floor = nativeLiveResidentFloorSeconds();
    if (!floor) return std::nullopt;
    return std::max(0.0, *floor - (start + playlistShiftSeconds.get()));
}

void HalvexEngine::stateLiveItemAxisOffset() {
    // Settles the current item's offset, preferring the manifest and falling back to a
    // measurement. It can be called repeatedly: each source is latched per item, and an item that
    // cannot be judged yet is tried again.
    if (!isLive.get() || !nativeHost_) return;
    const int generation = nativeHost_->sessionID;
    // The manifest statement: the provider knows where the playlist it served for this item began.
    if (generation == liveAxis_.liveItemAxisArmedGeneration && generation != liveAxis_.liveItemAxisStatedGeneration &&
        nativeVideoSession_) {
        // A provider that has not served the playlist yet falls through to the measurement. The
        // statement is still accepted on a later call and then replaces the measured value.
        if (const auto provider = nativeVideoSession_->segmentProvider()) {
            if (const auto served = provider->servedLiveItemAxisOutputSeconds()) {
                const double offset = std::max(0.0, *served);
                stateSupersededAxisReconstruction(offset, *nativeHost_);
                // Both generations are set, the first so the manifest is not read again for this
                // item, the second so a measurement does not overwrite the stated offset.
                liveAxis_.liveItemAxisStatedGeneration = generation;
                liveAxis_.liveItemAxisOffsetGeneration = generation;
                liveAxis_.liveItemAxisOffsetSeconds = offset;
                liveAxisLog("[HalvexEngine] #454 the playlist this item loaded begins " + liveAxisFixed2(offset) +
                            "s into the session, so that is the axis it came up on; stated by the manifest that "
                            "placed it rather than measured off the cache afterwards");
                return;
            }
        }
    }
    // The measurement, once per item, as soon as it can be made.
    if (generation == liveAxis_.liveItemAxisOffsetGeneration) return;
    const auto measured = measuredLiveItemAxisOffset();
    // Nothing is latched on failure, so the next call measures again.
    if (!measured || !std::isfinite(*measured)) return;
    // From here the value stays fixed for this item. The producer's floor moves on as old segments
    // go, so measuring again later would give a different and growing offset.
    liveAxis_.liveItemAxisOffsetGeneration = generation;
    liveAxis_.liveItemAxisOffsetSeconds = *measured;
    // An offset of a hundredth of a second or less is still latched but not worth a line.
    if (*measured > 0.01) {
        liveAxisLog("[HalvexEngine] #446 this item's playlist began " + liveAxisFixed2(*measured) +
                    "s into the session, so its own clock reads that much below the session's; folding it into "
                    "every conversion for as long as this item is the one playing");
    }
}

void HalvexEngine::stateSupersededAxisReconstruction(double statedOffset, const NativeAVPlayerHost& host) {
    // Only compares and logs; no state changes here. A measurement of 30 against a stated 28 is
    // reported as 2.00 s off.
    if (const auto measured = measuredLiveItemAxisOffset()) {
        liveAxisLog("[HalvexEngine] #446 the reconstruction this replaces would have said " +
                    liveAxisFixed2(*measured) + "s, " + liveAxisFixed2(*measured - statedOffset) +
                    "s off the axis the manifest states");
        return;
    }
    // The same two conditions that leave the measurement empty are tested again, so the log can
    // say which of them was missing.
    const bool noRange = !(host.seekableStart.get() < host.seekableEnd.get());
    const bool noFloor = !nativeLiveResidentFloorSeconds();
    std::string reason;
    if (noRange && noFloor) {
        reason = "the item reports no seekable range yet and the producer holds no resident floor yet";
    } else if (noFloor) {
        reason = "the producer holds no resident floor yet";
    } else {
        reason = "the item reports no seekable range yet";
    }
    liveAxisLog("[HalvexEngine] #446 the reconstruction this replaces had nothing to say yet (" + reason +
                "), so it would have been latched from a later sample");
}

bool HalvexEngine::liveItemAxisIsStale() const {
    // With no accepted item on record there is nothing to compare, so the axis does not count as
    // stale.
    if (!isLive.get() || !nativeHost_ || liveAxis_.liveAcceptedItemGeneration == -1) return false;
    // The host now plays another item than the accepted one, so the stored offset belongs to its
    // predecessor.
    if (nativeHost_->sessionID != liveAxis_.liveAcceptedItemGeneration) return true;
    const bool noRange = nativeHost_->seekableEnd.get() <= nativeHost_->seekableStart.get();
    // For the accepted item itself, a missing range matters only while its offset is not settled.
    // Once it is, an empty range does not make the axis stale.
    return noRange && liveAxis_.liveAcceptedItemGeneration != liveAxis_.liveItemAxisOffsetGeneration;
}

std::optional<std::pair<double, double>> HalvexEngine::nativeLiveSegmentWindow() const {
    if (!nativeVideoSession_) return std::nullopt;
    const auto provider = nativeVideoSession_->segmentProvider();
    if (!provider) return std::nullopt;
    const auto oldest = provider->oldestResidentStartSeconds();
    const auto newest = provider->newestResidentSegmentEndSeconds();
    if (!oldest || !newest) return std::nullopt;
    const double shift = playlistShiftSeconds.get();
    // Each end is converted with the seam that applies to it, so a window that spans a seam
    // carries two different shifts.
    const double lower = liveAxisSessionSeconds(axis_.presentationAxis, *oldest, shift);
    const double upper = liveAxisSessionSeconds(axis_.presentationAxis, *newest, shift);
    // Seams with different shifts can put the upper end below the lower one. Such a window would
    // break the clamping done with it, so it is reported as none.
    if (!(lower <= upper)) return std::nullopt;
    return std::make_pair(lower, upper);
}

std::optional<double> HalvexEngine::liveItemSeekTarget(double forSessionSeconds) const {
    // Turns a session time into a time on this item's own clock: clamp to what can be played,
    // convert to the output axis, then take off the item's offset.
    if (!isLive.get() || !live_.liveWindow || !nativeHost_) return std::nullopt;
    const double shift = playlistShiftSeconds.get();
    // Before the item reports a seekable end, the last known edge of the window stands in for it.
    const double seekableEnd = nativeHost_->seekableEnd.get();
    const double edge = seekableEnd > 0 ? seekableEnd + shift + liveAxis_.liveItemAxisOffsetSeconds
                                        : live_.liveWindow->edgeTime;
    // The default is the edge itself. A live-only session without resident segments therefore goes
    // to the edge whatever time was asked for.
    double clamped = edge;
    if (const auto window = nativeLiveSegmentWindow()) {
        clamped = std::min(std::max(forSessionSeconds, window->first), window->second);
    } else if (live_.liveWindow->windowSeconds) {
        const double floor = live_.liveWindow->residentFloorSeconds.value_or(0);
        // Lower bound is the later of floor and window start, held to the edge. With edge 165,
        // window 30 and floor 120 it is 135, so a request for 110 becomes 135. If no seam applies
        // and the shift is 100 with offset 5, the item time is 30.
        const double lower = std::min(std::max(floor, std::max(0.0, edge - *live_.liveWindow->windowSeconds)), edge);
        clamped = std::min(std::max(forSessionSeconds, lower), edge);
    }
    // Session to item through the presentation axis.
    const double item = liveOutputSeconds(clamped).value_or(clamped - shift);
    return std::max(0.0, item - liveAxis_.liveItemAxisOffsetSeconds);
}

std::optional<double> HalvexEngine::liveOutputSeconds(double sessionSeconds) const {
    // The reverse of the session conversion. It can have two answers: with seams at 0 (shift 100)
    // and 50 (shift 90), session 145 is output 45 under the first and 55 under the second.
    const auto& seams = axis_.presentationAxis.seams();
    // Pictures the producer has not made yet do not count.
    std::optional<double> newest;
    // The limit is fetched only with more than one seam, where a choice between candidates can
    // arise.
    if (seams.size() > 1 && nativeVideoSession_) {
        if (const auto provider = nativeVideoSession_->segmentProvider()) {
            newest = provider->newestResidentSegmentEndSeconds();
        }
    }
    // The picture now, on the output axis: of the seams that give this time, the one nearest it.
    const double now = axis_.nativeClockSeconds + liveAxis_.liveItemAxisOffsetSeconds;
    std::optional<double> nearest;
    // A candidate counts only inside its own seam's stretch, from that seam up to the next one. In
    // the example above both fit: a picture now at 47 picks 45, one at 54 picks 55, and a newest
    // segment end of 52 rules 55 out.
    for (std::size_t i = seams.size(); i-- > 0;) {
        const double candidate = sessionSeconds - seams[i].shiftSeconds;
        if (!(seams[i].itemSeconds <= candidate)) continue;
        if (i + 1 < seams.size() && !(candidate < seams[i + 1].itemSeconds)) continue;
        if (newest && candidate > *newest) continue;
        if (!nearest || std::abs(candidate - now) < std::abs(*nearest - now)) nearest = candidate;
    }
    if (nearest) return nearest;
    // Fallback for times that fall between stretches or beyond the newest picture. With seams at 0
    // (shift 100) and 50 (shift 130), session 160 fits neither stretch, and this gives 60 from the
    // older seam.
    for (auto seam = seams.rbegin(); seam != seams.rend(); ++seam) {
        if (seam->itemSeconds <= sessionSeconds - seam->shiftSeconds) return sessionSeconds - seam->shiftSeconds;
    }
    // Callers in this case subtract the published shift themselves.
    return std::nullopt;
}

void HalvexEngine::auditLivePlacement() {
    if (!liveAxis_.liveRejoinAuditUntil || !nativeHost_) return;
    const auto now = timeSource_.continuous();
    // The audit ends itself: the first pass after its time clears the deadline, and later passes
    // return at once.
    if (now >= *liveAxis_.liveRejoinAuditUntil) {
        liveAxis_.liveRejoinAuditUntil.reset();
        return;
    }
    // The audit is called on each verdict pass, so the lines are kept at least a second apart.
    if (liveAxis_.liveRejoinAuditLastEmit && now - *liveAxis_.liveRejoinAuditLastEmit < std::chrono::seconds(1)) return;
    liveAxis_.liveRejoinAuditLastEmit = now;
    // Taken in session seconds, so the producer's range in the log can be compared directly with
    // the session time printed before it.
    const auto window = nativeLiveSegmentWindow();
    liveAxisLog("[HalvexEngine] #446 placement audit: item clock " + liveAxisFixed2(axis_.nativeClockSeconds) +
                "s in item range " + liveAxisFixed2(nativeHost_->seekableStart.get()) + ".." +
                liveAxisFixed2(nativeHost_->seekableEnd.get()) + "s, shift " +
                liveAxisFixed2(playlistShiftSeconds.get()) + "s + item offset " +
                liveAxisFixed2(liveAxis_.liveItemAxisOffsetSeconds) + "s -> session " +
                liveAxisFixed2(clock().currentTime().get()) + "s; the producer holds " +
                (window ? liveAxisFixed2(window->first) + ".." + liveAxisFixed2(window->second) + "s"
                        : std::string("nothing it can state")));
}

}  // namespace halvex
