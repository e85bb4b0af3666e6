#pragma once
// DownloaderServerCardView: one configured download client on the downloader pane, as its last
// refresh left it: kind, name, address (or that it is hidden), group and default mark, online
// state and version, current speeds, task counts, limits and free space, the last error while it
// is offline, and its analytics while the model's analytics switch is on. Opening and deleting go
// back to the pane through the two actions; the card changes nothing itself. Takes DownloaderModel
// from the environment. Main executor only.
#include <functional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloaderServer.h"

namespace varnu {

class DownloaderServerCardView : public platform::ui::View {
public:
    DownloaderServerCardView(DownloaderServer server, std::function<void()> onSelect, std::function<void()> onDelete)
        : server_(std::move(server)), onSelect_(std::move(onSelect)), onDelete_(std::move(onDelete)) {}

    platform::ui::Node body() override;

    // "服务器地址已隐藏" for a hidden address, else the address as stored.
    static std::string addressLine(const DownloaderConfig& config);
    // A limit tile's value: the rate when it is 1 or more, the zero rate when the daemon holds that
    // direction at 0 (its traffic stopped, not unlimited), else "∞".
    static std::string limitValue(std::int64_t bytesPerSecond, bool heldAtZero = false);
    // The free-space tile's value: the size when it is 1 or more, else "未知".
    static std::string freeSpaceValue(std::int64_t bytes);

private:
    platform::ui::Node kindMark();
    // The mark, the name and, when `spacious` (a regular width), the default mark and the address.
    platform::ui::Node identity(bool spacious);
    // On a compact width: the default mark and the address on a line of the card's width.
    platform::ui::Node addressRow();
    platform::ui::Node addressText();
    platform::ui::Node defaultMark();
    platform::ui::Node badges();
    platform::ui::Node speeds();
    platform::ui::Node statsGrid();

    DownloaderServer server_;
    std::function<void()> onSelect_, onDelete_;
    platform::ui::State<bool> showMenu_{this, false};
};

}  // namespace varnu
