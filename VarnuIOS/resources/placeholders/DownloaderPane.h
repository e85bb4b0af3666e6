#pragma once
// Stand-in for the downloader pane until the downloader screens land: the resources tab's second
// mode shows the member's configured download clients by name and state, and nothing to act on.
// Takes DownloaderModel from the environment. Main executor only.
#include "Platform/UI/View.h"

namespace varnu {

class DownloaderPane : public platform::ui::View {
public:
    platform::ui::Node body() override;
};

}  // namespace varnu
