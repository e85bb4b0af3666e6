#pragma once
// FileExportSheet: the window's file exporter. The phone shows its own sheet to save a document
// to a place the person picks; in the window that place is the browser's downloads. While
// `isPresented` reads true a sheet names the file (and its size) with two choices: "存储到本机"
// hands the bytes to the browser as a download under `defaultFilename` (the browser's own save,
// started by the person's click), then closes the sheet and reports success; "取消" (or closing the
// sheet) reports nothing. The bytes are the caller's and are shown only while presented.
// Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Binding.h"
#include "Platform/UI/Node.h"

namespace varnu {

// `content` with the exporter attached. `onSaved` runs after the browser took the file.
platform::ui::Node fileExporter(platform::ui::Node content, platform::ui::Binding<bool> isPresented,
                                std::shared_ptr<const std::string> document, std::string defaultFilename,
                                std::function<void()> onSaved = {});

// "1.2 MB", "845 KB", "0 KB": a byte count as a file size (decimal units, as the platform's file
// style counts).
std::string fileSizeText(std::uint64_t bytes);

}  // namespace varnu
