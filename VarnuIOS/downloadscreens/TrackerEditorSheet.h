#pragma once
// The tracker editor of a qBittorrent task: TrackerEditor describes one opening (a fresh id each
// time, so each opening is a fresh sheet; add or edit; the URL being edited), and
// TrackerEditorSheet is its form: one URL field (in edit mode starting from the current URL) and
// "添加" or "保存", enabled while the field holds more than blanks. Saving hands the text, as typed,
// to DownloaderModel::changeTracker ("add", or "edit" with the current URL) and closes the sheet
// once that returns, whatever the outcome (the model reports it). Takes DownloaderModel from the
// environment. Main executor only.
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloadTask.h"

namespace varnu {

struct TrackerEditor {
    enum class Mode { add, edit };
    std::string id;  // a fresh UUID per opening
    Mode mode = Mode::add;
    std::string original;  // the URL being edited; empty in add mode
    bool operator==(const TrackerEditor&) const = default;
};

class TrackerEditorSheet : public platform::ui::View {
public:
    TrackerEditorSheet(TrackerEditor editor, DownloadTask task) : editor_(std::move(editor)), task_(std::move(task)) {}
    platform::ui::Node body() override;

private:
    TrackerEditor editor_;
    DownloadTask task_;
    platform::ui::State<std::string> url_{this};
};

}  // namespace varnu
