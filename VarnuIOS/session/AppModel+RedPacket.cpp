// The chat's "/red" command: a red packet created at the portal. The request, with its request
// key, is stored per portal and member before it is sent and kept until the portal's answer is
// definitive, so resending the same draft after a lost reply sends the same key and the portal
// answers for the first request instead of making a second packet.
#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <variant>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/session/lottery/RedPacketService.h"

namespace varnu {

using platform::Task;

namespace {

constexpr const char* redPacketUnconfirmedEarlier = "上一笔红包结果待确认，请先重试原指令";
constexpr const char* redPacketUnconfirmed = "红包结果待确认，请重试原指令";

std::optional<RedPacketCommand> storedRedPacketCommand(const platform::UserDefaults& defaults, const std::string& key) {
    auto data = defaults.dataForKey(key);
    if (!data) return std::nullopt;
    auto json = platform::parseJSON(*data);
    if (!json) return std::nullopt;
    try {
        return RedPacketCommand::decoded(*json);
    } catch (...) {
        return std::nullopt;
    }
}

// The request of a "/red" text: the stored one when it is for the same text, else the parsed one
// (written under `key` before anything is sent); or the text of the refusal. Kept out of the
// coroutine so that no exception crosses its frame.
std::variant<RedPacketCommand, std::string> prepareRedPacketRequest(platform::UserDefaults& defaults,
                                                                    const std::string& key, const std::string& text) {
    std::optional<RedPacketCommand> request = storedRedPacketCommand(defaults, key);
    // The refusal names the command to resend: it must be the very same text, and after a relaunch
    // (or another message sent meanwhile) the draft that held it is gone.
    if (request && request->text != text) return std::string(redPacketUnconfirmedEarlier) + "：" + request->text;
    if (!request) {
        try {
            request = parseRedPacketCommand(text);
        } catch (...) {
            return platform::localizedDescription(std::current_exception());
        }
    }
    defaults.setData(key, platform::JSONEncoder().encode(request->encoded()));
    // On disk before the portal hears of it: a retry after the app ended mid-request must find it
    // (the settings store writes its file later otherwise).
    defaults.synchronize();
    return *request;
}

}  // namespace

std::string AppModel::redPacketCreationKey() const {
    const auto& p = profile.get();
    return "varnu.red.create." + client_->baseURL().absoluteString() + "." +
           std::to_string(p ? p->account.varnuUID : 0);
}

platform::UserDefaults& AppModel::defaults() const {
    return services_.defaults ? *services_.defaults : platform::UserDefaults::standard();
}

Task<bool> AppModel::handleRedPacketCommand(std::string text) {
    platform::UserDefaults& defaults = this->defaults();
    const std::string key = redPacketCreationKey();
    auto prepared = prepareRedPacketRequest(defaults, key, text);
    if (auto* refusal = std::get_if<std::string>(&prepared)) {
        showOwnError(ErrorLineOwner::chatSend, *refusal);
        co_return false;
    }
    const RedPacketCommand request = std::get<RedPacketCommand>(prepared);
    std::optional<RedPacketResponse> reply;
    std::exception_ptr failure;
    const std::uint64_t asked = memberGeneration_;
    try {
        const RedPacketService service{client_};
        reply = co_await service.create(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // The answer settles the stored request of the member who sent it (its key is theirs), but
    // shows nothing once another account has signed in or out: neither their notice nor their
    // error, and the next member's draft stays.
    const bool sameMember = memberGeneration_ == asked;
    if (failure) {
        if (isDefinitiveRedPacketRefusal(failure)) defaults.removeObject(key);
        if (sameMember) showOwnError(ErrorLineOwner::chatSend, platform::localizedDescription(failure));
        co_return false;
    }
    if (reply->code && *reply->code != "processing") defaults.removeObject(key);
    if (!sameMember) co_return false;
    if (reply->code == std::optional<std::string>("ok")) {
        // A command is a send of the room's composer: the packet that went out settles the refusal
        // an earlier send left on the room's line, which otherwise stood over the new packet.
        clearOwnError(ErrorLineOwner::chatSend);
        noticeMessage = reply->message;
        auto self = shared_from_this();
        platform::spawn(*executor_, [self]() -> Task<void> {
            co_await self->refreshProfile(false);
            co_await self->refreshChat(self->chatLobbyCursor, false);
        });
        co_return true;
    }
    showOwnError(ErrorLineOwner::chatSend, reply->message.value_or(std::string(redPacketUnconfirmed)));
    co_return false;
}

}  // namespace varnu
