// HalvexEngine: the switch of the process-wide memory censuses.
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/diagnostics/MallocBlockCensus.h"
#include "HalvexEngine/diagnostics/VMRegionCensus.h"

namespace halvex {

// Turns the process-wide census on or off as a pair of steps: enabling flips the switch and then
// arms the trigger with the given limits, disabling also clears the region baseline before
// disarming.
void HalvexEngine::setLargeAllocationCensusEnabled(bool enabled, int triggerThresholdMB, double triggerPollHz,
                                                   int triggerCaptureCap) {
    MallocBlockCensus::setSwitch(enabled);
    if (enabled) {
        MallocBlockCensus::armTrigger(triggerThresholdMB, triggerPollHz, triggerCaptureCap);
    } else {
        VMRegionCensus::clearBaseline();
        MallocBlockCensus::disarmTrigger();
    }
}

}  // namespace halvex
