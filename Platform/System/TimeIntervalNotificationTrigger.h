#pragma once
// Delivers a notification a number of seconds after it was added, once or repeating. As on the
// platform, the interval must be greater than 0, and at least 60 seconds when repeating;
// std::invalid_argument otherwise. A plain value.
#include <stdexcept>

namespace platform {

class TimeIntervalNotificationTrigger {
public:
    TimeIntervalNotificationTrigger(double timeInterval, bool repeats) : timeInterval_(timeInterval), repeats_(repeats) {
        if (!(timeInterval > 0)) throw std::invalid_argument("time interval must be greater than 0");
        if (repeats && timeInterval < 60) throw std::invalid_argument("time interval must be at least 60 if repeating");
    }

    double timeInterval() const { return timeInterval_; }
    bool repeats() const { return repeats_; }
    bool operator==(const TimeIntervalNotificationTrigger&) const = default;

private:
    double timeInterval_;
    bool repeats_;
};

}  // namespace platform
