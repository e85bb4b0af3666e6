#pragma once
// The engine's public class. Its operations are split over extension files by area
// (HalvexEngine+Disc.cpp, ...); this header declares what has landed of it.
#include "HalvexEngine/disc/DiscInspection.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

class HalvexEngine {
public:
    // A diagnostic walk of a local disc image file (a file URL) with the engine's own disc readers
    // and recognition: what each step found. Changes and caches nothing; never throws (every failure
    // shows in the report); runs on the caller's thread. `verbose` turns the UDF trace lines on for
    // the walk.
    static DiscInspection inspectDisc(const platform::URL& url, bool verbose = false);

    // Switches the process-wide large-allocation and VM-region censuses on or off. On: the memory
    // probe lines carry both censuses, and with thresholdMB >= 1 and pollHz > 0 a trigger polls the
    // allocator's bytes in use pollHz times a second and writes a census line whenever they rose by
    // the threshold above their peak (at most captureCap lines; 0 or below: no cap). Off: the trigger
    // stops and the VM census forgets its baseline. Any thread; never fails.
    static void setLargeAllocationCensusEnabled(bool enabled, int triggerThresholdMB = 0, double triggerPollHz = 0,
                                                int triggerCaptureCap = 0);
};

}  // namespace halvex
