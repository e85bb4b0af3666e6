#pragma once
// AuthView: the sign-in screen. A member signs in by site uid (a six-digit code is sent to the
// site inbox) or by Telegram (the bot's link opens; the session model polls for the
// confirmation). The screen keeps no state: it shows and edits the AppModel from its environment
// and starts the model's operations as fire-and-forget tasks on the model's executor. A change of
// the pending challenge's link opens it. Main executor only.
#include "Platform/UI/View.h"

namespace varnu {

class AuthView : public platform::ui::View {
public:
    platform::ui::Node body() override;
};

}  // namespace varnu
