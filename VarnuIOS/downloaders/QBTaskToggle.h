#pragma once
// The five switches of a qBittorrent task, with their codes 0 to 4. Two of them
// (firstLastPiecePriority, sequentialDownload) can only be flipped on the server, not set.
namespace varnu {

enum class QBTaskToggle { forceStart = 0, autoManagement = 1, firstLastPiecePriority = 2, sequentialDownload = 3, superSeeding = 4 };

}  // namespace varnu
