#pragma once
// DateFormatter: writes and reads dates with a fixed pattern in a named time zone, on ICU's
// formatter (the one the phone platform uses, so the pattern letters are the same: "yyyy-MM-dd
// HH:mm", "xxx", ...). A plain value; any thread (each call makes its own ICU formatter).
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Date.h"

namespace platform {

class DateFormatter {
public:
    // Default: pattern "yyyy-MM-dd'T'HH:mm:ss", zone "UTC", locale "en_US_POSIX" (fixed digits
    // and names whatever the user's settings).
    DateFormatter() = default;
    // An unknown zone name makes string() empty and date() absent.
    DateFormatter(std::string pattern, std::string timeZoneIdentifier);

    const std::string& dateFormat() const { return pattern_; }
    void setDateFormat(std::string pattern) { pattern_ = std::move(pattern); }

    const std::string& timeZoneIdentifier() const { return timeZone_; }
    // An IANA name ("Asia/Shanghai", "America/New_York") or "UTC"/"GMT"; false (and unchanged)
    // for a name ICU does not know.
    bool setTimeZone(std::string identifier);

    const std::string& localeIdentifier() const { return locale_; }
    void setLocale(std::string identifier) { locale_ = std::move(identifier); }

    // Empty text when the pattern or the zone is invalid.
    std::string string(Date date) const;
    // Strict (non-lenient) reading of text in the pattern; absent when it does not match.
    std::optional<Date> date(std::string_view text) const;

    static bool isKnownTimeZone(std::string_view identifier);

    // The device's time zone (ICU's default, which follows TZ and the system setting); "UTC"
    // when it cannot be told.
    static std::string currentTimeZoneIdentifier();
    // The date in the current locale's medium ("abbreviated") date style and short time style, in
    // the device's time zone (the platform's `formatted(date: .abbreviated, time: .shortened)`).
    static std::string abbreviatedDateShortTime(Date date);

private:
    std::string pattern_ = "yyyy-MM-dd'T'HH:mm:ss";
    std::string timeZone_ = "UTC";
    std::string locale_ = "en_US_POSIX";
};

}  // namespace platform
