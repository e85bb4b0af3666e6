#pragma once
// What the software host suites start from: a ManualClock, headless media surfaces on it installed
// as the media environment, every engine log line kept, a task run to its end on the main
// executor, and a host played on with time moved as a device's clock moves.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVSampleBufferVideoRenderer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/engine/EngineLogCapture.h"

namespace halvex::testing {

class HeadlessSoftwareHostTest : public ::testing::Test {
protected:
    platform::ManualClock clock;
    std::shared_ptr<platform::HeadlessMediaSurfaces> surfaces = std::make_shared<platform::HeadlessMediaSurfaces>(
        clock);
    platform::AVFoundationEnvironment::Scope scope = platform::AVFoundationEnvironment::install(
        {&clock, nullptr, surfaces});
    varnu::testing::EngineLogCapture logs;

    template <class T>
    T run(platform::Task<T> task) {
        platform::BlockingWaitOptions options;
        options.executor = &platform::mainExecutor();
        options.timeLimit = std::chrono::seconds(60);
        options.whileWaiting = [] { platform::mainExecutor().runUntilIdle(); };
        return platform::blockingWait(std::move(task), options);
    }

    // Moves time on only while the pipeline is ahead of the clock (or the clock stands, or the host
    // has reached its end), the way a device's clock never outruns a decoder that keeps up: so a
    // dropped picture is the pipeline's fault, not the test thread's.
    void step(SoftwarePlaybackHost& host) {
        platform::mainExecutor().runUntilIdle();
        const auto output = host.audioOutput();
        const double now = output ? output->currentTime() : 0;
        if (runsFree(host) || host.didReachEnd.get() || pipelineIsAhead(host, now) ||
            (output && output->synchronizer->rate() == 0)) {
            clock.advance(std::chrono::milliseconds(5));
        }
        platform::mainExecutor().runUntilIdle();
    }
    // The renderer has taken pictures a quarter second past the clock, and none of those it still
    // holds in its reorder window falls due before the display has it: while it holds any, the
    // display's newest picture is still ahead. The newest picture taken says nothing of the held ones
    // when the pictures jump ahead (a feeder stepping over what left its ring): those leave the window
    // only as the pictures after the jump are decoded, which a device's decoder does at once and a
    // loaded test machine's feeder thread may not before the test thread's next steps.
    static bool pipelineIsAhead(SoftwarePlaybackHost& host, double now) {
        const SampleBufferRenderer& renderer = *host.renderer();
        // The count first: a picture leaves the window before it reaches the display.
        const std::size_t held = renderer.heldFrameCount();
        const auto newest = renderer.newestEnqueuedPtsSeconds();
        if (!newest || *newest <= now + 0.25) return false;
        if (held == 0) return true;
        const auto display = std::dynamic_pointer_cast<platform::HeadlessVideoSink>(renderer.videoRenderer->sink());
        if (!display) return true;
        const auto queued = display->newestQueuedTime();
        return queued && CMTimeGetSeconds(*queued) > now;
    }
    // Whether time goes on whatever the pipeline holds.
    virtual bool runsFree(SoftwarePlaybackHost&) { return false; }
    bool playUntil(SoftwarePlaybackHost& host, const std::function<bool()>& condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return varnu::testing::eventually(condition, limit, [&] { step(host); });
    }
    std::shared_ptr<platform::HeadlessVideoSink> videoSink() const { return surfaces->videoSinks().back(); }
};

}  // namespace halvex::testing
