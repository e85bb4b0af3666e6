#pragma once
// Watches how regularly a live source delivers its segments and decides whether the loopback
// playlist may promise blocking reload (a source that delivers in bursts must not be promised it),
// and keeps the measured floor of the source's delivery rhythm that the live TARGETDURATION seal
// and the outage rule use.
//
// One policy per live load read from an ingested HLS stream, made by the remux session and shared
// with its provider (connection threads) and the facade's live diagnostics (main thread). Every
// refresh() and every read of state() or measuredFloorSeconds() happens under lock(); the callbacks
// run with the lock held and must not take it.
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace platform {
class Clock;
}

namespace halvex {

struct LiveCadenceEvidence {
    std::optional<double> closedCadenceSeconds;          // the rhythm at which the source's segments close
    std::optional<double> servedSegmentDurationSeconds;  // the duration of the segments it serves

    bool operator==(const LiveCadenceEvidence&) const = default;
};

class LiveCadencePolicy {
public:
    enum class GateState { observing, disciplined, bursty };

    struct Configuration {
        // The interval the source currently shows between segment arrivals; nothing while nothing
        // has been observed.
        std::function<std::optional<double>()> observe;
        // Delivery evidence; an empty function means none.
        std::function<std::optional<LiveCadenceEvidence>()> observeSealEvidence;
        // What the upstream playlist advertises: for logs only, never for a decision.
        std::optional<double> selfReportedTargetDurationSeconds;
        // The current time in seconds on a monotonic clock.
        std::function<double()> clock;
        // An observed interval above this marks the source bursty (the session: 1.5 x its cut target).
        double burstThresholdSeconds = 6;
        double disciplineObservationSeconds = 12;
    };

    explicit LiveCadencePolicy(Configuration configuration);
    // `clock` supplies the time: its continuous timeline in seconds.
    static Configuration configuration(platform::Clock& clock, double burstThresholdSeconds);

    std::mutex& lock() { return lock_; }

    // Raises the floor from the seal evidence, then moves the state on the observed interval:
    // observing -> bursty above the threshold, else disciplined once observations span the
    // discipline period; disciplined -> bursty above the threshold; bursty is final. An absent
    // observation leaves the state as it is. Caller holds lock().
    void refresh();

    // Caller holds lock().
    GateState state() const { return state_; }
    double measuredFloorSeconds() const { return measuredFloorSeconds_; }  // 0: none
    std::optional<double> firstObservationTime() const { return firstObservationTime_; }
    std::optional<double> selfReportedTargetDurationSeconds() const {
        return configuration_.selfReportedTargetDurationSeconds;
    }
    double burstThresholdSeconds() const { return configuration_.burstThresholdSeconds; }

private:
    Configuration configuration_;
    std::mutex lock_;
    GateState state_ = GateState::observing;
    std::optional<double> firstObservationTime_;
    double measuredFloorSeconds_ = 0;
};

std::string_view rawValue(LiveCadencePolicy::GateState state);  // "observing", "disciplined", "bursty"

}  // namespace halvex
