#pragma once
// Everything the qBittorrent detail screen shows of one task, loaded on demand
// (DownloaderClient::qbTaskDetails). A plain value.
#include <string>
#include <vector>

#include "VarnuIOS/downloaders/DownloadTask.h"
#include "VarnuIOS/downloaders/QBPeer.h"
#include "VarnuIOS/downloaders/QBTaskFile.h"
#include "VarnuIOS/downloaders/QBTaskProperties.h"
#include "VarnuIOS/downloaders/QBTracker.h"

namespace varnu {

struct QBTaskDetails {
    DownloadTask task;  // the task as the server listed it at the load (its name, category, tags, figures)
    QBTaskProperties properties;
    std::vector<QBTaskFile> files;
    std::vector<QBTracker> trackers;
    std::vector<QBPeer> peers;  // fastest download first
    std::vector<std::string> availablePaths;  // save-path suggestions
    std::vector<std::string> categories;      // the client's categories, in code-point order
    std::vector<std::string> tags;            // the client's tags, in code-point order

    bool operator==(const QBTaskDetails&) const = default;
};

}  // namespace varnu
