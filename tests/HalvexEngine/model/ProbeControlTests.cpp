/*
 * Exercises the control that ends a probe on a limit, a deadline or a cancellation. A failure from
 * any of these sources is recorded once, later check() calls throw it, and the interruption
 * callback is run to release blocked work. A successful begin() or a finish() ends that exposure,
 * so later cancels have no effect. Time comes from a manual clock, so deadlines pass only when a
 * test advances it.
 */
#include "HalvexEngine/model/ProbeControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/ManualClock.h"

namespace halvex {
namespace {

using Code = ProbeError::Code;
using namespace std::chrono_literals;

ProbeLimits limits(std::int64_t bytes, std::int64_t packets, std::int64_t packetBytes, double budget) {
    return ProbeLimits{bytes, packets, packetBytes, budget};
}

// The code of the failure check() throws; nothing when it does not throw; -1 for a cancellation.
std::optional<int> checkOutcome(ProbeControl& control) {
    // Folding the outcomes into one optional int lets a test compare them in a single expectation.
    // Exceptions of other types are not caught and fail the test.
    try {
        control.check();
        return std::nullopt;
    } catch (const ProbeError& e) {
        return static_cast<int>(e.code());
    } catch (const platform::CancellationError&) {
        return -1;
    }
}

class ProbeControlTest : public ::testing::Test {
protected:
    // As a fixture member the clock outlives the controls, which the tests hold in local
    // variables.
    platform::ManualClock clock_;
};

TEST_F(ProbeControlTest, ErrorTextsAreTheOnesShown) {
    EXPECT_EQ(ProbeError(Code::timedOut).message(), "Probe deadline reached.");
    EXPECT_EQ(ProbeError(Code::inputLimit).message(), "Probe input byte limit reached.");
    EXPECT_EQ(ProbeError(Code::invalidLimits).message(),
              "Probe limits must be nonnegative, with a finite time budget.");
    EXPECT_STREQ(ProbeError(Code::packetSizeLimit).what(), "Probe packet exceeds the inspection size limit.");
}

TEST_F(ProbeControlTest, InvalidLimitsAreRefusedBeforeAnythingIsArmed) {
    // Each entry breaks a single rule: a negative value in one of the four positions, or a time
    // budget that is infinite or not a number.
    const ProbeLimits invalid[] = {
        limits(-1, 0, 0, 1), limits(0, -1, 0, 1), limits(0, 0, -1, 1), limits(0, 0, 0, -1),
        limits(0, 0, 0, std::numeric_limits<double>::infinity()), limits(0, 0, 0, std::nan("")),
    };
    for (const auto& l : invalid) {
        try {
            ProbeControl::make(l, nullptr, clock_);
            ADD_FAILURE() << "accepted invalid limits";
        } catch (const ProbeError& e) {
            EXPECT_EQ(e.code(), Code::invalidLimits);
        }
    }
    // Refusal must come before the deadline timer is armed, or a rejected call would leave a timer
    // pending.
    EXPECT_EQ(clock_.pendingTimerCount(), 0u);
    // Negative zero compares equal to zero, so it passes as nonnegative.
    EXPECT_NO_THROW(ProbeControl::make(limits(0, 0, 0, -0.0), nullptr, clock_));
}

TEST_F(ProbeControlTest, ZeroBudgetTimesOutAtTheFirstCheck) {
    // With a budget of 0 the deadline equals the current time, and reaching it counts as timed out
    // without any advance of the clock.
    auto control = ProbeControl::make(limits(0, 0, 0, 0), nullptr, clock_);
    EXPECT_EQ(checkOutcome(*control), static_cast<int>(Code::timedOut));
}

TEST_F(ProbeControlTest, DeadlineTimerFiresTheInterruptionOnce) {
    auto control = ProbeControl::make(limits(100, 10, 10, 2), nullptr, clock_);
    int fired = 0;
    control->setInterruption([&] { ++fired; });
    // After 1999 ms of a 2 s budget, 0.001 s is left and check() still passes. One more
    // millisecond lands exactly on the deadline, and the timer runs the callback during advance().
    clock_.advance(1999ms);
    EXPECT_FALSE(checkOutcome(*control));
    EXPECT_NEAR(*control->timeLeft(), 0.001, 1e-9);
    clock_.advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(checkOutcome(*control), static_cast<int>(Code::timedOut));
    // The check above throws the failure already recorded; it does not run the callback a second
    // time. The time left stops at 0 instead of going negative.
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(*control->timeLeft(), 0);
}

TEST_F(ProbeControlTest, HugeBudgetArmsAtTheDistantFuture) {
    auto control = ProbeControl::make(limits(1, 1, 1, 1e10), nullptr, clock_);
    // The timer's deadline saturates at the largest duration rather than overflowing, while
    // deadline() still reports the real sum as a double.
    EXPECT_EQ(control->timerDeadline(), platform::Clock::Duration::max());
    EXPECT_DOUBLE_EQ(*control->deadline(), control->now() + 1e10);
    EXPECT_FALSE(checkOutcome(*control));
}

TEST_F(ProbeControlTest, PacketSizeLimitAcceptsExactlyTheLimit) {
    auto control = ProbeControl::make(limits(100, 10, 188, 60), nullptr, clock_);
    control->countPacket(188);
    EXPECT_EQ(control->packets(), 1);
    // A packet of 188 bytes meets the limit and is accepted; 189 is refused. The refused packet is
    // not added to the count, and the failure is also recorded, so the later check() reports it
    // too.
    EXPECT_THROW(control->countPacket(189), ProbeError);
    EXPECT_EQ(control->packets(), 1);
    EXPECT_EQ(checkOutcome(*control), static_cast<int>(Code::packetSizeLimit));
}

TEST_F(ProbeControlTest, InputCountingRefusesOversizedResultsAndIgnoresNegativeOnes) {
    auto control = ProbeControl::make(limits(100, 10, 10, 60), nullptr, clock_);
    // The first argument is what a read returned and the second what was asked for. A negative
    // result adds nothing and does not fail; 33 bytes for a request of 32 is an invalid reader
    // result and leaves the total at 32.
    control->countInputBytes(32, 32);
    control->countInputBytes(-1, 32);
    EXPECT_EQ(control->inputBytes(), 32);
    EXPECT_THROW(control->countInputBytes(33, 32), ProbeError);
    EXPECT_EQ(control->inputBytes(), 32);
    EXPECT_EQ(checkOutcome(*control), static_cast<int>(Code::invalidReaderResult));
}

TEST_F(ProbeControlTest, FirstFailureWinsAndTheInterruptionRunsOnce) {
    auto cancellation = ProbeCancellation::make();
    auto control = ProbeControl::make(limits(100, 10, 10, 60), cancellation, clock_);
    int fired = 0;
    control->setInterruption([&] { ++fired; });
    // The first failure stays. The packet limit and the cancellation that follow neither replace
    // it nor run the callback again.
    control->fail(Code::inputLimit);
    control->fail(Code::packetLimit);
    cancellation->cancel();
    EXPECT_EQ(checkOutcome(*control), static_cast<int>(Code::inputLimit));
    EXPECT_EQ(fired, 1);
}

TEST_F(ProbeControlTest, HandleCancelledBeforehandFailsTheNewControl) {
    auto cancellation = ProbeCancellation::make();
    cancellation->cancel();
    // A handle that is already cancelled takes effect on attachment, although no limits are given.
    // Both check() and begin() then report the cancellation.
    auto control = ProbeControl::make(std::nullopt, cancellation, clock_);
    EXPECT_EQ(checkOutcome(*control), -1);
    EXPECT_THROW(control->begin(), platform::CancellationError);
}

TEST_F(ProbeControlTest, InterruptionSetAfterAFailureRunsAtOnce) {
    auto control = ProbeControl::make(limits(0, 0, 0, 60), nullptr, clock_);
    control->fail(Code::inputLimit);
    // A default-constructed id stands for no thread, so the comparison below fails if the callback
    // did not run, or ran on another thread.
    std::thread::id ranOn;
    control->setInterruption([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(ProbeControlTest, CancelAfterASuccessfulBeginIsIgnored) {
    auto cancellation = ProbeCancellation::make();
    auto control = ProbeControl::make(limits(10, 10, 10, 60), cancellation, clock_);
    int fired = 0;
    control->setInterruption([&] { ++fired; });
    // A begin() that does not throw settles the outcome. Cancelling afterwards, even twice,
    // neither records a failure nor runs the callback.
    control->begin();
    cancellation->cancel();
    cancellation->cancel();
    EXPECT_FALSE(checkOutcome(*control));
    EXPECT_EQ(fired, 0);
}

TEST_F(ProbeControlTest, BeginAfterTheDeadlineRecordsTimedOut) {
    auto control = ProbeControl::make(limits(10, 10, 10, 1), nullptr, clock_);
    clock_.advance(2s);  // the timer also fires, recording the same failure
    try {
        control->begin();
        ADD_FAILURE();
    } catch (const ProbeError& e) {
        EXPECT_EQ(e.code(), Code::timedOut);
    }
    // A begin() that throws must not mark the control as completed.
    EXPECT_FALSE(control->isCompleted());
}

TEST_F(ProbeControlTest, AfterFinishNeitherTimerNorCancelRunsTheInterruption) {
    auto cancellation = ProbeCancellation::make();
    auto control = ProbeControl::make(limits(10, 10, 10, 1), cancellation, clock_);
    int fired = 0;
    control->setInterruption([&] { ++fired; });
    // The clock then passes the 1 s deadline by 4 s and the handle is cancelled; a count of 0
    // shows that finish() disconnected the callback from both.
    control->finish();
    clock_.advance(5s);
    cancellation->cancel();
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(clock_.pendingTimerCount(), 0u);
}

TEST_F(ProbeControlTest, CancelFromAnotherThreadUnblocksAWaitingReader) {
    auto cancellation = ProbeCancellation::make();
    auto control = ProbeControl::make(std::nullopt, cancellation, clock_);
    // Atomic because the callback writes it from the cancelling thread.
    std::atomic<bool> unblocked{false};
    control->setInterruption([&] { unblocked = true; });
    std::thread canceller([&] { cancellation->cancel(); });
    // Joining before the read proves that cancel() runs the callback before it returns, without
    // any sleep.
    canceller.join();
    EXPECT_TRUE(unblocked);
    EXPECT_EQ(checkOutcome(*control), -1);
}

}  // namespace
}  // namespace halvex
