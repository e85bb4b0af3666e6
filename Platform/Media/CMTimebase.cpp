/*
 * Implements a running timeline as one anchor (a media time paired with a source clock reading)
 * plus a rate; the current time is computed from these on demand and nothing ticks. Changes that
 * must not jump first work out the media time under the old settings, then store it as the new
 * anchor. One mutex guards the state and the observer list. Setters release it before notifying,
 * because notification takes the same mutex.
 */
#include "Platform/Media/CMTimebase.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {
namespace {

constexpr std::int32_t kNanoscale = 1000000000;

// Truncates toward zero and clamps to the 64-bit range: 1/3 becomes 333333333. Invalid, infinite
// and indefinite times count as 0.
std::int64_t toNanos(CMTime time) {
    if (!time.isNumeric()) return 0;
    const __int128 scaled = static_cast<__int128>(time.value) * kNanoscale / time.timescale;
    if (scaled > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (scaled < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(scaled);
}

}  // namespace

// The timeline starts stopped at media time zero. The clock is kept by pointer, so it must outlive
// its use here.
CMTimebase::CMTimebase(Clock& sourceClock) {
    state_.clock = &sourceClock;
    state_.anchorSource = sourceClock.continuous();
}

// The caller must hold lock_ when passing state_; taking it here would deadlock.
std::int64_t CMTimebase::nanosAt(const State& s, Clock::Duration sourceNow) const {
    // (A start ahead stands at its time until then.)
    if (s.rate == 0 || sourceNow <= s.anchorSource) return s.anchorNanos;
    // An anchor of 5 s at rate 1.5 reads 8 s once the source has moved 2 s. Only the elapsed part
    // goes through floating point, so the anchor itself stays exact.
    const double elapsed = static_cast<double>((sourceNow - s.anchorSource).count()) * s.rate;
    return s.anchorNanos + static_cast<std::int64_t>(std::llround(elapsed));
}

CMTime CMTimebase::time() const {
    std::lock_guard guard(lock_);
    return CMTimeMake(nanosAt(state_, state_.clock->continuous()), kNanoscale);
}

CMTimebase::Reading CMTimebase::read() const {
    std::lock_guard guard(lock_);
    const auto source = state_.clock->continuous();
    return {CMTimeMake(nanosAt(state_, source), kNanoscale), source, state_.rate};
}

double CMTimebase::seconds() const { return CMTimeGetSeconds(time()); }

double CMTimebase::rate() const {
    std::lock_guard guard(lock_);
    return state_.rate;
}

void CMTimebase::setTime(CMTime time) {
    {
        // The inner scope ends the lock before notify(), which locks the same non-recursive mutex.
        std::lock_guard guard(lock_);
        state_.anchorSource = state_.clock->continuous();
        state_.anchorNanos = toNanos(time);
    }
    notify();
}

void CMTimebase::setRate(double rate) {
    {
        std::lock_guard guard(lock_);
        const auto now = state_.clock->continuous();
        // A NaN or infinite rate stops the timeline.
        const double next = std::isfinite(rate) ? rate : 0;
        // Must run before the rate changes, or the time already played would be counted at the new
        // rate. After 4 s at rate 1, switching to rate 2 continues from 4 s.
        state_.anchorNanos = nanosAt(state_, now);
        // A start ahead keeps its moment at another rate; a stop stands from now.
        if (state_.rate == 0 || next == 0 || now > state_.anchorSource) state_.anchorSource = now;
        state_.rate = next;
    }
    notify();
}

void CMTimebase::setRateAndTime(double rate, CMTime time) {
    {
        std::lock_guard guard(lock_);
        state_.anchorSource = state_.clock->continuous();
        state_.anchorNanos = toNanos(time);
        state_.rate = std::isfinite(rate) ? rate : 0;
    }
    notify();
}

void CMTimebase::setRateAndTime(double rate, CMTime time, Clock::Duration sourceTime) {
    {
        std::lock_guard guard(lock_);
        // The clock is not read, so with a source time 3 s in the past and rate 1, time() at once
        // gives 3 s more than the time set.
        state_.anchorSource = sourceTime;
        state_.anchorNanos = toNanos(time);
        state_.rate = std::isfinite(rate) ? rate : 0;
    }
    notify();
}

CMTimebase::Reading CMTimebase::anchor() const {
    std::lock_guard guard(lock_);
    return {CMTimeMake(state_.anchorNanos, kNanoscale), state_.anchorSource, state_.rate};
}

void CMTimebase::moveSourceTime(Clock::Duration by) {
    {
        std::lock_guard guard(lock_);
        state_.anchorSource = Clock::saturatedAdd(state_.anchorSource, by);
    }
    notify();
}

Clock& CMTimebase::sourceClock() const {
    std::lock_guard guard(lock_);
    return *state_.clock;
}

void CMTimebase::setSourceClock(Clock& clock) {
    {
        std::lock_guard guard(lock_);
        // Setting the same clock again changes nothing and tells no observer.
        if (state_.clock == &clock) return;
        // Read from the old clock before the pointer is swapped; mixing one clock's anchor with
        // the other's reading would make the media time jump.
        state_.anchorNanos = nanosAt(state_, state_.clock->continuous());
        state_.clock = &clock;
        state_.anchorSource = clock.continuous();
    }
    notify();
}

std::optional<Clock::Duration> CMTimebase::sourceTimeFor(CMTime time) const {
    if (!time.isNumeric()) return std::nullopt;
    std::lock_guard guard(lock_);
    if (state_.rate == 0) return std::nullopt;
    // From the anchor where a start ahead has it standing still until then.
    const auto now = std::max(state_.clock->continuous(), state_.anchorSource);
    const std::int64_t current = nanosAt(state_, now);
    const double delta = static_cast<double>(toNanos(time) - current);
    if ((delta > 0 && state_.rate < 0) || (delta < 0 && state_.rate > 0)) return std::nullopt;
    // With the source at 10 s, media time at 4 s and rate 2, reaching media time 10 s takes 3 s,
    // so the answer is 13 s.
    const double sourceDelta = delta / state_.rate;
    // A very slow rate can push the result past what llround can return in 64 bits.
    if (sourceDelta > 9.0e18) return Clock::Duration::max();
    return now + Clock::Duration(static_cast<std::int64_t>(std::llround(sourceDelta)));
}

// The list holds only weak references, so the returned handle is the observer's owner and dropping
// it ends the observation. Expired entries are swept out on each add.
std::shared_ptr<void> CMTimebase::addObserver(Observer observer) {
    auto shared = std::make_shared<Observer>(std::move(observer));
    std::lock_guard guard(lock_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [](auto& w) { return w.expired(); }),
                     observers_.end());
    observers_.push_back(shared);
    return shared;
}

void CMTimebase::notify() {
    // Strong references gathered under the lock keep the observers alive through the calls. They
    // run unlocked, so an observer may read or set this timebase; one whose handle is dropped
    // meanwhile can still be called this once.
    std::vector<std::shared_ptr<Observer>> live;
    {
        std::lock_guard guard(lock_);
        for (auto& weak : observers_) {
            if (auto strong = weak.lock()) live.push_back(std::move(strong));
        }
    }
    for (auto& observer : live) (*observer)();
}

}  // namespace platform
