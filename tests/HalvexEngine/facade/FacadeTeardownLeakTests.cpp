// Stop and teardown under repetition: a real remux session played by the native host on the
// headless system player (HLSClientPlayer decoding an ffmpeg-made H.264 file), loaded, played,
// seeked and stopped through the engine again and again. Threads, file descriptors, the session's
// scratch directories and resident memory must come back to where they were.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/facade/HalvexEngineTestAccess.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/ProcessThreads.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/media/RemuxSources.h"

#if defined(__SANITIZE_ADDRESS__)
// The runtime's own count of the bytes the program has allocated and not freed (GCC ships no
// header of its interface).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace halvex {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;

std::size_t entriesIn(const std::filesystem::path& directory) {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(directory, error);
         !error && it != std::filesystem::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

std::size_t threadCount() { return entriesIn("/proc/self/task"); }

// The names of the process's threads, sorted: a failure names the threads that came or stayed.
std::multiset<std::string> threadNames() {
    const auto names = varnu::testing::processThreadNames();
    return {names.begin(), names.end()};
}
std::string threadsBeyond(const std::multiset<std::string>& before) {
    const auto now = threadNames();
    std::vector<std::string> extra;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(extra));
    std::string out;
    for (const auto& name : extra) out += (out.empty() ? "" : ", ") + name;
    return out.empty() ? "none by name" : out;
}
std::size_t descriptorCount() { return entriesIn("/proc/self/fd"); }

// Resident set in MiB, after the allocator returned what it holds free (so that the figure is
// what is in use, not what a fragmented arena keeps).
// Under AddressSanitizer the figure is the heap the program holds instead: its allocator keeps
// freed blocks aside (up to 256 MiB, to catch a use after a free), and they stay resident.
double residentMiB() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<double>(__sanitizer_get_current_allocated_bytes()) / (1024.0 * 1024.0);
#else
    malloc_trim(0);
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
#endif
}

class FacadeTeardownLeakTest : public ::testing::Test {
protected:
    FacadeTeardownLeakTest()
        : env(std::make_shared<platform::HLSClientPlayerFactory>(
              platform::HLSClientPlayerOptions{.decoderThreads = 1, .stallTimeout = 10s})),
          scratch("facade-teardown") {
        engine = HalvexEngine::make();
        access = std::make_unique<HalvexEngineTestAccess>(*engine);
    }
    ~FacadeTeardownLeakTest() override {
        engine->stop();
        platform::mainExecutor().runUntilIdle();
        access.reset();
        engine.reset();
        platform::mainExecutor().runUntilIdle();
    }

    // Runs the main executor until `condition` holds, moving the clock while the player is fed or
    // not playing, so that playback advances as fast as the decoder allows.
    bool runUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
        auto starvedSince = std::chrono::steady_clock::now();
        return eventually(
            [&] {
                platform::mainExecutor().runUntilIdle();
                if (condition()) return true;
                auto host = access->nativeHost();
                bool fed = true;
                if (host) {
                    auto video = std::static_pointer_cast<platform::HeadlessVideoSink>(host->playerLayer->videoSink());
                    fed = video->queuedFrameCount() >= 2;
                }
                if (fed || std::chrono::steady_clock::now() - starvedSince > 300ms) {
                    env.clock.advance(20ms);
                    starvedSince = std::chrono::steady_clock::now();
                }
                return false;
            },
            limit);
    }

    // One load, play, seek and stop of a loopback session, through the engine's own hosts; with
    // `toEnd` the item plays to its end before the stop (what a loaded machine's slow seek does by
    // chance: the clock runs on while the seek lands).
    void cycle(const std::filesystem::path& source, bool toEnd = false) {
        HLSVideoEngine::Configuration config;
        config.url = source.string();
        config.segmentRoot = segmentRoot();
        config.forwardBufferSegments = 4;
        auto box = std::make_shared<std::weak_ptr<HLSVideoEngine>>();
        config.residentRangesObserver = engine->makeResidentRangesObserver(box);
        auto session = HLSVideoEngine::make(config);
        *box = session;
        const auto url = session->start();
        auto host = NativeAVPlayerHost::make(false, ItemDiagnosticReadPool::make());
        auto previous = access->nativeVideoSession();
        access->nativeVideoSession() = session;
        engine->installResidentRangesObserver(previous);
        access->nativeHost() = host;
        engine->setPlaybackBackend(PlaybackBackend::native);
        engine->publishCurrentAVPlayer(host->avPlayer);
        engine->setState(PlaybackState::loading());
        host->load(url, std::nullopt, true, true, false, SessionLoadContract{});
        ASSERT_TRUE(runUntil([&] { return host->isReady.get() || host->failure.get(); }));
        ASSERT_FALSE(host->failure.get()) << host->failure.get()->message;
        engine->play();
        ASSERT_EQ(engine->state->kind(), PlaybackState::Kind::playing);
        ASSERT_TRUE(runUntil([&] { return host->currentTime.get() >= 0.3; }));
        auto seek = platform::spawn(platform::mainExecutor(), host->seek(2.5, std::nullopt));
        ASSERT_TRUE(runUntil([&] { return seek.isFinished(); }));
        if (toEnd) {
            ASSERT_TRUE(runUntil([&] { return host->didReachEnd.get(); }));
        }
        engine->stop();
        EXPECT_EQ(engine->state->kind(), PlaybackState::Kind::idle);
        EXPECT_FALSE(access->nativeVideoSession());
        EXPECT_FALSE(access->nativeHost());
        host.reset();
        session->waitForTeardown();
        session.reset();
        platform::mainExecutor().runUntilIdle();
    }

    std::filesystem::path segmentRoot() const { return scratch.path() / "segments"; }

    varnu::testing::AVFoundationTestEnvironment env;
    varnu::testing::ScratchDirectory scratch;
    std::shared_ptr<HalvexEngine> engine;
    std::unique_ptr<HalvexEngineTestAccess> access;
};

TEST_F(FacadeTeardownLeakTest, TwoHundredLoadPlaySeekStopCyclesLeaveNothingBehind) {
    const auto source = varnu::testing::h264GOPSource(4, 25, "mp4");
    // Warm-up: process-wide pools, the decoder's tables and the first allocations settle.
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(cycle(source));
    auto settled = [&](std::size_t threads, std::size_t fds) {
        return eventually([&] { return threadCount() <= threads && descriptorCount() <= fds; }, 20s,
                          [&] { platform::mainExecutor().runUntilIdle(); });
    };
    const std::size_t threads = threadCount();
    const auto names = threadNames();
    const std::size_t fds = descriptorCount();
    const double resident = residentMiB();
    // VARNU_FACADE_LEAK_CYCLES sets another count for a run that investigates a leak.
    const int cycles = std::getenv("VARNU_FACADE_LEAK_CYCLES") ? std::atoi(std::getenv("VARNU_FACADE_LEAK_CYCLES"))
                                                               : 200;
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE(i);
        // Every 25th item plays to its end: the end's own work starts no thread that stays.
        ASSERT_NO_FATAL_FAILURE(cycle(source, i % 25 == 0));
        if (i % 50 == 49) {
            EXPECT_TRUE(settled(threads, fds))
                << "threads " << threadCount() << " (start " << threads << "; new: " << threadsBeyond(names)
                << "), fds " << descriptorCount() << " (start " << fds << ")";
        }
    }
    EXPECT_TRUE(settled(threads, fds)) << "threads " << threadCount() << " (start " << threads
                                       << "; new: " << threadsBeyond(names) << "), fds " << descriptorCount()
                                       << " (start " << fds << ")";
    EXPECT_EQ(entriesIn(segmentRoot()), 0u);
    const double grown = residentMiB() - resident;
    RecordProperty("residentGrowthMiB", std::to_string(grown));
    EXPECT_LT(grown, 16.0) << "resident memory grew by " << grown << " MiB over " << cycles << " cycles";
}

}  // namespace
}  // namespace halvex
