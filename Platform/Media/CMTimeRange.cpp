/*
 * Implements spans of media time on top of CMTime's comparison and arithmetic. Validity is the
 * gate: the end, containment and seconds functions test it first and answer with an invalid time,
 * false or NaN when it fails.
 */
#include "Platform/Media/CMTimeRange.h"

#include <limits>

namespace platform {

bool CMTimeRange::isValid() const {
    // An indefinite duration is refused by its flag, since CMTimeCompare ranks it above zero and
    // would let it pass.
    return start.isValid() && duration.isValid() && !(duration.flags & CMTime::indefinite) &&
           CMTimeCompare(duration, kCMTimeZero) >= 0;
}

bool CMTimeRange::isEmpty() const { return isValid() && CMTimeCompare(duration, kCMTimeZero) == 0; }

CMTime CMTimeRange::end() const { return isValid() ? CMTimeAdd(start, duration) : kCMTimeInvalid; }

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration) { return CMTimeRange{start, duration}; }

CMTimeRange CMTimeRangeFromTimeToTime(CMTime start, CMTime end) {
    if (!start.isValid() || !end.isValid() || CMTimeCompare(end, start) < 0) return kCMTimeRangeInvalid;
    // From 1/2 to 3/4 the duration is 1/4. Equal times give a valid, empty range.
    return CMTimeRange{start, CMTimeSubtract(end, start)};
}

CMTime CMTimeRangeGetEnd(const CMTimeRange& range) { return range.end(); }

bool CMTimeRangeContainsTime(const CMTimeRange& range, CMTime time) {
    if (!range.isValid() || !time.isValid()) return false;
    // With the end excluded, back-to-back ranges never both claim their shared boundary, and an
    // empty range contains nothing.
    return CMTimeCompare(time, range.start) >= 0 && CMTimeCompare(time, range.end()) < 0;
}

double CMTimeRangeStartSeconds(const CMTimeRange& range) {
    return range.isValid() ? CMTimeGetSeconds(range.start) : std::numeric_limits<double>::quiet_NaN();
}

double CMTimeRangeEndSeconds(const CMTimeRange& range) {
    return range.isValid() ? CMTimeGetSeconds(range.end()) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace platform
