/*
 * Plays one portal member's wallet over HTTP by registering route handlers on a portal and keeping
 * the member's state in memory. A request passes the session gate, then reads or changes the
 * balance, the ledger rows and the day's sums under one mutex, and is answered with JSON. A change
 * of coins goes through movedLocked for the day's sums, and mostly through addRowLocked for the
 * ledger, before the profile is built from the result. The mutex is not recursive: methods ending
 * in Locked expect it held, while profileJSON takes it itself and must be called without it. A
 * transfer takes two steps, a preview that hands out a token and a confirmation that spends it.
 */
#include "tests/support/portal/FakeWallet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace varnu::testing {

using nlohmann::json;

namespace {
// The value of `key` in a query ("a=1&b=2"), percent-decoding left out (the tests send plain values).
std::string queryValue(const std::string& query, const std::string& key) {
    // Walks the pairs between the ampersands and returns at the first whose text starts with the
    // key and an equals sign, so with a repeated key the first value wins. A missing key and an
    // empty value both come back as an empty string, which callers take as "not asked for".
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(at, end - at);
        if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
        at = end + 1;
    }
    return {};
}
// The Beijing day ("yyyy-MM-dd", and " HH:mm:ss" after it with `clock`) of an instant in ms since
// 1970: the ledger's dates are Beijing's.
std::string beijingTime(std::int64_t ms, bool clock = false) {
    // Shifting by eight hours first lets plain UTC arithmetic give Beijing's calendar. For example
    // 1767225600000 (midnight UTC) becomes day 20454 with 28800 seconds left, printed as
    // 2026-01-01 08:00:00.
    const std::int64_t local = ms + 8 * 3600 * 1000;
    std::int64_t days = local / 86400000;
    // Integer division rounds towards zero, so an instant before 1970 needs one day less. A local
    // time of -1 ms gives day 0, corrected to -1, and the seconds become 86399: 23:59:59 on
    // 1969-12-31.
    if (local % 86400000 < 0) --days;
    const std::int64_t seconds = (local - days * 86400000) / 1000;
    // Days since 1970-01-01 to the Gregorian date (the era arithmetic of civil calendars).
    days += 719468;
    // An era is 400 Gregorian years, which is 146097 days. The subtraction for negative days makes
    // this division round down too, so dayOfEra stays within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months are counted from March as 0, which puts the leap day at the end of the counted year.
    // January and February are then 10 and 11 and belong to the next calendar year, hence the
    // added 1 below. Day 20454 gives yearOfEra 25, dayOfYear 306 and mp 10: 1 January of 25 + 2000
    // + 1.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day));
    if (!clock) return text;
    char time[32];
    std::snprintf(time, sizeof time, " %02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text + std::string(time);
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An integer figure of the day's object (0 when it holds none).
std::int64_t figure(const json& today, const char* key) {
    const auto found = today.find(key);
    return found != today.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

}  // namespace

// The handlers registered here capture this object and run later on the server's threads, so the
// object must stay in place while the portal serves. The member helper captures by reference,
// which holds because it is called only inside this constructor.
FakeWallet::FakeWallet(FakePortal& portal, std::int64_t accountID, std::int64_t uid, std::int64_t balance)
    : portal_(portal), accountID_(accountID), uid_(uid), balance_(balance) {
    // Each route but logout is the signed-in member's: while the session is forgotten it answers
    // as the portal answers a request without a session.
    const auto member = [&](const std::string& path, FakePortal::Handler handler) {
        SessionGate::on(portal, gate_, path, std::move(handler));
    };
    // Takes no lock of its own, because profileJSON does.
    auto profile = [this](const LoopbackRequest&) {
        json reply = profileJSON();
        reply["ok"] = true;
        reply["csrfToken"] = "tok";
        return FakePortal::json(200, reply.dump());
    };
    member("/api/portal/session", profile);
    member("/api/portal/wallet", profile);
    member("/api/portal/wallet/ledger", [this](const LoopbackRequest& r) { return ledger(r); });
    member("/api/portal/transfers/preview", [this](const LoopbackRequest& r) { return preview(r); });
    member("/api/portal/transfers", [this](const LoopbackRequest& r) { return confirm(r); });
    member("/api/portal/exchanges", [this](const LoopbackRequest& r) { return exchange(r); });
    member("/api/portal/auth/tv/inspect", [this](const LoopbackRequest& r) {
        std::lock_guard lock(mutex_);
        // Parsing with exceptions off turns a malformed body into a discarded value, which is
        // still recorded, so the list has one entry per request that arrives here.
        tvBodies_.push_back(json::parse(r.body, nullptr, false));
        return FakePortal::json(200, json{{"ok", true}, {"code", tvCode_}, {"expiresAtMs", tvExpiry_}}.dump());
    });
    // The answer does not depend on the body. A test that cares which code was confirmed has to
    // look at tvBodies.
    member("/api/portal/auth/tv/confirm", [this](const LoopbackRequest& r) {
        std::lock_guard lock(mutex_);
        tvBodies_.push_back(json::parse(r.body, nullptr, false));
        return FakePortal::json(200, json{{"ok", true}, {"status", "confirmed"}}.dump());
    });
    member("/api/portal/daily-checkin", [this](const LoopbackRequest&) {
        {
            // This block ends before profileJSON is called, since that call locks the same mutex
            // and would otherwise block on itself.
            std::lock_guard lock(mutex_);
            ++checkIns_;
            // A repeated check-in raises the counter but pays nothing and adds no row. Nothing
            // here clears the flag when the day changes, so the reward is paid once in this
            // object's life.
            if (!checkedIn_) {
                checkedIn_ = true;
                balance_ += checkInReward;
                movedLocked(checkInReward);
                addRowLocked("每日签到", checkInReward, "checkin");
            }
        }
        json reply = profileJSON();
        reply["ok"] = true;
        reply["message"] = "签到成功";
        return FakePortal::json(200, reply.dump());
    });
    // Registered on the portal directly, past the gate, so logging out still works once the
    // session has been forgotten.
    portal.on("/api/portal/auth/logout", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
}

FakeWallet::~FakeWallet() { portal_.endHandlers(); }

void FakeWallet::setSessionAlive(std::function<bool()> alive) { gate_->setAlive(std::move(alive)); }

// Adds a move to the day's sums, first clearing them when the Beijing day differs from the one
// they belong to. Both sums are kept positive: a move of -300 raises movedExpense_ by 300. Moves
// made while the following is off are not counted later.
void FakeWallet::movedLocked(std::int64_t amount) {
    if (!todayFollowsMoves_ || amount == 0) return;
    if (const std::string day = beijingTime(nowMs()); day != movesDay_) {
        movesDay_ = day;
        movedIncome_ = movedExpense_ = 0;
    }
    (amount > 0 ? movedIncome_ : movedExpense_) += amount > 0 ? amount : -amount;
}

// The new id is one above the highest present, so it stays unique whatever ids setLedger brought:
// rows 12 and 7 lead to 13, an empty ledger to 1. Inserting at the front keeps the newest-first
// order that the ledger pages, the profile's recent entries and bookGameDrop rely on.
void FakeWallet::addRowLocked(const std::string& label, std::int64_t amount, const std::string& source) {
    std::int64_t id = 1;
    for (const auto& row : rows_) id = std::max<std::int64_t>(id, row.value("id", std::int64_t(0)) + 1);
    const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    rows_.insert(rows_.begin(),
                 json{{"id", id}, {"label", label}, {"amount", amount}, {"createdAtMs", nowMs}, {"source", source}});
}

json FakeWallet::profileJSON() const {
    std::lock_guard lock(mutex_);
    return profileLocked();
}

json FakeWallet::profileLocked() const {
    json recent = json::array();
    // The three newest rows, or fewer when the ledger is shorter. A row without a creation time
    // shows a fixed one.
    for (std::size_t i = 0; i < rows_.size() && i < 3; ++i) {
        recent.push_back({{"label", rows_[i].value("label", "")},
                          {"amount", rows_[i].value("amount", std::int64_t{0})},
                          {"time", rows_[i].contains("createdAtMs")
                                       ? beijingTime(rows_[i].value("createdAtMs", std::int64_t(0)), true)
                                       : std::string("2026-09-07 12:00:00")}});
    }
    // The card counts come in two JSON forms, a number and a string, so whoever reads this profile
    // must accept both.
    json profile{{"account",
                  {{"id", accountID_}, {"varnuUid", uid_}, {"displayName", displayName}, {"telegramLinked", true}}},
                 {"wallet", {{"balance", balance_}, {"recent", recent}}},
                 {"inventory", {{"inviteCards", 3}, {"renameCards", "2"}}},
                 {"dailyCheckin", {{"checkedIn", checkedIn_}}}};
    if (!nickname.empty()) profile["account"]["varnuNickname"] = nickname;
    if (magic) profile["wallet"]["magic"] = *magic;
    if (!today_.is_null()) {
        // Works on a copy so that today_ keeps the figures as they were set; adding into the
        // member itself would count the moves again with every profile. With income 500 and
        // expense 200 set, and moves of +100 and -300, the reply says 600, 500 and a net of 100,
        // replacing whatever net was set.
        json today = today_;
        // The sums of a day gone by no longer count.
        if (todayFollowsMoves_ && today.is_object() && movesDay_ == beijingTime(nowMs())) {
            const std::int64_t income = figure(today, "income") + movedIncome_;
            const std::int64_t expense = figure(today, "expense") + movedExpense_;
            today["income"] = income;
            today["expense"] = expense;
            today["net"] = income - expense;
        }
        profile["todayInfo"] = today;
    }
    return {{"profile", profile}};
}

// Replaces the base figures without clearing the sums of moves already made today.
void FakeWallet::setToday(json today) {
    std::lock_guard lock(mutex_);
    today_ = std::move(today);
}

void FakeWallet::setTodayFollowsMoves(bool follows) {
    std::lock_guard lock(mutex_);
    todayFollowsMoves_ = follows;
}

int FakeWallet::checkIns() const {
    std::lock_guard lock(mutex_);
    return checkIns_;
}

// Leaves the balance alone, and does not sort: the caller's order is the order the pages are
// served in.
void FakeWallet::setLedger(std::vector<json> rows, std::vector<json> sources) {
    std::lock_guard lock(mutex_);
    rows_ = std::move(rows);
    sources_ = std::move(sources);
}

// Answers two kinds of request. With gameDrops=1 just the drop rows count, picked by id, and the
// other filters and the cursor are ignored; otherwise the rows are filtered first and then cut
// into pages.
LoopbackResponse FakeWallet::ledger(const LoopbackRequest& request) {
    std::lock_guard lock(mutex_);
    if (queryValue(request.query, "gameDrops") == "1") {
        const std::string after = queryValue(request.query, "afterId");
        // Without a mark the limit is -1, so drops with an id of 0 or more pass.
        const std::int64_t afterID = after.empty() ? std::int64_t{-1} : std::strtoll(after.c_str(), nullptr, 10);
        // The rows are newest first: a page after a mark runs from the oldest drop after it, the
        // first page (no mark) holds the newest drops.
        std::vector<json> found;
        for (const auto& row : rows_)
            if (row.value("gameDrop", false) && row.value("id", std::int64_t{0}) > afterID) found.push_back(row);
        // With drops 1 to 120 stored newest first, no mark keeps the front fifty, 120 down to 71.
        // A mark of 10 finds 120 down to 11 and keeps the back fifty, 60 down to 11, so a client
        // that goes on from 60 misses none.
        if (found.size() > 50) {
            if (after.empty()) found.resize(50);
            else found.erase(found.begin(), found.end() - 50);
        }
        json drops = json::array();
        // Reversed, because the reply runs from oldest to newest while the rows are stored the
        // other way.
        for (auto row = found.rbegin(); row != found.rend(); ++row) drops.push_back(*row);
        return FakePortal::json(200, json{{"ok", true}, {"ledger", {{"rows", drops}}}}.dump());
    }
    const std::string direction = queryValue(request.query, "direction");
    const std::string source = queryValue(request.query, "source");
    const std::string startDate = queryValue(request.query, "startDate");
    const std::string endDate = queryValue(request.query, "endDate");
    std::vector<json> matching;
    for (const auto& row : rows_) {
        const std::int64_t amount = row.value("amount", std::int64_t{0});
        // A row with amount 0 counts as income: it passes this test and fails the next.
        if (direction == "income" && amount < 0) continue;
        if (direction == "expense" && amount >= 0) continue;
        if (!source.empty() && row.value("source", "") != source) continue;
        if (!startDate.empty() || !endDate.empty()) {
            // Dates written as yyyy-MM-dd sort as text in calendar order, so comparing strings is
            // enough. Both end days are included, and an absent one leaves that side open.
            const std::string day = beijingTime(row.value("createdAtMs", std::int64_t(0)));
            if ((!startDate.empty() && day < startDate) || (!endDate.empty() && day > endDate)) continue;
        }
        matching.push_back(row);
    }
    const std::string cursor = queryValue(request.query, "cursor");
    // A cursor is the letter c and the offset into the filtered rows; an empty one starts at the
    // top.
    std::size_t offset = cursor.size() > 1 && cursor[0] == 'c' ? std::stoul(cursor.substr(1)) : 0;
    json page = json::array();
    for (std::size_t i = offset; i < matching.size() && i < offset + static_cast<std::size_t>(pageSize); ++i) page.push_back(matching[i]);
    const std::size_t next = offset + static_cast<std::size_t>(pageSize);
    // The total counts the rows left after filtering, not the page, and is sent as a string. With
    // 65 matches and pages of 30 the cursors are c30 and c60; the third page holds 5 rows and
    // carries no cursor, as 90 is past the end.
    json ledger = {{"rows", page}, {"sources", sources_}, {"total", std::to_string(matching.size())}, {"hasMore", next < matching.size()}};
    if (next < matching.size()) ledger["nextCursor"] = "c" + std::to_string(next);
    return FakePortal::json(200, json{{"ok", true}, {"ledger", ledger}}.dump());
}

LoopbackResponse FakeWallet::preview(const LoopbackRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    const std::int64_t amount = body.value("amount", std::int64_t{0});
    // The recipient is the member of the UID asked for; 654321 when the UID is no positive number.
    std::int64_t recipient = 654321;
    if (const auto asked = body.is_object() ? body.find("varnuUid") : body.end(); asked != body.end()) {
        // The UID may arrive as a string or as an integer. Text that is no number, or another
        // type, becomes 0 and leaves the default recipient in place.
        const std::int64_t uid = asked->is_string() ? std::strtoll(asked->get<std::string>().c_str(), nullptr, 10)
                                 : asked->is_number_integer() ? asked->get<std::int64_t>()
                                                              : 0;
        if (uid >= 1) recipient = uid;
    }
    // The refusals have an order: oneself, then an unknown member, then too few coins. The first
    // that applies decides the error code.
    if (recipient == uid_) return FakePortal::failure(400, "不能转赠给自己", "self_transfer");
    std::string name = "小红";
    if (!members.empty()) {
        const auto member = members.find(recipient);
        if (member == members.end()) return FakePortal::failure(404, "收款用户不存在", "recipient_not_found");
        name = member->second;
    }
    if (amount > balance_) return FakePortal::failure(400, "银元余额不足", "insufficient_balance");
    // Reached only once nothing was refused, so a refused preview uses up no token number.
    const std::string token = "token-" + std::to_string(++previews_);
    // The token fixes the amount and the recipient's name, and confirm takes both from here
    // instead of from its own request. No coins are set aside; the balance is tested again at
    // confirmation.
    tokens_[token] = {amount, name};
    json preview = {{"recipient", {{"displayName", name}, {"varnuUid", recipient}}},
                    {"amount", amount},
                    {"balanceAfter", balance_ - amount},
                    {"confirmationToken", token}};
    return FakePortal::json(200, json{{"ok", true}, {"preview", preview}}.dump());
}

LoopbackResponse FakeWallet::confirm(const LoopbackRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    const std::string key = body.value("requestKey", "");
    const std::string token = body.value("confirmationToken", "");
    // Recorded before any test, so refused, repeated and unanswered confirmations show up as well.
    confirmKeys_.push_back(key);
    // A known key skips the token and balance tests and gets its stored reply. That is what lets a
    // retry succeed although the first confirmation has already used up the token. Exchanges store
    // their replies in the same map, so a key has to be new across both routes.
    auto done = repliesByKey_.find(key);
    if (done == repliesByKey_.end()) {
        auto found = tokens_.find(token);
        if (found == tokens_.end()) return FakePortal::failure(410, "转赠确认已失效，请重新查询");
        // This copies the pair. A reference would dangle once the token is erased below, while the
        // name and amount are still needed for the row and the reply.
        const auto [amount, name] = found->second;
        // The coins may have gone elsewhere since the preview (a game, another device).
        if (amount > balance_) return FakePortal::failure(400, "银元余额不足", "insufficient_balance");
        balance_ -= amount;
        movedLocked(-amount);
        ++transfers_;
        tokens_.erase(found);
        // The transfer is the ledger's newest row, so the reply's recent entries carry it.
        addRowLocked("转赠给 " + name, -amount, "transfer");
        // The portal answers a mutation with the whole profile, as the wallet does.
        json reply = profileLocked();
        reply["ok"] = true;
        reply["result"] = {{"recipient", {{"displayName", name}}}, {"amount", amount}};
        // Just successful transfers are stored. A refused one leaves its key free, so the same key
        // can go through later.
        done = repliesByKey_.emplace(key, reply.dump()).first;
    }
    // The coins have moved and the reply is stored by now, so hanging up loses the answer but not
    // the transfer. With a balance of 1200, a transfer of 300 and one reply to lose, the first try
    // leaves 900 and hangs up; the repeat gets the stored reply and the balance stays 900. Repeats
    // use up the counter too.
    if (loseReplies_ > 0) {
        --loseReplies_;
        return FakePortal::hangUp();
    }
    return FakePortal::json(200, done->second);
}

LoopbackResponse FakeWallet::exchange(const LoopbackRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    const std::string key = body.is_object() ? body.value("requestKey", "") : std::string();
    {
        std::lock_guard lock(mutex_);
        // Kept before the key and amount are looked at, so repeats and refusals are in the list.
        exchangeBodies_.push_back(body);
        if (auto done = repliesByKey_.find(key); done != repliesByKey_.end())
            return FakePortal::json(200, done->second);
        // A missing amount becomes null here, and the next test refuses it together with
        // fractions, strings, zero and negative numbers.
        const json amount = body.is_object() ? body.value("amount", json()) : json();
        if (!amount.is_number_integer() || amount.get<std::int64_t>() <= 0)
            return FakePortal::failure(400, "兑换数量无效");
        // One magic point for one coin, either way; neither side goes below nothing.
        const std::int64_t coins = amount.get<std::int64_t>();
        // Any direction other than yin, a missing one included, is treated as silver to magic.
        const bool toSilver = body.value("direction", "") == "yin";
        if (toSilver && magic && *magic < coins) return FakePortal::failure(400, "魔力不足");
        if (!toSilver && balance_ < coins) return FakePortal::failure(400, "银元不足");
        // With 1200 coins and 5000 magic, yin for 200 gives 1400 and 4800. When no magic is set,
        // that side is neither tested nor moved and the coins change alone.
        balance_ += toSilver ? coins : -coins;
        movedLocked(toSilver ? coins : -coins);
        if (magic) *magic += toSilver ? -coins : coins;
        // The exchange is the ledger's newest row, as every move of the coins is.
        addRowLocked(toSilver ? "魔力兑换银元" : "银元兑换魔力", toSilver ? coins : -coins, "exchange");
    }
    json reply = profileJSON();  // takes the lock itself
    reply["ok"] = true;
    reply["result"] = {{"text", "兑换成功"}};
    std::lock_guard lock(mutex_);
    repliesByKey_.emplace(key, reply.dump());
    return FakePortal::json(200, reply.dump());
}

std::vector<json> FakeWallet::exchangeBodies() const {
    std::lock_guard lock(mutex_);
    return exchangeBodies_;
}

void FakeWallet::loseNextConfirmReplies(int count) {
    std::lock_guard lock(mutex_);
    loseReplies_ = count;
}

std::vector<std::string> FakeWallet::confirmKeys() const {
    std::lock_guard lock(mutex_);
    return confirmKeys_;
}

std::int64_t FakeWallet::balance() const {
    std::lock_guard lock(mutex_);
    return balance_;
}

void FakeWallet::rename(std::string name) {
    std::lock_guard lock(mutex_);
    nickname = std::move(name);
}

// The difference has to be taken before the balance is overwritten. Going from 1200 to 900 counts
// as 300 spent today, but adds no ledger row.
void FakeWallet::setBalance(std::int64_t balance) {
    std::lock_guard lock(mutex_);
    movedLocked(balance - balance_);
    balance_ = balance;
}

// The test comes before any change, so a refusal leaves balance, sums and ledger as they were.
// Reaching exactly 0 is allowed: from 1200, -1200 passes and -1201 does not.
bool FakeWallet::move(std::int64_t amount, const std::string& label, const std::string& source) {
    std::lock_guard lock(mutex_);
    if (balance_ + amount < 0) return false;
    balance_ += amount;
    movedLocked(amount);
    addRowLocked(label, amount, source);
    return true;
}

void FakeWallet::bookGameDrop(std::int64_t amount, const std::string& message) {
    std::lock_guard lock(mutex_);
    balance_ += amount;
    movedLocked(amount);
    addRowLocked("游戏掉落", amount, "game");
    // The front row is the one just added, as the lock is held throughout. The gameDrop mark set
    // next is what the ledger selects drops by, not the source or label.
    rows_.front()["message"] = message;
    rows_.front()["gameDrop"] = true;
}

// Counts transfers carried out, including those whose reply was dropped; a repeated key adds
// nothing.
std::int64_t FakeWallet::transfersDone() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

void FakeWallet::setTVCode(std::string code, std::int64_t expiresAtMs) {
    std::lock_guard lock(mutex_);
    tvCode_ = std::move(code);
    tvExpiry_ = expiresAtMs;
}

// Inspect and confirm bodies share this one list, in the order they were handled.
std::vector<json> FakeWallet::tvBodies() const {
    std::lock_guard lock(mutex_);
    return tvBodies_;
}

}  // namespace varnu::testing
