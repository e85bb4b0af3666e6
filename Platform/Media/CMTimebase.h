#pragma once
// A timeline that runs at a rate against a source clock, as Core Media's timebase: media time =
// anchor time + (source time - anchor source time) × rate. Renderers show samples when their
// timebase reaches the samples' times; a player's current time is its item's timebase. The source
// is the injected Clock's continuous timeline, or another clock that masters the timeline (an
// audio device's); changing it keeps the media time where it is.
//
// Observers hear every change of rate or time (a jump), after it took effect, on the changing
// thread with no lock held. Thread-safe.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Media/CMTime.h"

namespace platform {

class CMTimebase {
public:
    explicit CMTimebase(Clock& sourceClock);
    CMTimebase(const CMTimebase&) = delete;
    CMTimebase& operator=(const CMTimebase&) = delete;

    // The media time now (nanosecond timescale).
    CMTime time() const;
    double seconds() const;
    double rate() const;
    // The time, the source clock's reading it was taken at and the rate, read together: a caller
    // that compares two readings sees no motion of the source clock between its own two questions.
    struct Reading {
        CMTime time;
        Clock::Duration sourceTime{0};
        double rate = 0;
    };
    Reading read() const;
    void setTime(CMTime time);
    void setRate(double rate);
    // Both at once: `time` holds at this instant of the source clock, then the timeline runs at `rate`.
    void setRateAndTime(double rate, CMTime time);
    // The same with `time` holding at `sourceTime` on the source clock's continuous timeline: a
    // past one as if set then; a future one is a start ahead, the timeline standing at `time` until
    // then (its rate already the one it will run at).
    void setRateAndTime(double rate, CMTime time, Clock::Duration sourceTime);
    // Where the timeline runs from: the media time of its last setting, the source clock's time it
    // holds at (ahead of the source clock's now for a start ahead) and the rate from there.
    Reading anchor() const;

    // The source clock's reading moved by `by` with no time passing (it took another clock's
    // time): the anchor moves with it, so the timeline keeps its place and a start ahead its
    // distance from now.
    void moveSourceTime(Clock::Duration by);

    Clock& sourceClock() const;
    // Moves the timeline onto another source clock without a jump in media time.
    void setSourceClock(Clock& clock);

    // When (on the source clock's continuous timeline) the timeline reaches `time`: absent while
    // stopped, or when `time` lies behind the direction of play.
    std::optional<Clock::Duration> sourceTimeFor(CMTime time) const;

    using Observer = std::function<void()>;
    // Observation lasts while the returned handle lives.
    [[nodiscard]] std::shared_ptr<void> addObserver(Observer observer);

private:
    struct State {
        Clock* clock;
        std::int64_t anchorNanos = 0;     // media time at the anchor
        Clock::Duration anchorSource{0};  // source time of the anchor
        double rate = 0;
    };
    std::int64_t nanosAt(const State& s, Clock::Duration sourceNow) const;
    void notify();

    mutable std::mutex lock_;
    State state_;
    std::vector<std::weak_ptr<Observer>> observers_;
};

}  // namespace platform
