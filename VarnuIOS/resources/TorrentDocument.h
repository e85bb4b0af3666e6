#pragma once
// TorrentDocument: the file document of one .torrent file, what a file exporter saves (the detail
// view's export, and the downloader screens' when they export a task's file). One content type,
// the generic data type; read from a file's regular contents (none: empty), written as exactly
// its bytes. A plain value.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Data.h"

namespace varnu {

struct TorrentDocument {
    platform::Data data;

    // The types the document reads and writes: the generic data type.
    static std::vector<std::string> readableContentTypes() { return {"public.data"}; }
    static std::vector<std::string> writableContentTypes() { return readableContentTypes(); }

    // From a file's regular contents; a file without any gives an empty document. Never fails.
    static TorrentDocument read(const std::optional<platform::Data>& regularFileContents) {
        return TorrentDocument{regularFileContents.value_or(platform::Data())};
    }
    // The regular file's contents: exactly the bytes. Never fails.
    platform::Data fileContents() const { return data; }
    // The bytes as the window's exporter hands them to the browser.
    std::shared_ptr<const std::string> exportedBytes() const {
        return std::make_shared<const std::string>(data.begin(), data.end());
    }

    bool operator==(const TorrentDocument&) const = default;
};

}  // namespace varnu
