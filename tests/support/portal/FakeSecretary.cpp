/*
 * Serves the activities, claim, vote and archive routes from one shared state guarded by a single
 * mutex. A claim or vote edits the drop or life, counts the revision up and wakes the long polls,
 * which then answer with a fresh snapshot. Its answer is stored under the request key before it
 * may be hung up or held, so a client that lost it can repeat the request and read the same
 * result. The handlers own the state jointly with the object and can finish after it is gone.
 */
#include "tests/support/portal/FakeSecretary.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace varnu::testing {

using nlohmann::json;

// Methods ending in Locked expect the caller to hold the mutex; they do not take it themselves.
struct FakeSecretary::State {
    mutable std::mutex mutex;
    // Long polls, held answers and waitForHeld all wait on this one condition, so each change must
    // notify all of them, and each waiter checks its own predicate again.
    mutable std::condition_variable changed;
    json drop;
    json life;
    json archive;
    std::int64_t revision = 1;
    std::optional<std::int64_t> serverTimeMs;  // none: the real clock
    std::chrono::milliseconds longPollWait{150};
    std::function<void(std::int64_t)> payClaim;  // none: the coins go nowhere
    bool closing = false;
    int holdNext = 0;
    int holdFirstActivities = 0;
    int hangUpNext = 0;
    std::size_t held = 0;
    std::uint64_t releaseGeneration = 0;
    std::map<std::string, json> answers;  // by request key
    std::vector<json> submissions;
    int executions = 0;

    // A null drop or life is left out of the snapshot, not sent as null.
    json snapshotLocked() const {
        const std::int64_t now = serverTimeMs.value_or(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        json s = {{"ok", true}, {"serverTimeMs", now}, {"revision", revision}};
        if (!drop.is_null()) s["cici"] = drop;
        if (!life.is_null()) s["life"] = life;
        return s;
    }
    void bumpLocked() {
        ++revision;
        changed.notify_all();
    }
    // Counted as held until releaseHeld() (or the portal closing).
    void holdLocked(std::unique_lock<std::mutex>& lock) {
        // The count goes up before the notify, so that a test in waitForHeld sees this request as
        // soon as it wakes.
        ++held;
        changed.notify_all();
        // Waiting for a change of generation frees all answers held at the time of a release and
        // none that come later: one held at generation 4 leaves when it turns 5, while one that
        // arrives after that waits for 6.
        const auto generation = releaseGeneration;
        // The wait gives the mutex up, so other requests and the test's calls go on while this
        // answer is held.
        changed.wait(lock, [&] { return closing || releaseGeneration != generation; });
        --held;
    }
};

namespace {

// Splits "afterRevision=3&wait=1" into its pairs. Values are not percent-decoded, an item without
// "=" gets an empty value, and the last of several equal keys wins.
std::map<std::string, std::string> queryOf(const std::string& query) {
    std::map<std::string, std::string> items;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string item = query.substr(start, end - start);
        std::size_t eq = item.find('=');
        items[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
        start = end + 1;
    }
    return items;
}

LoopbackResponse submission(const std::shared_ptr<FakeSecretary::State>& s, const LoopbackRequest& request,
                            bool claim) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("requestKey")) return FakePortal::failure(400, "请求无效");
    std::unique_lock lock(s->mutex);
    // Logged before the key and the round are looked at, so replays and refused submissions count
    // here too, but a body without a request key does not.
    s->submissions.push_back(body);
    const std::string key = body["requestKey"].get<std::string>();
    json answer;
    // The key is looked up before the round is checked, so a replay gets its first answer even
    // when the drop or life has been replaced since. Refusals are not stored: the same key may
    // still be carried out later.
    if (auto seen = s->answers.find(key); seen != s->answers.end()) {
        answer = seen->second;
    } else if (claim) {
        // The refusals return before the hang-up and hold counters below, which stay in place for
        // the next submission that has an answer.
        if (s->drop.is_null() || body.value("roundId", "") != s->drop["roundId"])
            return FakePortal::failure(404, "本轮已结束");
        json* button = nullptr;
        for (auto& b : s->drop["buttons"]) {
            if (b["id"] == body.value("buttonId", "")) button = &b;
        }
        if (!button || button->value("claimed", false)) return FakePortal::failure(400, "该份已被领取");
        (*button)["claimed"] = true;
        s->drop["remainingCount"] = s->drop["remainingCount"].get<int>() - 1;
        s->drop["myClaimCount"] = s->drop["myClaimCount"].get<int>() + 1;
        s->drop["myResults"].push_back("领取成功 · 30 银元");
        // Runs with the mutex held, so the callback must not call back into this object: it would
        // deadlock.
        if (s->payClaim) s->payClaim(30);
        // A claimLimit below 1 means no limit. With a limit of 1, the first claim makes
        // myClaimCount 1 and canClaim false.
        s->drop["canClaim"] = s->drop["claimLimit"].get<int>() < 1 || s->drop["myClaimCount"] < s->drop["claimLimit"];
        ++s->executions;
        // Must come before the snapshot is taken, so that the answer carries the revision its own
        // claim produced.
        s->bumpLocked();
        answer = {
            {"ok", true}, {"code", "ok"}, {"message", "领取成功"}, {"amount", 30}, {"snapshot", s->snapshotLocked()}};
        s->answers[key] = answer;
    } else {
        if (s->life.is_null() || body.value("lifeId", "") != s->life["lifeId"] ||
            body.value("sessionId", "") != s->life["sessionId"]) {
            return FakePortal::failure(404, "投票已结束");
        }
        s->life["myVote"] = body.value("optionId", "");
        ++s->executions;
        s->bumpLocked();
        answer = {{"ok", true}, {"code", "ok"}, {"message", "投票成功"}, {"snapshot", s->snapshotLocked()}};
        s->answers[key] = answer;
    }
    // By now the change is made and its answer stored, so a hang-up loses only the reply. It goes
    // before a hold: with both pending, this submission is hung up and the next one held.
    if (s->hangUpNext > 0) {
        --s->hangUpNext;
        return FakePortal::hangUp();
    }
    if (s->holdNext > 0) {
        --s->holdNext;
        s->holdLocked(lock);
    }
    return FakePortal::json(200, answer.dump());
}

}  // namespace

FakeSecretary::FakeSecretary(FakePortal& portal) : state_(std::make_shared<State>()), portal_(portal) {
    // The handlers capture this copy and not the object, which keeps the state alive for a call
    // that outlasts it.
    auto s = state_;
    SessionGate::on(portal_, session_, "/api/portal/secretary/activities", [s](const LoopbackRequest& request) {
        auto items = queryOf(request.query);
        std::unique_lock lock(s->mutex);
        // A client behind the current revision is answered at once. One that is up to date waits
        // for a change, and when the time runs out it gets the unchanged snapshot with a 200.
        if (items.count("afterRevision") && items["wait"] == "1") {
            const std::int64_t after = std::stoll(items["afterRevision"]);
            s->changed.wait_for(lock, s->longPollWait, [&] { return s->closing || s->revision > after; });
        } else if (s->holdFirstActivities > 0) {
            --s->holdFirstActivities;
            s->holdLocked(lock);
        }
        return FakePortal::json(200, s->snapshotLocked().dump());
    });
    SessionGate::on(portal_, session_, "/api/portal/secretary/cici/claim",
                    [s](const LoopbackRequest& request) { return submission(s, request, true); });
    SessionGate::on(portal_, session_, "/api/portal/secretary/life/vote",
                    [s](const LoopbackRequest& request) { return submission(s, request, false); });
    SessionGate::on(portal_, session_, "/api/portal/secretary/life/archive", [s](const LoopbackRequest& request) {
        auto items = queryOf(request.query);
        std::lock_guard lock(s->mutex);
        if (s->archive.is_null() || s->archive.value("lifeId", "") != items["lifeId"])
            return FakePortal::failure(404, "没有这段人生");
        json reply = s->archive;
        reply["ok"] = true;
        return FakePortal::json(200, reply.dump());
    });
}

// Does not wait for the handlers. The closing flag ends the waits under way, and because it stays
// set, later ones end at once.
FakeSecretary::~FakeSecretary() {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->changed.notify_all();
}

void FakeSecretary::setDrop(json drop) {
    std::lock_guard lock(state_->mutex);
    state_->drop = std::move(drop);
    state_->bumpLocked();
}

void FakeSecretary::setLife(json life) {
    std::lock_guard lock(state_->mutex);
    state_->life = std::move(life);
    state_->bumpLocked();
}

// The archive is not part of the snapshot, so the revision stays and no long poll wakes.
void FakeSecretary::setArchive(json archive) {
    std::lock_guard lock(state_->mutex);
    state_->archive = std::move(archive);
}

void FakeSecretary::payClaimsTo(std::function<void(std::int64_t)> pay) {
    std::lock_guard lock(state_->mutex);
    state_->payClaim = std::move(pay);
}

void FakeSecretary::setServerTimeMs(std::int64_t ms) {
    std::lock_guard lock(state_->mutex);
    // From here on the snapshots' time stands still until it is set again.
    state_->serverTimeMs = ms;
}

// A poll already waiting keeps the limit it began with.
void FakeSecretary::setLongPollWait(std::chrono::milliseconds wait) {
    std::lock_guard lock(state_->mutex);
    state_->longPollWait = wait;
}

std::int64_t FakeSecretary::revision() const {
    std::lock_guard lock(state_->mutex);
    return state_->revision;
}

void FakeSecretary::holdNextSubmission() {
    std::lock_guard lock(state_->mutex);
    // Calls add up: two of them hold the next two submissions.
    ++state_->holdNext;
}

void FakeSecretary::holdNextFirstActivities() {
    std::lock_guard lock(state_->mutex);
    ++state_->holdFirstActivities;
}

void FakeSecretary::hangUpNextSubmission() {
    std::lock_guard lock(state_->mutex);
    ++state_->hangUpNext;
}

void FakeSecretary::releaseHeld() {
    std::lock_guard lock(state_->mutex);
    // With nothing held this has no later effect: a release is not saved up for the next hold.
    ++state_->releaseGeneration;
    state_->changed.notify_all();
}

std::size_t FakeSecretary::heldCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

// True at once when enough answers are already held, false when the timeout passes first.
bool FakeSecretary::waitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->held >= count; });
}

std::vector<json> FakeSecretary::submissions() const {
    std::lock_guard lock(state_->mutex);
    return state_->submissions;
}

int FakeSecretary::executions() const {
    std::lock_guard lock(state_->mutex);
    return state_->executions;
}

// The remaining count is taken as given and not derived from the buttons, so a test can make the
// two differ.
json FakeSecretary::drop(const std::string& roundId, int buttons, int remaining, std::int64_t expiresAtMs) {
    json list = json::array();
    for (int i = 1; i <= buttons; ++i)
        list.push_back({{"id", "b" + std::to_string(i)}, {"label", "红包 " + std::to_string(i)}, {"claimed", false}});
    return {{"roundId", roundId},
            {"revision", 1},
            {"title", "小秘的午后掉落"},
            {"status", "active"},
            {"expiresAtMs", expiresAtMs},
            {"totalCount", buttons},
            {"remainingCount", remaining},
            {"myClaimCount", 0},
            {"claimLimit", 1},
            {"canClaim", true},
            {"buttons", list},
            {"myResults", json::array()}};
}

json FakeSecretary::life(const std::string& lifeId, const std::string& sessionId, std::int64_t expiresAtMs) {
    return {{"lifeId", lifeId},
            {"historyRevision", "h1"},
            {"sessionId", sessionId},
            {"revision", 1},
            {"status", "voting"},
            {"age", "24"},
            {"stage", "青年"},
            {"attributes", {{"health", "80"}, {"pressure", "60"}, {"wealth", "130"}, {"luck", "55"}}},
            {"title", "第一份工作"},
            {"body", "她收到了两份录用通知。"},
            {"options", {{{"id", "o1"}, {"label", "去大城市闯一闯"}}, {{"id", "o2"}, {"label", "留在家乡"}}}},
            {"expiresAtMs", expiresAtMs},
            {"canVote", true},
            {"rewardRiskText", "选对了可得 20 银元"}};
}

}  // namespace varnu::testing
