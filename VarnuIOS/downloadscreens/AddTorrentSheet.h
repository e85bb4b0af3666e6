#pragma once
// AddTorrentSheet: adds one task to the selected downloader from a magnet link typed or pasted in,
// or from a .torrent file chosen with the file control (a chosen file wins over the link). The
// downloader picker is the model's selection itself, so choosing here changes it for the whole
// app. The submission is DownloaderModel::addMagnet or addTorrentFile; the sheet closes when it
// returns true and keeps every field otherwise (the reason is the model's message). A chosen file
// whose extension is not "torrent" is refused with "请选择 .torrent 种子文件". Made by the pane and the
// server screen without a file. Takes DownloaderModel from the environment. Main executor only.
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloadscreens/TorrentFileImporter.h"

namespace varnu {

class DownloaderModel;

class AddTorrentSheet : public platform::ui::View {
public:
    explicit AddTorrentSheet(std::optional<TorrentFileChoice> selectedTorrentURL = std::nullopt)
        : selectedTorrentURL_(this, std::move(selectedTorrentURL)) {}

    platform::ui::Node body() override;

    // What a choice of the file control does: a .torrent (any case) becomes the chosen file; any
    // other file leaves the choice as it was and says "请选择 .torrent 种子文件".
    static void choose(DownloaderModel& model, const platform::ui::Binding<std::optional<TorrentFileChoice>>& selected,
                       TorrentFileChoice choice);

private:
    platform::ui::State<std::string> magnet_{this};
    platform::ui::State<std::optional<TorrentFileChoice>> selectedTorrentURL_;
    platform::ui::State<std::string> savePath_{this};
    platform::ui::State<bool> paused_{this, false};
};

}  // namespace varnu
