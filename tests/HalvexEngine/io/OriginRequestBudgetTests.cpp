/*
 * Drives the per-origin request budget through its limits, its refusals, its waits and the folding
 * of redirect targets into their source. In the fixture's tests time is a manual clock that stands
 * still until moved, so quiet periods and pacing can be checked to the second. Blocking waits run
 * on std::async threads, and a scope guard moves the clock on so that they can end. The sharing
 * test uses real readers on a loopback server and the system clock instead. The last test calls
 * the single steps on a bare state with times it passes in.
 */
#include "HalvexEngine/io/OriginRequestBudget.h"

#include <gtest/gtest.h>

#include <future>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"
#include "tests/support/core/AtScopeEnd.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using namespace halvex::testing;

class OriginRequestBudgetTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the clock is there for as long
    // as the budget that is given it.
    platform::ManualClock clock;
    OriginRequestBudget budget{clock};
    const platform::URL origin = url("https://media.example:8920/Videos/1/stream");
};

// The key is text, not a normalized address: letter case stays, and a port that is not written
// becomes "-". So a URL with :443 and one without it have different keys. A missing scheme counts
// as http, and without a host there is no key.
TEST(OriginKeyTest, KeepsSchemeHostAndPortAsWritten) {
    struct Case {
        const char* url;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"https://Media.Example/x", "https://Media.Example:-"},
        {"https://media.example:443/x", "https://media.example:443"},
        {"http://h:8096/a?b=c", "http://h:8096"},
        {"//h/x", "http://h:-"},
        {"/only/a/path", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(originKey(url(c.url)), c.key) << c.url;
}

TEST_F(OriginRequestBudgetTest, ConfigureKeepsAtLeastOneAndALimitLoweredByRefusals) {
    budget.configure(origin, 0);
    EXPECT_EQ(budget.concurrencyLimit(origin), 1);
    budget.configure(origin, 8);
    EXPECT_EQ(budget.concurrencyLimit(origin), 8);
    budget.noteRefusal(origin, 429, std::nullopt);
    EXPECT_EQ(budget.concurrencyLimit(origin), 8);  // a host limit pins the ceiling instead of halving
    // Withdrawing the host limit lets refusals count again: the next one brings the limit to 4.
    // Configuring once more without a value must leave that 4 alone, or each such call would undo
    // what the refusals taught.
    budget.configure(origin, std::nullopt);
    budget.noteRefusal(origin, 429, std::nullopt);
    EXPECT_EQ(budget.concurrencyLimit(origin), 4);
    budget.configure(origin, std::nullopt);
    EXPECT_EQ(budget.concurrencyLimit(origin), 4);
}

TEST_F(OriginRequestBudgetTest, RefusalsHalveTheCeilingFromThePeakAndLogEachChange) {
    ReaderLog log;
    std::vector<std::optional<OriginRequestBudget::Ticket>> tickets;
    for (int i = 0; i < 6; ++i) tickets.push_back(budget.tryAcquire(origin, "pump"));
    // All six are back before the first refusal, so the new ceiling can't come from the requests
    // in flight. It comes from the peak: 6 gives 3, 3 gives 1, and 1 is the floor.
    for (auto& t : tickets) budget.release(t);
    EXPECT_EQ(budget.noteRefusal(origin, 503, std::nullopt), 3);
    EXPECT_EQ(budget.noteRefusal(origin, 503, std::nullopt), 1);
    EXPECT_EQ(budget.noteRefusal(origin, 503, std::nullopt), 1);
    EXPECT_TRUE(log.contains(
        "[OriginBudget] https://media.example:8920 answered 503; concurrency budget uncapped -> 3 (peak was 6)"));
    EXPECT_TRUE(log.contains("concurrency budget 3 -> 1 (peak was 6)"));
    EXPECT_EQ(log.count("[OriginBudget] https://media.example:8920 answered"), 2u);  // 1 -> 1 is no change
}

TEST_F(OriginRequestBudgetTest, QuietPeriodsGrowAlongTheStreakAndStartOverOnceForgiven) {
    budget.configure(origin, 100);  // keep the ceiling out of the way
    // Books one refusal and counts the whole seconds until a ticket is given. It tries before it
    // moves the clock, so no wait would count as 0, and it returns the ticket at once to leave
    // nothing in flight for the next round.
    auto quietPeriodOfNextRefusal = [&] {
        budget.noteRefusal(origin, 429, std::nullopt);
        int seconds = 0;
        for (;;) {
            if (auto ticket = budget.tryAcquire(origin, "probe")) {
                budget.release(ticket);
                return seconds;
            }
            clock.advance(1s);
            ++seconds;
        }
    };
    EXPECT_EQ(quietPeriodOfNextRefusal(), 2);
    EXPECT_EQ(quietPeriodOfNextRefusal(), 4);
    EXPECT_EQ(quietPeriodOfNextRefusal(), 8);
    EXPECT_EQ(quietPeriodOfNextRefusal(), 15);
    EXPECT_EQ(quietPeriodOfNextRefusal(), 15);
    // A ticket was given just now, 15 s after the refusal, and this is still true: the state lasts
    // until the refusals are forgiven, not just until requests may start again.
    EXPECT_TRUE(budget.isInQuietPeriod(origin));
    clock.advance(45s);  // 60 s since the last refusal
    EXPECT_FALSE(budget.isInQuietPeriod(origin));
    // The streak is forgotten after 60 s without a refusal, so the steps 2, 4, 8, 15 begin again
    // at 2.
    EXPECT_EQ(quietPeriodOfNextRefusal(), 2);
}

TEST_F(OriginRequestBudgetTest, AfterTheQuietPeriodOneRequestStartsEveryTwoSeconds) {
    budget.noteRefusal(origin, 503, 0.0);  // a Retry-After of 0: paced at once with an empty bucket
    // The high limit leaves the pacer as the one thing that can hold a request back here.
    budget.configure(origin, 100);
    EXPECT_FALSE(budget.tryAcquire(origin, "a"));
    // Half a token comes in per second, so 2 s pay for one request and the next try finds the
    // bucket empty.
    clock.advance(2s);
    auto first = budget.tryAcquire(origin, "a");
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.tryAcquire(origin, "b"));
    clock.advance(4s);  // the bucket holds at most 2
    EXPECT_TRUE(budget.tryAcquire(origin, "c"));
    EXPECT_TRUE(budget.tryAcquire(origin, "d"));
    EXPECT_FALSE(budget.tryAcquire(origin, "e"));
    auto books = budget.snapshot(origin);
    ASSERT_TRUE(books);
    EXPECT_TRUE(books->paced);
    // These are "a", "c" and "d"; the refused tries do not count. The tickets of "c" and "d" were
    // dropped without a release and still count, so a slot comes back through release, not when a
    // ticket is destroyed.
    EXPECT_EQ(books->inflight, 3);
    EXPECT_EQ(books->refusals, 1);
}

TEST_F(OriginRequestBudgetTest, AReleaseHandsTheSlotToTheOldestWaiter) {
    budget.configure(origin, 2);
    auto a = budget.tryAcquire(origin, "a");
    auto b = budget.tryAcquire(origin, "b");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(budget.tryAcquire(origin, "c"));
    // A future from std::async blocks in its destructor until its task has ended. Locals go in
    // reverse order, so the future has to be declared before the guard: the guard then moves the
    // clock first and the blocking destructor finds the wait over.
    auto waiting = std::async(std::launch::async, [&] { return budget.acquire(origin, "c", 10); });
    // The waits are on the budget's clock, which moves only here: also when an assertion ends the
    // body early, it moves on until they have ended.
    const varnu::testing::AtScopeEnd waitEnds([&] { testing::endOnTheClock(clock, waiting); });
    // Releasing before "c" is queued would just free a slot for it to take, and the handover would
    // not be tested.
    ASSERT_TRUE(eventually([&] { return budget.snapshot(origin)->waiting == 1; }));
    budget.release(a);
    auto c = waiting.get();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->granted);
    // The slot passes from "a" to "c", so the count stays at 2.
    EXPECT_EQ(budget.snapshot(origin)->inflight, 2);
    budget.release(b);
    budget.release(c);
    budget.release(c);  // a second release cannot drive the count below 0
    EXPECT_EQ(budget.snapshot(origin)->inflight, 0);
}

TEST_F(OriginRequestBudgetTest, ASlotWaitThatTimesOutGoesAheadCountedOnce) {
    ReaderLog log;
    budget.configure(origin, 1);
    auto held = budget.tryAcquire(origin, "held");
    auto waiting = std::async(std::launch::async, [&] { return budget.acquire(origin, "late", 1.0); });
    const varnu::testing::AtScopeEnd waitEnds([&] { testing::endOnTheClock(clock, waiting); });
    // Each poll that finds the wait unfinished moves the clock by 50 ms, which is what brings the
    // 1 s deadline about.
    ASSERT_TRUE(eventually([&] { return testing::isReady(waiting) ? true : (clock.advance(50ms), false); }));
    auto late = waiting.get();
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->granted);
    // The late request runs without a slot but is counted, so the books show 2 over a limit of 1.
    // It must be released like a granted one.
    EXPECT_EQ(budget.snapshot(origin)->inflight, 2);
    EXPECT_EQ(budget.snapshot(origin)->waiting, 0);
    EXPECT_TRUE(log.contains("[OriginBudget] late proceeded without a slot after "));
    EXPECT_TRUE(log.contains("(limit 1)"));
    budget.release(held);
    budget.release(late);
}

TEST_F(OriginRequestBudgetTest, APacerWaitBeyondTheDeadlineGoesAheadUngranted) {
    ReaderLog log;
    // The refusal asks for 15 s and the caller gives 2.5 s, so the deadline comes first.
    budget.noteRefusal(origin, 429, 15.0);
    auto waiting = std::async(std::launch::async, [&] { return budget.acquire(origin, "relay", 2.5); });
    const varnu::testing::AtScopeEnd waitEnds([&] { testing::endOnTheClock(clock, waiting); });
    // Time moves only while the waiter sleeps on the clock, so the waited time it reads once awake
    // is the clock's at its wake-up, however late a busy machine lets that thread run.
    ASSERT_TRUE(eventually([&] { return testing::isReady(waiting); }, 10s,
                           [&] {
                               if (clock.pendingTimerCount() > 0) clock.advance(20ms);
                           }));
    auto ticket = waiting.get();
    ASSERT_TRUE(ticket);
    EXPECT_FALSE(ticket->granted);
    EXPECT_GE(ticket->waitedMs, 2500);
    // The clock moves in steps of 20 ms, so the wait ends at most a little past 2500. That also
    // keeps the "after 25" looked for in the log true, as it matches 2500 to 2599.
    EXPECT_LT(ticket->waitedMs, 2600);
    EXPECT_EQ(budget.snapshot(origin)->inflight, 1);
    EXPECT_TRUE(log.contains("[OriginBudget] relay proceeded without waiting the pacer out after 25"));
    EXPECT_TRUE(log.contains(", budget spent"));
}

// The budget's clock never moves here, so only the raise can end the waits: one for a slot of a full
// chain, one for the pacer's leave after a refusal, and one that starts after the raise.
TEST_F(OriginRequestBudgetTest, ARaisedCancelEndsEveryWaitAtOnceHoldingNoPlace) {
    // A second origin keeps the two kinds of wait apart: this one has free slots but a pacer that
    // says wait, the other has its single slot taken.
    const platform::URL paced = url("https://cdn.example/seg.ts");
    budget.configure(origin, 1);
    auto held = budget.tryAcquire(origin, "held");
    ASSERT_TRUE(held);
    budget.noteRefusal(paced, 503, 15.0);
    auto cancel = std::make_shared<OriginRequestBudget::WaitCancel>();
    // Starts a wait on its own thread and tells how it ended: true for a cancellation, false for a
    // return with or without a ticket. The URL is copied into the task, which goes on after this
    // call returns.
    auto wait = [&](const platform::URL& u) {
        return std::async(std::launch::async, [&, u] {
            try {
                budget.acquire(u, "probe", 30, cancel);
                return false;
            } catch (const platform::CancellationError&) {
                return true;
            }
        });
    };
    auto forSlot = wait(origin);
    auto forPacer = wait(paced);
    // Also when an assertion ends the body early: the clock moves on until the waits have ended.
    const varnu::testing::AtScopeEnd waitsEnd([&] {
        testing::endOnTheClock(clock, forSlot);
        testing::endOnTheClock(clock, forPacer);
    });
    // Both waits must have reached the clock before the raise. Otherwise one might only start
    // after it, which is the separate case checked further down.
    ASSERT_TRUE(eventually([&] { return budget.snapshot(origin)->waiting == 1 && clock.pendingTimerCount() >= 2; }));
    cancel->raise();
    EXPECT_TRUE(forSlot.get());
    EXPECT_TRUE(forPacer.get());
    // A raised cancel stays raised, so a wait that starts with it ends as well.
    EXPECT_TRUE(wait(origin).get());
    EXPECT_EQ(budget.snapshot(origin)->waiting, 0);
    // Only "held" is left. Unlike a wait that times out, a cancelled one does not go ahead and is
    // not counted.
    EXPECT_EQ(budget.snapshot(origin)->inflight, 1);
    EXPECT_EQ(budget.snapshot(paced)->inflight, 0);
    // A waiter that was handed the slot just before the raise gives it back.
    auto handed = std::make_shared<OriginRequestBudget::WaitCancel>();
    // This wait needs a new cancel, as the first is already raised. Release and raise come back to
    // back, so the thread may wake to either: it returns a ticket, or it sees the cancel and
    // returns nothing. The books must be at 0 in both cases once a returned ticket is released.
    auto waiting = std::async(std::launch::async, [&] {
        try {
            return budget.acquire(origin, "late", 30, handed);
        } catch (const platform::CancellationError&) {
            return std::optional<OriginRequestBudget::Ticket>();
        }
    });
    const varnu::testing::AtScopeEnd lateEnds([&] { testing::endOnTheClock(clock, waiting); });
    ASSERT_TRUE(eventually([&] { return budget.snapshot(origin)->waiting == 1; }));
    budget.release(held);
    handed->raise();
    auto late = waiting.get();
    if (late) budget.release(late);  // it was granted before the raise came: an ordinary ticket
    EXPECT_EQ(budget.snapshot(origin)->inflight, 0);
    EXPECT_EQ(budget.snapshot(origin)->waiting, 0);
}

TEST_F(OriginRequestBudgetTest, ARedirectTargetIsFoldedIntoItsSourceOnce) {
    ReaderLog log;
    const platform::URL cdn = url("https://cdn.example/v/1");
    const platform::URL other = url("https://other.example/x");
    // The ticket is booked under the target's own key. The fold has to carry it into the source's
    // count, and its later release has to come off that same count.
    auto early = budget.tryAcquire(cdn, "pump");  // taken before the fold
    // Set before the fold, so that the limit of 4 is in the line logged below.
    budget.configure(origin, 4);
    budget.noteRedirect(origin, cdn);
    budget.noteRedirect(origin, cdn);
    EXPECT_EQ(log.count(
                  "[OriginBudget] https://cdn.example:- is served through https://media.example:8920; one request "
                  "budget for both (limit 4). First fold of this target this process, later hops through it are "
                  "silent, so an absent line is not an absent hop."),
              1u);
    EXPECT_EQ(budget.snapshot(origin)->inflight, 1);
    budget.release(early);
    EXPECT_EQ(budget.snapshot(origin)->inflight, 0);
    budget.noteRedirect(other, cdn);  // already part of another chain: nothing changes
    // The other source gets no limit from the target it also leads to, and the target keeps the 4
    // of the chain it joined first.
    EXPECT_EQ(budget.concurrencyLimit(other), std::nullopt);
    EXPECT_EQ(budget.concurrencyLimit(cdn), 4);
}

TEST_F(OriginRequestBudgetTest, BooksDescriptionNamesDroppedTargets) {
    EXPECT_EQ(budget.booksDescription(origin), "");
    // The slot is returned at once, yet the peak of 1 stays in the books.
    budget.release(budget.tryAcquire(origin, "pump"));
    budget.noteRefusal(origin, 429, std::nullopt);
    // The dropped target comes first here and its source second, the reverse of noteRedirect.
    budget.noteDroppedTarget(url("https://edge.example:8443/a"), origin);
    EXPECT_EQ(
        budget.booksDescription(origin),
        " Books for this origin: peak 1 in flight, 1 refusals, 1 target dropped for refusals and not seen answering "
        "since (https://edge.example:8443). One request at a time cannot exceed a concurrency ceiling, so what "
        "refused is that target, not our concurrency.");
    budget.noteRedirect(origin, url("https://edge.example:8443/b"));  // seen answering again
    // The path differs from the one that was dropped: a target is known by scheme, host and port.
    // Forgetting it removes only its part of the text, while peak and refusals stay.
    budget.forgetDroppedTarget(url("https://edge.example:8443/b"));
    EXPECT_EQ(budget.booksDescription(origin), " Books for this origin: peak 1 in flight, 1 refusals.");
}

TEST_F(OriginRequestBudgetTest, RefusedRecentlyAndStampsFollowTheClock) {
    EXPECT_FALSE(budget.refusedRecently(origin, 60));
    // The stamp alone is enough for refusedRecently. The limit is inclusive: 60 s later still
    // counts, 61 s does not.
    budget.stampRefusal(origin);
    clock.advance(60s);
    EXPECT_TRUE(budget.refusedRecently(origin, 60));
    clock.advance(1s);
    EXPECT_FALSE(budget.refusedRecently(origin, 60));
}

TEST_F(OriginRequestBudgetTest, AURLWithoutAHostHasNoBooks) {
    const platform::URL relative = url("/relative/path");
    // The clock stands still, so this would hang if acquire waited for its 1 s instead of
    // returning at once.
    EXPECT_FALSE(budget.acquire(relative, "x", 1));
    EXPECT_FALSE(budget.tryAcquire(relative, "x"));
    EXPECT_FALSE(budget.noteRefusal(relative, 429, std::nullopt));
    EXPECT_FALSE(budget.snapshot(relative));
    EXPECT_FALSE(budget.isInQuietPeriod(relative));
    EXPECT_TRUE(budget.droppedTargets(relative).empty());
}

// A reader takes the budget in the shared place when it is made and keeps it: a budget put there
// later (a test's fresh one) is what later readers take, and what an earlier reader does is booked
// in the one it took.
TEST(OriginRequestBudgetSharingTest, AReaderKeepsTheSharedBudgetItWasMadeWith) {
    LoopbackHTTPServer server;
    const auto content = LoopbackContent::generated(512 * 1024);
    server.route("/film.bin",
                 [content](const LoopbackRequest& r) { return LoopbackResponse::rangedContent(r, content); });
    const auto source = url(server.url("/film.bin"));
    auto first = std::make_shared<OriginRequestBudget>(platform::systemClock());
    auto second = std::make_shared<OriginRequestBudget>(platform::systemClock());
    // The budget that was shared until now is kept, so that it can be put back at the end for the
    // tests that follow.
    const auto before = OriginRequestBudget::replaceSharedForTesting(first);
    auto configuration = windowConfiguration(server.url("/film.bin"));
    configuration.budget = nullptr;  // the shared one
    auto earlier = AVIOReader::make(configuration);
    // The swap comes after the reader is made and before it is opened. Its requests then show
    // which budget it holds: with a lookup at open or at the first request they would be booked in
    // the second.
    EXPECT_EQ(OriginRequestBudget::replaceSharedForTesting(second), first);
    EXPECT_EQ(OriginRequestBudget::shared(), second);
    earlier->open();
    EXPECT_EQ(readToEnd(*earlier).size(), content->size());
    earlier->close();
    ASSERT_TRUE(first->snapshot(source));
    EXPECT_GE(first->snapshot(source)->peakInflight, 1);
    EXPECT_FALSE(second->snapshot(source)) << "the earlier reader booked nothing in the budget put in later";
    auto later = AVIOReader::make(configuration);
    later->open();
    later->close();
    ASSERT_TRUE(second->snapshot(source));
    EXPECT_GE(second->snapshot(source)->peakInflight, 1);
    // A reader closed at once cancels its tail prefetch, whose slot comes back when the cancelled
    // request has ended on the session's thread: later on a busy machine.
    EXPECT_TRUE(eventually([&] { return first->snapshot(source)->inflight == 0; }))
        << first->snapshot(source)->inflight << " still in flight in the first budget";
    EXPECT_TRUE(eventually([&] { return second->snapshot(source)->inflight == 0; }))
        << second->snapshot(source)->inflight << " still in flight in the second budget";
    OriginRequestBudget::replaceSharedForTesting(before);
}

TEST(OriginBudgetStepsTest, RefillForgivenessAndThePacingLine) {
    using State = OriginRequestBudget::OriginState;
    const auto t0 = std::chrono::seconds(100);
    State state;
    OriginRequestBudget::refillTokens(state, t0);
    EXPECT_EQ(state.tokens, 0);  // the first refill only starts the clock
    // At half a token per second, 3 s add 1.5 to 0.4 and give 1.9. The next 10 s would add 5, but
    // the bucket stops at 2.
    state.tokens = 0.4;
    OriginRequestBudget::refillTokens(state, t0 + 3s);
    EXPECT_DOUBLE_EQ(state.tokens, 1.9);
    OriginRequestBudget::refillTokens(state, t0 + 13s);
    EXPECT_DOUBLE_EQ(state.tokens, 2.0);

    State quiet;
    quiet.lastRefusalAt = t0;
    quiet.quietUntil = t0 + 2s;
    quiet.refusalStreak = 3;
    quiet.tokens = 1;
    // The quiet period ended at 2 s, but the mark is kept until a full 60 s have passed since the
    // refusal; 59.9 s is not enough.
    OriginRequestBudget::forgiveRefusals(quiet, t0 + 59900ms);
    EXPECT_TRUE(quiet.quietUntil);
    OriginRequestBudget::forgiveRefusals(quiet, t0 + 60s);
    EXPECT_FALSE(quiet.quietUntil);
    EXPECT_EQ(quiet.refusalStreak, 0);
    // The saved token goes too, so later pacing starts from an empty bucket.
    EXPECT_EQ(quiet.tokens, 0);

    ReaderLog log;
    // Without a start time there was no wait: the result is 0 and nothing is logged, which is why
    // the count at the end is 2 and not 3.
    EXPECT_EQ(OriginRequestBudget::notePaced(std::nullopt, t0, "pump", false), 0);
    // The result keeps the fraction, 1250.7 ms, while the log line cuts it to 1250.
    EXPECT_NEAR(OriginRequestBudget::notePaced(t0, t0 + std::chrono::microseconds(1250700), "pump", false), 1250.7,
                1e-6);
    OriginRequestBudget::notePaced(t0, t0 + 3s, "detour", true);
    EXPECT_TRUE(log.contains("[OriginBudget] pump paced 1250ms"));
    EXPECT_TRUE(log.contains("[OriginBudget] detour paced 3000ms, budget spent"));
    EXPECT_EQ(log.count("paced"), 2u);
}

}  // namespace
}  // namespace halvex
