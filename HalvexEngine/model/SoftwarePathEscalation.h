#pragma once
// The one-time move of a session the system player refused to the engine's own software path: what
// the native host needs to know to decide (Availability), the rule (shouldEscalate), the hand-over
// (Request) and the once-per-load permission (Budget). Also the native route's start-up verdicts
// (StartupReadiness) and the readiness gate's error (StartupGateFailure).
//
// Budget is read and spent under its own lock (the availability provider and the facade may touch
// it from different threads); the rest are values.
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "HalvexEngine/model/LoadOptionEnums.h"

namespace halvex {

namespace SoftwarePathEscalation {

class Budget {
public:
    bool spent() const {
        std::lock_guard guard(lock_);
        return spent_;
    }
    // True for the first spend only.
    bool spend() {
        std::lock_guard guard(lock_);
        if (spent_) return false;
        spent_ = true;
        return true;
    }

private:
    mutable std::mutex lock_;
    bool spent_ = false;
};

struct Availability {
    bool alreadyEscalated = false;
    DecodePath preferredDecodePath = DecodePath::automatic;
    bool nativeRemoteHLS = false;
    bool operator==(const Availability&) const = default;
};

struct Request {
    std::string domain;
    long code = 0;
    std::string message;
    double positionSeconds = 0;
    bool operator==(const Request&) const = default;
};

// True only for a CoreMedia failure of a load that may still escalate.
inline bool shouldEscalate(const std::optional<std::string>& domain, const std::optional<Availability>& availability) {
    if (!availability || availability->alreadyEscalated) return false;
    if (availability->preferredDecodePath != DecodePath::automatic || availability->nativeRemoteHLS) return false;
    return domain && *domain == "CoreMediaErrorDomain";
}

}  // namespace SoftwarePathEscalation

enum class StartupReadiness { ready, dead, timedOut, awaitingData };

class StartupGateFailure : public std::exception {
public:
    static constexpr std::string_view defaultMessage =
        "The video could not start (no playable tracks after the display handshake).";
    explicit StartupGateFailure(std::string message = std::string(defaultMessage)) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace halvex
