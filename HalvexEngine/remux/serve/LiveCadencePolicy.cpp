/*
 * Turns an observed arrival interval and delivery evidence, both pulled through callbacks, into a
 * gate state and a floor that only grows. One refresh reads the clock, then the evidence, then the
 * interval, so the floor can rise even when no interval is available. Nothing moves between
 * refreshes, so readers see the result of the last one.
 */
#include "HalvexEngine/remux/serve/LiveCadencePolicy.h"

#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/Clock.h"

namespace halvex {

LiveCadencePolicy::LiveCadencePolicy(Configuration configuration) : configuration_(std::move(configuration)) {}

LiveCadencePolicy::Configuration LiveCadencePolicy::configuration(platform::Clock& clock,
                                                                  double burstThresholdSeconds) {
    Configuration out;
    // Holds a reference to the clock, so the clock must outlive every copy of this configuration.
    out.clock = [&clock] { return std::chrono::duration<double>(clock.continuous()).count(); };
    out.burstThresholdSeconds = burstThresholdSeconds;
    return out;
}

void LiveCadencePolicy::refresh() {
    const double now = configuration_.clock ? configuration_.clock() : 0.0;
    if (configuration_.observeSealEvidence) {
        if (auto evidence = configuration_.observeSealEvidence()) {
            if (evidence->servedSegmentDurationSeconds && *evidence->servedSegmentDurationSeconds > 0) {
                measuredFloorSeconds_ = std::max(measuredFloorSeconds_, *evidence->servedSegmentDurationSeconds);
            }
            if (evidence->closedCadenceSeconds && *evidence->closedCadenceSeconds > 0) {
                measuredFloorSeconds_ = std::max(measuredFloorSeconds_, *evidence->closedCadenceSeconds);
            }
        }
    }
    const auto observed = configuration_.observe ? configuration_.observe() : std::nullopt;
    if (!observed) return;
    // The period starts at the first observation, so silence before it does not count: first seen
    // at 100 s with the default 12 s, the state can become disciplined from 112 s.
    if (!firstObservationTime_) firstObservationTime_ = now;
    const bool burst = *observed > configuration_.burstThresholdSeconds;
    switch (state_) {
    case GateState::observing:
        if (burst) {
            state_ = GateState::bursty;
        } else if (now - *firstObservationTime_ >= configuration_.disciplineObservationSeconds) {
            state_ = GateState::disciplined;
        }
        break;
    case GateState::disciplined:
        if (burst) state_ = GateState::bursty;
        break;
    case GateState::bursty:
        break;
    }
}

std::string_view rawValue(LiveCadencePolicy::GateState state) {
    switch (state) {
    case LiveCadencePolicy::GateState::observing: return "observing";
    case LiveCadencePolicy::GateState::disciplined: return "disciplined";
    case LiveCadencePolicy::GateState::bursty: return "bursty";
    }
    // Reached only by a value outside the enumerators.
    return "observing";
}

}  // namespace halvex
