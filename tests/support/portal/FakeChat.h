#pragma once
// The chat of the fake portal: installs the chat routes on a FakePortal and plays a portal room by
// room. Messages get ascending ids; a fetch answers the messages after "afterId" of its room (the
// lobby, or a game room by "gameKind" and "roundId", round 0 meaning every round of the game),
// newest `limit`, in the reply envelope of the real portal. As a portal under load does, it can:
//  - hold a long poll ("waitMs" above 0): the request waits until a message of its room arrives or
//    the wait (at most 25 s) ends;
//  - answer out of order: holdFetches(n) makes the next n fetches take their answer when they
//    arrive but send it only at releaseHeld(), so later fetches overtake them;
//  - repeat messages: setRepeats(n) adds the n messages at or before "afterId" to every answer,
//    and a copy of the newest message twice, as a portal that re-sends what the client holds.
// Sends (POST) store the member's message (isSelf true to this member) once per request key and
// answer the room's snapshot; subscriptions are recorded; media upload and download serve bytes.
// Handlers run on the server's connection threads; every call here is thread-safe. Destroying it
// (or the test's end) releases every held request.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/SessionGate.h"

namespace varnu::testing {

class FakeChat {
public:
    explicit FakeChat(FakePortal& portal);
    ~FakeChat();
    FakeChat(const FakeChat&) = delete;
    FakeChat& operator=(const FakeChat&) = delete;

    struct Room {
        std::string gameKind;      // empty: the lobby
        std::int64_t roundId = 0;
    };

    // A message of another member (or the assistant); `extra` keys are merged into the object.
    // Wakes the long polls of its room. Returns its id.
    std::int64_t post(const std::string& nickname, const std::string& text, const Room& room, nlohmann::json extra);
    std::int64_t post(const std::string& nickname, const std::string& text);
    // A message object as given (its "id" is assigned when missing). Returns its id.
    std::int64_t postJSON(nlohmann::json message);
    // The assistant's notice in the lobby that showhand round 42 is open for sign-up, at 2000 a
    // seat, until `deadlineAtMs`. Returns its id.
    std::int64_t postShowhandSignupNotice(std::int64_t deadlineAtMs);
    // Replaces a stored message (a newer copy of the same id: an edited text, a filled notice).
    void replace(std::int64_t id, nlohmann::json message);

    void setSelfNickname(std::string nickname);
    void setRepeats(int count);
    void holdFetches(int count);
    void releaseHeld();
    std::size_t heldCount() const;
    // How many fetches are waiting as long polls right now.
    std::size_t waitingLongPolls() const;
    // Waits (real time) until `count` requests are held or waiting.
    bool waitForWaiting(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The next sends fail with this reply instead of storing the message.
    void failSends(std::optional<LoopbackResponse> reply);
    // Fetches answer this reply (a portal that cannot read the room) until it is cleared.
    void failFetches(std::optional<LoopbackResponse> reply);
    // A send answers with these extra top-level keys ("transfer", "randomDrop") once.
    void addToNextSendReply(nlohmann::json keys);
    // Messages that come without a time (sends, and posts without "createdAtMs") take this clock's
    // milliseconds since 1970 instead of the fixed 1700000000000 + id × 1000 that tests compare
    // and group by: a demo's room reads a message just sent at the time it was sent.
    void stampWith(std::function<std::int64_t()> nowMilliseconds);

    // Media: GET ".../chat/media/file" and ".../sticker" serve what is stored under the "id"
    // ("Content-Type" `type`); upload stores the decoded bytes under a new 32-digit id and answers
    // its "[图片:…]" marker.
    void storeMedia(const std::string& id, std::string bytes, std::string type = "image/png");
    std::size_t mediaRequests(const std::string& id) const;

    std::vector<nlohmann::json> messages() const;
    std::vector<nlohmann::json> sentBodies() const;   // POST bodies in arrival order
    std::vector<nlohmann::json> subscriptions() const;
    std::int64_t lastID() const;

    // While `alive` answers false the portal has forgotten the member's session and these routes
    // answer 401 "portal_auth_required" (SessionGate.h); unset, the session never ends.
    void setSessionAlive(std::function<bool()> alive) { session_->setAlive(std::move(alive)); }

private:
    std::shared_ptr<SessionGate> session_ = std::make_shared<SessionGate>();
    // Handlers hold the gate (not the chat): one that starts after the chat began closing answers
    // 404 without touching it, and the destructor waits for the running ones.
    struct Gate {
        std::mutex mutex;
        std::condition_variable idle;
        bool closing = false;
        int active = 0;
    };
    static LoopbackResponse guarded(const std::shared_ptr<Gate>& gate, const std::function<LoopbackResponse()>& body);
    LoopbackResponse fetch(const LoopbackRequest& request);
    LoopbackResponse send(const LoopbackRequest& request);
    nlohmann::json snapshotLocked(const Room& room, bool anyRound, std::int64_t after, int limit) const;
    bool inRoom(const nlohmann::json& message, const Room& room, bool anyRound) const;
    std::int64_t storeLocked(nlohmann::json message);
    std::int64_t stampLocked() const;

    FakePortal& portal_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool closing_ = false;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::int64_t nextID_ = 1;
    std::vector<nlohmann::json> messages_;
    std::string selfNickname_ = "测试用户";
    int repeats_ = 0;
    int toHold_ = 0;
    std::uint64_t releaseGeneration_ = 0;
    std::size_t held_ = 0;
    std::size_t longPolls_ = 0;
    std::optional<LoopbackResponse> sendFailure_;
    std::optional<LoopbackResponse> fetchFailure_;
    nlohmann::json nextSendExtra_ = nlohmann::json::object();
    std::function<std::int64_t()> stamp_;
    std::map<std::string, std::int64_t> requestKeys_;
    std::map<std::string, std::pair<std::string, std::string>> media_;
    std::map<std::string, std::size_t> mediaRequests_;
    std::vector<nlohmann::json> sentBodies_;
    std::vector<nlohmann::json> subscriptions_;
    int uploads_ = 0;
};

}  // namespace varnu::testing
