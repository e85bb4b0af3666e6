// The segment producer and its pump on real sources: ffmpeg-made H.264 with B-frames and a fixed GOP
// in Matroska and MP4, HEVC Main10 PQ, and every audio codec the remux carries, produced into the
// segment cache along the plan and decoded back by ffprobe (every frame, monotonic timestamps, each
// segment where the plan puts it); restarts at a plan segment; the consumer pacing and its wedge
// watch on an injected clock; stops, read errors and audio the muxer refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/HalvexEngine/remux/produce/support/ForwardingDemuxer.h"
#include "tests/HalvexEngine/remux/produce/support/PipelineRun.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/RemuxSources.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {
namespace {

using Kind = HLSSegmentProducer::PumpExitReason::Kind;
using varnu::testing::EngineLogCapture;
using varnu::testing::eventually;
using varnu::testing::ScratchDirectory;

// Gives each test its own directory and cache. The directory is declared first, so it is destroyed
// after the fixture's hold on the cache whose segments lie inside it.
class SegmentProducerTest : public ::testing::Test {
protected:
    ScratchDirectory scratch{"producer"};
    std::shared_ptr<SegmentCache> cache = std::make_shared<SegmentCache>(5000, 5000, 0, scratch.path() / "segments");

    void TearDown() override { cache->close(); }

    // Returns empty bytes when no init segment arrives, so a missing one shows up as a failed
    // probe in the calling test and not as a null dereference.
    std::vector<std::uint8_t> initSegment() {
        auto init = cache->waitForInitSegment(1);
        return init ? init->copy() : std::vector<std::uint8_t>{};
    }
};

// Every produced segment alone after the init segment: its first frame is a keyframe at the plan's
// start (plus the reorder lead when the plan is on the decode axis), and it holds the plan's duration
// of frames at 25 fps.
void expectSegmentsFollowThePlan(const std::vector<std::uint8_t>& init, const std::vector<std::filesystem::path>& segments,
                                 const std::vector<HLSVideoEngine::Segment>& plan, std::int64_t first,
                                 const std::filesystem::path& scratch, double leadSeconds = 0) {
    // Entry i of `segments` belongs to plan entry first + i: with first = 2, the first file is
    // compared with plan[2]. The ASSERT below leaves only this helper; the calling test goes on.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& planned = plan[static_cast<std::size_t>(first) + i];
        // Each segment is joined to the init segment alone, so a segment that needed frames from
        // its predecessor could not pass by borrowing them. The file one.mp4 is overwritten on
        // each turn.
        const auto frames = varnu::testing::joinedVideoFrames(init, {segments[i]}, scratch / "one.mp4");
        ASSERT_FALSE(frames.empty()) << "segment " << first + i;
        EXPECT_TRUE(frames.front().keyframe) << "segment " << first + i;
        // The start is the smallest timestamp of the segment, so the check does not lean on the
        // order in which the frames were listed.
        double earliest = frames.front().pts;
        for (const auto& frame : frames) earliest = std::min(earliest, frame.pts);
        EXPECT_NEAR(earliest, planned.startSeconds + leadSeconds, 0.001) << "segment " << first + i;
        // The tolerance is just over one frame (0.04 s). For 4 planned seconds, 101 frames give
        // 4.04 and pass, while 102 give 4.08 and fail.
        EXPECT_NEAR(static_cast<double>(frames.size()) / 25.0, planned.durationSeconds, 0.041)
            << "segment " << first + i;
    }
}

// Runs every source from segment 0 to its end, then checks the result twice: all segments joined,
// for lost frames and timestamp order, and each segment alone, against the plan.
TEST_F(SegmentProducerTest, RealSourcesAreProducedWholeAlongThePlan) {
    struct Case {
        std::string name;
        std::filesystem::path file;
        std::string audioCodec;
        double leadSeconds = 0;  // MP4 indexes decode times: a segment's first picture presents this much later
    };
    // Where no lead is given it is 0. The MP4 source has 0.08 s, two frames at 25 fps.
    const std::vector<Case> cases{
        {"h264 mkv", varnu::testing::h264GOPSource(20, 25, "mkv"), "aac"},
        {"h264 mp4", varnu::testing::h264GOPSource(20, 25, "mp4"), "aac", 0.08},
        {"hevc10 pq", varnu::testing::hevc10PQSource(10), "aac"},
        {"ac3", varnu::testing::h264WithAudio("ac3", 10), "ac3"},
        {"eac3", varnu::testing::h264WithAudio("eac3", 10), "eac3"},
        {"truehd", varnu::testing::h264WithAudio("truehd", 10), "truehd"},
        {"mp2", varnu::testing::h264WithAudio("mp2", 10), "mp3"},
        {"flac", varnu::testing::h264WithAudio("flac", 10), "flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory caseScratch("producer-case");
        // A cache of its own for each case: all cases number their segments from 0, so a shared
        // one would mix their files. A failed ASSERT ends the whole loop, not just its case.
        auto caseCache = std::make_shared<SegmentCache>(5000, 5000, 0, caseScratch.path() / "segments");
        auto source = varnu::testing::openPipelineSource(c.file);
        // The plan must lie on keyframes, or the later check that each segment opens with a
        // keyframe at its planned start would have no basis.
        ASSERT_TRUE(source.keyframeAligned);
        ASSERT_GE(source.plan.size(), 2u);
        auto producer = HLSSegmentProducer::make(varnu::testing::producerInputs(source, caseCache, 0));
        EXPECT_EQ(varnu::testing::runToEnd(*producer, *caseCache).kind, Kind::eof);
        // Asked separately because a refused audio packet does not change the exit reason: such a
        // run still ends with eof.
        EXPECT_EQ(producer->audioWriteFailureCount(), 0);
        const auto segments = varnu::testing::residentSegments(*caseCache, 0);
        // The counts must match before the files are compared with the plan, since that comparison
        // walks the files and would not notice one missing at the end.
        ASSERT_EQ(segments.size(), source.plan.size());
        const auto init = caseCache->waitForInitSegment(1);
        ASSERT_TRUE(init);
        const auto media = varnu::testing::probeJoined(init->copy(), segments, caseScratch.path() / "joined.mp4");
        // Must stay an ASSERT: an empty answer also proves that an audio stream exists, and the
        // pointer fetched next is used without a null check.
        ASSERT_EQ(varnu::testing::wholeAndMonotonic(media, c.file), "");
        const auto* audio = media.firstOfType("audio");
        EXPECT_EQ(audio->codecName, c.audioCodec);
        EXPECT_FALSE(audio->frames.empty());
        expectSegmentsFollowThePlan(init->copy(), segments, source.plan, 0, caseScratch.path(), c.leadSeconds);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(caseCache->videoReach(static_cast<std::int64_t>(i)), SegmentCache::VideoReach::syncAt(0)) << i;
        }
        caseCache->close();
    }
}

// Starts a producer at plan segment 2 on a source already moved there, and checks that numbering,
// timestamps and the first video packet all agree with that boundary.
TEST_F(SegmentProducerTest, ARestartAtAPlanSegmentOpensItsGateAtTheBoundary) {
    EngineLogCapture logs;
    auto source = varnu::testing::openPipelineSource(varnu::testing::h264GOPSource(20, 25, "mkv"));
    ASSERT_GE(source.plan.size(), 4u);
    const auto& boundary = source.plan[2];
    // The seek comes before the run because the producer reads on from where the demuxer stands.
    // The base index 2 passed below has to name the same plan entry as the seek.
    ASSERT_TRUE(source.demuxer->seek(source.videoStream, boundary.startPts));
    auto producer = HLSSegmentProducer::make(varnu::testing::producerInputs(source, cache, 2));
    EXPECT_EQ(varnu::testing::runToEnd(*producer, *cache).kind, Kind::eof);
    // Counts as a restart because of the base alone; no earlier run used this cache.
    EXPECT_EQ(producer->restartCount(), 1);
    // Nothing before the base may be produced, so with a plan of 5 segments exactly 3 are
    // resident: 2, 3 and 4.
    EXPECT_FALSE(cache->fileURL(1));
    const auto segments = varnu::testing::residentSegments(*cache, 2);
    ASSERT_EQ(segments.size(), source.plan.size() - 2);
    expectSegmentsFollowThePlan(initSegment(), segments, source.plan, 2, scratch.path());
    // All three values must equal the boundary, meaning that the first packet let through is the
    // planned keyframe itself. The closing space keeps a longer number with the same leading
    // digits from matching.
    EXPECT_EQ(logs.count("[HLSSegmentProducer] video gate open: actual=" + std::to_string(boundary.startPts) +
                         " anchorPts=" + std::to_string(boundary.startPts) + " target=" + std::to_string(boundary.startPts) + " "),
              1);
    // The absolute value bounds the gap both ways: audio may be neither 50 ms early nor 50 ms late
    // against video.
    EXPECT_LT(std::fabs(producer->lastAVGapMs()), 50.0);
    EXPECT_EQ(logs.count("[HLSSegmentProducer] #65 ledger seg-2 base=2 "), 1);
}

TEST_F(SegmentProducerTest, AStopInTheMiddleOfAVODSegmentDiscardsIt) {
    EngineLogCapture logs;
    auto source = varnu::testing::openPipelineSource(varnu::testing::h264GOPSource(20, 25, "mkv"));
    auto inputs = varnu::testing::producerInputs(source, cache, 0);
    inputs.bufferAheadSegments = 2;  // parks before segment 2 until the consumer asks for 0
    auto producer = HLSSegmentProducer::make(inputs);
    producer->start();
    // Segment 1 being published shows that the run has come as far as its window allows. The
    // partial line must still be absent then, so that the one counted below comes from the stop.
    ASSERT_TRUE(eventually([&] { return logs.count("[HLSSegmentProducer] seg-2.m4s partial") == 0 && cache->fileURL(1); }));
    producer->requestStop();
    ASSERT_TRUE(producer->waitUntilFinished(10));
    EXPECT_EQ(producer->exitReason()->kind, Kind::stopRequested);
    EXPECT_EQ(logs.count("[HLSSegmentProducer] seg-2.m4s partial at teardown ("), 1);
    // The unfinished segment must not be offered under its number, where a consumer would take it
    // for a whole one.
    EXPECT_FALSE(cache->fileURL(2));
    // Looked at only after the run has reported its finish; during a run a staging file could
    // rightly be present.
    for (const auto& entry : std::filesystem::directory_iterator(cache->sessionDirectory())) {
        EXPECT_EQ(entry.path().string().find("staging-"), std::string::npos) << entry.path();
    }
}

// Shows the limit from both sides: with no target, segment 3 stays away, and once the consumer
// declares 1, segment 3 lies inside the window of three and appears.
TEST_F(SegmentProducerTest, TheForwardWindowHoldsTheRunUntilTheConsumerMovesOn) {
    auto source = varnu::testing::openPipelineSource(varnu::testing::h264GOPSource(20, 25, "mkv"));
    auto inputs = varnu::testing::producerInputs(source, cache, 0);
    inputs.bufferAheadSegments = 3;
    auto producer = HLSSegmentProducer::make(inputs);
    producer->start();
    // No target yet (-1): segments up to 2 are finished, then the run waits before 3.
    ASSERT_TRUE(eventually([&] { return cache->fileURL(2).has_value(); }));
    // Absence can only be shown by letting real time pass: a run that ignored the window would
    // have these 300 ms to publish segment 3.
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return !cache->fileURL(3).has_value(); }, std::chrono::milliseconds(300)));
    cache->declareTarget(1);
    ASSERT_TRUE(eventually([&] { return cache->fileURL(3).has_value(); }));
    // The source is longer than the window, so the run is ended by hand before the test's locals
    // go.
    producer->requestStop();
    ASSERT_TRUE(producer->waitUntilFinished(10));
}

// Parks the producer behind a consumer that never fetches and lets up to 30 s pass on a manual
// clock. A player that wants to play ends the run as a wedge, sooner if its position is frozen
// too; a paused one leaves it parked.
TEST_F(SegmentProducerTest, AFrozenPlayerBreaksTheBackpressureWedgeAndAPausedOneNever) {
    struct Case {
        bool wantsToPlay;
        bool frozenPosition;
        std::optional<Kind> exit;  // none: still parked after 30 s
    };
    for (const auto& c : {Case{true, true, Kind::backpressureWedge}, Case{true, false, Kind::backpressureWedge},
                          Case{false, true, std::nullopt}}) {
        SCOPED_TRACE(std::to_string(c.wantsToPlay) + std::to_string(c.frozenPosition));
        EngineLogCapture logs;
        // Declared before the cache and the producer that run on it, so it is destroyed after
        // them.
        platform::ManualClock clock;
        ScratchDirectory caseScratch("producer-wedge");
        auto clocked = std::make_shared<SegmentCache>(5000, 5000, 0, caseScratch.path() / "segments", nullptr, clock);
        auto source = varnu::testing::openPipelineSource(varnu::testing::h264GOPSource(20, 25, "mkv"));
        auto inputs = varnu::testing::producerInputs(source, clocked, 0);
        inputs.bufferAheadSegments = 1;
        std::atomic<double> position{3.0};
        inputs.wantsToPlayProvider = [&] { return c.wantsToPlay; };
        inputs.hasStartedRenderingProvider = [] { return true; };
        inputs.playbackPositionProvider = [&]() -> std::optional<double> {
            // The position moves with each call, not with the clock, so two successive readings
            // always differ in the moving case.
            if (!c.frozenPosition) position = position + 1.0;
            return position.load();
        };
        auto producer = HLSSegmentProducer::make(inputs);
        producer->start();
        ASSERT_TRUE(eventually([&] { return clock.pendingTimerCount() > 0; }));  // parked before segment 1
        for (int second = 0; second < 30 && !producer->didFinish(); ++second) {
            // Each step waits until the pump has armed a timer again. Advancing while nobody waits
            // would use up a second the pump never sees, and the counts of log lines below would
            // no longer hold.
            ASSERT_TRUE(eventually([&] { return clock.pendingTimerCount() > 0 || producer->didFinish(); }));
            // One second at a time, so that each check the pump makes on its way sees its own
            // time; one jump of 30 s would blur the fifth second and the 24th.
            clock.advance(std::chrono::seconds(1));
        }
        if (c.exit) {
            ASSERT_TRUE(producer->waitUntilFinished(1e6) || eventually([&] { return producer->didFinish(); }));
            EXPECT_EQ(producer->exitReason()->kind, *c.exit);
            EXPECT_TRUE(producer->backpressureWedgeBroken());
            // Both playing cases end with the same kind, so this line tells the two paths apart:
            // the quick one needs the position frozen as well as the fetch target.
            EXPECT_EQ(logs.count("(fast path: fetch target + rendered clock both frozen)"), c.frozenPosition ? 1 : 0);
            // Frozen: broken at the fifth second, before any PARK line; moving: at the 24th.
            EXPECT_EQ(logs.count("[HLSSegmentProducer] #65 backpressure PARK (advance)"), c.frozenPosition ? 0 : 2);
        } else {
            EXPECT_FALSE(producer->didFinish());
            EXPECT_EQ(logs.count("(consumer paused; wedge detection suspended)"), 2);  // at 12 s and 22 s
            // Nothing advances the clock after this, so the stop itself has to wake the parked
            // pump.
            producer->requestStop();
            ASSERT_TRUE(eventually([&] { return producer->didFinish(); }));
        }
        clocked->close();
    }
}

// A source whose reads fail or end early, as the pump reports them.
TEST_F(SegmentProducerTest, ReadFailuresEmptySourcesAndEarlyStopsEndWithTheirReasons) {
    EngineLogCapture logs;
    auto source = varnu::testing::openPipelineSource(varnu::testing::h264GOPSource(4, 25, "mkv"));
    {
        source.demuxer->cancel();  // every read now throws a cancellation: code -1
        auto producer = HLSSegmentProducer::make(varnu::testing::producerInputs(source, cache, 0));
        // Compares the whole reason, code included, and not just its kind.
        EXPECT_EQ(varnu::testing::runToEnd(*producer, *cache), HLSSegmentProducer::PumpExitReason::readError(-1));
        EXPECT_EQ(logs.count(" packetsRead=0 packetsWritten=0 lastError=-1 "), 1);
    }
    {
        // A second source is needed because the first one's demuxer has been cancelled.
        auto fresh = varnu::testing::openPipelineSource(varnu::testing::h264GOPSource(4, 25, "mkv"));
        auto producer = HLSSegmentProducer::make(varnu::testing::producerInputs(fresh, cache, 0));
        // Requested before the run starts: the request must be kept, not cleared by the start, so
        // that the run ends without reading one packet.
        producer->requestStop();
        EXPECT_EQ(varnu::testing::runToEnd(*producer, *cache).kind, Kind::stopRequested);
        EXPECT_EQ(logs.count("[HLSSegmentProducer] pump finished: reason=stopRequested packetsRead=0 packetsWritten=0"), 1);
        // The cache served both runs, so this also shows that the failed read left no entry
        // behind.
        EXPECT_EQ(cache->entryCount(), 0);
    }
}

// A demuxer that hands out another's packets, corrupting the payload of one audio packet.
class CorruptingDemuxer final : public varnu::testing::ForwardingDemuxer {
public:
    // The packet number counts from 1, because the counter is raised before it is compared: 40
    // means the fortieth audio packet, and 0 would match none.
    CorruptingDemuxer(std::shared_ptr<RemuxDemuxer> inner, int audioStream, int corruptAudioPacket)
        : ForwardingDemuxer(std::move(inner)), audioStream_(audioStream), corrupt_(corruptAudioPacket) {}
    PacketHandle nextRepairedPacket() override {
        PacketHandle packet = inner_->nextRepairedPacket();
        // The order of the conditions matters: an empty handle at the end of the source is not
        // dereferenced, and the counter rises only for packets of the audio stream.
        if (packet && packet->stream_index == audioStream_ && ++audioPackets_ == corrupt_) {
            // Size and timestamps stay as they were; only the payload changes. For E-AC-3 this
            // wipes out the sync word 0x0B77 at the start of the frame.
            std::memset(packet->data, 0x5A, static_cast<std::size_t>(packet->size));
        }
        return packet;
    }

private:
    int audioStream_;
    int corrupt_;
    int audioPackets_ = 0;
};

// The run reports its end before the session's exit hook runs: a stop that waited for the finish
// alone could let the clock and the session go under a pump still at work.
TEST_F(SegmentProducerTest, TheWaitForThePumpLastsUntilTheExitHookIsOver) {
    auto source = varnu::testing::openPipelineSource(varnu::testing::h264GOPSource(4, 25, "mkv"));
    auto inputs = varnu::testing::producerInputs(source, cache, 0);
    // Guards hookEntered and released. hookOver is atomic instead because the test reads it
    // without the lock.
    std::mutex lock;
    std::condition_variable changed;
    bool hookEntered = false, released = false;
    std::atomic<bool> hookOver{false};
    // Holds the pump between its reported finish and its real exit for as long as the test likes,
    // which makes that short gap observable.
    inputs.onPumpFinished = [&](HLSSegmentProducer::PumpExitReason) {
        std::unique_lock guard(lock);
        hookEntered = true;
        changed.notify_all();
        // The wait gives up the lock, so the test can set the flag. Since the flag is checked
        // first, a release that comes before the wait is not lost.
        changed.wait(guard, [&] { return released; });
        hookOver = true;
    };
    // However the test ends, the hook is let go, so a failed assertion fails and does not hang.
    struct Release {
        std::mutex& lock;
        std::condition_variable& changed;
        bool& released;
        ~Release() {
            {
                std::lock_guard guard(lock);
                released = true;
            }
            changed.notify_all();
        }
    };
    auto producer = HLSSegmentProducer::make(inputs);
    // Declared after the producer, so destroyed before it: the hook is let go before the producer
    // is torn down.
    Release release{lock, changed, released};
    producer->waitForPumpExit();  // no pump yet: at once
    // With the stop already requested, the run goes straight to its end and into the hook.
    producer->requestStop();
    producer->start();
    ASSERT_TRUE(producer->waitUntilFinished(30));
    {
        std::unique_lock guard(lock);
        // The finish can be seen before the hook has been entered, hence a second wait for the
        // hook itself.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return hookEntered; }));
    }
    EXPECT_FALSE(hookOver);
    std::atomic<bool> waiting{false};
    // A plain bool is enough: the waiter writes it and the test reads it only after join, which
    // orders the two.
    bool overWhenTheWaitEnded = false;
    std::thread waiter([&] {
        waiting = true;
        producer->waitForPumpExit();
        overWhenTheWaitEnded = hookOver;
    });
    // Also when an assertion ends the body early: the hook is let go, which ends the wait, and its
    // thread joined (one left joinable ends the program without the failure's message).
    const varnu::testing::AtScopeEnd waiterEnds([&] {
        // On the normal path the thread has been joined by now, and joining it again would throw.
        if (!waiter.joinable()) return;
        {
            std::lock_guard guard(lock);
            released = true;
        }
        changed.notify_all();
        waiter.join();
    });
    // The release must not come before the waiter is at its wait, or the pump could be gone
    // already and the wait would prove nothing.
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    waiter.join();
    // Holds the hook's state at the moment the wait returned. A wait that ended with the finish
    // alone could have recorded false.
    EXPECT_TRUE(overWhenTheWaitEnded);
    producer->waitForPumpExit();  // again, once over: at once
}

// One spoiled E-AC-3 packet costs only itself: the run still reaches eof with every planned
// segment, and the loss shows in the counter and in a single log line.
TEST_F(SegmentProducerTest, AnAudioPacketTheMuxerRefusesIsReportedNotLostSilently) {
    EngineLogCapture logs;
    auto source = varnu::testing::openPipelineSource(varnu::testing::h264WithAudio("eac3", 10));
    auto inputs = varnu::testing::producerInputs(source, cache, 0);
    // Replaces only the producer's demuxer; the wrapper still reads from the source opened above.
    inputs.demuxer = std::make_shared<CorruptingDemuxer>(source.demuxer, source.audioStream, 40);
    auto producer = HLSSegmentProducer::make(inputs);
    EXPECT_EQ(varnu::testing::runToEnd(*producer, *cache).kind, Kind::eof);
    EXPECT_EQ(producer->audioWriteFailureCount(), 1);
    EXPECT_EQ(logs.count("[HLSSegmentProducer] audio packet write failed rc="), 1);
    EXPECT_EQ(logs.count("(muxer TB; failure #1 this run)"), 1);
    const auto segments = varnu::testing::residentSegments(*cache, 0);
    EXPECT_EQ(segments.size(), source.plan.size());
}

TEST(SegmentProducerValues, ExitReasonsPrintAsDiagnosticsReadThem) {
    using Reason = HLSSegmentProducer::PumpExitReason;
    // This kind carries its code in the text; the kinds below print as their bare names.
    EXPECT_EQ(Reason::readError(-5).description(), "readError(-5)");
    const std::vector<std::pair<Kind, std::string>> names{
        {Kind::eof, "eof"}, {Kind::stopRequested, "stopRequested"}, {Kind::muxerFailed, "muxerFailed"},
        {Kind::needsAudioSampleEntryPrime, "needsAudioSampleEntryPrime"}, {Kind::keyframeStarvation, "keyframeStarvation"},
        {Kind::sourceReplay, "sourceReplay"}, {Kind::segmentStall, "segmentStall"}, {Kind::backpressureWedge, "backpressureWedge"}};
    for (const auto& [kind, name] : names) EXPECT_EQ(Reason::of(kind).description(), name);
}

TEST(SegmentProducerValues, ADTSHeadersAreStrippedOnlyWhenWhole) {
    struct Case {
        std::vector<std::uint8_t> payload;
        std::size_t remaining;
    };
    // The last bit of the second byte decides the header length. 0xF1 has it set, so there is no
    // CRC: 9 bytes less 7 leave 2. In the next array 0xF0 has it clear: 10 bytes less 9 leave 1.
    std::vector<std::uint8_t> adts7{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0xDE, 0xAD};
    std::vector<std::uint8_t> adts9{0xFF, 0xF0, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x12, 0x34, 0xDE};
    const std::vector<Case> cases{
        {adts7, 2},                                                   // 7-byte header (protection absent)
        {adts9, 1},                                                   // 9-byte header (with CRC)
        {{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC}, 7},              // exactly the header: left alone
        {{0xFF, 0xF0, 0x50, 0x80, 0x02, 0x1F, 0xFC, 0x12, 0x34}, 9},  // 9 bytes with CRC: left alone
        {{0x21, 0x10, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, 8},        // raw AAC
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        platform::ffmpeg::Packet packet(av_packet_alloc());
        av_new_packet(packet.get(), static_cast<int>(cases[i].payload.size()));
        std::memcpy(packet->data, cases[i].payload.data(), cases[i].payload.size());
        // Works on the packet in place, so the size read afterwards is that of the payload left
        // over.
        HLSSegmentProducer::stripADTSHeader(*packet);
        EXPECT_EQ(static_cast<std::size_t>(packet->size), cases[i].remaining) << i;
    }
}

TEST(SegmentProducerValues, ThePrimeHuntProbesTheMiddleFirst) {
    // For a length of 100 the probes fall at a half, nine tenths, a quarter and three quarters, in
    // that order.
    EXPECT_EQ(HLSSegmentProducer::primeHuntFractions(100), (std::vector<double>{50, 90, 25, 75}));
    EXPECT_TRUE(HLSSegmentProducer::primeHuntFractions(1).empty());
    // NaN compares false with every number, so a plain "too short" test would let it through; it
    // needs its own case, as infinity does.
    EXPECT_TRUE(HLSSegmentProducer::primeHuntFractions(std::nan("")).empty());
    EXPECT_TRUE(HLSSegmentProducer::primeHuntFractions(INFINITY).empty());
}

}  // namespace
}  // namespace halvex
