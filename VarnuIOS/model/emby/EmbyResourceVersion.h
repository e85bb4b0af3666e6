#pragma once
// EmbyResourceVersion: one version (media source) of an item: its id, the server-side path of its
// file, its name, its streams and an optional short label. Stored as a JSON object with "id",
// "path", "name" and "streams" required and "label" optional (left out when absent; a missing key
// or null reads as absent). A plain value; any thread.
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/emby/EmbyPlaybackStream.h"

namespace varnu {

struct EmbyResourceVersion {
    std::string id;
    std::string path;
    std::string name;
    std::vector<EmbyPlaybackStream> streams;
    std::optional<std::string> label;

    bool operator==(const EmbyResourceVersion&) const = default;

    // One "MediaSources" entry of a server answer: "Id", "Path", "Name" (texts, empty by default),
    // the source's "MediaStreams" read as server streams, and "label" (lower-case key) when it is
    // a text. Never fails.
    static EmbyResourceVersion fromMediaSource(const platform::JSON& mediaSource);

    platform::JSON toJSON() const;
    static std::optional<EmbyResourceVersion> fromJSON(const platform::JSON& object);
};

}  // namespace varnu
