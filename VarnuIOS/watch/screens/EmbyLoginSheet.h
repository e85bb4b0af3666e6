#pragma once
// EmbyLoginSheet: the member's settings page of the community's Emby server. Signed out, a form
// signs in with the server address, user name and password (bound to the model's input fields, so
// what was typed survives closing the sheet). Signed in, it shows who is signed in and where, a
// sign-out behind a confirmation, the cloud backup of the Emby settings with its download and
// overwrite, and the saved routes with the way into the routes dialog. Everything comes from the
// environment's EmbyModel; the sheet keeps three presentation flags. Errors show in the alert
// "连接失败". Main executor only.
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class EmbyLoginSheet : public platform::ui::View {
public:
    platform::ui::Node body() override;

private:
    platform::ui::State<bool> showLogout_{this, false};
    platform::ui::State<bool> showRoutes_{this, false};
    platform::ui::State<bool> showCloudChoices_{this, false};
};

}  // namespace varnu
