// The engine's background Atmos confirmation: which tracks are scanned, what a scan of a real
// E-AC-3 file with and without JOC marks, how confirmations survive republications and reloads,
// and a stop during a blocked open.
#include <gtest/gtest.h>

#include <mutex>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/SourceProbe.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/decode/VideoDecodeTestSupport.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace facade_atmos_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::MediaFixtures;

// The defaults describe an embedded track without an Atmos mark, the kind a scan may take if its
// codec fits. The id is used as the stream index in the file.
TrackInfo audioTrack(long id, std::string codec, bool external = false, bool atmos = false) {
    TrackInfo track;
    track.id = id;
    track.codec = std::move(codec);
    track.isExternal = external;
    track.isAtmos = atmos;
    return track;
}

// Stream 0 AAC, 1 E-AC-3, 2 AC-3, 3 E-AC-3 with JOC.
std::filesystem::path fourAudioTracks() {
    // The four maps follow the input order, so each stream index equals its input index. The two
    // E-AC-3 inputs are copied, not encoded: the JOC data is part of the bitstream, and encoding
    // again would lose what the scan looks for.
    return MediaFixtures::make("atmos-four-tracks.mkv", {"-f",     "lavfi",
                                                         "-i",     "sine=frequency=440:sample_rate=48000:duration=1",
                                                         "-i",     testing::eac3Plain().string(),
                                                         "-f",     "lavfi",
                                                         "-i",     "sine=frequency=330:sample_rate=48000:duration=1",
                                                         "-i",     testing::eac3WithJOC().string(),
                                                         "-map",   "0:a",
                                                         "-map",   "1:a",
                                                         "-map",   "2:a",
                                                         "-map",   "3:a",
                                                         "-c:a:0", "aac",
                                                         "-c:a:1", "copy",
                                                         "-c:a:2", "ac3",
                                                         "-c:a:3", "copy",
                                                         "-f",     "matroska"});
}

// The ids match the stream order of fourAudioTracks(), and no track is marked, so a mark seen
// later must come from a confirmation.
std::vector<TrackInfo> fourTracks() {
    // Codec names as a container may spell them: the test ignores case.
    return {audioTrack(0, "aac"), audioTrack(1, "eac3"), audioTrack(2, "ac3"), audioTrack(3, "EAC3")};
}

class FacadeAtmosTest : public ::testing::Test {
protected:
    // The log handler is global and captures this fixture. It is installed before the engine is
    // made, so lines from its construction are caught as well.
    FacadeAtmosTest() {
        EngineLog::setHandler([this](const std::string& line) {
            std::lock_guard guard(linesLock);
            lines.push_back(line);
        });
        engine = HalvexEngine::make();
        access = std::make_unique<HalvexEngineTestAccess>(*engine);
    }
    // The order matters. The scan is cancelled first, then the access object goes before the
    // engine it refers to. Running the executor lets queued work finish while the handler and the
    // lines still exist, and the handler, which captures this, is removed last.
    ~FacadeAtmosTest() override {
        engine->cancelAtmosConfirmation();
        access.reset();
        engine.reset();
        platform::mainExecutor().runUntilIdle();
        EngineLog::setHandler(nullptr);
    }

    // Tracks are published last because publishing applies confirmations already held for the
    // loaded source; with the old URL still in place, marks of the previous source could be
    // applied.
    void arrange(const platform::URL& url, std::vector<TrackInfo> tracks, bool confirm = true) {
        access->loadedURL() = url;
        LoadOptions options;
        options.confirmAtmos = confirm;
        access->setLoadedOptionsForTap(options);
        access->publishAudioTracksForAtmos(std::move(tracks));
    }
    std::vector<std::string> summaries() {
        std::lock_guard guard(linesLock);
        std::vector<std::string> found;
        for (const auto& line : lines) {
            // rfind with position 0 can only match at the start, so this is a prefix test. Copies
            // are returned, so callers need no lock.
            if (line.rfind("[AtmosConfirmation]", 0) == 0) found.push_back(line);
        }
        return found;
    }
    // The count covers the whole test, since lines are never cleared: a second scan is awaited
    // with 2, not 1. The executor is run between polls because the scan needs it to proceed; 60 s
    // is only an upper bound.
    bool runUntilSummaries(std::size_t count) {
        return eventually([&] { return summaries().size() >= count; }, 60s,
                          [] { platform::mainExecutor().runUntilIdle(); });
    }
    std::vector<long> atmosTracks() {
        std::vector<long> ids;
        for (const auto& track : engine->audioTracks.get()) {
            if (track.isAtmos) ids.push_back(track.id);
        }
        return ids;
    }

    // Members are destroyed in reverse, so the lines and their lock would go before the engine.
    // That is why the destructor body releases the engine itself.
    std::shared_ptr<HalvexEngine> engine;
    std::unique_ptr<HalvexEngineTestAccess> access;
    // Guards lines, so that a line logged on another thread cannot collide with summaries()
    // reading them.
    std::mutex linesLock;
    std::vector<std::string> lines;
};

TEST(AtmosConfirmationCandidates, TakesUnmarkedEmbeddedEAC3TracksInOrder) {
    const std::vector<TrackInfo> tracks{
        audioTrack(5, "EAC3"),
        audioTrack(1, "eac3"),
        audioTrack(2, "ac3"),
        audioTrack(3, "eac3", /*external=*/true),
        audioTrack(4, "eac3", false, /*atmos=*/true),
        audioTrack(-1, "eac3"),
        audioTrack(2147483648L, "eac3"),
        audioTrack(2147483647L, "E-AC-3"),  // not the codec name the containers give
        audioTrack(7, "truehd"),
    };
    // The result keeps list order, 5 before 1, and is not sorted. Track 2 is AC-3, 3 is external,
    // 4 is already marked and -1 is no stream index. 2147483648 is one above the largest 32-bit
    // signed value and would not fit the result type; 2147483647 fits, but its codec name does not
    // match.
    EXPECT_EQ(HalvexEngine::atmosConfirmationCandidates(tracks), (std::vector<std::int32_t>{5, 1}));

    // Marking goes by id alone and does not look at the codec: 2 is AC-3 and still gets the mark.
    // With the set 1, 2, -1 and the earlier mark on 4, the list order gives 1, 2, 4, -1.
    const auto marked = HalvexEngine::tracksMarkingAtmos(tracks, {1, 2, -1});
    std::vector<long> ids;
    for (const auto& track : marked) {
        if (track.isAtmos) ids.push_back(track.id);
    }
    EXPECT_EQ(ids, (std::vector<long>{1, 2, 4, -1})) << "marks what the set names, keeps earlier marks";
}

TEST_F(FacadeAtmosTest, ConfirmsOnlyTheJOCTrackAndKeepsItAcrossRepublicationsAndReloads) {
    const auto url = platform::URL::fileURL(fourAudioTracks());
    arrange(url, fourTracks());
    engine->startAtmosConfirmation();
    ASSERT_TRUE(access->atmosConfirmationTask());
    ASSERT_TRUE(runUntilSummaries(1));
    // Streams 0 and 2 are not E-AC-3, so 1 and 3 are scanned, and 3 alone carries JOC.
    EXPECT_EQ(summaries().front(), "[AtmosConfirmation] scanned 2 E-AC-3 track(s), confirmed JOC on 3");
    EXPECT_EQ(atmosTracks(), (std::vector<long>{3}));
    EXPECT_EQ(access->confirmedAtmosStreamIndices(), (std::set<std::int32_t>{3}));
    EXPECT_FALSE(access->atmosConfirmationDemuxer()) << "the side demuxer is released after each track";

    // A republication of the same URL's tracks keeps the mark.
    access->publishAudioTracksForAtmos(fourTracks());
    // fourTracks() returns fresh, unmarked tracks, so the mark on 3 comes from the confirmed
    // indices kept for this URL.
    EXPECT_EQ(atmosTracks(), (std::vector<long>{3}));

    // A reload of the same URL scans only what is not yet confirmed.
    engine->startAtmosConfirmation();
    ASSERT_TRUE(runUntilSummaries(2));
    // Track 3 is already marked and is no candidate any more, which leaves track 1; "none" refers
    // to this scan, and the mark on 3 stays.
    EXPECT_EQ(summaries().back(), "[AtmosConfirmation] scanned 1 E-AC-3 track(s), confirmed JOC on none");
    EXPECT_EQ(atmosTracks(), (std::vector<long>{3}));

    // Another source: the confirmations of the last one are dropped at the next start.
    const auto plain = platform::URL::fileURL(testing::eac3Plain());
    // The second track has id 3 on purpose, the index confirmed for the previous file: if the
    // source were not compared, it would be marked here.
    arrange(plain, {audioTrack(0, "eac3"), audioTrack(3, "eac3")});
    EXPECT_EQ(atmosTracks(), std::vector<long>{}) << "indices of another URL are not applied";
    engine->startAtmosConfirmation();
    // Checked before the executor runs: the start itself switches the source and empties the set,
    // without waiting for the scan.
    EXPECT_EQ(access->confirmedAtmosSource(), std::optional<platform::URL>(plain));
    EXPECT_TRUE(access->confirmedAtmosStreamIndices().empty());
    ASSERT_TRUE(runUntilSummaries(3));
    // Stream 3 does not exist in this file: its scan finds no stream and confirms nothing.
    EXPECT_EQ(summaries().back(), "[AtmosConfirmation] scanned 2 E-AC-3 track(s), confirmed JOC on none");
    EXPECT_EQ(atmosTracks(), std::vector<long>{});
}

TEST_F(FacadeAtmosTest, ACustomSourceIsScannedThroughItsOwnReaderAndTheNextOneInheritsNothing) {
    // Every custom source carries the same URL; the confirmations belong to the reader.
    const auto url = *platform::URL::parse(SourceProbe::customSourceURL);
    // The custom flag and reader are set before arrange(), because publishing compares the
    // confirmations with the current source, and for a custom source that is the reader.
    access->isCustomSource() = true;
    access->customReader() = FileIOReader::open(fourAudioTracks());
    ASSERT_TRUE(access->customReader());
    arrange(url, fourTracks());
    engine->startAtmosConfirmation();
    ASSERT_TRUE(runUntilSummaries(1));
    EXPECT_EQ(summaries().front(), "[AtmosConfirmation] scanned 2 E-AC-3 track(s), confirmed JOC on 3");
    EXPECT_EQ(atmosTracks(), (std::vector<long>{3}));

    // A second reader on the same file: URL, content and tracks are equal, so the reader object is
    // the only difference.
    access->customReader() = FileIOReader::open(fourAudioTracks());
    access->publishAudioTracksForAtmos(fourTracks());
    EXPECT_EQ(atmosTracks(), std::vector<long>{}) << "another reader is another source";
    engine->startAtmosConfirmation();
    EXPECT_TRUE(access->confirmedAtmosStreamIndices().empty());
    ASSERT_TRUE(runUntilSummaries(2));
    EXPECT_EQ(atmosTracks(), (std::vector<long>{3}));

    // A custom reader that cannot vend another: nothing starts.
    struct SoleReader final : IOReader {
        std::int32_t read(std::uint8_t*, std::int32_t) override { return 0; }
        std::int64_t seek(std::int64_t, std::int32_t) override { return -1; }
        void close() override {}
    };
    // The reader overrides just these three methods, so it offers no way to get a second reader,
    // which the scan would need beside the one in use.
    access->customReader() = std::make_shared<SoleReader>();
    engine->startAtmosConfirmation();
    EXPECT_FALSE(access->atmosConfirmationTask());
}

TEST_F(FacadeAtmosTest, StartsNothingWithoutTheOptionALiveLoadAURLOrACandidate) {
    const auto url = platform::URL::fileURL(fourAudioTracks());
    struct Case {
        const char* name;
        bool confirm;
        bool live;
        bool withURL;
        std::vector<TrackInfo> tracks;
    };
    // Each row breaks one condition and meets the others, so a failure points to its cause. In the
    // last row each track drops out for a different reason: wrong codec, external, already marked.
    const std::vector<Case> cases{
        {"option off", false, false, true, fourTracks()},
        {"live", true, true, true, fourTracks()},
        {"no loaded URL", true, false, false, fourTracks()},
        {"no candidate",
         true,
         false,
         true,
         {audioTrack(0, "ac3"), audioTrack(1, "eac3", true), audioTrack(3, "eac3", false, true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(url, c.tracks, c.confirm);
        // Must follow arrange(), which sets the URL.
        if (!c.withURL) access->loadedURL().reset();
        HalvexEngineTestAccess::write(engine->isLive, c.live);
        engine->startAtmosConfirmation();
        EXPECT_FALSE(access->atmosConfirmationTask());
        // Gives any work that was queued by mistake the chance to log before the final check on
        // the summaries.
        platform::mainExecutor().runUntilIdle();
        HalvexEngineTestAccess::write(engine->isLive, false);
    }
    EXPECT_TRUE(summaries().empty());
}

TEST_F(FacadeAtmosTest, AStopDuringTheSideOpenCancelsItAndLogsNothing) {
    // An origin that keeps the body back until the test ends: the side demuxer's open blocks on it.
    varnu::testing::HeldFileOrigin origin(fourAudioTracks().string());
    arrange(*platform::URL::parse(origin.url("/film.mkv")), fourTracks());
    engine->startAtmosConfirmation();
    // Runs the executor until the task has published its side demuxer; stopping earlier would
    // cancel a scan that had opened nothing.
    ASSERT_TRUE(eventually([&] { return access->atmosConfirmationDemuxer() != nullptr; }, 10s,
                           [] { platform::mainExecutor().runUntilIdle(); }));
    // A weak pointer, so the test does not keep the demuxer alive; its expiry below shows that the
    // task has let go of it.
    std::weak_ptr<Demuxer> side = access->atmosConfirmationDemuxer();
    // A request at the origin shows that the open has reached the network, so the stop really
    // meets a blocked open.
    ASSERT_TRUE(eventually([&] { return !origin.requests().empty(); }, 10s));

    // Both handles are gone as soon as stop() returns, although the cancelled task may still be
    // winding down; that is why the expiry is awaited separately.
    engine->stop();
    EXPECT_FALSE(access->atmosConfirmationTask());
    EXPECT_FALSE(access->atmosConfirmationDemuxer());
    // The blocked open is aborted (long before the origin would send); the task closes the side
    // demuxer and ends without a word.
    ASSERT_TRUE(eventually([&] { return side.expired(); }, 15s, [] { platform::mainExecutor().runUntilIdle(); }));
    // One more run, so that a summary queued late would be in the log before the check that there
    // is none.
    platform::mainExecutor().runUntilIdle();
    EXPECT_TRUE(summaries().empty());
    EXPECT_EQ(atmosTracks(), std::vector<long>{});
}

}  // namespace
}  // namespace facade_atmos_tests
}  // namespace halvex
