// The pump's rules on scripted sources: the streams of a real file, packets with the timestamps,
// flags and order each rule needs. Timestamp repair, synthesis and the rebases of sequential and live
// sources (the audio shift following the video seam in either order), the start gates and the audio
// held before them, the gate re-aim below a boundary that is no random-access point, the audio prime
// search, the merge of a side audio source, the live cutter (its cuts a target apart, its
// discontinuities and its keyframe timeout), and the no-cut stall watch of live runs (holds, exits
// and the cancelled read).
// Time that matters runs on a ManualClock moved between packets.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/SegmentCache.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/HalvexEngine/remux/produce/support/PipelineRun.h"
#include "tests/HalvexEngine/remux/produce/support/ScriptedDemuxer.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/RemuxSources.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

using Kind = HLSSegmentProducer::PumpExitReason::Kind;
using varnu::testing::EngineLogCapture;
using varnu::testing::eventually;
using varnu::testing::ScratchDirectory;
using varnu::testing::ScriptedDemuxer;
using varnu::testing::ScriptedPacket;

// Equal to FFmpeg's AV_NOPTS_VALUE, so it reads as an unset timestamp when it reaches an AVPacket.
// Logs print it as the plain number, as the gate test expects.
constexpr std::int64_t kUnset = INT64_MIN;

// Stream 0 with a fixed duration of 40. The slice payload is built from the same flag as the
// packet's keyframe mark, so the two agree.
ScriptedPacket video(std::int64_t pts, std::int64_t dts, bool key = false) {
    return {0, pts, dts, 40, key, varnu::testing::h264Slice(key), std::nullopt};
}

// Stream 1, flagged as a keyframe in each packet. The default payload is filler bytes; a test that
// needs a parsable frame passes its own.
ScriptedPacket audio(std::int64_t pts, std::int64_t dts, std::int64_t duration = 40,
                     std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(24, 0x21)) {
    return {1, pts, dts, duration, true, std::move(payload), std::nullopt};
}

// Video every 40 ms from `from` to `to` (exclusive), pts = dts, a keyframe every `gop` frames.
std::vector<ScriptedPacket> videoRun(std::int64_t from, std::int64_t to, int gop = 25) {
    std::vector<ScriptedPacket> packets;
    int n = 0;
    // The keyframe count starts anew in each call, so a run begins with a keyframe whatever `from`
    // is. With the default of 25 they lie 1000 ms apart.
    for (auto t = from; t < to; t += 40, ++n) packets.push_back(video(t, t, n % gop == 0));
    return packets;
}

std::vector<HLSVideoEngine::Segment> planOf(const std::vector<std::int64_t>& startsMs, std::int64_t endMs) {
    return varnu::testing::millisecondPlan(startsMs, endMs);
}

// A test scripts the packets, builds the inputs, lets run() carry the pump to its end and then
// reads the result back from the cache and the captured log. The members are initialised in the
// order of their declaration: the cache needs the scratch directory and the clock, the demuxer
// needs the streams file.
class PumpRulesTest : public ::testing::Test {
protected:
    ScratchDirectory scratch{"pump-rules"};
    platform::ManualClock clock;
    std::shared_ptr<SegmentCache> cache = std::make_shared<SegmentCache>(5000, 5000, 0, scratch.path() / "segments",
                                                                         nullptr, clock);
    std::filesystem::path streamsFile = varnu::testing::h264WithAudio("aac", 4);
    std::shared_ptr<ScriptedDemuxer> demuxer = std::make_shared<ScriptedDemuxer>(streamsFile);
    EngineLogCapture logs;
    std::shared_ptr<HLSSegmentProducer> producer;

    // Tests that replace the cache in a loop close each one themselves, so the last of them is
    // closed a second time here.
    void TearDown() override { cache->close(); }

    // All time bases are 1/1000, so the ticks in the scripts, plans and log lines are
    // milliseconds. The codec parameters come from the real file behind the scripted demuxer. The
    // member `cache` is read at the time of the call, so a test that swaps it must do so first.
    HLSSegmentProducer::Inputs inputs(bool withAudio, std::vector<HLSVideoEngine::Segment> plan = planOf({0}, 100000)) {
        HLSSegmentProducer::Inputs in;
        in.demuxer = demuxer;
        in.cache = cache;
        in.videoStreamIndex = 0;
        in.videoConfig.codecpar = demuxer->stream(0)->codecpar;
        in.videoConfig.timeBase = {1, 1000};
        in.videoFallbackDurationPts = 40;
        if (withAudio) {
            HLSSegmentProducer::AudioConfig config;
            config.codecpar = demuxer->stream(1)->codecpar;
            config.timeBase = config.inputTimeBase = config.sourceTimeBase = {1, 1000};
            config.sourceStreamIndex = 1;
            in.audioConfig = config;
            // Unlike the packets' own duration of 40, this value shows up in the independent audio
            // rebase: 2000 + 21 gives the continuation time 2021.
            in.audioFallbackDurationPts = 21;
        }
        in.plan = std::move(plan);
        in.bufferAheadSegments = 2700;
        return in;
    }

    // Blocks until the pump has finished, so a test may read the cache, the log and whatever its
    // callbacks collected without further waiting. The producer stays in the fixture for questions
    // about its exit.
    Kind run(HLSSegmentProducer::Inputs in) {
        producer = HLSSegmentProducer::make(std::move(in));
        producer->start();
        // An EXPECT, since the ASSERT macros can't be used in a function that returns a value. The
        // 60 s bound keeps a hanging pump from hanging the test.
        EXPECT_TRUE(eventually([&] { return producer->didFinish(); }, std::chrono::seconds(60)));
        // A producer without an exit reason is reported as stopRequested, so a test that expects
        // another kind fails on the comparison instead of on an empty optional.
        return producer->exitReason() ? producer->exitReason()->kind : Kind::stopRequested;
    }

    // The output (pts, dts) in seconds of one stream of the produced segments from `first` on.
    std::vector<std::pair<double, double>> writtenSeconds(int stream, std::int64_t first = 0) {
        const auto init = cache->waitForInitSegment(0);
        // Without an init segment there is nothing to parse the media segments with, so the result
        // is empty and the caller's size or content check fails.
        if (!init) return {};
        const auto times = varnu::testing::packetTimes(init->copy(), varnu::testing::residentSegments(*cache, first),
                                                       scratch / "joined.mp4");
        const auto found = times.find(stream);
        // A stream that wrote no packet gives an empty list, the same as one that is absent.
        return found == times.end() ? std::vector<std::pair<double, double>>{} : found->second;
    }

    // The same in whole milliseconds.
    std::vector<std::pair<long, long>> written(int stream, std::int64_t first = 0) {
        std::vector<std::pair<long, long>> result;
        for (const auto& [pts, dts] : writtenSeconds(stream, first)) {
            // Rounding hides the muxer's finer ticks. Where a step of one such tick matters,
            // writtenDtsMs() must be used instead.
            result.emplace_back(std::lround(pts * 1000), std::lround(dts * 1000));
        }
        return result;
    }

    // Decode times in fractional milliseconds: the muxer's time base is finer than the source's.
    std::vector<double> writtenDtsMs(int stream) {
        std::vector<double> dts;
        for (const auto& [p, d] : writtenSeconds(stream)) dts.push_back(d * 1000);
        return dts;
    }

    std::vector<long> writtenDts(int stream, std::int64_t first = 0) {
        std::vector<long> dts;
        for (const auto& [p, d] : written(stream, first)) dts.push_back(d);
        return dts;
    }
};

// Each case appends one packet to the same 51 frames, whose last decode time is 2000. The
// continuation time is 2000 + 40 = 2040, and a rebase shifts by the source time minus that: 400 -
// 2040 = -1640, or 14000 - 2040 = 11960.
TEST_F(PumpRulesTest, SmallStepsBackAreRepairedAndOnlySequentialJumpsRebase) {
    struct Case {
        std::string name;
        bool sequential;
        std::vector<ScriptedPacket> tail;  // after video 0 ... 2000
        std::string line;                  // expected once (empty: none of the three kinds)
        double afterJumpDts;               // output dts (ms) of the first tail packet, -1: not written
    };
    // The cases come in pairs around a limit. A bump needs a pts that still lies above the raised
    // decode time, 2200 against 2001, while 1995 does not and the packet is dropped. For a
    // sequential source 1.4 s back and 9 s forward are left alone, 1.6 s back and 12 s forward are
    // rebased.
    const std::vector<Case> cases{
        {"bump",
         false,
         {video(2200, 1990)},
         "[HLSSegmentProducer] video dts non-monotonic at source: orig=1990 lastValid=2000 pts=2200 \u2192 bumped to "
         "2001",
         2001},
        {"drop",
         false,
         {video(1995, 1990)},
         "[HLSSegmentProducer] video dts unrecoverable, dropping: orig=1990 lastValid=2000 pts=1995",
         -1},
        // Passes the pump unchanged; the muxer's sanitizer writes it one muxer tick after the last.
        {"back 1.4 s", true, {video(600, 600, true)}, "", 2000},
        {"back 1.6 s",
         true,
         {video(400, 400, true)},
         "[HLSSegmentProducer] video timeline rebase (sequential): jumpTicks=-1600 srcDts=400 lastSrcDts=2000 "
         "oldShift=0 newShift=-1640 continuationDts=2040",
         2040},
        {"forward 12 s",
         true,
         {video(14000, 14000, true)},
         "[HLSSegmentProducer] video timeline rebase (sequential): jumpTicks=12000 srcDts=14000 lastSrcDts=2000 "
         "oldShift=0 newShift=11960 continuationDts=2040",
         2040},
        {"forward 9 s", true, {video(11000, 11000, true)}, "", 11000},
        // Not rebased: the packet before the gap keeps its own duration, not 12 s.
        {"VOD forward 12 s", false, {video(14000, 14000, true)}, "", 2040},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineLogCapture caseLogs;
        ScratchDirectory caseScratch("pump-repair");
        // A cache and directory of its own for each case, so that the segments read back below
        // can't be those of the case before. It has to stand before the call to inputs().
        cache = std::make_shared<SegmentCache>(5000, 5000, 0, caseScratch.path() / "segments", nullptr, clock);
        auto packets = videoRun(0, 2040);
        packets.insert(packets.end(), c.tail.begin(), c.tail.end());
        demuxer->setPackets(packets);
        auto in = inputs(false);
        in.sequentialOrigin = c.sequential;
        EXPECT_EQ(run(in), Kind::eof);
        const int rebases = caseLogs.count("video timeline rebase");
        const int repairs = caseLogs.count("video dts non-monotonic") + caseLogs.count("video dts unrecoverable");
        // Rebase, bump and drop exclude one another here: a case with an expected line logs
        // exactly one of the three, and a case without one logs none.
        EXPECT_EQ(rebases + repairs, c.line.empty() ? 0 : 1);
        if (!c.line.empty()) {
            EXPECT_TRUE(caseLogs.contains(c.line));
        }
        const auto dts = writtenDtsMs(0);
        // The 51 frames of the lead-in plus the tail packet, or the lead-in alone when the packet
        // is dropped.
        ASSERT_EQ(dts.size(), c.afterJumpDts < 0 ? 51u : 52u);
        // This carries the "back 1.4 s" case: the tolerance below would also accept a repeated
        // 2000, but the last decode time must be strictly later than the one before it.
        EXPECT_GT(dts.back(), dts[dts.size() - 2]);
        if (c.afterJumpDts >= 0) {
            EXPECT_NEAR(dts.back(), c.afterJumpDts, 0.5);
        }
        cache->close();
    }
}

TEST_F(PumpRulesTest, MissingTimestampsAreSynthesizedOnceLogged) {
    // Five of the six packets are written. The two without any timestamp follow 40 at the
    // synthesized steps 80 and 120.
    demuxer->setPackets({video(-40, kUnset, false),  // no decode time, not a keyframe: dropped
                         video(0, kUnset, true), video(40, 40), video(kUnset, kUnset), video(kUnset, kUnset),
                         video(200, kUnset)});
    EXPECT_EQ(run(inputs(false)), Kind::eof);
    // The last packet has a pts of 200 but no decode time. It is not paced by 40 like the two
    // before it and comes out just above them, at 121.
    EXPECT_EQ(writtenDts(0), (std::vector<long>{0, 40, 80, 120, 121}));
    // Two packets were synthesized but the line appears once, so it marks the change of state and
    // not each packet.
    EXPECT_EQ(logs.count(
                  "[HLSSegmentProducer] source stopped carrying timestamps on the video stream; synthesizing at "
                  "40 ticks/packet (0.040s). The live cutter reads this timestamp, so its segments are paced by it "
                  "from here on"),
              1);
}

// When both streams jump, audio should take the video's shift, or the two drift apart by the
// difference of their continuation times. Video gives 20000 - 2040 = 17960, audio alone 20000 -
// 2021 = 17979, a gap of 19 ms.
TEST_F(PumpRulesTest, AudioRebasesFollowTheVideoSeamInEitherOrder) {
    struct Case {
        std::string name;
        std::vector<ScriptedPacket> tail;
        std::size_t advanceBefore;  // index into the tail before whose read the clock moves
        int advanceSeconds;
        std::string line;
        long audioOutAtJump;  // output dts (ms) of the audio packet at source 20000
    };
    // The clock decides whether the two jumps belong together: 2 s after the video's rebase the
    // audio takes its shift, 6 s after it the audio makes its own. When audio comes first it has
    // nothing to follow, so it starts with 17979 and is corrected once the video jumps; the packet
    // already written stays at 2021.
    const std::vector<Case> cases{
        {"audio 2 s after video",
         {video(20000, 20000, true), audio(20000, 20000)},
         1,
         2,
         "[HLSSegmentProducer] audio timeline rebase (sequential): jumpTicks=18000 srcDts=20000 lastSrcDts=2000 "
         "oldShift=0 newShift=17960 (video-derived)",
         2040},
        {"audio 6 s after video",
         {video(20000, 20000, true), audio(20000, 20000)},
         1,
         6,
         "[HLSSegmentProducer] audio timeline rebase (sequential): jumpTicks=18000 srcDts=20000 lastSrcDts=2000 "
         "oldShift=0 newShift=17979 (independent)",
         2021},
        {"audio first, video 1 s later",
         {audio(20000, 20000), video(20000, 20000, true), audio(20040, 20040)},
         1,
         1,
         "[HLSSegmentProducer] audio rebase corrected to video-derived shift: old=17979 new=17960",
         2021},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineLogCapture caseLogs;
        ScratchDirectory caseScratch("pump-seam");
        cache = std::make_shared<SegmentCache>(5000, 5000, 0, caseScratch.path() / "segments", nullptr, clock);
        std::vector<ScriptedPacket> packets;
        for (std::int64_t t = 0; t <= 2000; t += 40) {
            packets.push_back(video(t, t, t % 1000 == 0));
            packets.push_back(audio(t, t));
        }
        // The lead-in holds 51 pairs, so the tail starts at read index 102. With an advanceBefore
        // of 1 the clock moves before index 103, between the first jumping packet and the second.
        const std::size_t jumpAt = packets.size() + c.advanceBefore;
        packets.insert(packets.end(), c.tail.begin(), c.tail.end());
        demuxer->setPackets(packets);
        // jumpAt is captured by value, the rest by reference, including the case at hand.
        demuxer->setBeforeRead([&, jumpAt](std::size_t index) {
            if (index == jumpAt) clock.advance(std::chrono::seconds(c.advanceSeconds));
        });
        auto in = inputs(true);
        in.sequentialOrigin = true;
        EXPECT_EQ(run(in), Kind::eof);
        EXPECT_TRUE(caseLogs.contains(c.line)) << c.line;
        const auto out = written(1);
        bool found = false;
        for (const auto& [pts, dts] : out) found = found || dts == c.audioOutAtJump;
        EXPECT_TRUE(found);
        // The callback refers to variables of this loop, so it is taken off before they go out of
        // scope.
        demuxer->setBeforeRead(nullptr);
        cache->close();
    }
}

TEST_F(PumpRulesTest, TheGatesHoldAudioUntilTheKeyframeAndReplayItInDecodeOrder) {
    // The gate opens on the keyframe that decodes at 40, and that decode time becomes the shift
    // for both streams. Of the held audio, -20 and 20 lie below 40 and are dropped; 60 and 100 are
    // replayed and 140 follows directly.
    demuxer->setPackets({
        video(0, 0, false),  // before any keyframe: dropped
        audio(20, 20),
        audio(-20, -20),
        audio(60, 60),
        audio(100, 100),
        video(80, 40, true),   // opens the gate: presents 80, decodes 40
        video(40, 80, false),  // presents before the keyframe: a leading picture, dropped
        video(160, 120, false),
        audio(140, 140),
        video(200, 160, false),
        video(240, 200, false),
    });
    EXPECT_EQ(run(inputs(true)), Kind::eof);
    // A run from the start of the plan has no target to wait for, so the line shows the unset
    // value.
    EXPECT_TRUE(
        logs.contains("[HLSSegmentProducer] video gate open: actual=40 anchorPts=80 target=" + std::to_string(kUnset) +
                      " desired=0 shift=40 presentedShift=80 lead=40 videoPID=0 reconstructed=false"));
    EXPECT_TRUE(
        logs.contains("[HLSSegmentProducer] audio gate open: actual=60 target=40 desired=0 shift=40 gapMs=0.0"));
    EXPECT_TRUE(logs.contains(
        "[HLSSegmentProducer] drop pre-keyframe leading B-frame: pts=40 dts=80 anchor=80 (open-GOP RASL)"));
    // Source 60, 100 and 140 less the shift of 40.
    EXPECT_EQ(writtenDts(1), (std::vector<long>{20, 60, 100}));
    // The shift is taken from the decode time and not from the presentation time, so the keyframe
    // decodes at 0 and keeps its lead of 40.
    EXPECT_EQ(written(0).front(), (std::pair<long, long>{40, 0}));
    EXPECT_TRUE(producer->videoGateOpened());
}

// Segment 1 should start at 4000, but the first keyframe from there on presents at 5200. Opening
// the gate on it would leave 1.2 s of the segment without video, so the pump goes back to the
// keyframe at 0 instead.
TEST_F(PumpRulesTest, ABoundaryWithoutAKeyframeReAimsTheGateBelowIt) {
    // 300 frames with a keyframe every 1000 leave only the first one; the loop below adds the
    // second.
    auto packets = videoRun(0, 12000, 1000);  // one keyframe at 0
    for (auto& p : packets) {
        // Flag and payload are changed together, so the packet claims the same thing in its header
        // as in its data.
        if (p.pts == 5200) {
            p.keyframe = true;
            p.payload = varnu::testing::h264Slice(true);
        }
    }
    demuxer->setPackets(packets);
    ASSERT_TRUE(demuxer->seek(0, 4000));  // as the session positions a restart: lands on 5200
    auto in = inputs(false, planOf({0, 4000, 8000}, 12000));
    in.startSegmentIndex = 1;
    in.boundaryClaimsRandomAccess = true;
    EXPECT_EQ(run(in), Kind::eof);
    EXPECT_TRUE(
        logs.contains("[HLSSegmentProducer] boundary 4000 is not a random-access point (its first sync sample "
                      "presents 1.20s later); re-aimed the gate 4s below it at 0 so the segment covers its own "
                      "start (attempt 1/8)"));
    // The last seek is the pump's own, to timestamp 0 on stream 0, and not the one to 4000 made
    // above.
    EXPECT_EQ(demuxer->timestampSeeks().back(), (std::pair<int, std::int64_t>{0, 0}));
    EXPECT_TRUE(
        logs.contains("[HLSSegmentProducer] video gate open: actual=0 anchorPts=0 target=4000 reaimedTo=0 "
                      "desired=4000 pinnedTo=0 shift=0 presentedShift=-4000 videoPID=0 reconstructed=false"));
    EXPECT_TRUE(cache->fileURL(1));
    // The gate is pinned to 0, so the shift is 0 and segment 1 begins with decode time 0, ahead of
    // its planned start of 4000.
    EXPECT_EQ(writtenDts(0, 1).front(), 0);
}

TEST_F(PumpRulesTest, AReadFailureEndsTheRunWithItsCode) {
    demuxer->setPackets(videoRun(0, 2000));
    // Read indices count from zero: 0, 1 and 2 succeed and the fourth read fails, hence
    // packetsRead=3 in the log.
    demuxer->failReadAt(3, -5);
    EXPECT_EQ(run(inputs(false)), Kind::readError);
    EXPECT_EQ(producer->exitReason()->code, -5);
    EXPECT_EQ(logs.count("[HLSSegmentProducer] pump finished: reason=readError(-5) packetsRead=3 "), 1);
    EXPECT_EQ(logs.count(" lastError=-5 "), 1);
}

class PrimeSearchTest : public PumpRulesTest {
protected:
    // The base has already built its AAC file and demuxer, so both are replaced, the file first
    // because the demuxer is made from it. The inputs then carry AC-3 codec parameters.
    PrimeSearchTest() {
        streamsFile = varnu::testing::h264WithAudio("ac3", 4);
        demuxer = std::make_shared<ScriptedDemuxer>(streamsFile);
    }

    // Reads the first audio packet of the real file, since the filler payload of audio() is no
    // AC-3 frame. The bytes are copied out before the packet handle is released; an empty vector
    // means that the file gave no audio.
    std::vector<std::uint8_t> ac3Frame() {
        PacketSourceOpenRequest request;
        request.url = streamsFile.string();
        auto source = DemuxerPacketSource::open(request);
        while (PacketHandle packet = source->nextRepairedPacket()) {
            if (packet->stream_index == 1) return {packet->data, packet->data + packet->size};
        }
        return {};
    }
};

// The plan cuts at 2000, but the only audio packet comes at 3000, after all the video. The cut
// therefore can't complete when it is due; the pump reads on until it has a frame, hands that out
// and ends the run so that a new one can be started with it.
TEST_F(PrimeSearchTest, ACutWaitingForAnAudioEntryEndsTheRunWithTheFrameFoundFurtherOn) {
    const auto frame = ac3Frame();
    auto packets = videoRun(0, 3000);
    packets.push_back(audio(3000, 3000, 32, frame));
    demuxer->setPackets(packets);
    EXPECT_EQ(run(inputs(true, planOf({0, 2000}, 4000))), Kind::needsAudioSampleEntryPrime);
    EXPECT_EQ(producer->capturedAudioMoovPrimeFrame(), frame);
    EXPECT_EQ(logs.count(
                  "[HLSSegmentProducer] HV#222 seg-0.m4s cut deferred: audio sample entry needs a parsed packet"),
              1);
    EXPECT_EQ(logs.count("[HLSSegmentProducer] HV#222 prime scan captured a " + std::to_string(frame.size()) +
                         " B audio frame after "),
              1);
}

TEST_F(PrimeSearchTest, ASourceWithoutAudioIsHuntedAtFourPositionsThenMarkedUnobtainable) {
    demuxer->setPackets(videoRun(0, 3000));
    // With a duration of 100 s the probe positions can be read as percentages: the middle first,
    // then 90, 25 and 75.
    demuxer->setDurationSeconds(100);
    EXPECT_EQ(run(inputs(true, planOf({0, 2000}, 4000))), Kind::muxerFailed);
    EXPECT_EQ(demuxer->timeSeeks(), (std::vector<double>{50, 90, 25, 75}));
    EXPECT_TRUE(producer->audioMoovPrimeUnobtainable());
    EXPECT_TRUE(
        logs.contains("[HLSSegmentProducer] HV#366 prime hunt: no audio packet at any probe position; the "
                      "selected track cannot prime the moov in this session"));

    // The session carries the mark: the next run does not search again.
    demuxer->setPackets(videoRun(0, 3000));
    auto in = inputs(true, planOf({0, 2000}, 4000));
    // What the first run found out is passed in by the test through this flag; the producer made
    // by run() is a new one.
    in.audioMoovPrimeKnownUnobtainable = true;
    EXPECT_EQ(run(in), Kind::muxerFailed);
    EXPECT_EQ(logs.count("[HLSSegmentProducer] HV#366 skipping the moov-prime search"), 1);
    // The demuxer is the same in both runs and goes on counting, so four seeks in all mean that
    // the second run made none.
    EXPECT_EQ(demuxer->timeSeeks().size(), 4u);
}

// The earlier packet goes first and on equal times the main source does: "main 0" before "side 0",
// "main 120" before "side 120". A side packet without a timestamp has nothing to compare and is
// taken at once.
TEST_F(PumpRulesTest, ASideAudioSourceIsMergedByTimeAndEitherEndEndsTheRun) {
    auto side = std::make_shared<ScriptedDemuxer>(streamsFile);
    demuxer->setPackets(videoRun(0, 440));
    side->setPackets({audio(0, 0), audio(kUnset, kUnset), audio(50, 50), audio(120, 120)});
    std::vector<std::string> order;
    auto in = inputs(true);
    in.sideAudioDemuxer = side;
    in.closedCaptionStreamIndex = 1;  // the taps see the packets in the order the pump takes them
    in.closedCaptionObserver = [&](const AVPacket& p, TimeBase) {
        order.push_back("side " + (p.pts == AV_NOPTS_VALUE ? std::string("-") : std::to_string(p.pts)));
    };
    in.subtitleTapStreamIndices = {0};
    in.subtitleTapObserver = [&](std::int32_t, const AVPacket& p, TimeBase) {
        order.push_back("main " + std::to_string(p.pts));
    };
    EXPECT_EQ(run(in), Kind::eof);
    // The video script goes on to 400, but the side source is used up after 120, so the run ends
    // there and "main 160" is not seen.
    EXPECT_EQ(order, (std::vector<std::string>{"main 0", "side 0", "side -", "main 40", "side 50", "main 80",
                                               "main 120", "side 120"}));
    EXPECT_EQ(side->enabledStreams(), (std::set<int>{1}));
    EXPECT_EQ(demuxer->enabledStreams(), (std::set<int>{0, 1}));  // video and the taps' stream
}

// The clock starts at 1000 and advances by each packet's duration, or by the fallback of 21 when
// that is 0: 1000, then 1021, then 1021 + 30 = 1051, then 1072.
TEST_F(PumpRulesTest, SideAudioWithoutTimestampsRunsOnThePackedClock) {
    auto side = std::make_shared<ScriptedDemuxer>(streamsFile);
    // Long enough for the side source to run out first, so all four audio packets are taken.
    demuxer->setPackets(videoRun(0, 4000));
    side->setPackets(
        {audio(kUnset, kUnset, 0), audio(kUnset, kUnset, 30), audio(kUnset, kUnset, 0), audio(kUnset, kUnset, 0)});
    std::vector<std::int64_t> pts;
    auto in = inputs(true);
    in.sideAudioDemuxer = side;
    in.packedSideAudioStartPts = 1000;
    in.packedSideAudioFallbackDurationPts = 21;
    in.closedCaptionStreamIndex = 1;
    in.closedCaptionObserver = [&](const AVPacket& p, TimeBase) { pts.push_back(p.pts); };
    EXPECT_EQ(run(in), Kind::eof);
    EXPECT_EQ(pts, (std::vector<std::int64_t>{1000, 1021, 1051, 1072}));
    EXPECT_EQ(logs.count(" audio=stream-copy (side demuxer, packed synth clock start=1000) inTb=1/1000"), 1);
}

// Keyframes lie 1 s apart and the target is 2 s, so the first cut falls at 2.0 s. The jump then
// closes segment 1 after only 1 s, because what follows does not continue it, and the new segment
// carries the mark.
TEST_F(PumpRulesTest, ALiveRunCutsAtKeyframesAndMarksTheSegmentAfterAJump) {
    auto packets = videoRun(0, 3000);
    const auto after = videoRun(30000, 32000);
    packets.insert(packets.end(), after.begin(), after.end());
    demuxer->setPackets(packets);
    struct Finalized {
        std::int64_t index;
        double duration, start;
        bool discontinuous;
        // The doubles are compared exactly, which works because the expected times are whole
        // seconds.
        bool operator==(const Finalized&) const = default;
    };
    std::vector<Finalized> finalized;
    auto in = inputs(false, {});
    // A live run gets an empty plan; its cuts come from the target duration and the keyframes.
    in.isLive = true;
    in.targetSegmentDurationSeconds = 2;
    in.onLiveSegmentFinalized = [&](std::int64_t index, double duration, double start, bool discontinuous) {
        finalized.push_back({index, duration, start, discontinuous});
    };
    EXPECT_EQ(run(in), Kind::eof);
    EXPECT_EQ(finalized, (std::vector<Finalized>{{0, 2.0, 0.0, false}, {1, 1.0, 2.0, false}, {2, 2.0, 3.0, true}}));
    // The last decode time before the jump is 2960, so the output goes on at 2960 + 40 = 3000 and
    // the shift is 30000 - 3000 = 27000.
    EXPECT_TRUE(
        logs.contains("[HLSSegmentProducer] video timeline rebase (live): jumpTicks=27040 srcDts=30000 "
                      "lastSrcDts=2960 oldShift=0 newShift=27000 continuationDts=3000"));
    EXPECT_TRUE(logs.contains("[HLSSegmentProducer] live seg-2 finalized: start=3.000s dur=2.000s [DISCONTINUITY]"));
}

TEST_F(PumpRulesTest, ALiveKeyframeOneTargetAfterItsSegmentsStartCutsThereWhateverTheSecondsRoundTo) {
    // Pictures 40 ms apart, each presented 40 ms after its decode time, a keyframe every second: in
    // seconds the keyframes at 15.04 and 16.04 s subtract to a hair below the 1 s target.
    std::vector<ScriptedPacket> packets;
    for (std::int64_t t = 0, n = 0; t < 17500; t += 40, ++n) packets.push_back(video(t + 40, t, n % 25 == 0));
    demuxer->setPackets(packets);
    std::vector<std::pair<std::int64_t, double>> finalized;
    auto in = inputs(false, {});
    in.isLive = true;
    in.targetSegmentDurationSeconds = 1;
    in.onLiveSegmentFinalized = [&](std::int64_t index, double duration, double, bool) {
        finalized.emplace_back(index, duration);
    };
    EXPECT_EQ(run(in), Kind::eof);
    // The keyframes decode at 0, 1000 and so on up to 17000, and each of the 18 opens a segment.
    // One missed cut would merge two segments, which makes the count 17 and one duration 2 s.
    ASSERT_EQ(finalized.size(), 18u);
    for (std::size_t i = 0; i < finalized.size(); ++i) {
        EXPECT_EQ(finalized[i].first, static_cast<std::int64_t>(i));
        EXPECT_NEAR(finalized[i].second, 1.0, 1e-6) << "seg-" << i;
    }
}

TEST_F(PumpRulesTest, ALiveJoinWithoutAKeyframeGivesUpAfterFifteenSeconds) {
    std::vector<ScriptedPacket> packets;
    // More packets than the 17 dropped ones, so the timeout ends the run before the script is used
    // up.
    for (int i = 0; i < 40; ++i) packets.push_back(video(i * 40, i * 40, false));
    demuxer->setPackets(packets);
    // Each read costs one second of the manual clock, so the gate's timeout passes without real
    // waiting.
    demuxer->setBeforeRead([&](std::size_t) { clock.advance(std::chrono::seconds(1)); });
    auto in = inputs(false, {});
    in.isLive = true;
    EXPECT_EQ(run(in), Kind::keyframeStarvation);
    EXPECT_TRUE(
        logs.contains("[HLSSegmentProducer] live keyframe gate timed out after 15s (dropped=17); exiting pump "
                      "for reopen"));
}

// ---- the no-cut stall watch of live runs ----------------------------------------------------------

class StallWatchTest : public PumpRulesTest {
protected:
    // Atomic because a test changes it while the run is going on and the provider reads it.
    std::atomic<bool> runway{false};

    // A live run of `packets` (1 s cut target) over a source that then falls silent.
    void startStalledLiveRun(std::vector<ScriptedPacket> packets, bool live = true) {
        demuxer->setPackets(std::move(packets));
        // After the last packet the read blocks instead of reporting the end, so the run can only
        // end through the watch, a stop or a cancelled read.
        demuxer->setStallAtEnd(true);
        auto in = inputs(false, live ? std::vector<HLSVideoEngine::Segment>{} : planOf({0}, 100000));
        in.isLive = live;
        in.targetSegmentDurationSeconds = 1;
        in.outageRunwayProvider = [this] { return runway.load(); };
        producer = HLSSegmentProducer::make(std::move(in));
        producer->start();
        // The clock may be moved only once the pump sits in the blocked read; earlier, the script
        // would still be coming in and count as fresh delivery. A failed ASSERT leaves this helper
        // only, not the calling test.
        ASSERT_TRUE(eventually([&] { return demuxer->stalled(); }));
    }
    bool finishedWith(Kind kind) {
        // The exit reason is looked at only after the pump has finished, so the optional is not
        // read too early.
        return eventually([&] { return producer->didFinish(); }) && producer->exitReason()->kind == kind;
    }
};

TEST_F(StallWatchTest, ASourceFallingSilentAfterACutEndsTheLiveRunWithASegmentStall) {
    startStalledLiveRun(videoRun(0, 3000));
    // Keyframes at 0, 1000 and 2000 with a target of 1 s give two cuts, so the watch measures from
    // the last finalized segment and not from the join.
    ASSERT_TRUE(logs.contains("[HLSSegmentProducer] live seg-1 finalized: start=1.000s dur=1.000s"));
    clock.advance(std::chrono::seconds(35));
    // At exactly 35 s the run must still be alive. The clock stands still meanwhile, so the pump
    // gets 200 ms of real time in which a premature exit would show.
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return !producer->didFinish(); }, std::chrono::milliseconds(200)));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(finishedWith(Kind::segmentStall));
    EXPECT_EQ(logs.count("[HLSSegmentProducer] no-cut stall: no segment finalized for 36s (packetsRead=75, "), 1);
    EXPECT_EQ(logs.count("pkt/s, source starvation); window video="), 1);
    EXPECT_EQ(logs.count("; aborting the source read and exiting for host retune"), 1);
    EXPECT_EQ(logs.count("[HLSSegmentProducer] pump finished: reason=segmentStall packetsRead=75 "), 1);
    // The open segment was finalised on the way out: nothing the source gave is lost.
    EXPECT_TRUE(logs.contains("[HLSSegmentProducer] live seg-2 finalized: start=2.000s dur=1.000s"));
}

TEST_F(StallWatchTest, AJoinThatNeverCutsEndsAfterThirtyFiveSeconds) {
    // No packet at all: the read blocks from the start, and the message is the one for a join that
    // never cut.
    startStalledLiveRun({});
    clock.advance(std::chrono::seconds(36));
    ASSERT_TRUE(finishedWith(Kind::segmentStall));
    EXPECT_TRUE(logs.contains(
        "[HLSSegmentProducer] #446 the join never cut anything: nothing produced in 36s (packetsRead=0, "
        "sinceFinalize=0, rate=0.0pkt/s, the video gate never opened, so nothing was ever cut to serve); window "
        "video=0 key=0 audio=0 foreign=0; aborting the source read and exiting for host retune"));
}

TEST_F(StallWatchTest, AnOutageWithRunwayIsHeldUntilTheRunwayIsGone) {
    runway = true;
    startStalledLiveRun(videoRun(0, 3000));
    clock.advance(std::chrono::seconds(36));
    // The hold must be in the log before the runway is taken away; otherwise the first verdict
    // could already see it gone and end the run.
    ASSERT_TRUE(
        eventually([&] { return logs.count("[HLSSegmentProducer] #446 outage hold 1/6: nothing cut for 36s") == 1; }));
    EXPECT_EQ(logs.count("the closed window is still feeding the consumer; keeping the source read so the source "
                         "coming back can still be seen"),
              1);
    EXPECT_FALSE(producer->didFinish());
    runway = false;
    clock.advance(std::chrono::seconds(36));
    ASSERT_TRUE(finishedWith(Kind::segmentStall));
    // The window counts are 0 because nothing arrived after the hold, and holdsExhausted=1 tells
    // of the one hold that was granted.
    EXPECT_EQ(logs.count("source starvation); window video=0 key=0 audio=0 foreign=0 holdsExhausted=1; aborting"), 1);
}

TEST_F(StallWatchTest, AStopAtTheTimeOfTheExitIsReportedAsTheStop) {
    startStalledLiveRun({});
    // The request comes while the read is blocked. The watch still reaches its verdict and logs
    // it, but the stop came first and wins as the exit reason.
    producer->requestStop();
    clock.advance(std::chrono::seconds(36));
    ASSERT_TRUE(finishedWith(Kind::stopRequested));
    EXPECT_EQ(logs.count("#446 the join never cut anything"), 1);
}

TEST_F(StallWatchTest, AVODRunHasNoWatch) {
    startStalledLiveRun(videoRun(0, 3000), false);
    clock.advance(std::chrono::seconds(120));
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return !producer->didFinish(); }, std::chrono::milliseconds(200)));
    EXPECT_EQ(logs.count("no-cut stall"), 0);
    // Nothing else would end this run, since the pump is still in the blocked read; the cancel
    // makes that read fail, hence readError.
    demuxer->cancel();
    ASSERT_TRUE(finishedWith(Kind::readError));
}

TEST_F(StallWatchTest, PacketsThatKeepComingWithoutACutAreHeldSixTimesThenEndAsAWedge) {
    // A cut at 1 s, then 120 s of video without a keyframe at 50 packets a second of clock time.
    std::vector<ScriptedPacket> packets;
    // 121000 / 20 = 6050 packets. Only 0 and 1000 are keyframes, so after the first cut no further
    // one is possible however much video arrives.
    for (std::int64_t t = 0; t < 121000; t += 20) packets.push_back(video(t, t, t == 0 || t == 1000));
    // The reads move the clock; each waits for the verdicts that came due, so a busy machine cannot
    // let the pump run ahead of its watch.
    demuxer->setBeforeRead([&](std::size_t) {
        // 20 ms of clock for 20 ms of video makes the source deliver at normal speed, so the watch
        // sees a steady flow and not an outage.
        clock.advance(std::chrono::milliseconds(20));
        producer->drainNoCutWatchdogQueueForTesting();
    });
    demuxer->setPackets(std::move(packets));
    // If the script did run out, the read would block and not report the end, so an eof can't be
    // mistaken for the expected exit.
    demuxer->setStallAtEnd(true);
    auto in = inputs(false, {});
    in.isLive = true;
    in.targetSegmentDurationSeconds = 1;
    producer = HLSSegmentProducer::make(std::move(in));
    // The read callback uses `producer`, so the member has to be assigned before the pump starts
    // to read.
    producer->start();
    ASSERT_TRUE(finishedWith(Kind::segmentStall));
    // Six holds are granted while packets keep coming; the verdict after them ends the run and
    // names the cutter, not the source, as the cause.
    EXPECT_EQ(logs.count("[HLSSegmentProducer] slow live delivery hold "), 6);
    EXPECT_EQ(logs.count("[HLSSegmentProducer] slow live delivery hold 6/6: video PTS +"), 1);
    EXPECT_EQ(logs.count("pkt/s); not a wedge, re-arming watchdog instead of retuning"), 6);
    EXPECT_EQ(logs.count("pkt/s, cutter wedge); window video="), 1);
    EXPECT_EQ(logs.count(" holdsExhausted=6; aborting the source read and exiting for host retune"), 1);
    EXPECT_LT(demuxer->position(), 6050u);  // ended by the exit's cancel, well before the script ran out
}

}  // namespace
}  // namespace halvex
