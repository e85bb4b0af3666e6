#pragma once
// An action on tasks of a download client (DownloaderModel::perform). `remove` is the delete
// action (`delete` is a C++ keyword). A plain enumeration.
namespace varnu {

enum class DownloaderTaskAction { start, pause, reannounce, recheck, remove };

}  // namespace varnu
