#pragma once
// What the engine diagnostics suites add to the headless-engine harness: the facade's test window,
// a teardown that waits for the scrub thumbnails' extractors, the flash and beep onsets the sinks
// saw (A/V sync is read off them) and ffprobe's duration of a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/core/Process.h"
#include "tests/support/engine/HeadlessEngine.h"

namespace halvex::testing {

using namespace std::chrono_literals;

// A route a file plays on, by the decode path a load asks for: the remux session's loopback
// playlist (the automatic path) or the software host.
struct PlaybackRoute {
    const char* name;
    DecodePath path;
    VideoRoute route;
};
inline constexpr PlaybackRoute bothPlaybackRoutes[] = {{"loopback", DecodePath::automatic, VideoRoute::loopback},
                                                       {"software", DecodePath::software, VideoRoute::software}};

class EnginePlaybackTest : public varnu::testing::HeadlessEngineTest {
protected:
    EnginePlaybackTest() : access(std::make_unique<HalvexEngineTestAccess>(*engine)) {}
    ~EnginePlaybackTest() override {
        // Extractors shut down on their own executors after the teardown; they use the clock of
        // this environment, so they must be gone before it is.
        const auto extractors = access->scrubThumbnailExtractors();
        if (engine) engine->stop();
        for (int i = 0; i < 50; ++i) tick();
        EXPECT_TRUE(playUntil(
            [&] {
                return std::all_of(extractors.begin(), extractors.end(), [](const auto& e) { return e.expired(); });
            },
            30s));
        access.reset();
        engine.reset();
        platform::mainExecutor().runUntilIdle();
    }

    // Plays on for `seconds` of media clock.
    void playFor(double seconds) { ASSERT_TRUE(HeadlessEngineTest::playFor(seconds)); }
    bool playing() const { return engine->state.get().kind() == PlaybackState::Kind::playing; }

    // Host times of the flashes (a bright frame after a dark one) and of the beep onsets every sink
    // presented or rendered.
    std::vector<platform::Clock::Duration> flashTimes() const {
        std::vector<platform::Clock::Duration> flashes;
        for (const auto& sink : env.surfaces->videoSinks()) {
            bool wasBright = false;
            for (const auto& frame : sink->presentedFrames()) {
                const bool bright = frame.luma > 0.5;
                if (bright && !wasBright) flashes.push_back(frame.hostTime);
                wasBright = bright;
            }
        }
        std::sort(flashes.begin(), flashes.end());
        return flashes;
    }
    std::vector<platform::Clock::Duration> beepTimes() const {
        std::vector<platform::Clock::Duration> beeps;
        for (const auto& sink : env.surfaces->audioSinks()) {
            platform::Clock::Duration lastBeep{-1'000'000'000'000};
            for (const auto& played : sink->renderedAudio()) {
                if (auto onset = played.onsetHostTime(); onset && *onset - lastBeep > 500ms) {
                    beeps.push_back(*onset);
                    lastBeep = *onset;
                }
            }
        }
        std::sort(beeps.begin(), beeps.end());
        return beeps;
    }
    // Per flash shown in [from, to): milliseconds from the flash to the nearest beep onset.
    std::vector<double> audioAfterVideoMilliseconds(platform::Clock::Duration from,
                                                    platform::Clock::Duration to) const {
        const auto beeps = beepTimes();
        std::vector<double> offsets;
        if (beeps.empty()) return offsets;
        for (const auto flash : flashTimes()) {
            if (flash < from || flash >= to) continue;
            const auto nearest = *std::min_element(beeps.begin(), beeps.end(), [&](auto a, auto b) {
                return std::llabs((a - flash).count()) < std::llabs((b - flash).count());
            });
            offsets.push_back(std::chrono::duration<double, std::milli>(nearest - flash).count());
        }
        return offsets;
    }
    static double median(std::vector<double> values) {
        if (values.empty()) return std::nan("");
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // The container duration ffprobe reads from a file (NaN when it cannot).
    static double probedDuration(const std::filesystem::path& file) {
        const auto result = varnu::testing::runProcess(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
        if (result.exitCode != 0) return std::nan("");
        try {
            return std::stod(result.output);
        } catch (const std::exception&) {
            return std::nan("");
        }
    }

    std::unique_ptr<HalvexEngineTestAccess> access;
};

}  // namespace halvex::testing
