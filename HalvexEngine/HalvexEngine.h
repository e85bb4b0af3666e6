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
};

}  // namespace halvex
