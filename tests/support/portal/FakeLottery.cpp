/*
 * Plays the portal's lotteries and red packets for one member, keeping both as JSON snapshots in a
 * single State that the route handlers and the test's own calls share under one mutex. The
 * constructor registers the fixed routes; a lottery's own address and actions are registered when
 * a test puts it or a creation request makes it. Most changes go through a request key: the answer
 * stored under it is replayed instead of running the change again. Coins move through a callback
 * the test may supply, and packet deadlines are applied when a request arrives, not by a timer.
 */
#include "tests/support/portal/FakeLottery.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "Platform/Foundation/URLComponents.h"
#include "tests/support/portal/SessionGate.h"

namespace varnu::testing {

using nlohmann::json;

namespace {

// The creation page as the portal serves it into the app's frame: it asks the app for its context,
// shows the member's balance (read again after a publish), checks what was typed and creates a
// lottery with it, all through the bridge "lottery" (posted to the app's window; the answers come
// back from it). Only the title is
// required; the other fields go into the creation when filled. Its controls stand at fixed places
// so a person's pointer finds them inside the frame: the title and the button at the top, the other
// fields below the status line.
constexpr const char* defaultCreatePage = R"(<!doctype html>
<meta charset="utf-8"><title>创建抽奖</title>
<style>
body{margin:0;font:15px sans-serif;color:#182f40;background:#e9f0f5}
#head{position:absolute;left:12px;top:10px}
#title{position:absolute;left:12px;top:40px;width:240px;height:36px;box-sizing:border-box;font-size:15px}
#create{position:absolute;left:12px;top:92px;width:120px;height:40px;font-size:15px}
#status{position:absolute;left:12px;top:146px;right:12px}
#more{position:absolute;left:12px;top:176px}
#more label{display:block;height:44px;font-size:13px}
#more input{display:block;width:240px;height:24px;box-sizing:border-box;font-size:14px}
</style>
<div id="head">发起抽奖 <span id="silver"></span></div>
<input id="title" placeholder="抽奖标题">
<button id="create" type="button">发布抽奖</button>
<div id="status"></div>
<div id="more">
<label>抽奖说明<input id="description" placeholder="选填"></label>
<label>奖品名称<input id="prize" placeholder="银元"></label>
<label>奖品份数<input id="count" inputmode="numeric" placeholder="2"></label>
<label>每份银元<input id="amount" inputmode="numeric" placeholder="100"></label>
<label>报名口令<input id="keyword" placeholder="选填"></label>
<label>几小时后开奖<input id="hours" inputmode="numeric" placeholder="24"></label>
</div>
<script>
(function () {
  let next = 0;
  let silver = null;
  const waiting = {};
  function ask(action, input) {
    return new Promise(function (resolve, reject) {
      const id = ++next;
      waiting[id] = {resolve: resolve, reject: reject};
      const body = {action: action};
      if (input !== undefined) body.input = input;
      parent.postMessage({handler: 'lottery', id: id, body: body}, '*');
    });
  }
  window.addEventListener('message', function (e) {
    const m = e.data;
    if (e.source !== parent || !m || m.handler !== 'lottery' || !waiting[m.id]) return;
    const w = waiting[m.id];
    delete waiting[m.id];
    if ('result' in m) w.resolve(m.result); else w.reject(new Error(m.error));
  });
  const status = document.getElementById('status');
  const value = function (id) { return document.getElementById(id).value.trim(); };
  // A whole number within [low, high] typed in the field, null when it is empty, NaN when it is not one.
  function whole(id, low, high) {
    const text = value(id);
    if (text === '') return null;
    if (!/^[0-9]+$/.test(text)) return NaN;
    const n = Number(text);
    return n >= low && n <= high ? n : NaN;
  }
  // The member's balance, read again after each publish (its prizes have left the wallet).
  function readContext() {
    return ask('context').then(function (answer) {
      silver = answer.context.silver;
      document.getElementById('silver').textContent = '余额 ' + silver + ' 银元';
    });
  }
  readContext().catch(function (error) { status.textContent = error.message; });
  document.getElementById('create').addEventListener('click', function () {
    const input = {title: value('title')};
    const count = whole('count', 1, 100), amount = whole('amount', 0, 1000000), hours = whole('hours', 1, 720);
    if (input.title === '') { status.textContent = '请填写抽奖标题'; return; }
    if (input.title.length > 60) { status.textContent = '标题最多 60 个字'; return; }
    if (Number.isNaN(count)) { status.textContent = '奖品份数需为 1 到 100 的整数'; return; }
    if (Number.isNaN(amount)) { status.textContent = '每份银元需为不小于 0 的整数'; return; }
    if (Number.isNaN(hours)) { status.textContent = '开奖时间需在 1 到 720 小时之内'; return; }
    if (value('description') !== '') input.description = value('description');
    if (value('prize') !== '' || count !== null || amount !== null) {
      const each = amount === null ? 100 : amount, shares = count === null ? 2 : count;
      if (silver !== null && each * shares > silver) {
        status.textContent = '银元余额不足：需要 ' + each * shares + ' 银元';
        return;
      }
      input.prizes = [{type: each > 0 ? 'silver' : 'item', name: value('prize') || (each > 0 ? '银元' : '奖品'),
                       count: shares, amount: each, instructions: ''}];
    }
    if (value('keyword') !== '') input.keyword = value('keyword');
    if (hours !== null) input.deadlineMs = Date.now() + hours * 3600 * 1000;
    status.textContent = '正在发布…';
    ask('create', input).then(function (answer) {
      status.textContent = answer.message;
      readContext().catch(function () {});
    }, function (error) { status.textContent = error.message; });
  });
})();
</script>
)";

}  // namespace

// Held by shared pointer from the FakeLottery and from each handler. The vectors hand out raw
// pointers through the find methods, so those are good only while the mutex is held and nothing is
// added.
struct FakeLottery::State {
    // The member's session: while forgotten the portal's routes here refuse (SessionGate.h).
    std::shared_ptr<SessionGate> session = std::make_shared<SessionGate>();
    FakeHold claims;  // passed before the lock is taken
    FakeHold lists;   // the same, by the packet list (not a packet's detail)
    mutable std::mutex mutex;
    std::vector<json> lotteries;  // in insertion order
    // Ids the "visible" list shows. This set decides, not the "visible" field inside a lottery's
    // JSON, which is merely answered as it stands.
    std::set<std::int64_t> visible;
    // Code and instructions by winner id, the id a draw writes into "winners".
    std::map<std::int64_t, std::pair<std::string, std::string>> codes;
    std::string createPage = defaultCreatePage;
    // Answered as set: settling coins does not change "silver" here, so a test with a purse has to
    // set the context anew for the page to show the new balance.
    json context = {{"silver", 5000}};
    std::vector<json> packets;
    // While set, the clock stands still at this moment; unset, the system clock is used.
    std::optional<std::int64_t> serverTimeMs;
    std::string memberName = "小明";
    // One map serves every route that honours a key, so a key must not be shared by two different
    // operations: the second would get the first one's answer.
    std::map<std::string, LoopbackResponse> answered;  // request key -> first answer
    // By request path, in order of arrival, replays included; a body that is no JSON object is
    // kept as an empty one.
    std::map<std::string, std::vector<json>> bodies;
    // Counts changes answered with status 200; a replay adds nothing.
    int executions = 0;
    // Moves the member's coins (FakeLottery::payFrom); none: the coins never run out.
    std::function<bool(std::int64_t, const std::string&, const std::string&)> pay;

    // Pays `amount` (negative: charges it) to the member; false when the member cannot pay.
    bool settle(std::int64_t amount, const std::string& label, const std::string& source) const {
        // Without a callback every payment succeeds, and an amount of 0 never reaches the
        // callback. The callers hold the mutex, so the callback must not call back into this
        // FakeLottery, which would lock the same mutex twice.
        return !pay || amount == 0 || pay(amount, label, source);
    }
    json* findLottery(std::int64_t id) {
        for (auto& l : lotteries)
            if (l["id"] == id) return &l;
        // A null result is an ordinary outcome: handlers turn it into a 404, and putLottery takes
        // it to mean the lottery is new.
        return nullptr;
    }
    // A packet past its deadline, or with no share left, takes no more claims (with mutex held).
    void closeSpentPackets() {
        // One reading of the clock for the whole pass, so packets with the same deadline close
        // together.
        const std::int64_t at = now();
        for (auto& p : packets) {
            // A packet whose last share is taken has stopped running, for every member: the portal
            // lists it as no longer active, also to those who claimed from it or never could.
            if (p.value("remainingCount", std::int64_t(0)) <= 0) p["active"] = false;
            // A packet already closed keeps its reason: one the member claimed stays "已领取" even
            // after it runs out or expires.
            if (!p.value("canClaim", false)) continue;
            // The deadline itself counts as expired. It is checked before the shares, so a packet
            // both late and empty says "已过期".
            if (at >= p.value("expiresAtMs", std::int64_t(0))) {
                p["canClaim"] = false, p["disabledReason"] = "已过期";
            } else if (p.value("remainingCount", std::int64_t(0)) <= 0) {
                p["canClaim"] = false, p["disabledReason"] = "已领完";
            }
        }
    }
    json* findPacket(std::int64_t id) {
        for (auto& p : packets)
            if (p["id"] == id) return &p;
        return nullptr;
    }
    // Milliseconds since the epoch, the unit of the deadlines it is compared with.
    std::int64_t now() const {
        return serverTimeMs.value_or(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    }
};

namespace {

// The first item of that name wins when the query repeats it; no value at all means the name is
// absent, which the packet route uses to tell its list from a detail.
std::optional<std::string> fakeLotteryQuery(const LoopbackRequest& r, const std::string& name) {
    for (const auto& item : platform::URLComponents::decodeQueryItems(r.query))
        if (item.name == name) return item.value;
    return std::nullopt;
}

// Parsing is told not to throw, so a missing or broken body becomes an empty object and the
// handlers fall back on their defaults for each field.
json fakeLotteryBody(const LoopbackRequest& r) {
    auto body = json::parse(r.body, nullptr, false);
    return body.is_object() ? body : json::object();
}

// The reply must be an object, since "ok" is written into it beside the caller's fields.
LoopbackResponse fakeLotteryOK(json reply) {
    reply["ok"] = true;
    return FakePortal::json(200, reply.dump());
}

// The coins a lottery's silver prizes hold (shares times coins each).
std::int64_t silverPrizes(const json& lottery) {
    // The builder's single prize of 2 shares at 100 gives 200. Prizes of other types add nothing,
    // even with an amount, because they are not paid in coins.
    std::int64_t coins = 0;
    for (const auto& prize : lottery.value("prizes", json::array()))
        if (prize.value("type", "") == "silver")
            coins += prize.value("count", std::int64_t(0)) * prize.value("amount", std::int64_t(0));
    return coins;
}

}  // namespace

// The handlers capture the shared state and the portal, never this object, so they do not depend
// on the FakeLottery staying alive. The ones that register further routes hold the portal by
// reference.
FakeLottery::FakeLottery(FakePortal& portal) : state_(std::make_shared<State>()), portal_(portal) {
    auto state = state_;
    // Runs a mutation once per request key; a replay answers what the first run answered.
    auto once = [state](const LoopbackRequest& r, std::function<LoopbackResponse(json&)> body) {
        json input = fakeLotteryBody(r);
        // Held from the key's lookup until the answer is stored, so two requests with the same key
        // arriving together still run once. The body therefore runs locked and must not take the
        // mutex itself.
        std::lock_guard lock(state->mutex);
        // Recorded before the replay check, so a test can count how often a client sent the
        // request and compare that with the executions.
        state->bodies[r.path].push_back(input);
        std::string key = input.value("requestKey", std::string());
        // A request without a key runs every time it is sent.
        if (!key.empty()) {
            if (auto it = state->answered.find(key); it != state->answered.end()) return it->second;
        }
        LoopbackResponse answer = body(input);
        // A refusal is not counted, yet it is stored under its key below, so repeating the same
        // key repeats the refusal even if the member could pay by then.
        if (answer.status == 200) ++state->executions;
        if (!key.empty()) state->answered[key] = answer;
        return answer;
    };
    SessionGate::on(portal, state->session, "/api/portal/lotteries", [&portal, state, once](const LoopbackRequest& r) {
        if (r.method == "POST") {
            // Stays 0 when the creation is refused or replayed, so the routes of a new lottery are
            // registered just once, by the run that made it.
            std::int64_t made = 0;
            LoopbackResponse answer = once(r, [state, &made](json& input) {
                std::int64_t id = 1;
                // One above the highest id held: with 3 and 7 present the new one is 8, and the
                // first of all is 1. Numbering by count could collide with ids a test has chosen.
                for (const auto& l : state->lotteries) id = std::max<std::int64_t>(id, l["id"].get<std::int64_t>() + 1);
                // Starts from the builder's lottery, so whatever the request leaves out keeps the
                // builder's value. A creation with just a title has its prize of 2 shares at 100
                // and costs the creator 200 coins.
                json created = lottery(id, input.value("title", std::string("新抽奖")));
                if (input.contains("prizes") && input["prizes"].is_array() && !input["prizes"].empty())
                    created["prizes"] = input["prizes"];
                // The silver prizes are taken from the creator when the lottery is made.
                if (!state->settle(-silverPrizes(created), "发布抽奖 " + created["title"].get<std::string>(),
                                   "lottery"))
                    return FakePortal::failure(400, "银元余额不足", "insufficient_balance");
                if (input.contains("keyword") && input["keyword"].is_string()) created["keyword"] = input["keyword"];
                // Without a deadline of its own the lottery is drawn a day after it is made, as the
                // creation page's "几小时后开奖" (24) says, not at the builder's fixed date.
                created["deadlineMs"] = input.contains("deadlineMs") && input["deadlineMs"].is_number_integer()
                                            ? input["deadlineMs"]
                                            : json(state->now() + 24 * 3600 * 1000);
                // Clears the builder's 3 participants, since nobody has joined a lottery just
                // made.
                created["participantCount"] = 0;
                created["isCreator"] = true;
                created["creatorName"] = state->memberName;
                // The creator may draw and cancel from the start. The builder's "canJoin" is kept,
                // so the creator can also join.
                created["canDraw"] = true;
                created["canCancel"] = true;
                if (input.contains("description") && input["description"].is_string())
                    created["description"] = input["description"];
                // Added after the payment went through, so a refused creation leaves neither a
                // lottery nor a used id.
                state->lotteries.push_back(created);
                state->visible.insert(id);
                made = id;
                return fakeLotteryOK({{"lottery", created}, {"message", "抽奖已发布"}});
            });
            // The new lottery answers at its own address and takes the actions, as a seeded one.
            if (made != 0) routeLottery(portal, state, made);
            return answer;
        }
        // Any method other than POST is answered as a listing.
        std::lock_guard lock(state->mutex);
        const std::string kind = fakeLotteryQuery(r, "kind").value_or("visible");
        json items = json::array();
        for (const auto& l : state->lotteries) {
            const std::int64_t id = l["id"];
            // The first kind asks the visible set, the others the lottery's own flags, so a
            // lottery can stand in several lists at once. An unknown kind gives an empty list, not
            // an error.
            const bool listed = kind == "visible"        ? state->visible.count(id) > 0
                                : kind == "created"      ? l["isCreator"].get<bool>()
                                : kind == "participated" ? l["joined"].get<bool>()
                                : kind == "won"          ? l["isWinner"].get<bool>()
                                                         : false;
            if (listed) items.push_back(l);
        }
        json reply = {{"items", items}};
        // All matches are in this one answer, so the cursor never points to a further page.
        if (kind != "visible") reply["nextCursor"] = 0;
        // A client that lost the reply to a creation can list again with its key and see whether
        // that key has been answered, without sending the creation again.
        if (auto key = fakeLotteryQuery(r, "requestKey"))
            reply["actionReceipt"] = {{"done", state->answered.count(*key) > 0}, {"error", ""}};
        return fakeLotteryOK(reply);
    });
    SessionGate::on(portal, state->session, "/api/portal/lotteries/context", [state](const LoopbackRequest&) {
        std::lock_guard lock(state->mutex);
        return fakeLotteryOK({{"context", state->context}});
    });
    // Goes through the request key too, so its body is logged and a first run counts as an
    // execution although nothing in the state changes.
    SessionGate::on(portal, state->session, "/api/portal/lotteries/poster", [state, once](const LoopbackRequest& r) {
        return once(r, [](json&) { return fakeLotteryOK({{"posterUrl", "/api/lottery-form/poster?id=1"}}); });
    });
    // Registered without the session gate, so the page still loads while the session is forgotten,
    // whereas the lottery calls behind it are refused.
    portal.on("/lottery/create", [state](const LoopbackRequest&) {
        std::lock_guard lock(state->mutex);
        LoopbackResponse page;
        page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        page.body = state->createPage;
        return page;
    });
    SessionGate::on(portal, state->session, "/api/portal/red-packets", [state](const LoopbackRequest& r) {
        const std::optional<std::string> id = fakeLotteryQuery(r, "id");
        // Passed before the lock, so a list that waits here does not stop the other routes or the
        // test's own calls. A request with an id skips it.
        if (!id) state->lists.pass();
        std::lock_guard lock(state->mutex);
        // Brings every packet up to date first, so a deadline that passed since the last request
        // shows in this answer.
        state->closeSpentPackets();
        if (id) {
            json* p = state->findPacket(std::stoll(*id));
            if (!p) return FakePortal::failure(404, "红包不存在");
            return fakeLotteryOK({{"packet", *p}});
        }
        return fakeLotteryOK({{"packets", state->packets}, {"serverTimeMs", state->now()}});
    });
    SessionGate::on(portal, state->session, "/api/portal/red-packets/claim", [state, once](const LoopbackRequest& r) {
        // Outside the request key's lock: waiting inside it would block every other handler and
        // setter that needs the mutex.
        state->claims.pass();
        return once(r, [state](json& input) {
            // Must come before the check of "canClaim", or a packet whose deadline has just passed
            // could still be claimed.
            state->closeSpentPackets();
            json* p = state->findPacket(input.value("id", std::int64_t(0)));
            if (!p) return FakePortal::failure(404, "红包不存在");
            if (!(*p)["canClaim"].get<bool>()) {
                // The reason text picks the code, and any reason other than these two counts as
                // already claimed. These answers have status 200, so they are counted as
                // executions and the code is what tells them from a success.
                const std::string reason = (*p).value("disabledReason", "");
                if (reason == "已过期")
                    return fakeLotteryOK({{"code", "expired"}, {"message", "红包已过期"}, {"packet", *p}});
                if (reason == "已领完")
                    return fakeLotteryOK({{"code", "empty"}, {"message", "红包已领完"}, {"packet", *p}});
                return fakeLotteryOK({{"code", "claimed"}, {"message", "你已领取过"}, {"packet", *p}});
            }
            // Each claim takes an equal part of what is left, rounded down, and the last share
            // takes the whole rest. With 100 coins in 3 shares the claims are 33 of 100, 33 of 67
            // and 34 of 34, so no coin remains. The test for zero only guards the division, as an
            // empty packet was closed above.
            const std::int64_t count = (*p)["remainingCount"];
            const std::int64_t left = (*p)["remainingAmount"];
            const std::int64_t share = count > 0 ? left / count : 0;
            state->settle(share, "领红包 " + (*p)["title"].get<std::string>(), "redPacket");
            (*p)["remainingCount"] = count - 1;
            (*p)["remainingAmount"] = left - share;
            (*p)["myAmount"] = share;
            (*p)["canClaim"] = false;
            (*p)["disabledReason"] = "已领取";
            (*p)["claims"].push_back({{"label", state->memberName}, {"amount", share}});
            // When this claim took the last share, the packet in the answer must already be
            // inactive. The reason "已领取" set above survives, since the packet can no longer be
            // claimed.
            state->closeSpentPackets();
            return fakeLotteryOK(
                {{"code", "ok"}, {"message", "领取成功，获得 " + std::to_string(share) + " 银元"}, {"packet", *p}});
        });
    });
    SessionGate::on(portal, state->session, "/api/portal/red-packets/create", [state, once](const LoopbackRequest& r) {
        return once(r, [state](json& input) {
            std::int64_t id = 1;
            for (const auto& p : state->packets) id = std::max<std::int64_t>(id, p["id"].get<std::int64_t>() + 1);
            // Expires 600000 ms after the portal's clock: with the server time set to 1000000 it
            // closes at 1600000, so a test with a fixed clock has to move it to see the packet
            // expire.
            json made = packet(id, input.value("title", std::string()), input.value("amount", std::int64_t(0)),
                               input.value("count", std::int64_t(0)), state->now() + 10 * 60 * 1000);
            // The packet's coins leave the sender when it is sent.
            if (!state->settle(-made["totalAmount"].get<std::int64_t>(), "发红包 " + made["title"].get<std::string>(),
                               "redPacket"))
                return FakePortal::failure(400, "银元余额不足", "insufficient_balance");
            // Replaces the builder's "阿强", as the member is the sender here.
            made["creator"] = state->memberName;
            state->packets.push_back(made);
            // The reply does not carry the packet; a client finds it and its id in the list.
            return fakeLotteryOK({{"code", "ok"}, {"message", "红包已发出"}});
        });
    });
}

// Nothing is unregistered here. The handlers' own pointers keep the state alive, so a request that
// comes later still finds it.
FakeLottery::~FakeLottery() = default;

void FakeLottery::setSessionAlive(std::function<bool()> alive) { state_->session->setAlive(std::move(alive)); }

// A lottery by someone else, open to join but not to draw or cancel; a test alters fields before
// putting it. The handlers read its flags without defaults, so a hand-made lottery needs all of
// them as well. Publication and deadline lie 86400000 ms, one day, apart.
json FakeLottery::lottery(std::int64_t id, const std::string& title) {
    return {{"id", id},
            {"title", title},
            {"description", "参与即有机会获得银元"},
            {"creatorName", "阿强"},
            {"status", "published"},
            {"prizes",
             json::array(
                 {{{"type", "silver"}, {"name", "银元"}, {"count", 2}, {"amount", 100}, {"instructions", ""}}})},
            {"keyword", ""},
            {"participantCount", 3},
            {"deadlineMs", 1798761600000},
            {"publishAtMs", 1798675200000},
            {"targetCount", 0},
            {"minimumCount", 1},
            {"manual", false},
            {"shortagePolicy", "draw"},
            {"claimDays", 7},
            {"conditions", {{"activeDays", 0}, {"messages", 0}, {"memberDays", 0}, {"allowListCount", 0}}},
            {"isCreator", false},
            {"joined", false},
            {"isWinner", false},
            {"canJoin", true},
            {"canLeave", false},
            {"canDraw", false},
            {"canCancel", false},
            {"creatorDone", false},
            {"received", false},
            {"visible", true},
            {"reason", ""},
            {"winners", json::array()}};
}

// A fresh packet has all its coins and shares left, and the deadline is absolute, not a duration.
// To stage one partly claimed, lower both remaining fields together, because the next share is
// computed from the two.
json FakeLottery::packet(std::int64_t id, const std::string& title, std::int64_t amount, std::int64_t count,
                         std::int64_t expiresAtMs) {
    return {{"id", id},
            {"title", title},
            {"creator", "阿强"},
            {"totalAmount", amount},
            {"remainingAmount", amount},
            {"totalCount", count},
            {"remainingCount", count},
            {"expiresAtMs", expiresAtMs},
            {"protectedUntilMs", 0},
            {"active", true},
            {"canClaim", true},
            {"disabledReason", ""},
            {"claims", json::array()}};
}

// The lottery needs an "id". Replacing one keeps its place in the lists and swaps the whole
// snapshot, so fields left out of the new one are gone.
void FakeLottery::putLottery(json lottery, bool visible) {
    const std::int64_t id = lottery["id"];
    {
        std::lock_guard lock(state_->mutex);
        if (json* existing = state_->findLottery(id)) {
            *existing = std::move(lottery);
        } else {
            state_->lotteries.push_back(std::move(lottery));
        }
        // Passing false also takes a lottery off the visible list that was on it before.
        if (visible) {
            state_->visible.insert(id);
        } else {
            state_->visible.erase(id);
        }
    }
    // Called after the lock is released, and for a replaced lottery too; the handlers look the
    // lottery up at each request, so they answer with the new snapshot.
    routeLottery(portal_, state_, id);
}

// The handlers keep the id and not a pointer, because the vector may move its elements when
// another lottery is added.
void FakeLottery::routeLottery(FakePortal& portal, const std::shared_ptr<State>& state, std::int64_t id) {
    const std::string base = "/api/portal/lotteries/" + std::to_string(id);
    SessionGate::on(portal, state->session, base, [state, id](const LoopbackRequest&) {
        std::lock_guard lock(state->mutex);
        json* l = state->findLottery(id);
        if (!l) return FakePortal::failure(404, "抽奖不存在");
        return fakeLotteryOK({{"lottery", *l}});
    });
    auto act = [&portal, state, id, base](const std::string& action) {
        SessionGate::on(portal, state->session, base + "/" + action, [state, id, action](const LoopbackRequest& r) {
            json input = fakeLotteryBody(r);
            std::lock_guard lock(state->mutex);
            // The same replay rule as for creations, with one difference: refusals and a missing
            // lottery return before the answer is stored. A join refused with key "k" can thus
            // succeed later with the same "k", once the lottery allows it.
            state->bodies[r.path].push_back(input);
            const std::string key = input.value("requestKey", std::string());
            if (auto it = state->answered.find(key); !key.empty() && it != state->answered.end()) return it->second;
            json* l = state->findLottery(id);
            if (!l) return FakePortal::failure(404, "抽奖不存在");
            // Changes through this reference go straight into the stored lottery. It stays valid
            // because the lock is held and no branch below adds a lottery.
            json& x = *l;
            std::string message;
            auto refuse = [](const std::string& text) { return FakePortal::failure(409, text, "lottery_refused"); };
            if (action == "join") {
                if (!x["canJoin"].get<bool>()) return refuse("当前不能报名");
                // Joining and leaving swap the two permissions, so neither can be done twice in a
                // row and the count goes from 3 to 4 and back to 3.
                x["joined"] = true, x["canJoin"] = false, x["canLeave"] = true;
                x["participantCount"] = x["participantCount"].get<std::int64_t>() + 1;
                message = "报名成功";
            } else if (action == "leave") {
                if (!x["canLeave"].get<bool>()) return refuse("当前不能退出");
                x["joined"] = false, x["canJoin"] = true, x["canLeave"] = false;
                x["participantCount"] = x["participantCount"].get<std::int64_t>() - 1;
                message = "已退出报名";
            } else if (action == "draw") {
                if (!x["canDraw"].get<bool>()) return refuse("当前不能开奖");
                // Closing all four permissions makes the draw final: a second draw, a late join or
                // a cancellation is refused. "joined" is kept, so the lottery stays in the
                // "participated" list.
                x["status"] = "settled", x["canDraw"] = false, x["canCancel"] = false, x["canJoin"] = false,
                x["canLeave"] = false;
                // Each prize has its shares: the member (when joined) takes one of the code prize
                // when there is one, else of the first prize; 阿强 takes one of the first prize with a
                // share left. A lottery without prizes gives each of them a "奖品".
                json prizes = x["prizes"];
                if (prizes.empty()) prizes = json::array({{{"name", "奖品"}, {"amount", 0}, {"count", 2}}});
                // Shares not yet given, index for index with the prizes. A missing or negative
                // count becomes 0, so such a prize is never awarded.
                std::vector<std::int64_t> left;
                for (const auto& p : prizes)
                    left.push_back(std::max<std::int64_t>(0, p.value("count", std::int64_t(0))));
                json winners = json::array();
                // Takes one share of the prize at that index and notes the winner. The caller must
                // have checked that a share is left.
                auto award = [&](std::size_t index, std::int64_t winnerID, const std::string& name, bool self) {
                    --left[index];
                    const json& won = prizes[index];
                    json winner = {{"id", winnerID},          {"name", name},      {"prizeName", won["name"]},
                                   {"amount", won["amount"]}, {"fulfillment", ""}, {"isSelf", self}};
                    if (self) winner["canClaimCode"] = won.value("type", "") == "code";
                    winners.push_back(winner);
                };
                if (x["joined"].get<bool>()) {
                    // Stays at the first prize when no code prize is found.
                    std::size_t own = 0;
                    for (std::size_t i = 0; i < prizes.size(); ++i)
                        if (prizes[i].value("type", "") == "code") {
                            own = i;
                            break;
                        }
                    // If the chosen prize has no share left the member wins nothing; the other
                    // prizes are not tried.
                    if (left[own] > 0) {
                        if (prizes[own].value("type", "") == "silver")
                            state->settle(prizes[own].value("amount", std::int64_t(0)),
                                          "抽奖中奖 " + x["title"].get<std::string>(), "lottery");
                        // Lottery 7 gives the member winner id 701 and "阿强" 702, so a test can set
                        // the code for 701 before the draw has happened.
                        award(own, id * 100 + 1, state->memberName, true);
                        x["isWinner"] = true;
                    }
                }
                for (std::size_t i = 0; i < prizes.size(); ++i)
                    if (left[i] > 0) {
                        award(i, id * 100 + 2, "阿强", false);
                        break;
                    }
                // The silver of the shares nobody won goes back to the creator ("照开，未分配银元退款").
                if (x["isCreator"].get<bool>()) {
                    // With 2 shares at 100 and the member not joined, "阿强" takes one and 100 coins
                    // go back; had the member joined, both shares would be taken and the refund
                    // would be 0, which moves nothing.
                    std::int64_t unallocated = 0;
                    for (std::size_t i = 0; i < prizes.size(); ++i)
                        if (prizes[i].value("type", "") == "silver")
                            unallocated += left[i] * prizes[i].value("amount", std::int64_t(0));
                    state->settle(unallocated, "抽奖退款 " + x["title"].get<std::string>(), "lottery");
                }
                x["winners"] = winners;
                message = "已开奖";
            } else if (action == "cancel") {
                // A draw withdraws this permission, so the full refund below cannot return coins
                // that were already won. For 2 shares at 100 it is the whole 200 taken at
                // creation.
                if (!x["canCancel"].get<bool>()) return refuse("当前不能取消");
                // The creator's silver prizes go back to the creator.
                if (x["isCreator"].get<bool>())
                    state->settle(silverPrizes(x), "抽奖退款 " + x["title"].get<std::string>(), "lottery");
                x["status"] = "cancelled", x["canDraw"] = false, x["canCancel"] = false, x["canJoin"] = false,
                x["canLeave"] = false;
                message = "已取消并退款";
            } else if (action == "creatorDone") {
                // Confirming, here and in the branch below, takes the lottery off the visible list
                // alone; it still answers at its address and in the lists that go by its flags.
                x["creatorDone"] = true;
                state->visible.erase(id);
                message = "已确认发奖";
            } else if (action == "received") {
                x["received"] = true;
                state->visible.erase(id);
                message = "已确认收到";
            }
            ++state->executions;
            // Holds a copy of the lottery as it is now, so a replay shows this moment even if the
            // lottery has changed since.
            LoopbackResponse answer = fakeLotteryOK({{"lottery", x}, {"message", message}});
            if (!key.empty()) state->answered[key] = answer;
            return answer;
        });
    };
    // Each name needs its branch in the handler above: a name without one would change nothing and
    // still answer success with an empty message.
    for (const char* action : {"join", "leave", "draw", "cancel", "creatorDone", "received"}) act(action);
    // Uses no request key: asking again gives the same code and is not counted as an execution.
    // The winner id alone finds the code, whichever lottery's address was used.
    SessionGate::on(portal, state->session, base + "/claimCode", [state](const LoopbackRequest& r) {
        json input = fakeLotteryBody(r);
        std::lock_guard lock(state->mutex);
        state->bodies[r.path].push_back(input);
        auto it = state->codes.find(input.value("winnerId", std::int64_t(0)));
        if (it == state->codes.end()) return FakePortal::failure(404, "没有可领取的券码");
        json reply = {{"code", it->second.first}, {"prizeName", "会员兑换码"}};
        if (!it->second.second.empty()) reply["instructions"] = it->second.second;
        return fakeLotteryOK(reply);
    });
}

// Returns a copy, so the caller may keep it after the lock is gone; later requests do not change
// it.
std::optional<json> FakeLottery::lotteryWith(std::int64_t id) const {
    std::lock_guard lock(state_->mutex);
    if (json* l = state_->findLottery(id)) return *l;
    return std::nullopt;
}

// May come before or after the draw, as the code is looked up when it is claimed. A second call
// for the same winner replaces the first.
void FakeLottery::setPrizeCode(std::int64_t winnerId, std::string code, std::string instructions) {
    std::lock_guard lock(state_->mutex);
    state_->codes[winnerId] = {std::move(code), std::move(instructions)};
}

void FakeLottery::setCreatePage(std::string html) {
    std::lock_guard lock(state_->mutex);
    state_->createPage = std::move(html);
}

// Replaces the whole context, so it must include "silver", which the default creation page reads.
void FakeLottery::setContext(json context) {
    std::lock_guard lock(state_->mutex);
    state_->context = std::move(context);
}

// Only stored here: a packet put with its deadline already past is closed by the next packet
// request. It needs an "id", and replacing one keeps its place in the list.
void FakeLottery::putPacket(json packet) {
    std::lock_guard lock(state_->mutex);
    if (json* existing = state_->findPacket(packet["id"])) {
        *existing = std::move(packet);
    } else {
        state_->packets.push_back(std::move(packet));
    }
}

// Shows the packet as the last request left it. After the clock is moved past its deadline it can
// still say "canClaim" until a packet request closes it.
std::optional<json> FakeLottery::packetWith(std::int64_t id) const {
    std::lock_guard lock(state_->mutex);
    if (json* p = state_->findPacket(id)) return *p;
    return std::nullopt;
}

// Applies from the next request on: to packet deadlines, to the time sent with the list, and to
// the default deadline of new lotteries and packets.
void FakeLottery::setServerTimeMs(std::int64_t ms) {
    std::lock_guard lock(state_->mutex);
    state_->serverTimeMs = ms;
}

// The callback gets the coins signed from the member's side (200 pays, -200 charges), then a label
// and a source. Answering false to a charge refuses the creation or the packet. It runs with the
// mutex held.
void FakeLottery::payFrom(std::function<bool(std::int64_t, const std::string&, const std::string&)> move) {
    std::lock_guard lock(state_->mutex);
    state_->pay = std::move(move);
}

// Affects names written from now on; lotteries, winners and claims already recorded keep the old
// one.
void FakeLottery::setMemberName(std::string name) {
    std::lock_guard lock(state_->mutex);
    state_->memberName = std::move(name);
}

// A path nobody has posted to gives an empty list.
std::vector<json> FakeLottery::bodies(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->bodies.find(path);
    return it == state_->bodies.end() ? std::vector<json>{} : it->second;
}

int FakeLottery::executions() const {
    std::lock_guard lock(state_->mutex);
    return state_->executions;
}

// Both are reached without the mutex, so a test can work them while a request waits there.
FakeHold& FakeLottery::claims() { return state_->claims; }
FakeHold& FakeLottery::lists() { return state_->lists; }

}  // namespace varnu::testing
