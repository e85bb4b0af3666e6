// Reading packets and moving around the source: seeks land on the keyframe at or before the target
// (files with a known GOP, over the file system and a loopback origin), timestamp seeks land at or
// after, the byte estimate, the keyframe index, stream discards, probe limits, repositioning, a
// cancel from another thread, and the folding of a Blu-ray title's clips onto one axis.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/ffmpeg/PacketCensus.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "HalvexEngine/model/ProbeControl.h"
#include "Platform/Concurrency/SystemClock.h"
#include "tests/HalvexEngine/decode/DemuxerTestSupport.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/disc/DiscFixtures.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/media/MediaFixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

using namespace std::chrono_literals;
using testing::firstPacketOf;
using testing::serveFile;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::MediaFixtures;

platform::URL fileURL(const std::filesystem::path& path) { return platform::URL::fileURL(path); }

// 20 s of H.264 with a keyframe every second, in MPEG-TS: long enough for a byte estimate.
std::filesystem::path longTransportStream() {
    // At 25 frames a second, 20 s gives 500 frames. The maximum and minimum keyframe distances are
    // both 25 and scene-cut detection is off, so keyframes fall on frames 0, 25, 50 and so on,
    // whatever the picture shows.
    return MediaFixtures::make("gop25-20s.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "20",
                                                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                                                "25", "-keyint_min", "25", "-sc_threshold", "0"});
}

// Pairs a trace label with a way of opening, because the sources use different open() overloads:
// some take a URL, one takes a reader.
struct OpenedSource {
    const char* name;
    std::function<void(Demuxer&)> open;
};

TEST(DemuxerReading, EverySeekLandsOnTheKeyframeAtOrBeforeTheTarget) {
    // Declared before the demuxers, so the origin is still serving when each of them is destroyed.
    LoopbackHTTPServer server;
    const std::string moovAtEnd = serveFile(server, "/end.mp4", MediaFixtures::mp4MoovAtEnd());
    const std::vector<OpenedSource> sources{
        {"mp4 file", [](Demuxer& d) { d.open(fileURL(MediaFixtures::mp4MoovAtStart()), {}, DemuxerOpenProfile{}); }},
        {"mp4 moov at end over http",
         [&](Demuxer& d) { d.open(*platform::URL::parse(moovAtEnd), {}, DemuxerOpenProfile{}); }},
        {"matroska reader",
         [](Demuxer& d) {
             d.open(FileIOReader::open(MediaFixtures::matroskaMultiTrack()), std::nullopt, DemuxerOpenProfile{});
         }},
    };
    // The order is deliberately not ascending: going from 1.7 to 0.2 makes the same demuxer seek
    // backwards as well as forwards.
    const std::vector<double> targets{0.0, 0.5, 1.0, 1.7, 0.2, 1.99};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        Demuxer demuxer;
        source.open(demuxer);
        const int video = demuxer.bestVideoStreamIndex();
        ASSERT_GE(video, 0);
        // Keyframes sit at the first picture's time and every second after it.
        ASSERT_TRUE(demuxer.seek(0.0));
        // The first picture need not be at 0 s, so its time is measured and the expected keyframes
        // are counted from it.
        const double origin = firstPacketOf(demuxer, video).value().seconds;
        for (double target : targets) {
            for (int variant = 0; variant < 2; ++variant) {
                SCOPED_TRACE("target " + std::to_string(target) + (variant ? " by stream" : " by container"));
                // Both overloads must land on the same keyframe: one is given the video stream,
                // the other leaves the stream open.
                const bool landed = variant ? demuxer.seek(video, target, 8.0) : demuxer.seek(target);
                ASSERT_TRUE(landed);
                const auto first = firstPacketOf(demuxer, video);
                ASSERT_TRUE(first);
                EXPECT_TRUE(first->keyframe);
                // Rounds down to a whole second after origin. With origin 0, target 1.7 gives
                // floor(1.7) = 1 and target 0.5 gives 0. The 1e-6 stops a rounding error just
                // under a whole second from costing a full second, and max() maps a target before
                // the first picture to origin itself.
                const double expected = origin + std::floor(std::max(target - origin, 0.0) + 1e-6);
                EXPECT_NEAR(first->seconds, expected, 0.002);
                // The second condition covers a target earlier than the first picture, where no
                // keyframe lies at or before it and the first one has to do.
                EXPECT_TRUE(first->seconds <= target + 1e-6 || first->seconds == origin);
            }
        }
    }
}

TEST(DemuxerReading, ATimestampSeekLandsAtOrAfterTheTimestampAndTheIndexListsTheKeyframes) {
    Demuxer demuxer;
    demuxer.open(fileURL(MediaFixtures::mp4MoovAtStart()), {}, DemuxerOpenProfile{});
    const int video = demuxer.bestVideoStreamIndex();
    const AVRational tb = demuxer.stream(video)->time_base;
    // Converts seconds to stream ticks, dropping the fraction. In a 1/12800 time base, 0.4 s is
    // 0.4 * 12800 / 1 = 5120 ticks.
    const auto ticks = [&](double seconds) { return static_cast<std::int64_t>(seconds * tb.den / tb.num); };
    for (double target : {0.4, 1.0, 2.5}) {
        ASSERT_TRUE(demuxer.seek(video, ticks(target)));
        const auto first = firstPacketOf(demuxer, video);
        ASSERT_TRUE(first);
        EXPECT_GE(first->seconds, target - 1e-6);
        // Keyframes are a second apart, so the target is rounded up: 0.4 gives 1, 2.5 gives 3, and
        // 1.0 stays at 1. Subtracting 1e-6 keeps a value just above a whole second from being
        // pushed to the next keyframe.
        EXPECT_NEAR(first->seconds, std::ceil(target - 1e-6), 0.02);
    }
    // The explicit std::int64_t keeps the argument a tick count, not seconds. A stream index that
    // does not exist answers false here, and an empty list from keyframeTimes() below, without
    // throwing.
    EXPECT_FALSE(demuxer.seek(99, std::int64_t{0}));
    const auto keyframes = demuxer.keyframeTimes(video);
    ASSERT_EQ(keyframes.size(), 4u);
    for (std::size_t i = 0; i < keyframes.size(); ++i) {
        // Entry i is expected at second i, so the four entries stand for 0, 1, 2 and 3 s once
        // ticks are converted with the time base.
        EXPECT_NEAR(static_cast<double>(keyframes[i]) * av_q2d(tb), static_cast<double>(i), 0.02);
    }
    EXPECT_TRUE(demuxer.keyframeTimes(42).empty());
}

TEST(DemuxerReading, DiscardedStreamsStayOutAndTheKeyframeOnlyStreamKeepsItsKeyframes) {
    Demuxer demuxer;
    demuxer.open(fileURL(MediaFixtures::matroskaMultiTrack()), {}, DemuxerOpenProfile{});
    // Stream 2 is delivered in full; stream 0, the second argument, is reduced to its keyframes.
    demuxer.setEnabledStreams({2}, 0);
    std::map<int, int> counts;
    int videoNonKey = 0;
    while (PacketHandle packet = demuxer.readRepairedPacket()) {
        ++counts[packet->stream_index];
        if (packet->stream_index == 0 && !(packet->flags & AV_PKT_FLAG_KEY)) ++videoNonKey;
    }
    // The size has to be checked before the lookups below, since operator[] on a map inserts a
    // missing key and would hide an absent stream.
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], 2);  // 2 s at one keyframe a second
    EXPECT_GT(counts[2], 10);
    EXPECT_EQ(videoNonKey, 0);
}

TEST(DemuxerReading, TheEndOfInputIsNotAnErrorAndLeavesNoPacketAllocated) {
    // The census is compared with its own earlier value, not with zero, so packets alive elsewhere
    // in the process do not matter. The inner block destroys the demuxer before the second count.
    const auto before = PacketCensus::counts().live();
    {
        Demuxer demuxer;
        demuxer.open(fileURL(MediaFixtures::audioOnly()), {}, DemuxerOpenProfile{});
        int packets = 0;
        while (PacketHandle packet = demuxer.readPacket()) ++packets;
        EXPECT_GT(packets, 0);
        // Reading again after the end gives an empty handle once more, and so does reading after
        // close() below.
        EXPECT_EQ(demuxer.readPacket(), nullptr);
        demuxer.close();
        demuxer.close();
        EXPECT_EQ(demuxer.readPacket(), nullptr);
        EXPECT_FALSE(demuxer.seek(1.0));
    }
    EXPECT_EQ(PacketCensus::counts().live(), before);
}

TEST(DemuxerReading, AProbeControlLetsItsPacketBudgetThroughThenFails) {
    // The 10 is the packet budget. The 1 << 30 limits are far too large to trip first on this
    // short file, so the error must name the packet limit.
    auto control = ProbeControl::make(ProbeLimits{1 << 30, 10, 1 << 30, 60}, nullptr, platform::systemClock());
    Demuxer demuxer;
    // The control is set before open(), yet ten full reads must still succeed afterwards, so
    // whatever open() reads itself may not use up the budget.
    demuxer.setProbeControl(control);
    demuxer.open(fileURL(MediaFixtures::mp4MoovAtStart()), {}, DemuxerOpenProfile::subtitles());
    for (int i = 0; i < 10; ++i) ASSERT_NE(demuxer.readPacket(), nullptr) << i;
    try {
        // The eleventh read throws instead of returning an empty handle, which would look like the
        // end of input.
        demuxer.readPacket();
        ADD_FAILURE() << "read past the budget";
    } catch (const ProbeError& error) {
        EXPECT_EQ(error.code(), ProbeError::Code::packetLimit);
    }
    EXPECT_FALSE(demuxer.seek(0, 1.0, 1.0));  // a failed control fails seeks
    control->finish();
}

TEST(DemuxerReading, TheByteEstimateLandsAtOrBeforeTheTargetOrRefuses) {
    halvex::testing::ReaderLog log;  // the byte source's threads may still log after the test
    LoopbackHTTPServer server;
    const auto path = longTransportStream();
    const std::string url = serveFile(server, "/long.ts", path);
    Demuxer demuxer;
    demuxer.open(*platform::URL::parse(url), {}, DemuxerOpenProfile{});
    const int video = demuxer.bestVideoStreamIndex();
    const double origin = demuxer.videoStartSeconds();
    for (double target : {15.0, 6.0}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(demuxer.seekByByteEstimate(target, 20.0, 8.0));
        const auto first = firstPacketOf(demuxer, video);
        ASSERT_TRUE(first);
        // Packet times are on the stream's own axis while the target counts from the start of the
        // video, so origin is subtracted first. The 0.5 s of slack means target 15.0 accepts
        // anything up to 15.5.
        EXPECT_LE(first->seconds - origin, target + 0.5);
        EXPECT_FALSE(demuxer.avioProvider()->readDeadlineFired());
    }
    // At least one line is expected for each of the two seeks that landed; the refusals come after
    // this check.
    EXPECT_GE(log.count("[Demuxer] byte-estimate "), 2u);
    // Refused without touching the position: no duration, no target, a source of unknown size.
    EXPECT_FALSE(demuxer.seekByByteEstimate(5.0, 0.0, 8.0));
    // NAN needs its own case because every ordered comparison with it is false, so a check such as
    // target < 0 would let it pass.
    EXPECT_FALSE(demuxer.seekByByteEstimate(NAN, 20.0, 8.0));
    EXPECT_FALSE(demuxer.seekByByteEstimate(-1.0, 20.0, 8.0));
    Demuxer direct;
    // The same file with a usable target and duration, but opened by file URL instead of over
    // HTTP, so the refusal comes from the kind of source and not from the arguments.
    direct.open(fileURL(path), {}, DemuxerOpenProfile{});
    EXPECT_FALSE(direct.seekByByteEstimate(5.0, 20.0, 8.0));
}

TEST(DemuxerReading, RepositioningAnswersSupersededLandedOrStalled) {
    Demuxer demuxer;
    demuxer.open(fileURL(MediaFixtures::mp4MoovAtStart()), {}, DemuxerOpenProfile{});
    // The callback tells whether a newer request has replaced this one: true gives superseded,
    // while false, or no callback at all, lets the reposition go ahead and land.
    EXPECT_EQ(demuxer.reposition(-1, 2.0, 1.0, [] { return true; }), Demuxer::RepositionOutcome::superseded);
    EXPECT_EQ(demuxer.reposition(-1, 2.0, 1.0, [] { return false; }), Demuxer::RepositionOutcome::landed);
    EXPECT_EQ(demuxer.reposition(-1, 2.0, 1.0), Demuxer::RepositionOutcome::landed);
    demuxer.close();
    // A closed demuxer has nothing to move, and the answer is an outcome rather than an exception.
    EXPECT_EQ(demuxer.reposition(-1, 2.0, 1.0), Demuxer::RepositionOutcome::stalled);
}

TEST(DemuxerReading, CancelFromAnotherThreadEndsAReadThatWaitsForTheOrigin) {
    LoopbackHTTPServer server;
    const auto path = longTransportStream();
    const auto content = varnu::testing::LoopbackContent::file(path.string());
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    // The route owns what it reads: the server, declared before them, outlives these locals.
    server.route("/stalls.ts", [content, gate](const varnu::testing::LoopbackRequest& request) {
        varnu::testing::LoopbackRangeOptions options;
        // Enough of the body must arrive before the stall for open() to finish and the reader
        // thread to get going.
        options.stallAfterBodyBytes = 1200000;
        options.stallGate = gate;
        // Far longer than the 5 s allowed after cancel, so the stall running out cannot be
        // mistaken for the cancel taking effect.
        options.stallLimit = 30s;
        return varnu::testing::LoopbackResponse::rangedContent(request, content, options);
    });
    Demuxer demuxer;
    demuxer.open(*platform::URL::parse(server.url("/stalls.ts")), {}, DemuxerOpenProfile::subtitles());
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        // An exception leaving a thread function calls std::terminate, so everything is caught
        // here. A throw and a normal end both set ended, since what matters is that the read
        // returns.
        try {
            while (demuxer.readRepairedPacket()) {
            }
        } catch (...) {
        }
        ended = true;
    });
    // The reader drains what arrived and then waits on the stalled origin.
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return !ended.load(); }, 300ms));
    // The gate is still closed at this point, so the origin cannot be what releases the read.
    demuxer.cancel();
    EXPECT_TRUE(varnu::testing::eventually([&] { return ended.load(); }, 5s));
    // The gate opens only after the check, to release the server's side. The thread is then joined
    // before close(), because it uses the demuxer until it ends.
    gate->open();
    reader.join();
    demuxer.close();
    server.stop();
}

TEST(DemuxerReading, AnOriginThatHangsUpMidBodyEndsTheReadingWithoutAHang) {
    LoopbackHTTPServer server;
    const auto content = varnu::testing::LoopbackContent::file(longTransportStream().string());
    server.route("/cut.ts", [content](const varnu::testing::LoopbackRequest& request) {
        varnu::testing::LoopbackRangeOptions options;
        options.hangUpAfterBodyBytes = 400000;  // every connection, wherever it starts
        return varnu::testing::LoopbackResponse::rangedContent(request, content, options);
    });
    Demuxer demuxer;
    demuxer.open(*platform::URL::parse(server.url("/cut.ts")), {}, DemuxerOpenProfile::subtitles());
    int packets = 0;
    bool ended = false;
    try {
        while (demuxer.readRepairedPacket()) ++packets;
        ended = true;
    } catch (const platform::Error&) {
        ended = true;  // a typed read failure is as good as the end
    }
    EXPECT_TRUE(ended);
    // The 400000 bytes sent before the hang-up must still yield packets, so failing at the first
    // read would not pass.
    EXPECT_GT(packets, 0);
    demuxer.close();
    server.stop();
}

TEST(DemuxerReading, ABluRayTitlesClipsAreFoldedOntoOneTimeline) {
    varnu::testing::EngineLogCapture log;
    Demuxer demuxer;
    demuxer.open(fileURL(varnu::testing::bluRayImage()), {}, DemuxerOpenProfile{});
    ASSERT_EQ(demuxer.clipTimeline().size(), 2u);
    const std::int64_t clip1Start = demuxer.clipTimeline()[1].concatByteStart;
    std::optional<double> firstFoldedInClip1;
    int packets = 0;
    while (PacketHandle packet = demuxer.readPacket()) {
        ++packets;
        // Finds the first packet that lies in the second clip and has a decode time. A packet with
        // unknown position has pos -1, which is below clip1Start, so it is passed over too. Later
        // packets are still read and counted, but no longer looked at.
        if (firstFoldedInClip1 || packet->pos < clip1Start || packet->dts == AV_NOPTS_VALUE) continue;
        firstFoldedInClip1 = av_q2d(demuxer.stream(packet->stream_index)->time_base) * packet->dts;
    }
    ASSERT_GT(packets, 2);
    // The second clip's first packet lands where the playlist puts the clip on the title timeline,
    // measured from the first clip's first timestamp, whatever its own timestamps say.
    ASSERT_TRUE(firstFoldedInClip1);
    // For example, with a base of 10 s and 1 s of title before the second clip, its first packet
    // must be at 11 s, within a millisecond.
    EXPECT_NEAR(*firstFoldedInClip1, demuxer.clipBase0Sec() + demuxer.clipTimeline()[1].cumulativeBeforeSec, 1e-3);
    // Read in order, the second clip gets a shift that is stored, and a finite value shows it. NaN
    // stands for no stored shift, which is what the check after the seek looks for.
    EXPECT_TRUE(std::isfinite(demuxer.clipResolvedShiftSec()[1]));
    EXPECT_EQ(log.count("[Demuxer] HV#105 clip -> idx=1 "), 1);
    EXPECT_EQ(log.count(" obs=true "), 1);

    // After a seek the clip is entered out of order: the predicted shift applies and is not stored.
    demuxer.configureDiscTitles(demuxer.discTitles(), 0, demuxer.clipTimeline());
    ASSERT_TRUE(demuxer.seekToByte(demuxer.clipTimeline()[1].concatByteStart));
    PacketHandle packet = demuxer.readPacket();
    ASSERT_NE(packet, nullptr);
    // The first pass left a finite shift for this clip, so NaN shows both that the old value was
    // dropped and that reading after the seek did not store a new one.
    EXPECT_TRUE(std::isnan(demuxer.clipResolvedShiftSec()[1]));
}

}  // namespace
}  // namespace halvex
