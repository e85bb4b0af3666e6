#pragma once
// One sidecar file to decode into the native cue stores of the renditions that show it: the
// file's URL and request headers and one target (stream within the file, store) per rendition.
// Built on the main thread from the native track table and the external-track registry; filled
// off it. Plain value (the stores are shared).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/model/ExternalSubtitleTrack.h"
#include "HalvexEngine/subtitles/NativeSubtitleTrackEntry.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

class NativeSubtitleCueStore;

struct ExternalSubtitleFillJob {
    struct Target {
        std::optional<std::int32_t> streamIndex;  // none: the decoder picks the stream
        std::shared_ptr<NativeSubtitleCueStore> store;
    };
    platform::URL url;
    std::map<std::string, std::string> headers;
    std::vector<Target> targets;

    // One job per distinct (URL, headers), in the order first seen; a row that needs OCR, has no
    // registered external id or no store at its index gets no target. A track without headers of
    // its own takes `defaultHeaders`.
    static std::vector<ExternalSubtitleFillJob> externalSubtitleFillJobs(
        const std::vector<NativeSubtitleTrackEntry>& table, const std::map<long, ExternalSubtitleTrack>& registry,
        const std::vector<std::shared_ptr<NativeSubtitleCueStore>>& stores,
        const std::map<std::string, std::string>& defaultHeaders);

    // One shared decode pass over every target; after a failure with two or more targets, one pass
    // per target. A store is marked finished only after its cues were appended. Never throws; a
    // cancelled task cancels the decode in flight and tries no further target.
    static platform::Task<void> fillExternalNativeStores(ExternalSubtitleFillJob job);
};

}  // namespace halvex
