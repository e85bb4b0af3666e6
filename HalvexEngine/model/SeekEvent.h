#pragma once
// How one seek went, as the facade reports it on its seekEvents stream; all events of one seek share
// its id. Plain value; equality over all fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

struct SeekEvent {
    enum class Origin { programmatic, nativeScrub, deferred };
    enum class Rejection { noActiveSession, liveWithoutDVR };

    // landed(renderedTime) | rejected(reason) | began | stalled | superseded
    class Outcome {
    public:
        enum class Kind { landed, rejected, began, stalled, superseded };
        static Outcome landed(double renderedTime) { return Outcome(Kind::landed, renderedTime); }
        static Outcome rejected(Rejection reason) { return Outcome(Kind::rejected, 0, reason); }
        static Outcome began() { return Outcome(Kind::began); }
        static Outcome stalled() { return Outcome(Kind::stalled); }
        static Outcome superseded() { return Outcome(Kind::superseded); }

        Kind kind() const { return kind_; }
        double renderedTime() const { return renderedTime_; }  // landed only
        Rejection rejection() const { return rejection_; }      // rejected only
        bool operator==(const Outcome&) const = default;

    private:
        explicit Outcome(Kind kind, double rendered = 0, Rejection reason = Rejection::noActiveSession)
            : kind_(kind), renderedTime_(rendered), rejection_(reason) {}
        Kind kind_;
        double renderedTime_;
        Rejection rejection_;
    };

    std::uint64_t id = 0;
    Origin origin = Origin::programmatic;
    Outcome outcome = Outcome::began();
    double target = 0;

    bool operator==(const SeekEvent&) const = default;

    // Every outcome except `began`.
    bool isTerminal() const { return outcome.kind() != Outcome::Kind::began; }
    // "seek#<id> <origin> <outcome> target=<%.2f>", e.g. "seek#3 programmatic landed rendered=61.97 target=62.00".
    std::string description() const;
};

std::string_view rawValue(SeekEvent::Origin value);
std::optional<SeekEvent::Origin> seekOriginFromRawValue(std::string_view raw);
std::string_view rawValue(SeekEvent::Rejection value);
std::optional<SeekEvent::Rejection> seekRejectionFromRawValue(std::string_view raw);

}  // namespace halvex
