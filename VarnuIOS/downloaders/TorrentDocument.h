#pragma once
// TorrentDocument: the file document (the platform's FileDocument) of one .torrent file, what a
// file exporter saves: the detail view's export, and the downloader screens' when they export a
// task's file. One content type, the generic data type; made from a file wrapper's regular
// contents (a wrapper without any: empty), written as a regular file of exactly its bytes.
// A plain value.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Data.h"

namespace varnu {

// What a file document is read from and written as: a regular file's contents, or none (a folder).
struct FileWrapper {
    std::optional<platform::Data> regularFileContents;
    bool operator==(const FileWrapper&) const = default;
};

struct TorrentDocument {
    platform::Data data;

    TorrentDocument() = default;
    explicit TorrentDocument(platform::Data bytes) : data(std::move(bytes)) {}
    // init(configuration:): the wrapper's regular contents, or empty data. Never fails.
    explicit TorrentDocument(const FileWrapper& configuration)
        : data(configuration.regularFileContents.value_or(platform::Data())) {}

    // The types the document reads and writes: the generic data type.
    static std::vector<std::string> readableContentTypes() { return {"public.data"}; }
    static std::vector<std::string> writableContentTypes() { return readableContentTypes(); }

    // fileWrapper(configuration:): a regular file holding exactly the bytes. Never fails.
    FileWrapper fileWrapper() const { return FileWrapper{data}; }
    // The bytes as the window's exporter hands them to the browser.
    std::shared_ptr<const std::string> exportedBytes() const {
        return std::make_shared<const std::string>(data.begin(), data.end());
    }

    bool operator==(const TorrentDocument&) const = default;
};

}  // namespace varnu
