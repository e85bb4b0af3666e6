#pragma once
// What the engine diagnostics suites share: a real engine playing ffmpeg-made media through its
// public load on the headless system player (HLSClientPlayer) and headless sinks, on a ManualClock
// that moves only while the sinks hold what the next step plays; the engine log captured; the
// flash and beep onsets the sinks saw (A/V sync is read off them); ffprobe's duration of a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/log/EngineLog.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"

namespace halvex::testing {

using namespace std::chrono_literals;

class EnginePlaybackTest : public ::testing::Test {
protected:
    EnginePlaybackTest()
        : env(std::make_shared<platform::HLSClientPlayerFactory>(
              platform::HLSClientPlayerOptions{.decoderThreads = 1, .stallTimeout = 10s})) {
        EngineLog::setHandler([this](const std::string& line) {
            std::lock_guard guard(linesLock);
            lines.push_back(line);
        });
        engine = HalvexEngine::make();
        access = std::make_unique<HalvexEngineTestAccess>(*engine);
    }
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
        EngineLog::setHandler(nullptr);
    }

    template <class T>
    T run(platform::Task<T> task) {
        platform::BlockingWaitOptions options;
        options.executor = &platform::mainExecutor();
        options.timeLimit = 120s;
        options.whileWaiting = [this] { tick(); };
        return platform::blockingWait(std::move(task), options);
    }

    // Moves the clock on only while the sinks hold what that step plays (or nothing more comes for
    // a while), so a starved pipeline shows as a stall, not as dropped media.
    void tick() {
        platform::mainExecutor().runUntilIdle();
        if (whileTicking) whileTicking();
        const auto video = env.surfaces->videoSinks();
        const auto audio = env.surfaces->audioSinks();
        const bool fed = (audio.empty() || audio.back()->queuedSecondsAhead() >= 0.12) &&
                         (video.empty() || video.back()->queuedFrameCount() >= 2);
        if (fed || std::chrono::steady_clock::now() - lastAdvance > 200ms) {
            env.clock.advance(10ms);
            lastAdvance = std::chrono::steady_clock::now();
        }
        platform::mainExecutor().runUntilIdle();
    }
    bool playUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 120s) {
        return varnu::testing::eventually(condition, limit, [this] { tick(); });
    }
    // Plays on for `seconds` of media clock.
    void playFor(double seconds) {
        const auto until = env.clock.continuous() +
                           std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        ASSERT_TRUE(playUntil([&] { return env.clock.continuous() >= until; }));
    }
    std::vector<std::string> linesContaining(const std::string& fragment) {
        std::lock_guard guard(linesLock);
        std::vector<std::string> found;
        for (const auto& line : lines) {
            if (line.find(fragment) != std::string::npos) found.push_back(line);
        }
        return found;
    }
    bool logged(const std::string& fragment) { return !linesContaining(fragment).empty(); }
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

    varnu::testing::AVFoundationTestEnvironment env;
    std::shared_ptr<HalvexEngine> engine;
    std::unique_ptr<HalvexEngineTestAccess> access;
    std::function<void()> whileTicking;
    std::chrono::steady_clock::time_point lastAdvance = std::chrono::steady_clock::now();
    std::mutex linesLock;
    std::vector<std::string> lines;
};

}  // namespace halvex::testing
