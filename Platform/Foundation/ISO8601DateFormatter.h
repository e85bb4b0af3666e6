#pragma once
// ISO8601DateFormatter: reads and writes internet date-times (RFC 3339 profile of ISO 8601) as
// the platform's formatter does with its internet date-time options. A plain value; any thread.
//
// Reading: "YYYY-MM-DDTHH:MM:SS" then, only with withFractionalSeconds, "." and one or more
// digits (required then, as on the platform: callers that accept both forms try each), then "Z"
// or an offset "+HH:MM" / "-HH:MM" ("+HHMM" too). Fields out of range (month 13, 30 February,
// hour 24, second 60) give nothing. A fraction is kept to the millisecond, the rest cut off, as
// the platform keeps it.
// Writing: in the zone of `timeZoneOffsetSeconds` ("Z" when 0, else "+HH:MM"), with ".SSS"
// (milliseconds, cut off) when withFractionalSeconds is set.
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Date.h"

namespace platform {

class ISO8601DateFormatter {
public:
    struct Options {
        bool withFractionalSeconds = false;
    };

    Options formatOptions;
    int timeZoneOffsetSeconds = 0;

    std::optional<Date> date(std::string_view text) const;
    std::string string(Date date) const;
};

// Tries the fractional form first and the plain form second: servers write both forms for the
// same field, and a formatter reads only the one its options name.
std::optional<Date> dateFromInternetDateTime(std::string_view text);

}  // namespace platform
