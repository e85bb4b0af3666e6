#pragma once
// EmbyCloudBackupDialog: the small modal card laid over the routes dialog that tells whether the
// portal holds a backup of the Emby settings and when it confirmed it, with the choice to download
// it to this device or overwrite it. It knows neither the model nor the portal: it shows two
// values and calls the presenter's three actions, and never closes itself. While `loading`, the
// download, the overwrite and the backdrop tap are inert; "取消" still works. Main executor only.
#include <cstdint>
#include <functional>
#include <string>

#include "Platform/UI/View.h"

namespace varnu {

class EmbyCloudBackupDialog : public platform::ui::View {
public:
    EmbyCloudBackupDialog(std::int64_t updatedAtMilliseconds, bool loading, std::function<void()> onDownload,
                          std::function<void()> onOverwrite, std::function<void()> onDismiss)
        : updatedAtMilliseconds_(updatedAtMilliseconds),
          loading_(loading),
          onDownload_(std::move(onDownload)),
          onOverwrite_(std::move(onOverwrite)),
          onDismiss_(std::move(onDismiss)) {}

    // "yyyy-MM-dd HH:mm" of the backup time in the zone (the device's when empty); the minute is
    // cut, not rounded.
    static std::string backupTimeText(std::int64_t updatedAtMilliseconds, const std::string& timeZone = {});

    platform::ui::Node body() override;

private:
    std::int64_t updatedAtMilliseconds_;
    bool loading_;
    std::function<void()> onDownload_, onOverwrite_, onDismiss_;
};

}  // namespace varnu
