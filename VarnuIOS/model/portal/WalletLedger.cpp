// Readers of the wallet ledger replies.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <optional>

#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/ISO8601DateFormatter.h"
#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "VarnuIOS/model/portal/WalletLedgerReaders.h"

namespace varnu {
namespace {

using platform::JSON;

// The decimal text of a number (booleans read as 1 and 0, as the platform's numbers print).
std::optional<std::string> numberText(const JSON& value) {
    // nlohmann does not count a boolean as a number, so it is answered here; without this line
    // true would end as no text instead of "1".
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number()) return platform::readJSONTextOrNumber(value);
    return std::nullopt;
}

}  // namespace

// Blanks around a text survive, which matters for the row id and the page cursor read through
// here. JSON null, arrays and objects end as the empty text.
std::string ledgerText(const JSON* value) {
    if (!value) return "";
    if (value->is_string()) return value->get<std::string>();
    return numberText(*value).value_or("");
}

std::string ledgerTrimmedText(const JSON* value, std::string_view fallback) {
    if (value) {
        if (value->is_string()) return platform::trimmingWhitespaceAndNewlines(value->get_ref<const std::string&>());
        if (auto text = numberText(*value)) return *text;
    }
    return std::string(fallback);
}

std::int64_t ledgerInt64(const JSON* value) {
    if (!value) return 0;
    if (value->is_string()) {
        std::string text = value->get<std::string>();
        // The commas go because the strict parser reads plain digits: "12,500" becomes "12500".
        // They are dropped wherever they stand, so "1,2,3" reads as 123.
        std::erase(text, ',');
        return platform::parseStrictDecimalInt64(text).value_or(0);
    }
    if (jsonIsNumber(value)) return platform::readJSONInt64(*value).value_or(0);
    return 0;
}

bool ledgerBool(const JSON* value) { return jsonBool(value); }

namespace {

// "yyyy-MM-dd HH:mm:ss" of an instant in Shanghai time, worked out by hand for the years the zone
// has kept UTC+8 all year (from 1992 to the year 9999); none before or after, where the calendar
// formatter reads the zone's history. A ledger page of thousands of rows shows thousands of
// times, and the formatter costs far more than this arithmetic.
std::optional<std::string> shanghaiTimeSince1992(platform::Date instant) {
    const double seconds = std::floor(instant.timeIntervalSince1970());
    // Written as a negated range so that NaN also leaves here, before the cast below, which is
    // undefined for a value no 64-bit integer can hold.
    if (!(seconds >= 694224000.0 && seconds < 253402300800.0)) return std::nullopt;
    // The shift comes before the split, so date and time of day are both Shanghai's. The value is
    // positive here, so / and % need no care for negative remainders.
    const std::int64_t local = static_cast<std::int64_t>(seconds) + 8 * 3600;
    const std::int64_t days = local / 86400, second = local % 86400;
    // Days since 1970-01-01 to the Gregorian date (the era arithmetic of civil calendars).
    const std::int64_t z = days + 719468, era = z / 146097, dayOfEra = z - era * 146097;
    // Years are counted from 1 March, which puts the leap day last. For 694224000 the local day is
    // 8035 and second 28800; z is 727503, era 4, dayOfEra 143115, yearOfEra 391 and dayOfYear 306.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Month index 0 is March, so 10 and 11 are January and February and belong to the next
    // calendar year. The same instant gives index 10, day 1, month 1, year 391 + 1600 + 1:
    // "1992-01-01 08:00:00".
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(second / 3600),
                  static_cast<long long>(second / 60 % 60), static_cast<long long>(second % 60));
    return std::string(text);
}

}  // namespace

std::string ledgerTimeText(const JSON* value) {
    const std::string text = ledgerText(value);
    if (text.empty()) return "时间未知";
    std::optional<platform::Date> instant;
    // A JSON number and a text of digits take the same path, since ledgerText has made both text.
    // Zero and negative values go on to the ISO reader.
    if (auto milliseconds = platform::parseStrictDecimalInt64(text); milliseconds && *milliseconds > 0) {
        instant = platform::Date::fromMillisecondsSince1970(*milliseconds);
    } else {
        instant = platform::ISO8601DateFormatter{}.date(text);
    }
    if (!instant) return text;
    if (auto shown = shanghaiTimeSince1992(*instant)) return *shown;
    platform::DateFormatter formatter("yyyy-MM-dd HH:mm:ss", "Asia/Shanghai");
    // The fixed locale keeps the pattern's digits and calendar independent of the device's
    // language and region settings.
    formatter.setLocale("en_US_POSIX");
    const std::string shown = formatter.string(*instant);
    return shown.empty() ? text : shown;
}

// Every field is read on its own, so one bad value does not lose the row. An empty object gives
// the label "银元流水", amount 0 and the time "时间未知".
WalletLedgerRow WalletLedgerRow::fromJSON(const JSON& object) {
    WalletLedgerRow row;
    row.id = ledgerText(jsonValue(object, "id"));
    row.label = ledgerTrimmedText(jsonValue(object, "label"), "银元流水");
    row.amount = ledgerInt64(jsonValue(object, "amount"));
    // The choice goes by the key, not the value: a null "createdAtMs" shows "时间未知" even beside a
    // readable "createdAt".
    row.time = jsonHasKey(object, "createdAtMs") ? ledgerTimeText(jsonValue(object, "createdAtMs"))
                                                 : ledgerTimeText(jsonValue(object, "createdAt"));
    // "type" steps in when "source" is missing or is no text or number; a blank "source" stays
    // empty.
    row.source = ledgerTrimmedText(jsonValue(object, "source"), ledgerTrimmedText(jsonValue(object, "type"), ""));
    row.status = ledgerTrimmedText(jsonValue(object, "status"), "");
    return row;
}

WalletLedgerPage parseWalletLedgerPage(const JSON& reply) {
    const JSON& ledger = jsonObject(jsonValue(reply, "ledger"));
    WalletLedgerPage page;
    for (const JSON* row : jsonObjectList(jsonValue(ledger, "rows"))) page.rows.push_back(WalletLedgerRow::fromJSON(*row));
    for (const JSON* entry : jsonObjectList(jsonValue(ledger, "sources"))) {
        // Texts trimmed, numbers as their decimal text; anything else is no text.
        auto read = [&](std::string_view key) -> std::optional<std::string> {
            const JSON* value = jsonValue(*entry, key);
            if (!value || !(value->is_string() || jsonIsNumber(value))) return std::nullopt;
            return ledgerTrimmedText(value, "");
        };
        const std::string id = read("id").value_or("");
        // An empty id is the filter's value for all sources, so an entry without one could not be
        // told from no filter.
        if (id.empty()) continue;
        page.sources.push_back({id, read("label").value_or(id)});
    }
    page.total = ledgerInt64(jsonValue(ledger, "total"));
    // Without a true "hasMore" the cursor is not even read, so a leftover one cannot start another
    // page.
    if (ledgerBool(jsonValue(ledger, "hasMore"))) {
        std::string cursor = ledgerText(jsonValue(ledger, "nextCursor"));
        // A numeric cursor arrives as text, so 57 is kept as "57", while 0, "0" and the empty text
        // all end the paging.
        if (!cursor.empty() && cursor != "0") page.nextCursor = std::move(cursor);
    }
    return page;
}

}  // namespace varnu
