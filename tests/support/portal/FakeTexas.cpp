/*
 * Plays a scripted poker table for one member, with the stage number as its whole plot: -1 is a
 * table open to join, 0 no game, 1 to 4 the streets from pre-flop to river, and 5 or more a folded
 * round. The action route moves the stage on, takes the buy-in from the purse and gives back what
 * the fold did not lose. Polls and actions both answer with game(), which builds the table anew
 * from the stage, the round and the recorded losses. One mutex guards this state, and the private
 * helpers expect it to be held.
 */
#include "tests/support/portal/FakeTexas.h"

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace varnu::testing {

using nlohmann::json;

namespace {

// A figure as the portal writes it in its lines: thousands apart with commas (1,600).
std::string grouped(std::int64_t value) {
    // The sign is set aside so that it does not count as a digit. Commas go in from the right,
    // which keeps the positions still to come valid: 1234567 becomes 1234,567 and then 1,234,567,
    // while 999 gets none.
    std::string digits = std::to_string(value < 0 ? -value : value);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return value < 0 ? "-" + digits : digits;
}

}  // namespace

FakeTexas::FakeTexas(FakePortal& portal, int stage) : portal_(portal), stage_(stage) {
    SessionGate::on(portal, session_, "/api/portal/texas", [this](const LoopbackRequest&) {
        std::lock_guard lock(mutex_);
        ++polls_;
        return FakePortal::json(200, json{{"ok", true}, {"game", game()}}.dump());
    });
    SessionGate::on(portal, session_, "/api/portal/texas/leaderboards", [](const LoopbackRequest&) {
        // These rows are fixed and the handler reads no state, so it needs no lock; rounds played
        // at the table do not change them.
        json rows = json::array({{{"name", "阿强"}, {"netAmount", 12500}, {"wins", 7}, {"games", 12}},
                                 {{"name", "小美"}, {"netAmount", 3400}, {"wins", 4}, {"games", 9}},
                                 {{"name", "老王"}, {"netAmount", 0}, {"wins", 1}, {"games", 3}},
                                 {{"name", "路人"}, {"netAmount", -2600}, {"wins", 0}, {"games", 5}}});
        json board = {{"label", "今日"}, {"rows", rows}};
        return FakePortal::json(
            200, json{{"ok", true}, {"leaderboards", {{"texas", {{"today", board}, {"total", board}}}}}}.dump());
    });
    SessionGate::on(portal, session_, "/api/portal/texas/action", [this](const LoopbackRequest& request) {
        std::lock_guard lock(mutex_);
        json body = json::parse(request.body);
        posts_.push_back(body);
        // Kept to tell at the end whether this action moved the table on.
        const int before = stage_;
        const std::string action = body.value("action", "");
        json result = {{"processing", false}, {"message", "操作成功"}};
        if (action == "call" && stage_ == 1 && failsFirstCall_ && calls_ == 0) {
            // The failed call counts as the first one, so its repeat is the second and goes
            // straight to stage 2 without a "processing" answer. The count runs on across rounds:
            // later rounds do not get this treatment again.
            ++calls_;
            return FakePortal::failure(500, "服务暂时不可用");
        }
        // After a settled round a create opens the next one, its own round id.
        if ((action == "create" && (stage_ == 0 || stage_ >= 5)) || (action == "join" && stage_ == -1)) {
            const std::int64_t buyIn = body.value("amount", std::int64_t{0});
            // The purse is charged before the table changes, so a refused buy-in leaves stage and
            // round as they were.
            if (purse_.move && (purse_.balance() < buyIn || !purse_.move(-buyIn)))
                return FakePortal::failure(400, "银元不足", "insufficient_balance");
            buyIn_ = buyIn;
            // Only a settled round counts the number up; a first create or a join plays the
            // current one.
            if (stage_ >= 5) ++round_;
            stage_ = 1;
        } else if (action == "call" && stage_ == 1) {
            // The first call's answer is not final; the repeat with its key is.
            if (++calls_ == 1) result = {{"processing", true}, {"message", "处理中"}};
            else stage_ = 2;
        } else if (action == "check" && stage_ == 2) stage_ = 3;
        else if (action == "raise:min" && stage_ == 3) stage_ = 4;
        else if (action == "fold" && stage_ == 4) {
            stage_ = 5;
            // The fold loses 400 of the buy-in (all of a smaller one) and gives the rest back, so the
            // round's lines read what left the member's wallet.
            const std::int64_t lost = buyIn_ > 0 ? std::min<std::int64_t>(buyIn_, 400) : 400;
            // A buy-in of 1000 loses 400 and gets 600 back; one of 300 loses all 300 and gets
            // nothing. With no buy-in, as when a test set the stage itself, 400 is recorded and
            // the purse is not touched.
            if (purse_.move && buyIn_ > lost) purse_.move(buyIn_ - lost);
            // Kept per round because the history goes on showing each round's own figures after
            // the next has begun.
            losses_[round_] = lost;
            buyIn_ = 0;
        } else if (action.rfind("emote:", 0) == 0) result = {{"message", "ok"}};
        // An emote or a call still in process leaves the stage alone and so does not give the
        // member a new countdown.
        if (stage_ != before) turnBegan_ = nowMs();
        // Built after the change, so the answer already shows the new table. An action that does
        // not fit the stage also gets a 200, with the table unchanged.
        return FakePortal::json(200, json{{"ok", true}, {"game", game()}, {"result", result}}.dump());
    });
}

// The handlers use this object directly, so they must have ended before its members go.
FakeTexas::~FakeTexas() { portal_.endHandlers(); }

std::vector<json> FakeTexas::posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
}

int FakeTexas::polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
}

// Jumps to a stage without charging the purse or changing the buy-in or the round number.
void FakeTexas::setStage(int stage) {
    std::lock_guard lock(mutex_);
    stage_ = stage;
    turnBegan_ = nowMs();
}

// Only the address is kept, so the clock must outlive this object's use of it. The turn starts
// again because its old start was measured on another time.
void FakeTexas::followClock(platform::Clock& clock) {
    std::lock_guard lock(mutex_);
    clock_ = &clock;
    turnBegan_ = nowMs();
}

// Without a clock the time is a constant, which keeps the answers the same from run to run.
std::int64_t FakeTexas::nowMs() const {
    if (!clock_) return fixedNowMs;
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
}

std::int64_t FakeTexas::deadlineMs() const {
    if (!clock_) return fixedNowMs + turnMs;
    // A turn left to run out is given again (the table waits for the member), so the countdown runs.
    const std::int64_t spent = std::max<std::int64_t>(0, nowMs() - turnBegan_);
    // Rounds up to the end of the turn now running. For a turnMs of 30000 and 65000 spent, 65000 /
    // 30000 + 1 is 3, so the deadline lies 90000 after the start. At exactly 30000 spent, the next
    // turn has already begun.
    return turnBegan_ + (spent / turnMs + 1) * turnMs;
}

void FakeTexas::setMember(std::int64_t userId, std::string name) {
    std::lock_guard lock(mutex_);
    memberID_ = userId;
    memberName_ = std::move(name);
}

void FakeTexas::setFailsFirstCall(bool fails) {
    std::lock_guard lock(mutex_);
    failsFirstCall_ = fails;
}

void FakeTexas::payFrom(FakePurse purse) {
    std::lock_guard lock(mutex_);
    purse_ = std::move(purse);
}

// The lines are added to those of earlier calls and appear in every folded round of the history,
// not just the latest.
void FakeTexas::addSettlementLines(int count) {
    std::lock_guard lock(mutex_);
    for (int i = 1; i <= count; ++i) settlementLines_.push_back("座位 " + std::to_string(i) + " 的玩家 -100");
}

json FakeTexas::card(const std::string& rank, const std::string& suit, const std::string& symbol, bool red) {
    return {{"id", rank + suit}, {"rank", rank}, {"suit", suit}, {"symbol", symbol}, {"color", red ? "red" : "black"}};
}

json FakeTexas::seat(std::int64_t user, const std::string& name, std::int64_t bet, bool current, bool self,
                     std::int64_t street) const {
    json s = {{"userId", user},       {"name", name},        {"bet", bet},
              {"isCurrent", current}, {"streetBet", street}, {"alive", true}};
    if (self) s["isSelf"] = true;
    return s;
}

// Takes no lock itself: the handlers call it with the mutex held, and taking it again would
// deadlock.
json FakeTexas::game() const {
    json limits = {{"minAmount", 100}, {"maxAmount", 5000}};
    json history = json::array();
    // Every round the member folded, the newest first.
    for (std::int64_t r = stage_ >= 5 ? round_ : round_ - 1; r >= 801; --r) {
        // A round without a recorded loss, such as one a test ended through setStage, is shown
        // with the usual 400.
        const auto lost = losses_.find(r);
        const std::int64_t loss = lost == losses_.end() ? 400 : lost->second;
        // The winner takes 1200 besides the member's loss, so a loss of 400 reads "1,600" and one
        // of 300 reads "1,500".
        const std::string won = grouped(1200 + loss);
        json details = json::array({"阿强 +" + won, "你 -" + grouped(loss)});
        for (const auto& line : settlementLines_) details.push_back(line);
        history.push_back({{"id", std::to_string(r)},
                           {"title", "德州 #" + std::to_string(r)},
                           {"summary", "你弃牌，阿强赢得 " + won},
                           {"details", details},
                           {"participated", true}});
    }
    // Comes last, after the newer rounds, and is there from the start, so the history is never
    // empty and always has a round the member did not play.
    history.push_back({{"id", "790"},
                       {"title", "德州 #790"},
                       {"summary", "小美赢得 900"},
                       {"details", {"小美 +900"}},
                       {"participated", false}});
    json g = {{"limits", limits}, {"history", history}, {"rulesText", "每人两张底牌，五张公牌，比最大的五张组合。"},
              {"smallBlind", 50}, {"bigBlind", 100},    {"serverTimeMs", nowMs()}};
    if (stage_ == -1) {
        g.update({{"active", true},
                  {"roundId", round_},
                  {"phase", "报名中"},
                  {"amount", 500},
                  {"pot", 0},
                  {"actions", json::array({{{"key", "join"}, {"label", "报名"}}})},
                  {"players",
                   json::array({seat(1, "阿强", 5000, false, false, 0), seat(2, "小美", 5000, false, false, 0)})}});
        return g;
    }
    // This return and the one above leave only stages 1 to 4 for the code below, which the phases
    // table relies on: its last index is 4.
    if (stage_ == 0 || stage_ >= 5) {
        g.update({{"active", false},
                  {"roundId", stage_ >= 5 ? round_ : 0},
                  {"phase", "等待开局"},
                  {"players", json::array()}});
        return g;
    }
    static const char* const phases[] = {"", "翻牌前", "翻牌", "转牌", "河牌"};
    const json board = json::array({card("A", "spade", "♠", false), card("K", "heart", "♥", true),
                                    card("7", "club", "♣", false), card("Q", "diamond", "♦", true),
                                    card("2", "spade", "♠", false)});
    // Stages 1 to 4 show 0, 3, 4 and 5 cards of the same fixed board.
    const int shown = stage_ == 1 ? 0 : stage_ + 1;
    json community = json::array();
    for (int i = 0; i < shown; ++i) community.push_back(board[i]);
    const std::int64_t pot = stage_ == 1 ? 600 : stage_ == 2 ? 1200 : stage_ == 3 ? 1200 : 2000;
    json actions = json::array();
    // Each street offers the one key that moves the script on: call, check, raise:min and fold, in
    // that order.
    if (stage_ == 1)
        actions = json::array({{{"key", "call"}, {"label", "跟注 200"}},
                               {{"key", "raise:min"}, {"label", "加注到 400"}},
                               {{"key", "fold"}, {"label", "弃牌"}}});
    if (stage_ == 2)
        actions = json::array({{{"key", "check"}, {"label", "过牌"}},
                               {{"key", "raise:min"}, {"label", "加注到 200"}},
                               {{"key", "fold"}, {"label", "弃牌"}}});
    if (stage_ == 3)
        actions = json::array({{{"key", "raise:min"}, {"label", "加注到 1,200（+800）"}},
                               {{"key", "allin"}, {"label", "全下 4,300"}},
                               {{"key", "fold"}, {"label", "弃牌"}}});
    if (stage_ == 4)
        actions = json::array({{{"key", "call"}, {"label", "跟注 800"}}, {{"key", "fold"}, {"label", "弃牌"}}});
    // The update adds to the limits, history and blinds set above. The member is on turn in each
    // of these stages, and his seat's figure falls as the pot grows: 4350 at a pot of 600, 4000 at
    // 2000.
    g.update({{"active", true},
              {"roundId", round_},
              {"phase", phases[stage_]},
              // The table the member made is at his buy-in.
              {"amount", buyIn_ > 0 ? buyIn_ : 500},
              {"pot", pot},
              {"deadlineAtMs", deadlineMs()},
              {"communityCards", community},
              {"actions", actions},
              {"self", {{"joined", true}, {"isTurn", true}}},
              {"emotes", json::array({{{"key", "nice"}, {"icon", "👍"}, {"label", "好牌"}}})},
              {"players", json::array({seat(1, "阿强", 4300, false, false, 200),
                                       seat(memberID_, memberName_, 4500 - pot / 4, true, true, 0),
                                       seat(2, "小美", 3800, false, false, 200)})}});
    return g;
}

}  // namespace varnu::testing
