/*
 * Keeps a chat's messages in memory and answers a portal's chat routes from them, with delays,
 * failures and repeats that a test can switch on. A fetch may wait for news, then takes its
 * snapshot, then may be held before the reply goes out; a send stores a message and answers a
 * snapshot at once. One mutex guards the chat's data, and one condition variable wakes long polls,
 * held fetches and tests that wait for them. A separate gate counts running handlers, so that
 * destruction can wait until none uses the chat.
 */
#include "tests/support/portal/FakeChat.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Foundation/Base64.h"
#include "Platform/Foundation/Data.h"

namespace varnu::testing {

using nlohmann::json;

namespace {

// Splits on '&' and does no percent-decoding. A name without '=' gets an empty value and a
// repeated name keeps its last one: "afterId=5&limit" gives afterId "5" and limit "".
std::map<std::string, std::string> queryItems(const std::string& query) {
    std::map<std::string, std::string> items;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            items[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        }
        start = end + 1;
    }
    return items;
}

// Falls back when the key is missing, and also when std::stoll throws because the text has no
// leading number or is out of range. Trailing text is ignored, so "12x" reads as 12.
std::int64_t integer(const std::map<std::string, std::string>& items, const std::string& key, std::int64_t fallback = 0) {
    auto it = items.find(key);
    if (it == items.end()) return fallback;
    try {
        return std::stoll(it->second);
    } catch (...) {
        return fallback;
    }
}

// The destructor overwrites these routes, so a route added in the constructor belongs in this list
// too.
constexpr const char* chatPaths[] = {"/api/portal/chat/messages", "/api/portal/chat/subscription", "/api/portal/chat/media/file",
                                     "/api/portal/chat/media/sticker", "/api/portal/chat/media/upload"};
}  // namespace

// Runs `body` only if the chat is not closing. The check and the count happen under one lock, so
// either the destructor sees this handler as active or the handler sees `closing`; there is no
// moment in between.
LoopbackResponse FakeChat::guarded(const std::shared_ptr<Gate>& gate, const std::function<LoopbackResponse()>& body) {
    {
        std::lock_guard lock(gate->mutex);
        if (gate->closing) return FakePortal::failure(404, "not found");
        ++gate->active;
    }
    // Counts down in a destructor so that a body that throws also leaves the gate; otherwise the
    // chat's destructor would wait forever.
    struct Leave {
        Gate& gate;
        ~Leave() {
            std::lock_guard lock(gate.mutex);
            --gate.active;
            gate.idle.notify_all();
        }
    } leave{*gate};
    return body();
}

// Each handler captures its own shared pointer to the gate, which therefore outlives the chat. The
// captured `this` may be used only inside guarded().
FakeChat::FakeChat(FakePortal& portal) : portal_(portal) {
    SessionGate::on(portal, session_, "/api/portal/chat/messages",
                    [this, gate = gate_](const LoopbackRequest& request) {
                        return guarded(gate, [&] { return request.method == "POST" ? send(request) : fetch(request); });
                    });
    SessionGate::on(
        portal, session_, "/api/portal/chat/subscription", [this, gate = gate_](const LoopbackRequest& request) {
            return guarded(gate, [&] {
                json body = json::parse(request.body, nullptr, false);
                {
                    std::lock_guard lock(mutex_);
                    subscriptions_.push_back(body);
                }
                return FakePortal::json(200, json{{"ok", true}, {"subscribed", body.value("enabled", false)}}.dump());
            });
        });
    auto serveMedia = [this, gate = gate_](const LoopbackRequest& request) { return guarded(gate, [&] {
        const std::string id = queryItems(request.query)["id"];
        std::lock_guard lock(mutex_);
        // Requests are counted before the lookup, so ones answered with 404 count too.
        ++mediaRequests_[id];
        auto found = media_.find(id);
        if (found == media_.end()) return FakePortal::failure(404, "not found");
        LoopbackResponse response;
        response.body = found->second.first;
        response.header("Content-Type", found->second.second);
        return response;
    }); };
    SessionGate::on(portal, session_, "/api/portal/chat/media/file", serveMedia);
    SessionGate::on(portal, session_, "/api/portal/chat/media/sticker", serveMedia);
    SessionGate::on(
        portal, session_, "/api/portal/chat/media/upload", [this, gate = gate_](const LoopbackRequest& request) {
            return guarded(gate, [&] {
                json body = json::parse(request.body, nullptr, false);
                // Data that is not valid base64 is stored as an empty picture, and the reply is
                // still ok.
                const auto decoded = platform::base64Decode(body.value("data", std::string()));
                std::string bytes = decoded ? platform::stringFromData(*decoded) : std::string();
                std::lock_guard lock(mutex_);
                char id[33];
                // The counter is printed as 32 hex digits, so the first upload's id is 31 zeros
                // and a 1; the 33rd byte of the buffer holds the terminator.
                std::snprintf(id, sizeof id, "%032x", ++uploads_);
                media_[id] = {std::move(bytes), "image/png"};
                return FakePortal::json(200, json{{"ok", true}, {"text", std::string("[图片:") + id + "]"}}.dump());
            });
        });
}

// The order matters. The routes are replaced first, then the gate turns away late handlers, then
// closing_ wakes those asleep in fetch(), and last the destructor waits for the active count to
// reach zero. Waiting before the wake-up would stall on a held fetch that nobody releases.
FakeChat::~FakeChat() {
    for (const char* path : chatPaths) portal_.on(path, [](const LoopbackRequest&) { return FakePortal::failure(404, "not found"); });
    {
        std::lock_guard lock(gate_->mutex);
        gate_->closing = true;
    }
    {
        std::lock_guard lock(mutex_);
        closing_ = true;  // wakes held requests and long polls
        changed_.notify_all();
    }
    std::unique_lock lock(gate_->mutex);
    gate_->idle.wait(lock, [&] { return gate_->active == 0; });
}

// A message without a room type belongs to the lobby. With `anyRound` the round is ignored but the
// game kind must still match.
bool FakeChat::inRoom(const json& message, const Room& room, bool anyRound) const {
    const std::string type = message.value("roomType", std::string("lobby"));
    if (room.gameKind.empty()) return type != "game";
    if (type != "game" || message.value("gameKind", std::string()) != room.gameKind) return false;
    return anyRound || message.value("roundId", std::int64_t{0}) == room.roundId;
}

// The caller holds mutex_, and messages_ is in ascending id order, so trimming from the front
// keeps the newest. For example, with ids 1 to 5 in the room, after 2, limit 2 and one repeat: 3
// to 5 are selected, 4 and 5 remain, 2 is repeated in front and 5 is added again, giving 2, 4, 5,
// 5.
json FakeChat::snapshotLocked(const Room& room, bool anyRound, std::int64_t after, int limit) const {
    std::vector<json> selected;
    std::vector<json> earlier;
    for (const auto& message : messages_) {
        if (!inRoom(message, room, anyRound)) continue;
        if (message["id"].get<std::int64_t>() > after) selected.push_back(message);
        else earlier.push_back(message);
    }
    if (static_cast<int>(selected.size()) > limit) selected.erase(selected.begin(), selected.end() - limit);
    json list = json::array();
    const int repeats = std::min<int>(repeats_, static_cast<int>(earlier.size()));
    for (int i = static_cast<int>(earlier.size()) - repeats; i < static_cast<int>(earlier.size()); ++i) list.push_back(earlier[i]);
    for (const auto& message : selected) list.push_back(message);
    if (repeats_ > 0 && !selected.empty()) list.push_back(selected.back());  // the newest one twice
    // The last id covers the whole room, not just the messages listed, so it is also set when
    // nothing is newer than `after`.
    std::int64_t last = 0;
    for (const auto& message : messages_) {
        if (inRoom(message, room, anyRound)) last = std::max(last, message["id"].get<std::int64_t>());
    }
    return json{{"messages", list}, {"selfNickname", selfNickname_}, {"lastMessageId", last}, {"hasMore", false},
                {"refreshedAtMs", 1700000000000}};
}

LoopbackResponse FakeChat::fetch(const LoopbackRequest& request) {
    {
        std::lock_guard lock(mutex_);
        // A set failure answers at once, before any long poll or hold, and does not use up a hold.
        if (fetchFailure_) return *fetchFailure_;
    }
    const auto items = queryItems(request.query);
    Room room;
    // A game room without a game kind falls back to the lobby, since an empty kind means the lobby
    // throughout.
    if (items.count("roomType") && items.at("roomType") == "game") {
        room.gameKind = items.count("gameKind") ? items.at("gameKind") : "";
        room.roundId = integer(items, "roundId");
    }
    const bool anyRound = !room.gameKind.empty() && room.roundId == 0;
    const std::int64_t after = integer(items, "afterId");
    const int limit = static_cast<int>(integer(items, "limit", 80));
    const std::int64_t wait = std::min<std::int64_t>(integer(items, "waitMs"), 25000);

    std::unique_lock lock(mutex_);
    auto hasNews = [&] {
        for (const auto& message : messages_) {
            if (inRoom(message, room, anyRound) && message["id"].get<std::int64_t>() > after) return true;
        }
        return false;
    };
    if (wait > 0 && !hasNews()) {
        // The count goes up and is announced before sleeping, so waitForWaiting() can tell that
        // the poll has begun.
        ++longPolls_;
        changed_.notify_all();
        // All rooms share this condition variable, so a message elsewhere also wakes the poll; the
        // predicate sends it back to sleep. On a timeout the reply is built anyway, without new
        // messages.
        changed_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return closing_ || hasNews(); });
        --longPolls_;
    }
    // The snapshot is taken before the hold below, so messages that arrive during the hold are
    // absent from this reply. That is what makes it stale when later fetches overtake it.
    json reply{{"ok", true}, {"chat", snapshotLocked(room, anyRound, after, limit)}};
    if (toHold_ > 0) {
        --toHold_;
        ++held_;
        changed_.notify_all();
        // Remembering the generation ties this fetch to the next release. A plain flag would need
        // resetting and could let later fetches through, or be reset before this thread wakes.
        const std::uint64_t generation = releaseGeneration_;
        changed_.wait(lock, [&] { return closing_ || releaseGeneration_ != generation; });
        --held_;
    }
    return FakePortal::json(200, reply.dump());
}

// The fixed time follows the next id, so it must be read before storeLocked() raises it: the first
// message gets 1700000001000. A clock from stampWith() runs while mutex_ is held and must not call
// back into the chat.
std::int64_t FakeChat::stampLocked() const { return stamp_ ? stamp_() : 1700000000000 + nextID_ * 1000; }

// The caller holds mutex_. A given id pushes the counter past itself but never lowers it: with the
// next id at 3, storing id 10 makes the next one 11, and storing id 2 leaves it at 3. Sorting
// afterwards keeps the order that snapshotLocked() relies on.
std::int64_t FakeChat::storeLocked(json message) {
    if (!message.contains("id")) message["id"] = nextID_;
    nextID_ = std::max(nextID_, message["id"].get<std::int64_t>() + 1);
    const std::int64_t id = message["id"].get<std::int64_t>();
    messages_.push_back(std::move(message));
    std::sort(messages_.begin(), messages_.end(),
              [](const json& a, const json& b) { return a["id"].get<std::int64_t>() < b["id"].get<std::int64_t>(); });
    changed_.notify_all();
    return id;
}

LoopbackResponse FakeChat::send(const LoopbackRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so sentBodies() also shows sends that were refused.
    sentBodies_.push_back(body);
    if (sendFailure_) return *sendFailure_;
    const std::string key = body.value("requestKey", std::string());
    Room room;
    if (body.value("roomType", std::string()) == "game") {
        room.gameKind = body.value("gameKind", std::string());
        room.roundId = body.value("roundId", std::int64_t{0});
    }
    // A repeated request key stores nothing but still gets a normal reply, as a client's retry
    // expects. Sends without the field share one key, so just the first of them is stored.
    if (!requestKeys_.count(key)) {
        json message{{"nickname", selfNickname_},
                     {"text", body.value("text", std::string())},
                     {"isSelf", true},
                     {"senderKey", "self"},
                     {"createdAtMs", stampLocked()},
                     {"roomType", room.gameKind.empty() ? "lobby" : "game"}};
        if (!room.gameKind.empty()) {
            message["gameKind"] = room.gameKind;
            message["roundId"] = room.roundId;
        }
        const std::int64_t replyTo = body.value("replyToMessageId", std::int64_t{0});
        // The quote copies the nickname and text as they are now, so a later replace() of the
        // quoted message does not change it. An unknown id leaves the message without a quote.
        if (replyTo > 0) {
            for (const auto& quoted : messages_) {
                if (quoted["id"].get<std::int64_t>() == replyTo) {
                    message["replyTo"] = json{{"id", replyTo}, {"nickname", quoted.value("nickname", "")}, {"text", quoted.value("text", "")}};
                }
            }
        }
        requestKeys_[key] = storeLocked(std::move(message));
    }
    json reply{{"ok", true}, {"chat", snapshotLocked(room, false, 0, 80)}};
    // Extra keys overwrite reply keys of the same name. They are cleared after one reply, and a
    // failed send returns earlier and so leaves them for the next.
    for (auto& [name, value] : nextSendExtra_.items()) reply[name] = value;
    nextSendExtra_ = json::object();
    return FakePortal::json(200, reply.dump());
}

std::int64_t FakeChat::post(const std::string& nickname, const std::string& text) {
    return post(nickname, text, Room{}, json::object());
}

std::int64_t FakeChat::post(const std::string& nickname, const std::string& text, const Room& room, json extra) {
    json message{{"nickname", nickname}, {"text", text}, {"senderKey", "member:" + nickname}, {"roomType", room.gameKind.empty() ? "lobby" : "game"}};
    if (!room.gameKind.empty()) {
        message["gameKind"] = room.gameKind;
        message["roundId"] = room.roundId;
    }
    // Merged last, so `extra` can override the fields set above, including the nickname and room,
    // or bring its own id and time.
    for (auto& [name, value] : extra.items()) message[name] = value;
    std::lock_guard lock(mutex_);
    if (!message.contains("createdAtMs")) message["createdAtMs"] = stampLocked();
    return storeLocked(std::move(message));
}

// Adds nothing but a missing id; unlike post(), it does not fill in a time.
std::int64_t FakeChat::postJSON(json message) {
    std::lock_guard lock(mutex_);
    return storeLocked(std::move(message));
}

std::int64_t FakeChat::postShowhandSignupNotice(std::int64_t deadlineAtMs) {
    return postJSON(
        json{{"nickname", "小秘书"},
             {"text", "梭哈 #42 开放报名。前往游戏频道报名。"},
             {"kind", "game_signup_notice"},
             {"roomType", "lobby"},
             {"isAssistant", true},
             {"gameSignup",
              {{"gameKind", "showhand"}, {"roundId", 42}, {"deadlineAtMs", deadlineAtMs}, {"amount", 2000}}}});
}

// The `id` argument wins over one inside the message, which keeps the list's order intact. An
// unknown id changes nothing, and a replacement is not news to a poll whose "afterId" already
// covers it.
void FakeChat::replace(std::int64_t id, json message) {
    std::lock_guard lock(mutex_);
    message["id"] = id;
    for (auto& stored : messages_) {
        if (stored["id"].get<std::int64_t>() == id) stored = message;
    }
    changed_.notify_all();
}

void FakeChat::setSelfNickname(std::string nickname) {
    std::lock_guard lock(mutex_);
    selfNickname_ = std::move(nickname);
}

void FakeChat::setRepeats(int count) {
    std::lock_guard lock(mutex_);
    repeats_ = count;
}

// Sets the number of fetches still to be held rather than adding to it; fetches already held stay
// so until releaseHeld().
void FakeChat::holdFetches(int count) {
    std::lock_guard lock(mutex_);
    toHold_ = count;
}

// Frees the fetches held now but leaves unused holds in place. After holdFetches(2) and one fetch,
// a release frees that one, and the next fetch is held until another release.
void FakeChat::releaseHeld() {
    std::lock_guard lock(mutex_);
    ++releaseGeneration_;
    changed_.notify_all();
}

std::size_t FakeChat::heldCount() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t FakeChat::waitingLongPolls() const {
    std::lock_guard lock(mutex_);
    return longPolls_;
}

// Returns false on timeout. Held fetches and long polls are counted together, so it cannot tell
// which kind arrived.
bool FakeChat::waitForWaiting(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_ + longPolls_ >= count; });
}

// The reply stays in force for each send until an empty optional clears it.
void FakeChat::failSends(std::optional<LoopbackResponse> reply) {
    std::lock_guard lock(mutex_);
    sendFailure_ = std::move(reply);
}

// Long polls already waiting are past the check and still answer normally.
void FakeChat::failFetches(std::optional<LoopbackResponse> reply) {
    std::lock_guard lock(mutex_);
    fetchFailure_ = std::move(reply);
}

void FakeChat::addToNextSendReply(json keys) {
    std::lock_guard lock(mutex_);
    nextSendExtra_ = std::move(keys);
}

// An empty function brings back the fixed times.
void FakeChat::stampWith(std::function<std::int64_t()> nowMilliseconds) {
    std::lock_guard lock(mutex_);
    stamp_ = std::move(nowMilliseconds);
}

void FakeChat::storeMedia(const std::string& id, std::string bytes, std::string type) {
    std::lock_guard lock(mutex_);
    media_[id] = {std::move(bytes), std::move(type)};
}

std::size_t FakeChat::mediaRequests(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = mediaRequests_.find(id);
    return it == mediaRequests_.end() ? 0 : it->second;
}

std::vector<json> FakeChat::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<json> FakeChat::sentBodies() const {
    std::lock_guard lock(mutex_);
    return sentBodies_;
}

std::vector<json> FakeChat::subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
}

// The highest id stored so far across all rooms, or 0 while nothing has been stored.
std::int64_t FakeChat::lastID() const {
    std::lock_guard lock(mutex_);
    return nextID_ - 1;
}

}  // namespace varnu::testing
