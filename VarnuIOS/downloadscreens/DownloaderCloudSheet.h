#pragma once
// DownloaderCloudSheet: the portal's copies of the member's downloader configurations. The member
// selects copies and copies them onto this device ("下载") or deletes them on the portal ("删除",
// after a confirmation); the model's loadCloudConfigs opened the sheet and fills the list, and its
// operations do the work. A copy whose address is hidden on the cards stays hidden here; no
// password is shown. Shows no message of its own. Takes DownloaderModel from the environment.
// Main executor only.
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/portal/CloudDownloaderConfig.h"

namespace varnu {

class DownloaderCloudSheet : public platform::ui::View {
public:
    platform::ui::Node body() override;

    // The second line of a copy: its kind, " · ", and its address (or that it is hidden).
    static std::string detailLine(const CloudDownloaderConfig& copy);

private:
    platform::ui::State<bool> confirmDelete_{this, false};
};

}  // namespace varnu
