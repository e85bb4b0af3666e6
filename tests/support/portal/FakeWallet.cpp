#include "tests/support/portal/FakeWallet.h"

namespace varnu::testing {

using nlohmann::json;

namespace {
// The value of `key` in a query ("a=1&b=2"), percent-decoding left out (the tests send plain values).
std::string queryValue(const std::string& query, const std::string& key) {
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
}  // namespace

FakeWallet::FakeWallet(FakePortal& portal, std::int64_t accountID, std::int64_t uid, std::int64_t balance)
    : portal_(portal), accountID_(accountID), uid_(uid), balance_(balance) {
    auto profile = [this](const LoopbackRequest&) {
        json reply = profileJSON();
        reply["ok"] = true;
        reply["csrfToken"] = "tok";
        return FakePortal::json(200, reply.dump());
    };
    portal.on("/api/portal/session", profile);
    portal.on("/api/portal/wallet", profile);
    portal.on("/api/portal/wallet/ledger", [this](const LoopbackRequest& r) { return ledger(r); });
    portal.on("/api/portal/transfers/preview", [this](const LoopbackRequest& r) { return preview(r); });
    portal.on("/api/portal/transfers", [this](const LoopbackRequest& r) { return confirm(r); });
    portal.on("/api/portal/exchanges", [this](const LoopbackRequest& r) { return exchange(r); });
    portal.on("/api/portal/auth/tv/inspect", [this](const LoopbackRequest& r) {
        std::lock_guard lock(mutex_);
        tvBodies_.push_back(json::parse(r.body, nullptr, false));
        return FakePortal::json(200, json{{"ok", true}, {"code", tvCode_}, {"expiresAtMs", tvExpiry_}}.dump());
    });
    portal.on("/api/portal/auth/tv/confirm", [this](const LoopbackRequest& r) {
        std::lock_guard lock(mutex_);
        tvBodies_.push_back(json::parse(r.body, nullptr, false));
        return FakePortal::json(200, json{{"ok", true}, {"status", "confirmed"}}.dump());
    });
    portal.on("/api/portal/daily-checkin", [this](const LoopbackRequest&) {
        {
            std::lock_guard lock(mutex_);
            ++checkIns_;
            if (!checkedIn_) {
                checkedIn_ = true;
                balance_ += checkInReward;
            }
        }
        json reply = profileJSON();
        reply["ok"] = true;
        reply["message"] = "签到成功";
        return FakePortal::json(200, reply.dump());
    });
    portal.on("/api/portal/auth/logout", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
}

FakeWallet::~FakeWallet() { portal_.endHandlers(); }

json FakeWallet::profileJSON() const {
    std::lock_guard lock(mutex_);
    return profileLocked();
}

json FakeWallet::profileLocked() const {
    json recent = json::array();
    for (std::size_t i = 0; i < rows_.size() && i < 3; ++i) {
        recent.push_back({{"label", rows_[i].value("label", "")}, {"amount", rows_[i].value("amount", 0)}, {"time", "2026-09-07 12:00:00"}});
    }
    json profile{{"account",
                  {{"id", accountID_}, {"varnuUid", uid_}, {"displayName", displayName}, {"telegramLinked", true}}},
                 {"wallet", {{"balance", balance_}, {"recent", recent}}},
                 {"inventory", {{"inviteCards", 3}, {"renameCards", "2"}}},
                 {"dailyCheckin", {{"checkedIn", checkedIn_}}}};
    if (!nickname.empty()) profile["account"]["varnuNickname"] = nickname;
    if (magic) profile["wallet"]["magic"] = *magic;
    if (!today_.is_null()) profile["todayInfo"] = today_;
    return {{"profile", profile}};
}

void FakeWallet::setToday(json today) {
    std::lock_guard lock(mutex_);
    today_ = std::move(today);
}

int FakeWallet::checkIns() const {
    std::lock_guard lock(mutex_);
    return checkIns_;
}

void FakeWallet::setLedger(std::vector<json> rows, std::vector<json> sources) {
    std::lock_guard lock(mutex_);
    rows_ = std::move(rows);
    sources_ = std::move(sources);
}

LoopbackResponse FakeWallet::ledger(const LoopbackRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string direction = queryValue(request.query, "direction");
    const std::string source = queryValue(request.query, "source");
    std::vector<json> matching;
    for (const auto& row : rows_) {
        const std::int64_t amount = row.value("amount", 0);
        if (direction == "income" && amount < 0) continue;
        if (direction == "expense" && amount >= 0) continue;
        if (!source.empty() && row.value("source", "") != source) continue;
        matching.push_back(row);
    }
    const std::string cursor = queryValue(request.query, "cursor");
    std::size_t offset = cursor.size() > 1 && cursor[0] == 'c' ? std::stoul(cursor.substr(1)) : 0;
    json page = json::array();
    for (std::size_t i = offset; i < matching.size() && i < offset + static_cast<std::size_t>(pageSize); ++i) page.push_back(matching[i]);
    const std::size_t next = offset + static_cast<std::size_t>(pageSize);
    json ledger = {{"rows", page}, {"sources", sources_}, {"total", std::to_string(matching.size())}, {"hasMore", next < matching.size()}};
    if (next < matching.size()) ledger["nextCursor"] = "c" + std::to_string(next);
    return FakePortal::json(200, json{{"ok", true}, {"ledger", ledger}}.dump());
}

LoopbackResponse FakeWallet::preview(const LoopbackRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    const std::int64_t amount = body.value("amount", 0);
    const std::string token = "token-" + std::to_string(++previews_);
    tokens_[token] = amount;
    json preview = {{"recipient", {{"displayName", "小红"}, {"varnuUid", 654321}}},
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
    confirmKeys_.push_back(key);
    auto done = repliesByKey_.find(key);
    if (done == repliesByKey_.end()) {
        auto found = tokens_.find(token);
        if (found == tokens_.end()) return FakePortal::failure(410, "转赠确认已失效，请重新查询");
        const std::int64_t amount = found->second;
        balance_ -= amount;
        ++transfers_;
        tokens_.erase(found);
        json reply = {{"ok", true}};
        // The whole profile, as the portal's replies carry it (the item cards and the nickname too).
        reply["profile"] = profileLocked()["profile"];
        reply["result"] = {{"recipient", {{"displayName", "小红"}}}, {"amount", amount}};
        done = repliesByKey_.emplace(key, reply.dump()).first;
    }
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
        exchangeBodies_.push_back(body);
        if (auto done = repliesByKey_.find(key); done != repliesByKey_.end())
            return FakePortal::json(200, done->second);
        const json amount = body.is_object() ? body.value("amount", json()) : json();
        if (!amount.is_number_integer() || amount.get<std::int64_t>() <= 0)
            return FakePortal::failure(400, "兑换数量无效");
        balance_ += body.value("direction", "") == "yin" ? amount.get<std::int64_t>() : -amount.get<std::int64_t>();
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

void FakeWallet::setBalance(std::int64_t balance) {
    std::lock_guard lock(mutex_);
    balance_ = balance;
}

std::int64_t FakeWallet::transfersDone() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

void FakeWallet::setTVCode(std::string code, std::int64_t expiresAtMs) {
    std::lock_guard lock(mutex_);
    tvCode_ = std::move(code);
    tvExpiry_ = expiresAtMs;
}

std::vector<json> FakeWallet::tvBodies() const {
    std::lock_guard lock(mutex_);
    return tvBodies_;
}

}  // namespace varnu::testing
