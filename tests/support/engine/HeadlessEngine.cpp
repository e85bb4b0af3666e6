/*
 * Drives a playback engine on a clock that tests step by hand, and keeps the lines the engine
 * logs. Each tick drains the main executor, looks at how much the newest audio and video sinks
 * have queued, and moves the clock when they hold enough or have starved too long. The play calls
 * repeat ticks until a condition holds or a limit ends the wait. The log handler appends under a
 * lock that the log queries share, so they can be asked while the engine runs.
 */
#include "tests/support/engine/HeadlessEngine.h"

#include <algorithm>

#include "HalvexEngine/log/EngineLog.h"
#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/HLSClientPlayer.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "tests/support/core/Eventually.h"

namespace varnu::testing {

namespace headless_engine {
namespace {

// Backends given in the options win even when a scripted player is also asked for.
std::shared_ptr<platform::AVPlaybackBackendFactory> backendsOf(const HeadlessEngineTest::Options& options) {
    if (options.backends) return options.backends;
    if (options.scriptedPlayer) return nullptr;
    return std::make_shared<platform::HLSClientPlayerFactory>(
        platform::HLSClientPlayerOptions{.decoderThreads = 1, .stallTimeout = std::chrono::seconds(10)});
}

}  // namespace
}  // namespace headless_engine

HeadlessEngineTest::HeadlessEngineTest() : HeadlessEngineTest(Options{}) {}

// The other initialisers read harnessOptions after the move, so it has to stay declared ahead of
// them in the class.
HeadlessEngineTest::HeadlessEngineTest(Options chosen)
    : harnessOptions(std::move(chosen)),
      env(headless_engine::backendsOf(harnessOptions)),
      step(harnessOptions.step),
      starvedPace(harnessOptions.starvedPace) {
    if (harnessOptions.resetAudioSession) platform::AVAudioSession::sharedInstance().reset();
    // Installed before the engine is made, so lines logged during its creation are kept too.
    halvex::EngineLog::setHandler([this](const std::string& line) {
        std::lock_guard guard(linesLock_);
        lines_.push_back(line);
    });
    engine = halvex::HalvexEngine::make();
}

HeadlessEngineTest::~HeadlessEngineTest() {
    // The engine goes first, while the handler still records its shutdown lines; the handler
    // captures this object and must be gone before the members are.
    releaseEngine();
    halvex::EngineLog::setHandler(nullptr);
}

void HeadlessEngineTest::releaseEngine() {
    if (!engine) return;
    engine->stop();
    // Work queued by the stop runs while the engine still exists; the second drain takes what its
    // release queued.
    platform::mainExecutor().runUntilIdle();
    engine.reset();
    platform::mainExecutor().runUntilIdle();
}

void HeadlessEngineTest::tick() {
    platform::mainExecutor().runUntilIdle();
    if (whileTicking) whileTicking();
    const auto video = env.surfaces->videoSinks();
    const auto audio = env.surfaces->audioSinks();
    // A missing sink counts as fed, so a stream without audio or video doesn't hold the clock
    // back.
    const bool audioFed = harnessOptions.feed == Feed::video || audio.empty() ||
                          audio.back()->queuedSecondsAhead() >= 0.12;
    const bool videoFed = harnessOptions.feed == Feed::audio || video.empty() || video.back()->queuedFrameCount() >= 2;
    // With 0.10 s of audio and three frames queued the clock waits, until more than starvedPace of
    // real time has passed since the last advance.
    if ((audioFed && videoFed) || std::chrono::steady_clock::now() - lastAdvance > starvedPace) {
        env.clock.advance(step);
        lastAdvance = std::chrono::steady_clock::now();
    }
    platform::mainExecutor().runUntilIdle();
}

bool HeadlessEngineTest::playUntil(const std::function<bool()>& condition) {
    return playUntil(condition, harnessOptions.playLimit);
}

bool HeadlessEngineTest::playUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return eventually(condition, limit, [this] { tick(); });
}

bool HeadlessEngineTest::playFor(double seconds) {
    // The target is on the stepped clock: 0.5 s with 0.2 s steps ends after three advances, at 0.6
    // s.
    const auto until = env.clock.continuous() +
                       std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    return playUntil([&] { return env.clock.continuous() >= until; });
}

std::vector<std::string> HeadlessEngineTest::linesContaining(const std::string& fragment) const {
    std::lock_guard guard(linesLock_);
    std::vector<std::string> found;
    for (const auto& line : lines_) {
        if (line.find(fragment) != std::string::npos) found.push_back(line);
    }
    return found;
}

bool HeadlessEngineTest::logged(const std::string& fragment) const { return lineIndex(fragment) >= 0; }

long HeadlessEngineTest::loggedCount(const std::string& fragment) const {
    std::lock_guard guard(linesLock_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
}

// A negative start means 0, clamped before the unsigned cast. Pass the last result plus one to
// find the next match.
long HeadlessEngineTest::lineIndex(const std::string& fragment, long from) const {
    std::lock_guard guard(linesLock_);
    for (auto i = static_cast<std::size_t>(std::max(from, 0L)); i < lines_.size(); ++i) {
        if (lines_[i].find(fragment) != std::string::npos) return static_cast<long>(i);
    }
    return -1;
}

long HeadlessEngineTest::lineCount() const {
    std::lock_guard guard(linesLock_);
    return static_cast<long>(lines_.size());
}

std::string HeadlessEngineTest::lineText(long index) const {
    std::lock_guard guard(linesLock_);
    return index >= 0 && static_cast<std::size_t>(index) < lines_.size() ? lines_[static_cast<std::size_t>(index)]
                                                                         : std::string();
}

std::string HeadlessEngineTest::linesFrom(long from) const {
    std::lock_guard guard(linesLock_);
    std::string text;
    for (auto i = static_cast<std::size_t>(std::max(from, 0L)); i < lines_.size(); ++i) text += lines_[i] + "\n";
    return text;
}

std::string HeadlessEngineTest::logTail(std::size_t count) const {
    std::lock_guard guard(linesLock_);
    std::string text;
    // With five lines and a count of two it starts at index 3; the size check keeps the unsigned
    // subtraction from wrapping.
    for (std::size_t i = lines_.size() > count ? lines_.size() - count : 0; i < lines_.size(); ++i) {
        text += lines_[i] + "\n";
    }
    return text;
}

std::string HeadlessEngineTest::logText() const { return linesFrom(0); }

// Indexes and counts taken earlier no longer fit the log after this.
void HeadlessEngineTest::clearLog() {
    std::lock_guard guard(linesLock_);
    lines_.clear();
}

}  // namespace varnu::testing
