/*
 * Finds large heap blocks by reading chunk headers out of the process's own memory and turns them
 * into one piece of log text. run() walks the mappings into a Tally, Tally::result() orders the
 * figures, and text() prints them and hands the largest size to a GrowthTracker, which compares it
 * with the previous census. Once armed, a repeating timer feeds triggerTick(), which logs such a
 * census when bytes in use jump past the peak. setSwitch(true) has to come before armTrigger(),
 * because with the switch off arming only disarms. The switches, the trigger state and both
 * trackers are shared by the whole process.
 */
#include "HalvexEngine/diagnostics/MallocBlockCensus.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "HalvexEngine/diagnostics/VMRegionCensus.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchTimer.h"

namespace halvex {

namespace {

std::atomic<bool> censusSwitch{false};
std::atomic<bool> vmCensusSwitch{false};

// The atomics are read by a tick without taking the lock, so a tick never waits for arming or
// disarming.
struct Trigger {
    std::mutex lock;  // guards queue and timer
    std::unique_ptr<platform::DispatchQueue> queue;
    std::unique_ptr<platform::DispatchTimer> timer;
    std::atomic<std::int64_t> threshold{0};
    std::atomic<std::int64_t> cap{0};
    std::atomic<std::int64_t> peak{0};
    std::atomic<std::int64_t> captures{0};
};

Trigger& trigger() {
    static Trigger* shared = new Trigger();
    return *shared;
}

// Floor of log2, held at 40 so the result fits the tally's 41 classes: 3 MiB gives bit 21, the 2
// MiB class. The size must be above zero, since the builtin is undefined for 0; record() ensures
// that with its floor.
int sizeClass(std::int64_t size) {
    int bit = 63 - __builtin_clzll(static_cast<unsigned long long>(size));
    return bit > 40 ? 40 : bit;
}

// Whole MiB, rounded down: 1.9 MiB prints as 1.
std::string mallocMB(std::int64_t bytes) { return std::to_string(bytes >> 20); }

// glibc's header of an mmapped chunk: prev_size (the offset of the chunk in its mapping), then the
// chunk size with the IS_MMAPPED bit; the chunk runs to a page boundary of the mapping.
constexpr std::uint64_t isMmappedBit = 0x2;
constexpr std::uint64_t chunkOverhead = 16;

// Records every mmapped chunk found at the start of the anonymous read-write mappings.
bool walkMappings(MallocBlockCensus::Tally& tally) {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0) {
        if (mem >= 0) ::close(mem);
        return false;
    }
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0, offset = 0, inode = 0;
        char perms[8] = {};
        char device[16] = {};
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %15s %llu %n", &start, &end, perms, &offset, device, &inode,
                        &consumed) < 6) {
            continue;
        }
        // What follows the inode and its padding is the mapping's name. It is empty for a plain
        // anonymous mapping, while "[heap]" and "[stack]" are named and get skipped below.
        const std::string name = consumed > 0 && static_cast<std::size_t>(consumed) <= line.size()
                                     ? line.substr(consumed)
                                     : "";
        if (inode != 0 || !name.empty() || std::string(perms).rfind("rw", 0) != 0) continue;
        if (end - start < static_cast<unsigned long long>(MallocBlockCensus::minimumBlockBytes)) continue;
        // Adjacent chunks can share one mapping: walk them while the headers stay consistent.
        unsigned long long at = start;
        while (at + 2 * sizeof(std::uint64_t) <= end) {
            bool found = false;
            // The chunk need not start right at the page, so its header is tried at each 16-byte
            // step up to 112. A failed or short read leaves found false, which ends the walk of
            // this mapping.
            for (std::uint64_t lead = 0; lead < 128 && !found; lead += 16) {
                std::uint64_t header[2] = {};
                if (::pread(mem, header, sizeof header, static_cast<off_t>(at + lead)) != sizeof header) break;
                const std::uint64_t chunk = header[1] & ~std::uint64_t{7};
                // The first word must equal the offset just tried and the mmapped bit must be set,
                // which rejects most ordinary data. The header {0, 0x101002} passes at offset 0:
                // the chunk is 0x101000 = 1052672 bytes, ends on a page boundary and is recorded
                // as 1052656 bytes.
                if (header[0] != lead || !(header[1] & isMmappedBit) || chunk <= chunkOverhead) continue;
                const unsigned long long chunkEnd = at + lead + chunk;
                if (chunkEnd > end || (chunkEnd & 4095) != 0) continue;
                const auto size = static_cast<std::int64_t>(chunk - chunkOverhead);
                // A smaller chunk is stepped over without being counted, so the larger ones behind
                // it are still reached.
                if (size >= MallocBlockCensus::minimumBlockBytes) tally.record(size);
                at = chunkEnd;
                found = true;
            }
            if (!found) break;
        }
    }
    ::close(mem);
    return true;
}

}  // namespace

void MallocBlockCensus::Tally::record(std::int64_t size) {
    if (size < minimumBlockBytes) return;
    const int c = sizeClass(size);
    // A 3 MiB block adds 1 to word 21 and its 3145728 bytes to word 62.
    words_[c] += 1;
    words_[41 + c] += size;
    // The five largest at 82...86 (equal sizes rank below those already held); the one pushed out
    // of the five moves to 87, which otherwise keeps the largest size below them.
    for (int i = 82; i <= 86; ++i) {
        if (size > words_[i]) {
            // Has to run before the shift overwrites word 86. With 9, 7, 5, 4, 3 held and 2 in
            // word 87, inserting 6 leaves 9, 7, 6, 5, 4 and moves 3 to word 87.
            words_[87] = words_[86];
            for (int j = 86; j > i; --j) words_[j] = words_[j - 1];
            words_[i] = size;
            return;
        }
    }
    if (size > words_[87]) words_[87] = size;
}

MallocBlockCensus::Result MallocBlockCensus::Tally::result() const {
    Result result;
    for (int c = 40; c >= 0; --c) {
        if (words_[c] <= 0) continue;
        result.blockCount += words_[c];
        result.totalBytes += words_[41 + c];
        result.classes.emplace_back(std::int64_t{1} << c, words_[c]);
    }
    if (words_[82] >= 1) {
        for (int i = 82; i <= 87; ++i) {
            if (words_[i] > 0) result.exactSizes.push_back(words_[i]);
        }
    }
    return result;
}

MallocBlockCensus::GrowthTracker& MallocBlockCensus::probeTracker() {
    static GrowthTracker* tracker = new GrowthTracker();
    return *tracker;
}

MallocBlockCensus::GrowthTracker& MallocBlockCensus::triggerTracker() {
    static GrowthTracker* tracker = new GrowthTracker();
    return *tracker;
}

// The new largest is stored even when the answer is flat, so a shrink lowers the baseline, and a
// census without blocks stores 0 and makes the next one flat as well. Going from 8 MiB to 12 MiB
// gives "bigGrowth=1.5000x(dyn_buf) ".
std::string MallocBlockCensus::GrowthTracker::growthText(std::int64_t largest) {
    std::int64_t previous = 0;
    {
        std::lock_guard guard(lock);
        previous = previousLargest;
        previousLargest = largest;
    }
    if (previous <= 0 || previous >= largest) return "bigGrowth=flat ";
    const double ratio = static_cast<double>(largest) / static_cast<double>(previous);
    char text[96];
    std::snprintf(text, sizeof text, "bigGrowth=%.4fx(%s) ", ratio, allocatorLabel(ratio).value_or("?").c_str());
    return text;
}

std::optional<std::string> MallocBlockCensus::allocatorLabel(double ratio) {
    static const std::array<std::pair<const char*, double>, 4> allocators = {
        {{"Data", 1.25}, {"dyn_buf", 1.5}, {"Array", 2.0}, {"av_fast_realloc", 1.0625}}};
    // Powers cover a block that grew several steps between two censuses. The sixteen targets lie
    // at least 1.9 % apart, so no more than one can match and the loop order does not affect the
    // answer; a new factor should keep such a gap. A ratio of 1.56 is within 0.00625 of 1.25
    // squared and yields "Data".
    for (int power = 1; power <= 4; ++power) {
        for (const auto& [label, factor] : allocators) {
            const double f = std::pow(factor, power);
            if (std::fabs(ratio - f) <= 0.004 * f) return std::string(label);
        }
    }
    return std::nullopt;
}

void MallocBlockCensus::setSwitch(bool enabled) {
    if (enabled) {
        // glibc raises its mmap threshold to the size of each mmapped block freed (up to 32 MiB), and
        // serves the blocks below it from an arena's heap, where the walk does not see them: once any
        // large buffer of the process has come and gone, most large blocks vanish from the census.
        // Pinning the threshold at the census's floor keeps every later block of that size mmapped.
        static std::once_flag pinned;
        // Setting the threshold explicitly also stops glibc from adjusting it. Switching off does
        // not undo this.
        std::call_once(pinned, [] { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(minimumBlockBytes)); });
    }
    censusSwitch = enabled;
    vmCensusSwitch = enabled;
}

bool MallocBlockCensus::isEnabled() { return censusSwitch.load(); }
bool MallocBlockCensus::isVMCensusEnabled() { return vmCensusSwitch.load(); }

std::optional<MallocBlockCensus::Result> MallocBlockCensus::run() {
    if (!isEnabled()) return std::nullopt;
    auto tally = std::make_unique<Tally>();
    if (!walkMappings(*tally)) return std::nullopt;
    return tally->result();
}

std::string MallocBlockCensus::text(int classes, GrowthTracker& tracker) {
    const auto result = run();
    // Without a result the tracker is left alone, so the next successful census compares with the
    // last one that worked.
    if (!result) return "";
    return text(*result, classes, tracker);
}

std::string MallocBlockCensus::text(const Result& result, int classes, GrowthTracker& tracker) {
    std::string out = "bigBlocks=" + std::to_string(result.blockCount) + " bigMB=" + mallocMB(result.totalBytes) +
                      " bigTop=";
    if (result.classes.empty()) {
        out += "none";
    } else {
        for (int i = 0; i < classes && i < static_cast<int>(result.classes.size()); ++i) {
            if (i) out += ",";
            out += mallocMB(result.classes[i].first) + "MBx" + std::to_string(result.classes[i].second);
        }
    }
    out += " bigExact=";
    if (result.exactSizes.empty()) {
        out += "none";
    } else {
        for (std::size_t i = 0; i < result.exactSizes.size(); ++i) {
            if (i) out += ",";
            out += std::to_string(result.exactSizes[i]);
        }
    }
    out += " ";
    // The front entry is the largest size; 0 stands for no blocks and resets the tracker's
    // baseline.
    out += tracker.growthText(result.exactSizes.empty() ? 0 : result.exactSizes.front());
    return out;
}

MallocBlockCensus::Statistics MallocBlockCensus::statistics() {
    const struct mallinfo2 info = mallinfo2();
    return {static_cast<std::int64_t>(info.hblks), static_cast<std::int64_t>(info.uordblks + info.hblkhd)};
}

void MallocBlockCensus::armTrigger(std::int64_t thresholdMB, double pollHz, std::int64_t captureCap) {
    auto& t = trigger();
    // Comes before the checks, so a refused request still stops a trigger that was running.
    disarmTrigger();
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!isEnabled() || thresholdMB < 1 || !(pollHz > 0)) return;
    t.threshold = thresholdMB * 1048576;
    t.cap = std::max<std::int64_t>(captureCap, 0);
    // The current use is the baseline, set before the timer exists, so the first tick measures
    // growth since arming.
    t.peak = statistics().bytesInUse;
    t.captures = 0;
    {
        std::lock_guard guard(t.lock);
        t.queue = std::make_unique<platform::DispatchQueue>("com.halvexengine.malloc.census.trigger",
                                                            platform::QualityOfService::utility);
        t.timer = std::make_unique<platform::DispatchTimer>(*t.queue, platform::systemClock(),
                                                            [] { triggerTick(statistics().bytesInUse); });
        // 4 Hz gives 0.25 s, and the first poll comes one interval after arming.
        const auto interval = std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(1.0 / pollHz));
        t.timer->scheduleRepeating(interval, interval);
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", pollHz);
    EngineLog::emit("[HalvexEngine] census trigger armed: threshold=" + std::to_string(thresholdMB) +
                    "MB/poll poll=" + rate + "Hz baseline=" + mallocMB(t.peak) +
                    "MB cap=" + (t.cap ? std::to_string(t.cap.load()) : "none"));
}

void MallocBlockCensus::disarmTrigger() {
    auto& t = trigger();
    std::unique_ptr<platform::DispatchTimer> timer;
    std::unique_ptr<platform::DispatchQueue> queue;
    {
        std::lock_guard guard(t.lock);
        // Moving both out under the lock means that of two concurrent callers just one gets to
        // cancel them.
        timer = std::move(t.timer);
        queue = std::move(t.queue);
    }
    if (timer) timer->cancel();
    // The timer was built on a reference to the queue, so it goes first.
    timer.reset();
    queue.reset();
}

// Reads 0 before the first arming, and keeps its last value after disarming.
std::int64_t MallocBlockCensus::triggerPeakBytes() { return trigger().peak.load(); }

void MallocBlockCensus::triggerTick(std::int64_t size) {
    auto& t = trigger();
    const std::int64_t peak = t.peak.load();
    const std::int64_t cap = t.cap.load();
    // The jump is measured from the highest reading so far. With a peak of 500 MB and a threshold
    // of 50 MB, a poll at 560 MB is captured and the next capture needs 610 MB. Growth of 40 MB
    // per poll is never captured, because the peak follows it.
    if (size >= peak + t.threshold.load() && (cap == 0 || t.captures.load() < cap)) {
        const std::int64_t captures = ++t.captures;
        const auto blocks = statistics().blocksInUse;
        const auto census = run();
        std::string line = "[HalvexEngine] census trigger #" + std::to_string(captures) + " jump=+" +
                           mallocMB(size - peak) + "MB sizeInUse=" + mallocMB(size) +
                           "MB peak=" + mallocMB(std::max(size, peak)) + "MB mallocBlocks=" + std::to_string(blocks) +
                           " " + (census ? text(*census, 4, triggerTracker()) : std::string("census=unavailable"));
        EngineLog::emit(line);
        // Equality makes this notice appear once, with the last capture allowed.
        if (cap > 0 && captures == cap) {
            EngineLog::emit("[HalvexEngine] census trigger cap reached (" + std::to_string(cap) +
                            "); further jumps are not captured, peak keeps updating");
        }
    }
    // Runs after the log line, which needs the old peak, and also for polls that were not
    // captured. The peak does not fall when memory is freed, so regaining old ground does not
    // count as a jump.
    if (size > peak) t.peak = size;
}

}  // namespace halvex
