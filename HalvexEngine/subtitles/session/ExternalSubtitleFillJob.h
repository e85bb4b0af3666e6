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
    // its own takes the load's `defaultHeaders` when its file lies on the origin of `loadURL`, and
    // no headers otherwise (nor without a load URL): the load's credentials stay at home.
    static std::vector<ExternalSubtitleFillJob> externalSubtitleFillJobs(
        const std::vector<NativeSubtitleTrackEntry>& table, const std::map<long, ExternalSubtitleTrack>& registry,
        const std::vector<std::shared_ptr<NativeSubtitleCueStore>>& stores,
        const std::map<std::string, std::string>& defaultHeaders, const std::optional<platform::URL>& loadURL);

    // One shared decode pass over every target; after a failure with two or more targets, one pass
    // per target. A store is marked finished after its cues were appended, and also, empty, when
    // its decode failed for good (a target past the shared pass's results, a failed single-target
    // job, a failed retry), so nothing waits for it. Never throws; a cancelled task cancels the
    // decode in flight, tries no further target and marks nothing.
    static platform::Task<void> fillExternalNativeStores(ExternalSubtitleFillJob job);
};

}  // namespace halvex
