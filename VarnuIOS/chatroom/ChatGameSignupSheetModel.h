#pragma once
// ChatGameSignupSheetModel: the state and flow of the sign-up sheet that a tap on a chat sign-up
// card opens, for one notice and one member (`owner`, the account that opened it): the round as
// the portal sees it (re-read every 3 s while idle), the sign-up attempt with a request key kept
// until its outcome is certain (so "重试报名" resends the same key, round and stake), and the
// hand-off to the game's screen. Results that arrive for another account, or after the attempt
// was cancelled, are dropped. The key lives only as long as the sheet.
//
// Owned by the sheet (a StateObject); confined to the main executor. Holds the session model
// weakly (attach() on every body).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/chat/ChatGameSignup.h"
#include "VarnuIOS/model/chat/SignupStatus.h"

namespace varnu {

class AppModel;
class PortalClient;

class ChatGameSignupSheetModel : public std::enable_shared_from_this<ChatGameSignupSheetModel> {
public:
    static constexpr std::string_view readingText = "正在读取场次…";
    static constexpr std::string_view readFailurePrefix = "读取场次失败：";

    ChatGameSignupSheetModel(ChatGameSignup notice, std::shared_ptr<PortalClient> client, std::int64_t owner);

    const ChatGameSignup notice;
    const std::shared_ptr<PortalClient> client;
    const std::int64_t owner;

    platform::Published<std::optional<SignupStatus>> status;
    platform::Published<std::string> feedback;
    platform::Published<bool> busy{false};
    platform::Published<std::optional<std::string>> retryKey;
    platform::Published<platform::UUID> refreshID;
    platform::Published<std::string> amountText;
    platform::Published<bool> openGame{false};

    void attach(const std::shared_ptr<AppModel>& app) { app_ = app; }

    // owner >= 1 and the signed-in profile's account is `owner`.
    bool isCurrentOwner() const;
    // Without a range: valid. With one: amountText a strict decimal within it.
    bool isAmountValid(const std::optional<SignupAmountRange>& range) const;
    // The confirm button: starts performSignup() when nothing runs, the owner is signed in, the
    // status offers the sign-up and the stake is valid.
    void confirmSignup();
    // One attempt: re-read the round, keep or make the key, send, then open the game (or keep the
    // key unless the portal refused definitively: 400, 401, 403, 404, 410, 429). Ends with reload().
    platform::Task<void> performSignup();
    // One reading of the round (dropped while busy, for another owner, or when cancelled).
    platform::Task<void> refreshStatus();
    // The 3-second loop the sheet runs with refreshID as identity.
    platform::Task<void> pollStatus();
    // A new refreshID: the sheet's polling starts again and reads at once.
    void reload() { refreshID = platform::UUID(); }
    // After a change of the signed-in account: true when the sheet must close (the attempt is
    // cancelled and the game screen closed).
    bool ownerChanged();
    // The sheet went away (without the game screen open): the attempt is cancelled.
    void cancelOperation() { operation_.cancel(); }
    // Waits for the attempt started by confirmSignup() (tests).
    const platform::TaskHandle<void>& operation() const { return operation_; }

private:
    bool stillCurrent() const;

    std::weak_ptr<AppModel> app_;
    platform::TaskHandle<void> operation_;
};

}  // namespace varnu
