#include "Platform/Foundation/ProcessMemory.h"

#include <malloc.h>

namespace platform {

void keepLargeBlocksMapped() {
    // A fixed threshold also turns glibc's dynamic adjustment off.
    constexpr int threshold = 256 * 1024;
    mallopt(M_MMAP_THRESHOLD, threshold);
}

void limitAllocatorArenas(int arenas) { mallopt(M_ARENA_MAX, arenas); }

}  // namespace platform
