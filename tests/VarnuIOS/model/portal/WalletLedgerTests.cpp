#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DateFormatter.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "VarnuIOS/model/portal/WalletLedgerFilter.h"
#include "VarnuIOS/model/portal/WalletLedgerReaders.h"

namespace varnu {
namespace {

using platform::JSON;

// A first ledger page as the portal sends it.
constexpr const char* kLedgerReply = R"({
  "ok": true,
  "ledger": {
    "rows": [
      {"id": 9001, "label": " 每日签到 ", "amount": "1,500", "createdAtMs": 1765987200000, "source": "checkin",
       "status": "done"},
      {"id": "r2", "amount": -300, "createdAt": "2026-12-17T02:30:00Z", "type": " game "},
      {"id": "r3", "label": "  ", "amount": "x", "createdAtMs": null, "createdAt": "2026-12-17T02:30:00Z"}
    ],
    "sources": [{"id": "checkin", "label": "签到"}, {"id": " ", "label": "blank"}, {"id": 7, "label": ["x"]},
                {"id": "game", "label": 3}],
    "total": "1,234",
    "hasMore": 1,
    "nextCursor": "c-2"
  }
})";

TEST(WalletLedgerTests, ReadsAPage) {
    const WalletLedgerPage page = parseWalletLedgerPage(JSON::parse(kLedgerReply));
    ASSERT_EQ(page.rows.size(), 3u);
    EXPECT_EQ(page.rows[0], (WalletLedgerRow{"9001", "每日签到", 1500, "2025-12-18 00:00:00", "checkin", "done"}));
    EXPECT_EQ(page.rows[1], (WalletLedgerRow{"r2", "银元流水", -300, "2026-12-17 10:30:00", "game", ""}));
    // The present "createdAtMs" wins even when null; an all-blank label stays empty.
    EXPECT_EQ(page.rows[2], (WalletLedgerRow{"r3", "", 0, "时间未知", "", ""}));
    EXPECT_EQ(page.sources,
              (std::vector<WalletLedgerSource>{{"checkin", "签到"}, {"7", "7"}, {"game", "3"}}));
    EXPECT_EQ(page.total, 1234);
    EXPECT_EQ(page.nextCursor, std::optional<std::string>("c-2"));
}

TEST(WalletLedgerTests, EmptyOrWrongReplyGivesAnEmptyPage) {
    for (const char* reply : {"{}", R"({"ledger":"x"})", R"({"ledger":{"rows":[{"id":1},2]}})"}) {
        const auto page = parseWalletLedgerPage(JSON::parse(reply));
        EXPECT_EQ(page, WalletLedgerPage{}) << reply;
    }
}

TEST(WalletLedgerTests, NextCursorNeedsHasMore) {
    struct Case {
        const char* ledger;
        std::optional<std::string> cursor;
    } cases[] = {
        {R"({"hasMore":"yes","nextCursor":0})", std::nullopt},
        {R"({"hasMore":"yes","nextCursor":"0"})", std::nullopt},
        {R"({"hasMore":"yes","nextCursor":42})", "42"},
        {R"({"hasMore":false,"nextCursor":"c"})", std::nullopt},
        {R"({"hasMore":"on","nextCursor":"c"})", std::nullopt},
        {R"({"hasMore":true,"nextCursor":""})", std::nullopt},
        {R"({"hasMore":true})", std::nullopt},
        {R"({"hasMore":"TRUE","nextCursor":"next"})", "next"},
    };
    for (const auto& c : cases) {
        const std::string reply = std::string(R"({"ledger":)") + c.ledger + "}";
        EXPECT_EQ(parseWalletLedgerPage(JSON::parse(reply)).nextCursor, c.cursor) << c.ledger;
    }
}

TEST(WalletLedgerTests, TimeTextIsShanghaiTimeOrTheTextItself) {
    struct Case {
        const char* value;  // JSON text, or null for a missing key
        const char* shown;
    } cases[] = {
        {nullptr, "时间未知"},
        {"null", "时间未知"},
        {R"("")", "时间未知"},
        {"0", "0"},
        {"-5", "-5"},
        {"1765987200000", "2025-12-18 00:00:00"},
        {R"("1765987200000")", "2025-12-18 00:00:00"},
        {R"("2026-12-17T16:00:00Z")", "2026-12-18 00:00:00"},
        {R"("2026-12-17T16:00:00+08:00")", "2026-12-17 16:00:00"},
        {R"("2026-12-17T16:00:00.500Z")", "2026-12-17T16:00:00.500Z"},
        {R"("yesterday")", "yesterday"},
        {R"("9223372036854775807")", nullptr},  // far outside any calendar: shown somehow, never a crash
        {"[1]", "时间未知"},
    };
    for (const auto& c : cases) {
        std::optional<JSON> value;
        if (c.value) value = JSON::parse(c.value);
        const std::string shown = ledgerTimeText(value ? &*value : nullptr);
        if (c.shown) {
            EXPECT_EQ(shown, c.shown) << (c.value ? c.value : "missing");
        } else {
            EXPECT_FALSE(shown.empty());
        }
    }
}

// The times a page shows are worked out without the calendar formatter for the years Shanghai kept
// UTC+8 all year; they read as the formatter writes them, across leap days, year ends and the
// edges of that span, and the years before it (summer time until 1991) still go through the
// formatter.
TEST(WalletLedgerTests, TimeTextReadsAsTheCalendarFormatterWritesIt) {
    platform::DateFormatter formatter("yyyy-MM-dd HH:mm:ss", "Asia/Shanghai");
    formatter.setLocale("en_US_POSIX");
    std::vector<long long> milliseconds{
        694224000000LL,     // 1992-01-01 00:00 UTC, the first instant worked out by hand
        694223999999LL,     // the last before it
        688000000000LL,     // 1991-10-20, after that year's summer time
        674000000000LL,     // 1991-05-11, inside it: an hour ahead
        951782400000LL,     // 2000-02-29
        951868799999LL,     // its last millisecond
        4107542399999LL,    // 2100-02-28 23:59:59.999 UTC (2100 is no leap year)
        1767196799000LL,    // 2025-12-31 15:59:59 UTC: the last second of the year in Shanghai
        1767196800000LL,    // and the first of the next
        253402214399000LL,  // 9999-12-31 23:59:59 in Shanghai
        253402300799000LL,  // 9999-12-31 23:59:59 UTC, already year 10000 in Shanghai
    };
    // And a spread over the span, about every 37 days and 5 hours apart.
    for (long long at = 700000000000LL; at < 4200000000000LL; at += 3215987654LL) milliseconds.push_back(at);
    for (long long ms : milliseconds) {
        const JSON value = ms;
        EXPECT_EQ(ledgerTimeText(&value), formatter.string(platform::Date::fromMillisecondsSince1970(ms))) << ms;
    }
}

TEST(WalletLedgerTests, ValueReaders) {
    struct Case {
        const char* value;
        const char* text;
        const char* trimmed;  // fallback "FB"
        std::int64_t integer;
        bool flag;
    } cases[] = {
        {"12", "12", "12", 12, true},
        {"12.5", "12.5", "12.5", 12, true},
        {"true", "1", "1", 1, true},
        {R"(" -1,500 ")", " -1,500 ", "-1,500", 0, false},
        {R"("-1,500")", "-1,500", "-1,500", -1500, false},
        {R"("yes")", "yes", "yes", 0, true},
        {R"("  ")", "  ", "", 0, false},
        {"null", "", "FB", 0, false},
        {"{}", "", "FB", 0, false},
    };
    for (const auto& c : cases) {
        const JSON value = JSON::parse(c.value);
        EXPECT_EQ(ledgerText(&value), c.text) << c.value;
        EXPECT_EQ(ledgerTrimmedText(&value, "FB"), c.trimmed) << c.value;
        EXPECT_EQ(ledgerInt64(&value), c.integer) << c.value;
        EXPECT_EQ(ledgerBool(&value), c.flag) << c.value;
    }
    EXPECT_EQ(ledgerTrimmedText(nullptr, "FB"), "FB");
    EXPECT_EQ(ledgerInt64(nullptr), 0);
}

TEST(WalletLedgerTests, FilterDateRange) {
    struct Case {
        const char* start;
        const char* end;
        bool valid;
    } cases[] = {
        {"", "", true},
        {"", "2026-01-01", true},
        {"2026-12-01", "", true},
        {"2026-12-01", "2026-12-01", true},
        {"2026-12-01", "2026-12-31", true},
        {"2026-12-31", "2026-12-01", false},
        {"2026-12-9", "2026-12-10", false},  // plain text order, not date order
    };
    for (const auto& c : cases) {
        WalletLedgerFilter filter{"", "", c.start, c.end};
        EXPECT_EQ(filter.hasValidDateRange(), c.valid) << c.start << " .. " << c.end;
    }
}

}  // namespace
}  // namespace varnu
