// A looping live origin: the loopback origin sends the same ffmpeg-made MPEG-TS twice in one body,
// so its clock starts again at the seam. Without a reconnect the wrap is a timeline jump: the list
// goes on after a discontinuity, its output clock runs on unbroken, and the host is told that the
// source's clock now starts again at the seam's item time (its shown clock follows the source's).
// When the origin hung up at the seam and the reader's reconnect meets the stream's beginning, the
// stream was replayed from its start: the run ends and the host is asked to retune. Both run on
// the session's clock (a ManualClock) that nothing moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/HalvexEngine/remux/produce/support/FMP4Probe.h"
#include "tests/HalvexEngine/remux/session/LiveSessionFixture.h"
#include "tests/support/core/Eventually.h"

namespace halvex::session_live {
namespace {

// The segments of a live playlist, their EXTINF durations and the segments a discontinuity opens.
struct ListedRun {
    std::vector<std::int64_t> segments;
    std::vector<double> durations;
    std::vector<std::int64_t> discontinuous;
};

ListedRun readList(const std::string& playlist) {
    ListedRun run;
    std::istringstream lines(playlist);
    bool marked = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "#EXT-X-DISCONTINUITY") marked = true;
        if (line.rfind("#EXTINF:", 0) == 0) run.durations.push_back(std::stod(line.substr(8)));
        if (line.rfind("seg", 0) == 0) {
            run.segments.push_back(std::stoll(line.substr(3)));
            if (marked) run.discontinuous.push_back(run.segments.back());
            marked = false;
        }
    }
    return run;
}

TEST(SessionLiveWrap, ALoopingOriginsWrapGoesOnAfterADiscontinuityUnlessAReconnectMetTheStreamsStart) {
    struct Case {
        std::string name;
        bool hangUpAtTheSeam;
    };
    const auto lap = readTextFile(liveTransportStream());
    for (const auto& c : std::vector<Case>{{"one connection", false}, {"the origin hung up at the seam", true}}) {
        SCOPED_TRACE(c.name);
        testing::LogCapture capture;
        LiveOrigin origin(lap + lap);
        if (c.hangUpAtTheSeam) origin.hangUpAt(lap.size());
        // The first lap and 12 s of the second.
        origin.releaseBytes(lap.size() + lap.size() * 2 / 5 / 188 * 188);
        platform::ManualClock clock;
        std::mutex lock;
        std::optional<std::pair<double, double>> joined;  // (shift, item seconds) of the first run
        std::vector<std::pair<double, double>> rebased;   // each later rebase
        LiveSession live(origin.url(), &clock, [&](HLSVideoEngine::Configuration& config) {
            config.dvrWindowSeconds = 90;  // every segment of both laps stays listed
            config.onPlaylistShiftChanged = [&](double shift, double item) {
                std::lock_guard guard(lock);
                if (!joined) joined = std::make_pair(shift, item);
            };
            config.onPlaylistShiftRebased = [&](double shift, double item) {
                std::lock_guard guard(lock);
                rebased.emplace_back(shift, item);
            };
        });
        live.start();
        ASSERT_TRUE(get(live.base + "media.m3u8"));

        if (c.hangUpAtTheSeam) {
            // The reconnect after the hang-up reads the stream from its beginning again, within 10 s
            // of where this run first saw it: a replay, not a wrap the list could go on over.
            ASSERT_TRUE(eventually([&] { return live.retunes == 1; }, 60s));
            EXPECT_TRUE(loggedLine(capture, "[HLSSegmentProducer] live source REPLAY detected on "));
            EXPECT_TRUE(loggedLine(capture,
                                   "[HLSVideoEngine] live source replayed from start after reconnect; requesting host "
                                   "retune (fresh playback session)"));
            EXPECT_GE(origin.connections(), 2);
            const auto playlist = get(live.base + "media.m3u8");
            ASSERT_TRUE(playlist);
            EXPECT_TRUE(readList(*playlist).discontinuous.empty()) << *playlist;
            EXPECT_LE(live.session->liveSegmentCount(), 31);
            continue;
        }

        // A lap of 30 one-second segments, then the second lap's after a discontinuity.
        ASSERT_TRUE(eventually([&] { return live.session->liveSegmentCount() >= 40; }, 60s));
        const auto playlist = get(live.base + "media.m3u8");
        ASSERT_TRUE(playlist);
        EXPECT_EQ(playlist->find("#EXT-X-ENDLIST"), std::string::npos) << *playlist;
        const auto run = readList(*playlist);
        ASSERT_EQ(run.discontinuous.size(), 1u) << *playlist;
        const auto seam = run.discontinuous.front();
        EXPECT_GE(seam, 29);
        EXPECT_LE(seam, 31);
        for (auto duration : run.durations) {
            EXPECT_GT(duration, 0.5) << *playlist;
            EXPECT_LT(duration, 1.6) << *playlist;
        }
        EXPECT_TRUE(loggedLine(capture, "[HLSSegmentProducer] video timeline rebase (live): jumpTicks=-"));
        EXPECT_FALSE(loggedLine(capture, "REPLAY"));
        EXPECT_EQ(live.retunes, 0);
        EXPECT_EQ(origin.connections(), 1);

        // The segments around the seam play as one stretch: decode times rise on both tracks, and
        // the pictures follow each other a frame apart across the seam.
        std::vector<std::int64_t> around;
        for (auto index = seam - 3; index <= seam + 3; ++index) around.push_back(index);
        const auto joinedFile = live.scratch.path() / "seam.mp4";
        ASSERT_GT(decodeListed(live.base, around, joinedFile), 0);
        const auto media = varnu::testing::probeFile(joinedFile);
        const auto* video = media.firstOfType("video");
        const auto* audio = media.firstOfType("audio");
        ASSERT_NE(video, nullptr);
        ASSERT_NE(audio, nullptr);
        EXPECT_TRUE(video->dtsStrictlyIncreasing());
        EXPECT_TRUE(audio->dtsStrictlyIncreasing());
        std::vector<double> pictures;
        for (const auto& frame : video->frames) pictures.push_back(frame.pts);
        std::sort(pictures.begin(), pictures.end());
        ASSERT_GE(pictures.size(), 25u * 6);
        double widest = 0;
        for (std::size_t i = 1; i < pictures.size(); ++i) widest = std::max(widest, pictures[i] - pictures[i - 1]);
        EXPECT_LT(widest, 0.1) << "a gap or a step back at the seam";

        // The host learns that from the seam's item time on the source's clock starts again where
        // it started when the list began.
        std::lock_guard guard(lock);
        ASSERT_TRUE(joined);
        ASSERT_EQ(rebased.size(), 1u);
        const auto [shift, item] = rebased.front();
        EXPECT_NEAR(item, static_cast<double>(seam), 1.0);
        EXPECT_NEAR(shift + item, joined->first + joined->second, 0.25);
    }
}

}  // namespace
}  // namespace halvex::session_live
