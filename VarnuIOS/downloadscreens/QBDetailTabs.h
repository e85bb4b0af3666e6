#pragma once
// The list tabs of a qBittorrent task's detail, each built from the loaded details and the
// screen's callbacks and holding no state:
//  - QBServerTab: the trackers with their state, message and swarm counts; refresh, add, and per
//    tracker copy (to the general pasteboard), edit and remove;
//  - QBUserTab: the connected peers, fastest download first, with client, progress, speeds, flags;
//  - QBFileTab: the files with progress, size and priority; a tap chooses or unchooses a file, and
//    the priority menu hands a qBittorrent file priority for the chosen ones to the screen.
// Requests go back to the screen (DownloaderQBDetailView), which decides what they do. Main
// executor only.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/downloaders/QBPeer.h"
#include "VarnuIOS/downloaders/QBTaskFile.h"
#include "VarnuIOS/downloaders/QBTracker.h"

namespace varnu {

class QBServerTab : public platform::ui::View {
public:
    QBServerTab(std::vector<QBTracker> trackers, std::function<void()> onRefresh, std::function<void()> onAdd,
                std::function<void(QBTracker)> onEdit, std::function<void(QBTracker)> onDelete)
        : trackers_(std::move(trackers)),
          onRefresh_(std::move(onRefresh)),
          onAdd_(std::move(onAdd)),
          onEdit_(std::move(onEdit)),
          onDelete_(std::move(onDelete)) {}
    platform::ui::Node body() override;

    // The badge text of a tracker status ("禁用", "未联系", "正常", "更新中", "未工作").
    static std::string statusText(std::int64_t status);

private:
    std::vector<QBTracker> trackers_;
    std::function<void()> onRefresh_, onAdd_;
    std::function<void(QBTracker)> onEdit_, onDelete_;
};

class QBUserTab : public platform::ui::View {
public:
    QBUserTab(std::vector<QBPeer> peers, std::function<void()> onRefresh)
        : peers_(std::move(peers)), onRefresh_(std::move(onRefresh)) {}
    platform::ui::Node body() override;

private:
    std::vector<QBPeer> peers_;
    std::function<void()> onRefresh_;
};

class QBFileTab : public platform::ui::View {
public:
    QBFileTab(std::vector<QBTaskFile> files, platform::ui::Binding<std::set<std::int64_t>> selectedIndexes,
              std::function<void(std::int64_t)> onSetPriority)
        : files_(std::move(files)),
          selectedIndexes_(std::move(selectedIndexes)),
          onSetPriority_(std::move(onSetPriority)) {}
    platform::ui::Node body() override;

    // The label of a qBittorrent file priority ("不下载", "普通", "高", "最高").
    static std::string priorityText(std::int64_t priority);

private:
    std::vector<QBTaskFile> files_;
    platform::ui::Binding<std::set<std::int64_t>> selectedIndexes_;
    std::function<void(std::int64_t)> onSetPriority_;
    platform::ui::State<bool> showPriorities_{this, false};
};

}  // namespace varnu
