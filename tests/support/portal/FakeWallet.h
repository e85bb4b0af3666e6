#pragma once
// The wallet, ledger, transfer and TV-login routes of the fake portal, playing one member: the
// session and wallet replies carry the profile with its balance; the ledger answers pages of
// `pageSize` rows by an opaque cursor ("c<offset>") and filters by direction, source and Beijing
// days (a row's "createdAtMs"); a transfer preview names the UID asked for and hands out a new
// token each time, and a confirmation moves the balance once per request key (a repeated key
// answers what the first did, as the portal's idempotency does) and becomes the ledger's newest
// row; a preview of more coins than the balance holds, or (once `members` names the portal's
// members) for a UID that is no member's, is refused as the portal refuses it; the TV login answers
// inspect with a code and confirm with "confirmed" unless told otherwise. A confirmation, a check-in
// and an exchange answer the whole profile after the change, as the wallet does. Every request is
// still in the FakePortal's log. Handlers run on the server's threads; every call here is
// thread-safe.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/SessionGate.h"

namespace varnu::testing {

class FakeWallet {
public:
    FakeWallet(FakePortal& portal, std::int64_t accountID = 9, std::int64_t uid = 123456, std::int64_t balance = 1200);
    // Its handlers read it: it ends the portal's handlers (FakePortal::endHandlers) before it goes.
    ~FakeWallet();
    FakeWallet(const FakeWallet&) = delete;
    FakeWallet& operator=(const FakeWallet&) = delete;

    // Ledger rows, newest first: {"id", "label", "amount", "createdAtMs", "source"}.
    void setLedger(std::vector<nlohmann::json> rows, std::vector<nlohmann::json> sources = {});
    int pageSize = 30;
    // The next confirmations hang up after carrying the transfer out (a reply lost on its way).
    void loseNextConfirmReplies(int count);
    // Which request keys reached the transfer endpoint, in order.
    std::vector<std::string> confirmKeys() const;
    std::int64_t balance() const;
    // The member's coins as the portal holds them from now on (another device spent or won some).
    void setBalance(std::int64_t balance);
    std::int64_t transfersDone() const;
    // Moves the member's coins by `amount` (negative: takes them) as another part of the portal pays
    // or charges (a red packet, a lottery), with a row at the head of the ledger; refused (false,
    // nothing moved) when the balance would go below nothing.
    bool move(std::int64_t amount, const std::string& label, const std::string& source);
    // A game drop won now: `amount` coins paid in, with a row at the head of the ledger ("游戏掉落",
    // source "game") that carries `message`. The ledger asked for "gameDrops=1" answers only these
    // rows, oldest first, those after "afterId" when it names one, at most 50, as the portal does.
    void bookGameDrop(std::int64_t amount, const std::string& message);
    // The portal's members by UID (set before the portal serves): a preview names the recipient by
    // it and refuses a UID missing from it. Empty: every positive UID is a member named 小红.
    std::map<std::int64_t, std::string> members;
    // An exchange moves the balance by its amount, up for "yin" (magic points to silver) and down
    // for "mo", and the magic points the other way (one for one; refused when the side it takes
    // from holds too little), once per request key, with a row at the head of the ledger ("魔力兑换银元"
    // or "银元兑换魔力", source "exchange"); the bodies that reached it, in order.
    std::vector<nlohmann::json> exchangeBodies() const;
    // TV login: the code inspect answers and the expiry (ms since 1970) it gives.
    void setTVCode(std::string code, std::int64_t expiresAtMs);
    std::vector<nlohmann::json> tvBodies() const;

    nlohmann::json profileJSON() const;
    // While `alive` answers false the portal has forgotten the member's session: every route here
    // but logout answers 401 {"error": "请先使用 Varnu UID 登录", "code": "portal_auth_required"}, as
    // the portal's session does. Unset (the default), the session never ends.
    void setSessionAlive(std::function<bool()> alive);
    // The name the profile gives the member (set before the portal serves).
    std::string displayName = "小明";
    // The site nickname the profile carries ("varnuNickname", which the app shows before any other
    // name; none when empty).
    std::string nickname;
    // The member took the site nickname `name` while the portal serves: the next profile carries it.
    void rename(std::string name);
    // The site's magic points the wallet carries (absent from the reply when none); set it before the
    // portal serves (an exchange moves it).
    std::optional<std::int64_t> magic = 5000;

    // Today's figures the profile carries ("todayInfo"; none unless set) and the daily check-in:
    // the first check-in of the day adds `checkInReward` to the balance and a row to the ledger and
    // marks the day, a later one answers the profile as it stands.
    void setToday(nlohmann::json today);
    // From now on (off unless set) the profile's "income", "expense" and "net" of the day are those
    // set with setToday plus the coins the member's moves of this Beijing day brought and took (a
    // transfer, a check-in, an exchange, move() and a new balance alike), as the portal sums the day.
    void setTodayFollowsMoves(bool follows);
    std::int64_t checkInReward = 100;
    int checkIns() const;

private:
    nlohmann::json profileLocked() const;  // with mutex_ held
    // A new row at the head of the ledger, made now (with mutex_ held).
    void addRowLocked(const std::string& label, std::int64_t amount, const std::string& source);
    // The balance moved by `amount` now: the day's sums when they follow the moves (with mutex_ held).
    void movedLocked(std::int64_t amount);
    LoopbackResponse ledger(const LoopbackRequest& request);
    LoopbackResponse preview(const LoopbackRequest& request);
    LoopbackResponse confirm(const LoopbackRequest& request);
    LoopbackResponse exchange(const LoopbackRequest& request);

    FakePortal& portal_;
    mutable std::mutex mutex_;
    std::int64_t accountID_, uid_, balance_;
    std::vector<nlohmann::json> rows_, sources_;
    int previews_ = 0;
    std::map<std::string, std::pair<std::int64_t, std::string>> tokens_;  // token -> amount, recipient's name
    std::map<std::string, std::string> repliesByKey_;           // request key -> reply body
    std::vector<std::string> confirmKeys_;
    std::vector<nlohmann::json> exchangeBodies_;
    std::shared_ptr<SessionGate> gate_ = std::make_shared<SessionGate>();
    int loseReplies_ = 0;
    std::int64_t transfers_ = 0;
    std::string tvCode_ = "135790";
    std::int64_t tvExpiry_ = 4102444800000;  // 2100-01-01
    std::vector<nlohmann::json> tvBodies_;
    nlohmann::json today_;
    bool todayFollowsMoves_ = false;
    std::string movesDay_;  // the Beijing day the sums below are of
    std::int64_t movedIncome_ = 0, movedExpense_ = 0;
    bool checkedIn_ = false;
    int checkIns_ = 0;
};

}  // namespace varnu::testing
