#pragma once
// A span of media time, as Core Media keeps it: a start and a duration. Plain value.
#include <vector>

#include "Platform/Media/CMTime.h"

namespace platform {

struct CMTimeRange {
    CMTime start = kCMTimeInvalid;
    CMTime duration = kCMTimeInvalid;

    // Both times valid and the duration not negative.
    bool isValid() const;
    bool isEmpty() const;  // a valid range of zero duration
    CMTime end() const;    // start + duration
    bool operator==(const CMTimeRange& other) const { return start == other.start && duration == other.duration; }
};

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration);
// The range from `start` to `end` (an invalid range when end is before start).
CMTimeRange CMTimeRangeFromTimeToTime(CMTime start, CMTime end);
CMTime CMTimeRangeGetEnd(const CMTimeRange& range);
// start <= time < end.
bool CMTimeRangeContainsTime(const CMTimeRange& range, CMTime time);
// Seconds of a range: (start, end); NaN for an invalid range.
double CMTimeRangeStartSeconds(const CMTimeRange& range);
double CMTimeRangeEndSeconds(const CMTimeRange& range);

inline const CMTimeRange kCMTimeRangeZero{kCMTimeZero, kCMTimeZero};
inline const CMTimeRange kCMTimeRangeInvalid{kCMTimeInvalid, kCMTimeInvalid};

using CMTimeRanges = std::vector<CMTimeRange>;

}  // namespace platform
