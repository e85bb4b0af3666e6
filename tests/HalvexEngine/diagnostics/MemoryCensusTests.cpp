// The memory readings and censuses: the malloc-block tally and its texts, the growth labels, the
// trigger's captures and cap, the VM-region report against its baseline, the Linux sources parsed,
// a real census that finds a large block this test allocates, and the memory probe's line and cadence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/diagnostics/MallocBlockCensus.h"
#include "HalvexEngine/diagnostics/MemoryProbe.h"
#include "HalvexEngine/diagnostics/ProcessMemory.h"
#include "HalvexEngine/diagnostics/VMRegionCensus.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/log/LogCapture.h"

namespace {

using halvex::MallocBlockCensus;
using halvex::ProcessMemory;
using halvex::VMRegionCensus;
constexpr std::int64_t MiB = 1048576;

// The tracker is passed in because growth is measured from one call to the next; the tally starts
// afresh each time. The 4 limits how many size classes bigTop lists.
std::string censusText(std::initializer_list<std::int64_t> sizes, MallocBlockCensus::GrowthTracker& tracker) {
    MallocBlockCensus::Tally tally;
    for (auto size : sizes) tally.record(size);
    return MallocBlockCensus::text(tally.result(), 4, tracker);
}

TEST(MallocBlockCensusTest, CountsBlocksFromOneMebibyteByClassWithTheSixLargestExactly) {
    MallocBlockCensus::GrowthTracker tracker;
    // One byte short of a mebibyte is not counted at all, neither as a block nor in the sum.
    EXPECT_EQ(censusText({MiB - 1}, tracker), "bigBlocks=0 bigMB=0 bigTop=none bigExact=none bigGrowth=flat ");
    EXPECT_EQ(censusText({MiB}, tracker), "bigBlocks=1 bigMB=1 bigTop=1MBx1 bigExact=1048576 bigGrowth=flat ");
    // The first tracker has already seen a 1 MiB block and would report the step to 40 MiB as
    // growth.
    MallocBlockCensus::GrowthTracker fresh;
    // Classes are powers of two, rounded down: 40 falls under 32, 9 under 8, both 5s and the 6
    // under 4, 2 and 3 under 2. The 1 MiB block makes a fifth class, which the limit of 4 leaves
    // out of bigTop, though it is in the count of 8 and the sum of 71. bigExact drops the two
    // smallest, 2 and 1 MiB.
    EXPECT_EQ(censusText({5 * MiB, 5 * MiB, 2 * MiB, 3 * MiB, 40 * MiB, 9 * MiB, MiB, 6 * MiB}, fresh),
              "bigBlocks=8 bigMB=71 bigTop=32MBx1,8MBx1,4MBx3,2MBx2 "
              "bigExact=41943040,9437184,6291456,5242880,5242880,3145728 bigGrowth=flat ");
}

TEST(MallocBlockCensusTest, NamesTheGrowthOfTheLargestBlockByItsAllocatorFactor) {
    struct Case {
        std::int64_t previous, largest;
        std::string text;
    };
    // The label comes from the ratio of the two sizes: 64 / 51.2 is 1.25, and 54 / 16 is 3.375,
    // which is 1.5 cubed. An equal or smaller block is flat, and a ratio that fits no known
    // factor, such as 17 / 10, gets a question mark.
    const Case cases[] = {
        {32 * MiB, 64 * MiB, "bigGrowth=2.0000x(Array) "},
        {static_cast<std::int64_t>(51.2 * MiB), 64 * MiB, "bigGrowth=1.2500x(Data) "},
        {16 * MiB, 54 * MiB, "bigGrowth=3.3750x(dyn_buf) "},
        {64 * MiB, 64 * MiB, "bigGrowth=flat "},
        {80 * MiB, 64 * MiB, "bigGrowth=flat "},
        {10 * MiB, 17 * MiB, "bigGrowth=1.7000x(?) "},
    };
    for (const auto& c : cases) {
        // A new tracker for each case: its first reading has nothing to compare with and is flat,
        // and only sets the previous size for the second.
        MallocBlockCensus::GrowthTracker tracker;
        EXPECT_EQ(tracker.growthText(c.previous), "bigGrowth=flat ");
        EXPECT_EQ(tracker.growthText(c.largest), c.text) << c.previous << " -> " << c.largest;
    }
    // Three steps of 1.0625 make about 1.1995, so growth by several steps between two readings
    // still finds its allocator.
    EXPECT_EQ(MallocBlockCensus::allocatorLabel(1.0625 * 1.0625 * 1.0625), "av_fast_realloc");
    EXPECT_EQ(MallocBlockCensus::allocatorLabel(1.0), std::nullopt);
}

TEST(MallocBlockCensusTest, FindsALargeBlockOfThisProcess) {
#if defined(__SANITIZE_ADDRESS__)
    // The skip comes before anything is allocated or switched on, so there is nothing to undo.
    GTEST_SKIP() << "AddressSanitizer's allocator serves malloc here: the census reads glibc's chunks";
#endif
    // A freed mmapped block raises glibc's mmap threshold to its size (up to 32 MiB), as any earlier
    // large buffer of the process does; blocks below it then come from an arena's heap.
    void* earlier = std::malloc(30 * MiB);
    ASSERT_NE(earlier, nullptr);
    std::memset(earlier, 1, 30 * MiB);
    std::free(earlier);
    halvex::HalvexEngine::setLargeAllocationCensusEnabled(true);
    // 24 MiB lies below the 30 MiB the threshold was just raised to, so this block comes from a
    // heap and not from its own mapping: the harder case for the census.
    const std::size_t size = 24 * MiB + 12345;
    void* block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, size);
    const auto result = MallocBlockCensus::run();
    ASSERT_TRUE(result.has_value());
    bool found = false;
    // The census may report more than was asked for, because the allocator adds its header and
    // rounds up, but not less. exactSizes holds only the largest blocks, so the test relies on the
    // process not holding many that are bigger.
    for (auto exact : result->exactSizes)
        found |= exact >= static_cast<std::int64_t>(size) && exact < static_cast<std::int64_t>(size) + 8192;
    EXPECT_TRUE(found);
    EXPECT_GE(MallocBlockCensus::statistics().bytesInUse, static_cast<std::int64_t>(size));
    // Freed only after both readings, which need the block to be live.
    std::free(block);
    // The switch holds for the whole process, so it is turned off again for the tests that follow.
    halvex::HalvexEngine::setLargeAllocationCensusEnabled(false);
    EXPECT_FALSE(MallocBlockCensus::run().has_value());  // switched off: nothing
}

TEST(MallocBlockCensusTest, TheTriggerCapturesJumpsAboveItsPeakUpToItsCap) {
    halvex::testing::LogCapture log;
    // No arming without a threshold or a rate; the switch still turns on.
    halvex::HalvexEngine::setLargeAllocationCensusEnabled(true, 0, 10, 0);
    EXPECT_TRUE(MallocBlockCensus::isEnabled());
    EXPECT_TRUE(log.handled().empty());
    // A rate slow enough that the timer never fires here: the test drives the ticks.
    halvex::HalvexEngine::setLargeAllocationCensusEnabled(true, 64, 0.001, 2);
    ASSERT_EQ(log.handled().size(), 1u);
    EXPECT_EQ(log.handled()[0].rfind("[HalvexEngine] census trigger armed: threshold=64MB/poll poll=0.0Hz baseline=",
                                     0),
              0u);
    EXPECT_NE(log.handled()[0].find("cap=2"), std::string::npos);
    // The baseline is whatever the process uses at this moment, so all ticks below are given
    // relative to it.
    const std::int64_t base = MallocBlockCensus::triggerPeakBytes();
    MallocBlockCensus::triggerTick(base + 63 * MiB);  // below the threshold, but the peak moves
    EXPECT_EQ(log.handled().size(), 1u);
    EXPECT_EQ(MallocBlockCensus::triggerPeakBytes(), base + 63 * MiB);
    // Measured from the baseline this would be a jump of 126 MB. The tick before raised the peak
    // by 63 although it logged nothing, so 63 is left, one short of the threshold.
    MallocBlockCensus::triggerTick(base + 126 * MiB);  // 63 MB above the new peak: nothing
    EXPECT_EQ(log.handled().size(), 1u);
    // 190 - 126 is exactly 64: a jump equal to the threshold is captured.
    MallocBlockCensus::triggerTick(base + 190 * MiB);
    // 260 - 190 gives the +70MB of the second capture, which uses up the cap.
    MallocBlockCensus::triggerTick(base + 260 * MiB);
    MallocBlockCensus::triggerTick(base + 400 * MiB);  // past the cap: the peak still rises
    const auto lines = log.handled();
    // The armed line, two captures and one notice that the cap is reached.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("[HalvexEngine] census trigger #1 jump=+64MB sizeInUse=", 0), 0u);
    EXPECT_NE(lines[1].find("mallocBlocks="), std::string::npos);
    EXPECT_NE(lines[1].find("bigBlocks="), std::string::npos);
    EXPECT_EQ(lines[2].rfind("[HalvexEngine] census trigger #2 jump=+70MB", 0), 0u);
    EXPECT_EQ(lines[3],
              "[HalvexEngine] census trigger cap reached (2); further jumps are not captured, peak keeps updating");
    EXPECT_EQ(MallocBlockCensus::triggerPeakBytes(), base + 400 * MiB);
    halvex::HalvexEngine::setLargeAllocationCensusEnabled(false);
}

// Builds one smaps entry. Size is the same large number each time, so a census that counted it
// instead of the private dirty and swapped memory would give wrong totals.
std::string region(const char* header, int privateDirtyKB, int swapKB) {
    return std::string(header) + "\nSize: 99999 kB\nPrivate_Dirty: " + std::to_string(privateDirtyKB) +
           " kB\nShared_Dirty: 0 kB\nSwap: " + std::to_string(swapKB) + " kB\n";
}

TEST(VMRegionCensusTest, ReportsTheTagsThatGrewAgainstTheFirstReport) {
    // The baseline outlives a test, so it is cleared here and again at the end; otherwise the
    // first report would be compared with an older one.
    VMRegionCensus::clearBaseline();
    // Dirty and swapped memory add up: the unnamed region's 6 MB and 1 MB give UNTAGGED 7. The
    // library's region counts among the four, but its 50 MB appear under no tag in the report.
    const auto first = VMRegionCensus::walk(
        region("55d0c0000000-55d0c4000000 rw-p 00000000 00:00 0 [heap]", 10 * 1024, 0) +
        region("7f0000000000-7f0004000000 rw-p 00000000 00:00 0", 6 * 1024, 1024) +
        region("7ffd00000000-7ffd00100000 rw-p 00000000 00:00 0 [stack]", 512, 0) +
        region("7f1000000000-7f1001000000 rw-p 00000000 08:01 4242 /usr/lib/libfoo.so", 50 * 1024, 0));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->regionCount, 4);
    EXPECT_EQ(first->bytesByTag.count(0), 1u);
    // The first report sets the baseline: every delta +0, the stack (under 1 MiB) not listed.
    EXPECT_EQ(VMRegionCensus::reportText(*first, 3),
              "vmGrewMB=0 vmRegions=4 vmTagTop=MALLOC:+0MB(10),UNTAGGED:+0MB(7) ");
    const auto later = VMRegionCensus::walk(
        region("55d0c0000000-55d0c4000000 rw-p 00000000 00:00 0 [heap]", 7 * 1024, 0) +
        region("7f0000000000-7f0004000000 rw-p 00000000 00:00 0", 20 * 1024, 0) +
        region("7ffd00000000-7ffd00100000 rw-p 00000000 00:00 0 [stack]", 1024 + 512, 0));
    // UNTAGGED goes from 7 to 20, MALLOC from 10 to 7, and the stack's 1.5 MB is shown as 1.
    // vmGrewMB adds only what grew, 13 + 1; the 3 MB that MALLOC lost are not taken off. The tags
    // are ordered by growth, not by size.
    EXPECT_EQ(VMRegionCensus::reportText(*later, 3),
              "vmGrewMB=14 vmRegions=3 vmTagTop=UNTAGGED:+13MB(20),STACK:+1MB(1),MALLOC:-3MB(7) ");
    VMRegionCensus::clearBaseline();
    // A number without a name is printed as the number itself.
    EXPECT_EQ(VMRegionCensus::tagName(240), "tag240");
    EXPECT_EQ(VMRegionCensus::tagName(94), "VIDEOBITSTREAM");
    // Text with no region in it gives no result, rather than a census of zero regions.
    EXPECT_FALSE(VMRegionCensus::walk("not smaps\n").has_value());
}

TEST(ProcessMemoryTest, ReadsTheLinuxSourcesAndBuildsTheProbePieces) {
    EXPECT_EQ(ProcessMemory::residentBytes("Name:\tx\nVmRSS:\t  2048 kB\n"), 2048 * 1024);
    EXPECT_EQ(ProcessMemory::residentBytes("Name:\tx\n"), std::nullopt);
    // Anonymous memory is the internal part, 10 MiB; the rest of Rss, 30720 - 10240 kB, is the
    // external 20 MiB. Swap stands for compressed memory, and the footprint is internal plus
    // compressed, 11 MiB.
    const auto vm = ProcessMemory::vmInfo("Rss: 30720 kB\nAnonymous: 10240 kB\nSwap: 1024 kB\n");
    ASSERT_TRUE(vm.has_value());
    EXPECT_EQ(vm->internalBytes, 10 * MiB);
    EXPECT_EQ(vm->externalBytes, 20 * MiB);
    EXPECT_EQ(vm->compressedBytes, MiB);
    EXPECT_EQ(vm->physicalFootprintBytes, 11 * MiB);

    // Without an argument the running process is read, so only the sign of the value can be
    // checked.
    ASSERT_TRUE(ProcessMemory::residentBytes().has_value());
    EXPECT_GT(*ProcessMemory::residentBytes(), 0);
    // Set explicitly, so the result does not depend on how an earlier test left the switch.
    halvex::HalvexEngine::setLargeAllocationCensusEnabled(false);
    const auto off = ProcessMemory::probeText();
    EXPECT_EQ(off.rfind("rss=", 0), 0u);
    EXPECT_NE(off.find(" physFP="), std::string::npos);
    EXPECT_EQ(off.find("bigBlocks="), std::string::npos);
    EXPECT_EQ(off.find("peakMB="), std::string::npos);
    EXPECT_EQ(off.find("vmGrewMB="), std::string::npos);
    halvex::HalvexEngine::setLargeAllocationCensusEnabled(true);
    const auto on = ProcessMemory::probeText();
    EXPECT_NE(on.find(" bigBlocks="), std::string::npos);
    EXPECT_NE(on.find(" peakMB="), std::string::npos);
    // Growth of 0 is what a report shows when it sets the baseline itself.
    EXPECT_NE(on.find(" vmGrewMB=0 vmRegions="), std::string::npos);
    halvex::HalvexEngine::setLargeAllocationCensusEnabled(false);
}

}  // namespace

namespace {

using halvex::MemoryProbe;
using halvex::MemoryProbeReadings;

TEST(MemoryProbeTest, TheLineCarriesEveryPieceInOrder) {
    MemoryProbeReadings r;
    r.avioBytesFetched = 5 * MiB;
    // One byte under a mebibyte: the disc piece must be missing from the line below. At a full
    // MiB, further down, it appears between avioFetchedMB and cacheCount.
    r.discFetchedBytes = MiB - 1;
    r.segmentCacheCount = 3;
    r.segmentCacheBytes = 12 * MiB;
    r.audioBridgeFifoBytes = 4096;
    r.audioBridgeSwrBytes = 2048;
    // The values are positional: window, bytes ahead, parked, bytes fetched. They come out as
    // pumpWinMB=8, pumpAheadMB=2, pumpParked=1 and pumpFetchedMB=40.
    r.pumpReader = MemoryProbeReadings::ReaderWindow{8 * MiB, 2 * MiB, true, 40 * MiB};
    r.hasSoftwareHost = true;
    r.softwareAheadSeconds = 0.5;
    // Total, dropped, corrupted, delay. The dropped frames print as 2/100 and the delay of 0.125
    // as 0.12; with no corrupted frames there is no swCorrupt piece.
    r.renderMetrics = MemoryProbeReadings::RenderMetrics{100, 2, 0, 0.125};
    r.audioTrackCount = 2;
    r.producerShiftSeconds = 0;
    r.hostShiftSeconds = 1.5;
    r.seamCount = 1;
    // The whole line is compared, so a piece moved, renamed or added breaks it. Two values are
    // worked out from others: abTotKB is 4 + 2, and frameAhead is the producer shift less the host
    // shift, 0 - 1.5.
    EXPECT_EQ(MemoryProbe::line(30, "rss=100MB ", r),
              "[HalvexEngine] memprobe t=30s rss=100MB avioFetchedMB=5 cacheCount=3 cacheMB=12 packetsWritten=0 "
              "audioFifo=0 abFifoKB=4 abSwrKB=2 abTotKB=6 muxBytesMB=0 muxCuts=0 srvConns=0 srvBytesMB=0 srvSfMB=0 "
              "pktAlive=0 pktTotal=0 subCues=0 pumpWinMB=8 pumpAheadMB=2 pumpParked=1 pumpFetchedMB=40 swFrames=0 "
              "swAhead=0.50s swDropped=2/100 swDelay=0.12s audioTracks=2 subTracks=0 subActive=false "
              "avBufAhead=0.0s avBufBehind=0.0s frameAhead=-1.50s prodShift=0.00s hostShift=1.50s seams=1");
    r.discFetchedBytes = MiB;
    r.renderMetrics->corrupted = 1;
    const auto text = MemoryProbe::line(60, "", r);
    EXPECT_NE(text.find(" discFetchedMB=1 cacheCount="), std::string::npos);
    EXPECT_NE(text.find(" swCorrupt=1 swDelay="), std::string::npos);
}

// Returns empty readings at once, so the cadence test depends on the clock alone, and counts how
// often the probe asks for the subtitle statements.
class RecordedProbeSource final : public halvex::MemoryProbeSource {
public:
    int statements = 0;
    platform::Task<MemoryProbeReadings> memoryProbeReadings() override { co_return MemoryProbeReadings{}; }
    void emitSubtitleResolutionStatements() override { ++statements; }
};

TEST(MemoryProbeTest, WritesALineEveryThirtySecondsUntilStopped) {
    halvex::testing::LogCapture log;
    platform::ManualClock clock;
    auto source = std::make_shared<RecordedProbeSource>();
    MemoryProbe probe;
    probe.start(source, clock);
    auto lines = [&] {
        int n = 0;
        for (const auto& line : log.handled()) n += line.rfind("[HalvexEngine] memprobe t=", 0) == 0;
        return n;
    };
    // Lets the probe reach its first wait before the clock moves. If the wait began after the
    // advance, the 30 s would be counted from the wrong moment.
    platform::mainExecutor().runUntilIdle();
    clock.advance(std::chrono::seconds(29));
    platform::mainExecutor().runUntilIdle();
    EXPECT_EQ(lines(), 0);
    clock.advance(std::chrono::seconds(1));
    // The line is waited for rather than expected at once, with 5 s as the limit for a probe that
    // never writes it.
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return lines() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(log.handled().back().rfind("[HalvexEngine] memprobe t=30s rss=", 0), 0u);
    EXPECT_EQ(source->statements, 1);
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return lines() == 2; }, std::chrono::seconds(5)));
    probe.stop();
    // Two more periods go by after stop, and neither may add a line.
    clock.advance(std::chrono::seconds(60));
    platform::mainExecutor().runUntilIdle();
    EXPECT_EQ(lines(), 2);
}

}  // namespace
