#pragma once
// AddDownloaderSheet: the form that adds one qBittorrent or Transmission client: kind, name,
// address, account, password, group and whether the card hides the address. "保存并测试" hands the
// values as typed to DownloaderModel::addServer, which checks, stores (the password in the
// keychain), backs the configuration up to the portal and connects; the sheet closes when that
// returns true and stays open with every field as typed otherwise (the reason is the model's
// message). Always made empty; there is no edit mode. Takes DownloaderModel from the environment.
// Main executor only.
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class AddDownloaderSheet : public platform::ui::View {
public:
    platform::ui::Node body() override;

    // The address field's prompt for the kind ("qbittorrent" or "transmission").
    static std::string addressPrompt(const std::string& kind);

private:
    platform::ui::State<std::string> kind_{this, "qbittorrent"};
    platform::ui::State<std::string> name_{this};
    platform::ui::State<std::string> url_{this};
    platform::ui::State<std::string> username_{this};
    platform::ui::State<std::string> password_{this};
    platform::ui::State<std::string> group_{this, "default"};
    platform::ui::State<bool> hideURL_{this, false};
};

}  // namespace varnu
