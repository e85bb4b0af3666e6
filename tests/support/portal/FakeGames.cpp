/*
 * Plays the portal's table games for one member, keeping for each kind a current game, the rounds
 * it can be asked for again, and an optional scripted play. A start opens a new table, while a
 * join or an action swaps in the play's seated or settled game, or changes the current one in
 * place. Stakes go through an optional purse, and what the member has put in is remembered until
 * the round settles. Answers that carry a game pass it through named(), so stored games may hold a
 * placeholder member. One mutex guards all of it, and the helpers that do not lock rely on their
 * caller holding it.
 */
#include "tests/support/portal/FakeGames.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "Platform/Foundation/URLComponents.h"

namespace varnu::testing {

using nlohmann::json;

namespace {

const char* const gameKinds[] = {"zhajinhua", "showhand", "tenhalf", "lucky", "horse"};

// The portal tells the member his own hand at ten-and-a-half in the game's "self" too, as his seat
// shows it: the compact table of the floating window reads it only there.
void tellSelfHand(json& game, const json& seat) {
    // Creates "self" when the game has none, and otherwise keeps its other keys, such as "joined".
    json& own = game["self"];
    // A key the seat lacks is skipped, so a value told earlier stays in "self".
    for (const char* key : {"cards", "total", "status"})
        if (auto value = seat.find(key); value != seat.end()) own[key] = *value;
}

json fakeCard(const std::string& suit, const std::string& rank, bool faceUp = true) {
    json card{{"suit", suit}, {"rank", rank}};
    // The key is written only for a card lying face down; a card without it is face up.
    if (!faceUp) card["faceUp"] = false;
    return card;
}

json limits() { return {{"minAnte", 100}, {"maxAnte", 10000}, {"anteStep", 100}}; }

// The round a game's GET asks for ("roundId" of its query), 0 when none.
std::int64_t askedRound(const LoopbackRequest& request) {
    // Text that is not a number reads as 0, which roundGame treats like no round asked for.
    for (const auto& item : platform::URLComponents::decodeQueryItems(request.query))
        if (item.name == "roundId") return std::strtoll(item.value.value_or("").c_str(), nullptr, 10);
    return 0;
}

// A hand's points at ten-and-a-half, in halves: an ace is 1, a court card half a point, any other
// its number.
int tenHalfHalves(const json& cards) {
    // Counting halves keeps the sum in whole numbers, with ten and a half at 21. J, 3 and A make 1
    // + 6 + 2 = 9, written "4.5".
    int halves = 0;
    for (const auto& card : cards) {
        const std::string rank = card.value("rank", "");
        if (rank == "A") halves += 2;
        else if (rank == "J" || rank == "Q" || rank == "K") halves += 1;
        else halves += 2 * std::atoi(rank.c_str());
    }
    return halves;
}

// Those points written as the portal writes them ("7", "5.5").
std::string tenHalfPoints(int halves) { return std::to_string(halves / 2) + (halves % 2 ? ".5" : ""); }

}  // namespace

FakeGames::FakeGames(FakePortal& portal) : portal_(portal) {
    for (const char* kind : gameKinds) {
        const std::string name = kind;
        // Every kind starts with an empty lobby, so its GET has a game to answer before a test
        // sets one.
        games_[name] = lobbyGame(name, 0);
        SessionGate::on(portal, session_, "/api/portal/" + name, [this, name](const LoopbackRequest& r) {
            return FakePortal::json(200, json{{"ok", true}, {"game", roundGame(name, askedRound(r))}}.dump());
        });
        SessionGate::on(portal, session_, "/api/portal/" + name + "/start",
                        [this, name](const LoopbackRequest& r) { return start(name, r); });
        // Both routes share act(), which tells a join from a move by the path or by the body's
        // "action".
        for (const char* action : {"/join", "/action"}) {
            SessionGate::on(portal, session_, "/api/portal/" + name + action,
                            [this, name](const LoopbackRequest& r) { return act(name, r); });
        }
    }
    // The server's jobs of the card games: a save is taken as sent, and answers the game with it.
    for (const char* kind : {"zhajinhua", "showhand", "tenhalf"}) {
        const std::string name = kind;
        SessionGate::on(
            portal, session_, "/api/portal/" + name + "/auto-signup", [this, name](const LoopbackRequest& r) {
                const json body = json::parse(r.body, nullptr, false);
                // A body that does not parse, or is not an object, counts as switching the job
                // off, and a job switched off has no rounds remaining whatever was sent.
                const bool enabled = body.is_object() && body.value("enabled", false);
                return saveJob(name, "autoSignup",
                               {{"enabled", enabled},
                                {"minAmount", body.is_object() ? body.value("minAmount", std::int64_t{0}) : 0},
                                {"maxAmount", body.is_object() ? body.value("maxAmount", std::int64_t{0}) : 0},
                                {"remainingRounds", enabled ? body.value("rounds", 0) : 0}});
            });
        SessionGate::on(portal, session_, "/api/portal/" + name + "/auto-start",
                        [this, name](const LoopbackRequest& r) {
                            const json body = json::parse(r.body, nullptr, false);
                            const bool enabled = body.is_object() && body.value("enabled", false);
                            return saveJob(name, "autoStart",
                                           {{"enabled", enabled},
                                            {"amount", body.is_object() ? body.value("amount", std::int64_t{0}) : 0},
                                            {"remainingRounds", enabled ? body.value("rounds", 0) : 0}});
                        });
    }
    SessionGate::on(portal, session_, "/api/portal/leaderboards", [this](const LoopbackRequest&) {
        std::lock_guard lock(mutex_);
        return FakePortal::json(200, json{{"ok", true}, {"leaderboards", leaderboards_}}.dump());
    });
}

FakeGames::~FakeGames() { portal_.endHandlers(); }

// Only the games go: a play set for the kind and the stakes counted so far remain.
void FakeGames::setGame(const std::string& kind, json game) {
    std::lock_guard lock(mutex_);
    games_[kind] = std::move(game);
    // The game set is the kind's whole state: the rounds held before go with it.
    rounds_.erase(kind);
}

// The stored game as it is, without the member's identity that the routes write in; an unknown
// kind gives an empty object.
json FakeGames::game(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    auto it = games_.find(kind);
    return it == games_.end() ? json::object() : it->second;
}

// Looks for the round in three places, in order: the current game, the rounds held, the rows of
// the current table list. No round, or one found nowhere, answers the current game. Nothing is
// stored, so a table built from its row is built again at the next request.
json FakeGames::roundGame(const std::string& kind, std::int64_t round) const {
    std::lock_guard lock(mutex_);
    auto it = games_.find(kind);
    const json current = it == games_.end() ? json::object() : it->second;
    if (round < 1 || current.value("roundId", std::int64_t{0}) == round) return named(current);
    if (auto held = rounds_.find(kind); held != rounds_.end()) {
        if (auto game = held->second.find(round); game != held->second.end()) return named(game->second);
    }
    const json tables = current.value("tables", json::array());
    auto table = std::ranges::find_if(tables, [round](const json& t) {
        return t.is_object() && t.value("roundId", std::int64_t{0}) == round;
    });
    if (table == tables.end()) return named(current);
    // A table of the list the fake holds no game for: its felt, built of what the list says of it
    // (its players, ante, pot and phase; the member seated only when the list has him joined).
    const bool joined = table->value("joined", false);
    // tableGame takes a seat number modulo the seats, so the count must not be 0; two also leaves
    // someone opposite the member's seat.
    json game = tableGame(kind, std::max(2, table->value("playerCount", 2)), round);
    game["phase"] = table->value("phase", "betting");
    game["amount"] = table->value("ante", std::int64_t{0});
    game["pot"] = table->value("pot", std::int64_t{0});
    // The history, jobs and limits belong to the kind rather than to a table, so they replace the
    // ones tableGame made up.
    game["history"] = current.value("history", json::array());
    for (const char* job : {"autoSignup", "autoStart", "limits"})
        if (current.contains(job)) game[job] = current[job];
    game["tables"] = tables;
    // Exactly the row asked for is marked, whatever the list had marked before.
    for (auto& t : game["tables"])
        if (t.is_object()) t["selected"] = t.value("roundId", std::int64_t{0}) == round;
    // tableGame always seats the member. Where he has not joined, his seat goes to a passer-by,
    // and "isSelf" must go with it, or named() would write the member's name back. The id 2000
    // stays clear of the generated ones, which count up from 1000.
    if (!joined) {
        for (auto& player : game["players"]) {
            if (!player.value("isSelf", false)) continue;
            player.erase("isSelf");
            player["userId"] = 2000;
            player["displayName"] = "路人";
        }
        // Replaces the whole object, so a hand told at ten-and-a-half does not stay behind for
        // someone who only watches.
        game["self"] = {{"joined", false}};
    }
    return named(std::move(game));
}

// Stored games are not touched: the identity is written into each answer, so a change shows at the
// next request, in rounds held earlier too.
void FakeGames::setMember(std::int64_t userId, std::string name) {
    std::lock_guard lock(mutex_);
    memberID_ = userId;
    memberName_ = std::move(name);
}

// Works on its own copy, so the stored game keeps its placeholder. It reads the member's fields
// without locking: the caller must hold mutex_.
json FakeGames::named(json game) const {
    // Only keys the game has are read: a key asked for with [] would be added (a settled round's
    // "players" makes it a detailed one).
    if (!game.is_object()) return game;
    if (auto players = game.find("players"); players != game.end() && players->is_array()) {
        for (auto& player : *players) {
            if (!player.is_object() || !player.value("isSelf", false)) continue;
            player["userId"] = memberID_;
            player["displayName"] = memberName_;
        }
    }
    if (auto history = game.find("history"); history != game.end() && history->is_array()) {
        for (auto& round : *history) {
            if (!round.is_object()) continue;
            auto lines = round.find("players");
            if (lines == round.end() || !lines->is_array()) continue;
            // A history line may carry the name under either key; the one it already uses is
            // overwritten, so its shape does not change.
            for (auto& line : *lines)
                if (line.is_object() && line.value("isSelf", false))
                    line[line.contains("displayName") ? "displayName" : "name"] = memberName_;
        }
    }
    return game;
}

void FakeGames::setLeaderboards(json leaderboards) {
    std::lock_guard lock(mutex_);
    leaderboards_ = std::move(leaderboards);
}

std::vector<json> FakeGames::starts(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    auto it = starts_.find(kind);
    return it == starts_.end() ? std::vector<json>{} : it->second;
}

LoopbackResponse FakeGames::saveJob(const std::string& kind, const std::string& job, json settings) {
    std::lock_guard lock(mutex_);
    // The job is replaced whole, so a setting that is not sent again does not survive from the
    // save before.
    games_[kind][job] = std::move(settings);
    // A join or a settling move puts the play's own game in place of the current one. Without
    // these copies the saved job would vanish at that moment.
    if (auto play = plays_.find(kind); play != plays_.end()) {
        play->second.seated[job] = games_[kind][job];
        play->second.settled[job] = games_[kind][job];
    }
    return FakePortal::json(200, json{{"ok", true}, {"game", named(games_[kind])}}.dump());
}

void FakeGames::payFrom(FakePurse purse) {
    std::lock_guard lock(mutex_);
    purse_ = std::move(purse);
}

// Takes a stake from the purse, with mutex_ held by the caller. It answers true without counting
// anything when no purse is set or nothing is due, so staked_ holds only what was really paid.
// False means nothing was taken.
bool FakeGames::stake(const std::string& kind, std::int64_t amount) {
    if (!purse_.move || amount <= 0) return true;
    // The balance is asked first, and the move itself may still refuse; staked_ grows only after
    // both agree.
    if (purse_.balance() < amount || !purse_.move(-amount)) return false;
    staked_[kind] += amount;
    return true;
}

// Only stores the script: the current game stays as it is until a join or a settling action.
void FakeGames::setPlay(const std::string& kind, json seated, json settled, std::vector<std::string> settlingActions) {
    std::lock_guard lock(mutex_);
    plays_[kind] = {std::move(seated), std::move(settled), std::move(settlingActions)};
}

// Chooses among a join, a settling action and a move within the seated round. Anything else, or a
// kind without a play, changes nothing and simply answers the current game.
LoopbackResponse FakeGames::act(const std::string& kind, const LoopbackRequest& request) {
    std::lock_guard lock(mutex_);
    auto play = plays_.find(kind);
    if (play != plays_.end()) {
        const json body = json::parse(request.body, nullptr, false);
        const bool join = request.path.ends_with("/join") || (body.is_object() && body.value("action", "") == "join");
        const std::string action = body.is_object() ? body.value("action", "") : "";
        if (join) {
            // The stake comes before the game is swapped, so a member who cannot pay stays where
            // he was.
            if (!stake(kind, play->second.seated.value("amount", std::int64_t{0})))
                return FakePortal::failure(400, "银元不足", "insufficient_balance");
            games_[kind] = play->second.seated;
            rounds_[kind][play->second.seated.value("roundId", std::int64_t{0})] = play->second.seated;
        } else if (std::ranges::find(play->second.settlingActions, action) != play->second.settlingActions.end()) {
            // A copy, since the result below may be changed and the script must serve the next
            // play unaltered.
            json settled = play->second.settled;
            json& history = settled["history"];
            // The first history entry is taken as the round just ended; its selfDelta is the
            // member's net result, 0 when absent.
            std::int64_t delta = history.is_array() && !history.empty() ? history[0].value("selfDelta", std::int64_t{0})
                                                                        : 0;
            // A lost round costs the member what he put in, his calls and raises with his stake.
            if (delta < 0 && staked_[kind] > 0) {
                // With 500 staked at the join and 300 in a raise, a scripted loss of 1200 becomes
                // -800. Without a purse nothing is counted as staked, and the scripted figure
                // stands.
                delta = -staked_[kind];
                history[0]["selfDelta"] = delta;
                if (auto lines = history[0].find("players"); lines != history[0].end() && lines->is_array())
                    for (auto& line : *lines)
                        if (line.is_object() && line.value("isSelf", false)) line["delta"] = delta;
            }
            // This is the whole settled game, so what moves changed in the seated one is replaced.
            games_[kind] = settled;
            // Asked for again, the settled round answers as it ended.
            rounds_[kind][play->second.seated.value("roundId", std::int64_t{0})] = settled;
            // The stakes have already left the purse, so it gets them back with the result: 500
            // staked and a gain of 950 pay 1450, while a loss cut to the stakes pays nothing.
            if (purse_.move && staked_[kind] + delta > 0) purse_.move(staked_[kind] + delta);
            // Cleared only after the payment above has read it, so the next round counts its own
            // stakes.
            staked_[kind] = 0;
        } else if (games_[kind].value("roundId", std::int64_t{0}) ==
                   play->second.seated.value("roundId", std::int64_t{0})) {
            // A move within the round: a bet of the table's offer takes its stake, a hit deals a card.
            if (const auto refused = move(kind, action)) return *refused;
        }
    }
    return FakePortal::json(200, json{{"ok", true}, {"game", named(games_[kind])}}.dump());
}

// Changes the current game in place, under the caller's lock. A response comes back only when the
// purse refuses; an empty result covers both a move made and one that has no effect here.
std::optional<LoopbackResponse> FakeGames::move(const std::string& kind, const std::string& action) {
    json& game = games_[kind];
    // Points into the stored game, so writing through it changes the seat itself. Adding keys to
    // the game below does not move the players, but adding a player could.
    json* self = nullptr;
    if (auto players = game.find("players"); players != game.end() && players->is_array())
        for (auto& player : *players)
            if (player.is_object() && player.value("isSelf", false)) self = &player;
    if (!self) return std::nullopt;
    // The price comes from the table's own offer, never from the request; it stays 0 for an action
    // not offered or offered without an amount.
    std::int64_t amount = 0;
    if (auto offer = game.find("actionMeta"); offer != game.end() && offer->is_array())
        for (const auto& entry : *offer)
            if (entry.is_object() && entry.value("key", "") == action) amount = entry.value("amount", std::int64_t{0});
    if (amount > 0) {
        // Refused before the bet, the status and the pot are touched, so they never show money
        // that was not taken.
        if (!stake(kind, amount)) return FakePortal::failure(400, "银元不足", "insufficient_balance");
        (*self)["bet"] = self->value("bet", std::int64_t{0}) + amount;
        (*self)["status"] = (action == "raise" ? "加注 " : "跟注 ") + std::to_string(amount);
        game["pot"] = game.value("pot", std::int64_t{0}) + amount;
        if (auto tables = game.find("tables"); tables != game.end() && tables->is_array() && !tables->empty())
            (*tables)[0]["pot"] = game["pot"];
    } else if (action == "hit" && kind == "tenhalf") {
        static const char* const ranks[] = {"J", "3", "A", "2"};
        json& cards = (*self)["cards"];
        if (!cards.is_array()) cards = json::array();
        // The card depends on how many are held, so a test knows it beforehand. The member's Q and
        // 9 from tableGame, 9.5 points, draw an A for 10.5, and the next hit brings a 2: 12.5,
        // bust.
        cards.push_back(fakeCard("club", ranks[cards.size() % 4]));
        const int halves = tenHalfHalves(cards);
        (*self)["total"] = tenHalfPoints(halves);
        if (halves > 21) (*self)["status"] = "爆牌";
        // Told again after the total and status are set, as "self" holds copies rather than the
        // seat itself.
        tellSelfHand(game, *self);
    } else {
        return std::nullopt;
    }
    // Keeps the round as it now stands, so it can still be asked for by number after another table
    // has become the current game.
    rounds_[kind][game.value("roundId", std::int64_t{0})] = game;
    return std::nullopt;
}

LoopbackResponse FakeGames::start(const std::string& kind, const LoopbackRequest& request) {
    std::lock_guard lock(mutex_);
    const json body = json::parse(request.body, nullptr, false);
    // Noted before the stake is tried, so starts() also lists the requests the purse refused.
    starts_[kind].push_back(body);
    const std::int64_t ante = body.is_object() ? body.value("amount", std::int64_t{0}) : 0;
    if (!stake(kind, ante)) return FakePortal::failure(400, "银元不足", "insufficient_balance");
    // Taken after the stake, so a refused start uses up no round number.
    const std::int64_t round = nextRound_++;
    // Built on the current game, so the limits, history, saved jobs and listed tables carry over
    // to the new table.
    json game = games_[kind];
    game["active"] = true;
    game["roundId"] = round;
    game["selectedTableId"] = round;
    game["phase"] = "signup";
    game["amount"] = ante;
    // The member's ante is the new table's pot, as its row in the list says.
    game["pot"] = ante;
    // Id and name are placeholders: "isSelf" is what lets named() put the real member into the
    // answer.
    game["players"] = json::array({{{"userId", 123456}, {"displayName", "小明"}, {"isSelf", true}, {"bet", ante}}});
    game["self"] = {{"joined", true}};
    json table{{"roundId", round}, {"phase", "signup"}, {"ante", ante}, {"playerCount", 1}, {"maxPlayers", 6}, {"pot", ante},
               {"joined", true}, {"selected", true}};
    if (!game["tables"].is_array()) game["tables"] = json::array();
    game["tables"].push_back(table);
    games_[kind] = game;
    rounds_[kind][round] = game;
    return FakePortal::json(200,
                            json{{"ok", true}, {"game", named(game)}, {"result", {{"message", "牌桌已创建"}}}}.dump());
}

// The rows differ by place: 70 is signing up and can be joined, 71 has the member in it, and those
// from 72 on can only be watched. Antes and pots grow with the place, so row 71 has ante 2000, pot
// 7000 and three players. Round 0 stands for no table being open.
json FakeGames::lobbyGame(const std::string& kind, int tables) {
    json list = json::array();
    for (int i = 0; i < tables; ++i) {
        const std::int64_t round = 70 + i;
        json table{{"roundId", round},         {"phase", i == 0 ? "signup" : "betting"}, {"ante", 1000 * (i + 1)},
                   {"playerCount", 2 + i},     {"maxPlayers", kind == "tenhalf" ? 10 : 5},                        {"pot", 3500 * (i + 1)}};
        if (i == 0) table["canJoin"] = true;
        else if (i == 1) table["joined"] = true;
        else table["canSpectate"] = true;
        list.push_back(table);
    }
    return {{"active", false}, {"roundId", 0}, {"phase", "waiting"}, {"limits", limits()}, {"tables", list}, {"players", json::array()}};
}

// Builds a table wholly from its arguments, so equal calls give equal games. The folded players
// are added after the seats, and the pot, player count and turn leave them out.
json FakeGames::tableGame(const std::string& kind, int seats, std::int64_t roundID, int folded) {
    static const char* const names[] = {"阿强", "小红", "小明", "老王", "Lucy", "大熊", "阿杰", "Mia", "老周", "小雨"};
    static const char* const suits[] = {"heart", "spade", "Diamond", "club"};
    static const char* const ranks[] = {"A", "K", "Q", "J", "10", "9", "8", "7", "6", "5"};
    const bool showhand = kind == "showhand";
    const bool tenhalf = kind == "tenhalf";
    // The member sits third at a table of three or more, and first at a smaller one.
    const int self = seats > 2 ? 2 : 0;
    json players = json::array();
    for (int i = 0; i < seats + folded; ++i) {
        json p{{"userId", 1000 + i}, {"displayName", names[i % 10]}, {"bet", 200 * (i + 1)}, {"order", i + 1}};
        if (i == self) {
            p["userId"] = 123456;
            p["displayName"] = "小明";
            p["isSelf"] = true;
        }
        // The turn is the next seat's, wrapping round: at three seats it passes from the third to
        // the first.
        if (i == (self + 1) % seats) p["isCurrent"] = true;
        p["seen"] = i % 2 == 0;
        if (tenhalf) {
            p["cards"] = json::array({fakeCard(suits[i % 4], ranks[i % 10]), fakeCard(suits[(i + 1) % 4], ranks[(i + 3) % 10])});
            const int halves = tenHalfHalves(p["cards"]);
            p["total"] = tenHalfPoints(halves);
            // A hand past ten and a half has gone bust: the portal says so in the seat's status.
            if (halves > 21) p["status"] = "爆牌";
        } else if (showhand) {
            p["status"] = i % 2 ? "call" : "check";
            p["cards"] = json::array({fakeCard(suits[i % 4], ranks[i % 10]), fakeCard(suits[(i + 2) % 4], ranks[(i + 4) % 10])});
            // One more than the cards listed, so a reader sees that the seat holds a card not
            // shown.
            p["cardCount"] = 3;
        } else {
            p["status"] = i % 2 ? "+" + std::to_string(200 * (i + 1)) + " call" : "raise";
            // Only the member's own hand is spelled out; the others give just a number of cards.
            if (i == self) {
                p["cards"] = json::array({fakeCard("heart", "A"), fakeCard("Heart", "K"), fakeCard("spade", "Q")});
            } else {
                p["cardCount"] = 3;
            }
        }
        // Comes after the kinds have set theirs, so a folded seat reads "fold" even over a bust.
        if (i >= seats) p["status"] = "fold";  // zhajinhua and showhand send them to the child table
        players.push_back(p);
    }
    // Each pot is the winner's return plus the rake, 5700 + 300 = 6000. The newest round comes
    // first, where act() looks for the member's result.
    json history = json::array({{{"roundId", roundID - 1}, {"winner", "阿强"}, {"pot", 6000}, {"winnerReturn", 5700}, {"rake", 300},
                                 {"selfDelta", -1200}},
                                {{"roundId", roundID - 2}, {"winner", "小红"}, {"pot", 3000}, {"winnerReturn", 2850}, {"rake", 150}}});
    // The bets go 200, 400, 600 and so on by seat, and the pot is their sum: four seats hold 200 ×
    // 4 × 5 / 2 = 2000.
    json game{{"active", true},
              {"roundId", roundID},
              {"selectedTableId", roundID},
              {"phase", "betting"},
              {"roundNo", 7},
              {"amount", 500},
              {"pot", 200 * seats * (seats + 1) / 2},
              {"limits", limits()},
              {"players", players},
              {"history", history},
              {"self", {{"joined", true}, {"seen", true}}},
              {"emotes", json::array({{{"key", "hurry"}, {"icon", "⏰"}, {"label", "快点吧"}}, {{"key", "nice"}, {"icon", "👍"}, {"label", "好牌"}}})},
              {"cloudLines", json::array({{{"id", "c1"}, {"icon", "⏰"}, {"headline", "催促"}, {"line", "快点吧，我等到花儿都谢了"},
                                           {"senderName", "阿强"}, {"senderSource", "web"}}})},
              {"tables", json::array({{{"roundId", roundID}, {"phase", "betting"}, {"ante", 500}, {"playerCount", seats},
                                       {"maxPlayers", 10}, {"pot", 200 * seats}, {"joined", true}}})}};
    // The table's row in the list reads the pot its game holds.
    game["tables"][0]["pot"] = game["pot"];
    if (tenhalf) {
        // The dealer shows one card of two, so the second is known only by the count.
        game["dealer"] = {{"displayName", "系统庄"},
                          {"cards", json::array({fakeCard("diamond", "3")})},
                          {"cardCount", 2}};
        // The players were added in seat order, so the seat number is also the index; "self" must
        // exist first to keep its "joined" and "seen".
        tellSelfHand(game, game["players"][self]);
    }
    return game;
}

}  // namespace varnu::testing
