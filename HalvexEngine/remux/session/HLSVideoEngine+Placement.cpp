// The session's presentation axis: each producer run's shifts compose an epoch axis at the run's
// first segment, the player's fetches place it, and the facade's read-outs confirm or correct it.
// The placement rules live in SegmentPlacementAxis; this file joins them to the session's plan,
// shift, cue stores and host callback.
#include <algorithm>

#include "HalvexEngine/remux/session/private/HLSVideoEngineState.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"

namespace halvex {

namespace session {

void publishPlaylistShift(HLSVideoEngine::State& state, double shift, double itemSeconds) {
    {
        std::lock_guard guard(state.shiftLock);
        state.playlistShiftSeconds = shift;
    }
    std::vector<std::shared_ptr<NativeSubtitleCueStore>> stores;
    {
        std::lock_guard guard(state.restartLock);
        stores = state.nativeSubtitleCueStoresForSession;
    }
    for (const auto& store : stores) {
        if (!store) continue;
        std::lock_guard guard(store->lock);
        store->shiftSeconds = shift;
    }
    if (state.config.onPlaylistShiftChanged) state.config.onPlaylistShiftChanged(shift, itemSeconds);
}

SegmentPlacementAxis::Hooks placementAxisHooks(HLSVideoEngine::State& state) {
    SegmentPlacementAxis::Hooks hooks;
    auto* s = &state;  // the axis is a member of this state and never outlives it
    hooks.isLive = state.config.isLiveSession;
    hooks.advertisedStart = [s](std::int64_t index) -> std::optional<double> {
        std::lock_guard guard(s->restartLock);
        if (index < 0 || index >= static_cast<std::int64_t>(s->segmentPlan.size())) return std::nullopt;
        return s->segmentPlan[static_cast<std::size_t>(index)].startSeconds;
    };
    hooks.shift = [s] {
        std::lock_guard guard(s->shiftLock);
        return s->playlistShiftSeconds;
    };
    hooks.publishShift = [s](double shift, double itemSeconds) { publishPlaylistShift(*s, shift, itemSeconds); };
    hooks.sourceStartSeconds = [s] {
        std::lock_guard guard(s->restartLock);
        return s->sourceStartSeconds;
    };
    hooks.log = [](const std::string& line) { log(line); };
    return hooks;
}

}  // namespace session

void HLSVideoEngine::composeAxis(std::int64_t shiftPts, std::int64_t itemPts, std::int64_t carriedPts) {
    auto& s = *state_;
    const double tick = s.sourceVideoTbSeconds;
    const double presented = isSetTimestamp(shiftPts) ? static_cast<double>(shiftPts) * tick : 0;
    const double itemSeconds = static_cast<double>(itemPts) * tick;
    if (s.config.isLiveSession) {
        session::publishPlaylistShift(s, presented, itemSeconds);
        return;
    }
    // The run's item position was rounded to the nearest tick of the segment's start, so it is
    // looked up half a tick later: a start rounded down must still name its own segment.
    const double lookup = itemSeconds + tick / 2;
    std::int64_t index = 0;
    {
        std::lock_guard guard(s.restartLock);
        const auto& plan = s.segmentPlan;
        const auto after = std::partition_point(plan.begin(), plan.end(),
                                                [&](const Segment& segment) { return segment.startSeconds <= lookup; });
        index = std::max<std::int64_t>(0, static_cast<std::int64_t>(after - plan.begin()) - 1);
    }
    const double carried = isSetTimestamp(carriedPts) ? static_cast<double>(carriedPts) * tick : 0;
    const auto registration = s.placementAxis.registerRun(index, presented, carried);
    {
        std::lock_guard guard(s.gateOpenLock);
        s.lastGateOpen = session::GateOpen{index, presented, carried};
    }
    s.gateOpenCondition.notify_all();
    if (registration.placedBefore) s.placementAxis.measurePlacement(index);
}

void HLSVideoEngine::settleAxisAfterSeek(bool playerHoldsLanding, double landing) {
    state_->placementAxis.settleAxisAfterSeek(playerHoldsLanding, landing);
}

bool HLSVideoEngine::landingRunStatement(const std::vector<std::pair<double, double>>& heldRanges, double landing) {
    return state_->placementAxis.landingRunStatement(heldRanges, landing);
}

void HLSVideoEngine::confirmPlacement(bool reuseDisplacement, double itemSeconds, double clock) {
    state_->placementAxis.confirmPlacement(reuseDisplacement, itemSeconds, clock);
}

std::optional<bool> HLSVideoEngine::hasPublishedPlacement() const {
    return state_->placementAxis.hasPublishedPlacement();
}

std::optional<HLSVideoEngine::PublishedPlacementReading> HLSVideoEngine::lastPublishedPlacement() const {
    const auto placement = state_->placementAxis.lastPublishedPlacement();
    if (!placement) return std::nullopt;
    return PublishedPlacementReading{placement->index, placement->advertisedStart, placement->assumedBase};
}

void HLSVideoEngine::placementReadout(bool playerHoldsBytes, bool segmentServed) {
    state_->placementAxis.placementReadout(playerHoldsBytes, segmentServed);
}

bool HLSVideoEngine::placementHeldFromLanding(double landing) {
    return state_->placementAxis.placementHeldFromLanding(landing);
}

}  // namespace halvex
