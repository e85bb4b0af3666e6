#pragma once
// RedPacketModel: the chat room's red packets. While its banner is on screen and the scene is
// active it polls the portal's list every 4 seconds (run()), keeps the server clock's offset from
// the device clock, keeps the packet the member opened up to date, and claims it with a request
// key stored per account and packet until the portal's answer is definitive, so a retried claim is
// never counted twice. Claim keys are forgotten on a definitive answer, and when a later list
// shows the packet is over (not active or past its deadline), so they do not pile up.
//
// A list is read, and its repeated packets dropped, on the shared worker pool: a list of thousands
// of packets costs the executor only the publishing of the list made there. The packets are a
// shared, immutable list (RedPacketList), so the banner's lazy band keeps the list it was built
// from while a newer one is published.
//
// Owned by the banner (one per portal address and member); confined to the main executor.
#include <cstddef>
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

// The packets of the last list: one shared list nobody changes once made (the next list makes a
// new one). Reads as a vector of packets; any thread.
class RedPacketList {
public:
    using List = std::vector<ChatRedPacket>;
    RedPacketList() = default;
    explicit RedPacketList(std::shared_ptr<const List> packets) : packets_(std::move(packets)) {}

    std::size_t size() const { return packets_ ? packets_->size() : 0; }
    bool empty() const { return size() == 0; }
    const ChatRedPacket& operator[](std::size_t index) const { return (*packets_)[index]; }
    List::const_iterator begin() const { return packets_ ? packets_->begin() : List::const_iterator(); }
    List::const_iterator end() const { return packets_ ? packets_->end() : List::const_iterator(); }
    // The list itself (null while empty): what a lazy band holds on to.
    const std::shared_ptr<const List>& shared() const { return packets_; }

private:
    std::shared_ptr<const List> packets_;
};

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

    platform::Published<RedPacketList> packets;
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
    // The packets that are active with a deadline after `serverNowMs`, in list order: their places
    // in `packets` (a band of thousands copies none of them).
    std::vector<std::size_t> visiblePackets(std::int64_t serverNowMs) const;
    // The same of any list (one published and not yet held, say).
    static std::vector<std::size_t> visiblePackets(const RedPacketList& listed, std::int64_t serverNowMs);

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
