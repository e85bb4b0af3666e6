/*
 * Checks points in time and their text forms against known Unix seconds. Date counts seconds from
 * the start of 2001 and converts to and from 1970 time, milliseconds and the system clock.
 * ISO8601DateFormatter and dateFromInternetDateTime handle internet date-times, while
 * DateFormatter works from a pattern and a named time zone. Both formatters are tried in both
 * directions, and text they cannot read must give an empty optional rather than a throw.
 */
#include "Platform/Foundation/Date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/ISO8601DateFormatter.h"

using platform::Date;
using platform::DateFormatter;
using platform::ISO8601DateFormatter;

namespace {

TEST(DateTests, ConvertsBetweenReferenceDateAndUnixTime) {
    // A default Date is the reference moment, 2001-01-01 00:00 UTC, which lies 978307200 seconds
    // after 1970.
    EXPECT_EQ(Date().timeIntervalSince1970(), 978307200.0);
    EXPECT_EQ(Date::fromTimeIntervalSince1970(0).timeIntervalSinceReferenceDate(), -978307200.0);
    // A quarter of a second is exact in binary, so the sums can be compared with EXPECT_EQ:
    // 700000000.25 + 978307200 = 1678307200.25.
    Date d(700000000.25);
    EXPECT_EQ(d.timeIntervalSince1970(), 1678307200.25);
    EXPECT_EQ(d.millisecondsSince1970(), 1678307200250);
    EXPECT_EQ(Date::fromMillisecondsSince1970(1678307200250), d);
    // -0.0015 s is -1.5 ms; rounding down would give -2.
    EXPECT_EQ(Date::fromTimeIntervalSince1970(-0.0015).millisecondsSince1970(), -1);  // cut toward zero
    EXPECT_LT(Date::distantPast(), Date::fromTimeIntervalSince1970(-1e10));
    EXPECT_GT(Date::distantFuture(), Date::fromTimeIntervalSince1970(1e10));
    EXPECT_EQ(d.addingTimeInterval(10).timeIntervalSince(d), 10.0);
    auto now = std::chrono::system_clock::now();
    // A double near 1.7e9 has steps of about 2.4e-7, so the clock's nanoseconds cannot survive and
    // a tolerance is needed.
    EXPECT_NEAR(Date::fromSystemClock(now).timeIntervalSince1970(),
                std::chrono::duration<double>(now.time_since_epoch()).count(), 1e-5);
}

TEST(DateTests, SystemClockTimesHoldFarDatesAtTheClocksLimits) {
    using TimePoint = std::chrono::system_clock::time_point;
    // A 64-bit count of nanoseconds ends at about 9,223,372,036.85 seconds; this is the last whole
    // second within it.
    const TimePoint latest(std::chrono::seconds(9'223'372'036));  // early in 2262
    const TimePoint earliest(std::chrono::seconds(-9'223'372'036));
    EXPECT_EQ(Date::fromTimeIntervalSince1970(1'445'412'480).systemClockTime(),
              TimePoint(std::chrono::seconds(1'445'412'480)));
    EXPECT_EQ(Date::distantFuture().systemClockTime(), latest);  // the year 4001
    // Casting such a value straight to an integer count would be undefined, so it has to be held
    // at the limit first.
    EXPECT_EQ(Date::fromTimeIntervalSince1970(1e300).systemClockTime(), latest);
    EXPECT_EQ(Date::fromTimeIntervalSince1970(-1e300).systemClockTime(), earliest);
    // NaN compares false with both limits and needs a case of its own; it becomes the epoch.
    EXPECT_EQ(Date::fromTimeIntervalSince1970(std::numeric_limits<double>::quiet_NaN()).systemClockTime(), TimePoint{});
}

TEST(ISO8601Tests, ReadsInternetDateTimes) {
    // An empty unix means the text must be refused. The offset is taken away to reach UTC: 08:00
    // at +08:00 and 19:00 at -0500 the evening before are both 1704067200.
    struct Case {
        const char* text;
        bool fractional;
        std::optional<double> unix;
    } cases[] = {
        {"2024-01-01T00:00:00Z", false, 1704067200.0},
        {"2024-01-01T08:00:00+08:00", false, 1704067200.0},
        {"2023-12-31T19:00:00-0500", false, 1704067200.0},
        {"2024-02-29T12:00:00Z", false, 1709208000.0},
        {"1969-12-31T23:59:59Z", false, -1.0},
        {"2001-01-01T00:00:00Z", false, 978307200.0},
        {"2024-01-01T00:00:00.5Z", true, 1704067200.5},
        {"2024-01-01T00:00:00.123Z", true, 1704067200.123},
        {"2023-05-01T12:34:56.1239999Z", true, 1682944496.123},  // seven digits, cut to milliseconds
        {"2024-01-01T08:00:00.250+08:00", true, 1704067200.25},
        // the fraction is required with the fractional option and refused without it
        {"2024-01-01T00:00:00Z", true, std::nullopt},
        {"2024-01-01T00:00:00.5Z", false, std::nullopt},
        {"2023-02-29T00:00:00Z", false, std::nullopt},
        {"2024-13-01T00:00:00Z", false, std::nullopt},
        {"2024-01-01T24:00:00Z", false, std::nullopt},
        {"2024-01-01T00:00:60Z", false, std::nullopt},
        {"2024-01-01 00:00:00Z", false, std::nullopt},
        {"2024-01-01T00:00:00", false, std::nullopt},
        {"2024-01-01T00:00:00Z ", false, std::nullopt},
        {"2024-01-01T00:00:00.Z", true, std::nullopt},
        {"2024-01-01", false, std::nullopt},
        {"", false, std::nullopt},
        {"yesterday", false, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh formatter for each case, so the fractional option does not carry over.
        ISO8601DateFormatter formatter;
        formatter.formatOptions.withFractionalSeconds = c.fractional;
        auto date = formatter.date(c.text);
        // Stops the test on a mismatch, so *c.unix below is read only when it holds a value.
        ASSERT_EQ(date.has_value(), c.unix.has_value()) << c.text;
        if (date) {
            // 1704067200.123 has no exact double. The tolerance is still far below a millisecond,
            // so .1239999 left uncut would fail against .123.
            EXPECT_NEAR(date->timeIntervalSince1970(), *c.unix, 1e-6) << c.text;
        }
    }
}

TEST(ISO8601Tests, ReadsBothFormsWhenAskedTo) {
    EXPECT_EQ(platform::dateFromInternetDateTime("2024-01-01T00:00:00Z")->millisecondsSince1970(), 1704067200000);
    // The leading zero counts: .042 is 42 ms, not 420.
    EXPECT_EQ(platform::dateFromInternetDateTime("2024-01-01T00:00:00.042Z")->millisecondsSince1970(), 1704067200042);
    EXPECT_FALSE(platform::dateFromInternetDateTime("0"));
}

TEST(ISO8601Tests, WritesWithAndWithoutFractionAndOffsets) {
    Date d = Date::fromTimeIntervalSince1970(1704067200.25);
    ISO8601DateFormatter plain;
    // Without the option the quarter second is dropped from the text.
    EXPECT_EQ(plain.string(d), "2024-01-01T00:00:00Z");
    ISO8601DateFormatter fractional;
    fractional.formatOptions.withFractionalSeconds = true;
    EXPECT_EQ(fractional.string(d), "2024-01-01T00:00:00.250Z");
    fractional.timeZoneOffsetSeconds = 8 * 3600;
    EXPECT_EQ(fractional.string(d), "2024-01-01T08:00:00.250+08:00");
    // 19800 seconds behind UTC, so midnight on 1 January is written as 18:30 on 31 December.
    plain.timeZoneOffsetSeconds = -(5 * 3600 + 30 * 60);
    EXPECT_EQ(plain.string(d), "2023-12-31T18:30:00-05:30");
    // The time before 1970 goes down to the second it falls in, 23:59:59. Cutting toward zero, as
    // the millisecond count does, would give 00:00:00 of the next day.
    EXPECT_EQ(ISO8601DateFormatter().string(Date::fromTimeIntervalSince1970(-0.5)), "1969-12-31T23:59:59Z");
    // what is written reads back
    EXPECT_EQ(fractional.date(fractional.string(d)), d);
}

TEST(DateFormatterTests, FormatsInANamedZoneAcrossADaylightSavingChange) {
    // The offset is printed too, as it tells the two sides of the clock change apart.
    DateFormatter formatter("yyyy-MM-dd HH:mm xxx", "America/New_York");
    // 2024-03-10 02:00 EST the clocks jump to 03:00 EDT
    EXPECT_EQ(formatter.string(Date::fromTimeIntervalSince1970(1710053940)), "2024-03-10 01:59 -05:00");
    // Sixty seconds after 01:59; the local times from 02:00 to 02:59 do not exist on that day.
    EXPECT_EQ(formatter.string(Date::fromTimeIntervalSince1970(1710054000)), "2024-03-10 03:00 -04:00");
    DateFormatter shanghai("yyyy-MM-dd HH:mm", "Asia/Shanghai");
    EXPECT_EQ(shanghai.string(Date::fromTimeIntervalSince1970(1704067200)), "2024-01-01 08:00");
    // Reading applies the same zone as writing, so 08:00 in Shanghai is midnight UTC.
    EXPECT_EQ(shanghai.date("2024-01-01 08:00"), Date::fromTimeIntervalSince1970(1704067200));
    // The text must fill the whole pattern, and nothing may follow it.
    EXPECT_FALSE(shanghai.date("2024-01-01"));
    EXPECT_FALSE(shanghai.date("2024-01-01 08:00 trailing"));
}

TEST(DateFormatterTests, RefusesUnknownZones) {
    DateFormatter formatter;
    // A refused name reports false and leaves the formatter in its earlier zone, here the default
    // UTC.
    EXPECT_FALSE(formatter.setTimeZone("Mars/Olympus"));
    EXPECT_EQ(formatter.timeZoneIdentifier(), "UTC");
    EXPECT_EQ(formatter.string(Date()), "2001-01-01T00:00:00");
    EXPECT_TRUE(DateFormatter::isKnownTimeZone("Europe/Berlin"));
    // The constructor does not throw for an unknown zone. The formatter it makes writes empty text
    // and reads nothing, rather than quietly using UTC.
    DateFormatter unknown("yyyy", "Nowhere/Zone");
    EXPECT_EQ(unknown.string(Date()), "");
    EXPECT_FALSE(unknown.date("2001"));
}

}  // namespace
