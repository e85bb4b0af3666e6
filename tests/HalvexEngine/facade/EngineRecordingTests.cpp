// The engine's live recording end to end: a live HLS stream from a loopback origin, ingested and
// played on the loopback remux route, recorded for a number of segments and read back by ffprobe
// with their duration; the refusals of a start; a full device failing a running recording; a
// recording ended by a stop of playback.
#include <gtest/gtest.h>

#include <filesystem>

#include "HalvexEngine/recording/RecordingState.h"
#include "tests/HalvexEngine/facade/LiveOriginPlaybackTest.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex::testing {
namespace engine_recording_tests {
namespace {

class EngineRecordingTest : public LiveOriginPlaybackTest {
protected:
    static RecordingFailure startFailure(EngineRecordingTest& test, const std::filesystem::path& file) {
        try {
            test.run(test.engine->startRecording(platform::URL::fileURL(file)));
        } catch (const RecordingFailure& failure) {
            return failure;
        }
        ADD_FAILURE() << "the start did not throw";
        return RecordingFailure::notLive();
    }

    varnu::testing::ScratchDirectory scratch{"engine-recording"};
};

TEST_F(EngineRecordingTest, ALiveRecordingReadsBackWithTheDurationOfTheSegmentsItSaw) {
    loadLive();
    ASSERT_EQ(engine->videoRoute.get(), VideoRoute::loopback);
    EXPECT_EQ(engine->recordingState.get(), RecordingState::idle());

    const auto file = scratch.path() / "live.ts";
    const std::int64_t first = fetchedThrough();
    run(engine->startRecording(platform::URL::fileURL(file)));
    ASSERT_EQ(engine->recordingState.get().kind(), RecordingState::Kind::recording);
    EXPECT_EQ(engine->recordingState.get().progress()->bytesWritten, 0);
    EXPECT_EQ(linesContaining("[Recording] started route=loopback streams=2 url=live.ts").size(), 1u);

    // A second start names the running file.
    const auto again = startFailure(*this, scratch.path() / "other.ts");
    EXPECT_EQ(again.kind(), RecordingFailure::Kind::alreadyRecording);
    EXPECT_EQ(again.text(), platform::URL::fileURL(file).absoluteString());
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "other.ts"));

    // Five more segments; the progress counts payload bytes and the seconds that pass meanwhile, a
    // wall clock set back an hour at the start notwithstanding.
    env.clock.setWallTime(env.clock.now() - std::chrono::hours(1));
    ASSERT_TRUE(playUntil([&] { return fetchedThrough() >= first + 5; }));
    ASSERT_TRUE(playUntil([&] {
        const auto& progress = engine->recordingState.get().progress();
        return progress && progress->bytesWritten > 0 && progress->durationSeconds >= 2;
    }));
    playFor(1.0);  // the newest segment reaches the producer
    const std::int64_t last = fetchedThrough();
    run(engine->stopRecording());
    // Segments fetched while the stop was on its way may still be written.
    const std::int64_t lastBeforeStopEnded = fetchedThrough();
    EXPECT_EQ(engine->recordingState.get(), RecordingState::ended(RecordingEndReason::stoppedByHost));
    EXPECT_EQ(linesContaining("[Recording] finished reason=stoppedByHost bytes=").size(), 1u);

    // The file holds the segments fetched while it recorded, within a segment: those newer than the
    // one in flight at the start (some of which may be recorded) up to the last one (some of which
    // may not be), each a second long, a frame of slack each side.
    const double seconds = probedDuration(file);
    const auto fetched = static_cast<double>(last - first);
    const auto fetchedByTheStop = static_cast<double>(lastBeforeStopEnded - first);
    EXPECT_GE(seconds, fetched - 1.05) << "segments " << first << " to " << last;
    EXPECT_LE(seconds, fetchedByTheStop + 1.05) << "segments " << first << " to " << lastBeforeStopEnded;
    const auto streams = varnu::testing::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file.string()});
    EXPECT_NE(streams.output.find("h264\naac\n"), std::string::npos) << streams.output;

    // Stopping again changes nothing; a new recording starts, and stopping playback ends it.
    run(engine->stopRecording());
    EXPECT_EQ(engine->recordingState.get(), RecordingState::ended(RecordingEndReason::stoppedByHost));
    run(engine->startRecording(platform::URL::fileURL(scratch.path() / "second.ts")));
    EXPECT_EQ(engine->recordingState.get().kind(), RecordingState::Kind::recording);
    engine->stop();
    platform::mainExecutor().runUntilIdle();
    EXPECT_EQ(engine->recordingState.get(), RecordingState::ended(RecordingEndReason::sessionEnded));
    EXPECT_EQ(linesContaining("[Recording] finished reason=sessionEnded").size(), 1u);
}

TEST_F(EngineRecordingTest, AFullDeviceFailsARunningRecordingAndKeepsTheStateFailed) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "/dev/full is missing";
    loadLive();
    run(engine->startRecording(platform::URL::fileURL("/dev/full")));
    ASSERT_TRUE(playUntil([&] { return engine->recordingState.get().kind() == RecordingState::Kind::failed; }, 90s));
    const auto& failure = engine->recordingState.get().failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), RecordingFailure::Kind::diskFull);
    EXPECT_EQ(linesContaining("[Recording] failed: diskFull(").size(), 1u);
    EXPECT_EQ(linesContaining("[Recording] finished reason=stoppedByHost").size(), 1u);
    // The failure stays published; stopping does nothing more.
    run(engine->stopRecording());
    EXPECT_EQ(engine->recordingState.get().kind(), RecordingState::Kind::failed);
    EXPECT_TRUE(playing());
}

TEST_F(EngineRecordingTest, AStartIsRefusedOffALiveSessionAndChangesNothing) {
    // Nothing loaded: not live.
    EXPECT_EQ(startFailure(*this, scratch.path() / "idle.ts").kind(), RecordingFailure::Kind::notLive);
    // A file played on the software route is not live either.
    LoadOptions options;
    options.preferredDecodePath = DecodePath::software;
    run(engine->load(MediaSource::url(platform::URL::fileURL(varnu::testing::MediaFixtures::mp4MoovAtStart())),
                     std::nullopt, options));
    ASSERT_EQ(engine->videoRoute.get(), VideoRoute::software);
    EXPECT_EQ(startFailure(*this, scratch.path() / "vod.ts").kind(), RecordingFailure::Kind::notLive);
    EXPECT_EQ(engine->recordingState.get(), RecordingState::idle());
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "vod.ts"));
}

}  // namespace
}  // namespace engine_recording_tests
}  // namespace halvex::testing
