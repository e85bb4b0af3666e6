/*
 * Parses "Name: value kB" lines from two /proc files of the running process and formats them for
 * the probe line. The overloads without arguments read a file and pass its text to the parsing
 * overloads, which work on any text. An unreadable file or a missing required field comes back as
 * nullopt; probeText then prints the resident size as 0 but drops the VM piece as a whole.
 */
#include "HalvexEngine/diagnostics/ProcessMemory.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "HalvexEngine/diagnostics/MallocBlockCensus.h"
#include "HalvexEngine/diagnostics/VMRegionCensus.h"

namespace halvex {

namespace {

std::optional<std::string> fileText(const char* path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The kB value of a "Name:   1234 kB" line, in bytes.
std::optional<std::int64_t> field(std::string_view text, std::string_view name) {
    std::size_t at = 0;
    while (at < text.size()) {
        // On a last line without a newline find returns npos; min clamps it to the end of the
        // text, and the next step ends the loop.
        const auto end = std::min(text.find('\n', at), text.size());
        const auto line = text.substr(at, end - at);
        // The colon must follow the name directly, so "Rss" does not match "RssAnon:". The length
        // check comes first to keep the index in range.
        if (line.substr(0, name.size()) == name && line.size() > name.size() && line[name.size()] == ':') {
            long long kb = 0;
            const std::string rest(line.substr(name.size() + 1));
            if (std::sscanf(rest.c_str(), "%lld", &kb) == 1) return static_cast<std::int64_t>(kb) * 1024;
            return std::nullopt;
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::string mb(std::int64_t bytes) { return std::to_string(bytes / 1048576); }

}  // namespace

std::optional<std::int64_t> ProcessMemory::residentBytes(std::string_view status) { return field(status, "VmRSS"); }

std::optional<ProcessMemory::VMInfo> ProcessMemory::vmInfo(std::string_view rollup) {
    const auto rss = field(rollup, "Rss");
    const auto anonymous = field(rollup, "Anonymous");
    // Both figures are needed for the split, whereas a missing Swap line counts as 0.
    if (!rss || !anonymous) return std::nullopt;
    const auto swap = field(rollup, "Swap").value_or(0);
    VMInfo info;
    info.internalBytes = *anonymous;
    // With Rss 300 MB, Anonymous 200 MB and Swap 50 MB, external is 100 MB and the footprint 250
    // MB. The clamp keeps external from going negative.
    info.externalBytes = std::max<std::int64_t>(*rss - *anonymous, 0);
    info.compressedBytes = swap;
    info.deviceBytes = 0;
    info.physicalFootprintBytes = *anonymous + swap;
    return info;
}

std::optional<std::int64_t> ProcessMemory::residentBytes() {
    const auto text = fileText("/proc/self/status");
    return text ? residentBytes(*text) : std::nullopt;
}

std::optional<ProcessMemory::VMInfo> ProcessMemory::vmInfo() {
    const auto text = fileText("/proc/self/smaps_rollup");
    return text ? vmInfo(*text) : std::nullopt;
}

std::string ProcessMemory::probeText() {
    std::string out = "rss=" + mb(residentBytes().value_or(0)) + "MB ";
    if (const auto vm = vmInfo()) {
        out += "vmInt=" + mb(vm->internalBytes) + "MB vmExt=" + mb(vm->externalBytes) +
               "MB vmCmp=" + mb(vm->compressedBytes) + "MB vmIOS=" + mb(vm->deviceBytes) +
               "MB physFP=" + mb(vm->physicalFootprintBytes) + "MB ";
    }
    const auto stats = MallocBlockCensus::statistics();
    out += "mallocBlocks=" + std::to_string(stats.blocksInUse) + " mallocMB=" + mb(stats.bytesInUse) + " ";
    out += MallocBlockCensus::text(4, MallocBlockCensus::probeTracker());
    if (MallocBlockCensus::isEnabled()) out += "peakMB=" + mb(MallocBlockCensus::triggerPeakBytes()) + " ";
    out += VMRegionCensus::reportText(3);
    return out;
}

}  // namespace halvex
