/*
 * Answers the dice routes from state that one mutex guards. The clock here is the number of
 * overview reads: each read may move the automatic betting on by a round, or close and draw the
 * open topic, before the reply is built. Bets placed between two reads gather in myBets_ until a
 * draw settles them into a record, and the auto-bet commands only change the job that the next
 * overview reports. Both counters stand still until a test gives them a pace.
 */
#include "tests/support/portal/FakeDice.h"

#include <string>

namespace varnu::testing {

using nlohmann::json;

FakeDice::FakeDice(FakePortal& portal) : portal_(portal) {
    SessionGate::on(portal, session_, "/api/portal/dice/overview",
                    [this](const LoopbackRequest&) { return overview(); });
    SessionGate::on(portal, session_, "/api/portal/dice/bets", [this](const LoopbackRequest& request) {
        std::lock_guard lock(mutex_);
        json body = json::parse(request.body, nullptr, false);
        // The same bound as canBet in overview(), so a bet is refused exactly while the last
        // overview said closed. The test comes before any recording: a refused bet is neither in
        // bets_ nor charged.
        if (readsPerDraw_ > 0 && readsThisTopic_ >= readsPerDraw_)
            return FakePortal::failure(409, "本期已封盘，请等待下一期", "dice_round_closed");
        bets_.push_back(body);
        for (const auto& bet : body["bets"]) {
            myBets_.push_back(bet);
            // The stake leaves the balance now only when draws are on, since only a draw can pay
            // it back.
            if (readsPerDraw_ > 0) magic_ -= static_cast<double>(bet.value("amount", std::int64_t{0}));
        }
        return FakePortal::json(
            200,
            json{{"ok", true}, {"result", {{"successCount", 1}, {"skippedCount", 0}, {"message", "已回帖"}}}}.dump());
    });
    SessionGate::on(portal, session_, "/api/portal/dice/auto-bet", [this](const LoopbackRequest& request) {
        std::lock_guard lock(mutex_);
        json body = json::parse(request.body, nullptr, false);
        autoCommands_.push_back(body);
        const std::string action = body.value("action", "");
        // A start replaces the whole job, whatever its state, while pause and resume only act from
        // the states named and otherwise leave it as it was.
        if (action == "start") {
            autoBet_ = {{"status", "RUNNING"},
                        {"totalRounds", body.value("totalRounds", 0)},
                        {"completedRounds", 0},
                        {"bets", body["bets"]},
                        {"pauseKinds", body["pauseKinds"]},
                        {"message", "自动下注进行中"}};
        } else if (action == "pause" && autoBet_.value("status", "") == "RUNNING") {
            autoBet_["status"] = "PAUSED";
            autoBet_["message"] = "自动下注已暂停";
        } else if (action == "resume" &&
                   (autoBet_.value("status", "") == "PAUSED" || autoBet_.value("status", "") == "ERROR")) {
            autoBet_["status"] = "RUNNING";
            autoBet_["message"] = "自动下注进行中";
        } else if (action == "stop") {
            autoBet_ = {{"status", "IDLE"}, {"message", "已停止"}};
        }
        // Any command starts the count of reads afresh, so the next round takes the full number of
        // reads.
        readsThisRound_ = 0;
        return FakePortal::json(200, json{{"ok", true}, {"autoBet", autoBet_}}.dump());
    });
}

FakeDice::~FakeDice() { portal_.endHandlers(); }

std::vector<json> FakeDice::bets() const {
    std::lock_guard lock(mutex_);
    return bets_;
}

std::vector<json> FakeDice::autoCommands() const {
    std::lock_guard lock(mutex_);
    return autoCommands_;
}

void FakeDice::setDrawsRounds(int reads) {
    std::lock_guard lock(mutex_);
    readsPerDraw_ = reads;
    readsThisTopic_ = 0;
}

// The caller holds mutex_, which is not recursive, so this must not lock it again.
void FakeDice::drawLocked() {
    // The draws run through the kinds, now and then a triple.
    struct Draw {
        const char* dice;
        const char* kind;
    };
    static const Draw script[] = {
        {"2 5 6", "大"}, {"1 2 2", "小"}, {"3 4 5", "顺子"}, {"1 3 3", "小"}, {"6 6 6", "豹子"}};
    // The script repeats after five draws: the sixth gives "2 5 6" again.
    const Draw& draw = script[draws_++ % 5];
    std::int64_t profit = 0;
    for (const auto& bet : myBets_) {
        const std::string kind = bet.value("kind", std::string());
        const std::int64_t amount = bet.value("amount", std::int64_t{0});
        const std::int64_t odds = kind == "豹子" ? 24 : kind == "顺子" ? 6 : 1;
        if (kind == draw.kind) {
            profit += amount * odds;
            // The stake was taken when the bet was placed, so a win returns it with the winnings:
            // 100 on 豹子 gives back 2500, a profit of 2400. A lost bet needs no change here, only
            // in the profit.
            magic_ += static_cast<double>(amount * (odds + 1));
        } else {
            profit -= amount;
        }
    }
    json record = {{"topicId", topicID_}, {"title", "第 " + std::to_string(topicID_) + " 期"},
                   {"result", draw.kind}, {"dice", draw.dice},
                   {"at", "刚刚"},        {"myBets", myBets_}};
    if (!myBets_.empty()) record["profitLoss"] = profit;
    records_.insert(records_.begin(), record);
    // The kind drawn falls to 0 and the others grow by one: a first draw of 大 takes 豹子 from 37 to
    // 38.
    for (auto& [kind, streak] : streaks_.items()) streak = kind == draw.kind ? 0 : streak.get<int>() + 1;
    // Only after the record has copied them, so the next topic starts without bets.
    myBets_ = json::array();
    ++topicID_;
    readsThisTopic_ = 0;
}

void FakeDice::setPlaysRounds(int reads) {
    std::lock_guard lock(mutex_);
    readsPerRound_ = reads;
    readsThisRound_ = 0;
}

LoopbackResponse FakeDice::overview() {
    std::lock_guard lock(mutex_);
    // The read is counted last in the condition, so reads made while the job is paused or idle do
    // not bring a round nearer.
    if (readsPerRound_ > 0 && autoBet_.value("status", "") == "RUNNING" && ++readsThisRound_ >= readsPerRound_) {
        readsThisRound_ = 0;
        const int played = autoBet_.value("completedRounds", 0) + 1;
        autoBet_["completedRounds"] = played;
        const int rounds = autoBet_.value("totalRounds", 0);
        // A total of 0 sets no end, and the job runs until a stop.
        if (rounds > 0 && played >= rounds) {
            autoBet_["status"] = "IDLE";
            autoBet_["message"] = "自动下注已完成";
        }
    }
    // With readsPerDraw_ 3, reads 1 and 2 are open, 3 to 5 closed, and the 6th draws. The draw
    // resets the count, so that same read already shows the next topic, open.
    if (readsPerDraw_ > 0 && ++readsThisTopic_ > readsPerDraw_ + 2) drawLocked();
    const bool open = readsPerDraw_ == 0 || readsThisTopic_ < readsPerDraw_;
    json reply = {{"ok", true},
                  {"cookie", {{"configured", true}, {"status", "OK"}}},
                  {"magic", magic_},
                  {"currentRound",
                   {{"topicId", topicID_},
                    {"title", "第 " + std::to_string(topicID_) + " 期 掷骰子"},
                    {"canBet", open},
                    {"myBets", myBets_}}},
                  {"statistics",
                   {{"missingStreaks", streaks_},
                    {"exactKinds", {{"小", true}, {"大", true}, {"豹子", false}, {"顺子", true}}},
                    {"historyCount", 1234},
                    {"historyComplete", false}}},
                  {"records", json::array()},
                  {"autoBet", autoBet_}};
    json records = {
        {{"topicId", 9000},
         {"title", "第 9000 期"},
         {"result", "大"},
         {"dice", "4 5 6"},
         {"at", "12:00"},
         {"profitLoss", 1000}},
        {{"topicId", 8999},
         {"title", "第 8999 期"},
         {"result", "小"},
         {"dice", "1 2 4"},
         {"at", "11:55"},
         {"profitLoss", -500}},
        {{"topicId", 8998}, {"title", "第 8998 期"}, {"result", "豹子"}, {"dice", "3 3 3"}, {"at", "11:50"}}};
    // The topics drawn here come first, newest first.
    records.insert(records.begin(), records_.begin(), records_.end());
    reply["records"] = std::move(records);
    return FakePortal::json(200, reply.dump());
}

}  // namespace varnu::testing
