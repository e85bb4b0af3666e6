#pragma once
// MobileEmbyConnectionSheet: the sheet in which a signed-in member connects one more Emby server of
// their own (an external server, "外服") by HTTPS address, user name and password, or adds a further
// address (a route) to an account already connected. It owns nothing but its form: accounts,
// sessions and routes are the MobileMultiEmbyStore's, which checks and saves them. Opened in
// new-server mode with an empty form; a row of "已连接的外服" switches to route mode for that
// account, "添加其他外服" back. The primary button runs the store's connection or route check in a
// task of its own (closing the sheet does not cancel it): a success empties the password and closes
// the sheet, a failure shows its text in the error colour and keeps the form; a cancellation shows
// the store's own text, never a system string. The password goes only to the connection call.
//
// Needs the MobileMultiEmbyStore and, as EmbyModel, the community's model in its environment. Main
// executor only.
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/look/ShownMessage.h"
#include "VarnuIOS/model/emby/MobileEmbySource.h"

namespace varnu {

class MobileEmbyConnectionSheet : public platform::ui::View {
public:
    platform::ui::Node body() override;

    // The text shown for a failed check: the failure's own text, the store's cancellation text for
    // a cancellation.
    static std::string failureText(const std::exception_ptr& failure);

    // The row of an account: route mode for it; the address and the label are emptied.
    void selectAccount(const MobileEmbyAccount& account);
    // "添加其他外服": new-server mode; the address and the label are emptied.
    void startNewServer();
    // The primary button (see above); does nothing while a check runs.
    void submit();

    platform::ui::State<std::string> address{this, std::string()};
    platform::ui::State<std::string> name{this, std::string()};
    platform::ui::State<std::string> password{this, std::string()};
    platform::ui::State<std::string> label{this, std::string()};
    platform::ui::State<bool> busy{this, false};
    platform::ui::State<std::string> error{this, std::string()};
    platform::ui::State<std::optional<MobileEmbyAccount>> target{this, std::nullopt};

private:
    std::shared_ptr<MobileEmbyConnectionSheet> self();

    platform::ui::StateObject<ShownMessage<std::string>> errorShown_{
        this, [] { return std::make_shared<ShownMessage<std::string>>(); }};
};

}  // namespace varnu
