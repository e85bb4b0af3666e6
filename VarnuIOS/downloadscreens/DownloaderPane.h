#pragma once
// DownloaderPane: the resources tab's downloader mode: one card per configured download client
// (or the empty state, whose button is the only way to add the first one), the header's refresh,
// analytics, cloud-copy and add controls, and a hint. It opens the add-downloader and add-task
// sheets, the .torrent importer (a picked file goes straight to the selected downloader), the
// cloud copies, a downloader's task list and the confirmation that deletes a downloader's local
// configuration. While it is on screen in the active scene and a downloader is selected it
// refreshes every downloader, then again 3 s (the model's clock) after each pass; it rests while
// a downloader's task list covers it (that screen refreshes its own downloader) and while the page
// is out of sight. It shows no message itself: the resources tab shows the model's. Takes
// DownloaderModel from the environment. Main executor only.
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloaderServer.h"
#include "VarnuIOS/downloadscreens/TorrentFileImporter.h"

namespace varnu {

class DownloaderModel;

class DownloaderPane : public platform::ui::View {
public:
    platform::ui::Node body() override;

    // What the importer does with a picked file: refuses one whose extension is not "torrent"
    // ("请选择 .torrent 种子文件"), else adds it to the selected downloader (its default save path,
    // not paused) without waiting.
    static void importTorrent(const std::shared_ptr<DownloaderModel>& model, TorrentFileChoice choice);
    // The delete confirmation's message for the pending downloader's name.
    static std::string deleteMessage(const std::string& name);

private:
    platform::ui::Node header(const std::shared_ptr<DownloaderModel>& model);
    platform::ui::Node emptyState();
    platform::ui::Node hintCard();

    platform::ui::State<bool> showAddServer_{this, false};
    platform::ui::State<bool> showAddTorrent_{this, false};
    platform::ui::State<bool> showImporter_{this, false};
    platform::ui::State<bool> showAddMenu_{this, false};
    platform::ui::State<std::optional<DownloaderServer>> serverToDelete_{this};
    platform::ui::State<std::optional<DownloaderServer>> serverForDetail_{this};
};

}  // namespace varnu
