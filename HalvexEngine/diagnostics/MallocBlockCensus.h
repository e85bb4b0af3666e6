#pragma once
// The large-allocation census: the heap blocks of 1 MiB and more, by power-of-two size class, the
// six largest sizes exactly, and the growth of the largest from one census to the next named by the
// growth factor of a known allocator ("Array" 2, "Data" 1.25, "dyn_buf" 1.5, "av_fast_realloc"
// 1.0625, and their powers). With its trigger, which polls the allocator's bytes in use and writes a
// census line the moment they jump, it tells what grew between two memory-probe lines.
//
// Process-wide, off by default; HalvexEngine::setLargeAllocationCensusEnabled switches it (and the
// VM-region census) on and off. On Linux the blocks are glibc's mmapped chunks (every allocation at
// or above the mmap threshold), found by their chunk headers at the start of the process's
// anonymous mappings and read through /proc/self/mem, so a mapping unmapped during the walk is
// skipped instead of faulting; bytes in use come from mallinfo2(). Switching on pins glibc's mmap
// threshold at 1 MiB for the rest of the process, so every later block of that size is such a chunk;
// large blocks carved from an arena's heap before the first switch-on are not seen. Any thread.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex {

class MallocBlockCensus {
public:
    static constexpr std::int64_t minimumBlockBytes = 1 << 20;

    struct Result {
        std::int64_t blockCount = 0;
        std::int64_t totalBytes = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> classes;  // (2^class bytes, blocks), largest first
        std::vector<std::int64_t> exactSizes;                        // the six largest, largest first
    };

    // The tally of one run: 88 words (counts per class 0...40, bytes per class at 41...81, the five
    // largest sizes at 82...86, the sixth at 87). record() allocates nothing.
    class Tally {
    public:
        void record(std::int64_t size);
        Result result() const;

    private:
        std::array<std::int64_t, 88> words_{};
    };

    // Compares each census's largest block with the previous one of the same tracker.
    class GrowthTracker {
    public:
        // "bigGrowth=flat " when there was no smaller previous largest, else
        // "bigGrowth=<ratio %.4f>x(<allocator label or ?>) "; stores `largest` as the previous.
        std::string growthText(std::int64_t largest);

    private:
        std::mutex lock;
        std::int64_t previousLargest = 0;
    };
    static GrowthTracker& probeTracker();
    static GrowthTracker& triggerTracker();

    // The allocator whose growth factor (or its square, cube or fourth power) is within 0.4 % of
    // `ratio`; nothing when none is.
    static std::optional<std::string> allocatorLabel(double ratio);

    // The switch (both flags: this census and the VM-region census).
    static void setSwitch(bool enabled);
    static bool isEnabled();
    static bool isVMCensusEnabled();

    // One census over the process's heap; nothing when switched off or the mappings cannot be read.
    static std::optional<Result> run();
    // "bigBlocks=<n> bigMB=<m> bigTop=<class MB>MBx<count>,... bigExact=<bytes>,... " + the growth
    // text, for the first `classes` classes; empty when run() gives nothing.
    static std::string text(int classes, GrowthTracker& tracker);
    static std::string text(const Result& result, int classes, GrowthTracker& tracker);

    // The allocator's view of the heap (mallinfo2): bytes in use (arena and mmapped chunks) and
    // blocks (glibc counts only its mmapped chunks).
    struct Statistics {
        std::int64_t blocksInUse = 0;
        std::int64_t bytesInUse = 0;
    };
    static Statistics statistics();

    // The trigger: arms (threshold >= 1 MB, pollHz > 0; a negative cap is no cap) or disarms.
    static void armTrigger(std::int64_t thresholdMB, double pollHz, std::int64_t captureCap);
    static void disarmTrigger();
    // The peak bytes in use the trigger has seen (the probe's "peakMB=").
    static std::int64_t triggerPeakBytes();
    // One poll of the trigger with the bytes in use `size` (the trigger queue calls it; tests too).
    static void triggerTick(std::int64_t size);

    MallocBlockCensus() = delete;
};

}  // namespace halvex
