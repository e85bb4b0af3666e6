#pragma once
// What the platform's ProcessInfo tells about the machine the process runs on. Any thread.
#include <cstddef>

namespace platform {

struct ProcessInfo {
    // The processors this process may run on (its CPU affinity, as `taskset` or a container limits
    // it), at least 1. Thread pools and decoders size themselves by it, not by the machine's count.
    static std::size_t activeProcessorCount();
};

}  // namespace platform
