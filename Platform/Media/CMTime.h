#pragma once
// A rational media time as the platform's Core Media keeps it: value / timescale seconds, with
// validity and infinity flags. Plain value; safe to copy between threads.
#include <cstdint>

namespace platform {

struct CMTime {
    enum Flags : std::uint32_t {
        valid = 1u << 0,
        hasBeenRounded = 1u << 1,
        positiveInfinity = 1u << 2,
        negativeInfinity = 1u << 3,
        indefinite = 1u << 4,
    };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;  // an all-zero time is invalid
    std::int64_t epoch = 0;

    bool isValid() const { return (flags & valid) != 0; }
    bool isNumeric() const { return isValid() && (flags & (positiveInfinity | negativeInfinity | indefinite)) == 0; }
    double seconds() const;

    // Equal when CMTimeCompare says so (1/2 equals 2/4); invalid times equal each other only.
    bool operator==(const CMTime& other) const;
};

CMTime CMTimeMake(std::int64_t value, std::int32_t timescale);
// Seconds rounded to the nearest tick of `preferredTimescale`; NaN gives an invalid time.
CMTime CMTimeMakeWithSeconds(double seconds, std::int32_t preferredTimescale);
double CMTimeGetSeconds(const CMTime& time);  // NaN for invalid or indefinite
// -1, 0, 1. Invalid sorts below every valid time; -inf below and +inf above every numeric time.
int CMTimeCompare(const CMTime& a, const CMTime& b);
CMTime CMTimeAdd(const CMTime& a, const CMTime& b);       // exact at the larger timescale when possible
CMTime CMTimeSubtract(const CMTime& a, const CMTime& b);

inline const CMTime kCMTimeZero{0, 1, CMTime::valid, 0};
inline const CMTime kCMTimeInvalid{0, 0, 0, 0};
inline const CMTime kCMTimePositiveInfinity{0, 0, CMTime::valid | CMTime::positiveInfinity, 0};
inline const CMTime kCMTimeNegativeInfinity{0, 0, CMTime::valid | CMTime::negativeInfinity, 0};
inline const CMTime kCMTimeIndefinite{0, 0, CMTime::valid | CMTime::indefinite, 0};

}  // namespace platform
