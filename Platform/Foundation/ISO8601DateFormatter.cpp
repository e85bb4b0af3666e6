/*
 * Converts between date-time text and Date with integer calendar arithmetic, using no time zone
 * data. Reading moves a Cursor over the text, checks the calendar and clock ranges once the whole
 * shape has matched, then turns the civil date into a day count and subtracts the offset. Writing
 * adds the offset first, splits the result into days, seconds and milliseconds, and turns the days
 * back into a civil date. Both directions count 1970-01-01 as day 0, so the two calendar helpers
 * must stay exact inverses.
 */
#include "Platform/Foundation/ISO8601DateFormatter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from 1 March here, so the leap day comes last: 2024-02-29 is the final day of year
    // 2023.
    y -= m <= 2;
    // Division truncates toward zero; the 399 shift rounds negative years down, so year -1 falls
    // in era -1 and yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing: doe 1460, the leap day ending the fourth year,
    // gives 1459 / 365 = 3, not 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m within 1 to 12, since it indexes the table.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads forward over borrowed text. A failed digits() or literal() leaves the position unchanged,
// so another form can be tried at the same place.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool digits(size_t count, int& out) {
        if (pos_ + count > text_.size()) return false;
        out = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text_[pos_ + i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        pos_ += count;
        return true;
    }
    bool literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool atEnd() const { return pos_ == text_.size(); }
    bool fractionMilliseconds(int& ms) {
        size_t start = pos_;
        ms = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // Digits past the third are consumed but dropped, and short fractions are scaled
            // below: "5" gives 500, "123987" gives 123.
            if (pos_ - start < 3) ms = ms * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        size_t count = pos_ - start;
        if (count == 0) return false;
        for (size_t i = count; i < 3; ++i) ms *= 10;
        return true;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<Date> ISO8601DateFormatter::date(std::string_view text) const {
    Cursor c(text);
    int year, month, day, hour, minute, second;
    if (!c.digits(4, year) || !c.literal('-') || !c.digits(2, month) || !c.literal('-') || !c.digits(2, day) ||
        !c.literal('T') || !c.digits(2, hour) || !c.literal(':') || !c.digits(2, minute) || !c.literal(':') ||
        !c.digits(2, second))
        return std::nullopt;
    int milliseconds = 0;
    if (formatOptions.withFractionalSeconds) {
        if (!c.literal('.') || !c.fractionMilliseconds(milliseconds)) return std::nullopt;
    }
    int offset = 0;
    if (c.literal('Z')) {
        offset = 0;
    } else {
        int sign;
        if (c.literal('+')) sign = 1;
        else if (c.literal('-')) sign = -1;
        else return std::nullopt;
        int oh, om;
        if (!c.digits(2, oh)) return std::nullopt;
        // The result is ignored because the colon is optional.
        c.literal(':');
        if (!c.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
    }
    if (!c.atEnd()) return std::nullopt;
    // The month test must come before daysInMonth() in this chain.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time runs ahead of UTC for a positive offset, hence the subtraction: 08:00:00+08:00
    // becomes 00:00:00 UTC.
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    double unix = static_cast<double>(seconds) + milliseconds / 1000.0;
    return Date::fromTimeIntervalSince1970(unix);
}

std::string ISO8601DateFormatter::string(Date date) const {
    double unix = date.timeIntervalSince1970() + timeZoneOffsetSeconds;
    double wholeMs = std::floor(unix * 1000.0);
    auto totalMs = static_cast<std::int64_t>(wholeMs);
    // Rounds down for instants before 1970 too: totalMs -1 gives second -1 and ms 999, printed as
    // 23:59:59.999 of the day before.
    std::int64_t totalSeconds = totalMs >= 0 ? totalMs / 1000 : -((-totalMs + 999) / 1000);
    int ms = static_cast<int>(totalMs - totalSeconds * 1000);
    std::int64_t days = totalSeconds >= 0 ? totalSeconds / 86400 : -((-totalSeconds + 86399) / 86400);
    auto secondsOfDay = static_cast<int>(totalSeconds - days * 86400);
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                          secondsOfDay / 3600, secondsOfDay / 60 % 60, secondsOfDay % 60);
    std::string out(buffer, static_cast<size_t>(n));
    if (formatOptions.withFractionalSeconds) {
        std::snprintf(buffer, sizeof buffer, ".%03d", ms);
        out += buffer;
    }
    if (timeZoneOffsetSeconds == 0) {
        out += 'Z';
    } else {
        // The sign is written separately, so the divisions work on the magnitude: -12600 gives
        // "-03:30".
        int offset = timeZoneOffsetSeconds < 0 ? -timeZoneOffsetSeconds : timeZoneOffsetSeconds;
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", timeZoneOffsetSeconds < 0 ? '-' : '+', offset / 3600,
                      offset / 60 % 60);
        out += buffer;
    }
    return out;
}

std::optional<Date> dateFromInternetDateTime(std::string_view text) {
    ISO8601DateFormatter fractional;
    fractional.formatOptions.withFractionalSeconds = true;
    // At most one attempt can succeed, as the first demands a "." after the seconds and the second
    // refuses it.
    if (auto date = fractional.date(text)) return date;
    return ISO8601DateFormatter().date(text);
}

}  // namespace platform
