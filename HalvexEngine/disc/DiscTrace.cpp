/*
 * Defines the one process-wide trace flag, which starts out off.
 */
#include "HalvexEngine/disc/DiscTrace.h"

namespace halvex {

std::atomic<bool> discTraceEnabled{false};

}  // namespace halvex
