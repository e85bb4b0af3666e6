#pragma once
// LocalMediaSelection: a media file the member picked on the device, carried from the file
// importer to the local-media player's full-screen presentation. Every selection has a fresh id,
// so picking the same file again presents the player anew. A plain value; any thread.
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"

namespace varnu {

struct LocalMediaSelection {
    platform::UUID id;
    platform::URL url;

    explicit LocalMediaSelection(platform::URL fileURL) : url(std::move(fileURL)) {}
    bool operator==(const LocalMediaSelection&) const = default;
};

}  // namespace varnu
