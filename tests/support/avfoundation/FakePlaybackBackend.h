#pragma once
// A scriptable playback backend for tests of host rules: the player drives it as any backend (the
// commands are recorded), and the test makes the item become ready, play, wait, stall, fail, end
// and report ranges, logs and selections, through the same reporter a real backend uses. Time is
// the item's timebase on the test's ManualClock: while the fake "plays", advancing the clock moves
// the item's current time at the requested rate.
//
// FakePlaybackBackendFactory makes one per item that becomes current and keeps them for the test;
// it also answers asset loads with scripted properties or errors. AVFoundationTestEnvironment
// installs a ManualClock, this factory and headless sinks for the length of a test.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVPlaybackBackend.h"
#include "Platform/AVFoundation/HeadlessMediaSinks.h"
#include "Platform/Concurrency/ManualClock.h"

namespace varnu::testing {

class FakePlaybackBackend {
public:
    explicit FakePlaybackBackend(platform::AVPlaybackContext context) : context_(std::move(context)) {}

    // ---- what the player asked (recorded in order, e.g. "start", "setRate(1.5)", "seek(12.00)") ----
    std::vector<std::string> commands() const;
    float requestedRate() const;
    bool isStopped() const;
    float volume() const;
    bool isMuted() const;
    std::optional<platform::AVMediaSelectionOption> lastSelectedOption() const;
    double preferredForwardBufferDuration() const;
    std::size_t pendingSeekCount() const;

    // ---- scripted behaviour ----
    // Tracks (one video, one audio by default), size, duration, status readyToPlay.
    void becomeReady(platform::CMTime duration = platform::CMTimeMake(60, 1),
                     platform::CGSize presentationSize = {1920, 1080});
    void fail(const platform::NSError& error);
    // While true (the default), a non-zero requested rate plays at once once ready; while false the
    // player waits (to minimize stalls) until the test calls startPlaying().
    void setPlaysWhenAsked(bool plays);
    void startPlaying();
    void waitToMinimizeStalls();
    // The buffer ran dry: waiting, buffer empty, the stall notification.
    void stall();
    // The item played to its end: time at the duration, the player paused, the end notification.
    void playToEnd();
    void failToPlayToEnd(const platform::NSError& error);
    // Completes the oldest pending seek: the time moves to where it lands (when finished).
    void completeSeek(bool finished = true);
    // Sync points every `seconds` of item time (0, the default: none): a seek whose tolerance before
    // the target reaches back to the sync point at or before it lands there, as a player that seeks
    // to keyframes does; an exact seek lands on its target.
    void setSyncPointInterval(double seconds);
    void setLoadedRanges(const std::vector<std::pair<double, double>>& ranges);
    void setSeekableRanges(const std::vector<std::pair<double, double>>& ranges);
    void setBufferState(bool likelyToKeepUp, bool bufferEmpty, bool bufferFull);
    void setMediaSelectionGroups(const std::vector<platform::AVMediaSelectionGroup>& groups,
                                 const platform::AVMediaSelection& selection);
    void showFirstFrame(bool ready = true);

    platform::AVPlaybackReporter& reporter() { return context_.reporter; }
    const platform::AVPlaybackContext& context() const { return context_; }

    // The backend interface the player calls (through FakePlaybackBackendFactory's handle).
    void start();
    void setRate(float rate);
    void playImmediately(float rate);
    void seek(platform::CMTime time, std::function<void(bool)> completion);
    void seek(platform::CMTime time, platform::CMTime toleranceBefore, platform::CMTime toleranceAfter,
              std::function<void(bool)> completion);
    void cancelPendingSeeks();
    void setVolume(float volume, bool muted);
    void selectMediaOption(const platform::AVMediaSelectionGroup& group,
                           const std::optional<platform::AVMediaSelectionOption>& option);
    void setPreferredForwardBufferDuration(double seconds);
    void stop();

private:
    void record(std::string command);
    void applyRateLocked(std::unique_lock<std::mutex>& lock);

    platform::AVPlaybackContext context_;
    mutable std::mutex lock_;
    std::vector<std::string> commands_;
    float rate_ = 0;
    bool ready_ = false;
    bool playing_ = false;
    bool playsWhenAsked_ = true;
    bool stopped_ = false;
    float volume_ = 1;
    bool muted_ = false;
    double forwardBuffer_ = 0;
    double syncInterval_ = 0;
    std::optional<platform::AVMediaSelectionOption> selected_;
    struct PendingSeek {
        double target;
        std::function<void(bool)> completion;
    };
    std::vector<PendingSeek> seeks_;
};

class FakePlaybackBackendFactory : public platform::AVPlaybackBackendFactory {
public:
    std::unique_ptr<platform::AVPlaybackBackend> makeBackend(platform::AVPlaybackContext context) override;
    platform::AVAssetProperties loadAssetProperties(const platform::AVURLAsset& asset) override;

    // The backend of the most recent item that became current / of every one so far.
    std::shared_ptr<FakePlaybackBackend> last() const;
    std::vector<std::shared_ptr<FakePlaybackBackend>> all() const;
    // Answers for asset loads of `url` (by default: playable, 60 s, nothing else).
    void setAssetProperties(const std::string& url, platform::AVAssetProperties properties);
    void setAssetError(const std::string& url, platform::NSError error);
    int assetLoadCount() const;
    // While held, an asset load waits before it answers (it has been counted).
    void holdAssetLoads(bool held);

private:
    mutable std::mutex lock_;
    std::condition_variable released_;
    bool held_ = false;
    std::vector<std::shared_ptr<FakePlaybackBackend>> backends_;
    std::map<std::string, platform::AVAssetProperties> properties_;
    std::map<std::string, platform::NSError> errors_;
    int loads_ = 0;
};

// A ManualClock, the fake backends and headless sinks, installed for one test.
struct AVFoundationTestEnvironment {
    explicit AVFoundationTestEnvironment(std::shared_ptr<platform::AVPlaybackBackendFactory> backends = nullptr);
    ~AVFoundationTestEnvironment();

    // A clock of this environment's own that is never destroyed, as the system clock is not: what the
    // engine cancels as a test ends (a live reader's loop, a session's teardown thread) may still read
    // its clock while it unwinds on another thread, after the test and its environment are gone.
    platform::ManualClock& clock;
    std::shared_ptr<FakePlaybackBackendFactory> fakes;
    std::shared_ptr<platform::HeadlessMediaSurfaces> surfaces;
    std::optional<platform::AVFoundationEnvironment::Scope> scope;
};

}  // namespace varnu::testing
