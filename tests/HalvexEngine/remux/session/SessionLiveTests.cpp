// Live remux sessions on a loopback origin that serves an ffmpeg-made MPEG-TS as an endless body of
// unknown length, released in steps the test controls: the session serves a live media playlist (no
// ENDLIST, a window sliding over a rising media sequence, a TARGETDURATION sealed and kept) whose
// segments decode; a source that falls silent ends the playlist on the session's clock (a
// ManualClock) while the listed segments stay fetchable; a blocking playlist reload is answered once
// its segment is cut; a source that drops mid-stream is opened again and the list goes on after a
// discontinuity; a stretch of noise in the source does not end the playlist; a separate audio source
// is carried beside the live video. (The stall watch's rule has a suite of its own,
// SessionLiveStallWatchTests.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>

#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "HalvexEngine/model/AudioDelivery.h"
#include "HalvexEngine/model/TrackInfo.h"
#include "HalvexEngine/remux/produce/RemuxSourceOpening.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/remux/session/HLSVideoEngineError.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/HalvexEngine/remux/produce/support/ForwardingDemuxer.h"
#include "tests/HalvexEngine/remux/session/LiveSessionFixture.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex::session_live {
namespace {

TEST(SessionLive, ALiveSourceIsServedAsASlidingLivePlaylistAndEndsWhenItFallsSilent) {
    testing::LogCapture capture;
    const auto stream = readTextFile(liveTransportStream());
    LiveOrigin origin(stream);
    origin.release(0.35);
    platform::ManualClock clock;
    LiveSession live(origin.url(), &clock);
    live.start();
    EXPECT_TRUE(live.session->segmentPlan().empty());

    // The first playlist is held until a start cushion exists; it is a live one.
    const auto first = get(live.base + "media.m3u8");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->find("#EXT-X-ENDLIST"), std::string::npos) << *first;
    EXPECT_EQ(first->find("#EXT-X-PLAYLIST-TYPE"), std::string::npos) << *first;
    EXPECT_NE(first->find("#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,HOLD-BACK=6.000"), std::string::npos) << *first;
    EXPECT_EQ(tagValue(*first, "#EXT-X-TARGETDURATION"), 2);
    const auto opening = listedSegments(*first);
    ASSERT_GE(opening.size(), 6u);
    EXPECT_LE(opening.size(), 8u);
    EXPECT_EQ(tagValue(*first, "#EXT-X-MEDIA-SEQUENCE"), opening.front());

    // More of the stream: the window slides over a rising media sequence, its target kept.
    origin.release(0.9);
    ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() >= 20; }, 30s));
    const auto later = get(live.base + "media.m3u8");
    ASSERT_TRUE(later);
    const auto listed = listedSegments(*later);
    ASSERT_EQ(listed.size(), 8u) << *later;
    EXPECT_EQ(tagValue(*later, "#EXT-X-MEDIA-SEQUENCE"), listed.front());
    EXPECT_GE(listed.front(), 12);
    EXPECT_EQ(tagValue(*later, "#EXT-X-TARGETDURATION"), 2);
    EXPECT_EQ(later->find("#EXT-X-ENDLIST"), std::string::npos);
    // What slid out is gone; the window decodes.
    EXPECT_FALSE(get(live.base + "seg0.mp4"));
    EXPECT_GE(decodeListed(live.base, listed, live.scratch.path() / "window.mp4"), 25 * 7);

    // The source falls silent with the player a few segments behind the edge: once the silence
    // passes the give-up time on the session's clock (32 s for a target of 2 s) the player's next
    // poll finds the window served as finished.
    const auto edge = listed.back();
    ASSERT_TRUE(get(live.base + "seg" + std::to_string(edge - 3) + ".mp4"));
    ASSERT_TRUE(eventually([&] { return origin.sent() + 188 >= static_cast<std::size_t>(0.9 * stream.size()); }));
    // Sent is not yet taken in: the silence counts from the session's last arrival on its clock, so
    // the clock moves only once the session has fetched every byte sent and cut the segments they
    // close (seg0 to seg25 of the film's 90%).
    ASSERT_TRUE(
        eventually([&] { return live.session->sourceBytesFetched() >= static_cast<std::int64_t>(origin.sent()); }));
    ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() >= 26; }));
    const auto settled = live.session->liveSegmentCount();
    clock.advance(33s);
    const auto ended = get(live.base + "media.m3u8");
    ASSERT_TRUE(ended);
    EXPECT_NE(ended->find("#EXT-X-ENDLIST"), std::string::npos) << *ended;
    EXPECT_EQ(ended->find("#EXT-X-SERVER-CONTROL"), std::string::npos) << *ended;
    EXPECT_EQ(live.session->liveSegmentCount(), settled);
    // The producer's stall watch holds the silent source while the finished window still feeds the
    // player, and the player keeps what it has: the listed segments are still served.
    clock.advance(7s);
    ASSERT_TRUE(eventually([&] { return loggedLine(capture, "[HLSSegmentProducer] #446 outage hold 1/6"); }));
    for (auto index : listedSegments(*ended)) {
        if (index > edge - 3) {
            EXPECT_TRUE(get(live.base + "seg" + std::to_string(index) + ".mp4")) << index;
        }
    }
    EXPECT_EQ(live.session->liveSegmentCount(), settled);
    EXPECT_EQ(live.retunes, 0);
}

// The source as a player's network sees it when its connection drops for good: from the moment the
// test pulls the plug every read fails as a reset connection would, and the byte source under it is
// closed (it asks the origin for nothing more).
class DroppingDemuxer final : public varnu::testing::ForwardingDemuxer {
public:
    using ForwardingDemuxer::ForwardingDemuxer;
    PacketHandle nextRepairedPacket() override {
        if (!dropped_) {
            try {
                return inner_->nextRepairedPacket();
            } catch (...) {
                if (!dropped_) throw;  // a read the drop cut short fails like the rest below
            }
        }
        throw PacketSourceError(PacketSourceError::Kind::readFailed, -104, "connection reset by peer");
    }
    // Pulls the plug: a read waiting for bytes is cut short, and the byte source asks for nothing more.
    void drop() {
        dropped_ = true;
        inner_->cancel();
    }

private:
    std::atomic<bool> dropped_{false};
};

TEST(SessionLive, ASourceThatDropsMidStreamIsOpenedAgainAndTheListGoesOn) {
    testing::LogCapture capture;
    const auto logged = [&](const std::string& text) { return loggedLine(capture, text); };
    LiveOrigin origin(readTextFile(liveTransportStream()));
    origin.release(0.5);
    PacketSourceOpenRequest request;
    request.url = origin.url();
    request.isLive = true;
    auto demuxer = std::make_shared<DroppingDemuxer>(RemuxSourceOpening::open(request));
    std::vector<std::pair<double, double>> rebases;
    std::mutex rebaseLock;
    LiveSession live(origin.url(), nullptr, [&](HLSVideoEngine::Configuration& config) {
        config.preopenedDemuxer = demuxer;
        // A window as long as the stream: the pump cuts what is released as fast as it can, and the
        // first segment after the drop, with its discontinuity, must still be listed when looked at.
        config.dvrWindowSeconds = 40;
        config.onPlaylistShiftRebased = [&](double shift, double item) {
            std::lock_guard guard(rebaseLock);
            rebases.emplace_back(shift, item);
        };
    });
    live.start();
    ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() >= 5; }, 30s));

    const auto connectionsBeforeDrop = origin.connections();
    demuxer->drop();
    ASSERT_TRUE(eventually(
        [&] { return logged("[HLSVideoEngine] live pump exited (reason=readError(-104)); starting reopen"); }));
    const auto dropAt = live.session->liveSegmentCount();
    // The rest of the stream goes to the reopened connection: released before that connection is in,
    // the dropped one (still open) would take it all, as a live origin sends each byte once.
    ASSERT_TRUE(eventually([&] { return origin.connections() > connectionsBeforeDrop; }, 30s));
    origin.release(0.95);
    const auto dump = [&] {
        std::string all;
        for (const auto& line : capture.handled()) {
            if (line.find("GET /") == std::string::npos && line.find("finalized") == std::string::npos)
                all += line + "\n";
        }
        return all;
    };
    ASSERT_TRUE(
        eventually([&] { return logged("[HLSVideoEngine] live reopen succeeded on attempt 1: continuing at seg"); },
                   30s))
        << dump();
    ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() >= dropAt + 4; }, 30s));

    // The list goes on at the next index after a discontinuity; the new run is placed at the end of
    // the last listed segment and its segments decode.
    const auto playlist = get(live.base + "media.m3u8");
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->find("#EXT-X-ENDLIST"), std::string::npos);
    std::int64_t resumed = -1;
    for (std::int64_t i = 1; i <= dropAt; ++i) {
        if (logged("continuing at seg" + std::to_string(i) + " (outputEnd=")) resumed = i;
    }
    ASSERT_GE(resumed, 1);
    const auto marker = playlist->find("#EXT-X-DISCONTINUITY\n#EXTINF");
    const auto after = playlist->find("seg" + std::to_string(resumed) + ".mp4");
    ASSERT_NE(marker, std::string::npos) << *playlist;
    ASSERT_NE(after, std::string::npos) << *playlist;
    EXPECT_LT(marker, after);
    EXPECT_LT(after - marker, 40u);  // the marker opens that very segment
    {
        std::lock_guard guard(rebaseLock);
        ASSERT_FALSE(rebases.empty());
        EXPECT_GT(rebases.back().second, 0);
    }
    EXPECT_GT(decodeListed(live.base, {resumed, resumed + 1, resumed + 2}, live.scratch.path() / "after.mp4"), 0);
    EXPECT_EQ(live.retunes, 0);
}

TEST(SessionLive, ABlockingReloadIsAnsweredOnceItsSegmentIsCut) {
    const auto stream = readTextFile(liveTransportStream());
    LiveOrigin origin(stream);
    origin.release(0.35);
    platform::ManualClock clock;
    LiveSession live(origin.url(), &clock);
    live.start();
    ASSERT_TRUE(get(live.base + "media.m3u8"));
    // Everything released has been cut: the list stands still.
    ASSERT_TRUE(eventually([&] { return origin.sent() + 188 >= static_cast<std::size_t>(0.35 * stream.size()); }));
    std::int64_t count = 0;
    ASSERT_TRUE(eventually([&] {
        count = live.session->liveSegmentCount();
        return varnu::testing::stillTrueAfter([&] { return live.session->liveSegmentCount() == count; }, 300ms);
    }));
    const auto wanted = count + 1;
    auto held = std::async(std::launch::async,
                           [&] { return get(live.base + "media.m3u8?_HLS_msn=" + std::to_string(wanted)); });
    EXPECT_EQ(held.wait_for(300ms), std::future_status::timeout);
    origin.release(0.6);
    const auto answered = held.get();
    ASSERT_TRUE(answered);
    EXPECT_NE(answered->find("seg" + std::to_string(wanted) + ".mp4"), std::string::npos) << *answered;
    EXPECT_NE(answered->find("CAN-BLOCK-RELOAD=YES"), std::string::npos) << *answered;
}

TEST(SessionLive, ASeparateAudioSourceIsCarriedBesideTheLiveVideo) {
    // The same 30 s as two transport streams: the video alone, and its audio alone.
    const std::vector<std::string> inputs{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=30",
                                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=30"};
    auto videoArguments = inputs;
    for (const std::string argument :
         {"-map", "0:v", "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-sc_threshold", "0", "-f", "mpegts"}) {
        videoArguments.push_back(argument);
    }
    auto audioArguments = inputs;
    for (const std::string argument : {"-map", "1:a", "-c:a", "aac", "-b:a", "64k", "-f", "mpegts"}) {
        audioArguments.push_back(argument);
    }
    const auto video = varnu::testing::MediaFixtures::make("session-live-video-30s.ts", videoArguments);
    const auto audio = varnu::testing::MediaFixtures::make("session-live-audio-30s.ts", audioArguments);
    testing::LogCapture capture;
    LiveOrigin origin(readTextFile(video));
    origin.release(0.6);
    LiveSession live(origin.url(), nullptr, [&](HLSVideoEngine::Configuration& config) {
        config.companionAudioReader = FileIOReader::open(audio);
    });
    live.start();
    const auto logged = [&](const std::string& text) { return loggedLine(capture, text); };
    EXPECT_TRUE(
        logged("[HLSVideoEngine] demuxed-audio companion opened: format=mpegts side demuxer audioStreamIndex=0"));
    EXPECT_EQ(live.session->audioDelivery(), AudioDelivery::streamCopy);
    // The companion's audio is the session's track list for the player.
    const auto companion = live.session->companionAudioTracks();
    ASSERT_EQ(companion.size(), 1u);
    EXPECT_EQ(companion.front().codec, "aac");
    const auto playlist = get(live.base + "media.m3u8");
    ASSERT_TRUE(playlist);
    const auto listed = listedSegments(*playlist);
    ASSERT_GE(listed.size(), 4u);
    expectVideoAndAudio(live, listed);
}

TEST(SessionLive, AnAACStreamTheLiveProbeLeftEmptyIsTakenAsStereoAACLowComplexity) {
    // The audio starts 6 s into the stream, past the probe's 1 s of analysis: libavformat names the
    // stream AAC but leaves its rate, layout and profile empty.
    const auto file = varnu::testing::MediaFixtures::make(
        "session-live-late-aac.ts",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=20", "-f", "lavfi", "-itsoffset", "6", "-i",
         "sine=frequency=440:sample_rate=48000:duration=14", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset",
         "veryfast", "-g", "25", "-sc_threshold", "0", "-c:a", "aac", "-ac", "2", "-b:a", "64k", "-f", "mpegts"});
    testing::LogCapture capture;
    LiveOrigin origin(readTextFile(file));
    origin.release(1.0);
    LiveSession live(origin.url(), nullptr, [&](HLSVideoEngine::Configuration& config) {
        config.probesize = 32 * 1024;
        config.maxAnalyzeDurationMicroseconds = 1'000'000;
        config.dvrWindowSeconds = 30;
    });
    live.start();
    // libavformat names no best audio stream without parameters: the live session takes the first.
    EXPECT_TRUE(loggedLine(capture,
                           "[HLSVideoEngine] audio: av_find_best_stream found no usable audio (live probe left empty "
                           "codecpar?); falling back to first audio-type stream 1"));
    EXPECT_TRUE(loggedLine(capture,
                           "[HLSVideoEngine] audio: AAC stream had no codec parameters from the live probe; assuming "
                           "48 kHz stereo AAC-LC (media-server live transcode default)"));
    EXPECT_EQ(live.session->audioDelivery(), AudioDelivery::streamCopy);
    std::vector<std::int64_t> listed;
    ASSERT_TRUE(eventually(
        [&] {
            const auto playlist = get(live.base + "media.m3u8");
            listed = playlist ? listedSegments(*playlist) : std::vector<std::int64_t>{};
            return listed.size() >= 12;
        },
        60s));
    expectVideoAndAudio(live, listed);
}

TEST(SessionLive, ASeparateAudioSourceThatCarriesNoAudioFailsTheStart) {
    struct Case {
        std::string name;
        std::shared_ptr<IOReader> companion;
        std::string message;
    };
    std::vector<std::uint8_t> noise(256 * 1024);
    std::uint32_t state = 7;
    for (auto& byte : noise) {
        state = state * 1103515245 + 12345;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    const std::vector<Case> cases{
        {"video only", FileIOReader::open(varnu::testing::MediaFixtures::h264TransportStream()),
         "HLSVideoEngine: open failed (demuxed-audio companion has no audio stream)"},
        {"noise", std::make_shared<DataIOReader>(noise),
         "HLSVideoEngine: open failed (demuxed-audio companion open failed ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A video-only live source: the companion is what would carry its audio.
        LiveOrigin origin(readTextFile(varnu::testing::MediaFixtures::make(
            "session-live-video-10s.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-c:v",
                                          "libx264", "-preset", "veryfast", "-g", "25", "-f", "mpegts"})));
        origin.release(1.0);
        LiveSession live(origin.url(), nullptr,
                         [&](HLSVideoEngine::Configuration& config) { config.companionAudioReader = c.companion; });
        try {
            live.start();
            ADD_FAILURE() << "start() succeeded";
        } catch (const HLSVideoEngineError& error) {
            EXPECT_EQ(error.localizedDescription().rfind(c.message, 0), 0u) << error.localizedDescription();
        }
        origin.finish();
    }
}

TEST(SessionLive, TheCutTargetFollowsTheJoinProfileUnlessGiven) {
    struct Case {
        std::string name;
        LiveJoinProfile profile;
        std::optional<double> cutTarget;
        double expected;
    };
    for (const auto& c : std::vector<Case>{{"standard", LiveJoinProfile::standard, std::nullopt, 4.0},
                                           {"fastZap", LiveJoinProfile::fastZap, std::nullopt, 0.5},
                                           {"explicit", LiveJoinProfile::fastZap, 6.0, 6.0}}) {
        SCOPED_TRACE(c.name);
        HLSVideoEngine::Configuration config;
        config.isLiveSession = true;
        config.liveJoinProfile = c.profile;
        config.liveCutTargetSeconds = c.cutTarget;
        EXPECT_EQ(HLSVideoEngine::make(config)->liveCutTargetSeconds(), c.expected);
    }
}

TEST(SessionLive, ACorruptedStretchOfTheSourceDoesNotEndTheLivePlaylist) {
    // 64 KiB of noise in the middle of the stream, as a broken relay would pass on.
    auto bytes = readTextFile(liveTransportStream());
    std::uint32_t noise = 12345;
    const auto from = bytes.size() * 2 / 5;
    for (std::size_t i = from; i < from + 65536 && i < bytes.size(); ++i) {
        noise = noise * 1103515245 + 12345;
        bytes[i] = static_cast<char>(noise >> 24);
    }
    LiveOrigin origin(bytes);
    origin.release(0.3);
    platform::ManualClock clock;
    LiveSession live(origin.url(), &clock);
    live.start();
    origin.release(1.0);
    ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() >= 22; }, 30s));
    const auto playlist = get(live.base + "media.m3u8");
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->find("#EXT-X-ENDLIST"), std::string::npos);
    const auto listed = listedSegments(*playlist);
    ASSERT_FALSE(listed.empty());
    const std::vector<std::int64_t> tail(listed.end() - std::min<std::size_t>(listed.size(), 3), listed.end());
    EXPECT_GT(decodeListed(live.base, tail, live.scratch.path() / "tail.mp4"), 0);
    EXPECT_EQ(live.retunes, 0);
}

}  // namespace
}  // namespace halvex::session_live
