#pragma once
// DownloaderQBDetailView: one task of a qBittorrent downloader in depth. Coming into view it loads
// the task's details through DownloaderModel (no polling after that) and shows them in four tabs:
// info (QBInfoTab), trackers, peers and files (QBDetailTabs.h). It carries out what the tabs ask:
// reloading, the tracker editor (add, edit), removing a tracker after a confirmation, a priority
// for the chosen files, and the .torrent export through the window's file exporter. While the
// details load, a progress indicator stands for the whole page; without details (a failed load,
// no qBittorrent downloader selected) the placeholder shows the model's error. The selected tab,
// the chosen files and a pending removal stay across reloads. The info tab shows the task as its
// details were read (a rename shows as soon as the reload after it ends); the screen's own task
// only names what to load. Shown inside a navigation container (its title and back button).
// Takes DownloaderModel from the environment. Main executor only.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloadTask.h"
#include "VarnuIOS/downloaders/QBTaskProperties.h"
#include "VarnuIOS/downloaders/QBTracker.h"
#include "VarnuIOS/downloaders/TorrentDocument.h"
#include "VarnuIOS/downloadscreens/QBInfoTab.h"
#include "VarnuIOS/downloadscreens/TrackerEditorSheet.h"

namespace varnu {

enum class QBDetailTab { info, server, user, file };
inline constexpr QBDetailTab allQBDetailTabs[] = {QBDetailTab::info, QBDetailTab::server, QBDetailTab::user,
                                                  QBDetailTab::file};
std::string_view rawValue(QBDetailTab tab);  // "info", "server", "user", "file"
std::optional<QBDetailTab> qbDetailTabFromRawValue(std::string_view text);
std::string_view label(QBDetailTab tab);  // "信息", "服务器", "用户", "文件"

class DownloaderQBDetailView : public platform::ui::View {
public:
    explicit DownloaderQBDetailView(DownloadTask task) : task_(std::move(task)) {}
    platform::ui::Node body() override;

    // The info tab's starting texts: the name, category and tags from the loaded task (tags "无标签" as
    // none), the save path, limits and share limits from the loaded properties; every section open.
    static QBInfoTab::Fields startingFields(const DownloadTask& task, const QBTaskProperties& properties);

private:
    platform::ui::Node tabBar(QBDetailTab selected);

    DownloadTask task_;
    platform::ui::State<std::string> tab_{this, "info"};
    platform::ui::State<std::optional<TrackerEditor>> trackerEditor_{this};
    platform::ui::State<std::optional<QBTracker>> trackerToDelete_{this};
    platform::ui::State<std::set<std::int64_t>> selectedFileIndexes_{this};
    platform::ui::State<std::optional<TorrentDocument>> exportDocument_{this};
    platform::ui::State<bool> showExporter_{this, false};
};

}  // namespace varnu
