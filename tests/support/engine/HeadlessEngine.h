#pragma once
// The engine suites' one headless playback harness: a real HalvexEngine that plays through its
// public load on the headless system player (HLSClientPlayer) and headless sinks, on the test
// environment's ManualClock, which moves on only while the sinks hold what the next step plays (or
// nothing more has come for a while), so a starved pipeline shows as a stall, not as dropped media;
// the engine log is captured. A suite's fixture derives from it, sets its pacing in the harness options and
// adds what only it needs.
//
//     class LoopbackTest : public varnu::testing::HeadlessEngineTest {};
//     TEST_F(LoopbackTest, Plays) {
//         run(engine->load(MediaSource::url(platform::URL::fileURL(film))));
//         ASSERT_TRUE(playUntil([&] { return engine->currentTime() > 2; }));
//     }
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HalvexEngine/HalvexEngine.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "tests/support/avfoundation/FakePlaybackBackend.h"

namespace platform {
class AVPlaybackBackendFactory;
}

namespace varnu::testing {

class HeadlessEngineTest : public ::testing::Test {
public:
    // Which sinks must hold what the next step plays before the clock moves on.
    enum class Feed { audioAndVideo, audio, video };
    struct Options {
        // None: HLSClientPlayer with one decoder thread and a 10 s stall time-out (or the scriptable
        // fake backends, with scriptedPlayer).
        std::shared_ptr<platform::AVPlaybackBackendFactory> backends;
        // How far one tick moves the clock, and how long (real time) a starved pipeline holds it
        // before it moves on anyway.
        std::chrono::milliseconds step = std::chrono::milliseconds(10);
        std::chrono::milliseconds starvedPace = std::chrono::milliseconds(200);
        Feed feed = Feed::audioAndVideo;
        // How long playUntil waits (real time) when not told.
        std::chrono::milliseconds playLimit = std::chrono::seconds(120);
        // The shared audio session starts from its defaults before the engine is made.
        bool resetAudioSession = false;
        // The system player is the environment's scriptable fake (env.fakes), not HLSClientPlayer.
        bool scriptedPlayer = false;

        // The same options with one changed: Options().withStarvedPace(100ms).withPlayLimit(180s).
        Options withStep(std::chrono::milliseconds value) const { return with(&Options::step, value); }
        Options withStarvedPace(std::chrono::milliseconds value) const { return with(&Options::starvedPace, value); }
        Options withFeed(Feed value) const { return with(&Options::feed, value); }
        Options withPlayLimit(std::chrono::milliseconds value) const { return with(&Options::playLimit, value); }
        Options withAudioSessionReset() const { return with(&Options::resetAudioSession, true); }
        Options withScriptedPlayer(bool value = true) const { return with(&Options::scriptedPlayer, value); }

    private:
        template <class T, class V>
        Options with(T Options::*field, V value) const {
            Options changed = *this;
            changed.*field = value;
            return changed;
        }
    };

protected:
    HeadlessEngineTest();
    explicit HeadlessEngineTest(Options options);
    // Releases the engine (when the fixture has not), then stops capturing the log.
    ~HeadlessEngineTest() override;
    // Stops the engine and lets go of it, running the main executor after each; nothing without
    // one. A fixture whose members the engine uses (an origin, a scripted backend) calls it in its
    // own destructor, before they go.
    void releaseEngine();

    // Runs `task` on the main executor to its end (two minutes at most), ticking while it waits.
    template <class T>
    T run(platform::Task<T> task) {
        platform::BlockingWaitOptions waiting;
        waiting.executor = &platform::mainExecutor();
        waiting.timeLimit = std::chrono::seconds(120);
        waiting.whileWaiting = [this] { tick(); };
        return platform::blockingWait(std::move(task), waiting);
    }

    // Runs the main executor, then moves the clock one step when the sinks are fed or have starved
    // for starvedPace, then runs the main executor again. whileTicking runs first in every tick.
    void tick();
    // Ticks until `condition` holds; false when the limit (real time) passed first.
    bool playUntil(const std::function<bool()>& condition);
    bool playUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    // Plays on until `seconds` of the clock have passed; false when the play limit passed first.
    bool playFor(double seconds);

    // The engine log (every line since the fixture began or clearLog()).
    std::vector<std::string> linesContaining(const std::string& fragment) const;
    bool logged(const std::string& fragment) const;
    long loggedCount(const std::string& fragment) const;
    // The index of the first line holding `fragment` at or after `from`; -1 when none does.
    long lineIndex(const std::string& fragment, long from = 0) const;
    long lineCount() const;
    // The line at `index` (empty outside the log), the lines from `from` on, the last `count`
    // lines and the whole log, one per line.
    std::string lineText(long index) const;
    std::string linesFrom(long from) const;
    std::string logTail(std::size_t count) const;
    std::string logText() const;
    void clearLog();

    Options harnessOptions;
    AVFoundationTestEnvironment env;
    std::shared_ptr<halvex::HalvexEngine> engine;
    // The pacing may change within a test (a real-time stall of the origin wants a fast clock): how
    // far one tick moves the clock, and how long a starved pipeline holds it.
    std::chrono::milliseconds step;
    std::chrono::milliseconds starvedPace;
    std::function<void()> whileTicking;
    std::chrono::steady_clock::time_point lastAdvance = std::chrono::steady_clock::now();

private:
    mutable std::mutex linesLock_;
    std::vector<std::string> lines_;
};

}  // namespace varnu::testing
