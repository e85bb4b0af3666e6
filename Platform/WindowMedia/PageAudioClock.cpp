#include "Platform/WindowMedia/PageAudioClock.h"

#include <algorithm>
#include <cmath>

namespace platform {

PageAudioClock::PageAudioClock(Clock& base) : base_(base) {}

std::chrono::system_clock::time_point PageAudioClock::now() const { return base_.now(); }
Clock::Duration PageAudioClock::uptime() const { return base_.uptime(); }

Clock::Duration PageAudioClock::continuous() const {
    std::lock_guard guard(lock_);
    return base_.continuous() + offset_;
}

Clock::TimerID PageAudioClock::schedule(Duration deadline, std::function<void()> fire) {
    Duration offset;
    {
        std::lock_guard guard(lock_);
        offset = offset_;
    }
    return base_.schedule(saturatedAdd(deadline, -offset), std::move(fire));
}

bool PageAudioClock::cancelTimer(TimerID id) { return base_.cancelTimer(id); }

void PageAudioClock::observe(double pageSeconds, const std::string& state, double outputLatency) {
    if (!std::isfinite(pageSeconds) || pageSeconds < 0 || pageSeconds > 1e9) return;
    const auto measured = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(pageSeconds));
    std::lock_guard guard(lock_);
    const Duration error = measured - (base_.continuous() + offset_);
    if (!known_ || std::chrono::abs(error) > std::chrono::milliseconds(200)) {
        offset_ += error;
        known_ = true;
    } else {
        offset_ += std::clamp<Duration>(error, -std::chrono::microseconds(250), std::chrono::microseconds(250));
    }
    state_ = state;
    outputLatency_ = std::isfinite(outputLatency) ? outputLatency : 0;
    ++reports_;
}

std::string PageAudioClock::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

double PageAudioClock::outputLatency() const {
    std::lock_guard guard(lock_);
    return outputLatency_;
}

int PageAudioClock::reports() const {
    std::lock_guard guard(lock_);
    return reports_;
}

}  // namespace platform
