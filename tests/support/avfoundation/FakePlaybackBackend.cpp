/*
 * Stands in for the media backend in player tests: what the player asks for is recorded as text
 * and kept as state, and the test acts as the media, making it ready, stalling it or finishing its
 * seeks. The factory hands the player a thin handle and keeps the fake behind it for the test.
 * Calls may come from several threads, so state is guarded by a mutex, which is let go before the
 * timebase, the reporter or a seek's completion is called, as these may lead back into the fake.
 * The environment at the end installs the factory, a manual clock and headless surfaces for the
 * length of a test.
 */
#include "tests/support/avfoundation/FakePlaybackBackend.h"

#include <cmath>
#include <cstdio>
#include <deque>

#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVError.h"

namespace varnu::testing {
using namespace platform;

namespace {

// The pattern must hold exactly one conversion for a double. The fixed number of decimals gives
// tests a stable text to compare: "setRate(%.2f)" with 1 gives "setRate(1.00)". A text over 63
// characters would be cut, not overrun the buffer.
std::string formatted(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// What the player holds: forwards every call to the shared fake the test keeps.
class Handle : public AVPlaybackBackend {
public:
    // Shares ownership with the factory's list, so the test can still read the commands after the
    // player has destroyed its handle.
    explicit Handle(std::shared_ptr<FakePlaybackBackend> fake) : fake_(std::move(fake)) {}
    void start() override { fake_->start(); }
    void setRate(float rate) override { fake_->setRate(rate); }
    void playImmediately(float rate) override { fake_->playImmediately(rate); }
    void seek(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter,
              std::function<void(bool)> completion) override {
        fake_->seek(time, toleranceBefore, toleranceAfter, std::move(completion));
    }
    void cancelPendingSeeks() override { fake_->cancelPendingSeeks(); }
    void setVolume(float volume, bool muted) override { fake_->setVolume(volume, muted); }
    void selectMediaOption(const AVMediaSelectionGroup& group,
                           const std::optional<AVMediaSelectionOption>& option) override {
        fake_->selectMediaOption(group, option);
    }
    void setPreferredForwardBufferDuration(double seconds) override {
        fake_->setPreferredForwardBufferDuration(seconds);
    }
    void stop() override { fake_->stop(); }

private:
    std::shared_ptr<FakePlaybackBackend> fake_;
};

}  // namespace

// Takes the lock itself, and the mutex is not recursive: call it before locking, as the methods
// below do, or the thread blocks on itself.
void FakePlaybackBackend::record(std::string command) {
    std::lock_guard guard(lock_);
    commands_.push_back(std::move(command));
}

// Returns a copy made under the lock, so a test can walk through it while the player goes on
// adding commands.
std::vector<std::string> FakePlaybackBackend::commands() const {
    std::lock_guard guard(lock_);
    return commands_;
}

// The rate last asked for, whether or not the fake plays at it: it stays non-zero during a wait or
// a stall, and playToEnd() sets it to 0.
float FakePlaybackBackend::requestedRate() const {
    std::lock_guard guard(lock_);
    return rate_;
}

bool FakePlaybackBackend::isStopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

float FakePlaybackBackend::volume() const {
    std::lock_guard guard(lock_);
    return volume_;
}

bool FakePlaybackBackend::isMuted() const {
    std::lock_guard guard(lock_);
    return muted_;
}

// Empty after the player selected no option; the recorded command then ends in "none".
std::optional<AVMediaSelectionOption> FakePlaybackBackend::lastSelectedOption() const {
    std::lock_guard guard(lock_);
    return selected_;
}

double FakePlaybackBackend::preferredForwardBufferDuration() const {
    std::lock_guard guard(lock_);
    return forwardBuffer_;
}

// A seek counts from the player's call until completeSeek(), cancelPendingSeeks() or stop() takes
// it out.
std::size_t FakePlaybackBackend::pendingSeekCount() const {
    std::lock_guard guard(lock_);
    return seeks_.size();
}

// Tracks, size and duration are reported before readiness, so code that reacts to readiness finds
// them in place. A rate asked for earlier takes effect last: after setRate(1) the fake was
// waiting, and now it plays.
void FakePlaybackBackend::becomeReady(CMTime duration, CGSize presentationSize) {
    auto video = std::make_shared<AVAssetTrack>(AVAssetTrack::Description{
        1, std::string(AVMediaTypeVideo), {}, 24, presentationSize, std::nullopt, true, true});
    auto audio = std::make_shared<AVAssetTrack>(
        AVAssetTrack::Description{2, std::string(AVMediaTypeAudio), {}, 0, {}, std::string("en"), true, true});
    context_.reporter.setTracks({video, audio});
    context_.reporter.setPresentationSize(presentationSize);
    context_.reporter.setDuration(duration);
    context_.reporter.readyToPlay();
    std::unique_lock lock(lock_);
    ready_ = true;
    applyRateLocked(lock);
}

// Only reports: the requested rate and the pending seeks stay as they were.
void FakePlaybackBackend::fail(const NSError& error) { context_.reporter.failed(error); }

// Counts from the next setRate() or becomeReady(); what plays now goes on. With false, a non-zero
// rate leaves the player waiting until startPlaying().
void FakePlaybackBackend::setPlaysWhenAsked(bool plays) {
    std::lock_guard guard(lock_);
    playsWhenAsked_ = plays;
}

// Starts at the requested rate without asking whether the fake is ready or plays when asked, which
// is how a test ends a wait. With a requested rate of 0 it reports paused.
void FakePlaybackBackend::startPlaying() {
    std::unique_lock lock(lock_);
    playing_ = true;
    const float rate = rate_;
    lock.unlock();
    context_.timebase->setRate(rate);
    context_.reporter.setTimeControlStatus(rate != 0 ? AVPlayerTimeControlStatus::playing
                                                     : AVPlayerTimeControlStatus::paused,
                                           std::nullopt);
}

// Stops the time but keeps the requested rate, so startPlaying() resumes with it: asked for 1.5,
// the timebase goes to 0 here and back to 1.5 there.
void FakePlaybackBackend::waitToMinimizeStalls() {
    {
        std::lock_guard guard(lock_);
        playing_ = false;
    }
    context_.timebase->setRate(0);
    context_.reporter.setTimeControlStatus(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate,
                                           std::string(AVPlayerWaitingToMinimizeStallsReason));
}

void FakePlaybackBackend::stall() {
    waitToMinimizeStalls();
    // Not likely to keep up, empty, not full. This and the waiting status go out before the stall
    // itself, so whoever handles the stall already sees both.
    context_.reporter.setBufferState(false, true, false);
    context_.reporter.playbackStalled();
}

// Unlike a stall, the end drops the requested rate, and the player is told its rate is 0 although
// it never asked for that. The end is reported last, when rate and status already agree with it.
// The time stays where the timebase stood.
void FakePlaybackBackend::playToEnd() {
    {
        std::lock_guard guard(lock_);
        playing_ = false;
        rate_ = 0;
    }
    context_.timebase->setRate(0);
    context_.reporter.setPlayerRate(0);
    context_.reporter.setTimeControlStatus(AVPlayerTimeControlStatus::paused, std::nullopt);
    context_.reporter.playedToEnd();
}

void FakePlaybackBackend::failToPlayToEnd(const NSError& error) { context_.reporter.failedToPlayToEnd(error); }

// Finishes the oldest pending seek, or does nothing when there is none. With seeks to 10 and 20
// pending, completeSeek(true) moves the time to 10 and leaves the other; with false the time does
// not move.
void FakePlaybackBackend::completeSeek(bool finished) {
    std::unique_lock lock(lock_);
    if (seeks_.empty()) return;
    PendingSeek seek = std::move(seeks_.front());
    seeks_.erase(seeks_.begin());
    // The seek is out of the list and the lock is free before the completion runs, so the
    // completion may start another seek.
    lock.unlock();
    // The time moves first, so the completion reads the new position.
    if (finished) context_.timebase->setTime(CMTimeMakeWithSeconds(seek.target, 600));
    if (seek.completion) seek.completion(finished);
}

// Each pair is a start and an end in seconds, not a start and a length. At 600 units a second, {0,
// 10} becomes the range from 0 to 6000 units. An empty list reports that nothing is loaded.
void FakePlaybackBackend::setLoadedRanges(const std::vector<std::pair<double, double>>& ranges) {
    CMTimeRanges out;
    for (auto [start, end] : ranges) {
        out.push_back(CMTimeRangeFromTimeToTime(CMTimeMakeWithSeconds(start, 600), CMTimeMakeWithSeconds(end, 600)));
    }
    context_.reporter.setLoadedTimeRanges(out);
}

void FakePlaybackBackend::setSeekableRanges(const std::vector<std::pair<double, double>>& ranges) {
    CMTimeRanges out;
    for (auto [start, end] : ranges) {
        out.push_back(CMTimeRangeFromTimeToTime(CMTimeMakeWithSeconds(start, 600), CMTimeMakeWithSeconds(end, 600)));
    }
    context_.reporter.setSeekableTimeRanges(out);
}

void FakePlaybackBackend::setBufferState(bool likelyToKeepUp, bool bufferEmpty, bool bufferFull) {
    context_.reporter.setBufferState(likelyToKeepUp, bufferEmpty, bufferFull);
}

void FakePlaybackBackend::setMediaSelectionGroups(const std::vector<AVMediaSelectionGroup>& groups,
                                                  const AVMediaSelection& selection) {
    // The groups go first, so the options named by the selection are already known when it
    // arrives.
    context_.reporter.setMediaSelectionGroups(groups);
    context_.reporter.setCurrentMediaSelection(selection);
}

void FakePlaybackBackend::showFirstFrame(bool ready) { context_.reporter.setReadyForDisplay(ready); }

// Called with the lock held and returns with it released, so a caller must not touch guarded state
// afterwards. A non-zero rate plays only when the fake is ready, plays when asked and is not
// stopped; otherwise the player is told it waits. Rate 1 before readiness gives a wait with the
// timebase at 0, and the call from becomeReady() then turns it to 1. Rate 0 stops the timebase
// without reporting a status.
void FakePlaybackBackend::applyRateLocked(std::unique_lock<std::mutex>& lock) {
    const float rate = rate_;
    const bool play = ready_ && playsWhenAsked_ && rate != 0 && !stopped_;
    if (play) playing_ = true;
    if (rate == 0) playing_ = false;
    const bool waiting = rate != 0 && !play;
    lock.unlock();
    if (play) {
        context_.timebase->setRate(rate);
        context_.reporter.setTimeControlStatus(AVPlayerTimeControlStatus::playing, std::nullopt);
    } else if (waiting) {
        context_.timebase->setRate(0);
        context_.reporter.setTimeControlStatus(AVPlayerTimeControlStatus::waitingToPlayAtSpecifiedRate,
                                               std::string(AVPlayerWaitingToMinimizeStallsReason));
    } else {
        context_.timebase->setRate(0);
    }
}

// Nothing but a record: readiness comes when the test calls becomeReady(), so a test can look at
// the player before that.
void FakePlaybackBackend::start() { record("start"); }

void FakePlaybackBackend::setRate(float rate) {
    record(formatted("setRate(%.2f)", rate));
    std::unique_lock lock(lock_);
    // Kept even when it cannot play yet, as becomeReady() applies it later.
    rate_ = rate;
    applyRateLocked(lock);
}

// Goes through startPlaying(), not applyRateLocked(), so it plays at once even where setRate()
// would wait. The lock's scope must end before that call, which locks again.
void FakePlaybackBackend::playImmediately(float rate) {
    record(formatted("playImmediately(%.2f)", rate));
    {
        std::lock_guard guard(lock_);
        rate_ = rate;
    }
    startPlaying();
}

void FakePlaybackBackend::seek(CMTime time, std::function<void(bool)> completion) {
    seek(time, kCMTimeZero, kCMTimeZero, std::move(completion));
}

// Leaves the seek pending and the time unmoved until the test completes it. The command holds the
// requested target, not the landing point, and the tolerance after the target plays no part.
void FakePlaybackBackend::seek(CMTime time, CMTime toleranceBefore, CMTime, std::function<void(bool)> completion) {
    const double target = CMTimeGetSeconds(time);
    record(formatted("seek(%.2f)", target));
    std::lock_guard guard(lock_);
    // A tolerant seek lands on the sync point before the target when the tolerance reaches it.
    double landing = target;
    // An interval of 0 makes each seek exact, and a target that is not finite is kept as it is.
    if (syncInterval_ > 0 && std::isfinite(target)) {
        // With an interval of 6 and a target of 15, the sync point is floor(2.5) * 6 = 12, 3
        // seconds back: a tolerance of 4 lands at 12, one of 2 stays at 15.
        const double sync = std::floor(target / syncInterval_) * syncInterval_;
        // An infinite tolerance has no number of seconds to compare, so its flag is tested on its
        // own.
        const bool reaches = (toleranceBefore.isValid() && (toleranceBefore.flags & CMTime::positiveInfinity)) ||
                             (toleranceBefore.isNumeric() && target - sync <= CMTimeGetSeconds(toleranceBefore));
        if (reaches) landing = sync;
    }
    seeks_.push_back({landing, std::move(completion)});
}

// Applies to later seeks; a pending one keeps the landing point already worked out.
void FakePlaybackBackend::setSyncPointInterval(double seconds) {
    std::lock_guard guard(lock_);
    syncInterval_ = seconds;
}

void FakePlaybackBackend::cancelPendingSeeks() {
    record("cancelPendingSeeks");
    std::vector<PendingSeek> cancelled;
    {
        std::lock_guard guard(lock_);
        // Emptied in one step under the lock; the completions then run without it, oldest first. A
        // seek started by one of them joins the new list and is not cancelled with the rest.
        cancelled.swap(seeks_);
    }
    for (auto& seek : cancelled) {
        if (seek.completion) seek.completion(false);
    }
}

void FakePlaybackBackend::setVolume(float volume, bool muted) {
    record(formatted("setVolume(%.2f)", volume) + (muted ? " muted" : ""));
    std::lock_guard guard(lock_);
    volume_ = volume;
    muted_ = muted;
}

void FakePlaybackBackend::selectMediaOption(const AVMediaSelectionGroup& group,
                                            const std::optional<AVMediaSelectionOption>& option) {
    record("select(" + group.characteristic + ", " + (option ? option->identifier : std::string("none")) + ")");
    std::lock_guard guard(lock_);
    selected_ = option;
}

void FakePlaybackBackend::setPreferredForwardBufferDuration(double seconds) {
    record(formatted("setPreferredForwardBufferDuration(%.1f)", seconds));
    std::lock_guard guard(lock_);
    forwardBuffer_ = seconds;
}

// From here on a non-zero setRate() can only wait. Pending seeks end as unfinished, so their
// completions are still called.
void FakePlaybackBackend::stop() {
    record("stop");
    std::vector<PendingSeek> cancelled;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        cancelled.swap(seeks_);
    }
    for (auto& seek : cancelled) {
        if (seek.completion) seek.completion(false);
    }
}

std::unique_ptr<AVPlaybackBackend> FakePlaybackBackendFactory::makeBackend(AVPlaybackContext context) {
    auto fake = std::make_shared<FakePlaybackBackend>(std::move(context));
    {
        std::lock_guard guard(lock_);
        // Listed before the player gets its handle, so last() finds the fake as soon as the player
        // can use it. The list owns it for as long as the factory keeps the entry.
        backends_.push_back(fake);
    }
    return std::make_unique<Handle>(fake);
}

// Blocks the calling thread while loads are held. The answer is looked up after the wait, so what
// a test sets during the hold still counts. An error goes before properties for the same URL; a
// URL with neither is playable and 60 seconds long.
AVAssetProperties FakePlaybackBackendFactory::loadAssetProperties(const AVURLAsset& asset) {
    std::unique_lock guard(lock_);
    // Counted before the wait, so a test can see that a held load has begun.
    ++loads_;
    released_.wait(guard, [this] { return !held_; });
    const std::string url = asset.url().absoluteString();
    if (auto error = errors_.find(url); error != errors_.end()) throw AVError(error->second);
    if (auto properties = properties_.find(url); properties != properties_.end()) return properties->second;
    AVAssetProperties properties;
    properties.isPlayable = true;
    properties.duration = CMTimeMake(60, 1);
    return properties;
}

// Null until a first backend is made.
std::shared_ptr<FakePlaybackBackend> FakePlaybackBackendFactory::last() const {
    std::lock_guard guard(lock_);
    return backends_.empty() ? nullptr : backends_.back();
}

std::vector<std::shared_ptr<FakePlaybackBackend>> FakePlaybackBackendFactory::all() const {
    std::lock_guard guard(lock_);
    return backends_;
}

// The key must equal the asset's absolute URL string exactly; a later call for the same URL
// replaces the earlier one.
void FakePlaybackBackendFactory::setAssetProperties(const std::string& url, AVAssetProperties properties) {
    std::lock_guard guard(lock_);
    properties_[url] = std::move(properties);
}

void FakePlaybackBackendFactory::setAssetError(const std::string& url, NSError error) {
    std::lock_guard guard(lock_);
    errors_[url] = std::move(error);
}

void FakePlaybackBackendFactory::holdAssetLoads(bool held) {
    {
        std::lock_guard guard(lock_);
        held_ = held;
    }
    // Wakes every waiting load, as one change frees them all; after a call with true they find the
    // hold still on and wait again.
    released_.notify_all();
}

int FakePlaybackBackendFactory::assetLoadCount() const {
    std::lock_guard guard(lock_);
    return loads_;
}

namespace {

// The environments' clocks, kept to the end of the process (and past it: the list is never freed, so
// no exit-time destructor races a thread still unwinding).
platform::ManualClock& lastingClock() {
    static std::mutex lock;
    // A deque, because adding at its end leaves references to earlier clocks valid; a growing
    // vector would move them under environments still in use.
    static auto* clocks = new std::deque<platform::ManualClock>();
    std::lock_guard guard(lock);
    return clocks->emplace_back();
}

}  // namespace

AVFoundationTestEnvironment::AVFoundationTestEnvironment(std::shared_ptr<AVPlaybackBackendFactory> backends)
    : clock(lastingClock()),
      fakes(std::make_shared<FakePlaybackBackendFactory>()),
      surfaces(std::make_shared<HeadlessMediaSurfaces>(clock)) {
    // The audio session is shared by the whole process, so it is reset here and again at the end,
    // or one test's settings would reach the next.
    AVAudioSession::sharedInstance().reset();
    // Without a factory from the test, the environment's own `fakes` is installed.
    scope.emplace(AVFoundationEnvironment::install({&clock, backends ? std::move(backends) : fakes, surfaces}));
}

AVFoundationTestEnvironment::~AVFoundationTestEnvironment() {
    // Ends the installation while the fakes and surfaces, destroyed after this body, still exist.
    scope.reset();
    AVAudioSession::sharedInstance().reset();
}

}  // namespace varnu::testing
