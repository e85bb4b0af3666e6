#pragma once
// EmbyDirectoryDetail: what a work's catalog directory body gives the detail page: the work's
// entries as items (related, then unassigned), its seasons with their episodes, and the library
// names of the body. Read by EmbyClient::directoryDetail. A plain value; any thread.
#include <map>
#include <string>
#include <vector>

#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySeason.h"

namespace varnu {

struct EmbyDirectoryDetail {
    std::vector<EmbyMediaItem> related;
    std::vector<EmbySeason> seasons;
    std::map<std::string, std::string> libraryNames;
};

}  // namespace varnu
