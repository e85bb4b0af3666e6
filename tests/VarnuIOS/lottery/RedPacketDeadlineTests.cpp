// The red packet detail's deadline line: a bare time of day only on the device's today, with the
// day (and the year) otherwise, in the device's time zone.
#include <gtest/gtest.h>

#include "VarnuIOS/lottery/RedPacketViews.h"

namespace red_packet_deadline_tests {

using varnu::ChatRedPacketHost;

TEST(RedPacketDeadline, ATimeOfDayOnlyOnTheSameDayOfTheDeviceZone) {
    // 2026-12-31 15:30:00 UTC, the device's "now" of every case.
    const std::int64_t now = 1798731000000;
    const std::int64_t hour = 3600000;
    struct Case {
        std::int64_t expiresAtMs;
        const char* zone;
        const char* text;
    };
    for (const Case& c : {
             Case{now + 2 * hour, "UTC", "17:30:00"},
             Case{now - 15 * hour - 30 * 60000, "UTC", "00:00:00"},              // the first second of today
             Case{now + 8 * hour + 30 * 60000, "UTC", "2027年1月1日 00:00:00"},  // the next day, in the next year
             Case{now + 8 * hour + 29 * 60000 + 59000, "UTC", "23:59:59"},
             Case{now - 24 * hour, "UTC", "12月30日 15:30:00"},
             // In Shanghai it is 23:30: two hours on is another day there.
             Case{now + 2 * hour, "Asia/Shanghai", "2027年1月1日 01:30:00"},
             Case{now - 8 * hour, "Asia/Shanghai", "15:30:00"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ChatRedPacketHost::deadlineText(c.expiresAtMs, now, c.zone), c.text);
    }
}

}  // namespace red_packet_deadline_tests
