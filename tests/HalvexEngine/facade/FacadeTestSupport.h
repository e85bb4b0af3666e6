#pragma once
// What the facade suites share: an engine made under the fake AVFoundation environment (a
// ManualClock, scriptable backends, headless sinks) with its log captured, and helpers that run
// main-executor work to its end.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/System/Application.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/engine/EngineLogCapture.h"

namespace halvex::testing {

class FacadeTest : public ::testing::Test {
protected:
    FacadeTest() {
        platform::AVAudioSession::sharedInstance().reset();
        platform::Application::shared().reset();
        platform::mainExecutor().runUntilIdle();
        engine = HalvexEngine::make();
        access = std::make_unique<HalvexEngineTestAccess>(*engine);
        // The construction-time category task ends on the pool; wait for it so that the audio
        // session's record holds only what a test does.
        EXPECT_TRUE(varnu::testing::eventually([&] { return access->audioSessionCategoryTask().isFinished(); }));
    }
    ~FacadeTest() override {
        // Pending sleeps (background time, grace windows) end before the clock goes.
        env.clock.advance(std::chrono::seconds(120));
        platform::mainExecutor().runUntilIdle();
        const std::weak_ptr<HalvexEngine> released = engine;
        access.reset();
        engine.reset();
        platform::mainExecutor().runUntilIdle();
        // Work the test started may still hold the engine and its hosts: a native host's asset probe
        // until its loads answer on the blocking pool, a native subtitle selection across its rests
        // on the clock (which begin only once its group's load answered, after the advance above).
        // It must end and let go here, while this test's clock and fakes live, not in the next test
        // on a clock that is gone: the clock moves on while waiting, so the rests end too.
        const bool letGo = varnu::testing::eventually(
            [&] {
                return released.expired() && std::all_of(installedHosts.begin(), installedHosts.end(),
                                                         [](const auto& host) { return host.expired(); });
            },
            std::chrono::seconds(10),
            [&] {
                platform::mainExecutor().runUntilIdle();
                env.clock.advance(std::chrono::milliseconds(100));
            });
        EXPECT_TRUE(letGo) << "the engine or a native host outlived the test";
        platform::Application::shared().reset();
    }

    // Runs `task` on the main executor to its end (moving the ManualClock by `step` while it waits).
    void run(platform::Task<void> task, std::chrono::milliseconds step = std::chrono::milliseconds(0)) {
        auto handle = platform::spawn(platform::mainExecutor(), std::move(task));
        ASSERT_TRUE(drainUntil([&] { return handle.isFinished(); }, step));
        handle.result();
    }
    // Drains the main executor until `condition` holds.
    bool drainUntil(const std::function<bool()>& condition,
                    std::chrono::milliseconds step = std::chrono::milliseconds(0)) {
        return varnu::testing::eventually(condition, std::chrono::seconds(20), [&] {
            platform::mainExecutor().runUntilIdle();
            if (step.count() > 0) env.clock.advance(step);
        });
    }
    void drain() { platform::mainExecutor().runUntilIdle(); }
    // Runs the jobs the test's last step queued on the main executor (a notification's handler,
    // an observer's delivery, the task of a timer that came due) and what they queue in turn, for
    // a check that they did nothing. Work that other threads post later is not waited for: a test
    // whose outcome comes from another thread waits for that outcome (drainUntil).
    void runQueuedJobs() { platform::mainExecutor().runUntilIdle(); }

    // A native host on the fake backend, installed as the engine's, with its player published.
    std::shared_ptr<NativeAVPlayerHost> installNativeHost() {
        auto host = NativeAVPlayerHost::make(false, ItemDiagnosticReadPool::make());
        installedHosts.push_back(host);
        access->nativeHost() = host;
        engine->setPlaybackBackend(PlaybackBackend::native);
        engine->publishCurrentAVPlayer(host->avPlayer);
        return host;
    }

    std::vector<std::string> linesContaining(const std::string& fragment) const {
        std::vector<std::string> found;
        for (const auto& line : log.lines()) {
            if (line.find(fragment) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    varnu::testing::AVFoundationTestEnvironment env;
    varnu::testing::EngineLogCapture log;
    std::shared_ptr<HalvexEngine> engine;
    std::unique_ptr<HalvexEngineTestAccess> access;
    std::vector<std::weak_ptr<NativeAVPlayerHost>> installedHosts;
};

}  // namespace halvex::testing
