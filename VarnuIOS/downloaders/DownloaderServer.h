#pragma once
// The model's view of one configured downloader: its saved configuration and what its last
// refresh learnt. A plain value.
#include <string>
#include <vector>

#include "VarnuIOS/downloaders/DownloadTask.h"
#include "VarnuIOS/downloaders/DownloadTaskList.h"
#include "VarnuIOS/downloaders/DownloaderAnalytics.h"
#include "VarnuIOS/downloaders/DownloaderStats.h"
#include "VarnuIOS/portal/DownloaderConfig.h"

namespace varnu {

struct DownloaderServer {
    DownloaderConfig config;
    bool connected = false;  // the last refresh succeeded
    std::string version;
    std::string error;  // text of the last failed refresh; empty otherwise
    std::string defaultSavePath;
    DownloaderStats stats;
    DownloaderAnalytics analytics;
    DownloadTaskList tasks;  // in the order the refresh returned them (shared by copies)

    // A server before any refresh: not connected, everything empty or 0.
    static DownloaderServer fresh(DownloaderConfig config) {
        DownloaderServer server;
        server.config = std::move(config);
        return server;
    }

    bool operator==(const DownloaderServer&) const = default;
};

}  // namespace varnu
