// Readers of the account and wallet records of profile replies.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "VarnuIOS/settings/ProfileDisplayNameResolver.h"

namespace varnu {

using platform::JSON;

// No row is rejected here: an object with none of these keys still yields an entry with empty
// texts, so the length of a list depends only on which rows the caller passes in.
PortalLedgerItem PortalLedgerItem::fromJSON(const JSON& object) {
    PortalLedgerItem item;
    item.label = jsonString(jsonValue(object, "label"), "");
    item.amount = jsonInt64(jsonValue(object, "amount"));
    item.time = jsonString(jsonValue(object, "time"), "");
    return item;
}

PortalExchangeItem PortalExchangeItem::fromJSON(const JSON& object) {
    PortalExchangeItem item;
    item.direction = jsonString(jsonValue(object, "direction"), "");
    item.amount = jsonInt64(jsonValue(object, "amount"));
    item.status = jsonString(jsonValue(object, "status"), "");
    item.time = jsonString(jsonValue(object, "time"), "");
    return item;
}

PortalWallet PortalWallet::fromJSON(const JSON& object) {
    PortalWallet wallet;
    wallet.balance = jsonInt64(jsonValue(object, "balance"));
    // Null is tested apart from missing so that both leave the field at its default. Reading a
    // null through jsonInt64 would store a number and make an absent balance look like a reported
    // one.
    if (const JSON* magic = jsonValue(object, "magic"); magic && !magic->is_null()) wallet.magic = jsonInt64(magic);
    for (const JSON* row : jsonObjectList(jsonValue(object, "recent"))) wallet.recent.push_back(PortalLedgerItem::fromJSON(*row));
    for (const JSON* row : jsonObjectList(jsonValue(object, "exchanges")))
        wallet.exchanges.push_back(PortalExchangeItem::fromJSON(*row));
    return wallet;
}

PortalDailyCheckIn PortalDailyCheckIn::fromJSON(const JSON& object) {
    PortalDailyCheckIn checkIn;
    checkIn.date = jsonString(jsonValue(object, "date"), "");
    checkIn.checkedIn = jsonBool(jsonValue(object, "checkedIn"));
    checkIn.amount = jsonInt64(jsonValue(object, "amount"));
    checkIn.source = jsonString(jsonValue(object, "source"), "");
    checkIn.estimatedAmount = jsonInt64(jsonValue(object, "estimatedAmount"));
    return checkIn;
}

// Keeps "unknown" apart from "none owned": 0 comes back as 0, while a missing, negative,
// fractional, oversized or non-numeric value comes back empty. That is why it doesn't use
// jsonInt64, which always produces a number.
std::optional<std::int64_t> inventoryCount(std::string_view key, const JSON& object) {
    const JSON* value = jsonValue(object, key);
    if (!value) return std::nullopt;
    switch (value->type()) {
        // The JSON library parses negative integers as this type and the others as unsigned, but a
        // value built in code from a signed integer can be positive here, so both cases are
        // needed.
        case JSON::value_t::number_integer: {
            auto n = value->get<std::int64_t>();
            return n >= 0 ? std::optional<std::int64_t>(n) : std::nullopt;
        }
        case JSON::value_t::number_unsigned: {
            auto n = value->get<std::uint64_t>();
            // The comparison is made while the number is still unsigned. After the cast,
            // 9223372036854775808 would appear as a negative count.
            if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(n);
        }
        case JSON::value_t::number_float: {
            double d = value->get<double>();
            // 2^63 itself does not fit; every whole value below it does.
            if (!std::isfinite(d) || d < 0 || d >= 9223372036854775808.0 || std::trunc(d) != d) return std::nullopt;
            // The range and wholeness checks have to come before this cast, because converting a
            // double that doesn't fit is undefined behaviour. 3.0 gives 3, while 3.5 has already
            // been turned away.
            return static_cast<std::int64_t>(d);
        }
        case JSON::value_t::string: {
            auto n = platform::parseStrictDecimalInt64(value->get_ref<const std::string&>());
            return n && *n >= 0 ? n : std::nullopt;
        }
        default: return std::nullopt;  // booleans, null, arrays, objects
    }
}

// An empty result means that the value was no object. An object with unusable counts still gives
// an inventory, with those counts left empty, so callers have two levels to check.
std::optional<PortalInventory> PortalInventory::fromJSON(const JSON* value) {
    if (!jsonObjectOrNull(value)) return std::nullopt;
    PortalInventory inventory;
    inventory.inviteCards = inventoryCount("inviteCards", *value);
    inventory.renameCards = inventoryCount("renameCards", *value);
    return inventory;
}

// Lenient reader for the figures of the today block, which may arrive as numbers, booleans or
// display texts with grouping commas. Anything else, or a text that isn't a whole number once
// cleaned, gives the fallback, so each caller picks a fallback that suits its field.
std::int64_t todayInt64(const JSON* value, std::int64_t fallback) {
    if (!value) return fallback;
    if (value->is_number() || value->is_boolean()) return platform::readJSONInt64(*value).value_or(fallback);
    if (!value->is_string()) return fallback;
    std::string text = value->get<std::string>();
    std::string cleaned;
    cleaned.reserve(text.size());
    static constexpr std::string_view fullWidthComma = "，";
    // Walks bytes, not characters. The full-width comma takes several bytes in UTF-8, so it is
    // matched and skipped as a unit; the bytes of other characters are copied one by one and stay
    // in order.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ',') {
            ++i;
        } else if (std::string_view(text).substr(i, fullWidthComma.size()) == fullWidthComma) {
            i += fullWidthComma.size();
        } else {
            cleaned.push_back(text[i++]);
        }
    }
    // Trimming follows the comma removal, so blanks that stood next to a comma at either end go
    // too. Comma positions aren't checked: "1,234" and "12,34" both read as 1234.
    return platform::parseStrictDecimalInt64(platform::trimmingWhitespaceAndNewlines(cleaned)).value_or(fallback);
}

// Pulls one count out of a display sentence: in "聊天 3 次，游戏：5 次" the label "聊天" gives 3 and "游戏"
// gives 5. The label is put into the pattern as it stands, so it must not contain characters with
// a meaning in regular expressions. A pattern that fails to compile counts as no match.
std::optional<std::int64_t> dropCount(std::string_view text, std::string_view label) {
    try {
        platform::Regex pattern(std::string(label) + "\\s*[:：]?\\s*([0-9]+)(?![0-9])");
        auto match = pattern.firstMatch(text);
        if (!match) return std::nullopt;
        auto digits = match->group(1);
        if (!digits) return std::nullopt;
        return platform::parseStrictDecimalInt64(*digits);
    } catch (const platform::RegexError&) {
        return std::nullopt;
    }
}

PortalTodayInfo PortalTodayInfo::fromJSON(const JSON* today) {
    PortalTodayInfo info;
    if (!jsonObjectOrNull(today)) return info;
    static constexpr std::string_view keys[] = {"income",          "expense",         "net",
                                                "remainingDrops",  "freeSpins",       "freeSpinLimit",
                                                "randomDropTotal", "randomDropThreshold", "medalDurations",
                                                "randomDropQuota"};
    // Decides between "no data" and "data that happens to be zero". A net of 0 counts as a value
    // and makes the block available; an object whose listed keys are all missing or null returns
    // the untouched defaults.
    bool anyValue = false;
    for (auto key : keys) {
        const JSON* value = jsonValue(*today, key);
        if (value && !value->is_null()) anyValue = true;
    }
    if (!anyValue) return info;

    const JSON& t = *today;
    info.available = true;
    const JSON* quota = jsonObjectOrNull(jsonValue(t, "randomDropQuota"));
    const std::int64_t limit = quota ? todayInt64(jsonValue(*quota, "limit"), 0) : 0;
    // The -1 fallback makes a quota without a readable remainder fail the check below. With 0 it
    // would pass as a pool that is used up.
    const std::int64_t remaining = quota ? todayInt64(jsonValue(*quota, "remaining"), -1) : -1;
    const std::int64_t resetsAt = quota ? todayInt64(jsonValue(*quota, "resetsAtMs"), 0) : 0;
    // With a limit of 20, a remainder of 5 is accepted, while 25 or -1 is not. An unusable quota
    // isn't an error: the code then falls back to the "remainingDrops" text for both the caption
    // and the counts.
    const bool validQuota = limit >= 1 && remaining >= 0 && remaining <= limit;

    info.income = todayInt64(jsonValue(t, "income"), 0);
    info.expense = todayInt64(jsonValue(t, "expense"), 0);
    info.net = todayInt64(jsonValue(t, "net"), 0);
    if (validQuota) {
        info.remainingDrops = "聊天与游戏共享 " + std::to_string(remaining) + "/" + std::to_string(limit) + " 次";
    } else {
        info.remainingDrops = jsonString(jsonValue(t, "remainingDrops"), "暂无数据");
    }
    info.freeSpins = std::max<std::int64_t>(0, todayInt64(jsonValue(t, "freeSpins"), 0));
    // The 10 stands in only when the limit is missing or unreadable; a limit sent as -3 is clamped
    // to 0 instead.
    info.freeSpinLimit = std::max<std::int64_t>(0, todayInt64(jsonValue(t, "freeSpinLimit"), 10));
    info.randomDropTotal = std::max<std::int64_t>(0, todayInt64(jsonValue(t, "randomDropTotal"), 0));
    const std::int64_t threshold = todayInt64(jsonValue(t, "randomDropThreshold"), 2000);
    // Keeps the threshold at 1 or more: 0, 1 and -50 all become 1, 2 stays 2, and a missing value
    // has already become 2000.
    info.randomDropThreshold = threshold < 2 ? 1 : threshold;
    info.medalDurations = jsonString(jsonValue(t, "medalDurations"), "无");

    // Chat and games draw on one pool here, so the same remainder goes into all three fields and
    // must not be added up. The reset time is set only from a positive timestamp, which keeps a
    // missing one from showing as 1970.
    if (validQuota) {
        info.chatDropsRemaining = remaining;
        info.gameDropsRemaining = remaining;
        info.sharedDropsRemaining = remaining;
        if (resetsAt >= 1) info.sharedDropResetAt = platform::Date::fromMillisecondsSince1970(resetsAt);
    } else if (const JSON* drops = jsonValue(t, "remainingDrops"); drops && drops->is_string()) {
        const auto& text = drops->get_ref<const std::string&>();
        info.chatDropsRemaining = dropCount(text, "聊天");
        info.gameDropsRemaining = dropCount(text, "游戏");
    }
    return info;
}

std::string PortalProfile::resolveDisplayName(const JSON& account, std::string_view portalAddress,
                                              platform::UserDefaults& defaults) {
    return resolveProfileDisplayName(account, portalAddress, defaults);
}

// Accepts a profile wrapped in "profile" as well as a reply that is itself the profile. Sections
// that are missing or no objects are replaced by an empty object, so the section readers run
// unconditionally and give their defaults. Today's block and the inventory are passed as pointers
// instead, because their readers treat absence as a state of its own.
PortalProfile parseProfile(const JSON& reply, std::string_view portalAddress, platform::UserDefaults& defaults) {
    const JSON* profileObject = jsonObjectOrNull(jsonValue(reply, "profile"));
    const JSON& p = profileObject ? *profileObject : reply;
    const JSON& account = jsonObject(jsonValue(p, "account"));
    const JSON& wallet = jsonObject(jsonValue(p, "wallet"));
    const JSON& checkIn = jsonObject(jsonValue(p, "dailyCheckin"));
    const JSON* today = jsonObjectOrNull(jsonValue(p, "todayInfo"));
    // The block may sit beside "profile" instead of inside it; the inner one wins when both are
    // objects.
    if (!today) today = jsonObjectOrNull(jsonValue(reply, "todayInfo"));

    PortalProfile profile;
    profile.account.id = jsonInt64(jsonValue(account, "id"));
    profile.account.displayName = PortalProfile::resolveDisplayName(account, portalAddress, defaults);
    profile.account.varnuUID = jsonInt64(jsonValue(account, "varnuUid"));
    profile.account.telegramLinked = jsonBool(jsonValue(account, "telegramLinked"));
    profile.account.identityType = jsonString(jsonValue(account, "identityType"), "");
    profile.wallet = PortalWallet::fromJSON(wallet);
    profile.dailyCheckIn = PortalDailyCheckIn::fromJSON(checkIn);
    profile.todayInfo = PortalTodayInfo::fromJSON(today);
    profile.inventory = PortalInventory::fromJSON(jsonValue(p, "inventory"));
    return profile;
}

PortalProfile parseProfile(const JSON& reply, std::string_view portalAddress) {
    return parseProfile(reply, portalAddress, platform::UserDefaults::standard());
}

// What the caller submitted fills the gaps in the reply: without a numeric "varnuUid" the
// recipient is read from the typed text, so "42" gives 42, and 0 is used if that can't be parsed
// either. A missing amount becomes the requested one.
PortalTransferPreview parseTransferPreview(const JSON& reply, std::string_view uidText, std::int64_t amount) {
    const JSON& preview = jsonObject(jsonValue(reply, "preview"));
    const JSON& recipient = jsonObject(jsonValue(preview, "recipient"));
    PortalTransferPreview out;
    out.recipientName = jsonString(jsonValue(recipient, "displayName"), "未知用户");
    out.recipientUID = jsonNumberInt64(jsonValue(recipient, "varnuUid"))
                           .value_or(platform::parseStrictDecimalInt64(uidText).value_or(0));
    out.amount = jsonNumberInt64(jsonValue(preview, "amount")).value_or(amount);
    out.balanceAfter = jsonNumberInt64(jsonValue(preview, "balanceAfter")).value_or(0);
    out.confirmationToken = jsonString(jsonValue(preview, "confirmationToken"), "");
    return out;
}

TelegramChallenge parseTelegramChallenge(const JSON& reply) {
    TelegramChallenge out;
    out.challenge = jsonString(jsonValue(reply, "challenge"), "");
    const std::string link = jsonString(jsonValue(reply, "deepLink"), "");
    // An empty link never reaches the URL parser and leaves the field at its default.
    if (!link.empty()) out.deepLink = platform::URL::parse(link);
    out.expiresIn = jsonInt64(jsonValue(reply, "expiresIn"), 300);
    return out;
}

TelegramStatus parseTelegramStatus(const JSON& reply, std::string_view portalAddress, platform::UserDefaults& defaults) {
    TelegramStatus out;
    // A reply without a status reads as still pending, so a poll can go on.
    out.status = jsonString(jsonValue(reply, "status"), "pending");
    // The profile is read from this same reply and only for this exact word; for other statuses
    // the field keeps its default, so check the status before using it.
    if (out.status == "confirmed") out.profile = parseProfile(reply, portalAddress, defaults);
    out.error = jsonString(jsonValue(reply, "error"), "");
    return out;
}

TelegramStatus parseTelegramStatus(const JSON& reply, std::string_view portalAddress) {
    return parseTelegramStatus(reply, portalAddress, platform::UserDefaults::standard());
}

}  // namespace varnu
