#pragma once
// Process-wide counts of the FFmpeg packets the engine allocates and frees, so a leak (or a double
// free) shows as a growing or negative balance in diagnostics. One lock, created on first use,
// guards both counters; every call is thread-safe.
//
// Engine code does not count by hand: it owns packets through halvex::PacketHandle
// (HalvexEngine/ffmpeg/PacketHandle.h), whose allocation and deleter count here.
#include <cstdint>

namespace halvex {

class PacketCensus {
public:
    struct Counts {
        std::int64_t allocated = 0;
        std::int64_t freed = 0;
        std::int64_t live() const { return allocated - freed; }
        bool operator==(const Counts&) const = default;
    };

    static void noteAllocated();
    static void noteFreed();
    static Counts counts();

    PacketCensus() = delete;
};

}  // namespace halvex
