/*
 * Keeps a list of seams and converts between item time and source time with it. appendSeam()
 * leaves the seams in strictly ascending item order, and the lookups rely on that order when they
 * scan from the newest seam backwards and stop at the first that fits. The atomic box hands whole
 * copies of a map from one thread to another.
 */
#include "HalvexEngine/model/PresentationAxisMap.h"

#include <cmath>

namespace halvex {

PresentationAxisMap PresentationAxisMap::anchored(double shiftSeconds) {
    return PresentationAxisMap({Seam{-std::numeric_limits<double>::infinity(), shiftSeconds}});
}

void PresentationAxisMap::appendSeam(double shiftSeconds, double itemSeconds) {
    // Dropping equal starts too keeps the order strict: a second seam at 10 replaces the first one
    // at 10.
    std::erase_if(seams_, [itemSeconds](const Seam& seam) { return seam.itemSeconds >= itemSeconds; });
    const double start = seams_.empty() ? -std::numeric_limits<double>::infinity() : itemSeconds;
    seams_.push_back(Seam{start, shiftSeconds});
    if (seams_.size() > maxSeams) {
        seams_.erase(seams_.begin(), seams_.begin() + static_cast<std::ptrdiff_t>(seams_.size() - maxSeams));
        // The 65th seam pushes out the oldest; without the new open start, item times before the
        // survivor would match no seam.
        seams_.front().itemSeconds = -std::numeric_limits<double>::infinity();
    }
}

const PresentationAxisMap::Seam* PresentationAxisMap::seamAt(double t) const {
    if (std::isnan(t)) return nullptr;
    for (auto it = seams_.rbegin(); it != seams_.rend(); ++it) {
        if (t >= it->itemSeconds) return &*it;
    }
    return nullptr;
}

std::optional<double> PresentationAxisMap::sourceSeconds(double itemSeconds) const {
    if (auto seam = seamAt(itemSeconds)) return itemSeconds + seam->shiftSeconds;
    return std::nullopt;
}

std::optional<double> PresentationAxisMap::shiftSeconds(double itemSeconds) const {
    if (auto seam = seamAt(itemSeconds)) return seam->shiftSeconds;
    return std::nullopt;
}

// With seams (-inf, 0) and (100, 30), source 150 gives item 120 and source 50 gives 50. Source 110
// fits neither: the newer seam yields 80, before its start, and the older yields 110, after its
// end, so the result is 100.
std::optional<double> PresentationAxisMap::itemSeconds(double s) const {
    if (std::isnan(s)) return std::nullopt;
    for (std::size_t i = seams_.size(); i-- > 0;) {
        const double candidate = s - seams_[i].shiftSeconds;
        if (!(candidate >= seams_[i].itemSeconds)) continue;
        if (i + 1 == seams_.size() || candidate < seams_[i + 1].itemSeconds) return candidate;
        // The older seam would place s after the newer seam began, and the newer seam could not
        // explain it: s lies in the stretch skipped at seam i + 1. Playback resumes at its start.
        return seams_[i + 1].itemSeconds;
    }
    return std::nullopt;
}

PresentationAxisMap AtomicPresentationAxisMap::load() const {
    std::lock_guard<std::mutex> guard(lock_);
    // The copy is complete before the guard releases the lock.
    return value_;
}

void AtomicPresentationAxisMap::store(PresentationAxisMap value) {
    std::lock_guard<std::mutex> guard(lock_);
    value_ = std::move(value);
}

}  // namespace halvex
