#pragma once
// DownloaderFilterSheet: narrows and orders a downloader's task list: search text, sort order and
// direction, status (with the count of the selected downloader's tasks under each), category, tag,
// save path and tracker, and the speed trend of the selected downloader once it has samples. It
// keeps no filter of its own: every control writes the model's published fields at once, so the
// list behind follows each change and the filters stay after the sheet closes. "重置" resets them
// and stays; "完成" closes. Takes DownloaderModel from the environment. Main executor only.
#include <string>
#include <vector>

#include "Platform/UI/Node.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloadFilterStatus.h"

namespace varnu {

class DownloaderModel;

class DownloaderFilterSheet : public platform::ui::View {
public:
    DownloaderFilterSheet();
    platform::ui::Node body() override;

    // The number of the selected downloader's tasks under `status` (all of them for `all`),
    // whatever the search and the other filters say; 0 without a selected downloader.
    static std::size_t statusCount(const DownloaderModel& model, DownloadFilterStatus status);

private:
    platform::ui::Node filterRow(const std::string& title, platform::ui::Binding<std::string> text,
                                 const std::vector<std::string>& options, const std::string& identifier);

    std::vector<platform::ui::GridItem> columns_;
    platform::ui::State<bool> showSortMenu_{this, false};
};

}  // namespace varnu
