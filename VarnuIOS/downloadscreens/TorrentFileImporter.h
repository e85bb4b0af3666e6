#pragma once
// The window's file importer for .torrent files. The phone shows its own sheet to pick a file; in
// the window the pick is the browser's file chooser, which opens only from the person's own click
// on a file control. So a screen that opens "the importer" from a menu shows a small sheet whose
// one button is that control; a form puts the control in its own row. Any file may be chosen: the
// name's extension is tested afterwards, and the bytes are the receiver's to treat as untrusted.
// Main executor only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/UI/Binding.h"
#include "Platform/UI/Node.h"

namespace varnu {

// A chosen file: the name the browser gives it (the person's own text) and its bytes.
struct TorrentFileChoice {
    std::string name;
    std::shared_ptr<const std::string> bytes;
    bool operator==(const TorrentFileChoice&) const = default;
};

// The file control drawn as `label`: a click opens the browser's chooser; the choice goes to `onPick`.
platform::ui::Node torrentFileControl(platform::ui::Node label, std::function<void(TorrentFileChoice)> onPick);

// `content` with the import sheet attached: while `isPresented` reads true, "导入 .torrent" with
// "选择 .torrent 文件" (the file control) and "取消"; a choice closes the sheet, then goes to `onPick`.
platform::ui::Node torrentFileImporter(platform::ui::Node content, platform::ui::Binding<bool> isPresented,
                                       std::function<void(TorrentFileChoice)> onPick);

// The name's path extension: what follows its last "." when that is not its first character ("" else).
std::string pathExtension(std::string_view name);
// Whether the extension, lower-cased, is exactly "torrent".
bool isTorrentFileName(std::string_view name);

}  // namespace varnu
