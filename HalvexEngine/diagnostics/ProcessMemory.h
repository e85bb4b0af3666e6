#pragma once
// The process's memory as the kernel and the allocator see it, and the memory probe line's pieces
// built from them: "rss=", the VM figures, the allocator statistics and, while the census switch is
// on, the large-allocation census, the trigger's peak and the VM-region census.
//
// Linux sources: the resident size is VmRSS of /proc/self/status (the task's basic information);
// the VM figures come from /proc/self/smaps_rollup (the task's VM information): internal =
// Anonymous, external = Rss - Anonymous (resident file pages), compressed = Swap (swapped-out
// anonymous pages stand for compressed ones), device = 0 (no counterpart), physical footprint =
// Anonymous + Swap; the allocator statistics come from mallinfo2(). Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

class ProcessMemory {
public:
    struct VMInfo {
        std::int64_t internalBytes = 0;
        std::int64_t externalBytes = 0;
        std::int64_t compressedBytes = 0;
        std::int64_t deviceBytes = 0;
        std::int64_t physicalFootprintBytes = 0;
    };

    // Nothing when the source cannot be read.
    static std::optional<std::int64_t> residentBytes();
    static std::optional<VMInfo> vmInfo();
    // The same from given texts (/proc/self/status, /proc/self/smaps_rollup).
    static std::optional<std::int64_t> residentBytes(std::string_view status);
    static std::optional<VMInfo> vmInfo(std::string_view smapsRollup);

    // Pieces 2 to 7 of the memory probe line: "rss=<MB>MB " (0 when unknown), "vmInt=..MB vmExt=..MB
    // vmCmp=..MB vmIOS=..MB physFP=..MB " (left out when unknown), "mallocBlocks=<n> mallocMB=<MB> ",
    // then, while the census switch is on, the census text (4 classes), "peakMB=<MB> " and the
    // VM-region report (3 tags).
    static std::string probeText();

    ProcessMemory() = delete;
};

}  // namespace halvex
