#pragma once
// The facade's record of the display criteria last applied. This platform never switches display
// modes, so the record keeps its start state for the facade's life; what it offers is the snap of a
// measured frame rate to the nearest standard display rate. Main thread (nominalFrameRate: any).
#include <cstdint>
#include <optional>

namespace halvex {

class DisplayCriteriaController {
public:
    struct AppliedCriteria {
        bool isHDR = false;
        float effectiveRate = 0;
        std::uint32_t codecType = 0;
        bool hasExtensions = false;
        bool operator==(const AppliedCriteria&) const = default;
    };

    DisplayCriteriaController() = default;

    bool didApply = false;
    bool lastCriteriaWasHDR = false;
    std::optional<AppliedCriteria> lastApplied;
    bool panelProvenToEngageHDR = false;
    long spentArmGeneration = 0;

    // 23.5...24.05 gives 23.976; else the nearest of 24, 25, 29.97, 30, 48, 50, 59.94, 60 within
    // 0.5 (ties keep the earlier); nothing for non-positive, non-finite or far rates. Pure.
    static std::optional<double> nominalFrameRate(double rate);
};

}  // namespace halvex
