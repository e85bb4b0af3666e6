#pragma once
// The "#357 subtitle-delivery" line: classifies one drain tick of one subtitle stream and prints
// where the chain stopped. Pure functions; the facade's subtitle drain calls them on the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

class SubtitleDeliveryStatement {
public:
    enum class Outcome { noDecoder, empty, undecodable, held, duplicate, trimOnly, published, harvestHole };

    // The per-seek cap on the per-cue lines of the cue application.
    struct EventBudget {
        long limit = 20;
        std::optional<std::uint64_t> generation;
        long spent = 0;
        bool operator==(const EventBudget&) const = default;

        // Moves the budget to seek generation g (resetting `spent` when it changes), then spends one
        // line when any is left. True when the caller may write its line.
        bool admit(std::uint64_t seekGeneration);
    };

    // The figures of one tick of one stream, filled by the drain.
    struct Figures {
        std::uint64_t loadGeneration = 0;
        std::uint64_t seekGeneration = 0;
        std::int32_t stream = 0;
        double playhead = 0;
        long packets = 0;
        long events = 0;
        long cues = 0;
        long admitted = 0;
        long published = 0;
        bool reconstructed = false;
        bool noDecoder = false;
        std::optional<double> gapAt;
        long endsWithheld = 0;
        long landingWithheld = 0;
    };

    static std::string_view rawValue(Outcome outcome);
    static std::optional<Outcome> outcomeFromRawValue(std::string_view raw);
    static Outcome outcome(const Figures& figures);
    static std::string line(const Figures& figures);

    // The cue application's per-event line (written only when EventBudget::admit allows):
    // "[applySubtitleEvent] cueStart=<start>s cueEnd=<end>s sourceTime=<s>s engine.currentTime=<t>s
    // seekGen=<g>", times with three decimals; an end an hour or more after the start is written
    // "open-ended (closed by the successor)".
    static std::string cueLine(double cueStart, double cueEnd, double sourceTime, double currentTime,
                               std::uint64_t seekGeneration);

    SubtitleDeliveryStatement() = delete;
};

}  // namespace halvex
