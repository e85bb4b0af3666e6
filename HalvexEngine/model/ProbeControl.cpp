/*
 * Implements the cancellation handle and the control that polices one probe. Cancellation, the
 * deadline timer and the counting methods meet in fail(), which keeps the first error and fires
 * the interruption, while check() turns the recorded error into an exception on the probing
 * thread. begin() and finish() close the control, after which fail() has no effect. Interruptions
 * are copied out under a lock and fired or disarmed after its release, because their actions may
 * need that same lock.
 */
#include "HalvexEngine/model/ProbeControl.h"

#include <vector>

#include "Platform/Concurrency/CancellationError.h"

namespace halvex {
namespace {

// The largest whole number of seconds the clock's nanosecond durations can hold.
constexpr double kDistantFutureSeconds = 9223372036.0;

double seconds(platform::Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// ---- ProbeCancellation -------------------------------------------------------------------------

void ProbeCancellation::cancel() {
    // The shared pointers keep the interruptions alive if another thread unregisters them while
    // they are being fired.
    std::vector<std::shared_ptr<ProbeInterruption>> snapshot;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Setting the flag and taking the snapshot under one lock means a concurrent registration
        // either is in the snapshot or sees the flag and fires itself.
        cancelled_ = true;
        for (auto& [id, interruption] : handlers_) snapshot.push_back(interruption);
    }
    for (auto& interruption : snapshot) interruption->fire();
}

bool ProbeCancellation::isCancelled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
}

std::uint64_t ProbeCancellation::registerInterruption(std::shared_ptr<ProbeInterruption> interruption) {
    std::uint64_t id;
    bool alreadyCancelled;
    {
        std::lock_guard<std::mutex> guard(lock_);
        id = nextID_++;
        handlers_.emplace(id, interruption);
        alreadyCancelled = cancelled_;
    }
    if (alreadyCancelled) interruption->fire();
    return id;
}

void ProbeCancellation::unregisterInterruption(std::uint64_t id) {
    std::shared_ptr<ProbeInterruption> removed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = handlers_.find(id);
        if (it == handlers_.end()) return;
        removed = std::move(it->second);
        handlers_.erase(it);
    }
    // disarm() waits for a running action, so it runs outside the handle's lock; an action that
    // needed that lock would otherwise deadlock with it.
    removed->disarm();
}

// ---- ProbeControl ------------------------------------------------------------------------------

ProbeControl::ProbeControl(std::optional<ProbeLimits> limits, std::shared_ptr<ProbeCancellation> cancellation,
                           platform::Clock& clock)
    : limits_(std::move(limits)), cancellation_(std::move(cancellation)), clock_(clock) {}

// Builds the control, then registers it with the handle, then arms the timer. The clock is held by
// reference and must outlive the control.
std::shared_ptr<ProbeControl> ProbeControl::make(std::optional<ProbeLimits> limits,
                                                 std::shared_ptr<ProbeCancellation> cancellation,
                                                 platform::Clock& clock) {
    if (limits && !limits->isValid()) throw ProbeError(ProbeError::Code::invalidLimits);
    std::shared_ptr<ProbeControl> control(new ProbeControl(limits, cancellation, clock));
    if (limits) control->deadline_ = control->now() + limits->timeBudget;

    if (control->cancellation_) {
        // The handle stores this action, so a strong pointer here would let the handle keep the
        // control alive and its destructor from running.
        std::weak_ptr<ProbeControl> weak = control;
        auto interruption = std::make_shared<ProbeInterruption>([weak] {
            if (auto strong = weak.lock()) strong->fail(std::make_exception_ptr(platform::CancellationError()));
        });
        // Registration happens without the control's lock, since an already cancelled handle fires
        // at once and ends up in fail(), which takes that lock.
        auto id = control->cancellation_->registerInterruption(std::move(interruption));
        std::lock_guard<std::mutex> guard(control->lock_);
        control->cancellationID_ = id;
    }

    if (limits) {
        std::weak_ptr<ProbeControl> weak = control;
        std::lock_guard<std::mutex> guard(control->lock_);
        // Casting a larger budget to nanoseconds would overflow. check() still compares against
        // deadline_ in this case.
        if (limits->timeBudget >= kDistantFutureSeconds) {
            // A deadline no clock reaches: the timer would never fire, so none is scheduled.
            control->timerDeadline_ = platform::Clock::Duration::max();
        } else {
            auto budget = std::chrono::duration_cast<platform::Clock::Duration>(
                std::chrono::duration<double>(limits->timeBudget));
            auto at = clock.deadlineAfter(budget);
            control->timerDeadline_ = at;
            // The lock is held while scheduling, so a timer that fires at once on another thread
            // waits in fail() until timer_ is stored.
            control->timer_ = clock.schedule(at, [weak] {
                if (auto strong = weak.lock()) strong->fail(ProbeError::Code::timedOut);
            });
        }
    }
    return control;
}

// Covers a control dropped without finish(); after finish() both fields are empty and nothing is
// released twice.
ProbeControl::~ProbeControl() {
    if (timer_) clock_.cancelTimer(*timer_);
    if (cancellationID_ && cancellation_) cancellation_->unregisterInterruption(*cancellationID_);
}

double ProbeControl::now() const { return seconds(clock_.uptime()); }

// Cancellation is tested before the deadline, so it is the error recorded when both have occurred
// and nothing was recorded earlier. Polling the clock here catches a passed deadline even if the
// timer has not fired yet. On a completed control fail() records nothing, so a control that
// completed without a failure does not throw.
void ProbeControl::check() {
    if (cancellation_ && cancellation_->isCancelled()) {
        fail(std::make_exception_ptr(platform::CancellationError()));
    }
    // The limit is inclusive: a budget of 0 times out at the first check.
    if (deadline_ && *deadline_ <= now()) fail(ProbeError::Code::timedOut);
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> guard(lock_);
        failure = failure_;
    }
    if (failure) std::rethrow_exception(failure);
}

void ProbeControl::fail(std::exception_ptr error) {
    std::shared_ptr<ProbeInterruption> interruption;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A late timer or cancellation must not alter an outcome that is already settled.
        if (completed_) return;
        if (!failure_) failure_ = std::move(error);
        interruption = interruption_;
    }
    if (interruption) interruption->fire();
}

void ProbeControl::begin() {
    std::unique_lock<std::mutex> handleLock;
    if (cancellation_) {
        // Holding the handle's lock until completed_ is set orders this commit against cancel(): a
        // cancellation is either seen here or arrives after completion and is ignored by fail().
        // The flag is read directly because isCancelled() would lock the same mutex again.
        handleLock = std::unique_lock<std::mutex>(cancellation_->lock_);
        if (cancellation_->cancelled_) throw platform::CancellationError();
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (deadline_ && *deadline_ <= now() && !failure_) {
        // Recorded by hand, as fail() would try to take the lock already held here.
        failure_ = std::make_exception_ptr(ProbeError(ProbeError::Code::timedOut));
    }
    if (failure_) std::rethrow_exception(failure_);
    completed_ = true;
}

void ProbeControl::countPacket(std::int64_t payloadSize) {
    check();
    // A payload of exactly maxPacketBytes passes.
    if (limits_ && payloadSize > limits_->maxPacketBytes) {
        fail(ProbeError::Code::packetSizeLimit);
        // Throws this code directly, so the caller gets it even when fail() kept an earlier error
        // or ignored this one.
        throw ProbeError(ProbeError::Code::packetSizeLimit);
    }
    std::lock_guard<std::mutex> guard(lock_);
    ++packets_;
}

void ProbeControl::countInputBytes(std::int32_t returned, std::int32_t requested) {
    if (returned > requested) {
        fail(ProbeError::Code::invalidReaderResult);
        throw ProbeError(ProbeError::Code::invalidReaderResult);
    }
    // Zero and negative results add nothing to the total but still go through check().
    if (returned >= 1) {
        std::lock_guard<std::mutex> guard(lock_);
        inputBytes_ += returned;
    }
    check();
}

void ProbeControl::setInterruption(std::function<void()> action) {
    auto interruption = std::make_shared<ProbeInterruption>(std::move(action));
    bool failed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        interruption_ = interruption;
        // Read under the lock that installs the action, so a concurrent fail() either finds the
        // new interruption or has its failure noticed here.
        failed = static_cast<bool>(failure_);
    }
    if (failed) interruption->fire();
}

// Can be called again: the exchanges and the move leave the fields empty, so a second call finds
// nothing to release.
void ProbeControl::finish() {
    std::optional<platform::Clock::TimerID> timer;
    std::optional<std::uint64_t> cancellationID;
    {
        std::lock_guard<std::mutex> guard(lock_);
        timer = std::exchange(timer_, std::nullopt);
        cancellationID = std::exchange(cancellationID_, std::nullopt);
    }
    if (timer) clock_.cancelTimer(*timer);
    // Called without the control's lock, because unregistering waits for a running cancellation
    // action, and that action may itself be waiting for the lock in fail().
    if (cancellationID && cancellation_) cancellation_->unregisterInterruption(*cancellationID);
    std::shared_ptr<ProbeInterruption> interruption;
    {
        std::lock_guard<std::mutex> guard(lock_);
        completed_ = true;
        interruption = std::move(interruption_);
    }
    if (interruption) interruption->disarm();
}

std::int64_t ProbeControl::inputBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return inputBytes_;
}

std::int64_t ProbeControl::packets() const {
    std::lock_guard<std::mutex> guard(lock_);
    return packets_;
}

std::exception_ptr ProbeControl::failure() const {
    std::lock_guard<std::mutex> guard(lock_);
    return failure_;
}

bool ProbeControl::isCompleted() const {
    std::lock_guard<std::mutex> guard(lock_);
    return completed_;
}

std::optional<double> ProbeControl::timeLeft() const {
    // deadline_ is set in make() before the control is shared and not changed later, so it needs
    // no lock.
    if (!deadline_) return std::nullopt;
    double left = *deadline_ - now();
    return left > 0 ? left : 0.0;
}

std::optional<platform::Clock::Duration> ProbeControl::timerDeadline() const {
    std::lock_guard<std::mutex> guard(lock_);
    return timerDeadline_;
}

}  // namespace halvex
