// Live WebVTT renditions of an upstream master: surfacing as tracks, the placement of segment cues
// on the playback axis through program date-times, the DVR trim, and
// the poll over loopback HTTP (credentials only to the load's origin, no date-times, bad payloads).
#include <gtest/gtest.h>

#include <atomic>

#include "HalvexEngine/ingest/LiveIngestSourceInfo.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/subtitles/session/FakeSubtitleSessionHost.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace halvex {
namespace subtitle_session_live_tests {
namespace {

using namespace std::chrono_literals;
using testing::FakeSubtitleSessionHost;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

class FakeLiveSource : public LiveIngestSourceInfo {
public:
    std::optional<platform::Date> join;
    std::shared_ptr<IOReader> companionAudioReader() const override { return nullptr; }
    std::vector<LiveSubtitleRenditionInfo> subtitleRenditions() const override { return {}; }
    std::optional<platform::Date> joinWallClock() const override { return join; }
    std::optional<double> upstreamTargetDuration() const override { return 6; }
    std::optional<double> upstreamSegmentDurationSeconds() const override { return 6; }
    std::optional<double> observedLiveCadenceSeconds() const override { return std::nullopt; }
    std::optional<double> closedLiveCadenceSeconds() const override { return std::nullopt; }
    std::optional<std::int64_t> packedAudioTimestampOffset90k() const override { return std::nullopt; }
    std::optional<std::string> resolveSegmentFormatHint() override { return std::nullopt; }
};

// An error answer whose body starts, stalls until the test opens `gate`, then goes on without end
// (up to 64 MiB, then a hang-up) until the client leaves, which `left` counts.
LoopbackResponse heldEndlessError(int status, const std::shared_ptr<varnu::testing::LoopbackGate>& gate,
                                  const std::shared_ptr<std::atomic<int>>& left) {
    LoopbackResponse response;
    response.status = status;
    response.header("Content-Type", "text/html");
    response.framing = LoopbackResponse::Framing::chunked;
    response.stream = [gate, left](varnu::testing::LoopbackBodyWriter& w) {
        const std::string piece(64 * 1024, 'e');
        if (!w.write("<html>")) {
            ++*left;
            return;
        }
        gate->waitOpen(60s);
        for (std::size_t sent = 0; sent < 64u * 1024 * 1024; sent += piece.size()) {
            if (!w.write(piece)) {
                ++*left;
                return;
            }
        }
        w.hangUp();
    };
    return response;
}

LiveSubtitleRenditionInfo rendition(std::string name, std::optional<std::string> language, const std::string& url) {
    return LiveSubtitleRenditionInfo{std::move(name), std::move(language), false, false, *platform::URL::parse(url)};
}

class SubtitleSessionLiveTest : public ::testing::Test {
protected:
    void TearDown() override {
        session->stop();
        platform::mainExecutor().runUntilIdle();
    }
    // The host plays a live source joined at 2026-12-18 06:00 UTC, 100 s into the axis and at 101 s,
    // with the one English rendition at `playlist`, selected.
    void selectLiveRendition(const std::string& playlist) {
        source.join = platform::Date::fromSystemClock(std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} +
                                                      std::chrono::hours(6));
        host.live = &source;
        host.shift = 100;
        host.current = 101;
        session->surfaceLiveSubtitleRenditions({rendition("English", "en", playlist)});
        session->selectSubtitleTrack(300000);
    }
    // What is due on the main executor; then, when the poll waits out a pause (after a failed poll,
    // or a target duration after a good one), the host's clock to its end, and what that set going.
    // A timer further off is a fetch's whole-download limit: the fetch runs in real time, and the
    // clock waits for it (moving it there is a test's own step).
    void pollOnce() {
        platform::mainExecutor().runUntilIdle();
        auto& clock = host.manualClock;
        const auto next = clock.nextDeadline();
        if (!next || *next - clock.continuous() > longestPause) return;
        clock.advanceTo(*next);
        platform::mainExecutor().runUntilIdle();
    }
    static constexpr auto longestPause = std::chrono::seconds(6);  // the test playlists' target duration

    FakeLiveSource source;
    FakeSubtitleSessionHost host;
    std::shared_ptr<SubtitleSession> session = SubtitleSession::make(host);
    varnu::testing::EngineLogCapture logs;
};

TEST_F(SubtitleSessionLiveTest, RenditionsSurfaceAsTracksAndOnlyExistingOnesSelect) {
    session->surfaceLiveSubtitleRenditions({rendition("English", "en", "http://127.0.0.1:1/en.m3u8"),
                                            rendition("", "de", "http://127.0.0.1:1/de.m3u8"),
                                            rendition("", std::nullopt, "http://127.0.0.1:1/x.m3u8")});
    const auto& tracks = session->subtitleTracks.get();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].id, 300000);
    EXPECT_EQ(tracks[1].name, "de");
    EXPECT_EQ(tracks[2].name, "Subtitle");
    EXPECT_EQ(tracks[2].codec, "webvtt");
    EXPECT_TRUE(logs.contains("[HalvexEngine] surfaced 3 live subtitle rendition(s) from id 300000"));
    session->selectSubtitleTrack(300005);
    EXPECT_FALSE(session->isSubtitleActive.get());
    session->selectSubtitleTrack(300002);
    EXPECT_TRUE(logs.contains("[LiveSubs] selected rendition und -> x.m3u8"));
    platform::mainExecutor().runUntilIdle();
    EXPECT_TRUE(logs.contains("[LiveSubs] upstream carries no EXT-X-PROGRAM-DATE-TIME, cues cannot be placed"));
}

TEST_F(SubtitleSessionLiveTest, CuesArePlacedAndTrimmed) {
    struct Case {
        double start, segmentWall;
        double expected;
    };
    for (const Case& c : {Case{62.5, 1030, 32.5}, Case{12, 1030, 30}, Case{0, 1000, 0}}) {
        EXPECT_DOUBLE_EQ(SubtitleSession::placeLiveCue(c.start, c.start + 2, c.segmentWall, 6, 1000, 0).first,
                         c.expected)
            << c.start;
    }
    EXPECT_DOUBLE_EQ(SubtitleSession::placeLiveCue(62.5, 64, 1030, 6, 1000, 5).second, 39);
    std::vector<SubtitleCue> old = {SubtitleCue{1, 30, 39.9, SubtitleCue::Body::text("a"), std::nullopt},
                                    SubtitleCue{2, 30, 40, SubtitleCue::Body::text("b"), std::nullopt}};
    SubtitleSession::trimLiveCues(old, 600, std::nullopt);
    EXPECT_EQ(old.size(), 2u);
    SubtitleSession::trimLiveCues(old, 700, std::nullopt);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].id, 2);
}

TEST_F(SubtitleSessionLiveTest, ThePollPlacesSegmentCuesAndKeepsCredentialsAtHome) {
    varnu::testing::LoopbackHTTPServer server;
    server.route("/subs/en.m3u8", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200,
                                      "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:10\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:00.000Z\n#EXTINF:6,\nseg10.vtt\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:06.000Z\n#EXTINF:6,\nseg11.vtt\n",
                                      "application/vnd.apple.mpegurl");
    });
    server.route("/subs/seg10.vtt", [](const LoopbackRequest&) {
        return LoopbackResponse::text(
            200,
            "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000\n\n00:01:01.000 --> 00:01:03.000\nHello live\n\n",
            "text/vtt");
    });
    server.route("/subs/seg11.vtt", [](const LoopbackRequest&) {
        return LoopbackResponse::text(
            200,
            "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000\n\n00:01:06.500 --> 00:01:08.000\nSecond\n\n",
            "text/vtt");
    });
    host.sourceURL = platform::URL::parse("http://127.0.0.1:1/live/master.m3u8");  // another origin
    host.options.httpHeaders = {{"X-Emby-Token", "secret"}};
    selectLiveRendition(server.url("/subs/en.m3u8"));
    const bool placed = varnu::testing::eventually([&] { return session->subtitleCues.get().size() == 2; }, 10s,
                                                   [] { platform::mainExecutor().runUntilIdle(); });
    ASSERT_TRUE(placed);
    const auto& cues = session->subtitleCues.get();
    EXPECT_DOUBLE_EQ(cues[0].startTime, 101);  // 100 + 0 + (61 mod 6 = 1)
    EXPECT_DOUBLE_EQ(cues[0].endTime, 103);
    EXPECT_DOUBLE_EQ(cues[1].startTime, 106.5);  // 100 + 6 + (66.5 mod 6 = 0.5)
    for (const auto& request : server.requests()) EXPECT_FALSE(request.header("X-Emby-Token")) << request.path;
    // The join is written as a date, not as a count of seconds.
    EXPECT_TRUE(
        logs.contains("[LiveSubs] anchored at wall 2026-12-18 06:00:00 +0000 = source 100.00, first cue 106.50"))
        << logs.count("[LiveSubs] anchored at wall ");
    // Another selection ends the poll; the cues go with it.
    session->clearSubtitle();
    EXPECT_TRUE(session->subtitleCues.get().empty());
}

TEST_F(SubtitleSessionLiveTest, ErrorAnswersAreNoContentAndATransientFailureIsTriedAgain) {
    varnu::testing::LoopbackHTTPServer server;
    auto playlistAsked = std::make_shared<std::atomic<int>>(0);
    auto firstAsked = std::make_shared<std::atomic<int>>(0);
    server.route("/subs/en.m3u8", [playlistAsked](const LoopbackRequest&) {
        // The first answer is an error page: no playlist, polled again 2 s later.
        if (playlistAsked->fetch_add(1) == 0) return LoopbackResponse::text(500, "#EXTM3U\n<html>oops</html>");
        return LoopbackResponse::text(200,
                                      "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:10\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:00.000Z\n#EXTINF:6,\nseg10.vtt\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:06.000Z\n#EXTINF:6,\nseg11.vtt\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:12.000Z\n#EXTINF:6,\nseg12.vtt\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:18.000Z\n#EXTINF:6,\nseg13.vtt\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:24.000Z\n#EXTINF:6,\nseg14.vtt\n",
                                      "application/vnd.apple.mpegurl");
    });
    const std::string cue =
        "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000\n\n00:01:01.000 --> 00:01:03.000\nLate but here\n\n";
    server.route("/subs/seg10.vtt", [firstAsked, cue](const LoopbackRequest&) {
        // A server error with a WebVTT-looking body first, the segment at the next poll.
        if (firstAsked->fetch_add(1) == 0)
            return LoopbackResponse::text(503, "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nerror\n");
        return LoopbackResponse::text(200, cue, "text/vtt");
    });
    server.route("/subs/seg11.vtt", [](const LoopbackRequest&) { return LoopbackResponse::text(404, "WEBVTT\n"); });
    server.route("/subs/seg12.vtt", [](const LoopbackRequest&) { return LoopbackResponse::refusal(503); });
    server.route("/subs/seg13.vtt", [](const LoopbackRequest&) {
        return LoopbackResponse::text(
            200,
            "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000\n\n00:01:19.000 --> 00:01:20.000\nOn time\n\n",
            "text/vtt");
    });
    // A hostile segment of 3 MiB: refused at the cap, and not asked again.
    server.route("/subs/seg14.vtt", [cue](const LoopbackRequest&) {
        return LoopbackResponse::text(200, cue + std::string(3u * 1024 * 1024, 'x'), "text/vtt");
    });
    selectLiveRendition(server.url("/subs/en.m3u8"));
    const auto poll = [this] { pollOnce(); };
    const auto asked = [&](const std::string& path) { return server.requestsFor(path).size(); };
    ASSERT_TRUE(varnu::testing::eventually(
        [&] { return session->subtitleCues.get().size() == 2 && asked("/subs/seg12.vtt") == 3; }, 20s, poll))
        << "cues=" << session->subtitleCues.get().size() << " seg12=" << asked("/subs/seg12.vtt");
    EXPECT_TRUE(logs.contains("[LiveSubs] rendition poll failed: playlistUnreachable(500)"));
    const auto& cues = session->subtitleCues.get();
    EXPECT_EQ(cues[0].text(), "Late but here");  // placed in time order though it came a poll late
    EXPECT_DOUBLE_EQ(cues[0].startTime, 101);
    EXPECT_EQ(cues[1].text(), "On time");
    EXPECT_DOUBLE_EQ(cues[1].startTime, 119);
    // Several more polls: the refusal is not asked again, the failing segment has had its three tries.
    const auto polls = asked("/subs/en.m3u8");
    ASSERT_TRUE(varnu::testing::eventually([&] { return asked("/subs/en.m3u8") >= polls + 3; }, 20s, poll));
    EXPECT_EQ(asked("/subs/seg10.vtt"), 2u);
    EXPECT_EQ(asked("/subs/seg11.vtt"), 1u);
    EXPECT_EQ(asked("/subs/seg12.vtt"), 3u);
    EXPECT_EQ(asked("/subs/seg13.vtt"), 1u);
    EXPECT_EQ(asked("/subs/seg14.vtt"), 1u);
    EXPECT_EQ(session->subtitleCues.get().size(), 2u);
}

// A hostile origin answers the playlist with a 500 and a segment with a 404, each with a body that
// stalls and then never ends: the poll takes the statuses as they come, reads none of those bodies
// and goes on (the next segment's cue is placed while both bodies are still held), and it hangs up
// on them.
TEST_F(SubtitleSessionLiveTest, AnErrorAnswersBodyIsNotWaitedForNorRead) {
    varnu::testing::LoopbackHTTPServer server;
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    auto left = std::make_shared<std::atomic<int>>(0);
    auto playlistAsked = std::make_shared<std::atomic<int>>(0);
    server.route("/subs/en.m3u8", [gate, left, playlistAsked](const LoopbackRequest&) {
        if (playlistAsked->fetch_add(1) == 0) return heldEndlessError(500, gate, left);
        return LoopbackResponse::text(200,
                                      "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:10\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:00.000Z\n#EXTINF:6,\nseg10.vtt\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:06.000Z\n#EXTINF:6,\nseg11.vtt\n",
                                      "application/vnd.apple.mpegurl");
    });
    server.route("/subs/seg10.vtt", [gate, left](const LoopbackRequest&) { return heldEndlessError(404, gate, left); });
    server.route("/subs/seg11.vtt", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200,
                                      "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000\n\n00:01:06.500 --> "
                                      "00:01:08.000\nAfter the gone one\n\n",
                                      "text/vtt");
    });
    selectLiveRendition(server.url("/subs/en.m3u8"));
    const auto poll = [this] { pollOnce(); };
    const bool placed = varnu::testing::eventually([&] { return session->subtitleCues.get().size() == 1; }, 20s, poll);
    EXPECT_FALSE(gate->isOpen());
    gate->open();  // before any assertion can leave the test with the origin's bodies held
    ASSERT_TRUE(placed);
    EXPECT_EQ(session->subtitleCues.get()[0].text(), "After the gone one");
    EXPECT_TRUE(logs.contains("[LiveSubs] rendition poll failed: playlistUnreachable(500)"));
    EXPECT_EQ(server.requestsFor("/subs/seg10.vtt").size(), 1u) << "a gone segment is not asked again";
    EXPECT_TRUE(varnu::testing::eventually([&] { return left->load() == 2; })) << "the poll hung up on both bodies";
}

// A hostile origin answers 200 and then trickles its body a byte at a time, each byte well inside
// the request's idle time-out, without end: first for the playlist, then for a segment. Each fetch
// gives up at its whole-download limit on the host's clock (60 s before any playlist has told the
// target duration, three target durations of 6 s after), hangs up and fails as a failed poll does:
// the playlist poll is logged and tried again 2 s later, the segment at the next poll, where it
// arrives.
TEST_F(SubtitleSessionLiveTest, AnAnswerTrickledWithoutEndEndsAtTheWholeDownloadLimit) {
    varnu::testing::LoopbackHTTPServer server;
    auto stop = std::make_shared<varnu::testing::LoopbackGate>();
    auto trickling = std::make_shared<std::atomic<int>>(0);
    auto left = std::make_shared<std::atomic<int>>(0);
    const auto trickle = [stop, trickling, left](std::string head) {
        LoopbackResponse response;
        response.header("Content-Type", "text/vtt");
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [stop, trickling, left, head](varnu::testing::LoopbackBodyWriter& w) {
            ++*trickling;
            bool stillThere = w.write(head);
            // A byte each 20 ms of real time stands in for a byte a minute: never idle long enough
            // for the request's time-out, never done.
            while (stillThere && !stop->waitOpen(20ms)) stillThere = w.write("x");
            --*trickling;
            if (!stillThere) ++*left;
        };
        return response;
    };
    auto playlistAsked = std::make_shared<std::atomic<int>>(0);
    server.route("/subs/en.m3u8", [playlistAsked, trickle](const LoopbackRequest&) {
        if (playlistAsked->fetch_add(1) == 0) return trickle("#EXTM3U\n");
        return LoopbackResponse::text(200,
                                      "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:10\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:00.000Z\n#EXTINF:6,\nseg10.vtt\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2026-12-18T06:00:06.000Z\n#EXTINF:6,\nseg11.vtt\n",
                                      "application/vnd.apple.mpegurl");
    });
    auto segmentAsked = std::make_shared<std::atomic<int>>(0);
    server.route("/subs/seg10.vtt", [segmentAsked, trickle](const LoopbackRequest&) {
        if (segmentAsked->fetch_add(1) == 0) return trickle("WEBVTT\n");
        return LoopbackResponse::text(
            200, "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000\n\n00:01:01.000 --> 00:01:03.000\nSlow\n\n",
            "text/vtt");
    });
    server.route("/subs/seg11.vtt", [](const LoopbackRequest&) {
        return LoopbackResponse::text(
            200, "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:900000\n\n00:01:06.500 --> 00:01:08.000\nOn\n\n",
            "text/vtt");
    });
    // While the origin trickles, the one timer further off than a pause is the limit of the fetch
    // it trickles to: the clock goes straight there, and on once the origin has seen the hang-up.
    // Otherwise as in every poll.
    std::vector<double> limits;  // seconds
    const auto drive = [&] {
        auto& clock = host.manualClock;
        platform::mainExecutor().runUntilIdle();
        const auto next = clock.nextDeadline();
        if (trickling->load() == 0 || !next || *next - clock.continuous() <= longestPause) return pollOnce();
        limits.push_back(std::chrono::duration<double>(*next - clock.continuous()).count());
        const int before = left->load();
        clock.advanceTo(*next);
        platform::mainExecutor().runUntilIdle();
        EXPECT_TRUE(varnu::testing::eventually([&] { return left->load() > before; })) << "no hang-up at the limit";
    };
    selectLiveRendition(server.url("/subs/en.m3u8"));
    const bool placed = varnu::testing::eventually([&] { return session->subtitleCues.get().size() == 2; }, 20s, drive);
    stop->open();  // before any assertion can leave the test with the origin still trickling
    ASSERT_TRUE(placed) << "playlist asked " << playlistAsked->load() << ", segment asked " << segmentAsked->load();
    EXPECT_EQ(session->subtitleCues.get()[0].text(), "Slow");
    EXPECT_EQ(logs.count("[LiveSubs] rendition poll failed: "), 1);  // the playlist's; a segment's is silent
    EXPECT_EQ(segmentAsked->load(), 2);
    EXPECT_EQ(limits, (std::vector<double>{60, 18}));
    EXPECT_EQ(left->load(), 2) << "the poll hung up on both";
}

}  // namespace
}  // namespace subtitle_session_live_tests
}  // namespace halvex
