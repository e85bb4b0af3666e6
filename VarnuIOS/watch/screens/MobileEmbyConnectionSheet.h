#pragma once
// MobileEmbyConnectionSheet: the sheet in which the member connects an Emby server of their own
// (an external server, "外服") by HTTPS address, user name and password. The store of such
// accounts is not part of the app yet, so this is the sheet's least form: the title and its
// "关闭", the connection form with its own state, and a submit that says the connection is not
// available rather than pretending to connect. The password is never kept beyond the sheet.
// Opened with no target account (a new server). Main executor only.
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class MobileEmbyConnectionSheet : public platform::ui::View {
public:
    static constexpr const char* unavailableMessage = "外服连接暂不可用，请稍后再试";

    platform::ui::Node body() override;

private:
    platform::ui::State<std::string> address_{this, std::string()};
    platform::ui::State<std::string> name_{this, std::string()};
    platform::ui::State<std::string> password_{this, std::string()};
    platform::ui::State<std::string> label_{this, std::string()};
    platform::ui::State<std::string> error_{this, std::string()};
};

}  // namespace varnu
