#include "VarnuIOS/session/lottery/RedPacketModel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_set>
#include <utility>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Job.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/SaturatingInt64.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/lottery/LotteryModel.h"

namespace varnu {

using platform::Task;

namespace {

// A list dropped by the last one holding it (the next list, the banner's next body): a long one is
// freed on the worker pool, so that dropping thousands of packets and their claims does not hold
// the executor.
void releasePackets(const RedPacketList::List* packets) {
    constexpr std::size_t freedInPlace = 1000;
    if (packets->size() < freedInPlace) {
        delete packets;
        return;
    }
    platform::sharedPool().enqueue(platform::Job([packets] { delete packets; }));
}

// The id is a packet's identity in the banner: a list that names one twice keeps its first copy,
// as two capsules of one identity would be one view drawn twice. One look-up a packet.
RedPacketList withoutRepeatedPackets(std::vector<ChatRedPacket> listed) {
    auto kept = std::make_unique<RedPacketList::List>();
    kept->reserve(listed.size());
    std::unordered_set<std::int64_t> seen;
    seen.reserve(listed.size());
    for (auto& packet : listed) {
        if (seen.insert(packet.id).second) kept->push_back(std::move(packet));
    }
    return RedPacketList(std::shared_ptr<const RedPacketList::List>(kept.release(), releasePackets));
}

struct PreparedList {
    std::optional<std::int64_t> serverTimeMs;
    RedPacketList packets;
    // Whether the list holds just the packets of the one shown: the poll mostly hears that, and
    // then tells the banner nothing (it is not made again for nothing).
    bool unchanged = false;
};

// Asks for the list, reads it and drops its repeated packets, all on the worker pool (the request
// continues on the task's executor once the client has the reply; the reply's document and the
// response are dropped there too).
Task<PreparedList> prepareList(RedPacketService service, RedPacketList shown) {
    co_await platform::resumeOn(platform::sharedPool());
    PreparedList prepared;
    {
        RedPacketResponse reply = co_await service.fetchPackets();
        prepared.serverTimeMs = reply.serverTimeMs;
        prepared.packets = withoutRepeatedPackets(reply.packets.value_or(std::vector<ChatRedPacket>()));
    }
    prepared.unchanged = std::equal(prepared.packets.begin(), prepared.packets.end(), shown.begin(), shown.end());
    co_return prepared;
}

}  // namespace

RedPacketModel::RedPacketModel(platform::Clock* clock, platform::UserDefaults* defaults)
    : clock_(clock ? clock : &platform::systemClock()), defaults_(defaults) {}

void RedPacketModel::use(platform::Clock* clock, platform::UserDefaults* defaults) {
    clock_ = clock ? clock : &platform::systemClock();
    defaults_ = defaults;
}

platform::UserDefaults& RedPacketModel::defaults() const {
    return defaults_ ? *defaults_ : platform::UserDefaults::standard();
}

std::int64_t RedPacketModel::deviceEpochMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()).count();
}

std::int64_t RedPacketModel::serverNowMs() const { return platform::saturatingSum(deviceEpochMs(), offset_); }

Task<void> RedPacketModel::run(std::shared_ptr<PortalClient> client, std::int64_t uid) {
    std::string key = std::string(claimKeyPrefix) + client->baseURL().absoluteString() + "." + std::to_string(uid);
    if (key != accountKey_) {
        packets = RedPacketList();
        selected = std::nullopt;
        message = std::string();
        accountKey_ = std::move(key);
    }
    service_ = RedPacketService{client};
    while (true) {
        if (platform::isCancelled()) co_return;
        co_await refresh();
        try {
            co_await platform::sleepFor(*clock_, std::chrono::seconds(4));
        } catch (const platform::CancellationError&) {
            co_return;
        }
    }
}

Task<void> RedPacketModel::refresh() {
    if (!service_) co_return;
    const RedPacketService service = *service_;
    std::optional<PreparedList> reply;
    const RedPacketList asked = packets.get();
    try {
        reply = co_await prepareList(service, asked);
    } catch (...) {
        co_return;
    }
    if (reply->serverTimeMs) offset_ = platform::saturatingDifference(*reply->serverTimeMs, deviceEpochMs());
    nowMs = serverNowMs();
    if (!reply->unchanged || packets.get().shared() != asked.shared()) packets = std::move(reply->packets);
    forgetFinishedClaims();
    const auto current = selected.get();
    if (!current) co_return;
    for (const auto& p : packets.get()) {
        if (p.id == current->id) {
            if (!(*current == p)) selected = p;
            co_return;
        }
    }
    std::optional<RedPacketResponse> detail;
    try {
        detail = co_await service.fetchPacket(current->id);
    } catch (...) {
        co_return;
    }
    if (!selected.get() || selected.get()->id != current->id) co_return;
    selected = detail->packet.value_or(*current);
}

Task<void> RedPacketModel::select(ChatRedPacket packet) {
    selected = packet;
    message = std::string();
    if (!service_) co_return;
    const RedPacketService service = *service_;
    std::optional<RedPacketResponse> detail;
    try {
        detail = co_await service.fetchPacket(packet.id);
    } catch (...) {
        message = std::string(detailUnavailable);
        co_return;
    }
    if (!selected.get() || selected.get()->id != packet.id) co_return;
    selected = detail->packet.value_or(packet);
}

Task<bool> RedPacketModel::claim() {
    if (!service_ || !selected.get() || !selected.get()->canClaim || submitting.get()) co_return false;
    const RedPacketService service = *service_;
    const ChatRedPacket snapshot = *selected.get();
    submitting = true;
    message = std::string();
    const std::string key = claimKey(snapshot.id);
    std::string requestKey = defaults().stringForKey(key).value_or(std::string());
    if (requestKey.empty()) requestKey = lotteryRequestKey();
    defaults().setString(key, requestKey);
    defaults().synchronize();  // on disk before the portal hears of it, for a retry after a restart

    std::optional<RedPacketResponse> reply;
    std::exception_ptr failure;
    try {
        reply = co_await service.claim(snapshot.id, requestKey);
    } catch (...) {
        failure = std::current_exception();
    }
    bool ok = false;
    if (reply) {
        if (selected.get() && selected.get()->id == snapshot.id) selected = reply->packet.value_or(snapshot);
        message = reply->message.value_or("已更新红包状态");
        if (reply->code && *reply->code != "processing") defaults().removeObject(key);
        ok = reply->code == std::optional<std::string>("ok");
    } else if (isDefinitiveRedPacketRefusal(failure)) {
        defaults().removeObject(key);
        message = platform::localizedDescription(failure);
    } else {
        message = std::string(claimUnconfirmed);
    }
    co_await refresh();
    submitting = false;
    co_return ok;
}

std::vector<std::size_t> RedPacketModel::visiblePackets(std::int64_t serverNowMs) const {
    return visiblePackets(packets.get(), serverNowMs);
}

std::vector<std::size_t> RedPacketModel::visiblePackets(const RedPacketList& listed, std::int64_t serverNowMs) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (listed[i].active && listed[i].expiresAtMs > serverNowMs) out.push_back(i);
    return out;
}

void RedPacketModel::forgetFinishedClaims() {
    // A key whose packet the portal now lists as over can never be claimed again: nothing is left
    // for a retry to protect, so it is dropped instead of staying forever.
    auto& store = defaults();
    const std::int64_t now = nowMs.get();
    for (const auto& p : packets.get()) {
        if (p.active && p.expiresAtMs > now) continue;
        const std::string key = claimKey(p.id);
        if (store.contains(key)) store.removeObject(key);
    }
}

}  // namespace varnu
