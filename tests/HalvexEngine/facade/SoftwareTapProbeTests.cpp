// The tap probe through a whole engine: a film the engine puts on the software route (MPEG-4 Part 2
// video, a 440 Hz AAC tone) recorded from a real tap on the headless sinks, and a film that takes
// another route refused.
#include <gtest/gtest.h>

#include <cmath>

#include "HalvexEngine/AudioTapProbe.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/facade/FirstAudioStream.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex {
namespace software_tap_probe_tests {
namespace {

using namespace std::chrono_literals;
using varnu::testing::MediaFixtures;

// Holds the environment whose hand-moved clock the sinks play on; time there stands still unless
// probe() steps it.
class SoftwareTapProbeTest : public ::testing::Test {
protected:
    SoftwareTapProbeTest()
        : env(std::make_shared<platform::HLSClientPlayerFactory>(
              platform::HLSClientPlayerOptions{.decoderThreads = 1, .stallTimeout = 10s})) {}
    // The body runs before env is destroyed, so work still queued on the main executor finishes
    // while the environment exists.
    ~SoftwareTapProbeTest() override { platform::mainExecutor().runUntilIdle(); }

    // Blocks the test thread until a recording of 1.0 s ends. That thread also has to run the main
    // executor and move the clock, which whileWaiting does on its behalf.
    AudioTapProbe::SoftwareTapReport probe(const std::filesystem::path& film, const std::string& out) {
        platform::BlockingWaitOptions options;
        options.executor = &platform::mainExecutor();
        options.timeLimit = 120s;
        // The sinks play on the manual clock: it moves on while the probe waits.
        options.whileWaiting = [this] {
            // Queued work runs before time moves, so what the last step set off is handled at its
            // own time. One second of play takes 200 steps of 5 ms.
            platform::mainExecutor().runUntilIdle();
            env.clock.advance(5ms);
        };
        return platform::blockingWait(AudioTapProbe::runSoftware(platform::URL::fileURL(film), 1.0, out), options);
    }

    varnu::testing::AVFoundationTestEnvironment env;
};

TEST_F(SoftwareTapProbeTest, RecordsTheSoftwareRoutesTone) {
    // Four seconds of film leave room for the one second recorded.
    const auto film = MediaFixtures::make("tap-software-mpeg4.mkv",
                                          {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f",
                                           "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v",
                                           "mpeg4", "-q:v", "5", "-c:a", "aac", "-ac", "2"});
    const auto out = (MediaFixtures::directory() / "tap-probe-software.wav").string();
    const auto report = probe(film, out);
    EXPECT_GT(report.buffers, 0);
    EXPECT_GE(report.pcmSeconds, 1.0);
    EXPECT_TRUE(report.delivered()) << report.description();
    // An assertion, because the next line dereferences the optional.
    ASSERT_TRUE(report.firstSource);
    EXPECT_LT(*report.firstSource, 0.5);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(report.description().rfind("audiotap (software): buffers=", 0), 0u) << report.description();
    // The film's tone has two channels; the recording is expected as mono 32-bit float at 48 kHz.
    EXPECT_EQ(varnu::testing::firstAudioStream(out), "pcm_f32le,48000,1\n");
}

TEST_F(SoftwareTapProbeTest, RefusesABadDuration) {
    const auto out = (MediaFixtures::directory() / "tap-probe-bad.wav").string();
    platform::BlockingWaitOptions options;
    options.executor = &platform::mainExecutor();
    options.timeLimit = 10s;
    options.whileWaiting = [] { platform::mainExecutor().runUntilIdle(); };
    // Three ways to be out of range: below zero, NaN (which makes a plain less-than test false)
    // and finite but far too long. The clock is not moved, so the refusal may not depend on
    // playback time.
    for (double duration : {-1.0, std::nan(""), 1e12}) {
        EXPECT_THROW(platform::blockingWait(AudioTapProbe::runSoftware(platform::URL::fileURL("/nonexistent.mkv"),
                                                                       duration, out),
                                            options),
                     AudioTapProbe::ProbeError);
    }
}

}  // namespace
}  // namespace software_tap_probe_tests
}  // namespace halvex
