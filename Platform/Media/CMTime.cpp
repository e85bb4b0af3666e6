/*
 * Implements the arithmetic behind rational media times: building them, converting to and from
 * seconds, ordering, and adding or subtracting. Comparison first ranks the special times and
 * cross-multiplies only when both are numeric; equality is built on that comparison. Sums meet at
 * a common timescale in integers and go through floating-point seconds only when that timescale
 * would not fit 32 bits. The functions keep no state and report failure through invalid or
 * infinite times.
 */
#include "Platform/Media/CMTime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace platform {
namespace {

// Places the special times around the numeric ones, which all share rank 0. Validity is tested
// first because the other flags mean nothing on an invalid time.
int numericRank(const CMTime& t) {
    if (!t.isValid()) return -2;
    if (t.flags & CMTime::negativeInfinity) return -1;
    if (t.flags & CMTime::positiveInfinity) return 2;
    if (t.flags & CMTime::indefinite) return 3;
    return 0;
}

}  // namespace

double CMTime::seconds() const { return CMTimeGetSeconds(*this); }

// Flags such as hasBeenRounded and the epoch take no part, so numeric times that differ only there
// are equal.
bool CMTime::operator==(const CMTime& other) const { return CMTimeCompare(*this, other) == 0; }

CMTime CMTimeMake(std::int64_t value, std::int32_t timescale) {
    if (timescale <= 0) return kCMTimeInvalid;
    return CMTime{value, timescale, CMTime::valid, 0};
}

CMTime CMTimeMakeWithSeconds(double seconds, std::int32_t preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) return kCMTimeInvalid;
    if (std::isinf(seconds)) return seconds > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    double ticks = std::round(seconds * preferredTimescale);
    // The limit sits just under 2^63 (about 9.22e18), so the cast below cannot overflow.
    if (ticks >= 9.2e18) return kCMTimePositiveInfinity;
    if (ticks <= -9.2e18) return kCMTimeNegativeInfinity;
    return CMTime{static_cast<std::int64_t>(ticks), preferredTimescale, CMTime::valid, 0};
}

double CMTimeGetSeconds(const CMTime& t) {
    if (!t.isValid() || (t.flags & CMTime::indefinite)) return std::numeric_limits<double>::quiet_NaN();
    if (t.flags & CMTime::positiveInfinity) return std::numeric_limits<double>::infinity();
    if (t.flags & CMTime::negativeInfinity) return -std::numeric_limits<double>::infinity();
    return static_cast<double>(t.value) / static_cast<double>(t.timescale);
}

int CMTimeCompare(const CMTime& a, const CMTime& b) {
    // Equal nonzero ranks count as equal: two invalid times match, as do two positive infinities.
    int ra = numericRank(a), rb = numericRank(b);
    if (ra != 0 || rb != 0) {
        if (ra == rb) return 0;
        return ra < rb ? -1 : 1;
    }
    // Cross-multiply in 128 bits so large values at different timescales compare exactly.
    __int128 lhs = static_cast<__int128>(a.value) * b.timescale;
    // The order survives cross-multiplying only because timescales are positive, which CMTimeMake
    // enforces.
    __int128 rhs = static_cast<__int128>(b.value) * a.timescale;
    return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

// Computes a + sign * b. An infinite operand decides the result, with b's infinity flipped when
// subtracting.
static CMTime combine(const CMTime& a, const CMTime& b, int sign) {
    if (!a.isValid() || !b.isValid()) return kCMTimeInvalid;
    if (!a.isNumeric() || !b.isNumeric()) {
        if ((a.flags | b.flags) & CMTime::indefinite) return CMTime{0, 0, CMTime::valid | CMTime::indefinite, 0};
        return a.isNumeric() ? (sign > 0 ? b : (b.flags & CMTime::positiveInfinity ? kCMTimeNegativeInfinity
                                                                                     : kCMTimePositiveInfinity))
                             : a;
    }
    // 1/24 + 1/30 meets at 120: 5 + 4 gives 9/120, exactly.
    std::int64_t lcm = std::lcm(static_cast<std::int64_t>(a.timescale), static_cast<std::int64_t>(b.timescale));
    // Timescales 1000000000 and 90000 need 9000000000, too large for the field, so that sum is
    // rounded at 1000000000.
    if (lcm > std::numeric_limits<std::int32_t>::max()) {
        double s = a.seconds() + sign * b.seconds();
        return CMTimeMakeWithSeconds(s, std::max(a.timescale, b.timescale));
    }
    __int128 v = static_cast<__int128>(a.value) * (lcm / a.timescale) +
                 sign * static_cast<__int128>(b.value) * (lcm / b.timescale);
    if (v > std::numeric_limits<std::int64_t>::max()) return kCMTimePositiveInfinity;
    if (v < std::numeric_limits<std::int64_t>::min()) return kCMTimeNegativeInfinity;
    return CMTime{static_cast<std::int64_t>(v), static_cast<std::int32_t>(lcm), CMTime::valid, 0};
}

CMTime CMTimeAdd(const CMTime& a, const CMTime& b) { return combine(a, b, 1); }
CMTime CMTimeSubtract(const CMTime& a, const CMTime& b) { return combine(a, b, -1); }

}  // namespace platform
