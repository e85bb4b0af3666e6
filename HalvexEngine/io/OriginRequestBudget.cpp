/*
 * Paces and caps the requests sent to each origin, keeping one set of books per origin or per
 * chain of origins joined by redirects. A request first passes the pacer, which acts only after a
 * refusal, then takes a slot under the concurrency limit, and gets a ticket that must be released
 * once. Refusals start a quiet period and lower the limit; redirects fold the target's books into
 * the source's. The books are guarded by lock_, and sleeping, signalling and most logging happen
 * outside it. A deadline that runs out lets the request proceed over budget instead of failing it.
 */
#include "HalvexEngine/io/OriginRequestBudget.h"

#include <algorithm>
#include <cmath>

#include "HalvexEngine/io/private/ClockCondition.h"
#include "HalvexEngine/io/private/ReplaceableShared.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Dispatch/DispatchSemaphore.h"

namespace halvex {
namespace {

constexpr int kMaxChainSteps = 8;
constexpr double kForgiveAfterSeconds = 60;
// At this rate one token takes two seconds, and an empty bucket is full after four. The factor 2
// in acquire()'s token wait is the inverse of this rate, so the two must change together.
constexpr double kRefillPerSecond = 0.5;
constexpr double kBucketSize = 2.0;

double seconds(platform::Clock::Duration d) { return detail::secondsFromDuration(d); }

constexpr EngineLogEmitter budgetLogLine{EngineLog::Category::demux};

std::string wholeMs(double ms) { return std::to_string(static_cast<long long>(std::max(0.0, ms))); }

std::string limitText(std::optional<std::int64_t> limit) { return limit ? std::to_string(*limit) : "none"; }

}  // namespace

std::optional<std::string> originKey(const platform::URL& url) {
    auto host = url.host();
    if (!host) return std::nullopt;
    std::string key = url.scheme().value_or("http");
    key += "://";
    key += *host;
    key += ":";
    key += url.port() ? std::to_string(*url.port()) : "-";
    return key;
}

// Two requests running, a peak of five, a limit of three and one refusal read
// "origin=2inflight/5peak limit=3 refusals=1total".
std::string OriginRequestBudget::Books::summary() const {
    std::string text = "origin=" + std::to_string(inflight) + "inflight/" + std::to_string(peakInflight) +
                       "peak limit=" + limitText(limit);
    if (refusals >= 1) text += " refusals=" + std::to_string(refusals) + "total";
    return text;
}

OriginRequestBudget::OriginRequestBudget(platform::Clock& clock) : clock_(&clock) {}
OriginRequestBudget::~OriginRequestBudget() = default;

namespace {

// Never destroyed.
detail::ReplaceableShared<OriginRequestBudget>& sharedBudgetPlace() {
    // Being on the heap with no owner, the place survives static destruction, so a thread still
    // running at exit can use it.
    static auto* place = new detail::ReplaceableShared<OriginRequestBudget>(
        std::make_shared<OriginRequestBudget>(platform::systemClock()));
    return *place;
}

}  // namespace

std::shared_ptr<OriginRequestBudget> OriginRequestBudget::shared() { return sharedBudgetPlace().get(); }

std::shared_ptr<OriginRequestBudget> OriginRequestBudget::replaceSharedForTesting(
    std::shared_ptr<OriginRequestBudget> replacement) {
    return sharedBudgetPlace().replace(std::move(replacement));
}

void OriginRequestBudget::setQuietPeriodCapForTesting(std::optional<double> seconds) {
    std::lock_guard guard(lock_);
    quietPeriodCapForTesting_ = seconds;
}

// ---- the three steps ---------------------------------------------------------------------------

void OriginRequestBudget::refillTokens(OriginState& state, TimePoint now) {
    // The first call only starts the clock and adds nothing. After that, 3 seconds on an empty
    // bucket give 1.5 tokens, and 10 seconds give 2, the cap.
    if (!state.lastRefillAt) {
        state.lastRefillAt = now;
        return;
    }
    const double elapsed = std::max(0.0, seconds(now - *state.lastRefillAt));
    state.tokens = std::min(kBucketSize, state.tokens + elapsed * kRefillPerSecond);
    state.lastRefillAt = now;
}

void OriginRequestBudget::forgiveRefusals(OriginState& state, TimePoint now) {
    // Callers read the time before taking lock_, so another thread may have recorded a later
    // refusal meanwhile; such a refusal is not old enough to forgive.
    if (!state.quietUntil || !state.lastRefusalAt || now < *state.lastRefusalAt) return;
    // Forgiving ends the pacing and resets the streak, so the next refusal starts again from the
    // shortest quiet period. The concurrency limit, the refusal count and lastRefusalAt stay.
    if (seconds(now - *state.lastRefusalAt) >= kForgiveAfterSeconds) {
        state.tokens = 0;
        state.lastRefillAt.reset();
        state.quietUntil.reset();
        state.refusalStreak = 0;
    }
}

// `since` is when the first sleep began; without one, nothing was paced and nothing is logged.
double OriginRequestBudget::notePaced(std::optional<TimePoint> since, TimePoint now, const std::string& label,
                                      bool budgetSpent) {
    if (!since) return 0;
    const double waited = std::max(0.0, seconds(now - *since) * 1000);
    std::string line = "[OriginBudget] " + label + " paced " + wholeMs(waited) + "ms";
    if (budgetSpent) line += ", budget spent";
    budgetLogLine(line, EngineLog::Level::verbose);
    return waited;
}

// ---- books -------------------------------------------------------------------------------------

std::string OriginRequestBudget::headLocked(const std::string& key) const {
    std::string current = key;
    // Folds can stack: if A was folded into B and B later into C, A is found by walking both
    // links. The step bound ends the walk even if the links formed a ring.
    for (int step = 0; step < kMaxChainSteps; ++step) {
        auto it = chainHead_.find(current);
        if (it == chainHead_.end() || it->second == current) break;
        current = it->second;
    }
    return current;
}

// Creates empty books for an origin not seen before. Plain queries use find() instead, so that
// asking leaves no entry behind. The caller holds lock_, and must look the books up again after
// letting go of it, since a fold can move them.
OriginRequestBudget::OriginState& OriginRequestBudget::booksLocked(const std::string& key) {
    return origins_[headLocked(key)];
}

void OriginRequestBudget::WaitCancel::raise() {
    std::vector<std::shared_ptr<platform::DispatchSemaphore>> waits;
    {
        // Setting the flag and taking the list under one lock leaves no gap: a wait attached
        // earlier is signalled below, and one that comes later is turned away by attach().
        std::lock_guard guard(lock_);
        raised_ = true;
        waits.swap(waits_);
    }
    for (const auto& wake : waits) wake->signal();
}

bool OriginRequestBudget::WaitCancel::isRaised() const {
    std::lock_guard guard(lock_);
    return raised_;
}

bool OriginRequestBudget::WaitCancel::attach(const std::shared_ptr<platform::DispatchSemaphore>& wake) {
    std::lock_guard guard(lock_);
    if (raised_) return false;
    waits_.push_back(wake);
    return true;
}

void OriginRequestBudget::WaitCancel::detach(const std::shared_ptr<platform::DispatchSemaphore>& wake) {
    std::lock_guard guard(lock_);
    waits_.erase(std::remove(waits_.begin(), waits_.end(), wake), waits_.end());
}

void OriginRequestBudget::sleepFor(double seconds, const std::shared_ptr<WaitCancel>& cancel) const {
    // Nobody but a raised cancel signals: a sleep on the budget's clock.
    auto wake = std::make_shared<platform::DispatchSemaphore>(0, *clock_);
    // A cancel raised before the wait is caught here, one raised during it by the check after
    // detaching. Either way the caller sees CancellationError, while a sleep that runs its time
    // returns normally.
    if (cancel && !cancel->attach(wake)) throw platform::CancellationError();
    wake->wait(detail::durationFromSeconds(seconds));
    if (!cancel) return;
    cancel->detach(wake);
    if (cancel->isRaised()) throw platform::CancellationError();
}

double OriginRequestBudget::msSince(TimePoint start) const {
    return std::max(0.0, seconds(clock_->continuous() - start) * 1000);
}

void OriginRequestBudget::configure(const platform::URL& url, std::optional<int> maxConcurrentRequests) {
    auto key = originKey(url);
    if (!key) return;
    std::lock_guard guard(lock_);
    auto& books = booksLocked(*key);
    if (maxConcurrentRequests) {
        // A configured limit takes effect at once and is at least 1, so 0 or a negative value
        // cannot block every request.
        books.limit = books.hostLimit = std::max(1, *maxConcurrentRequests);
    } else {
        // Only the fixed limit is lifted. The limit in force stays, and a later refusal halves it
        // as usual.
        books.hostLimit.reset();
    }
}

// Blocks for up to deadlineSeconds over both stages together, pacer and slot. Every ticket
// returned has been counted in flight, also one whose last field is false because it went ahead
// over budget, so each needs its release(). No ticket means the URL has no host. A raised cancel
// throws and leaves nothing counted.
std::optional<OriginRequestBudget::Ticket> OriginRequestBudget::acquire(const platform::URL& url,
                                                                        const std::string& label,
                                                                        double deadlineSeconds,
                                                                        const std::shared_ptr<WaitCancel>& cancel) {
    auto key = originKey(url);
    if (!key) return std::nullopt;
    if (cancel && cancel->isRaised()) throw platform::CancellationError();
    const TimePoint start = clock_->continuous();
    std::optional<TimePoint> firstSleep;
    bool pacerGaveUp = false;
    for (;;) {
        const TimePoint now = clock_->continuous();
        bool pass = false;
        double waitNeeded = 0;
        {
            std::lock_guard guard(lock_);
            auto& books = booksLocked(*key);
            forgiveRefusals(books, now);
            // Without a quietUntil there has been no unforgiven refusal that paces, so requests
            // pass without spending tokens.
            if (!books.quietUntil) {
                pass = true;
            } else if (now < *books.quietUntil) {
                waitNeeded = seconds(*books.quietUntil - now);
            } else {
                refillTokens(books, now);
                if (books.tokens >= 1) {
                    books.tokens -= 1;
                    pass = true;
                } else {
                    // Seconds until the bucket holds one token: with 0.25 tokens, 0.75 are
                    // missing, which takes 1.5 seconds.
                    waitNeeded = (1 - books.tokens) * 2;
                }
            }
        }
        if (pass) break;
        const double elapsed = seconds(now - start);
        if (elapsed >= deadlineSeconds) {
            pacerGaveUp = true;
            break;
        }
        if (!firstSleep) firstSleep = now;
        const double timeLeft = deadlineSeconds - elapsed;
        // Sleeps at most a quarter second at a time, so that a new refusal, a fold or a spent
        // token is noticed soon. The floor of a millisecond prevents a busy loop, and the time
        // left bounds both: a wait of 3 seconds with 0.1 left sleeps 0.1.
        sleepFor(std::min(std::max(std::min(waitNeeded, 0.25), 0.001), timeLeft), cancel);
    }
    const double pacedMs = notePaced(firstSleep, clock_->continuous(), label, pacerGaveUp);

    std::shared_ptr<platform::DispatchSemaphore> waiter;
    {
        std::lock_guard guard(lock_);
        auto& books = booksLocked(*key);
        // The books are looked up afresh because a redirect may have folded them during the
        // sleeps. A request whose deadline went on the pacer skips the queue, having no time left
        // to wait for a slot.
        if (!pacerGaveUp && (!books.limit || books.inflight < *books.limit)) {
            books.inflight += 1;
            books.peakInflight = std::max(books.peakInflight, books.inflight);
            // The ticket carries the URL's own key, not the head of its chain. release() resolves
            // the head again, so a fold while the request runs does not lose the count.
            return Ticket{*key, label, pacedMs, true};
        }
        if (pacerGaveUp) {
            books.inflight += 1;
            books.peakInflight = std::max(books.peakInflight, books.inflight);
        } else {
            // Queued under the same lock as the limit check, so no release can fall between the
            // two. A signal sent before the wait begins is kept by the semaphore.
            waiter = std::make_shared<platform::DispatchSemaphore>(0, *clock_);
            books.waiters.push_back(waiter);
        }
    }
    if (pacerGaveUp) {
        const double ms = msSince(start);
        budgetLogLine("[OriginBudget] " + label + " proceeded without waiting the pacer out after " + wholeMs(ms) +
                      "ms");
        return Ticket{*key, label, ms, false};
    }
    const double left = std::max(0.0, deadlineSeconds - seconds(clock_->continuous() - start));
    // A raised cancel signals the waiter as a releaser would; the books tell which one it was.
    const bool watched = !cancel || cancel->attach(waiter);
    const bool signalled = watched &&
                           waiter->wait(detail::durationFromSeconds(left)) == platform::DispatchTimeoutResult::success;
    if (cancel) cancel->detach(waiter);
    const bool cancelled = cancel && cancel->isRaised();
    if (signalled && !cancelled) {
        return Ticket{*key, label, msSince(start), true};  // the releaser counted this request already
    }
    std::optional<std::int64_t> limit;
    bool handedOver = false;
    {
        std::lock_guard guard(lock_);
        auto& books = booksLocked(*key);  // a fold may have moved the books meanwhile
        auto it = std::find(books.waiters.begin(), books.waiters.end(), waiter);
        // Still queued means no slot was handed over. The waiter must leave the queue, or a later
        // release would give a slot to a request that has gone. After a timeout the request counts
        // itself, as it proceeds anyway; after a cancel it does not.
        if (it != books.waiters.end()) {
            books.waiters.erase(it);
            if (!cancelled) books.inflight += 1;
        } else {
            handedOver = true;  // a releaser counted this request already
        }
        books.peakInflight = std::max(books.peakInflight, books.inflight);
        limit = books.limit;
    }
    if (cancelled) {
        // The slot arrived together with the cancel. Giving it back lets the next waiter have it;
        // otherwise it would stay counted with no request behind it. release() takes lock_ itself,
        // so this comes after the block above.
        if (handedOver) release(Ticket{*key, label, 0, true});
        throw platform::CancellationError();
    }
    const double ms = msSince(start);
    budgetLogLine("[OriginBudget] " + label + " proceeded without a slot after " + wholeMs(ms) + "ms (limit " +
                      limitText(limit) + ")",
                  EngineLog::Level::verbose);
    return Ticket{*key, label, ms, false};
}

// The form that never waits. No ticket can mean a full limit, a quiet period, an empty bucket or a
// URL without a host.
std::optional<OriginRequestBudget::Ticket> OriginRequestBudget::tryAcquire(const platform::URL& url,
                                                                           const std::string& label) {
    auto key = originKey(url);
    if (!key) return std::nullopt;
    const TimePoint now = clock_->continuous();
    std::lock_guard guard(lock_);
    auto& books = booksLocked(*key);
    forgiveRefusals(books, now);
    // Checked before the pacer so that a request stopped by the limit does not cost a token.
    if (books.limit && books.inflight >= *books.limit) return std::nullopt;
    if (books.quietUntil) {
        if (now < *books.quietUntil) return std::nullopt;
        refillTokens(books, now);
        if (books.tokens < 1) return std::nullopt;
        books.tokens -= 1;
    }
    books.inflight += 1;
    books.peakInflight = std::max(books.peakInflight, books.inflight);
    return Ticket{*key, label, 0, true};
}

void OriginRequestBudget::release(const std::optional<Ticket>& ticket) {
    if (!ticket) return;
    std::shared_ptr<platform::DispatchSemaphore> next;
    {
        std::lock_guard guard(lock_);
        auto it = origins_.find(headLocked(ticket->key));
        if (it == origins_.end()) return;
        auto& books = it->second;
        books.inflight = std::max<std::int64_t>(books.inflight - 1, 0);
        // The longest waiter goes first. With a limit of 2 and 2 in flight, the count drops to 1
        // and returns to 2 on its behalf. If refusals have cut the limit from 4 to 2 with 4 in
        // flight, nobody is woken until the count is down to 1.
        if (!books.waiters.empty() && (!books.limit || books.inflight < *books.limit)) {
            next = books.waiters.front();
            books.waiters.erase(books.waiters.begin());
            books.inflight += 1;  // the slot passes to that waiter
        }
    }
    if (next) next->signal();
}

// Records a refusal, restarts the pacing and returns the limit now in force. `status` serves only
// the log line.
std::optional<std::int64_t> OriginRequestBudget::noteRefusal(const platform::URL& url, int status,
                                                             std::optional<double> retryAfter) {
    auto key = originKey(url);
    if (!key) return std::nullopt;
    const TimePoint now = clock_->continuous();
    std::optional<std::int64_t> oldLimit, newLimit;
    std::int64_t peak = 0;
    std::string head;
    {
        std::lock_guard guard(lock_);
        head = headLocked(*key);
        auto& books = origins_[head];
        forgiveRefusals(books, now);
        const std::int64_t streakBefore = books.refusalStreak;
        books.refusals += 1;
        books.lastRefusalAt = now;
        books.refusalStreak += 1;
        // A test cap of exactly 0 turns the pacing off altogether; any other cap merely shortens
        // the quiet period.
        if (!(quietPeriodCapForTesting_ && *quietPeriodCapForTesting_ == 0)) {
            double quiet;
            if (retryAfter) {
                quiet = std::max(0.0, *retryAfter);
            } else {
                // Consecutive refusals give 2, 4 and 8 seconds, then 15, where the doubling would
                // have reached 16. A retryAfter value replaces this backoff and is not held to the
                // 15.
                quiet = std::min(2.0 * std::pow(2.0, static_cast<double>(std::min<std::int64_t>(streakBefore, 3))),
                                 15.0);
            }
            if (quietPeriodCapForTesting_) quiet = std::min(quiet, *quietPeriodCapForTesting_);
            // Refilling counts from the refusal, not from the end of the quiet period: after 2
            // quiet seconds one token is ready and a request passes at once. With a retryAfter of
            // 0 the first token still takes 2 seconds.
            books.tokens = 0;
            books.lastRefillAt = now;
            books.quietUntil = platform::Clock::saturatedAdd(now, detail::durationFromSeconds(quiet));
        }
        oldLimit = books.limit;
        if (books.hostLimit) {
            books.limit = books.hostLimit;
        } else {
            // The first refusal starts from the peak seen so far, later ones from the current
            // limit: a peak of 6 gives 3, then 1, and it stays at 1. A configured limit is never
            // halved.
            const std::int64_t base = books.limit ? *books.limit : std::max<std::int64_t>(1, books.peakInflight);
            books.limit = base <= 1 ? 1 : base / 2;
        }
        newLimit = books.limit;
        peak = books.peakInflight;
    }
    if (!oldLimit || oldLimit != newLimit) {
        budgetLogLine("[OriginBudget] " + head + " answered " + std::to_string(status) + "; concurrency budget " +
                      (oldLimit ? std::to_string(*oldLimit) : std::string("uncapped")) + " -> " +
                      std::to_string(*newLimit) + " (peak was " + std::to_string(peak) + ")");
    }
    return newLimit;
}

// Moves only the time of the last refusal. That affects refusedRecently() and puts off
// forgiveness, but leaves the limit, the streak, the refusal count and the quiet period alone.
void OriginRequestBudget::stampRefusal(const platform::URL& url) {
    auto key = originKey(url);
    if (!key) return;
    const TimePoint now = clock_->continuous();
    std::lock_guard guard(lock_);
    booksLocked(*key).lastRefusalAt = now;
}

// Makes both origins share one set of books, kept under the source's head. It has no effect when
// they already share a chain or when the target belongs to another one.
void OriginRequestBudget::noteRedirect(const platform::URL& from, const platform::URL& to) {
    auto sourceKey = originKey(from);
    auto targetKey = originKey(to);
    if (!sourceKey || !targetKey) return;
    std::string sourceHead;
    std::optional<std::int64_t> mergedLimit;
    {
        std::lock_guard guard(lock_);
        sourceHead = headLocked(*sourceKey);
        const std::string targetHead = headLocked(*targetKey);
        if (sourceHead == targetHead) return;  // already one chain
        if (targetHead != *targetKey) return;  // folded into another chain already
        OriginState merged = origins_[sourceHead];
        if (auto it = origins_.find(*targetKey); it != origins_.end()) {
            const OriginState& t = it->second;
            merged.inflight += t.inflight;
            // Requests that ran on both sides now count together: 3 and 2 in flight make at least
            // 5 the peak, even if neither origin reached it alone.
            merged.peakInflight = std::max({merged.peakInflight, t.peakInflight, merged.inflight});
            merged.refusals += t.refusals;
            if (merged.hostLimit && t.hostLimit) merged.hostLimit = std::min(*merged.hostLimit, *t.hostLimit);
            else if (t.hostLimit) merged.hostLimit = t.hostLimit;
            std::optional<std::int64_t> smallest;
            // The strictest limit that is set wins, and unset ones are skipped: none, 4 and none
            // give 4.
            for (const auto& candidate : {merged.limit, t.limit, merged.hostLimit}) {
                if (candidate && (!smallest || *candidate < *smallest)) smallest = candidate;
            }
            merged.limit = smallest;
            if (t.lastRefusalAt && (!merged.lastRefusalAt || *t.lastRefusalAt > *merged.lastRefusalAt)) {
                merged.lastRefusalAt = t.lastRefusalAt;
            }
            if (t.quietUntil) {
                // If only the target is paced, its pacing state is taken over whole. If both are,
                // the stricter part of each is kept: fewer tokens, the later refill time, the
                // later end and the longer streak.
                if (!merged.quietUntil) {
                    merged.tokens = t.tokens;
                    merged.lastRefillAt = t.lastRefillAt;
                    merged.quietUntil = t.quietUntil;
                    merged.refusalStreak = t.refusalStreak;
                } else {
                    merged.tokens = std::min(merged.tokens, t.tokens);
                    if (t.lastRefillAt && (!merged.lastRefillAt || *t.lastRefillAt > *merged.lastRefillAt)) {
                        merged.lastRefillAt = t.lastRefillAt;
                    }
                    merged.quietUntil = std::max(*merged.quietUntil, *t.quietUntil);
                    merged.refusalStreak = std::max(merged.refusalStreak, t.refusalStreak);
                }
            }
            // The target's waiters queue behind the source's. They must move along, because
            // releases for either key now look only in the merged books.
            merged.waiters.insert(merged.waiters.end(), t.waiters.begin(), t.waiters.end());
            merged.droppedTargets.insert(t.droppedTargets.begin(), t.droppedTargets.end());
            origins_.erase(it);
        }
        // Linked even if the target has no books yet, so that its first request already lands in
        // the source's.
        chainHead_[*targetKey] = sourceHead;
        mergedLimit = merged.limit;
        origins_[sourceHead] = std::move(merged);
    }
    std::string line = "[OriginBudget] " + *targetKey + " is served through " + sourceHead +
                       "; one request budget for both";
    if (mergedLimit) line += " (limit " + std::to_string(*mergedLimit) + ")";
    line +=
        ". First fold of this target this process, later hops through it are silent, so an absent line is not an "
        "absent hop.";
    budgetLogLine(line);
}

void OriginRequestBudget::noteDroppedTarget(const platform::URL& target, const platform::URL& source) {
    auto targetKey = originKey(target);
    auto sourceKey = originKey(source);
    if (!targetKey || !sourceKey) return;
    std::lock_guard guard(lock_);
    // The target is stored under its own key, in the books of the source's chain.
    booksLocked(*sourceKey).droppedTargets.insert(*targetKey);
}

void OriginRequestBudget::forgetDroppedTarget(const platform::URL& url) {
    auto key = originKey(url);
    if (!key) return;
    std::lock_guard guard(lock_);
    auto it = origins_.find(headLocked(*key));
    // The URL both leads to the books and names the entry, so an entry noted under a source is
    // found here once the target shares that source's chain.
    if (it != origins_.end()) it->second.droppedTargets.erase(*key);
}

std::set<std::string> OriginRequestBudget::droppedTargets(const platform::URL& url) const {
    auto key = originKey(url);
    if (!key) return {};
    std::lock_guard guard(lock_);
    auto it = origins_.find(headLocked(*key));
    return it == origins_.end() ? std::set<std::string>{} : it->second.droppedTargets;
}

bool OriginRequestBudget::isInQuietPeriod(const platform::URL& url) {
    auto key = originKey(url);
    if (!key) return false;
    const TimePoint now = clock_->continuous();
    std::lock_guard guard(lock_);
    auto it = origins_.find(headLocked(*key));
    if (it == origins_.end()) return false;
    forgiveRefusals(it->second, now);
    // True for as long as the origin is paced, which outlasts quietUntil itself: after a 2-second
    // quiet period it still holds 10 seconds later, until the refusals are forgiven.
    return it->second.quietUntil.has_value();
}

std::optional<std::int64_t> OriginRequestBudget::concurrencyLimit(const platform::URL& url) const {
    auto key = originKey(url);
    if (!key) return std::nullopt;
    std::lock_guard guard(lock_);
    auto it = origins_.find(headLocked(*key));
    // Nothing means either an origin without books or one that has no limit.
    return it == origins_.end() ? std::nullopt : it->second.limit;
}

bool OriginRequestBudget::refusedRecently(const platform::URL& url, double withinSeconds) const {
    auto key = originKey(url);
    if (!key) return false;
    const TimePoint now = clock_->continuous();
    std::lock_guard guard(lock_);
    auto it = origins_.find(headLocked(*key));
    if (it == origins_.end() || !it->second.lastRefusalAt) return false;
    const double since = std::max(0.0, seconds(now - *it->second.lastRefusalAt));
    // The bound is inclusive. Forgiveness keeps lastRefusalAt, so a window longer than 60 seconds
    // works too.
    return since <= withinSeconds;
}

std::optional<OriginRequestBudget::Books> OriginRequestBudget::snapshot(const platform::URL& url) {
    auto key = originKey(url);
    if (!key) return std::nullopt;
    const TimePoint now = clock_->continuous();
    std::lock_guard guard(lock_);
    auto it = origins_.find(headLocked(*key));
    if (it == origins_.end()) return std::nullopt;
    auto& state = it->second;
    // Forgiving first keeps `paced` from reporting pacing that has already expired, since nothing
    // clears it until some call looks.
    forgiveRefusals(state, now);
    Books books;
    books.inflight = state.inflight;
    books.peakInflight = state.peakInflight;
    books.limit = state.limit;
    books.paced = state.quietUntil.has_value();
    books.refusals = state.refusals;
    if (state.lastRefusalAt) books.secondsSinceLastRefusal = std::max(0.0, seconds(now - *state.lastRefusalAt));
    books.waiting = static_cast<std::int64_t>(state.waiters.size());
    return books;
}

// Gives text to append to another sentence, hence the leading space, such as " Books for this
// origin: peak 3 in flight, 2 refusals." It is empty while there are no refusals. The two queries
// lock separately, so a change between them can show in one and not the other.
std::string OriginRequestBudget::booksDescription(const platform::URL& url) {
    auto books = snapshot(url);
    if (!books || books->refusals < 1) return {};
    auto dropped = droppedTargets(url);
    std::vector<std::string> parts{"peak " + std::to_string(books->peakInflight) + " in flight",
                                   std::to_string(books->refusals) + " refusals"};
    if (!dropped.empty()) {
        std::string keys;
        for (const auto& k : dropped) keys += (keys.empty() ? "" : ", ") + k;  // std::set: sorted
        parts.push_back(std::to_string(dropped.size()) + " target" + (dropped.size() == 1 ? "" : "s") +
                        " dropped for refusals and not seen answering since (" + keys + ")");
    }
    std::string text = " Books for this origin: ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    text += ".";
    if (books->peakInflight <= 1 && !dropped.empty()) {
        text +=
            " One request at a time cannot exceed a concurrency ceiling, so what refused is that target, not our "
            "concurrency.";
    }
    return text;
}

}  // namespace halvex
