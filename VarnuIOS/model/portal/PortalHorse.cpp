// Reader of the horse game's replies.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/JSONReaders.h"
#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"

namespace varnu {
namespace {

using platform::JSON;

// The first of two keys whose value reads as an integer, else the fallback.
std::int64_t int64Either(const JSON& o, std::string_view first, std::string_view second, std::int64_t fallback) {
    // The second key is tried when the first is missing, null or unreadable as an integer, not
    // when it is 0. A first value of "abc" and a second of 2 give 2; a first value of 0 gives 0.
    if (const JSON* v = jsonValue(o, first); v && !v->is_null())
        if (auto n = platform::readJSONInt64(*v)) return *n;
    return jsonInt64(jsonValue(o, second), fallback);
}

// Starts from a default race, which is returned untouched when the value is not an object, so a
// missing race looks like an idle one.
PortalHorseRace readRace(const JSON* value) {
    PortalHorseRace race;
    const JSON* r = jsonObjectOrNull(value);
    if (!r) return race;
    race.active = jsonBool(jsonValue(*r, "active"));
    race.roundID = jsonInt64(jsonValue(*r, "roundId"), 0);
    race.amount = jsonInt64(jsonValue(*r, "amount"), 0);
    // Without a usable "entrantCount" the length of "entrants" is taken, so three listed entrants
    // give 3. A list holding a non-object element counts as 0.
    race.entrants = jsonInt64(jsonValue(*r, "entrantCount"),
                              static_cast<std::int64_t>(jsonObjectList(jsonValue(*r, "entrants")).size()));
    race.maxEntrants = jsonInt64(jsonValue(*r, "maxEntrants"), 0);
    race.joined = jsonBool(jsonValue(*r, "joined"));
    // The fallback text depends on race.active, which must therefore be read first.
    race.status = jsonString(jsonValue(*r, "status"), race.active ? "报名中" : "等待开局");
    race.lastResult = jsonString(jsonValue(jsonObject(jsonValue(*r, "lastResult")), "winner"), "");
    return race;
}

}  // namespace

// Walks down from "horse" into its nested objects, putting an empty object in place of each
// missing one. A reply without "horse" thus still yields a complete snapshot with the placeholder
// horse, the default limits and empty lists.
PortalHorseSnapshot PortalHorseSnapshot::fromJSON(const JSON& reply) {
    const JSON& h = jsonObject(jsonValue(reply, "horse"));
    const JSON& p = jsonObject(jsonValue(h, "profile"));
    const JSON& s = jsonObject(jsonValue(p, "state"));
    const JSON& c = jsonObject(jsonValue(h, "competitions"));
    const JSON& t = jsonObject(jsonValue(h, "stats"));

    PortalHorseSnapshot snapshot;
    snapshot.balance = jsonInt64(jsonValue(h, "balance"), 0);
    PortalHorseProfile& horse = snapshot.horse;
    horse.name = jsonString(jsonValue(p, "horse_name"), "尚未认养");
    horse.level = jsonInt64(jsonValue(p, "level"), 1);
    horse.wins = jsonInt64(jsonValue(p, "win_count"), 0);
    horse.races = jsonInt64(jsonValue(p, "race_count"), 0);
    horse.stamina = jsonInt64(jsonValue(p, "stamina"), 0);
    horse.mood = jsonInt64(jsonValue(p, "mood"), 0);
    horse.satiety = jsonInt64(jsonValue(p, "satiety"), 0);
    horse.experience = jsonInt64(jsonValue(p, "exp"), 0);
    // jsonBool also accepts the texts "true", "1" and "yes", so a flag sent as text still counts.
    horse.isDead = jsonBool(jsonValue(s, "isDead"));
    horse.stateLabel = jsonString(jsonValue(s, "label"), "正常");
    horse.reviveCost = jsonInt64(jsonValue(p, "reviveCost"), 0);
    horse.renameCost = jsonInt64(jsonValue(p, "renameCost"), 0);

    for (const JSON* o : jsonObjectList(jsonValue(h, "feeds"))) {
        PortalHorseFeed feed;
        feed.key = jsonString(jsonValue(*o, "key"), "");
        // The key is what a feeding sends back, so fodder without one could not be chosen and is
        // dropped. The check also comes before the label, which falls back to the key.
        if (feed.key.empty()) continue;
        feed.label = jsonString(jsonValue(*o, "label"), feed.key);
        feed.amount = jsonInt64(jsonValue(*o, "amount"), 0);
        feed.staminaGain = jsonInt64(jsonValue(*o, "staminaGain"), 0);
        feed.moodGain = jsonInt64(jsonValue(*o, "moodGain"), 0);
        feed.satietyGain = jsonInt64(jsonValue(*o, "satietyGain"), 0);
        snapshot.feeds.push_back(std::move(feed));
    }
    snapshot.feedCountToday = int64Either(t, "feedCountToday", "feedCount", 0);
    snapshot.feedMax = jsonInt64(jsonValue(t, "feedMax"), 3);
    snapshot.walkCountToday = int64Either(t, "walkCountToday", "walkCount", 0);
    snapshot.walkMax = jsonInt64(jsonValue(t, "walkMax"), 4);
    snapshot.playerRace = readRace(jsonValue(c, "match"));
    snapshot.officialRace = readRace(jsonValue(c, "official"));

    // History may mix texts and objects, so it is walked directly; jsonObjectList would give an
    // empty list at the first text.
    if (const JSON* history = jsonValue(h, "history"); history && history->is_array()) {
        for (const JSON& e : *history) {
            if (e.is_string()) {
                if (!e.get_ref<const std::string&>().empty()) snapshot.recent.push_back(e.get<std::string>());
                continue;
            }
            // Numbers, nulls and nested arrays turn into the empty object here, find neither label
            // nor winner, and are skipped below.
            const JSON& o = jsonObject(&e);
            // A ready-made label is shown as it is and ends the entry, so the winner matters only
            // for entries without one.
            if (auto label = jsonString(jsonValue(o, "label"), ""); !label.empty()) {
                snapshot.recent.push_back(label);
                continue;
            }
            const std::string winner = jsonString(jsonValue(o, "winner"), "");
            if (winner.empty()) continue;
            const std::int64_t round = jsonInt64(jsonValue(o, "roundId"), 0);
            // Round 12 with winner "A" gives "#12 · A"; with no positive round id the line is just
            // "A".
            snapshot.recent.push_back(round > 0 ? "#" + std::to_string(round) + " · " + winner : winner);
        }
    }

    for (const JSON* o : jsonObjectList(jsonValue(h, "leaderboard"))) {
        PortalHorseLeaderboardEntry entry;
        // Two spellings of each column are accepted, the underscored one first. The fixed text
        // appears when both are missing, empty or not texts.
        entry.horseName = jsonString(jsonValue(*o, "horse_name"), jsonString(jsonValue(*o, "horseName"), "系统新手马"));
        entry.ownerName = jsonString(jsonValue(*o, "first_name"), jsonString(jsonValue(*o, "ownerName"), "神秘马主"));
        entry.level = jsonInt64(jsonValue(*o, "level"), 1);
        entry.trainingPoints = int64Either(*o, "training_points", "trainingPoints", 0);
        entry.wins = int64Either(*o, "win_count", "wins", 0);
        entry.races = int64Either(*o, "race_count", "races", 0);
        // Either sign is enough: the flag, or a status spelled exactly "dead".
        entry.isDead = jsonBool(jsonValue(*o, "isDead")) || jsonString(jsonValue(*o, "status"), "") == "dead";
        snapshot.leaderboard.push_back(std::move(entry));
    }
    return snapshot;
}

}  // namespace varnu
