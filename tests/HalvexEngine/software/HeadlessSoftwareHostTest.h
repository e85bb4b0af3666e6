#pragma once
// What the software host suites start from: a ManualClock, headless media surfaces on it installed
// as the media environment, every engine log line kept, and a task run to its end on the main
// executor.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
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
};

}  // namespace halvex::testing
