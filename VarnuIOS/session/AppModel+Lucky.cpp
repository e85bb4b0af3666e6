// The lucky wheel of AppModel: the state refresh and the batch spin. One busy flag serves both, so
// at most one wheel request is outstanding; a call made meanwhile is dropped. The portal draws
// every spin; the model only checks the count against the server's maximum.
#include <utility>

#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::Task;

Task<void> AppModel::refreshLucky() {
    if (luckyBusy.get()) co_return;
    const std::optional<PortalLuckySnapshot> earlier = lucky.get();
    luckyBusy = true;
    const std::uint64_t generation = memberGeneration_;
    luckyError = std::nullopt;
    try {
        PortalLuckySnapshot fetched = co_await forSameMember(client_->fetchLucky());
        lucky = fetched.keepingLastResult(earlier);
    } catch (...) {
        showPlayFailure(luckyError, std::current_exception());
    }
    endPlayRequest(luckyBusy, generation);
}

Task<void> AppModel::spinLucky(std::int64_t count) {
    if (luckyBusy.get() || !lucky.get()) co_return;
    const std::int64_t maximum = lucky.get()->maxSpins;
    if (count < 1 || count > maximum) {
        luckyError = "抽奖次数需在 1–" + std::to_string(maximum) + " 之间";
        co_return;
    }
    luckyBusy = true;
    const std::uint64_t generation = memberGeneration_;
    luckyError = std::nullopt;
    // A batch whose answer never came may have been drawn: asking for the same count again sends
    // the same key, so the portal draws it at most once.
    const std::string press = "lucky|" + std::to_string(count);
    try {
        std::pair<PortalLuckySnapshot, std::string> drawn;
        co_await PortalClient::sendWithPendingKey(pendingPlayKeys_, press, [&](const std::string& key) -> Task<void> {
            drawn = co_await forSameMember(client_->spinLucky(count, key));
        });
        auto& [snapshot, message] = drawn;
        lucky = std::move(snapshot);
        std::weak_ptr<AppModel> weak = weak_from_this();
        platform::spawn(*executor_, [weak]() -> Task<void> {
            if (auto self = weak.lock()) co_await self->refreshProfileQuietly();
        });
        noticeMessage = std::move(message);
        if (services_.playActionSound) services_.playActionSound(PortalGameKind::lucky, "result");
    } catch (...) {
        showPlayFailure(luckyError, std::current_exception());
    }
    endPlayRequest(luckyBusy, generation);
}

}  // namespace varnu
