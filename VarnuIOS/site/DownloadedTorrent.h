#pragma once
// DownloadedTorrent: a .torrent file fetched from the site, as received (its head checked for
// bencoded torrent keys), with the file name its caller chose. No identity, no equality.
#include <string>

#include "Platform/Foundation/Data.h"

namespace varnu {

struct DownloadedTorrent {
    platform::Data data;
    std::string fileName;
};

}  // namespace varnu
