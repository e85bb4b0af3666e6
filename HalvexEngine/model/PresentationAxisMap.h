#pragma once
// Item time of the native player to source time, by seams of constant shift: item seconds plus the
// shift in force give source seconds. The facade keeps one working map on its main thread and
// publishes copies through AtomicPresentationAxisMap. Plain value; not synchronised itself.
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace halvex {

class PresentationAxisMap {
public:
    struct Seam {
        double itemSeconds = -std::numeric_limits<double>::infinity();  // from here on (-inf: from the start)
        double shiftSeconds = 0;                                          // source minus item
        bool operator==(const Seam&) const = default;
    };

    static constexpr std::size_t maxSeams = 64;

    PresentationAxisMap() = default;
    explicit PresentationAxisMap(std::vector<Seam> seams) : seams_(std::move(seams)) {}

    // A map with the single seam (-inf, shift).
    static PresentationAxisMap anchored(double shiftSeconds);

    const std::vector<Seam>& seams() const { return seams_; }
    bool isEmpty() const { return seams_.empty(); }

    // Makes `shiftSeconds` apply from `itemSeconds` on: drops every seam at or after it, appends the
    // new seam (from -inf when none is left before it), and keeps at most 64 seams, the first of
    // which then applies from -inf.
    void appendSeam(double shiftSeconds, double itemSeconds);

    // The newest seam at or before t; nothing for an empty map, a t before every seam or NaN.
    std::optional<double> sourceSeconds(double itemSeconds) const;
    std::optional<double> shiftSeconds(double itemSeconds) const;
    // The item time that presents source time s. Where seams overlap in source time the newest
    // seam wins. A source time that falls in a stretch the player skipped at a seam (a forward
    // jump) maps to the seam's start, the first item time after the skipped stretch, so the result
    // always maps forward into the seam that actually plays there.
    std::optional<double> itemSeconds(double sourceSeconds) const;

    bool operator==(const PresentationAxisMap&) const = default;

private:
    const Seam* seamAt(double itemSeconds) const;
    std::vector<Seam> seams_;
};

// A lock-guarded box through which other threads read the facade's current map. Reading copies
// under the lock; writing replaces the whole value under the lock.
class AtomicPresentationAxisMap {
public:
    PresentationAxisMap load() const;
    void store(PresentationAxisMap value);

private:
    mutable std::mutex lock_;
    PresentationAxisMap value_;
};

}  // namespace halvex
