/*
 * Snaps a measured frame rate to a standard one, first by a fixed window, then by distance.
 */
#include "HalvexEngine/model/DisplayCriteriaController.h"

#include <array>
#include <cmath>

namespace halvex {

std::optional<double> DisplayCriteriaController::nominalFrameRate(double x) {
    if (!(x > 0) || !std::isfinite(x)) return std::nullopt;
    // Comes before the table, where 24 would win: 24.0 gives 23.976, but 24.1 gives 24.
    if (x >= 23.5 && x <= 24.05) return 23.976;
    static constexpr std::array<double, 8> kRates{24, 25, 29.97, 30, 48, 50, 59.94, 60};
    std::optional<double> kept;
    double keptDistance = 0;
    for (double rate : kRates) {
        double distance = std::fabs(rate - x);
        if (distance > 0.5) continue;
        if (!kept || distance < keptDistance) {
            kept = rate;
            keptDistance = distance;
        }
    }
    return kept;
}

}  // namespace halvex
