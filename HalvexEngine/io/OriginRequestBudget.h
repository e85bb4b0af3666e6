#pragma once
// The engine's per-origin request budget: how many of its HTTP requests may be outstanding at a
// time per origin, and how fast requests may start again after the origin refused some (429, 503,
// 509). Every engine component that fetches media bytes from a remote origin takes a ticket here
// before it sends and gives it back once the outcome is known: the HTTP byte source (connections,
// detours, fetches, probes, the tail prefetch), prewarming, the origin relay, subtitle prefetch.
// A redirect target is folded into the books of the source that redirected to it, so the source
// and its targets share one ceiling, one pacer and one refusal history (a chain).
//
// Pacing: a refusal starts a quiet period (2, 4, 8, then 15 s along a refusal streak, or the
// Retry-After given) during which nothing starts; after it one request may start every 2 s (a
// bucket of at most 2 tokens, refilled at 0.5 per second) until a minute has passed since the last
// refusal, when the pacing is forgiven. A refusal also halves the ceiling (or pins it to the load's
// own limit when one was configured); a ceiling only grows again through configure().
//
// One shared instance per process (shared()); tests make their own on a ManualClock, or put a fresh
// one in the shared one's place for each test (replaceSharedForTesting). Every call is
// thread-safe; acquire() blocks its calling thread (never a session queue) up to its deadline. The
// books' lock is a leaf lock: nothing is waited for or logged while it is held.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HalvexEngine/io/OriginKey.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class DispatchSemaphore;
}

namespace halvex {

class OriginRequestBudget {
public:
    using TimePoint = platform::Clock::Duration;  // the clock's continuous timeline

    // One admitted (or waved-through) request. `key` is the origin key of the URL it was taken
    // for, not the chain head, so a ticket taken before a fold is returned to the merged books.
    struct Ticket {
        std::string key;
        std::string label;
        double waitedMs = 0;
        bool granted = true;  // false: the caller went ahead at its deadline without a slot or pacer leave
    };

    // The books of one chain as snapshot() returns them.
    struct Books {
        std::int64_t inflight = 0;
        std::int64_t peakInflight = 0;
        std::optional<std::int64_t> limit;
        bool paced = false;
        std::int64_t refusals = 0;
        std::optional<double> secondsSinceLastRefusal;
        std::int64_t waiting = 0;
        // "origin=<inflight>inflight/<peak>peak limit=<limit|none>[ refusals=<n>total]", the origin
        // part of the reader's slow-read line.
        std::string summary() const;
    };

    // The books of one chain, under the budget's lock.
    struct OriginState {
        std::int64_t inflight = 0;
        std::int64_t peakInflight = 0;
        std::optional<std::int64_t> limit;
        std::optional<std::int64_t> hostLimit;
        std::int64_t refusals = 0;
        std::optional<TimePoint> lastRefusalAt;
        double tokens = 0;
        std::optional<TimePoint> lastRefillAt;
        std::optional<TimePoint> quietUntil;
        std::int64_t refusalStreak = 0;
        std::vector<std::shared_ptr<platform::DispatchSemaphore>> waiters;
        std::set<std::string> droppedTargets;
    };

    // A waiter's way out: once raised, every acquire() given it that waits (for the pacer or for a
    // slot) stops at once and throws platform::CancellationError holding no place, and every later
    // one throws before it waits. Its owner raises it when what it would fetch has become useless
    // (the HTTP byte source on cancel() and close()). Thread-safe; shared by the owner and the waits.
    class WaitCancel {
    public:
        void raise();
        bool isRaised() const;

    private:
        friend class OriginRequestBudget;
        // A wait's wake-up, signalled by raise(); false (nothing kept) when already raised.
        bool attach(const std::shared_ptr<platform::DispatchSemaphore>& wake);
        void detach(const std::shared_ptr<platform::DispatchSemaphore>& wake);

        mutable std::mutex lock_;
        bool raised_ = false;
        std::vector<std::shared_ptr<platform::DispatchSemaphore>> waits_;
    };

    explicit OriginRequestBudget(platform::Clock& clock);
    ~OriginRequestBudget();
    OriginRequestBudget(const OriginRequestBudget&) = delete;
    OriginRequestBudget& operator=(const OriginRequestBudget&) = delete;

    // The process's budget on the system clock, made on first use and never destroyed. Whoever
    // takes it keeps the one it took.
    static std::shared_ptr<OriginRequestBudget> shared();
    // Puts a budget of its own in the shared one's place for what takes it from now on and returns
    // the one it replaces (readers and relays made before keep theirs): a test of a suite whose
    // readers the engine makes starts with no refusal, ceiling or slot an earlier test left.
    static std::shared_ptr<OriginRequestBudget> replaceSharedForTesting(
        std::shared_ptr<OriginRequestBudget> replacement);

    platform::Clock& clock() const { return *clock_; }
    // Shortens every quiet period to at most this many seconds; exactly 0 suppresses them (the
    // refusal still counts and the ceiling still falls). None in the shared instance.
    void setQuietPeriodCapForTesting(std::optional<double> seconds);

    // With a value n: the chain's limit and host limit become max(1, n). Without: the host limit is
    // cleared and a limit lowered by earlier refusals stays. Books are made when absent.
    void configure(const platform::URL& url, std::optional<int> maxConcurrentRequests);

    // Blocks until the request may start or `deadlineSeconds` have passed (then it goes ahead with
    // granted false, counted all the same). Nothing only for a URL without a host. With `cancel`,
    // throws platform::CancellationError as soon as it is raised (a slot handed over meanwhile is
    // given back).
    std::optional<Ticket> acquire(const platform::URL& url, const std::string& label, double deadlineSeconds,
                                  const std::shared_ptr<WaitCancel>& cancel = nullptr);
    // Never blocks: a granted ticket, or nothing when no slot is free or the pacer forbids a start.
    std::optional<Ticket> tryAcquire(const platform::URL& url, const std::string& label);
    // Gives the place back and hands it to the chain's oldest waiter when the ceiling allows.
    void release(const std::optional<Ticket>& ticket);

    // Books a refusal: streak, quiet period (Retry-After when given, else 2/4/8/15 s), a lower
    // ceiling. Returns the new limit; nothing for a URL without a host.
    std::optional<std::int64_t> noteRefusal(const platform::URL& url, int status, std::optional<double> retryAfter);
    // Sets the chain's last refusal to now and nothing else.
    void stampRefusal(const platform::URL& url);
    // Folds the target's origin into the source's chain (once per target per process, logged).
    void noteRedirect(const platform::URL& from, const platform::URL& to);
    void noteDroppedTarget(const platform::URL& target, const platform::URL& source);
    void forgetDroppedTarget(const platform::URL& url);
    std::set<std::string> droppedTargets(const platform::URL& url) const;

    bool isInQuietPeriod(const platform::URL& url);
    std::optional<std::int64_t> concurrencyLimit(const platform::URL& url) const;
    bool refusedRecently(const platform::URL& url, double withinSeconds) const;
    std::optional<Books> snapshot(const platform::URL& url);
    // " Books for this origin: ..." for diagnostics; empty unless the chain has a refusal.
    std::string booksDescription(const platform::URL& url);

    // The three steps applied to a chain's books under the lock. The refill adds 0.5 token per
    // second since the last refill (at most 2; the first call only starts the refill clock). The
    // forgiveness clears the quiet period, the bucket and the streak once 60 s have passed since
    // the last refusal. The pacing line ("[OriginBudget] <label> paced <ms>ms[, budget spent]",
    // verbose) is written when the caller waited; it returns the wait in milliseconds.
    static void refillTokens(OriginState& state, TimePoint now);
    static void forgiveRefusals(OriginState& state, TimePoint now);
    static double notePaced(std::optional<TimePoint> since, TimePoint now, const std::string& label, bool budgetSpent);

private:
    std::string headLocked(const std::string& key) const;
    OriginState& booksLocked(const std::string& key);  // made when absent
    // Sleeps on the budget's clock; with `cancel`, only until it is raised.
    void sleepFor(double seconds, const std::shared_ptr<WaitCancel>& cancel) const;
    double msSince(TimePoint start) const;

    platform::Clock* clock_;
    mutable std::mutex lock_;
    std::optional<double> quietPeriodCapForTesting_;
    std::map<std::string, OriginState> origins_;
    std::map<std::string, std::string> chainHead_;
};

// The books as the slow-read report reads them.
using OriginBudgetSnapshot = OriginRequestBudget::Books;

}  // namespace halvex
