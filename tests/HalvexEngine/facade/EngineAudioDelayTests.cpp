// The audio delay set while a session plays, heard in the sinks: on flash and beep media the beeps
// move against the flashes by the set amount on the loopback route (re-cut at the playhead) and on
// the software route (re-seek at the playhead); the clamping and the routes that only store it.
#include <gtest/gtest.h>

#include <cmath>

#include "HalvexEngine/io/MediaSource.h"
#include "tests/HalvexEngine/facade/EngineMediaFixtures.h"
#include "tests/HalvexEngine/facade/EnginePlaybackHarness.h"

namespace halvex::testing {
namespace engine_audio_delay_tests {
namespace {

// Adds nothing to the shared playback fixture; it gives these tests a suite name of their own.
class EngineAudioDelayTest : public EnginePlaybackTest {};

TEST_F(EngineAudioDelayTest, ADelaySetWhilePlayingMovesTheBeepsAgainstTheFlashesByThatAmount) {
    struct Case {
        const char* name;
        DecodePath path;
        VideoRoute route;
        const char* appliedLine;
        // Null where the route writes no line of its own on completion; the wait below then relies
        // on the in-flight flag and the playing state.
        const char* doneLine;
    };
    const std::vector<Case> cases = {
        {"loopback", DecodePath::automatic, VideoRoute::loopback, "HV#464: audio delay = +300 ms on the loopback path",
         "HV#464: re-cut at the playhead with audio delay +300 ms"},
        {"software", DecodePath::software, VideoRoute::software, "HV#464: audio delay = +300 ms on the software path",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadOptions options;
        options.preferredDecodePath = c.path;
        run(engine->load(MediaSource::url(platform::URL::fileURL(flashAndBeepMP4())), std::nullopt, options));
        ASSERT_EQ(engine->videoRoute.get(), c.route);
        const auto started = env.clock.continuous();
        ASSERT_TRUE(playUntil([&] { return playing() && engine->currentTime() >= 3.2; }));
        // Taken before the delay is set, so the first measuring window holds no beep that was
        // already moved.
        const auto changed = env.clock.continuous();

        engine->setAudioDelay(0.3);
        EXPECT_EQ(engine->audioDelaySeconds(), 0.3);
        EXPECT_EQ(linesContaining(c.appliedLine).size(), 1u);
        // The flag alone is not enough: the session must also be playing again, and on the
        // loopback route the re-cut must have been logged, before the second window may start.
        ASSERT_TRUE(playUntil(
            [&] { return !access->audioDelayReanchorInFlight() && playing() && (!c.doneLine || logged(c.doneLine)); }));
        const auto anchored = env.clock.continuous();
        playFor(4.0);
        const auto ended = env.clock.continuous();

        // Both windows skip their first 500 ms, so beeps and flashes around the start or the
        // re-anchoring do not count.
        const auto before = audioAfterVideoMilliseconds(started + 500ms, changed);
        const auto after = audioAfterVideoMilliseconds(anchored + 500ms, ended);
        ASSERT_GE(before.size(), 2u);
        ASSERT_GE(after.size(), 3u);
        EXPECT_NEAR(median(before), 0.0, 90.0);
        // Comparing the two medians cancels any constant offset of the route: 40 ms before and 345
        // ms after give 305, which is within 60 of the 300 set.
        EXPECT_NEAR(median(after) - median(before), 300.0, 60.0);

        // The delay outlives the session: the next load starts with it.
        engine->setAudioDelay(0);
    }
}

TEST_F(EngineAudioDelayTest, TheDelayIsClampedAndOnlyStoredWhereTheEngineDoesNotOwnTheAudio) {
    struct Case {
        double request;
        double stored;
        std::vector<std::string> expected;  // every new line, in order
    };
    // Ends the line written when the stored value changes. No media is loaded in this test, hence
    // route=none.
    const std::string kept =
        ", kept for the next load: this session's audio timestamps are not the engine's to move (route=none)";
    // The order matters, as each case starts from the value the one before it stored. 2.0 after
    // 3.5 changes nothing and logs nothing; 2.0001 is clamped to the 2.0 already stored, so only
    // the range line appears. Values that are not finite become 0 rather than the nearest limit,
    // so -inf after NaN again leaves the stored 0 unchanged.
    const std::vector<Case> cases = {
        {0.25, 0.25, {"[HalvexEngine] HV#464: audio delay = +250 ms" + kept}},
        {0.25, 0.25, {}},  // the stored value: nothing
        {3.5,
         2.0,
         {"[HalvexEngine] HV#464: audio delay +3500 ms is outside +/-+2000 ms; using +2000 ms",
          "[HalvexEngine] HV#464: audio delay = +2000 ms" + kept}},
        {2.0, 2.0, {}},
        {2.0001, 2.0, {"[HalvexEngine] HV#464: audio delay +2000 ms is outside +/-+2000 ms; using +2000 ms"}},
        {-2.0, -2.0, {"[HalvexEngine] HV#464: audio delay = -2000 ms" + kept}},
        {std::nan(""),
         0.0,
         {"[HalvexEngine] HV#464: audio delay +nan ms is outside +/-+2000 ms; using +0 ms",
          "[HalvexEngine] HV#464: audio delay = +0 ms" + kept}},
        {-INFINITY, 0.0, {"[HalvexEngine] HV#464: audio delay -inf ms is outside +/-+2000 ms; using +0 ms"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The log keeps growing over the cases; the count taken here lets the check below look
        // only at the lines this request added.
        const std::size_t mark = linesContaining("HV#464").size();
        engine->setAudioDelay(c.request);
        EXPECT_EQ(engine->audioDelaySeconds(), c.stored);
        const auto all = linesContaining("HV#464");
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end()), c.expected);
        // With no session playing there is no playhead to re-anchor at, so even a changed value
        // must start nothing.
        EXPECT_FALSE(access->audioDelayReanchorInFlight());
    }
}

}  // namespace
}  // namespace engine_audio_delay_tests
}  // namespace halvex::testing
