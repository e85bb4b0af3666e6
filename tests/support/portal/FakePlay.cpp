/*
 * Answers the lucky wheel's and the stable's requests for one member out of state held in memory.
 * A mutation first waits at its game's gate without holding the game's mutex, then takes the
 * mutex, charges what the action costs, changes the state and answers with the new document.
 * Charging comes before changing, so a refused request leaves the game as it was. Reads skip the
 * gate and keep answering while a mutation is held. The routes capture the game object, so each
 * destructor opens the gate and ends the portal's handlers first, and the portal has to outlive
 * both games.
 */
#include "tests/support/portal/FakePlay.h"

#include <algorithm>

namespace varnu::testing {

using nlohmann::json;

namespace {

// Both the price the state announces and the cost spin() charges come from here, so the two cannot
// drift apart.
constexpr std::int64_t fakeSpinPrice = 2000;

struct FakePrize {
    const char* key;
    const char* icon;
    const char* label;
    const char* detail;
    std::int64_t silver;
};

// The order matters to spin(): the first entry is where a batch lands when the script is empty,
// the second is the filler for the batch's other spins, whose icon and label spin() repeats as
// literals. The last number is the coins a landing pays; 0 pays nothing.
const FakePrize fakePrizes[] = {
    {"silver_small", "🪙", "银元 ×500", "少量银元", 500}, {"clover", "🍀", "幸运草", "下一抽加成", 0},
    {"silver_big", "💰", "银元 ×5000", "大额银元", 5000},    {"ticket", "🎟", "免费券", "一次免费抽奖", 0},
    {"silver_mid", "🪙", "银元 ×1200", "", 1200},         {"crown", "👑", "头奖", "稀有大奖", 20000},
};

// An unknown key gives the first prize instead of failing, so a mistyped key in landOn() shows up
// as "silver_small". The reference points into the static table and stays valid.
const FakePrize& fakePrize(const std::string& key) {
    for (const auto& p : fakePrizes)
        if (key == p.key) return p;
    return fakePrizes[0];
}

// Parses without exceptions: a body that is empty, malformed or not an object becomes {}, so the
// callers' value() lookups fall back to their defaults instead of throwing.
json bodyOf(const LoopbackRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    return body.is_object() ? body : json::object();
}

}  // namespace

// Both functions share ownership of the counter, so the purse stays usable after the caller drops
// its own pointer.
FakePurse purseOf(const std::shared_ptr<std::atomic<std::int64_t>>& coins) {
    return {[coins] { return coins->load(); },
            [coins](std::int64_t amount) {
                // A balance of exactly 0 is allowed: with 100 coins a move of -100 succeeds and
                // one of -150 is refused.
                if (coins->load() + amount < 0) return false;
                *coins += amount;
                return true;
            }};
}

void FakeHold::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeHold::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

// The arrival is counted before the wait, so a test can watch arrived() to learn that a request is
// in flight while the gate is still closed. Requests that find the gate open are counted too.
void FakeHold::pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    // The wait gives the mutex up, which lets release() and arrived() run meanwhile; the condition
    // is checked again at each wake-up.
    changed_.wait(lock, [this] { return !held_; });
}

int FakeHold::arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
}

FakeLuckyWheel::FakeLuckyWheel(FakePortal& portal) : portal_(portal) {
    SessionGate::on(portal, session_, "/api/portal/lucky", [this](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true}, {"lucky", state()}}.dump());
    });
    SessionGate::on(portal, session_, "/api/portal/lucky/spin", [this](const LoopbackRequest& r) { return spin(r); });
}

FakeLuckyWheel::~FakeLuckyWheel() {
    // The gate opens first: endHandlers() waits for running handlers, and one still held in pass()
    // would never return.
    spins.release();
    portal_.endHandlers();
}

const std::vector<std::string>& FakeLuckyWheel::prizeKeys() {
    // Built once, at the first call, in the table's order.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& p : fakePrizes) k.push_back(p.key);
        return k;
    }();
    return keys;
}

void FakeLuckyWheel::setFreeSpins(std::int64_t spins) {
    std::lock_guard lock(mutex_);
    freeSpins_ = spins;
}

// Replaces whatever is left of an earlier script. Each batch uses up one key, however many spins
// it has.
void FakeLuckyWheel::landOn(std::vector<std::string> keys) {
    std::lock_guard lock(mutex_);
    landings_ = std::move(keys);
}

json FakeLuckyWheel::state() const {
    std::lock_guard lock(mutex_);
    json prizes = json::array();
    for (const auto& p : fakePrizes)
        prizes.push_back({{"key", p.key}, {"icon", p.icon}, {"label", p.label}, {"description", p.detail}});
    return {{"freeSpins", freeSpins_},
            {"costPerSpin", fakeSpinPrice},
            {"maxSpins", 50},
            {"prizes", prizes},
            {"recent", recent_}};
}

void FakeLuckyWheel::payFrom(FakePurse purse) {
    std::lock_guard lock(mutex_);
    purse_ = std::move(purse);
}

// The callback runs inside spin() with the mutex held, so it must not call back into the wheel,
// whose methods take the same mutex.
void FakeLuckyWheel::onFreeSpins(std::function<void(std::int64_t)> told) {
    std::lock_guard lock(mutex_);
    freeSpinsTold_ = std::move(told);
}

LoopbackResponse FakeLuckyWheel::spin(const LoopbackRequest& request) {
    // Waits before locking, so the state route and the test's setters still work while a batch is
    // held.
    spins.pass();
    const json body = bodyOf(request);
    const std::int64_t count = body.value("count", std::int64_t{0});
    const std::string key = body.value("requestKey", std::string());
    json result;
    {
        std::lock_guard lock(mutex_);
        // Free spins go first and the rest are paid: with 3 free spins a batch of 10 uses all 3
        // and costs 7 × 2000 = 14000.
        const std::int64_t free = std::min(freeSpins_, count);
        const std::int64_t cost = (count - free) * fakeSpinPrice;
        // Nothing has changed yet at this point, so a refused batch keeps its free spins and
        // leaves the next scripted landing for a later one.
        if (purse_.move && !purse_.move(-cost)) return FakePortal::failure(400, "银元不足", "insufficient_balance");
        std::string landing = fakePrizes[0].key;
        if (!landings_.empty()) {
            landing = landings_.front();
            landings_.erase(landings_.begin());
        }
        const FakePrize& prize = fakePrize(landing);
        if (purse_.move) purse_.move(prize.silver);
        freeSpins_ -= free;
        if (freeSpinsTold_) freeSpinsTold_(freeSpins_);
        // The batch's other spins are all clover and the scripted prize comes last: a batch of 3
        // stops at clover, clover, prize.
        json stops = json::array();
        for (std::int64_t i = 1; i < count; ++i)
            stops.push_back({{"key", fakePrizes[1].key}, {"icon", "🍀"}, {"label", "幸运草"}});
        const json featured = {{"key", prize.key},
                               {"icon", prize.icon},
                               {"label", prize.label},
                               {"rare", prize.silver >= 5000}};
        stops.push_back(featured);
        result = {{"requestKey", key},
                  {"spinCount", count},
                  {"freeSpinCount", free},
                  {"costAmount", cost},
                  {"silverGain", prize.silver},
                  {"animation", {{"mode", "batch"}, {"stops", stops}, {"featured", featured}}}};
        // The counts add up to the batch: 10 spins give the prize once and clover 9 times. A
        // single spin has no clover line.
        json summary = json::array({{{"icon", prize.icon}, {"label", prize.label}, {"count", 1}}});
        if (count > 1) summary.push_back({{"icon", "🍀"}, {"label", "幸运草"}, {"count", count - 1}});
        // Goes in at the front, so the newest batch is listed first.
        recent_.insert(recent_.begin(), json{{"requestKey", key},
                                             {"spinCount", count},
                                             {"freeSpinCount", free},
                                             {"costAmount", cost},
                                             {"silverGain", prize.silver},
                                             {"summary", summary}});
    }
    // state() takes the mutex itself, and locking it twice on one thread would deadlock, so the
    // reply is built after the block above has let it go.
    return FakePortal::json(200, json{{"ok", true}, {"lucky", state()}, {"result", result}}.dump());
}

FakeStable::FakeStable(FakePortal& portal) : portal_(portal) {
    // The counters and the balance have to be present as numbers, because care() and pay() read
    // them with get(), which throws on null. The history has to be an array for settleLocked() to
    // insert into.
    horse_ = {{"balance", 88000},
              {"profile", {{"horse_name", "尚未认养"}}},
              {"stats", {{"feedCountToday", 0}, {"feedMax", 3}, {"walkCountToday", 0}, {"walkMax", 4}}},
              {"competitions",
               {{"official",
                 {{"active", true}, {"roundId", 9}, {"entrantCount", 12}, {"maxEntrants", 30}, {"status", "报名中"}}}}},
              {"history", json::array()},
              {"leaderboard", json::array({{{"horse_name", "绝影"},
                                            {"first_name", "曹操"},
                                            {"level", 9},
                                            {"training_points", 12800},
                                            {"win_count", 30},
                                            {"race_count", 41}},
                                           {{"horse_name", "的卢"},
                                            {"first_name", "刘备"},
                                            {"level", 7},
                                            {"training_points", 9100},
                                            {"win_count", 18},
                                            {"race_count", 33}}})}};
    SessionGate::on(portal, session_, "/api/portal/horse", [this](const LoopbackRequest&) {
        std::lock_guard lock(mutex_);
        // value() returns a copy and, unlike operator[], adds no "match" to the document before a
        // race was started.
        const json& match = horse_["competitions"].value("match", json::object());
        // Only reads during an active, joined race are counted, since the increment comes last in
        // the condition. With a setting of 2 the first read after the join still shows the race
        // open, and the second settles it and already answers with the result.
        if (settlesAfterReads_ > 0 && match.value("active", false) && match.value("joined", false) &&
            ++readsSinceJoin_ >= settlesAfterReads_)
            settleLocked(horse_["profile"].value("horse_name", std::string("赛马")));
        return reply();
    });
    SessionGate::on(portal, session_, "/api/portal/horse/action", [this](const LoopbackRequest& r) { return care(r); });
    SessionGate::on(portal, session_, "/api/portal/horse/race/action",
                    [this](const LoopbackRequest& r) { return race(r); });
}

FakeStable::~FakeStable() {
    // As with the wheel, a handler held at the gate has to get through before endHandlers() can
    // finish waiting.
    mutations.release();
    portal_.endHandlers();
}

// update() merges: the listed figures are overwritten and other keys of the profile stay.
void FakeStable::adopt(const std::string& name, json feeds) {
    std::lock_guard lock(mutex_);
    horse_["profile"].update({{"horse_name", name},
                              {"level", 1},
                              {"stamina", 60},
                              {"mood", 55},
                              {"satiety", 40},
                              {"exp", 0},
                              {"reviveCost", 800},
                              {"renameCost", 1500}});
    horse_["feeds"] = std::move(feeds);
}

void FakeStable::die() {
    std::lock_guard lock(mutex_);
    // Only the state changes; name, level and figures stay as they were for the revival.
    horse_["profile"]["state"] = {{"isDead", true}, {"label", "已死亡"}};
}

json FakeStable::document() const {
    std::lock_guard lock(mutex_);
    return horse_;
}

void FakeStable::payFrom(FakePurse purse) {
    std::lock_guard lock(mutex_);
    purse_ = std::move(purse);
}

// The purse's balance is written into a copy, so the stored document, which document() returns,
// keeps the stable's own figure. The caller holds the mutex.
LoopbackResponse FakeStable::reply() const {
    json horse = horse_;
    if (purse_.balance) horse["balance"] = purse_.balance();
    return FakePortal::json(200, json{{"ok", true}, {"horse", horse}}.dump());
}

// With a purse the decision is the purse's and the stable's own balance stays untouched. Without
// one, a balance equal to the cost is enough and ends at 0.
bool FakeStable::pay(std::int64_t cost) {
    if (purse_.move) return purse_.move(-cost);
    const std::int64_t balance = horse_["balance"].get<std::int64_t>();
    if (balance < cost) return false;
    horse_["balance"] = balance - cost;
    return true;
}

LoopbackResponse FakeStable::care(const LoopbackRequest& request) {
    mutations.pass();
    const json body = bodyOf(request);
    const std::string action = body.value("action", std::string());
    std::lock_guard lock(mutex_);
    json& profile = horse_["profile"];
    json& stats = horse_["stats"];
    if (action == "adopt" || action == "rename") {
        // Adopting is free; a rename is paid before the name is written, so a refusal keeps the
        // old name.
        if (action == "rename" && !pay(1500)) return FakePortal::failure(400, "银元不足", "insufficient_balance");
        profile["horse_name"] = body.value("name", std::string());
        if (action == "adopt")
            profile.update({{"level", 1},
                            {"stamina", 60},
                            {"mood", 55},
                            {"satiety", 40},
                            {"exp", 0},
                            {"reviveCost", 800},
                            {"renameCost", 1500}});
    } else if (action == "feed") {
        const std::string feed = body.value("feedType", std::string());
        // A feed type that is neither "fine" nor "divine", a missing one included, counts as the
        // cheapest fodder here and in the gains below.
        const std::int64_t price = feed == "fine" ? 300 : feed == "divine" ? 1000 : 100;
        if (!pay(price)) return FakePortal::failure(400, "银元不足", "insufficient_balance");
        stats["feedCountToday"] = stats["feedCountToday"].get<int>() + 1;
        // What each fodder's line says it gives: stamina, mood and satiety.
        const int stamina = feed == "fine" ? 18 : feed == "divine" ? 50 : 6;
        const int mood = feed == "fine" ? 10 : feed == "divine" ? 35 : 3;
        const int satiety = feed == "fine" ? 30 : feed == "divine" ? 60 : 12;
        // Each figure stops at 100. A newly adopted horse fed "divine" goes from satiety 40 to
        // 100, from stamina 60 to 100 rather than 110, and from mood 55 to 90.
        profile["satiety"] = std::min(100, profile.value("satiety", 0) + satiety);
        profile["stamina"] = std::min(100, profile.value("stamina", 0) + stamina);
        profile["mood"] = std::min(100, profile.value("mood", 0) + mood);
    } else if (action == "revive") {
        // The price is the one the profile announces; a profile without "reviveCost" revives for
        // nothing.
        if (!pay(profile.value("reviveCost", std::int64_t{0})))
            return FakePortal::failure(400, "银元不足", "insufficient_balance");
        profile["state"] = {{"isDead", false}, {"label", "正常"}};
    } else if (action == "walk") {
        stats["walkCountToday"] = stats["walkCountToday"].get<int>() + 1;
        // Mood is capped like feeding's gains, so from 55 the sixth walk gives 100, not 103.
        // Experience has no cap.
        profile["mood"] = std::min(100, profile.value("mood", 0) + 8);
        profile["exp"] = profile.value("exp", 0) + 1250;
    } else {
        return FakePortal::failure(400, "未知的养马操作", "horse_unknown_action");
    }
    return reply();
}

LoopbackResponse FakeStable::race(const LoopbackRequest& request) {
    mutations.pass();
    const json body = bodyOf(request);
    const std::string action = body.value("action", std::string());
    std::lock_guard lock(mutex_);
    json& competitions = horse_["competitions"];
    if (action == "start") {
        // Replaces the whole match, the last result of an earlier race included. A join expects a
        // match put here by a start.
        competitions["match"] = {
            {"active", true},    {"roundId", 77},    {"amount", body.value("amount", std::int64_t{0})},
            {"entrantCount", 1}, {"maxEntrants", 8}, {"joined", false},
            {"status", "报名中"}};
    } else if (action == "join") {
        // The race's entry is the purse's (the member's wallet) when the stable pays from one.
        const std::int64_t entry = competitions["match"].value("amount", std::int64_t{0});
        if (purse_.move && entry > 0 && (purse_.balance() < entry || !purse_.move(-entry)))
            return FakePortal::failure(400, "银元不足", "insufficient_balance");
        // Restarts the count, so the reads setSettlesJoinedRaces() asks for begin with this join.
        readsSinceJoin_ = 0;
        competitions["match"]["joined"] = true;
        competitions["match"]["entrantCount"] = competitions["match"].value("entrantCount", 0) + 1;
    } else if (action == "official_join" || action == "official_leave") {
        const bool join = action == "official_join";
        competitions["official"]["joined"] = join;
        competitions["official"]["entrantCount"] = competitions["official"].value("entrantCount", 0) + (join ? 1 : -1);
    } else {
        return FakePortal::failure(400, "未知的赛马操作", "horse_unknown_race_action");
    }
    return reply();
}

void FakeStable::settlePlayerRace(const std::string& winner) {
    std::lock_guard lock(mutex_);
    settleLocked(winner);
}

void FakeStable::setSettlesJoinedRaces(int reads) {
    std::lock_guard lock(mutex_);
    settlesAfterReads_ = reads;
}

// The caller holds the mutex: the horse route and settlePlayerRace() both lock before they come
// here.
void FakeStable::settleLocked(const std::string& winner) {
    readsSinceJoin_ = 0;
    json& match = horse_["competitions"]["match"];
    // The member's horse winning a race he joined takes its pot, every entrant's entry.
    if (purse_.move && match.value("active", false) && match.value("joined", false) &&
        winner == horse_["profile"].value("horse_name", std::string()))
        purse_.move(match.value("amount", std::int64_t{0}) * match.value("entrantCount", std::int64_t{0}));
    // Cleared only after the pot is paid, since the payment requires an active race; settling
    // again therefore pays nothing more. With an entry of 500, a start and the member's join make
    // 2 entrants and a pot of 1000.
    match["active"] = false;
    match["status"] = "已结算";
    match["lastResult"] = {{"winner", winner}};
    horse_["history"].insert(horse_["history"].begin(), json{{"roundId", 77}, {"winner", winner}});
}

}  // namespace varnu::testing
