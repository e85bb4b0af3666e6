/*
 * Sums the dirty and swapped memory of /proc/self/smaps per tag and reports how much each tag grew
 * since a baseline. walk parses the regions, snapshot compares the sums with the baseline and
 * sorts them by size, and reportText sorts them again by growth and formats them. The baseline is
 * shared by the whole process behind a mutex: the first report stores it, and it stays until
 * clearBaseline. The snapshot and reportText overloads that read the live process yield nothing
 * while the VM census switch is off; those given a Walk do not look at the switch.
 */
#include "HalvexEngine/diagnostics/VMRegionCensus.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "HalvexEngine/diagnostics/MallocBlockCensus.h"

namespace halvex {

namespace {

// The three tags that walk hands out. Their values must match the keys in tagNames, where 0 is
// UNTAGGED, 1 MALLOC and 30 STACK.
constexpr int untaggedTag = 0;
constexpr int mallocTag = 1;
constexpr int stackTag = 30;

// lock guards bytes. An empty optional means that no baseline was taken, which differs from an
// empty map: against an empty map every tag would count as grown from 0.
struct Baseline {
    std::mutex lock;
    std::optional<std::map<int, std::int64_t>> bytes;
};

Baseline& baseline() {
    // Never deleted, so it stays usable for threads that still report while static objects are
    // destroyed at exit.
    static Baseline* shared = new Baseline();
    return *shared;
}

const std::unordered_map<int, std::string>& tagNames() {
    // Built once and only read afterwards, so lookups need no lock. Like the baseline it is never
    // destroyed.
    static const auto* names = new std::unordered_map<int, std::string>{{0, "UNTAGGED"},
                                                                        {1, "MALLOC"},
                                                                        {2, "MALLOC_SMALL"},
                                                                        {3, "MALLOC_LARGE"},
                                                                        {4, "MALLOC_HUGE"},
                                                                        {5, "SBRK"},
                                                                        {6, "REALLOC"},
                                                                        {7, "MALLOC_TINY"},
                                                                        {8, "MALLOC_LARGE_REUSABLE"},
                                                                        {9, "MALLOC_LARGE_REUSED"},
                                                                        {10, "ANALYSIS_TOOL"},
                                                                        {11, "MALLOC_NANO"},
                                                                        {12, "MALLOC_MEDIUM"},
                                                                        {20, "MACH_MSG"},
                                                                        {21, "IOKIT"},
                                                                        {30, "STACK"},
                                                                        {31, "GUARD"},
                                                                        {32, "SHARED_PMAP"},
                                                                        {33, "DYLIB"},
                                                                        {34, "OBJC_DISPATCHERS"},
                                                                        {35, "UNSHARED_PMAP"},
                                                                        {40, "APPKIT"},
                                                                        {41, "FOUNDATION"},
                                                                        {42, "COREGRAPHICS"},
                                                                        {43, "CORESERVICES"},
                                                                        {45, "COREDATA"},
                                                                        {50, "ATS"},
                                                                        {51, "LAYERKIT"},
                                                                        {52, "CGIMAGE"},
                                                                        {53, "TCMALLOC"},
                                                                        {54, "COREGRAPHICS_DATA"},
                                                                        {55, "COREGRAPHICS_SHARED"},
                                                                        {56, "COREGRAPHICS_FRAMEBUFFERS"},
                                                                        {57, "COREGRAPHICS_BACKINGSTORES"},
                                                                        {60, "DYLD"},
                                                                        {61, "DYLD_MALLOC"},
                                                                        {62, "SQLITE"},
                                                                        {63, "JAVASCRIPT_CORE"},
                                                                        {66, "GLSL"},
                                                                        {67, "OPENCL"},
                                                                        {69, "COREIMAGE"},
                                                                        {71, "IMAGEIO"},
                                                                        {73, "ASSETSD"},
                                                                        {74, "OS_ALLOC_ONCE"},
                                                                        {75, "LIBDISPATCH"},
                                                                        {76, "ACCELERATE"},
                                                                        {77, "COREUI"},
                                                                        {79, "GENEALOGY"},
                                                                        {82, "SWIFT_RUNTIME"},
                                                                        {83, "SWIFT_METADATA"},
                                                                        {84, "DHMM"},
                                                                        {86, "SCENEKIT"},
                                                                        {87, "SKYWALK"},
                                                                        {88, "IOSURFACE_ALT"},
                                                                        {91, "IOSURFACE"},
                                                                        {92, "LIBNETWORK"},
                                                                        {93, "AUDIO"},
                                                                        {94, "VIDEOBITSTREAM"},
                                                                        {95, "CM_XPC"},
                                                                        {96, "CM_RPC"},
                                                                        {97, "CM_MEMORYPOOL"},
                                                                        {98, "CM_READCACHE"},
                                                                        {99, "CM_CRABS"},
                                                                        {100, "QUICKLOOK"}};
    return *names;
}

// One region being read: its header line's inode and name, and its dirty and swapped kB.
struct Region {
    // False until a header line has been parsed; field lines are ignored while it is false.
    bool open = false;
    bool fileBacked = false;
    int tag = untaggedTag;
    std::int64_t kilobytes = 0;
};

// Books the finished region into the walk. It runs at each header line and once after the last
// line, and does nothing when no region is open.
void closeRegion(Region& region, VMRegionCensus::Walk& walk) {
    if (!region.open) return;
    walk.regionCount += 1;
    const std::int64_t bytes = region.kilobytes * 1024;
    // File-backed regions are counted above but add no bytes. The check for at least one byte
    // keeps regions without dirty or swapped pages from creating empty tag entries.
    if (!region.fileBacked && bytes >= 1) walk.bytesByTag[region.tag] += bytes;
    // Resets the tag and the sum, so nothing carries over into the next region.
    region = {};
}

// A header starts with hex digits up to its first dash, and no space comes before that dash. A
// field line such as "Private_Dirty: 12 kB" has no dash and fails at once.
bool isHeaderLine(const std::string& line) {
    // "7f12...-7f12... rw-p 00000000 00:00 0   [name]"
    const auto dash = line.find('-');
    if (dash == std::string::npos || dash == 0) return false;
    for (std::size_t i = 0; i < dash; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
    }
    return line.find(' ') > dash;
}

std::string mbText(std::int64_t bytes) { return std::to_string(bytes >> 20); }

}  // namespace

std::string VMRegionCensus::tagName(int tag) {
    const auto& names = tagNames();
    const auto found = names.find(tag);
    // A number without a name still gets a readable label: 85 becomes "tag85".
    return found != names.end() ? found->second : "tag" + std::to_string(tag);
}

std::optional<VMRegionCensus::Walk> VMRegionCensus::walk(std::string_view smaps) {
    Walk walk;
    Region region;
    std::istringstream in{std::string(smaps)};
    std::string line;
    while (std::getline(in, line)) {
        if (isHeaderLine(line)) {
            // Closing comes before parsing, so even a header that cannot be parsed ends the region
            // before it. Its own field lines are then skipped, because no region is open.
            closeRegion(region, walk);
            unsigned long long start = 0, end = 0, offset = 0, inode = 0;
            // The widths in the format, 7 and 15, leave room in these buffers for the terminating
            // zero.
            char perms[8] = {};
            char device[16] = {};
            int consumed = 0;
            // %n is not part of the returned count, so 6 means that every field up to the inode
            // was read. The space before %n skips the padding, which leaves consumed at the start
            // of the name.
            if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu %n", &start, &end, perms, &offset, device,
                            &inode, &consumed) < 6) {
                continue;
            }
            std::string name = consumed > 0 && static_cast<std::size_t>(consumed) <= line.size() ? line.substr(consumed)
                                                                                                 : "";
            region.open = true;
            // Either sign is enough: a nonzero inode or a name that is a path. "[heap]" with inode
            // 0 has neither and counts as anonymous.
            region.fileBacked = inode != 0 || (!name.empty() && name.front() == '/');
            // Other regions keep the untagged tag, including memory the allocator maps outside the
            // heap. The prefix test below accepts "[stack]" as well as names like "[stack:123]".
            if (name == "[heap]") region.tag = mallocTag;
            else if (name.rfind("[stack", 0) == 0) region.tag = stackTag;
            continue;
        }
        if (!region.open) continue;
        // The three values add up: 100, 20 and 8 kB make 128 kB, or 131072 bytes. The colon keeps
        // "Swap:" from matching "SwapPss:".
        for (const char* field : {"Private_Dirty:", "Shared_Dirty:", "Swap:"}) {
            if (line.rfind(field, 0) == 0) {
                long long kb = 0;
                if (std::sscanf(line.c_str() + std::char_traits<char>::length(field), "%lld", &kb) == 1) {
                    region.kilobytes += kb;
                }
            }
        }
    }
    // The last region has no header after it to close it.
    closeRegion(region, walk);
    // Text without a single readable region counts as a failure, not as a process that uses no
    // memory.
    if (walk.regionCount == 0) return std::nullopt;
    return walk;
}

std::optional<VMRegionCensus::Walk> VMRegionCensus::walk() {
    std::ifstream in("/proc/self/smaps");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return walk(text.str());
}

VMRegionCensus::Snapshot VMRegionCensus::snapshot(const Walk& walk) {
    std::optional<std::map<int, std::int64_t>> base;
    {
        // The baseline is copied under the lock, so the comparison and the sort run without
        // holding it.
        std::lock_guard guard(baseline().lock);
        base = baseline().bytes;
    }
    Snapshot snapshot;
    snapshot.regionCount = walk.regionCount;
    for (const auto& [tag, bytes] : walk.bytesByTag) {
        // Without a baseline every delta stays 0. With one, a tag it lacks counts as grown by its
        // full size, and a tag that has since vanished gets no tally.
        std::int64_t delta = 0;
        if (base) {
            const auto found = base->find(tag);
            delta = bytes - (found != base->end() ? found->second : 0);
        }
        snapshot.tallies.push_back({tag, bytes, delta});
        snapshot.totalBytes += bytes;
    }
    // Largest first; the sort is stable, so equal sizes stay in the map's ascending tag order.
    std::stable_sort(snapshot.tallies.begin(), snapshot.tallies.end(),
                     [](const Tally& a, const Tally& b) { return a.footprintBytes > b.footprintBytes; });
    return snapshot;
}

std::optional<VMRegionCensus::Snapshot> VMRegionCensus::snapshot() {
    if (!MallocBlockCensus::isVMCensusEnabled()) return std::nullopt;
    const auto regions = walk();
    if (!regions) return std::nullopt;
    return snapshot(*regions);
}

std::string VMRegionCensus::reportText(int tags) {
    if (!MallocBlockCensus::isVMCensusEnabled()) return "";
    const auto regions = walk();
    if (!regions) return "";
    return reportText(*regions, tags);
}

std::string VMRegionCensus::reportText(const Walk& walk, int tags) {
    // Must run before the block below: snapshot takes the same non-recursive mutex, and on the
    // first report it has to see no baseline, which makes that report show no growth.
    const Snapshot taken = snapshot(walk);
    {
        std::lock_guard guard(baseline().lock);
        // Tested and set under one lock, so of several simultaneous first reports only one stores
        // its figures and later ones leave them alone.
        if (!baseline().bytes) {
            std::map<int, std::int64_t> bytes;
            for (const auto& tally : taken.tallies) bytes[tally.tag] = tally.footprintBytes;
            baseline().bytes = std::move(bytes);
        }
    }
    // A copy sorted by growth. Equal deltas keep the order by size, so the first report, where all
    // are 0, lists the largest tags.
    auto byGrowth = taken.tallies;
    std::stable_sort(byGrowth.begin(), byGrowth.end(),
                     [](const Tally& a, const Tally& b) { return a.deltaBytes > b.deltaBytes; });
    std::string list;
    // The limit applies to the candidates, not to the printed entries: a tag under 1 MiB is
    // skipped but still uses up one of the places.
    for (int i = 0; i < tags && i < static_cast<int>(byGrowth.size()); ++i) {
        const auto& tally = byGrowth[i];
        if (tally.footprintBytes < 1048576) continue;
        if (!list.empty()) list += ",";
        // A tag that grew by 3 MiB to 40 MiB prints as "MALLOC:+3MB(40)". Negative deltas bring
        // their own sign, and the shift rounds them down, so a loss of half a MiB shows as -1.
        list += tagName(tally.tag) + ":" + (tally.deltaBytes >= 0 ? "+" : "") + std::to_string(tally.deltaBytes >> 20) +
                "MB(" + mbText(tally.footprintBytes) + ")";
    }
    std::int64_t grew = 0;
    // Shrinking tags do not offset growing ones: +5 MiB and -3 MiB give 5. The sum is kept in
    // bytes, so two tags that grew by half a MiB each show as 1.
    for (const auto& tally : taken.tallies) grew += std::max<std::int64_t>(tally.deltaBytes, 0);
    return "vmGrewMB=" + std::to_string(grew >> 20) + " vmRegions=" + std::to_string(taken.regionCount) +
           " vmTagTop=" + (list.empty() ? std::string("none") : list) + " ";
}

void VMRegionCensus::clearBaseline() {
    std::lock_guard guard(baseline().lock);
    // The next reportText stores a fresh baseline; until then snapshots show deltas of 0.
    baseline().bytes.reset();
}

}  // namespace halvex
