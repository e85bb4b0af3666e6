#pragma once
// DownloaderEditSheet: changes one property of every selected task of the selected downloader at
// once: the save path, the category, the tags or both speed limits (KiB/s, 0 for none). The typed
// texts become one DownloaderTaskEdit (edit()) that DownloaderModel::applyEdit sends; the sheet
// closes when that returns true and keeps every field otherwise (the reason is the model's
// message). Switching the edited property keeps what was typed in every field. Takes
// DownloaderModel from the environment. Main executor only.
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/DownloaderTaskEdit.h"

namespace varnu {

class DownloaderEditSheet : public platform::ui::View {
public:
    explicit DownloaderEditSheet(DownloaderTaskEditKind kind) : kind_(this, std::string(rawValue(kind))) {}

    platform::ui::Node body() override;

    // The edit of the texts as typed: the path and category trimmed, the tags split at commas and
    // trimmed (empty pieces dropped, order and repeats kept), the limits in KiB/s times 1024 (a
    // text that is not a plain non-negative integer is 0).
    static DownloaderTaskEdit edit(DownloaderTaskEditKind kind, const std::string& path, const std::string& category,
                                   const std::string& tags, const std::string& downloadKB, const std::string& uploadKB);
    // The tags of a comma-separated text.
    static std::vector<std::string> tagList(const std::string& text);
    // The title of an edited property ("保存路径", "分类", "标签", "速度限制").
    static std::string kindTitle(DownloaderTaskEditKind kind);

private:
    platform::ui::State<std::string> kind_;
    platform::ui::State<std::string> path_{this};
    platform::ui::State<std::string> category_{this};
    platform::ui::State<std::string> tags_{this};
    platform::ui::State<std::string> downloadKB_{this, "0"};
    platform::ui::State<std::string> uploadKB_{this, "0"};
};

}  // namespace varnu
