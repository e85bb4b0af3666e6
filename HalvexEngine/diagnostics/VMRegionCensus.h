#pragma once
// The VM-region census: the anonymous memory each region of the process costs (its dirty pages plus
// its swapped-out pages), summed per tag, and which tags grew against a baseline taken by the first
// report after the census was switched on. The memory probe appends its report while the census
// switch (MallocBlockCensus::setSwitch) is on.
//
// On Linux the regions are those of /proc/self/smaps; file-backed regions count nothing; the cost of
// an anonymous region is Private_Dirty + Shared_Dirty + Swap. Linux has no VM tags: a region's tag
// comes from its name, "[heap]" as MALLOC (1), "[stack]" as STACK (30), anything else, unnamed
// anonymous mappings included, as UNTAGGED (0), with the tag-name table kept for reports. Any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

class VMRegionCensus {
public:
    struct Tally {
        int tag = 0;
        std::int64_t footprintBytes = 0;
        std::int64_t deltaBytes = 0;
        bool operator==(const Tally&) const = default;
    };
    struct Walk {
        std::map<int, std::int64_t> bytesByTag;
        std::int64_t regionCount = 0;
    };
    struct Snapshot {
        std::int64_t totalBytes = 0;
        std::int64_t regionCount = 0;
        std::vector<Tally> tallies;  // footprint, largest first
    };

    // The regions of an smaps text; nothing when it lists none.
    static std::optional<Walk> walk(std::string_view smaps);
    // The process's own regions (/proc/self/smaps).
    static std::optional<Walk> walk();

    // Nothing when the VM census switch is off or no region was read.
    static std::optional<Snapshot> snapshot();
    static Snapshot snapshot(const Walk& walk);

    // "vmGrewMB=<grew> vmRegions=<n> vmTagTop=<name>:+<delta MB>MB(<footprint MB>),... " for the
    // first `tags` tags by growth (those of 1 MiB or more); the first report sets the baseline.
    // Empty when snapshot() gives nothing.
    static std::string reportText(int tags);
    static std::string reportText(const Walk& walk, int tags);

    // Forgets the baseline (the census switch going off).
    static void clearBaseline();
    // "MALLOC", "STACK", ..., "tag<n>" for a tag without a name.
    static std::string tagName(int tag);

    VMRegionCensus() = delete;
};

}  // namespace halvex
