#pragma once
// LotteryModel: the lotteries the chat strip lists (the portal's "visible" list) and the signed-in
// member's actions on them. An action is sent with a request key that lives in memory until the
// portal's answer is definitive (a reply that decodes, a refusal, or a list refresh whose receipt
// says it is done); while it lasts the same action on the same lottery resends the same key and
// any other action is refused, so a retried action is never carried out twice.
//
// One instance, owned by AppModel for the life of the process; confined to the main executor.
// The model holds no portal client: each operation is handed AppModel's client and awaits it.
// Late replies are kept out by a generation counter bumped at every action and every reset.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/session/lottery/LotteryRecords.h"

namespace platform {
class Clock;
}  // namespace platform

namespace varnu {

class PortalClient;

class LotteryModel {
public:
    static constexpr std::string_view lotteryUpdated = "varnu.lotteryUpdated";
    static constexpr std::string_view openLottery = "varnu.openLottery";
    static constexpr std::string_view unconfirmedMessage = "上一项操作结果待确认，请重试原操作";
    // The host of the Telegram group links the detail opens.
    static constexpr std::string_view telegramLinkHost = "t.me";

    // `clock` (null: the system clock) times the 8-second refresh limit.
    explicit LotteryModel(platform::Clock* clock = nullptr);
    LotteryModel(const LotteryModel&) = delete;
    LotteryModel& operator=(const LotteryModel&) = delete;

    platform::Published<std::vector<ChatLottery>> items;
    platform::Published<std::string> message;
    // The lottery `message` is about (an action's outcome or refusal, a receipt's error): a
    // lottery's page says only its own. None: the list's (a refresh that failed), said on any.
    platform::Published<std::optional<std::int64_t>> messageLotteryID;
    platform::Published<bool> busy{false};
    platform::Published<std::optional<std::int64_t>> pendingID;

    // GET "/api/portal/lotteries?kind=visible" (with "&requestKey=" and the unconfirmed action's
    // key). Dropped while another refresh runs, and, unless forced, within 8 s of the last
    // current reply. A receipt {"done": true} settles the unconfirmed action; "items" replaces the
    // list (missing: empty); failures land in `message` (not a cancellation). Never throws.
    platform::Task<void> refresh(std::shared_ptr<PortalClient> client, bool force);
    // POST "/api/portal/lotteries/<id>/<action>" {"requestKey"}: the lottery the portal returned,
    // or none when the action did not start, failed or was overtaken by a reset. Every action but
    // "join" is followed by a forced refresh. Never throws; outcomes land in `message`.
    platform::Task<std::optional<ChatLottery>> perform(std::int64_t id, std::string action,
                                                       std::shared_ptr<PortalClient> client);
    // GET "/api/portal/lotteries/<id>": its "lottery". Throws the request's or the decode's failure.
    static platform::Task<ChatLottery> fetch(std::int64_t id, std::shared_ptr<PortalClient> client);
    // Back to the empty state; replies of work begun before are stale.
    void reset();

    // The request key of the unconfirmed action (tests read it).
    std::optional<std::string> pendingKey() const { return pending_ ? std::optional(pending_->key) : std::nullopt; }

private:
    struct Pending {
        std::int64_t id = 0;
        std::string action;
        std::string key;
    };
    void clearPending();
    // `message` = `text`, about the lottery `about` (none: the list).
    void say(std::string text, std::optional<std::int64_t> about);
    void applyRefreshReply(const platform::JSON& reply);
    static ChatLottery decodeActionReply(const platform::JSON& reply, std::optional<std::string>& replyMessage);
    std::chrono::nanoseconds now() const;

    platform::Clock* clock_;
    std::int64_t revision_ = 0;
    bool refreshing_ = false;
    // The resets so far, and how many there had been when the refresh refreshing_ stands for
    // began: a refresh of the member who signed out holds back no refresh of the next, and its end
    // leaves the flag of the next one's alone.
    std::int64_t resets_ = 0;
    std::int64_t refreshingSince_ = 0;
    std::optional<std::chrono::nanoseconds> lastRefresh_;  // none: the distant past
    std::optional<Pending> pending_;
};

// The poster to load for a lottery's poster reference: an https URL on the portal's host and port,
// without credentials, whose path is exactly "/api/lottery-form/poster"; none otherwise.
std::optional<platform::URL> lotteryPosterURL(std::string_view reference, const platform::URL& base);
// A group link the detail may open: https on the Telegram link host (compared lower-cased), no
// credentials or port, a path longer than "/"; none otherwise.
std::optional<platform::URL> lotteryGroupURL(std::string_view link);
// The portal's lottery creation page: the base's scheme, host and port, path "/lottery/create", no
// credentials.
bool isLotteryCreatePage(const platform::URL& url, const platform::URL& base);

// A fresh request key of the lottery and red-packet calls: the platform's upper-case UUID text.
std::string lotteryRequestKey();

}  // namespace varnu
