#pragma once
// RedPacketModel: the chat room's red packets. While its banner is on screen and the scene is
// active it polls the portal's list every 4 seconds (run()), keeps the server clock's offset from
// the device clock, keeps the packet the member opened up to date, and claims it with a request
// key stored per account and packet until the portal's answer is definitive, so a retried claim is
// never counted twice. Claim keys are forgotten on a definitive answer, and when a later list
// shows the packet is over (not active or past its deadline), so they do not pile up.
//
// Owned by the banner (one per portal address and member); confined to the main executor.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/session/lottery/RedPacketService.h"

namespace platform {
class Clock;
class UserDefaults;
}  // namespace platform

namespace varnu {

class RedPacketModel {
public:
    static constexpr const char* claimKeyPrefix = "varnu.red.claim.";
    static constexpr const char* detailUnavailable = "红包详情暂不可用，请重试";
    static constexpr const char* claimUnconfirmed = "领取结果待确认，请重试；不会重复领取";

    // `clock` (null: the system clock) gives device time and the polling sleeps; `defaults`
    // (null: the standard settings) keeps the claim keys.
    explicit RedPacketModel(platform::Clock* clock = nullptr, platform::UserDefaults* defaults = nullptr);

    // Replaces the clock and the settings store (the banner hands over the app model's).
    void use(platform::Clock* clock, platform::UserDefaults* defaults);

    platform::Published<std::vector<ChatRedPacket>> packets;
    platform::Published<std::optional<ChatRedPacket>> selected;
    platform::Published<std::string> message;
    platform::Published<bool> submitting{false};
    platform::Published<std::int64_t> nowMs{0};

    // Polls for `client` and member `uid` until the calling task is cancelled: a refresh at once,
    // then 4 s after each refresh ends. Another account clears the list and the selection first.
    platform::Task<void> run(std::shared_ptr<PortalClient> client, std::int64_t uid);
    platform::Task<void> refresh();
    platform::Task<void> select(ChatRedPacket packet);
    // True only when the portal answered code "ok".
    platform::Task<bool> claim();
    // The packets that are active with a deadline after `serverNowMs`, in list order.
    std::vector<ChatRedPacket> visiblePackets(std::int64_t serverNowMs) const;

    std::int64_t offset() const { return offset_; }
    // The server's clock now: the device's plus the polled offset, held at the ends of the range (an
    // offset taken from a server time near the end, with the device clock moved on since, must not
    // wrap round to the far past, where every packet past its deadline would show again).
    std::int64_t serverNowMs() const;
    const std::string& accountKey() const { return accountKey_; }
    // The device clock's epoch milliseconds.
    std::int64_t deviceEpochMs() const;

private:
    platform::UserDefaults& defaults() const;
    std::string claimKey(std::int64_t id) const { return accountKey_ + "." + std::to_string(id); }
    void forgetFinishedClaims();

    platform::Clock* clock_;
    platform::UserDefaults* defaults_;
    std::optional<RedPacketService> service_;
    std::string accountKey_;
    std::int64_t offset_ = 0;
};

}  // namespace varnu
